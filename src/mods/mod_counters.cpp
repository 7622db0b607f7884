/*
 * Keeps running totals in a fixed array that fills from the front and is searched by name. An add
 * raises the matching slot or claims the next free one; with no slot left it only feeds the
 * overflow sum. A snapshot copies out the slots in use. Nothing here locks, so adds and snapshots
 * must not run at the same time.
 */
#include "mods/mod_counters.h"

#include <cstring>

#include "mods/mods_test_seams.h"

namespace {

struct ModCounter {
    const char *name;
    u64 value;
    u64 last_vblank;
};

ModCounter g_mod_counters[k_mod_counter_slots];
int g_mod_counter_count = 0;
u64 g_mod_counter_overflow = 0;

}  // namespace

extern "C" {

u64 g_mod_vblanks = 0;

void psx_mod_counter_add(const char *name, u32 delta) {
    if (name == nullptr || *name == '\0') return;
    for (int i = 0; i < g_mod_counter_count; ++i) {
        ModCounter &c = g_mod_counters[i];
        // Equal pointers skip the strcmp; equal text at another address still finds the same
        // counter.
        if (c.name == name || std::strcmp(c.name, name) == 0) {
            c.value += delta;
            c.last_vblank = g_mod_vblanks;
            return;
        }
    }
    if (g_mod_counter_count == k_mod_counter_slots) {
        g_mod_counter_overflow += delta;
        return;
    }
    g_mod_counters[g_mod_counter_count++] = ModCounter{name, delta, g_mod_vblanks};
}

void psx_mod_counters_reset_for_tests(void) {
    std::memset(g_mod_counters, 0, sizeof g_mod_counters);
    g_mod_counter_count = 0;
    g_mod_counter_overflow = 0;
}

int psx_mod_counters_snapshot(const char **names, u64 *values, u64 *last_vblanks, int capacity, u64 *overflow) {
    // A negative capacity counts as 0, so nothing is copied but the return value still tells how
    // many slots are in use.
    const int n = capacity < g_mod_counter_count ? (capacity < 0 ? 0 : capacity) : g_mod_counter_count;
    for (int i = 0; i < n; ++i) {
        if (names) names[i] = g_mod_counters[i].name;
        if (values) values[i] = g_mod_counters[i].value;
        if (last_vblanks) last_vblanks[i] = g_mod_counters[i].last_vblank;
    }
    if (overflow) *overflow = g_mod_counter_overflow;
    return g_mod_counter_count;
}

}  // extern "C"
