// How the disc image reader lays out and reads a CHD: the track spans built from the CD track
// metadata and the one-hunk cache.
#pragma once
#include <vector>

#include "cdrom/chd_reader.h"
#include "util/types.h"

namespace PS1 {

// The TYPE word of a CHD track, matched exactly.
enum class CHDTrackMode : u32 {
    MODE1 = 0,        // cooked: 2,048 user bytes at frame offset 0
    MODE1_RAW = 1,    // whole sector, user data at 16
    MODE2 = 2,        // cooked: subheader + 2,328 bytes, user data at 8
    MODE2_FORM1 = 3,  // cooked: 2,048 user bytes at 0
    MODE2_FORM2 = 4,  // cooked: 2,324 user bytes at 0
    MODE2_FORM_MIX = 5,  // cooked: subheader + data, user data at 8
    MODE2_RAW = 6,    // whole sector, user data at 24
    AUDIO = 7,        // 588 stereo samples, stored big-endian
};

// Whether frames of this mode hold a whole 2,352-byte sector.
constexpr bool chd_mode_is_raw(CHDTrackMode m) {
    return m == CHDTrackMode::MODE1_RAW || m == CHDTrackMode::MODE2_RAW || m == CHDTrackMode::AUDIO;
}
// Frame offset of the 2,048 bytes ReadSector returns.
u32 chd_user_data_offset(CHDTrackMode m);
// Parses a TYPE word; false for anything but the eight exact upper-case words.
bool chd_mode_from_word(const char *word, CHDTrackMode *mode);

struct CHDSpan {
    u32 lba = 0;
    u32 count = 0;
    u64 first_frame = 0;  // CHD frame holding the span's first LBA
    CHDTrackMode mode = CHDTrackMode::MODE1;
    bool has_data = false;  // false: a gap the CHD does not store; reads as zeros
};

struct CHDState {
    ChdFilePtr file;
    u32 hunk_bytes = 0;
    u32 frames_per_hunk = 0;
    s32 cached_hunk = -1;
    u32 total_sectors = 0;
    std::vector<u8> hunk_buffer;
    std::vector<CHDSpan> spans;
};

// The first span holding lba; null when none does.
const CHDSpan *chd_span_for_lba(const CHDState &state, u32 lba);
// One 2,352-byte sector of a CHD (audio in little-endian BIN order), reporting the span's
// mode when asked. A gap reads as zeros.
bool read_chd_raw(CHDState &state, u32 lba, u8 *buffer, CHDTrackMode *mode);

}  // namespace PS1
