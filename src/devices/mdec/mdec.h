// MDEC: the macroblock decoder. The guest feeds it run-length coded DCT blocks (normally by
// DMA channel 0) and reads back pixels (channel 1). Decoding happens all at once when the
// last parameter of a command arrives; the MDEC raises no interrupt and has no advance.
#pragma once
#include "util/types.h"

extern "C" {
// Start-up: clears the state, sets both quantisation tables to 1 and checks the decoder's
// arithmetic paths against their plain definitions (a mismatch ends the process).
void mdec_init(void);

// 0x1F801820 is the data register (command and parameter writes, decoded output reads);
// 0x1F801824 is the control register on write and the status register on read.
u32 mdec_read(u32 addr);
void mdec_write(u32 addr, u32 value);

// DMA side. Channel 0 may deliver while no output is pending and the MDEC is idle or
// still collecting parameters; channel 1 while output is pending.
int mdec_dma_write_ready(void);
void mdec_dma_write_word(u32 word);
// As write_word for each word, but stops early when output becomes pending; returns the
// number of words taken.
u32 mdec_dma_write_words(const u32 *words, u32 n);
int mdec_dma_read_ready(void);
// How far the DMA side can look ahead. quiet_words: the words channel 0 can deliver from now
// before one of them could change whether the MDEC takes input or has output pending (each of
// them is a parameter of the command being collected and not its last); 0 when the next word
// may. pending_words: the words of output left to read (a partial last word counts).
u32 mdec_dma_write_quiet_words(void);
u32 mdec_dma_read_pending_words(void);
u32 mdec_dma_read_word(void);
// Returns the number of words delivered (0 when n is 0 or nothing is pending).
u32 mdec_dma_read_words(u32 *out, u32 n);
void mdec_debug_dma_in_start(u32 addr);
void mdec_debug_dma_in_end(u32 addr, u32 words);
void mdec_debug_dma_out_start(u32 addr);
void mdec_debug_dma_out_end(u32 addr);

// Movie-playback queries. recently_active(n): a colour decode happened at most
// n * 338,688 + 169,344 guest cycles ago. color_age_cycles: cycles since the last colour
// decode, -1 when none or the clock is behind it.
u32 mdec_get_decode_count(void);
int mdec_recently_active(u32 n);
s64 mdec_color_age_cycles(void);

struct MdecDebugState {
    u32 command, expected_halfwords, input_count, output_size, output_pos, output_depth, output_signed,
        output_bit15, busy, input_full, enable_dma_in, enable_dma_out, last_status, decode_macroblocks,
        decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end, dma_in_words, dma_out_words,
        dma_read_underflows;
};
void mdec_debug_get_state(MdecDebugState *out);
// The event log is compiled out: the total is 0 and a copy of the events with sequence numbers
// seq_lo..seq_hi into out (room for max records) copies nothing and answers 0.
u32 mdec_debug_get_event_total(void);
u32 mdec_debug_copy_events(u64 seq_lo, u64 seq_hi, void *out, u32 max);
void mdec_debug_clear(void);

// Save-state block (version 2 written; 1 and 2 read). bytes() is 0 when the block would not
// fit in 32 bits; write() then writes nothing. validate() is a pure check; read() checks
// the same and changes nothing when it refuses (0).
u32 mdec_snapshot_bytes(void);
void mdec_snapshot_write(u8 *out);
int mdec_snapshot_validate(const u8 *data, u32 size);
int mdec_snapshot_read(const u8 *data, u32 size);
}
