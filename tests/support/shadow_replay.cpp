/*
 * Executes native code on the caller's CPU state, then steps the interpreter over a copy taken
 * beforehand until it reaches the pc the native run left. The first run's bus record feeds the
 * second, so the begin and end calls must keep this order. The caller's state keeps the native
 * result.
 */
#include "shadow_replay.h"

#include <cstring>

#include "core/bus/bus.h"
#include "core/check/lockstep.h"
#include "core/cpu/interp.h"

namespace qmtest {

namespace {

void differ(ShadowReplay &r, u32 kind, u32 reg, u32 expected, u32 actual) {
    if (!r.clean) return;
    r.clean = 0;
    r.kind = kind;
    r.reg = reg;
    r.expected = expected;
    r.actual = actual;
}

}  // namespace

ShadowReplay shadow_replay(CPUState *cpu, u32 target, int (*run)(CPUState *, u32), bool compare_k, u32 step_cap) {
    ShadowReplay r;
    if (!ls_shadow_record_begin()) {
        r.ran = run(cpu, target);
        return r;
    }
    const CPUState before = *cpu;
    r.ran = run(cpu, target);
    u32 count = 0;
    int saw_exception = 0;
    const int recorded = ls_shadow_record_end(&count, &saw_exception);
    // Returning here leaves clean at 1, so a caller must check replayed before reading clean as a
    // match.
    if (!r.ran || !recorded || saw_exception || !ls_shadow_replay_begin()) return r;
    CPUState st = before;
    const u32 stop = cpu->pc;
    // At least one instruction: native code that leaves where it began (a call of itself) ran
    // some.
    u32 pc = target, steps = 0;
    do {
        u32 word, next = 0;
        std::memcpy(&word, memory_get_ram_ptr() + (pc & (memory_get_ram_bytes() - 1u) & ~3u), 4);
        s_ls_cur_pc = pc;
        pc = exec_one_fetched(&st, pc, word, &next) != 0 ? st.pc : next;
    } while (((pc ^ stop) & PSX_PHYS_MASK) != 0 && ++steps < step_cap);
    r.replayed = 1;
    // With step_cap 3, reaching stop on the third instruction leaves steps at 2; missing it makes
    // steps 3, a runaway.
    r.runaway = steps >= step_cap;
    u32 position = 0, kind = 0, at = 0, addr = 0, expected = 0, actual = 0;
    // Accesses are judged before registers, and differ keeps the first difference, so a bad access
    // hides any register mismatch after it.
    if (!ls_shadow_replay_end(&position, &kind, &at, &addr, &expected, &actual)) differ(r, kind, 0xFF, expected, actual);
    for (u32 n = 1; n < 32; ++n)
        if ((compare_k || (n != 26 && n != 27)) && st.gpr[n] != cpu->gpr[n]) differ(r, 0, n, st.gpr[n], cpu->gpr[n]);
    if (st.hi != cpu->hi) differ(r, 0, 32, st.hi, cpu->hi);
    if (st.lo != cpu->lo) differ(r, 0, 33, st.lo, cpu->lo);
    for (u32 n = 0; n < 32; ++n)
        if (st.cop2_data[n] != cpu->cop2_data[n]) differ(r, 0, 64 + n, st.cop2_data[n], cpu->cop2_data[n]);
    return r;
}

}  // namespace qmtest
