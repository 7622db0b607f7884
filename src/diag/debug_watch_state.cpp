// The debug server's watch and trace tables. The trace rings are kept as zeroed blocks whose
// pages the kernel maps on first touch: nothing in this system records into them, so a ring of
// millions of entries costs address space only, and zeroing one hands back a fresh block
// instead of writing every page.
#include "diag/debug_watch_state.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"

extern "C" {

DebugWatchpoint s_watchpoints[DEBUG_WATCHPOINTS] = {};
DebugRange s_wtrace_ranges[DEBUG_WTRACE_RANGES] = {};
u32 s_wtrace_range_count = 0;
u32 s_wtrace_boot_range_count = 0, s_wtrace_trans_range_count = 0;
DebugRange s_mmio_rtrace_ranges[DEBUG_RTRACE_RANGES] = {};
u32 s_mmio_rtrace_range_count = 0;
u32 g_capture_freeze_frame = 0;

}  // extern "C"

namespace {

struct FreeBlock {
    void operator()(void *p) const { std::free(p); }
};

// Entries and the bytes one record takes.
struct RingShape {
    u32 entries;
    u32 record_bytes;
};
constexpr RingShape kRings[DEBUG_RING_COUNT] = {
    {262144, 32},   // write trace
    {262144, 32},   // boot write trace
    {4194304, 16},  // all writes
    {1048576, 32},  // transition write trace
    {1048576, 64},  // call focus
    {262144, 24},   // MMIO write trace
    {262144, 24},   // MMIO read trace
    {4096, 704},    // event-control-block walk (a snapshot of up to 32 entries)
    {524288, 16},   // GP1 trace
};

std::unique_ptr<void, FreeBlock> s_rings[DEBUG_RING_COUNT];

constexpr DebugRange kDefaultWriteRanges[DEBUG_WTRACE_DEFAULT_RANGES] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},   {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},   {0x7520, 0x7524},   {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},     {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};

bool valid_ring(int ring) { return ring >= 0 && ring < DEBUG_RING_COUNT; }

void skip_blanks(const char *&p) {
    while (*p == ' ' || *p == '\t') ++p;
}

void ring_alloc(int ring) {
    const RingShape &s = kRings[ring];
    s_rings[ring].reset(std::calloc(s.entries, s.record_bytes));
}

}  // namespace

extern "C" {

u32 debug_trace_ring_capacity(int ring) { return valid_ring(ring) ? kRings[ring].entries : 0; }

int debug_trace_ring_exists(int ring) { return valid_ring(ring) && s_rings[ring] ? 1 : 0; }

void debug_trace_ring_zero(int ring) {
    if (!debug_trace_ring_exists(ring)) return;
    // A fresh block hands the pages written so far back; without memory for one the ring keeps
    // its block, zeroed in place, and stays there for its commands.
    const RingShape &shape = kRings[ring];
    if (void *fresh = std::calloc(shape.entries, shape.record_bytes)) s_rings[ring].reset(fresh);
    else std::memset(s_rings[ring].get(), 0, static_cast<size_t>(shape.entries) * shape.record_bytes);
}

int psx_debug_range_number(const char **text, int base, u32 *out) {
    const char *p = *text;
    skip_blanks(p);
    const unsigned char first = static_cast<unsigned char>(*p);
    if (base == 16 ? !std::isxdigit(first) : (first < '0' || first > '9')) return 0;
    const NumRule rule{base == 16 ? NumBase::hex : NumBase::c_auto, NumText::leading};
    const NumRead<u32> v = num_read<u32>(std::string_view(p), rule);
    if (!v.ok()) return 0;  // past 32 bits: an error, never its low bits
    *out = v.value;
    p += v.used;
    skip_blanks(p);
    *text = p;
    return 1;
}

int psx_debug_parse_trace_ranges(const char *text, DebugRange *ranges, int max) {
    if (!text || max < 0 || (!ranges && max > 0)) return -1;
    const char *p = text;
    skip_blanks(p);
    if (!*p) return 0;
    // The whole text is checked before the count is judged: a malformed list is an error
    // however many pairs it holds.
    int n = 0;
    for (;;) {
        u32 lo = 0, hi = 0;
        if (!psx_debug_range_number(&p, 0, &lo) || *p++ != ',' || !psx_debug_range_number(&p, 0, &hi)) return -1;
        lo &= 0x1FFFFFFFu;
        hi &= 0x1FFFFFFFu;
        if (lo >= hi) return -1;
        if (n < max) ranges[n] = DebugRange{lo, hi};
        ++n;
        if (!*p) break;
        if (*p++ != ';') return -1;
    }
    return n > max ? -2 : n;
}

void debug_watch_tables_init(u32 env_ranges) {
    for (int r = 0; r < DEBUG_RING_COUNT; ++r)
        if (!s_rings[r]) ring_alloc(r);
    std::memcpy(s_wtrace_ranges, kDefaultWriteRanges, sizeof kDefaultWriteRanges);
    s_wtrace_range_count = DEBUG_WTRACE_DEFAULT_RANGES;
    s_wtrace_boot_range_count = 1 + env_ranges;
    s_wtrace_trans_range_count = 1 + env_ranges;
    s_mmio_rtrace_ranges[0] = DebugRange{0x1F801800u, 0x1F801804u};
    s_mmio_rtrace_ranges[1] = DebugRange{0x1F801070u, 0x1F801078u};
    s_mmio_rtrace_range_count = 2;
    std::memset(s_watchpoints, 0, sizeof s_watchpoints);
    std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
    std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
}

}  // extern "C"

namespace {

// The default sets as far as they are known: their first entries and their last one. The sets
// hold 9, 8, 8, 9 and 8 addresses in all, but the middle ones are recorded nowhere this runtime
// can read, and a guessed address would count dispatches of unrelated game code.
constexpr u32 kProbeIntro[] = {0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44EC8};
constexpr u32 kProbeOt[] = {0x44580, 0x440A0, 0x44120, 0x44154, 0x44DA4};
constexpr u32 kProbeWood[] = {0x6A52C, 0x6A564, 0x6A57C, 0x6A590, 0x6A6B8};
constexpr u32 kProbeDepth[] = {0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44DA4};
constexpr u32 kProbeWoodDl[] = {0x6AAF0, 0x6AB58, 0x6ACE0, 0x6A52C, 0x44580};

void probe_add(u32 value) {
    const u32 pc = value & 0x1FFFFFFFu;
    if (pc == 0 || s_pc_probe_n >= DEBUG_PC_PROBE_SLOTS) return;
    for (u32 i = 0; i < s_pc_probe_n; ++i)
        if (s_pc_probe[i].pc == pc) return;
    s_pc_probe[s_pc_probe_n] = DebugPcProbe{};
    s_pc_probe[s_pc_probe_n++].pc = pc;
}

template <size_t N>
void probe_add_set(const u32 (&set)[N]) {
    for (u32 pc : set) probe_add(pc);
}

u32 s_wood_batch_ot = 0, s_wood_batch_ot_code = 0, s_wood_batch_ot_glow = 0, s_wood_batch_ot_box = 0;
u32 s_sibling_ot_hint = 0;

// The game keeps its wood batches' ordering tables word-aligned in the 32 KiB from 0x800F0000.
bool ot_hint_address(u32 addr) { return (addr & ~0x7FFCu) == 0x800F0000u; }

constexpr u32 kTagCode = 0x45444F43u;  // "CODE"
constexpr u32 kTagGlow = 0x574F4C47u;  // "GLOW"
constexpr u32 kTagBox = 0x5F584F42u;   // "BOX_"

// Each number of a PC list, whole however long: fn(value, past).
template <class Fn>
void for_each_listed_pc(const char *text, Fn fn) {
    if (!text) return;
    const std::string_view all(text);
    size_t at = 0;
    while (at < all.size()) {
        const size_t start = all.find_first_not_of(", \t\n", at);
        if (start == std::string_view::npos) break;
        const size_t end = std::min(all.find_first_of(", \t\n", start), all.size());
        const std::string token(all.substr(start, end - start));
        bool past = false;
        const u32 value = debug_read_word(token.c_str(), 0, &past);
        fn(value, past);
        at = end;
    }
}

}  // namespace

extern "C" {

DebugPcProbe s_pc_probe[DEBUG_PC_PROBE_SLOTS] = {};
u32 s_pc_probe_n = 0;
s32 s_pc_probe_armed = 0;
u32 s_pc_probe_sample_max = 32;

void pc_probe_clear(void) {
    pc_probe_set_armed(0);
    s_pc_probe_n = 0;
    std::memset(s_pc_probe, 0, sizeof s_pc_probe);
}

void pc_probe_set_armed(int on) {
    s_pc_probe_armed = on ? 1 : 0;
    debug_server_dispatch_watch_refresh();
}

void pc_probe_note_dispatch(CPUState *cpu, u32 target) {
    const u32 phys = target & 0x1FFFFFFFu;
    for (u32 i = 0; i < s_pc_probe_n; ++i) {
        DebugPcProbe &p = s_pc_probe[i];
        if (p.pc != phys) continue;
        ++p.count;
        p.last_frame = static_cast<u32>(s_frame_count);
        if (cpu) {
            p.last_t0 = cpu->gpr[8];
            p.last_fp = cpu->gpr[30];
            p.last_v0 = cpu->gpr[2];
            ++(cpu->gpr[8] ? p.t0_nonzero : p.t0_zero);
        }
        return;
    }
}

int pc_probe_parse_list(const char *text) {
    int passed_over = 0;
    for_each_listed_pc(text, [&](u32 value, bool past) {
        if (past) ++passed_over;
        else probe_add(value);
    });
    return passed_over;
}

int pc_probe_list_past(const char *text) {
    int past_count = 0;
    for_each_listed_pc(text, [&](u32, bool past) { past_count += past ? 1 : 0; });
    return past_count;
}

void psx_qx_note_wood_batch_ot(u32 addr) {
    if (ot_hint_address(addr)) s_wood_batch_ot = addr;
}

void psx_qx_note_wood_batch_ot_tagged(u32 addr, u32 tag) {
    if (!ot_hint_address(addr)) return;
    s_wood_batch_ot = addr;
    if (tag == kTagCode) s_wood_batch_ot_code = addr;
    else if (tag == kTagGlow) s_wood_batch_ot_glow = addr;
    else if (tag == kTagBox) s_wood_batch_ot_box = addr;
}

u32 psx_qx_wood_batch_ot(void) {
    for (u32 hint : {s_wood_batch_ot_code, s_wood_batch_ot_glow, s_wood_batch_ot_box})
        if (hint) return hint;
    return s_wood_batch_ot;
}

void psx_qx_note_sibling_ot_hint(u32 addr) {
    if (ot_hint_address(addr)) s_sibling_ot_hint = addr;
}

u32 psx_qx_sibling_ot_hint(void) { return s_sibling_ot_hint; }

void pc_probe_add_default_set(long which) {
    switch (which) {
        case 0: return;
        case 2: probe_add_set(kProbeOt); return;
        case 3: probe_add_set(kProbeWood); return;
        case 4: probe_add_set(kProbeDepth); return;
        case 5: probe_add_set(kProbeWoodDl); return;
        default: probe_add_set(kProbeIntro); return;
    }
}

}  // extern "C"
