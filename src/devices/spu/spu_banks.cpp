// Sample banks and private voices: mods register ADPCM data in host memory, can make a
// hardware voice's next key-on play from a bank, and play up to 24 voices of their own that
// the mixer renders after the hardware voices. None of these calls catches the mixer up: a
// change shows from the next sample the mixer produces.
#include <cstdlib>
#include <cstring>

#include "devices/spu/spu.h"
#include "devices/spu/spu_internal.h"

using namespace spu_internal;

namespace {

// Keeps a heap copy of each registered bank, which stays unchanged until banks_free_all releases
// it. A bank has to be registered before a hardware voice can be bound to it or a private voice
// can play it. Private voice n uses private_regs[n] for its registers but slot 24 + n for its
// voice state and volume sweeps, and bank_block turns a bank number and byte offset into a pointer
// to sample data.
struct SpuSampleBank {
    u8 *data;
    u32 length;
};

SpuSampleBank s_banks[SPU_SAMPLE_BANKS];  // entry 0 unused: bank 0 is sound RAM

bool bank_registered(u32 index) { return index > 0 && index < SPU_SAMPLE_BANKS && s_banks[index].data; }

// Follows the same rule as a guest volume write: without bit 15 the level is set at once, with it
// the sweep goes on from the present level.
void set_private_volume(u32 voice, u16 left, u16 right) {
    g_spu.private_regs[voice][VR_VOL_L] = left;
    g_spu.private_regs[voice][VR_VOL_R] = right;
    SpuSweepEnv *sw = g_spu.sweep_voice_env[SPU_HW_VOICES + voice];
    const u16 words[2] = {left, right};
    for (u32 side = 0; side < 2; ++side) {
        if (!(words[side] & 0x8000u)) sw[side].level = static_cast<s16>(static_cast<u16>(words[side] << 1));
        sw[side].counter = 0;
    }
}

}  // namespace

namespace spu_internal {

const u8 *bank_block(s32 bank, u32 offset) {
    if (bank <= 0 || static_cast<u32>(bank) >= SPU_SAMPLE_BANKS) return nullptr;
    const SpuSampleBank &b = s_banks[bank];
    // The length test comes first so that length - 16 cannot wrap. A 32-byte bank accepts offsets
    // up to 16, so 16 bytes can be read from the result.
    if (!b.data || b.length < 16 || offset > b.length - 16) return nullptr;
    return b.data + offset;
}

void banks_free_all(void) {
    for (SpuSampleBank &b : s_banks) {
        std::free(b.data);
        // An emptied entry can be registered again and is not freed twice.
        b = SpuSampleBank{};
    }
}

}  // namespace spu_internal

extern "C" {

int spu_register_sample_bank(u32 index, const void *data, u32 length) {
    if (index == 0 || index >= SPU_SAMPLE_BANKS || !data) return 0;
    if (length == 0 || length > SPU_RAM_BYTES || (length % 16u) != 0) return 0;
    SpuSampleBank &b = s_banks[index];
    // Registering the same bytes again succeeds, but different data is refused, so pointers from
    // bank_block keep their contents.
    if (b.data) return (b.length == length && std::memcmp(b.data, data, length) == 0) ? 1 : 0;
    u8 *copy = static_cast<u8 *>(std::malloc(length));
    if (!copy) return 0;
    std::memcpy(copy, data, length);
    b.data = copy;
    b.length = length;
    return 1;
}

int spu_bind_next_voice_bank(u32 voice, u32 index) {
    if (voice >= SPU_HW_VOICES || index >= SPU_SAMPLE_BANKS) return 0;
    if (index != 0 && !bank_registered(index)) return 0;
    // Bank 0 puts the voice back on sound RAM. The sound now playing is not touched.
    g_spu.voices[voice].next_bank = static_cast<s32>(index);
    return 1;
}

int spu_private_voice_play(u32 voice, u32 index, const SpuVoiceRegs *params, u32 mode) {
    // Everything is checked before the first change, so a refused call leaves the voice playing as
    // it was.
    if (index == 0 || index >= SPU_SAMPLE_BANKS || voice >= SPU_HW_VOICES || mode > 3 || !params) return 0;
    if (!bank_registered(index)) return 0;
    g_spu.private_enabled = 1;
    g_spu.private_modes[voice] = static_cast<u8>(mode);
    u16 *regs = g_spu.private_regs[voice];
    regs[VR_VOL_L] = params->vol_l;
    regs[VR_VOL_R] = params->vol_r;
    regs[VR_PITCH] = params->pitch;
    regs[VR_START] = params->start;
    regs[VR_ADSR_LO] = params->adsr_lo;
    regs[VR_ADSR_HI] = params->adsr_hi;
    regs[VR_ADSR_VOL] = params->adsr_vol;
    regs[VR_REPEAT] = params->repeat;

    const u32 slot = SPU_HW_VOICES + voice;
    SpuVoice &v = g_spu.voices[slot];
    v = SpuVoice{};
    v.bank = static_cast<s32>(index);
    v.active = 1;
    // Counted in 8-byte units from the start of the bank and rounded down to a block: 3 becomes 2
    // * 8 = 16, the second block.
    v.cur_addr = (regs[VR_START] & 0xFFFEu) * 8u;
    v.repeat_addr = (regs[VR_REPEAT] & 0xFFFEu) * 8u;
    // An ADPCM block holds 28 samples, so 28 is one past the last: no decoded block is in hand.
    v.sample_idx = 28;
    set_private_volume(voice, regs[VR_VOL_L], regs[VR_VOL_R]);
    ++g_spu.key_on_count;
    voice_log_event(SPU_EV_KEYON, slot);
    return 1;
}

void spu_private_voice_stop(u32 mask) {
    for (u32 n = 0; n < SPU_HW_VOICES; ++n) {
        if (!(mask & (1u << n))) continue;
        SpuVoice &v = g_spu.voices[SPU_HW_VOICES + n];
        if (!v.active) continue;
        voice_log_event(SPU_EV_KEYOFF, SPU_HW_VOICES + n);
        // The voice stays active here, so spu_private_voice_active still reports it after the
        // stop.
        v.env_phase = 3;
        v.env_counter = 0;
    }
}

int spu_private_voice_volume(u32 voice, u16 left, u16 right) {
    if (voice >= SPU_HW_VOICES) return 0;
    set_private_volume(voice, left, right);
    return 1;
}

// Bit n is private voice n, not slot 24 + n, so the result can be passed to
// spu_private_voice_stop.
u32 spu_private_voice_active(void) {
    u32 mask = 0;
    for (u32 n = 0; n < SPU_HW_VOICES; ++n)
        if (g_spu.voices[SPU_HW_VOICES + n].active) mask |= 1u << n;
    return mask;
}

}  // extern "C"
