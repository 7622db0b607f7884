// The shard interface's number tied to its layout. A shard is compiled against overlay_abi.h
// (and the bios_module_abi.h it includes) and reads the runtime's records as that header laid
// them out: the CPU context, the callback table, the precision hooks it points to and the fast
// paths. The size and every field's offset and size of those four records fold into one value,
// which must be the one recorded below for PSX_OVERLAY_SHARD_ABI: a change to any of them that
// does not give the interface a new number does not build. The loader then refuses every shard
// of another number ("ABI/flavor mismatch"), so a shard built against one layout is never run
// against another.
//
// When the build stops here: give PSX_OVERLAY_SHARD_ABI in overlay_abi.h the next number, append
// a row {number, layout} to kShardLayouts (the computed layout is the first template argument of
// same_shard_layout in the compiler's message, in decimal), and raise the codegen generation (kCodegenGen
// and compile_overlays.py's CODEGEN_GEN) so that each build keeps its shards in a folder of its
// own. Rows are never edited or removed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "overlay_abi.h"

namespace qm_shard_layout {

// FNV-1a over the little-endian bytes of each value folded in.
struct Fold {
    std::uint64_t h = 0xCBF29CE484222325ull;
    constexpr void add(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 0x100000001B3ull;
        }
    }
};

#define QM_SHARD_FIELD(T, f)                                       \
    do {                                                           \
        s.add(offsetof(qm_module_abi::T, f));                      \
        s.add(sizeof(static_cast<qm_module_abi::T *>(nullptr)->f)); \
    } while (0)

constexpr std::uint64_t shard_layout() {
    Fold s;
    s.add(sizeof(qm_module_abi::CPUState));
    QM_SHARD_FIELD(CPUState, gpr);
    QM_SHARD_FIELD(CPUState, pc);
    QM_SHARD_FIELD(CPUState, hi);
    QM_SHARD_FIELD(CPUState, lo);
    QM_SHARD_FIELD(CPUState, cop0);
    QM_SHARD_FIELD(CPUState, cop2_data);
    QM_SHARD_FIELD(CPUState, cop2_ctrl);
    QM_SHARD_FIELD(CPUState, read_word);
    QM_SHARD_FIELD(CPUState, write_word);
    QM_SHARD_FIELD(CPUState, read_half);
    QM_SHARD_FIELD(CPUState, write_half);
    QM_SHARD_FIELD(CPUState, read_byte);
    QM_SHARD_FIELD(CPUState, write_byte);
    QM_SHARD_FIELD(CPUState, muldiv_busy_until);
    QM_SHARD_FIELD(CPUState, gte_busy_until);
    QM_SHARD_FIELD(CPUState, load_countdown);
    QM_SHARD_FIELD(CPUState, load_slot);
    QM_SHARD_FIELD(CPUState, load_prev);
    QM_SHARD_FIELD(CPUState, load_pending);
    QM_SHARD_FIELD(CPUState, load_latency);

    s.add(sizeof(qm_module_abi::OverlayCallbacks));
    QM_SHARD_FIELD(OverlayCallbacks, dispatch_call);
    QM_SHARD_FIELD(OverlayCallbacks, check_interrupts);
    QM_SHARD_FIELD(OverlayCallbacks, check_interrupts_at);
    QM_SHARD_FIELD(OverlayCallbacks, cpu_charge);
    QM_SHARD_FIELD(OverlayCallbacks, gte_execute);
    QM_SHARD_FIELD(OverlayCallbacks, syscall);
    QM_SHARD_FIELD(OverlayCallbacks, unknown_dispatch);
    QM_SHARD_FIELD(OverlayCallbacks, reserved7);
    QM_SHARD_FIELD(OverlayCallbacks, restore_state_escape);
    QM_SHARD_FIELD(OverlayCallbacks, call_bail);
    QM_SHARD_FIELD(OverlayCallbacks, bail_first);
    QM_SHARD_FIELD(OverlayCallbacks, bail_resolved);
    QM_SHARD_FIELD(OverlayCallbacks, ws_backdrop_x);
    QM_SHARD_FIELD(OverlayCallbacks, ws_x_margin);
    QM_SHARD_FIELD(OverlayCallbacks, ws_sprite_tag);
    QM_SHARD_FIELD(OverlayCallbacks, ws_backdrop_value);
    QM_SHARD_FIELD(OverlayCallbacks, native_bad_entry);
    QM_SHARD_FIELD(OverlayCallbacks, load_word_slow);
    QM_SHARD_FIELD(OverlayCallbacks, load_half_slow);
    QM_SHARD_FIELD(OverlayCallbacks, load_byte);
    QM_SHARD_FIELD(OverlayCallbacks, lwc2_read);
    QM_SHARD_FIELD(OverlayCallbacks, icache_fetch);
    QM_SHARD_FIELD(OverlayCallbacks, muldiv_set);
    QM_SHARD_FIELD(OverlayCallbacks, muldiv_stall);
    QM_SHARD_FIELD(OverlayCallbacks, mult_latency_s);
    QM_SHARD_FIELD(OverlayCallbacks, mult_latency_u);
    QM_SHARD_FIELD(OverlayCallbacks, gte_stall);
    QM_SHARD_FIELD(OverlayCallbacks, gte_read);
    QM_SHARD_FIELD(OverlayCallbacks, slice_block);
    QM_SHARD_FIELD(OverlayCallbacks, gte_read_data);
    QM_SHARD_FIELD(OverlayCallbacks, gte_read_ctrl);
    QM_SHARD_FIELD(OverlayCallbacks, gte_write_data);
    QM_SHARD_FIELD(OverlayCallbacks, gte_write_ctrl);
    QM_SHARD_FIELD(OverlayCallbacks, rfe_mark_escape);
    QM_SHARD_FIELD(OverlayCallbacks, ws_player_x_bound);
    QM_SHARD_FIELD(OverlayCallbacks, gte_precision_store_word);
    QM_SHARD_FIELD(OverlayCallbacks, ws_depth_bound);
    QM_SHARD_FIELD(OverlayCallbacks, ws_plane_nx);
    QM_SHARD_FIELD(OverlayCallbacks, ws_xclip_bound);
    QM_SHARD_FIELD(OverlayCallbacks, ws_cull_keep_result);
    QM_SHARD_FIELD(OverlayCallbacks, ws_aspect_cone_result);
    QM_SHARD_FIELD(OverlayCallbacks, ws_angle_widen);
    QM_SHARD_FIELD(OverlayCallbacks, game_text_native_ok);
    QM_SHARD_FIELD(OverlayCallbacks, pgxp_hooks);
    QM_SHARD_FIELD(OverlayCallbacks, ws_screen_x_bound);
    QM_SHARD_FIELD(OverlayCallbacks, mod_function_entry);
    QM_SHARD_FIELD(OverlayCallbacks, debug_last_store_pc);
    QM_SHARD_FIELD(OverlayCallbacks, ws_masked_reject);
    QM_SHARD_FIELD(OverlayCallbacks, ws_nclip_branch);
    QM_SHARD_FIELD(OverlayCallbacks, ws_cull_scale);
    QM_SHARD_FIELD(OverlayCallbacks, gte_nclip_exact_sign);
    QM_SHARD_FIELD(OverlayCallbacks, mod_instruction);

    s.add(sizeof(qm_module_abi::PSXPgxpHooks));
    QM_SHARD_FIELD(PSXPgxpHooks, load);
    QM_SHARD_FIELD(PSXPgxpHooks, store);
    QM_SHARD_FIELD(PSXPgxpHooks, alu);
    QM_SHARD_FIELD(PSXPgxpHooks, muldiv);
    QM_SHARD_FIELD(PSXPgxpHooks, cop2);

    s.add(sizeof(qm_module_abi::OverlayFastPaths));
    QM_SHARD_FIELD(OverlayFastPaths, ram);
    QM_SHARD_FIELD(OverlayFastPaths, ram_mask);
    QM_SHARD_FIELD(OverlayFastPaths, icache_tags);
    QM_SHARD_FIELD(OverlayFastPaths, pgxp_active);
    QM_SHARD_FIELD(OverlayFastPaths, cycle_count);
    QM_SHARD_FIELD(OverlayFastPaths, cycle_batch);
    QM_SHARD_FIELD(OverlayFastPaths, next_service);
    QM_SHARD_FIELD(OverlayFastPaths, cycle_scale);
    QM_SHARD_FIELD(OverlayFastPaths, exact_mode);
    QM_SHARD_FIELD(OverlayFastPaths, time_frozen);
    QM_SHARD_FIELD(OverlayFastPaths, replay_active);
    QM_SHARD_FIELD(OverlayFastPaths, load_delay);
    QM_SHARD_FIELD(OverlayFastPaths, poll_proof);
    QM_SHARD_FIELD(OverlayFastPaths, lockstep_mode);
    QM_SHARD_FIELD(OverlayFastPaths, data_recording);
    QM_SHARD_FIELD(OverlayFastPaths, render_pass);
    QM_SHARD_FIELD(OverlayFastPaths, dma_depth);
    QM_SHARD_FIELD(OverlayFastPaths, host_store_depth);
    QM_SHARD_FIELD(OverlayFastPaths, ram_read_watch);
    QM_SHARD_FIELD(OverlayFastPaths, store_observers);
    QM_SHARD_FIELD(OverlayFastPaths, store_watch_pages);
    QM_SHARD_FIELD(OverlayFastPaths, guest_store_count);
    QM_SHARD_FIELD(OverlayFastPaths, write_word);
    QM_SHARD_FIELD(OverlayFastPaths, write_half);
    QM_SHARD_FIELD(OverlayFastPaths, write_byte);
    QM_SHARD_FIELD(OverlayFastPaths, i_stat);
    QM_SHARD_FIELD(OverlayFastPaths, i_mask);
    QM_SHARD_FIELD(OverlayFastPaths, call_unit_depth);
    QM_SHARD_FIELD(OverlayFastPaths, irq_suppress);
    QM_SHARD_FIELD(OverlayFastPaths, irq_budget);
    QM_SHARD_FIELD(OverlayFastPaths, in_shadow);
    QM_SHARD_FIELD(OverlayFastPaths, ci_skip_unit);
    QM_SHARD_FIELD(OverlayFastPaths, ci_skip_none);
    QM_SHARD_FIELD(OverlayFastPaths, native_insns);
    QM_SHARD_FIELD(OverlayFastPaths, precise_slice);
    return s.h;
}

#undef QM_SHARD_FIELD

struct ShardLayout {
    std::uint32_t abi;
    std::uint64_t layout;
};

// Every number the interface has had since its layout was checked, oldest first, with the
// layout it stands for (x86-64).
inline constexpr ShardLayout kShardLayouts[] = {
    {0x0002001Fu, 0x3D9421267D29C3CEull},  // precise_slice in the fast paths
};
inline constexpr std::size_t kShardLayoutCount = sizeof kShardLayouts / sizeof kShardLayouts[0];

constexpr bool rows_in_order() {
    for (std::size_t i = 1; i < kShardLayoutCount; ++i) {
        if (kShardLayouts[i].abi <= kShardLayouts[i - 1].abi) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (kShardLayouts[j].layout == kShardLayouts[i].layout) return false;
    }
    return true;
}
static_assert(rows_in_order(), "kShardLayouts: each row a new number, above the last, and a new layout");

// A layout of its own for a number of its own: the computed layout is named in the message of
// a failing check.
template <std::uint64_t Computed, std::uint64_t Recorded>
constexpr bool same_shard_layout() {
    static_assert(Computed == Recorded,
                  "A record shared with overlay shards changed its layout: give PSX_OVERLAY_SHARD_ABI a new number "
                  "and record it with this layout (see overlay_abi_layout.h)");
    return true;
}

static_assert(static_cast<std::uint32_t>(qm_module_abi::PSX_OVERLAY_SHARD_ABI) ==
                  kShardLayouts[kShardLayoutCount - 1].abi,
              "PSX_OVERLAY_SHARD_ABI has no row in kShardLayouts (see overlay_abi_layout.h)");
static_assert(same_shard_layout<shard_layout(), kShardLayouts[kShardLayoutCount - 1].layout>());

}  // namespace qm_shard_layout
