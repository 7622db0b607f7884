/*
 * Link-time wrappers note calls as text in one shared log, in call order, and tests read it back
 * whole or by prefix. The tick, interrupt and event wrappers then forward to the real function.
 * The colour-table wrappers choose between real and fake by comparing the table's address, so
 * create decides which path the later calls take.
 */
#include "gpu_control_doubles.h"

#include <cstdio>

#include "gpu/color_lut.h"
#include "mods/mod_runtime_hooks.h"

namespace ctl {
std::vector<std::string> g_log;
bool g_fake_lut = false;

void reset() {
    g_log.clear();
    g_fake_lut = false;
    // The mod runtime arms its machine hooks as start-up does; the wrapped calls land here.
    mod_runtime_arm_machine_hooks();
}

std::vector<std::string> entries(const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &e : g_log)
        if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    return out;
}
}  // namespace ctl

namespace {
// One byte that only lends its address as a marker; the wrappers must catch this pointer before
// real code dereferences it.
unsigned char s_fake_table_storage;
ColorLut *fake_table() { return reinterpret_cast<ColorLut *>(&s_fake_table_storage); }

// Arguments arrive as long, so each conversion in fmt must be %ld; text beyond 95 characters is
// cut.
void note(const char *fmt, long a = 0, long b = 0, long c = 0) {
    char text[96];
    std::snprintf(text, sizeof text, fmt, a, b, c);
    ctl::g_log.emplace_back(text);
}
}  // namespace

extern "C" {
void __real_mod_runtime_on_vblank(void);
void __real_psx_irq_raise(int line, int detail);
void __real_event_ring_record_aux(u16 kind, u8 detail, u32 value);
ColorLut *__real_color_lut_create(const ColorLutParams *config);
void __real_color_lut_destroy(ColorLut *table);
int __real_color_lut_is_passthrough(const ColorLut *table);
void __real_color_lut_map555(const ColorLut *table, u32 pixel, u8 *r, u8 *g, u8 *b);

void __wrap_mod_runtime_on_vblank(void) {
    note("mod_tick");
    __real_mod_runtime_on_vblank();
}

void __wrap_psx_irq_raise(int line, int detail) {
    note("irq(%ld,%ld)", line, detail);
    __real_psx_irq_raise(line, detail);
}

void __wrap_event_ring_record_aux(u16 kind, u8 detail, u32 value) {
    // Going through s32 keeps the sign: 0xFFFFFFFF is logged as -1, not 4294967295 where long has
    // 64 bits.
    note("event(%ld,%ld,%ld)", kind, detail, static_cast<long>(static_cast<s32>(value)));
    __real_event_ring_record_aux(kind, detail, value);
}

ColorLut *__wrap_color_lut_create(const ColorLutParams *config) {
    note("lut_create(%ld)", config ? config->kind : -1);
    return ctl::g_fake_lut ? fake_table() : __real_color_lut_create(config);
}

void __wrap_color_lut_destroy(ColorLut *table) {
    // The test is on the address, not g_fake_lut, so a fake table outliving reset() still never
    // reaches the real destroy.
    if (table == fake_table()) {
        note("lut_destroy");
        return;
    }
    __real_color_lut_destroy(table);
}

int __wrap_color_lut_is_passthrough(const ColorLut *table) {
    return table == fake_table() ? 0 : __real_color_lut_is_passthrough(table);
}

void __wrap_color_lut_map555(const ColorLut *table, u32 pixel, u8 *r, u8 *g, u8 *b) {
    if (table != fake_table()) return __real_color_lut_map555(table, pixel, r, g, b);
    note("lut_map(%ld)", pixel);
    *r = ctl::kFakeR;
    *g = ctl::kFakeG;
    *b = ctl::kFakeB;
}
}
