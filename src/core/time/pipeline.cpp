// Pipeline stalls and the instruction-cache model.
#include "core/time/pipeline.h"

#include <bit>
#include <cstring>

#include "core/core_test_seams.h"
#include "core/time/cycles_inline.h"
#include "platform/env.h"

namespace {

// Tags as they stood when recording began; the replay starts from this copy.
u32 s_icache_shadow_entry[PSX_ICACHE_WORDS];
// Tags the recorded run left behind, set aside while the replay works on the shared array.
u32 s_icache_shadow_live[PSX_ICACHE_WORDS];
s32 s_icache_shadow_state = 0;  // 0 idle, 1 recorded, 2 replaying

constexpr u32 kUncachedFrom = 0xA0000000u;  // KSEG1 and above bypass the cache
constexpr u32 kUncachedFetch = 4;
constexpr u32 kColdLineFetch = 7;  // refill from word 0; each later start word saves one

// During a lockstep replay the cache is only touched by a shadow replay.
bool replay_blocks_cache() { return g_ls_replay_active && s_icache_shadow_state != 2; }

// A negative switch is resolved on first use, so the model also works before psx_icache_reset has
// run.
bool model_on() {
    if (g_psx_icache_active < 0) g_psx_icache_active = psx_icache_enabled();
    return g_psx_icache_active != 0;
}

// Callers must have checked that busy_until is later than now, since the unsigned difference would
// otherwise wrap to a huge wait.
u32 remaining(u64 busy_until, u64 now) { return psx_cyc_detail::saturate32(busy_until - now); }

u32 scaled(u32 n) {
    return g_psx_gcs_recip_q16 != psx_cyc_detail::kUnscaled ? psx_cyc_detail::scale(n) : n;
}

}  // namespace

extern "C" {

// The index is at most 21 because both lookups set bit 10 first: operands below 0x800 cost 7,
// those below 0x100000 cost 10 and larger ones 14.
const u8 PSX_MULT_TAB24[32] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 10, 10, 10, 10,
                               10, 10, 10, 10, 10, 7,  7,  7,  0,  0,  0,  0,  0,  0,  0,  0};

const u8 PSX_GTE_LAT_M1[64] = {
    14, 14, 0, 0, 0, 0,  7, 0,  0, 0,  0, 0,  5, 0,  0,  0,   // 0x00
    7,  7,  7, 18, 12, 0, 43, 0, 0, 0,  7, 16, 10, 0, 13, 0,  // 0x10
    29, 0,  0, 0, 0,  0,  0, 0,  4, 7,  16, 0, 0,  4, 4,  0,  // 0x20
    22, 0,  0, 0, 0,  0,  0, 0,  0, 0,  0, 0,  0,  4, 4,  38,  // 0x30
};

u32 g_psx_icache_tv[PSX_ICACHE_WORDS];
s32 g_psx_icache_active = -1;
s32 g_psx_icache_switch = -1;

// Flipping the bits of a negative operand turns its leading ones into zeros without overflowing on
// the smallest value: -5 becomes 4, has 21 leading zeros once bit 10 is set, and costs 7.
u32 psx_mult_latency_s(s32 rs) {
    const u32 magnitude = static_cast<u32>(rs ^ (rs >> 31));
    return PSX_MULT_TAB24[std::countl_zero(magnitude | 0x400u)];
}

// No sign folding here, so 0xFFFFFFFF costs 14 where the signed form charges 7 for the same bits.
u32 psx_mult_latency_u(u32 rs) { return PSX_MULT_TAB24[std::countl_zero(rs | 0x400u)]; }

// The batch is flushed first so that the stamp counts from the true current cycle. An earlier
// operation is not waited for; its stamp is simply replaced.
u64 psx_muldiv_set(CPUState *cpu, u32 cycles) {
    psx_cyc_batch_flush();
    cpu->muldiv_busy_until = psx_cycle_count + scaled(cycles);
    return cpu->muldiv_busy_until;
}

void psx_muldiv_stall(CPUState *cpu) {
    psx_cyc_batch_flush();
    const u64 now = psx_cycle_count;
    const u64 busy = cpu->muldiv_busy_until;
    if (busy <= now) return;
    if (busy == now + 1) {
        // A single outstanding cycle is hidden by the pipeline.
        cpu->muldiv_busy_until = busy - 1;
        // The stamp now equals the current cycle, so a second read at this cycle takes the early
        // return above; neither the clock nor the load window moves.
        return;
    }
    const u32 wait = remaining(busy, now);
    u8 &left = cpu->load_countdown[cpu->load_slot];
    // The wait also uses up the load's free cycles: with 5 left, a wait of 3 leaves 2 and a wait
    // of 20 leaves 0 instead of wrapping the byte.
    left = wait >= left ? 0 : static_cast<u8>(left - wait);
    psx_advance_cycles(wait);
}

u32 psx_gte_cmd_latency(u32 opcode) { return PSX_GTE_LAT_M1[opcode & 0x3Fu]; }

// The new stamp is taken after the wait, so commands queue up: unscaled, at cycle 100 with the
// unit busy until 110, a 7-cycle command ends at 117.
u64 psx_gte_set(CPUState *cpu, u32 cycles) {
    psx_cyc_batch_flush();
    if (cpu->gte_busy_until > psx_cycle_count) psx_advance_cycles(remaining(cpu->gte_busy_until, psx_cycle_count));
    cpu->gte_busy_until = psx_cycle_count + scaled(cycles);
    return cpu->gte_busy_until;
}

void psx_gte_stall(CPUState *cpu) {
    psx_cyc_batch_flush();
    if (cpu->gte_busy_until > psx_cycle_count) psx_advance_cycles(remaining(cpu->gte_busy_until, psx_cycle_count));
}

// The latency is written on both paths, so an idle GTE cannot leave an older load's value to be
// paired with rt.
void psx_gte_read(CPUState *cpu, u32 rt) {
    psx_cyc_batch_flush();
    if (cpu->gte_busy_until > psx_cycle_count) {
        const u32 wait = remaining(cpu->gte_busy_until, psx_cycle_count);
        cpu->load_latency = wait;
        psx_advance_cycles(wait);
    } else {
        cpu->load_latency = 0;
    }
    cpu->load_pending = static_cast<u8>(rt);
}

void psx_icache_fetch_fn(CPUState *cpu, u32 pc) { psx_icache_fetch(cpu, pc); }

void psx_icache_fetch_miss(CPUState *cpu, u32 pc) {
    if (replay_blocks_cache() || !model_on()) return;
    const u32 index = (pc & 0xFFCu) >> 2;
    // The whole address is compared, so 0x00010000 and 0x80010000 share an entry but do not hit on
    // each other's tag.
    if (g_psx_icache_tv[index] == pc) return;
    // A miss stalls the pipeline: whatever free window a load gave is over.
    cpu->load_countdown[cpu->load_slot] = 0;
    // Moves only after the countdown of the slot in use has been cleared.
    cpu->load_slot = 0;
    u32 cost = kUncachedFetch;
    // An uncached fetch leaves the tags alone, so repeating it pays the full cost again.
    if (pc < kUncachedFrom) {
        // The line refills from the missed word to its end; the words before it stay invalid.
        const u32 word = index & 3u;
        const u32 first = index & ~3u;
        const u32 line = pc & ~0xFu;
        // For pc 0x80010018 the index is 6 and the word 2: entries 4 and 5 become invalid, 6 and 7
        // valid, and the cost is 7 - 2 = 5.
        for (u32 i = 0; i < 4; ++i) g_psx_icache_tv[first + i] = (line + 4 * i) | (i < word ? PSX_ICACHE_INVALID : 0u);
        cost = kColdLineFetch - word;
    }
    psx_cpu_charge(cost);
}

void psx_icache_isc_store(u32 cache_control, u32 addr, u32 value) {
    if (replay_blocks_cache()) return;
    if ((cache_control & 0x7u) == 0 || (cache_control & 0x800u) == 0 || !model_on()) return;
    // With tag test on, the stored value's low bits are the valid bits of the line's words.
    const u32 valid = (cache_control & 0x4u) ? value << (8 * (addr & 3u)) : 0u;
    const u32 first = ((addr & 0xFFCu) >> 2) & ~3u;
    const u32 line = addr & ~0xFu;
    for (u32 i = 0; i < 4; ++i) {
        const u32 word = line + 4 * i;
        // The whole line is rewritten: a value of 5 at byte offset 0 validates words 0 and 2,
        // while tag test off or a nonzero byte offset invalidates all four.
        g_psx_icache_tv[first + i] = ((valid >> i) & 1u) ? word : (word | PSX_ICACHE_INVALID);
    }
}

int psx_icache_enabled(void) {
    if (g_psx_icache_switch < 0) {
        g_psx_icache_switch = platform_env_flag_not_0("PSX_ICACHE");
    }
    return g_psx_icache_switch;
}

void psx_icache_reset(void) {
    g_psx_icache_active = psx_icache_enabled();
    // Bit 0 keeps the entry from matching any aligned fetch; zero would count as a hit for address
    // 0.
    for (u32 &entry : g_psx_icache_tv) entry = 1u;
    s_icache_shadow_state = 0;
}

int psx_icache_shadow_record_begin(void) {
    if (s_icache_shadow_state != 0) return 0;
    std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 1;
    return 1;
}

int psx_icache_shadow_replay_begin(void) {
    if (s_icache_shadow_state != 1) return 0;
    // The live tags must be saved before the snapshot overwrites them.
    std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof g_psx_icache_tv);
    // State 2 is what lets cache accesses through replay_blocks_cache during a lockstep replay.
    s_icache_shadow_state = 2;
    return 1;
}

void psx_icache_shadow_replay_end(void) {
    if (s_icache_shadow_state != 2) return;
    // The replay's own tag changes are discarded here.
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 0;
}

void psx_icache_shadow_abort(void) {
    // In state 1 the live tags were never swapped out, so dropping the snapshot is enough.
    if (s_icache_shadow_state == 2) std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 0;
}

s32 psx_icache_shadow_state(void) { return s_icache_shadow_state; }

}  // extern "C"
