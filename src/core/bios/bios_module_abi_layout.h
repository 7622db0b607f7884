// The BIOS module interface's number tied to its layout. A module is compiled against
// bios_module_abi.h and shares these records with the runtime: the CPU context, the callback
// table and the precision hooks its slot 43 points to (which overlay shards share too), the
// module's own callback table, and the backend it hands back with its image, kernel bodies and
// patch ranges. Their size and every field's offset and size fold into one value, which must be
// the one recorded below for PSX_BIOS_MODULE_ABI: a change to any of them that does not give the
// interface a new number does not build. The loader refuses a module of another number ("ABI
// tag .. != host .."), and the module cache rebuilds it, so a module built against one layout
// is never run against another. (The dispatch rows stay inside a module: they are not folded.)
//
// When the build stops here for a member the fold leaves out: add its QM_ABI_LAYOUT_FIELD line
// to the record the message counts (the records of the fold below, from 1: the three shared ones
// first). When it stops for a changed layout: give PSX_BIOS_MODULE_ABI in bios_module_abi.h the
// next number and append a row {number, layout} to kModuleLayouts (the computed layout is the
// second template argument of same_layout in the compiler's message, in decimal). A record shared
// with overlay shards stops their build too (overlays/overlay_abi_layout.h). Rows are never
// edited or removed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/bios/bios_module_abi.h"
#include "util/abi_layout.h"

namespace qm_module_layout {

namespace m = qm_module_abi;

// The records every piece of native code built outside the program shares with the runtime,
// BIOS modules and overlay shards alike.
constexpr void fold_runtime_records(qm_abi_layout::Fold &s) {
    QM_ABI_LAYOUT_RECORD(s, m::CPUState);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, gpr);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, pc);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, hi);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, lo);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, cop0);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, cop2_data);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, cop2_ctrl);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, read_word);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, write_word);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, read_half);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, write_half);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, read_byte);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, write_byte);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, muldiv_busy_until);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, gte_busy_until);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, load_countdown);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, load_slot);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, load_prev);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, load_pending);
    QM_ABI_LAYOUT_FIELD(s, m::CPUState, load_latency);

    QM_ABI_LAYOUT_RECORD(s, m::OverlayCallbacks);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, dispatch_call);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, check_interrupts);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, check_interrupts_at);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, cpu_charge);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, gte_execute);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, syscall);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, unknown_dispatch);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, reserved7);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, restore_state_escape);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, call_bail);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, bail_first);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, bail_resolved);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, ws_backdrop_x);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, ws_x_margin);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, ws_sprite_tag);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, ws_backdrop_value);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, native_bad_entry);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, load_word_slow);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, load_half_slow);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, load_byte);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, lwc2_read);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, icache_fetch);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, muldiv_set);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, muldiv_stall);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, mult_latency_s);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, mult_latency_u);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, gte_stall);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, gte_read);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, slice_block);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, gte_read_data);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, gte_read_ctrl);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, gte_write_data);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, gte_write_ctrl);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, rfe_mark_escape);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, ws_player_x_bound);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, gte_precision_store_word);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, ws_depth_bound);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, ws_plane_nx);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, ws_xclip_bound);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, ws_cull_keep_result);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, ws_aspect_cone_result);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, ws_angle_widen);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, game_text_native_ok);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, pgxp_hooks);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, ws_screen_x_bound);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, mod_function_entry);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, debug_last_store_pc);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, ws_masked_reject);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, ws_nclip_branch);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, ws_cull_scale);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, gte_nclip_exact_sign);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayCallbacks, mod_instruction);

    QM_ABI_LAYOUT_RECORD(s, m::PSXPgxpHooks);
    QM_ABI_LAYOUT_FIELD(s, m::PSXPgxpHooks, load);
    QM_ABI_LAYOUT_FIELD(s, m::PSXPgxpHooks, store);
    QM_ABI_LAYOUT_FIELD(s, m::PSXPgxpHooks, alu);
    QM_ABI_LAYOUT_FIELD(s, m::PSXPgxpHooks, muldiv);
    QM_ABI_LAYOUT_FIELD(s, m::PSXPgxpHooks, cop2);
}

constexpr qm_abi_layout::Fold module_fold() {
    qm_abi_layout::Fold s;
    fold_runtime_records(s);

    QM_ABI_LAYOUT_RECORD(s, m::PSXBiosModuleCallbacks);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, size);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, arith_overflow);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, break_trap);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, unaligned_access);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, rfe_escape_check);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, dirty_ram_dispatch);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, dirty_ram_is_dirty);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, dirty_ram_text_native_ok);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, kernel_bless_dispatchable);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, game_address_in_text);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, fntrace_is_game_started);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, fntrace_record);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, debug_server_trace_dispatch);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, debug_server_log_probe);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, segment_miss_record_kind);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, bios_hle_hook);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, dispatch_depth);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, dispatch_static_hits);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, debug_current_func_addr);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, bail_flattened);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, ram_mask);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, frame_count);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, mod_guest_functions);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, mod_dispatch_guest_function);

    QM_ABI_LAYOUT_RECORD(s, m::PSXBiosBackend);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosBackend, image);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosBackend, dispatch);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosBackend, dispatch_call);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosBackend, kernel_bodies);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosBackend, kernel_body_count);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosBackend, kernel_patch_ranges);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosBackend, kernel_patch_range_count);

    QM_ABI_LAYOUT_RECORD(s, m::PSXBiosImage);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosImage, kbless_ram_lo);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosImage, kbless_ram_hi);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosImage, kbless_rom_off);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosImage, shell_entry_phys);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosImage, deliver_event_ret);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosImage, size);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosImage, crc32);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosImage, image_wordsum);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosImage, sha256);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosImage, image_id);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosImage, bundled);

    QM_ABI_LAYOUT_RECORD(s, m::PSXBiosKernelBody);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosKernelBody, dispatch_addr);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosKernelBody, body_start);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosKernelBody, body_end);

    QM_ABI_LAYOUT_RECORD(s, m::PSXBiosKernelPatchRange);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosKernelPatchRange, start);
    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosKernelPatchRange, end);
    return s;
}

// Names the interface in a failing check.
struct BiosModuleInterface {};

// Every number the interface has had since its layout was checked, oldest first, with the
// layout it stands for (x86-64).
inline constexpr qm_abi_layout::Row kModuleLayouts[] = {
    {0x00020002u, 0x6CA41CEFEB22D5E2ull},  // the records as modules were first built against them
};
QM_ABI_LAYOUT_CHECK(BiosModuleInterface, kModuleLayouts, m::PSX_BIOS_MODULE_ABI, module_fold());

}  // namespace qm_module_layout
