// GPU linked-list DMA: the walker state machine, the callbacks through which it reaches RAM,
// the widescreen layer and the GPU, and the CPU hold while a guest-started walk runs.
//
// A node of k words costs k + 1 guest cycles (its header and its words; beginning the node
// is free), so a list of N nodes with W words in all takes N + W cycles.
#include <chrono>

#include "core/bios/mod_arenas.h"
#include "core/bus/bus.h"
#include "core/check/lockstep.h"
#include "core/cpu/exceptions.h"
#include "core/debug_hooks.h"
#include "core/dispatch/dispatch.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/device_service.h"
#include "core/trace/event_ring.h"
#include "core/trace/gpu_timeline.h"
#include "devices/dma/dma_internal.h"
#include "devices/dma/dma_list_hooks.h"
#include "gpu/gpu.h"
#include "platform/memory_hint.h"

using namespace dma_detail;

namespace {

constexpr u32 kEndMarker = 0xFFFFFFu;
constexpr u32 kUnlimited = 0xFFFFFFFFu;

DmaHoldStats s_hold_stats;
DmaHoldRecord s_hold_ring[DMA_HOLD_RING_SIZE];
u64 s_hold_seq = 0;
u64 s_step_serial = 0;  // every step the walker makes, for the hold loop's progress check

u32 resolve(const DmaGpuLinkedListOps *ops, void *ctx, u32 addr) {
    return ops->resolve_address ? ops->resolve_address(ctx, addr) : addr;
}

// The GP0 words a walk has moved: every step is a header or a word, and every header is a node
// visited. (A walker restored from a damaged state could hold fewer steps than nodes.)
u32 words_moved(const DmaGpuLinkedListWalker &w) { return w.steps > w.nodes_visited ? w.steps - w.nodes_visited : 0u; }

void finish(DmaGpuLinkedListWalker *w, const DmaGpuLinkedListOps *ops, void *ctx, int aborted) {
    w->aborted = static_cast<u8>(aborted);
    w->active = 0;
    w->state = 0;
    w->countdown = 0;
    if (ops->complete) ops->complete(ctx, aborted);
}

// One step; returns the cost of the following one. The walk may have ended.
u32 step(DmaGpuLinkedListWalker *w, const DmaGpuLinkedListOps *ops, void *ctx) {
    ++s_step_serial;
    switch (w->state) {
    case 1: {
        if (w->nodes_visited >= w->node_limit) {
            finish(w, ops, ctx, 1);
            return 0;
        }
        const u32 node = resolve(ops, ctx, w->current_node);
        w->current_node = node;
        const u32 header = ops->read_word(ctx, node);
        if (ops->observe_header) ops->observe_header(ctx, node, header);
        w->node_word_count = header >> 24;
        w->words_emitted = 0;
        w->next_node = header & 0xFFFFFFu;
        ++w->nodes_visited;
        ++w->steps;
        if (w->node_word_count != 0) {
            w->state = 2;
            w->node_accepted = 1;
            return 0;
        }
        ++w->empty_nodes;
        w->node_accepted = ops->begin_node ? (ops->begin_node(ctx, node, 0) != 0) : 1;
        if (w->next_node == kEndMarker) {
            finish(w, ops, ctx, 0);
            return 0;
        }
        w->current_node = resolve(ops, ctx, w->next_node);
        return 1;
    }
    case 2:
        w->node_accepted = ops->begin_node ? (ops->begin_node(ctx, w->current_node, w->node_word_count) != 0) : 1;
        w->state = 3;
        return 1;
    case 3: {
        const u32 addr = resolve(ops, ctx, w->current_node + 4u + 4u * w->words_emitted);
        if (w->node_accepted) {
            const u32 word = ops->read_word(ctx, addr);
            if (ops->emit_word) ops->emit_word(ctx, addr, word);
        }
        ++w->words_emitted;
        ++w->steps;
        if (w->words_emitted >= w->node_word_count) {
            if (w->next_node == kEndMarker) {
                finish(w, ops, ctx, 0);
                return 0;
            }
            w->state = 1;
            w->current_node = resolve(ops, ctx, w->next_node);
        }
        return 1;
    }
    default: finish(w, ops, ctx, 1); return 0;
    }
}

// ---- The DMA's callbacks ----

u32 gpu_ll_resolve_address(void *, u32 addr) { return psx_mod_gpu_dma_resolve_address(addr); }
u32 gpu_ll_read_word(void *, u32 addr) { return psx_read_word(addr); }
void gpu_ll_observe_header(void *, u32 node, u32 header) { g_dma_list_hooks.validate_header(node, header); }
int gpu_ll_begin_node(void *, u32 node, u32 count) {
    g_dma_list_hooks.validate_node(node, count);
    g_dma_list_hooks.node_announced(node, count);
    return 1;
}
void gpu_ll_emit_word(void *, u32 addr, u32 word) {
    gpu_set_gp0_source(addr);
    gpu_write_gp0(word);
}

void gpu_ll_complete(void *, int aborted) {
    DmaGpuOtStats &s = g_ot_stats;
    const DmaGpuLinkedListWalker &w = g.walker;
    ++s.walks_completed;
    s.last_nodes = w.nodes_visited;
    if (w.nodes_visited > s.max_nodes) s.max_nodes = w.nodes_visited;
    const u32 words = words_moved(w);
    s.last_words = words;
    if (words > s.max_words) s.max_words = words;
    const u64 now = psx_cycle_count;
    s.last_cycles = now >= g_ot_start_cycle ? now - g_ot_start_cycle : 0u;
    if (s.last_cycles > s.max_cycles) s.max_cycles = s.last_cycles;
    gpu_timeline_note(5, w.nodes_visited, words);
    g.ch[2].madr = aborted ? w.current_node : kEndMarker;
    g_dma_list_hooks.end();
    complete_transfer(2);
}

u32 host_us_since(std::chrono::steady_clock::time_point t0) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    return us < 0 ? 0u : (us > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<u32>(us));
}

int walk_over() { return !(g.walker.active && (g.ch[2].chcr & CHCR_BUSY) && channel_enabled(2)); }

// Holds the CPU while the walk runs: guest time is charged in the walker's steps and the
// devices (the walk among them) are serviced after each charge. Stretches where the walk is all
// that happens go through in one service (the same steps at the same cycles).
void hold_cpu_for_walk() {
    const auto t0 = std::chrono::steady_clock::now();
    const u64 start_cycle = psx_cycle_count;
    const u32 steps0 = g.walker.steps, words0 = words_moved(g.walker);
    while (!walk_over()) {
        if (psx_devices_run_dma_alone(walk_over) != 0) continue;
        const u64 serial = s_step_serial;
        const u32 c = g.walker.countdown ? g.walker.countdown : 1u;
        psx_advance_cycles(c);
        psx_devices_service_to_now();
        if (s_step_serial == serial) break;
    }
    const u64 held64 = psx_cycle_count - start_cycle;
    const u32 held = held64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(held64);
    const u32 us = host_us_since(t0);
    const bool exc = psx_get_in_exception() != 0;
    DmaHoldRecord &r = s_hold_ring[s_hold_seq % DMA_HOLD_RING_SIZE];
    r = DmaHoldRecord{};
    r.seq = s_hold_seq++;
    r.start_cycle = start_cycle;
    r.cycles = held;
    r.steps = g.walker.steps - steps0;
    // Never below 0, even for a walker restored from a damaged state.
    const u32 words1 = words_moved(g.walker);
    r.words = words1 > words0 ? words1 - words0 : 0u;
    r.host_us = us;
    r.frame = static_cast<u32>(s_frame_count);
    r.store_pc = g_debug_last_store_pc;
    r.madr2 = g.ch[2].madr;
    r.in_exception = exc ? 1 : 0;
    r.still_active = g.walker.active;
    DmaHoldStats &s = s_hold_stats;
    ++s.holds;
    s.cycles += held;
    s.host_us += us;
    s.steps += r.steps;
    s.words += r.words;
    if (exc) {
        ++s.exc_holds;
        s.exc_cycles += held;
        s.exc_host_us += us;
    }
}

}  // namespace

namespace dma_detail {

const DmaGpuLinkedListOps g_gpu_ll_ops = {
    gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_observe_header,
    gpu_ll_begin_node,      gpu_ll_emit_word, gpu_ll_complete,
};

void gpu_ll_start_transfer() {
    if (g.walker.active) {
        ++g_ot_stats.starts_refused;
        return;
    }
    Channel &c = g.ch[2];
    const u32 start = psx_mod_gpu_dma_resolve_address(c.madr);
    g_dma_list_hooks.begin();
    g_dma_list_hooks.prepass(start);
    dma_gpu_ll_start(&g.walker, start, DMA_GPU_LL_NODE_LIMIT);
    gpu_timeline_note(4, start, 0);
    event_ring_record_aux(8, 2, c.chcr);
    ++g_ot_stats.walks_started;
    g_ot_start_cycle = psx_cycle_count;
    g_ot_polls_this_walk = 0;
    if (g_psx_render_pass_active) {
        while (g_psx_render_pass_active && g.walker.active) gpu_ll_advance(kUnlimited);
        return;
    }
    if (psx_in_device_service || g_ls_replay_active || g_psx_guest_time_frozen) return;
    hold_cpu_for_walk();
}

void gpu_ll_cancel_transfer() {
    DmaGpuOtStats &s = g_ot_stats;
    const DmaGpuLinkedListWalker &w = g.walker;
    const u64 cycles = psx_cycle_count >= g_ot_start_cycle ? psx_cycle_count - g_ot_start_cycle : 0u;
    s.cancelled[s.cancelled_recorded % 8] = DmaCancelledWalk{g_debug_last_store_pc, g.ch[2].chcr, w.nodes_visited, words_moved(w),
                                                             cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(cycles),
                                                             g_ot_polls_this_walk};
    ++s.cancelled_recorded;
    ++s.walks_cancelled;
    g_dma_list_hooks.end();
    dma_gpu_ll_cancel(&g.walker);
}

void gpu_ll_advance(u32 n) {
    const Channel &c = g.ch[2];
    TransferScope scope(2, g.walker.current_node, c.bcr);
    dma_gpu_ll_advance(&g.walker, n, &g_gpu_ll_ops, nullptr);
}

u32 gpu_ll_run_alone(u32 span) {
    DmaGpuLinkedListWalker &w = g.walker;
    TransferScope scope(2, w.current_node, g.ch[2].bcr);
    u32 used = 0;
    // Each pass is what one advance to the walker's next event does: the clock to the event's
    // cycle, then the steps due there (a step that costs nothing is followed at once).
    while (w.active) {
        const u32 room = span - used;
        const u32 wait = w.countdown;
        if (room < wait) {
            w.countdown = wait - room;
            psx_cycle_count += room;
            return span;
        }
        psx_cycle_count += wait;
        used += wait;
        g_dma_cur_madr = w.current_node;
        u32 cost;
        do cost = step(&w, &g_gpu_ll_ops, nullptr);
        while (cost == 0 && w.active);
        if (w.active) w.countdown = cost;
        if (used == span) break;
    }
    return used;
}

void gpu_ll_reset_diagnostics() {
    s_hold_stats = DmaHoldStats{};
    s_hold_seq = 0;
    platform_zero_static(s_hold_ring, sizeof s_hold_ring);
}

}  // namespace dma_detail

extern "C" {

void dma_gpu_ll_start(DmaGpuLinkedListWalker *w, u32 start, u32 node_limit) {
    if (!w) return;
    *w = DmaGpuLinkedListWalker{};
    w->active = 1;
    w->state = 1;
    w->start_address = start;
    w->current_node = start;
    w->countdown = 1;
    w->node_limit = node_limit;
    w->empty_nodes = -1;
}

void dma_gpu_ll_cancel(DmaGpuLinkedListWalker *w) {
    if (w) *w = DmaGpuLinkedListWalker{};
}

u32 dma_gpu_ll_cycles_to_event(const DmaGpuLinkedListWalker *w) {
    if (!w || !w->active) return 0xFFFFFFFFu;
    return w->countdown ? w->countdown : 1u;
}

void dma_gpu_ll_advance(DmaGpuLinkedListWalker *w, u32 cycles, const DmaGpuLinkedListOps *ops, void *ctx) {
    if (!w || !ops || cycles == 0 || !w->active || !ops->read_word) return;
    if (cycles != kUnlimited && cycles < w->countdown) {
        w->countdown -= cycles;
        return;
    }
    u32 budget = cycles;
    u32 cost = w->countdown;
    while (w->active) {
        if (cycles != kUnlimited) {
            if (budget < cost) {
                w->countdown = cost - budget;
                return;
            }
            budget -= cost;
        }
        cost = step(w, ops, ctx);
    }
}

u64 dma_debug_get_gpu_hold(DmaHoldStats *out, const DmaHoldRecord **ring) {
    if (out) *out = s_hold_stats;
    if (ring) *ring = s_hold_ring;
    return s_hold_seq;
}
}
