// Recording doubles for the dispatcher's neighbours (linked in with --wrap). Each records its
// calls; the ones with a behaviour knob fall back to the product's placeholder when the knob
// is empty, except the unknown-dispatch trap (absorbed: `pc` = 0) and the system call
// (unanswered: the caller goes on after the SYSCALL).
#pragma once
#include <functional>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "util/types.h"

namespace dispatch_doubles {

struct Offer {
    u32 target, stop;
};
struct Unknown {
    u32 target, phys;
};
struct Miss {
    u32 target, home, kind;
};
struct CheckAt {
    u32 resume;
    u32 batch;  // cycles still uncommitted when the check ran
    s32 defer;  // generated-function depth at the check
};

struct Log {
    std::vector<u32> traced;      // every dispatch pass, as dispatched
    std::vector<Offer> ram_offers;  // targets offered to the RAM-code dispatcher
    std::vector<Unknown> unknown;
    std::vector<Miss> misses;
    std::vector<u32> bless_asked;
    std::vector<CheckAt> checks_at;
    int checks = 0;               // psx_check_interrupts
    std::vector<u32> fetch_misses;  // instruction fetches (the tags are never filled)
    std::vector<u32> syscall_pcs;   // `pc` seen by psx_syscall
};

Log &log();

// Knobs, cleared by reset().
extern std::function<int(CPUState *, u32 target, u32 stop)> ram_dispatch;
extern std::function<int(CPUState *, u32 target)> mod_function;
extern std::function<int(CPUState *)> syscall;
extern int bless_answer;          // -1: the placeholder's answer
extern int dirty_answer;          // -1: the placeholder's answer
extern int game_text_answer;      // -1: the placeholder's answer

void reset();

}  // namespace dispatch_doubles
