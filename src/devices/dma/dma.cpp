// DMA controller: registers, transfer starts, the asynchronous channels (MDEC in and out,
// CD-ROM) that move words as guest time advances, delayed completions, DICR interrupts and
// the save-state block. The GPU linked-list walker lives in dma_linked_list.cpp.
#include "devices/dma/dma.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_dma.h"
#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/debug_hooks.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/time/cycles.h"
#include "core/trace/audio_trace.h"
#include "core/trace/event_ring.h"
#include "core/trace/fatal.h"
#include "devices/dma/dma_capture_hooks.h"
#include "devices/dma/dma_internal.h"
#include "devices/dma/dma_list_hooks.h"
#include "devices/mdec/mdec.h"
#include "devices/spu/spu.h"
#include "gpu/gpu.h"
#include "platform/memory_hint.h"

namespace dma_detail {
// The live state of the controller, the part a save state carries. g.dicr is kept with
// DICR_MASTER_FLAG clear: register writes and state loads mask it out, and master_flag derives it
// from the other bits.
Controller g;
DmaGpuOtStats g_ot_stats;
u64 g_ot_start_cycle = 0;
// CHCR reads of channel 2 while a list walk is active, counted in dma_read.
u32 g_ot_polls_this_walk = 0;
// The guest store PC that started each channel, kept because words of an asynchronous transfer
// move long after that store; TransferScope publishes it again at each step.
u32 g_ch_initiator_pc[8];
}  // namespace dma_detail

using namespace dma_detail;

namespace {

constexpr u32 kBase = 0x1F801080u;
constexpr u32 kDpcr = 0x1F8010F0u;
constexpr u32 kDicr = 0x1F8010F4u;
constexpr u32 kNone = 0xFFFFFFFFu;
constexpr u32 kDpcrReset = 0x07654321u;
// The flags in bits 24-30 are left out because writing 1 clears them, which dma_write_masked
// handles apart.
constexpr u32 kDicrWritable = 0x00FF807Fu;  // bits 0-6, 15, 16-22, 23
// Guest cycles channel 1 pays for each word taken out of the MDEC.
constexpr u32 kMdecOutCost = 14;
constexpr u32 kSpuCyclesPerWord = 48;
constexpr u32 kCdLowStart = 0x1C0000u;  // CD data landing here is never offered for capture
constexpr u32 kCdLowEnd = 0x200000u;

DmaTraceRecord s_trace[DMA_TRACE_SIZE];
u64 s_trace_seq = 0;
DmaCdromHistoryRecord s_cd_history[DMA_CDROM_HISTORY_SIZE];
u64 s_cd_history_seq = 0;
// Filled while the transfer runs and copied into the ring by cd_history_close, so the ring holds
// finished entries alone.
DmaCdromHistoryRecord s_cd_entry;  // the open entry
u8 s_cd_entry_open = 0;
u32 s_cd_last_seen = 0;  // words recorded into the open entry

struct CdLogRecord {
    s32 tag;
    u32 addr;
    u32 len;
};
CdLogRecord s_cd_log[DMA_CD_LOG_SIZE];
u16 s_cd_log_head = 0;
u32 s_cd_log_total = 0;

// Bit ch set while g.delayed[ch] is active: every device service asks DMA for its next event and
// advances it, and with no completion armed (nearly always) neither looks at the seven records.
// Every write of a record goes through set_delayed.
u32 s_delayed_active = 0;

// Keeps record and mask in step; with channel 4 active the mask has 0x10 set. dma_init replaces
// the records without it and zeroes the mask itself, and the countdown in dma_advance changes
// cycles but not the active flag.
void set_delayed(u32 ch, const DelayedCompletion &d) {
    g.delayed[ch] = d;
    if (d.active) s_delayed_active |= 1u << ch;
    else s_delayed_active &= ~(1u << ch);
}

// Strips the segment bits, aligns to a word and wraps inside RAM. With 2 MB of RAM, 0x80200004
// becomes 0x000004.
inline u32 ram_addr(u32 a) { return a & g_psx_ram_mask & 0x7FFFFCu; }
// One word up or down, wrapping at either end: with 2 MB of RAM, stepping back from 0 gives
// 0x1FFFFC.
inline u32 step_addr(u32 a, u32 chcr) { return ram_addr((chcr & CHCR_BACKWARD) ? a - 4u : a + 4u); }
// Stops at 0xFFFFFFFF where the sum would wrap, so a long advance cannot turn a large credit into
// a small one.
inline u32 sat_add(u32 a, u32 b) { return a + b < a ? kNone : a + b; }
inline u32 min3(u32 a, u32 b, u32 c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

// Kinds are 'S' for a start, 'C' for a completion and 'W' for a DICR write. The caller passes the
// earlier DICR and I_STAT values, since raising the interrupt may already have changed them. With
// ch -1 the channel registers stay 0.
void trace(u32 kind, s32 ch, u32 words, u32 reg, u32 value, u32 mask, u32 dicr_before, u32 dicr_after,
           u32 istat_before) {
    DmaTraceRecord &r = s_trace[s_trace_seq % DMA_TRACE_SIZE];
    // The slot is reused, so it is cleared first; otherwise a record without a channel would show
    // the registers of an older one.
    r = DmaTraceRecord{};
    r.seq = s_trace_seq++;
    r.frame = static_cast<u32>(s_frame_count);
    r.kind = kind;
    r.channel = ch;
    r.words = words;
    r.reg_addr = reg;
    r.value = value;
    r.mask = mask;
    if (ch >= 0) {
        r.madr = g.ch[ch].madr;
        r.bcr = g.ch[ch].bcr;
        r.chcr = g.ch[ch].chcr;
    }
    r.dpcr = g.dpcr;
    r.dicr_before = dicr_before;
    r.dicr_after = dicr_after;
    r.istat_before = istat_before;
    r.istat_after = i_stat;
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
}

void raise_line3() { psx_irq_raise(3, static_cast<int>((g.dicr >> 24) & 0x7Fu)); }

// ---- CD-ROM transfer history ----

void cd_snapshot_fields(s32 *lba, u32 *size, u32 *pos, u8 *mode, u8 *avail) {
    CdromDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    *lba = s.last_sector_lba;
    *size = static_cast<u32>(s.slot_size != 0 ? s.slot_size : s.last_sector_size);
    *pos = static_cast<u32>(s.slot_pos);
    *mode = s.last_sector_mode != 0 ? s.last_sector_mode : s.mode_reg;
    *avail = s.data_available != 0 ? 1 : 0;
}

// Records the registers as they stand at the start, before words move. An entry still open is
// dropped without reaching the ring.
void cd_history_open(u32 start, u32 words) {
    DmaCdromHistoryRecord &e = s_cd_entry;
    e = DmaCdromHistoryRecord{};
    e.frame_start = static_cast<u32>(s_frame_count);
    e.addr_start = start;
    e.words = words;
    e.bcr = g.ch[3].bcr;
    e.chcr = g.ch[3].chcr;
    e.dpcr = g.dpcr;
    e.dicr_start = dicr_read_value();
    e.istat_start = i_stat;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    cd_snapshot_fields(&e.cd_lba, &e.cd_data_size, &e.cd_pos_start, &e.cd_mode, &e.cd_avail_start);
    s_cd_entry_open = 1;
    s_cd_last_seen = 0;
}

void cd_history_word(u32 word) {
    if (!s_cd_entry_open) return;
    DmaCdromHistoryRecord &e = s_cd_entry;
    // The first 16 words stay in place while last_words is a rolling window of 16, put in order
    // when the entry closes.
    if (e.first_count < 16) e.first_words[e.first_count++] = word;
    e.last_words[s_cd_last_seen % 16] = word;
    ++s_cd_last_seen;
}

// Outcome 1 is a completed transfer and 0 a cancelled one. Does nothing without an open entry,
// which lets cancel_async_transfer call it for an idle channel and lets a transfer restored from a
// save state finish unrecorded.
void cd_history_close(u32 end_addr, u8 outcome) {
    if (!s_cd_entry_open) return;
    DmaCdromHistoryRecord &e = s_cd_entry;
    s32 lba;
    u32 size;
    u8 mode;
    cd_snapshot_fields(&lba, &size, &e.cd_pos_end, &mode, &e.cd_avail_end);
    e.frame_end = static_cast<u32>(s_frame_count);
    e.addr_end = end_addr;
    e.dicr_end = dicr_read_value();
    e.istat_end = i_stat;
    e.outcome = outcome;
    // The last words, oldest first.
    const u32 n = s_cd_last_seen < 16 ? s_cd_last_seen : 16;
    // After 20 words the window's oldest word is number 4, in slot 4, so the copy runs through
    // slots 4 to 15 and then 0 to 3.
    u32 ordered[16];
    for (u32 i = 0; i < n; ++i) ordered[i] = e.last_words[(s_cd_last_seen - n + i) % 16];
    std::memset(e.last_words, 0, sizeof e.last_words);
    std::memcpy(e.last_words, ordered, n * sizeof(u32));
    e.last_count = static_cast<u8>(n);
    e.seq = s_cd_history_seq;
    s_cd_history[s_cd_history_seq % DMA_CDROM_HISTORY_SIZE] = e;
    ++s_cd_history_seq;
    s_cd_entry_open = 0;
}

// Head and total advance together, since cd_dma_log_get_entry finds a record by its running index.
// dma_init leaves both alone, so the log continues across a controller reset.
void cd_log_append(s32 tag, u32 addr, u32 len) {
    s_cd_log[s_cd_log_head] = CdLogRecord{tag, addr, len};
    ++s_cd_log_head;  // 16 bits: wraps with the ring
    ++s_cd_log_total;
}

// ---- Transfers ----

u32 form_count(u32 ch) {
    const Channel &c = g.ch[ch];
    const u32 bs = c.bcr & 0xFFFFu;
    if (ch == 3 && bs == 0) return cdrom_dma_sector_word_count();
    u64 count = bs == 0 ? 0x10000u : bs;
    if (sync_mode(c.chcr) == 1) {
        const u32 bc = c.bcr >> 16;
        count *= bc == 0 ? 1u : bc;
    }
    return static_cast<u32>(count);
}

// Used by channels whose words move at once but whose completion must come later: the channel
// stays busy until dma_advance has counted off the cycles, then the interrupt follows.
void arm_delayed(u32 ch, u32 words, u32 cycles) {
    if (g_psx_render_pass_active) {
        // A render pass never leaves a transfer pending.
        set_delayed(ch, DelayedCompletion{});
        complete_transfer(ch);
        return;
    }
    set_delayed(ch, DelayedCompletion{1, words, cycles});
}

// Moves a block between RAM and the GPU in one go and delays the completion by a cycle per word.
// To the device, sync modes 0 and 3 send one block and mode 1 sends block size times block count;
// from the device, mode 1 alone moves words. When nothing moves, the transfer completes at once.
void start_gpu_block(Channel &c) {
    const u32 bs = (c.bcr & 0xFFFFu) == 0 ? 0x10000u : (c.bcr & 0xFFFFu);
    const u32 mode = sync_mode(c.chcr);
    u32 addr = ram_addr(c.madr);
    u32 moved = 0;
    if (c.chcr & CHCR_TO_DEVICE) {
        u32 n = 0;
        if (mode == 0 || mode == 3) n = bs;
        else if (mode == 1) n = bs * (c.bcr >> 16);
        for (u32 i = 0; i < n; ++i) {
            // Names the RAM address the next GP0 word comes from, so it has to precede the write
            // of that word.
            gpu_set_gp0_source(addr);
            gpu_write_gp0(psx_read_word(addr));
            addr = step_addr(addr, c.chcr);
        }
        moved = n;
    } else if (mode == 1) {
        const u32 n = bs * (c.bcr >> 16);
        const int plain = psx_dma_ram_plain();
        for (u32 i = 0; i < n; ++i) {
            psx_dma_write_word(addr, gpu_read_gpuread(), plain);
            addr = step_addr(addr, c.chcr);
        }
        moved = n;
    }
    if (moved == 0) {
        complete_transfer(2);
        return;
    }
    // Stored before arming, because in a render pass arm_delayed completes at once and the trace
    // then records MADR.
    c.madr = addr;
    arm_delayed(2, moved, moved);
}

// Copies the whole block at once and holds the channel busy for 48 cycles per word: 512 words
// complete after 24,576 cycles. The product is formed in 64 bits and capped at 0xFFFFFFFF.
void start_spu(Channel &c, u32 count) {
    const u32 start = ram_addr(c.madr);
    u32 addr = start;
    const bool write = (c.chcr & CHCR_TO_DEVICE) != 0;
    const int plain = psx_dma_ram_plain();
    for (u32 i = 0; i < count; ++i) {
        if (write) spu_dma_write(psx_read_word(addr));
        else psx_dma_write_word(addr, spu_dma_read(), plain);
        addr = step_addr(addr, c.chcr);
    }
    audio_trace_event(write ? 8u : 11u, static_cast<int>(count), start);
    c.madr = addr;
    const u64 cycles = static_cast<u64>(count) * kSpuCyclesPerWord;
    arm_delayed(4, count, cycles > kNone ? kNone : static_cast<u32>(cycles));
}

// Builds an empty ordering table downwards from MADR, each word linking to the one below and the
// last holding the end marker. With MADR 0x100 and 3 words, 0x100 gets 0xFC, 0xFC gets 0xF8 and
// 0xF8 gets 0xFFFFFF. MADR itself is not moved, and the transfer completes at once.
void start_otc(Channel &c) {
    const u32 n = (c.bcr & 0xFFFFu) == 0 ? 0x10000u : (c.bcr & 0xFFFFu);
    u32 addr = ram_addr(c.madr);
    const int plain = psx_dma_ram_plain();
    // Starts at 1 because the last of the n words is the end marker, written after the loop.
    for (u32 i = 1; i < n; ++i) {
        psx_dma_write_word(addr, (addr - 4u) & 0xFFFFFCu, plain);
        addr = ram_addr(addr - 4u);
    }
    psx_dma_write_word(addr, 0xFFFFFFu, plain);
    complete_transfer(6);
}

// Starts a transfer when the channel is busy and enabled. Channels 0, 1 and 3 only set up a record
// that dma_advance works through; 2 and 4 move their words here and complete later; 5 and 6 finish
// before this returns. A linked list is handed to the walker.
void try_execute(u32 ch) {
    Channel &c = g.ch[ch];
    if (!(c.chcr & CHCR_BUSY) || !channel_enabled(ch)) return;
    c.chcr &= ~CHCR_TRIGGER;
    const u32 count = form_count(ch);
    const u32 dicr = dicr_read_value();
    // Traced before words move, so that for transfers finishing inside this call the start still
    // precedes the completion.
    trace('S', static_cast<s32>(ch), count, 0, 0, 0, dicr, dicr, i_stat);
    event_ring_record_aux(5, static_cast<u8>(ch), c.chcr);
    event_ring_record_aux(9, static_cast<u8>(ch + 1), count);
    // Has to be set before the TransferScope below is built, which reads it.
    g_ch_initiator_pc[ch] = g_debug_last_store_pc;
    // A list's length comes from its nodes and not from BCR, so this branch leaves before the
    // length limit is applied.
    if (ch == 2 && sync_mode(c.chcr) == 2 && (c.chcr & CHCR_TO_DEVICE)) {
        gpu_ll_start_transfer();
        return;
    }
    // Stops the run before a word is moved. dma_snapshot_validate holds saved transfers to the
    // same limit.
    if (count > DMA_MAX_TRANSFER_WORDS) {
        char reason[160];
        std::snprintf(reason, sizeof reason,
                      "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
                      static_cast<int>(ch), count, c.madr, c.bcr, c.chcr);
        psx_fatal_halt(reason);
    }
    // Publishes the transfer in the g_dma_ globals while words move here; asynchronous channels
    // open a scope of their own at each advance.
    TransferScope scope(static_cast<s32>(ch), c.madr, c.bcr);
    switch (ch) {
    case 0:
    case 1: {
        MdecTransfer &t = g.mdec[ch];
        // Setting the busy bit again during a running transfer leaves its progress alone.
        if (t.active) return;
        t = MdecTransfer{1, 0, count, count, 0, 0};
        if (ch == 0) mdec_debug_dma_in_start(ram_addr(c.madr));
        else mdec_debug_dma_out_start(ram_addr(c.madr));
        t.started = 1;
        return;
    }
    case 2: start_gpu_block(c); return;
    case 3: {
        // Channel 3 has no direction towards the drive: the busy bit drops without a completion or
        // an interrupt.
        if (c.chcr & CHCR_TO_DEVICE) {
            c.chcr &= ~(CHCR_BUSY | CHCR_TRIGGER);
            return;
        }
        if (g.cdrom.active) return;
        g.cdrom = CdromTransfer{1, 0, count, count, 0, ram_addr(c.madr)};
        cd_history_open(ram_addr(c.madr), count);
        // The sector word count can be 0, and advance_cdrom completes a transfer only after its
        // loop has run, so an empty one is finished here.
        if (count == 0) {
            cd_history_close(ram_addr(c.madr), 1);
            g.cdrom = CdromTransfer{};
            complete_transfer(3);
        }
        return;
    }
    case 4: start_spu(c, count); return;
    case 5: {
        // No device is attached to this channel here: words towards it are read and discarded, and
        // words from it arrive as 0.
        u32 addr = ram_addr(c.madr);
        for (u32 i = 0; i < count; ++i) {
            if (c.chcr & CHCR_TO_DEVICE) (void)psx_read_word(addr);
            else psx_write_word(addr, 0);
            addr = step_addr(addr, c.chcr);
        }
        c.madr = addr;
        complete_transfer(5);
        return;
    }
    case 6: start_otc(c); return;
    default: return;
    }
}

// Runs when a CHCR write clears the busy bit. It drops the channel's progress and pending
// completion without raising an interrupt; words already moved stay where they are.
void cancel_async_transfer(u32 ch) {
    switch (ch) {
    case 0:
    case 1: g.mdec[ch] = MdecTransfer{}; break;
    case 2:
        if (g.walker.active) gpu_ll_cancel_transfer();
        break;
    case 3:
        cd_history_close(ram_addr(g.ch[3].madr), 0);
        g.cdrom = CdromTransfer{};
        break;
    default: break;
    }
    if (ch < 7) set_delayed(ch, DelayedCompletion{});
}

// Clears the transfer's record before completing it, so the channel is idle by the time the
// interrupt is raised. Also ends a transfer whose direction bit is wrong, whatever words it still
// had left.
void finish_async_mdec_transfer(u32 is_out, u32 addr, u32 total) {
    if (is_out) mdec_debug_dma_out_end(addr);
    else mdec_debug_dma_in_end(addr, total);
    g.mdec[is_out] = MdecTransfer{};
    set_delayed(is_out, DelayedCompletion{});
    complete_transfer(is_out);
}

// Channel 0 must run towards the MDEC and channel 1 away from it.
bool mdec_wrong_direction(u32 ch) {
    const bool to_device = (g.ch[ch].chcr & CHCR_TO_DEVICE) != 0;
    return ch == 0 ? !to_device : to_device;
}

bool mdec_channel_runs(u32 ch) {
    return g.mdec[ch].active && (g.ch[ch].chcr & CHCR_BUSY) && channel_enabled(ch);
}

// Turns n cycles into credit and spends it on words: 1 cycle per word in, 14 per word out. Twenty
// cycles on channel 1 move one word and leave a credit of 6 for the next call.
void advance_mdec_channel(u32 ch, u32 n) {
    MdecTransfer &t = g.mdec[ch];
    Channel &c = g.ch[ch];
    if (!mdec_channel_runs(ch)) return;
    if (mdec_wrong_direction(ch)) {
        finish_async_mdec_transfer(ch, ram_addr(c.madr), t.total);
        return;
    }
    // Returns before the credit is added, so time spent waiting for the MDEC does not buy words
    // later.
    if (ch == 0 ? !mdec_dma_write_ready() : !mdec_dma_read_ready()) return;
    t.credit = sat_add(t.credit, n);
    if (ch == 1 && t.credit < kMdecOutCost && t.remaining != 0) {
        // Paying toward the next word: nothing moves (the address is kept in RAM's range as a
        // moving call keeps it).
        c.madr = ram_addr(c.madr);
        return;
    }
    TransferScope scope(static_cast<s32>(ch), c.madr, c.bcr);
    u32 addr = ram_addr(c.madr);
    if (ch == 0) {
        const u8 *ram = memory_get_ram_ptr();
        while (t.remaining != 0 && t.credit != 0 && mdec_dma_write_ready()) {
            u32 taken;
            // A backward transfer goes word by word, as the block call below takes words at rising
            // addresses.
            if (c.chcr & CHCR_BACKWARD) {
                mdec_dma_write_word(psx_read_word(addr));
                taken = 1;
                addr = step_addr(addr, c.chcr);
            } else {
                // The block call reads host memory directly and cannot wrap, so a run stops at the
                // end of RAM. With 2 MB and address 0x1FFFF8 it is at most 2 words, and ram_addr
                // then continues at 0.
                const u32 to_end = (g_psx_ram_mask + 1u - addr) / 4u;
                const u32 k = min3(t.remaining, t.credit, to_end);
                taken = mdec_dma_write_words(reinterpret_cast<const u32 *>(ram + addr), k);
                // Without this exit a block call that takes nothing would repeat forever, as
                // neither the remaining words nor the credit would shrink.
                if (taken == 0) break;
                addr = ram_addr(addr + 4u * taken);
            }
            t.remaining -= taken;
            t.credit -= taken;
        }
    } else {
        const int plain = psx_dma_ram_plain();
        while (t.remaining != 0 && t.credit >= kMdecOutCost && mdec_dma_read_ready()) {
            psx_dma_write_word(addr, mdec_dma_read_word(), plain);
            addr = step_addr(addr, c.chcr);
            --t.remaining;
            t.credit -= kMdecOutCost;
        }
    }
    // Written back before finishing, because the completion trace records MADR.
    c.madr = addr;
    if (t.remaining == 0) finish_async_mdec_transfer(ch, addr, t.total);
}

// The MDEC channels' next events while they move words. Channel 0 takes a word every cycle
// while the MDEC is ready for one, channel 1 gives one every kMdecOutCost cycles while output
// is pending; neither gathers credit while its side is not ready. Between the cycles below
// neither side's readiness changes and no transfer ends, so advancing a channel over any part
// of the distance in one call moves the same words as advancing it a cycle at a time: what
// changes readiness is the word that runs an MDEC command (channel 0) or the one that empties
// the output (channel 1), and what ends a transfer is its last word.
u32 mdec_in_event_distance() {
    const MdecTransfer &t = g.mdec[0];
    if (t.credit != 0) return 1;  // words owed from an earlier stall: a cycle at a time
    const u32 quiet = mdec_dma_write_quiet_words();
    // With 31 quiet words and 100 remaining the answer is 32, the word that runs the command; with
    // 10 remaining it is 10, the end of the transfer.
    return t.remaining < quiet + 1u ? t.remaining : quiet + 1u;
}

u32 mdec_out_event_distance() {
    const MdecTransfer &t = g.mdec[1];
    const u32 pending = mdec_dma_read_pending_words();
    const u64 words = t.remaining < pending ? t.remaining : pending;
    // With 8 words pending, more than that remaining and a credit of 5, the distance is 8 x 14 - 5
    // = 107 cycles. It is at least 1, and stays below 0xFFFFFFFF because that value means no
    // event.
    const u64 need = words * kMdecOutCost;
    if (need <= t.credit) return 1;
    const u64 d = need - t.credit;
    return d > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<u32>(d);
}

bool cdrom_channel_runs() {
    const u32 chcr = g.ch[3].chcr;
    return g.cdrom.active && (chcr & CHCR_BUSY) && !(chcr & CHCR_TO_DEVICE) && channel_enabled(3);
}

inline bool in_low_cd_window(u32 addr) { return addr >= kCdLowStart && addr < kCdLowEnd; }

// Moves up to one word per cycle of credit while the drive has data. Credit is not gathered while
// the drive is not ready, but credit left over when data runs out is kept for the next call.
void advance_cdrom(u32 n) {
    CdromTransfer &t = g.cdrom;
    if (!cdrom_channel_runs() || !cdrom_dma_ready()) return;
    Channel &c = g.ch[3];
    t.credit = sat_add(t.credit, n);
    TransferScope scope(3, c.madr, c.bcr);
    // True just on the first step that moves words, so the hook sees the destination before it is
    // overwritten, and once per transfer. The length is cut at the end of RAM.
    if (t.remaining == t.total && !in_low_cd_window(t.start)) {
        const u32 ram = g_psx_ram_mask + 1u;
        const u64 bytes = static_cast<u64>(t.total) * 4u;
        g_dma_capture_hooks.before(t.start, static_cast<u32>(bytes < ram - t.start ? bytes : ram - t.start));
    }
    u32 addr = ram_addr(c.madr);
    u32 moved = 0;
    const int plain = psx_dma_ram_plain();
    while (t.remaining != 0 && moved < t.credit && cdrom_dma_ready()) {
        const u32 w = cdrom_dma_read();
        psx_dma_write_word(addr, w, plain);
        // Words from the disc may be guest code, so the code guard is told about each one written.
        dirty_ram_mark_executable_range(addr, 4);
        cd_history_word(w);
        addr = step_addr(addr, c.chcr);
        --t.remaining;
        ++moved;
    }
    t.credit -= moved;
    c.madr = addr;
    if (t.remaining != 0) return;
    cd_history_close(addr, 1);
    const u32 len = t.total * 4u;
    // Forward transfers outside the low window are logged and handed to the after hook. A negative
    // LBA skips the log entry but not the hook.
    if (len != 0 && !(c.chcr & CHCR_BACKWARD) && !in_low_cd_window(t.start)) {
        const s32 lba = cdrom_get_setloc_lba();
        if (lba >= 0) cd_log_append(lba, t.start, len);
        g_dma_capture_hooks.after(t.start, len, memory_get_ram_ptr());
    }
    // Cleared before completing, so that the channel counts as idle when the interrupt is raised.
    t = CdromTransfer{};
    set_delayed(3, DelayedCompletion{});
    complete_transfer(3);
}

// The interrupt-facing distance of one channel's activity, or kNone.
u32 channel_irq_distance(u32 ch) {
    u32 d = kNone;
    auto take = [&d](u32 v) {
        if (v < d) d = v;
    };
    if (ch < 2 && g.mdec[ch].active) take(g.mdec[ch].remaining > g.mdec[ch].credit ? g.mdec[ch].remaining - g.mdec[ch].credit : 0u);
    if (ch == 3 && g.cdrom.active) take(g.cdrom.remaining > g.cdrom.credit ? g.cdrom.remaining - g.cdrom.credit : 0u);
    if (ch == 2 && g.walker.active) take(dma_gpu_ll_cycles_to_event(&g.walker));
    if (g.delayed[ch].active) take(g.delayed[ch].cycles);
    return d;
}

u32 irq_distance(u32 i_mask, bool deliverable) {
    // With the DMA line masked in I_MASK no completion can interrupt, so the answer is none.
    if (!(i_mask & (1u << 3))) return kNone;
    u32 best = kNone;
    for (u32 ch = 0; ch < 7; ++ch) {
        // For the deliverable form a channel counts only with its own enable bit (16 + ch) and the
        // master enable set, the same test complete_transfer makes before it flags an interrupt.
        if (deliverable && !((g.dicr >> (16 + ch)) & 1u && (g.dicr & DICR_MASTER_ENABLE))) continue;
        const u32 d = channel_irq_distance(ch);
        if (d < best) best = d;
    }
    return best;
}

// Copies bytes because snapshot fields are unaligned (the first MDEC total sits at offset 94).
// Values are in the host's byte order.
inline u32 get32(const u8 *p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
// Also moves the caller's pointer past the value, unlike get32.
inline void put32(u8 *&p, u32 v) {
    std::memcpy(p, &v, 4);
    p += 4;
}

}  // namespace

namespace dma_detail {

// Saves the current globals before replacing them, so a transfer running inside another gives the
// outer one's values back when its scope ends.
TransferScope::TransferScope(s32 ch, u32 madr, u32 bcr)
    : ch_(g_dma_cur_ch), madr_(g_dma_cur_madr), bcr_(g_dma_cur_bcr), pc_(g_dma_initiator_pc) {
    ++g_dma_exec_depth;
    g_dma_cur_ch = ch;
    g_dma_cur_madr = madr;
    g_dma_cur_bcr = bcr;
    g_dma_initiator_pc = ch >= 0 && ch < 8 ? g_ch_initiator_pc[ch] : 0u;
}

TransferScope::~TransferScope() {
    --g_dma_exec_depth;
    g_dma_cur_ch = ch_;
    g_dma_cur_madr = madr_;
    g_dma_cur_bcr = bcr_;
    g_dma_initiator_pc = pc_;
}

// The common end of a transfer on any channel: drops the busy bit, flags the interrupt if enabled,
// then traces. Callers store the final MADR and clear their transfer record first.
void complete_transfer(u32 ch) {
    Channel &c = g.ch[ch];
    const u32 dicr_before = dicr_read_value();
    const u32 istat_before = i_stat;
    c.chcr &= ~(CHCR_BUSY | CHCR_TRIGGER);
    // Channel 4, for example, needs bit 20 and the master enable, and then sets flag bit 28.
    // Without them the transfer ends with no flag.
    if (((g.dicr >> (16 + ch)) & 1u) && (g.dicr & DICR_MASTER_ENABLE)) {
        const bool was = master_flag(g.dicr);
        g.dicr |= 1u << (24 + ch);
        // The line is raised only when the master flag goes from 0 to 1; while an earlier flag
        // keeps it set, a further completion adds its own flag but no new interrupt.
        if (!was) raise_line3();
    }
    trace('C', static_cast<s32>(ch), 0, 0, 0, 0, dicr_before, dicr_read_value(), istat_before);
    event_ring_record_aux(6, static_cast<u8>(ch), c.chcr);
    event_ring_record_aux(10, static_cast<u8>(ch + 1), c.chcr);
}

}  // namespace dma_detail

extern "C" {

void dma_init(void) {
    g = Controller{};
    // Assigning g above bypassed set_delayed, so the mask must be cleared by hand.
    s_delayed_active = 0;
    g.dpcr = kDpcrReset;
    g_ot_stats = DmaGpuOtStats{};
    g_ot_start_cycle = 0;
    g_ot_polls_this_walk = 0;
    std::memset(g_ch_initiator_pc, 0, sizeof g_ch_initiator_pc);
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
    s_cd_entry_open = 0;
    gpu_ll_reset_diagnostics();
}

u32 dma_read(u32 addr) {
    if (addr == kDicr) return dicr_read_value();
    if (addr == kDpcr) return g.dpcr;
    if (addr >= kBase && addr < kBase + 0x70u) {
        // Seven channels of 16 bytes: 0x1F8010A8 gives channel 2, and its low bits (8) select
        // CHCR.
        const u32 ch = (addr - kBase) >> 4;
        switch (addr & 0xCu) {
        case 0: return g.ch[ch].madr;
        case 4: return g.ch[ch].bcr;
        case 8:
            // Counts how often the guest polls the list channel, and how many of those polls fall
            // inside a walk.
            if (ch == 2) {
                ++g_ot_stats.chcr2_reads;
                if (g.walker.active) {
                    ++g_ot_stats.chcr2_reads_in_walk;
                    ++g_ot_polls_this_walk;
                }
            }
            return g.ch[ch].chcr;
        default: return 0;
        }
    }
    ++g_io_openbus_reads;
    return 0;
}

void dma_write(u32 addr, u32 value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }

void dma_write_masked(u32 addr, u32 value, u32 mask) {
    if (addr == kDicr) {
        const u32 before = dicr_read_value();
        const u32 istat_before = i_stat;
        const bool was = master_flag(g.dicr);
        // Merges the writable bits within the lanes stored. Flags follow separately, where a 1
        // clears: a byte store of 0x10 to the top lane clears channel 4's flag and leaves the
        // enables untouched.
        u32 d = (g.dicr & ~(kDicrWritable & mask)) | (value & kDicrWritable & mask);
        d &= ~(value & mask & DICR_FLAGS);
        g.dicr = d & ~DICR_MASTER_FLAG;
        // A DICR write can itself bring the master flag up, and like a completion it interrupts
        // only on the change from 0 to 1.
        if (!was && master_flag(g.dicr)) raise_line3();
        trace('W', -1, 0, addr, value, mask, before, dicr_read_value(), istat_before);
        return;
    }
    if (addr == kDpcr) {
        g.dpcr = (g.dpcr & ~mask) | (value & mask);
        return;
    }
    if (addr >= kBase && addr < kBase + 0x70u) {
        const u32 ch = (addr - kBase) >> 4;
        Channel &c = g.ch[ch];
        switch (addr & 0xCu) {
        case 0: c.madr = (c.madr & ~mask) | (value & mask); return;
        case 4: c.bcr = (c.bcr & ~mask) | (value & mask); return;
        case 8:
            // Updated before the start or cancel, since try_execute takes the direction and mode
            // from the register.
            c.chcr = (c.chcr & ~mask) | (value & mask);
            // A narrow store that misses the busy bit's lane changes the register without starting
            // or cancelling a transfer.
            if (mask & CHCR_BUSY) {
                if (value & CHCR_BUSY) try_execute(ch);
                else cancel_async_transfer(ch);
            }
            return;
        default: return;
        }
    }
    ++g_io_openbus_writes;
}

// Moves the controller on by n cycles: the channels in progress first, then the delayed
// completions. Callers bound n with dma_cycles_to_internal_event if completions are to fall on
// their exact cycle, since one that comes due inside n is raised here and not earlier.
void dma_advance(u32 n) {
    if (n == 0) return;
    // Every device service advances DMA: channels without a transfer cost a test each.
    if (g.mdec[0].active) advance_mdec_channel(0, n);
    if (g.mdec[1].active) advance_mdec_channel(1, n);
    if (g.walker.active && (g.ch[2].chcr & CHCR_BUSY) && channel_enabled(2)) gpu_ll_advance(n);
    advance_cdrom(n);
    if (s_delayed_active == 0) return;
    for (u32 ch = 0; ch < 7; ++ch) {
        DelayedCompletion &d = g.delayed[ch];
        if (!d.active) continue;
        // A completion 100 cycles away falls to 40 after an advance of 60 and fires on the next
        // advance of 40 or more.
        if (d.cycles > n) {
            d.cycles -= n;
            continue;
        }
        set_delayed(ch, DelayedCompletion{});
        complete_transfer(ch);
    }
}

// Lets the list walker cover a span by itself. It refuses with 0 unless the walk is the
// controller's sole activity, because another channel or a pending completion would have to be
// served in between.
u32 dma_run_gpu_walk_alone(u32 span) {
    if (span == 0 || !g.walker.active || g.walker.countdown == 0 || !(g.ch[2].chcr & CHCR_BUSY) ||
        !channel_enabled(2) || g.mdec[0].active || g.mdec[1].active || g.cdrom.active || s_delayed_active != 0)
        return 0;
    return gpu_ll_run_alone(span);
}

// The smallest distance over the running channels and pending completions. A channel waiting for
// its device adds nothing, as time alone does not move it.
u32 dma_cycles_to_internal_event(void) {
    u32 best = kNone;
    auto take = [&best](u32 v) {
        if (v < best) best = v;
    };
    if (mdec_channel_runs(0) && g.mdec[0].remaining != 0) {
        // The next advance ends a transfer with the wrong direction, so it counts as one cycle
        // away.
        if (mdec_wrong_direction(0)) take(1);
        else if (mdec_dma_write_ready()) take(mdec_in_event_distance());
    }
    if (mdec_channel_runs(1) && g.mdec[1].remaining != 0) {
        if (mdec_wrong_direction(1)) take(1);
        else if (mdec_dma_read_ready()) take(mdec_out_event_distance());
    }
    if (g.cdrom.active && g.cdrom.remaining != 0 && (g.ch[3].chcr & CHCR_BUSY) && channel_enabled(3)) {
        // A ready drive gives a word per cycle, so the CD-ROM is served a cycle at a time.
        if ((g.ch[3].chcr & CHCR_TO_DEVICE) || cdrom_dma_ready()) take(1);
    }
    if (g.walker.active && (g.ch[2].chcr & CHCR_BUSY) && channel_enabled(2)) take(dma_gpu_ll_cycles_to_event(&g.walker));
    if (s_delayed_active == 0) return best;
    for (const DelayedCompletion &d : g.delayed)
        if (d.active) take(d.cycles);
    return best;
}

u32 dma_cycles_to_irq(u32 i_mask) { return irq_distance(i_mask, false); }
u32 dma_cycles_to_deliverable_irq(u32 i_mask) { return irq_distance(i_mask, true); }

u32 dma_get_dicr(void) { return dicr_read_value(); }
u32 dma_get_dpcr(void) { return g.dpcr; }
int dma_gpu_linked_list_active(void) { return g.walker.active ? 1 : 0; }
int dma_cdrom_transfer_active(void) { return cdrom_channel_runs() ? 1 : 0; }

// Writes host data into RAM along the path of a CD-ROM transfer, with the same code marking,
// capture hooks and log, but without touching the channel's registers or raising an interrupt.
// Returns 0 for a misaligned address or length, missing data or a range outside RAM. A negative
// tag is not logged.
int dma_host_cdrom_write(u32 addr, const void *data, u32 len, s32 tag) {
    if ((addr & 3u) || (len & 3u) || (!data && len != 0)) return 0;
    const u32 phys = addr & PSX_PHYS_MASK;
    // Subtracting avoids the overflow that phys + len could have. With 2 MB of RAM, 0x1FFFF0
    // leaves 16 bytes, so a length of 32 is refused.
    if (phys >= g_psx_ram_size || len > g_psx_ram_size - phys) return 0;
    if (len == 0) return 1;
    TransferScope scope(3, phys, 0);
    const bool capture = !in_low_cd_window(phys);
    if (capture) g_dma_capture_hooks.before(phys, len);
    const u8 *src = static_cast<const u8 *>(data);
    const int plain = psx_dma_ram_plain();
    for (u32 off = 0; off < len; off += 4) {
        u32 w;
        std::memcpy(&w, src + off, 4);
        psx_dma_write_word(phys + off, w, plain);
    }
    dirty_ram_mark_executable_range(phys, len);
    if (capture) {
        if (tag >= 0) cd_log_append(tag, phys, len);
        g_dma_capture_hooks.after(phys, len, memory_get_ram_ptr());
    }
    return 1;
}

// ---- Save state ----

u32 dma_snapshot_bytes(void) { return DMA_SNAPSHOT_BYTES; }

// Writes 253 bytes: channels at 0, DPCR and DICR at 84, the MDEC records at 92 and 110, CD-ROM at
// 128, the walker at 146 and the delayed completions at 190. dma_snapshot_validate and
// dma_snapshot_read rely on this order, so the three must change together. Traces and histories
// are not saved.
void dma_snapshot_write(u8 *out) {
    if (!out) return;
    u8 *p = out;
    for (u32 ch = 0; ch < 7; ++ch) {
        put32(p, g.ch[ch].madr);
        put32(p, g.ch[ch].bcr);
        put32(p, g.ch[ch].chcr);
    }
    put32(p, g.dpcr);
    put32(p, g.dicr);
    for (const MdecTransfer &t : g.mdec) {
        *p++ = t.active;
        *p++ = t.started;
        put32(p, t.total);
        put32(p, t.remaining);
        put32(p, t.credit);
        put32(p, t.reserved);
    }
    *p++ = g.cdrom.active;
    *p++ = g.cdrom.reserved;
    put32(p, g.cdrom.total);
    put32(p, g.cdrom.remaining);
    put32(p, g.cdrom.credit);
    put32(p, g.cdrom.start);
    const DmaGpuLinkedListWalker &w = g.walker;
    *p++ = w.active;
    *p++ = w.state;
    *p++ = w.node_accepted;
    *p++ = w.aborted;
    for (u32 v : {w.start_address, w.current_node, w.next_node, w.node_word_count, w.words_emitted, w.countdown,
                  w.nodes_visited, w.node_limit, w.steps, static_cast<u32>(w.empty_nodes)})
        put32(p, v);
    for (const DelayedCompletion &d : g.delayed) {
        *p++ = d.active;
        put32(p, d.words);
        put32(p, d.cycles);
    }
}

// Checks a block without changing the controller; dma_snapshot_read calls it first, so a refused
// block leaves the running state as it was.
int dma_snapshot_validate(const u8 *data, u32 size) {
    if (!data || size != DMA_SNAPSHOT_BYTES) return 0;
    // Transfer records: active flag, remaining <= total <= the largest transfer.
    auto transfer_ok = [data](u32 off) {
        // The two bytes before total are flags, hence the offsets 2 and 6.
        const u32 total = get32(data + off + 2), remaining = get32(data + off + 6);
        return data[off] <= 1 && remaining <= total && total <= DMA_MAX_TRANSFER_WORDS;
    };
    if (!transfer_ok(92) || !transfer_ok(110) || !transfer_ok(128)) return 0;
    const u8 *w = data + 146;
    const u8 active = w[0], state = w[1];
    // Walker state 0 and an inactive walker must go together.
    if (active > 1 || state > 3 || (state == 0) != (active == 0)) return 0;
    const u32 count = get32(w + 16), emitted = get32(w + 20);
    const u32 visited = get32(w + 28), limit = get32(w + 32);
    if (count > 255 || emitted > count) return 0;
    if (limit > DMA_GPU_LL_NODE_LIMIT || visited > limit) return 0;
    // The empty-node count starts at -1 and grows by one per visited node at most; bounded by
    // the visits, it can never overflow while the walk goes on.
    const s64 empty = static_cast<s32>(get32(w + 40));
    if (empty < -1 || empty > static_cast<s64>(visited)) return 0;
    for (u32 ch = 0; ch < 7; ++ch)
        if (data[190 + 9 * ch] > 1) return 0;
    return 1;
}

int dma_snapshot_read(const u8 *data, u32 size) {
    if (!dma_snapshot_validate(data, size)) return 0;
    // Read before the walker is overwritten, to know whether the list hooks still have a walk
    // open.
    const bool walk_was_active = g.walker.active != 0;
    const u8 *p = data;
    for (u32 ch = 0; ch < 7; ++ch) {
        g.ch[ch].madr = get32(p);
        g.ch[ch].bcr = get32(p + 4);
        g.ch[ch].chcr = get32(p + 8);
        p += 12;
    }
    g.dpcr = get32(p);
    g.dicr = get32(p + 4) & ~DICR_MASTER_FLAG;
    p += 8;
    for (MdecTransfer &t : g.mdec) {
        t = MdecTransfer{p[0], p[1], get32(p + 2), get32(p + 6), get32(p + 10), get32(p + 14)};
        p += 18;
    }
    g.cdrom = CdromTransfer{p[0], p[1], get32(p + 2), get32(p + 6), get32(p + 10), get32(p + 14)};
    p += 18;
    DmaGpuLinkedListWalker &w = g.walker;
    w.active = p[0];
    w.state = p[1];
    w.node_accepted = p[2];
    w.aborted = p[3];
    w.start_address = get32(p + 4);
    w.current_node = get32(p + 8);
    w.next_node = get32(p + 12);
    w.node_word_count = get32(p + 16);
    w.words_emitted = get32(p + 20);
    w.countdown = get32(p + 24);
    w.nodes_visited = get32(p + 28);
    w.node_limit = get32(p + 32);
    w.steps = get32(p + 36);
    w.empty_nodes = static_cast<s32>(get32(p + 40));
    p += 44;
    for (u32 ch = 0; ch < 7; ++ch) {
        // Goes through set_delayed so that the active mask is rebuilt along with the records.
        set_delayed(ch, DelayedCompletion{p[0], get32(p + 1), get32(p + 5)});
        p += 9;
    }
    // A CD-ROM history entry belongs to the transfer that was running before the load.
    s_cd_entry_open = 0;
    // The old walk is closed before a restored one is opened. The restored walk is then prepared
    // from its start address and given its saved empty-node count, as it resumes in the middle of
    // the list.
    if (walk_was_active) g_dma_list_hooks.end();
    if (w.active) {
        g_dma_list_hooks.begin();
        g_dma_list_hooks.prepass(w.start_address);
        g_dma_list_hooks.restore_rank(w.empty_nodes);
    }
    return 1;
}

// ---- Diagnostics ----

void dma_debug_get_state(DmaDebugState *out) {
    if (!out) return;
    *out = DmaDebugState{};
    out->dpcr = g.dpcr;
    out->dicr = dicr_read_value();
    for (u32 ch = 0; ch < 7; ++ch) {
        DmaDebugChannel &o = out->ch[ch];
        o.madr = g.ch[ch].madr;
        o.bcr = g.ch[ch].bcr;
        o.chcr = g.ch[ch].chcr;
        // The meaning of cycles differs by case: for the MDEC and CD-ROM it is the credit
        // gathered, for the walker and a delayed completion the countdown left. A channel's own
        // record takes precedence over a delayed completion.
        if (ch < 2 && g.mdec[ch].active) {
            o.active = 1;
            o.remaining = g.mdec[ch].remaining;
            o.cycles = g.mdec[ch].credit;
        } else if (ch == 2 && g.walker.active) {
            o.active = 1;
            o.remaining = g.walker.node_word_count - g.walker.words_emitted;
            o.cycles = g.walker.countdown;
        } else if (ch == 3 && g.cdrom.active) {
            o.active = 1;
            o.remaining = g.cdrom.remaining;
            o.cycles = g.cdrom.credit;
        } else if (g.delayed[ch].active) {
            o.active = 1;
            o.remaining = g.delayed[ch].words;
            o.cycles = g.delayed[ch].cycles;
        }
    }
}

// Returns the number of records ever written since the last clear; the newest sits at (count - 1)
// % DMA_TRACE_SIZE. The ring pointer refers to live storage, not a copy.
u64 dma_debug_get_trace(const DmaTraceRecord **ring) {
    if (ring) *ring = s_trace;
    return s_trace_seq;
}

void dma_debug_clear_trace(void) {
    platform_zero_static(s_trace, sizeof s_trace);
    s_trace_seq = 0;
}

u64 dma_debug_get_cdrom_history(const DmaCdromHistoryRecord **ring) {
    if (ring) *ring = s_cd_history;
    return s_cd_history_seq;
}

// A completed entry moved its full word count. A cancelled one is measured by its addresses:
// forward from 0x10000 to 0x10040 is 16 words.
u32 dma_cdrom_history_moved_words(const DmaCdromHistoryRecord *r) {
    if (!r) return 0;
    if (r->outcome) return r->words;
    // A backward transfer steps down from its start; both ways the addresses wrap inside RAM, so
    // the distance is taken modulo its size.
    const u32 bytes = (r->chcr & CHCR_BACKWARD) ? r->addr_start - r->addr_end : r->addr_end - r->addr_start;
    // With 2 MB of RAM, a backward transfer from 0x4 to 0x1FFFFC gives 8 bytes after masking, 2
    // words.
    return (bytes & g_psx_ram_mask) / 4u;
}

void dma_debug_clear_cdrom_history(void) {
    platform_zero_static(s_cd_history, sizeof s_cd_history);
    s_cd_history_seq = 0;
}

void dma_debug_get_gpu_ot_stats(DmaGpuOtStats *out) {
    if (!out) return;
    *out = g_ot_stats;
    // These two fields are taken from the live controller at the time of the call and not from the
    // counters.
    out->initiator_pc = g_ch_initiator_pc[2];
    out->walk_active = g.walker.active;
}

u32 cd_dma_log_get_total(void) { return s_cd_log_total; }

// Looks up a record by its running index. When the ring does not hold it, the tag becomes -1, addr
// and len stay untouched and the oldest held index is returned; otherwise the return value is the
// record's length. Callers tell the two apart by the tag.
u32 cd_dma_log_get_entry(u32 index, s32 *tag, u32 *addr, u32 *len) {
    const u32 total = s_cd_log_total;
    // With 10 records more than the ring holds, indices 0 to 9 are overwritten and 10 is the
    // oldest.
    const u32 oldest = total > DMA_CD_LOG_SIZE ? total - DMA_CD_LOG_SIZE : 0u;
    if (index >= total || index < oldest) {
        if (tag) *tag = -1;
        return oldest;
    }
    const CdLogRecord &r = s_cd_log[index % DMA_CD_LOG_SIZE];
    if (tag) *tag = r.tag;
    if (addr) *addr = r.addr;
    if (len) *len = r.len;
    return r.len;
}
}
