// The project's own media encoders for the stand-in title: SPU ADPCM sound samples, XA-ADPCM
// sector payloads and MDEC macroblock streams, written from the public format descriptions.
// Each encoder decodes what it writes exactly as the console does while it chooses, so the
// error it measures is the error the player hears or sees.
#pragma once
#include <cstddef>
#include <vector>

#include "util/types.h"

namespace qmmedia {

// ---- SPU ADPCM --------------------------------------------------------------------------------

// 16-byte blocks of 28 samples each (the tail padded with silence): per block the filter
// (of five) and shift with the least squared error, 28 nibbles. The last block carries the
// end flag; with loop_start >= 0 it repeats from the block holding that sample (loop start
// flag there, end + repeat on the last), without it the voice ends (end flag alone).
std::vector<u8> spu_adpcm_encode(const s16 *pcm, size_t count, long loop_start = -1);

// ---- XA-ADPCM ---------------------------------------------------------------------------------

constexpr size_t kXaPayloadBytes = 2324;

// The coding byte of a 4-bit sector: bit 0 stereo, bit 2 18,900 Hz (else 37,800 Hz).
inline u8 xa_coding(bool stereo, bool half_rate) { return static_cast<u8>((stereo ? 1 : 0) | (half_rate ? 4 : 0)); }

// Source frames one sector holds: 2,016 stereo frames or 4,032 mono samples.
inline size_t xa_sector_frames(bool stereo) { return stereo ? 2016 : 4032; }

// A stream's encoder: the decoder's history of each channel carried from sector to sector.
struct XaEncoder {
    bool stereo = true;
    s32 hist[2][2] = {{0, 0}, {0, 0}};
};

// One Form 2 payload (18 sound groups, then 20 zero bytes) from xa_sector_frames() frames of
// pcm (interleaved left/right when stereo); frames past available are silence.
std::vector<u8> xa_encode_sector(XaEncoder &enc, const s16 *pcm, size_t available);

// ---- MDEC -------------------------------------------------------------------------------------

// The quantisation table a movie uses, in the zigzag order the MDEC takes (entry 0 scales the
// DC coefficient), and the IDCT table of command 3 (64 halfwords, rows of the scaled DCT).
const u8 *mdec_quant_table();
const s16 *mdec_idct_table();

// Macroblock i of a w x h frame, in the order a movie stores them (down each 16-pixel column,
// then the next column): its top-left pixel.
inline void mdec_macroblock_origin(u32 i, u32 h, u32 &x, u32 &y) {
    const u32 rows = (h + 15) / 16;
    x = (i / rows) * 16;
    y = (i % rows) * 16;
}

// A frame of 8-bit RGB (w x h, both multiples of 16) as the MDEC's run-level halfwords:
// per macroblock the blocks Cr, Cb, Y top left, top right, bottom left, bottom right, each
// (q_scale << 10 | DC), (run << 10 | level)..., 0xFE00; the whole padded with 0xFE00 to
// whole 32-bit words. q_scale is 1 to 62 (larger is coarser).
std::vector<u16> mdec_encode_frame(const u8 *rgb, u32 w, u32 h, u32 q_scale);

}  // namespace qmmedia
