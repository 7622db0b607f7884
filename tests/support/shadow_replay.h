// The lockstep checker's shadow check as the tests use it: native code run while the bus
// records every access, then replayed in the interpreter from the same registers up to where
// the native run left, reads served from the record and writes compared with it, and the
// registers compared after.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

namespace qmtest {

struct ShadowReplay {
    int ran = 0;       // the native code ran (what run returned)
    int replayed = 0;  // it was recorded without an exception inside and replayed
    int clean = 1;     // no difference in accesses or registers
    int runaway = 0;   // the replay hit the step cap before reaching the native run's end
    // The first difference: the log's kind (register 0xFF) or register n (32 HI, 33 LO,
    // 64 + n coprocessor 2 data register n), the interpreter's and the native value.
    u32 kind = 0, reg = 0, expected = 0, actual = 0;
};

// Runs run(cpu, target) natively under the shadow check. Registers 26 and 27 (k0, k1) are
// compared only with compare_k.
ShadowReplay shadow_replay(CPUState *cpu, u32 target, int (*run)(CPUState *, u32), bool compare_k, u32 step_cap);

}  // namespace qmtest
