// The shard interface's number tied to its layout. A shard is compiled against overlay_abi.h
// (and the bios_module_abi.h it includes) and reads the runtime's records as that header laid
// them out: the CPU context, the callback table and the precision hooks it points to (which BIOS
// modules share too) and the fast paths. The size and every field's offset and size of those
// four records fold into one value (util/abi_layout.h), which must be the one recorded below for
// PSX_OVERLAY_SHARD_ABI: a change to any of them that does not give the interface a new number
// does not build. The loader then refuses every shard of another number ("ABI/flavor
// mismatch"), so a shard built against one layout is never run against another.
//
// When the build stops here for a member the fold leaves out: add its QM_ABI_LAYOUT_FIELD line
// to the record the message counts (the records of the fold below, from 1). When it stops for a
// changed layout: give PSX_OVERLAY_SHARD_ABI in overlay_abi.h the next number, append
// a row {number, layout} to kShardLayouts (the computed layout is the second template argument
// of same_layout in the compiler's message, in decimal), and raise the codegen generation
// (kCodegenGen and compile_overlays.py's CODEGEN_GEN) so that each build keeps its shards in a
// folder of its own. Rows are never edited or removed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/bios/bios_module_abi_layout.h"
#include "overlay_abi.h"
#include "util/abi_layout.h"

namespace qm_shard_layout {

namespace m = qm_module_abi;

constexpr qm_abi_layout::Fold shard_fold() {
    qm_abi_layout::Fold s;
    qm_module_layout::fold_runtime_records(s);

    QM_ABI_LAYOUT_RECORD(s, m::OverlayFastPaths);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, ram);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, ram_mask);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, icache_tags);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, pgxp_active);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, cycle_count);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, cycle_batch);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, next_service);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, cycle_scale);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, exact_mode);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, time_frozen);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, replay_active);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, load_delay);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, poll_proof);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, lockstep_mode);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, data_recording);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, render_pass);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, dma_depth);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, host_store_depth);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, ram_read_watch);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, store_observers);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, store_watch_pages);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, guest_store_count);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, write_word);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, write_half);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, write_byte);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, i_stat);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, i_mask);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, call_unit_depth);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, irq_suppress);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, irq_budget);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, in_shadow);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, ci_skip_unit);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, ci_skip_none);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, native_insns);
    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, precise_slice);
    return s;
}

// Names the interface in a failing check.
struct ShardInterface {};

// Every number the interface has had since its layout was checked, oldest first, with the
// layout it stands for (x86-64).
inline constexpr qm_abi_layout::Row kShardLayouts[] = {
    {0x0002001Fu, 0x3D9421267D29C3CEull},  // precise_slice in the fast paths
};
QM_ABI_LAYOUT_CHECK(ShardInterface, kShardLayouts, m::PSX_OVERLAY_SHARD_ABI, shard_fold());

}  // namespace qm_shard_layout
