// The disc image reader's CHD images: the track layout from the CD track metadata and
// sector reads through a one-hunk cache.
#include <cctype>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cdrom/chd_image.h"
#include "cdrom/iso_reader.h"
#include "util/number_reader.h"

namespace PS1 {

// Deletion happens here, where CHDState is a complete type; std::default_delete will not compile
// on an incomplete one, so code that merely holds the pointer can do with a forward declaration.
void CHDStateDeleter::operator()(CHDState *state) const { std::default_delete<CHDState>()(state); }

namespace {

constexpr int kMaxTracks = 99;

// The pregap, pgtype and postgap defaults matter: CHTR text does not fill them, and zero lengths
// make LayoutChd lay out no gaps.
struct TrackText {
    s64 number = 0;
    std::string type;
    s64 frames = 0;
    s64 pregap = 0;
    std::string pgtype;
    s64 postgap = 0;
};

// Whitespace-separated "KEY:value" fields, in the order given; false when one is missing or
// malformed. Numbers saturate instead of overflowing.
class FieldReader {
public:
    explicit FieldReader(const std::string &text) : s_(text) {}
    bool word(const char *key, std::string &out) {
        if (!key_prefix(key)) return false;
        const size_t start = pos_;
        while (pos_ < s_.size() && !space(s_[pos_])) ++pos_;
        out = s_.substr(start, pos_ - start);
        // An empty value fails, so a space between the colon and the value is an error, as is a
        // word longer than 63 characters.
        return !out.empty() && out.size() <= 63;
    }
    bool number(const char *key, s64 &out) {
        if (!key_prefix(key)) return false;
        const NumRead<s32> r = num_read<s32>(std::string_view(s_).substr(pos_), kNumDecLeading);
        if (!r.is_number()) return false;
        pos_ += r.used;
        // The digits must end at whitespace or at the end of the text: "12" passes and "12x"
        // fails, with out left untouched.
        if (pos_ < s_.size() && !space(s_[pos_])) return false;
        out = r.value;
        return true;
    }

private:
    static bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    bool key_prefix(const char *key) {
        while (pos_ < s_.size() && space(s_[pos_])) ++pos_;
        const size_t n = std::strlen(key);
        // pos_ never passes s_.size(), so compare cannot throw; at the end of the text it just
        // reports a mismatch.
        if (s_.compare(pos_, n, key) != 0) return false;
        pos_ += n;
        return true;
    }
    // A reference, not a copy: the string must outlive the reader.
    const std::string &s_;
    size_t pos_ = 0;
};

bool parse_track_text(const std::string &text, bool cht2, TrackText &t) {
    FieldReader r(text);
    std::string subtype, pgsub;
    // Fields are taken strictly in this order, so subtype and pgsub are read merely to step past
    // them. For CHTR the text after FRAMES is ignored.
    if (!r.number("TRACK:", t.number) || !r.word("TYPE:", t.type) || !r.word("SUBTYPE:", subtype) ||
        !r.number("FRAMES:", t.frames))
        return false;
    if (!cht2) return true;
    return r.number("PREGAP:", t.pregap) && r.word("PGTYPE:", t.pgtype) && r.word("PGSUB:", pgsub) &&
           r.number("POSTGAP:", t.postgap);
}

enum class MetaResult { Found, End, Error };

// The text of track metadata item i: CHT2 first, else CHTR.
MetaResult track_metadata(ChdFile *file, u32 index, std::string &text, bool *cht2) {
    char buf[256] = {};
    u32 length = 0;
    ChdError err = chd_get_metadata(file, kChdMetaCht2, index, buf, sizeof buf - 1, &length);
    *cht2 = err == ChdError::None;
    if (err != ChdError::None) {
        err = chd_get_metadata(file, kChdMetaChtr, index, buf, sizeof buf - 1, &length);
        // Any CHT2 failure leads to the CHTR attempt, so only the second look-up can tell the end
        // of the list from a real error.
        if (err == ChdError::MetadataNotFound) return MetaResult::End;
        if (err != ChdError::None) return MetaResult::Error;
    }
    // The text is NUL-terminated within its length; never rely on the terminator.
    const size_t n = std::min<size_t>(length, sizeof buf - 1);
    text.assign(buf, strnlen(buf, n));
    return MetaResult::Found;
}

}  // namespace

// Where user data starts in a stored frame: 8 skips a subheader, 16 skips the 12-byte sync and
// 4-byte header, and 24 skips all three.
u32 chd_user_data_offset(CHDTrackMode m) {
    switch (m) {
    case CHDTrackMode::MODE1:
    case CHDTrackMode::MODE2_FORM1:
    case CHDTrackMode::MODE2_FORM2: return 0;
    case CHDTrackMode::MODE2:
    case CHDTrackMode::MODE2_FORM_MIX: return 8;
    case CHDTrackMode::MODE1_RAW: return 16;
    case CHDTrackMode::MODE2_RAW:
    case CHDTrackMode::AUDIO: return 24;
    }
    return 24;
}

bool chd_mode_from_word(const char *word, CHDTrackMode *mode) {
    static constexpr const char *kWords[] = {"MODE1",       "MODE1_RAW",      "MODE2",     "MODE2_FORM1",
                                             "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};
    // The index is cast straight to CHDTrackMode, so the words must stay in the enumerators'
    // order. The match is exact, case included, and *mode is untouched when none fits.
    for (u32 i = 0; i < 8; ++i)
        if (std::strcmp(word, kWords[i]) == 0) {
            *mode = static_cast<CHDTrackMode>(i);
            return true;
        }
    return false;
}

// Everything is built in locals and moved into the reader at the very end, so a failed layout
// leaves its tracks, path and CHD state as they were.
bool ISOReader::LayoutChd(const std::string &path) {
    std::unique_ptr<CHDState, CHDStateDeleter> state(new CHDState);
    if (chd_open(path, &state->file) != ChdError::None) return false;
    const ChdHeader *header = chd_get_header(state->file.get());
    // A hunk must hold a whole number of frames, at least one; read_chd_raw divides by
    // frames_per_hunk.
    if (!header || header->hunk_bytes == 0 || header->hunk_bytes % kChdFrameBytes != 0) return false;
    state->hunk_bytes = header->hunk_bytes;
    state->frames_per_hunk = header->hunk_bytes / kChdFrameBytes;
    state->hunk_buffer.assign(header->hunk_bytes, 0);

    // Two positions advance separately: lba counts disc sectors, gaps included, while frame counts
    // frames stored in the file, padding included.
    u64 lba = 0, frame = 0;
    std::vector<CDTrack> chd_tracks;
    for (u32 i = 0; i < kMaxTracks; ++i) {
        std::string text;
        bool cht2 = false;
        const MetaResult found = track_metadata(state->file.get(), i, text, &cht2);
        if (found == MetaResult::End) break;
        if (found == MetaResult::Error) return false;
        TrackText t;
        CHDTrackMode mode;
        // Track numbers must run 1, 2, 3 without a break, so item 0 has to be track 1.
        if (!parse_track_text(text, cht2, t) || t.number != static_cast<s64>(i) + 1 || t.frames < 1 ||
            !chd_mode_from_word(t.type.c_str(), &mode))
            return false;

        const u64 pregap_lba = lba;
        u64 in_data_pregap = 0;
        if (t.pregap > 0) {
            // A type starting with V means the pregap is stored among the track's frames. With lba
            // 5000, pregap 150 and 1000 frames, the data span is 5000-5999 and the track starts at
            // 5150. Otherwise the gap takes 5000-5149 with nothing stored, and data runs
            // 5150-6149.
            if (t.pgtype[0] == 'V' || t.pgtype[0] == 'v') {
                in_data_pregap = static_cast<u64>(std::min(t.pregap, t.frames));
            } else {
                state->spans.push_back(CHDSpan{static_cast<u32>(lba), static_cast<u32>(t.pregap), 0, mode, false});
                lba += static_cast<u64>(t.pregap);
            }
        }
        const u64 data_lba = lba;
        // Tested before the casts below would truncate. The sum is 64-bit and each length came
        // from an s32, so it cannot wrap.
        if (data_lba + static_cast<u64>(t.frames) > std::numeric_limits<u32>::max()) return false;
        state->spans.push_back(CHDSpan{static_cast<u32>(data_lba), static_cast<u32>(t.frames), frame, mode, true});
        chd_tracks.push_back(CDTrack{static_cast<s32>(t.number), mode == CHDTrackMode::AUDIO,
                                     static_cast<u32>(data_lba + in_data_pregap), static_cast<u32>(pregap_lba)});
        lba = data_lba + static_cast<u64>(t.frames);
        // Stored tracks are padded to a multiple of four frames: after 1001 frames the next one
        // begins 1004 further on. The padding takes no LBA.
        frame += (static_cast<u64>(t.frames) + 3) & ~static_cast<u64>(3);
        // chdman records a POSTGAP but stores no frames for it; it is laid out as a gap, as a
        // CUE sheet's POSTGAP is, so a .chd and the .cue it was made from agree on every LBA.
        if (t.postgap > 0) {
            state->spans.push_back(CHDSpan{static_cast<u32>(lba), static_cast<u32>(t.postgap), 0, mode, false});
            lba += static_cast<u64>(t.postgap);
        }
        if (lba > std::numeric_limits<u32>::max()) return false;
    }
    if (chd_tracks.empty()) return false;

    state->total_sectors = static_cast<u32>(lba);
    tracks = std::move(chd_tracks);
    bin_path = path;
    chd = std::move(state);
    return true;
}

const CHDSpan *chd_span_for_lba(const CHDState &state, u32 lba) {
    // Subtracting after the lower-bound test avoids computing s.lba + s.count, which could wrap
    // near the top of the u32 range.
    for (const CHDSpan &s : state.spans)
        if (lba >= s.lba && lba - s.lba < s.count) return &s;
    return nullptr;
}

bool read_chd_raw(CHDState &state, u32 lba, u8 *buffer, CHDTrackMode *mode) {
    const CHDSpan *span = chd_span_for_lba(state, lba);
    if (!span) return false;
    // Set before the data is read, so the caller may get a mode even when the call then fails.
    if (mode) *mode = span->mode;
    if (!span->has_data) {
        std::memset(buffer, 0, kChdSectorBytes);
        return true;
    }
    // With 8 frames per hunk, first_frame 1004 and an LBA 6 into the span, frame is 1010: hunk
    // 126, third frame in it (index 2).
    const u64 frame = span->first_frame + (lba - span->lba);
    const u64 hunk = frame / state.frames_per_hunk;
    // cached_hunk is signed and uses -1 for no hunk, so a larger number could not be told apart
    // after the cast.
    if (hunk > static_cast<u64>(std::numeric_limits<s32>::max())) return false;
    const u64 offset = (frame % state.frames_per_hunk) * kChdFrameBytes;
    if (offset + kChdSectorBytes > state.hunk_buffer.size()) return false;
    if (static_cast<s32>(hunk) != state.cached_hunk) {
        if (chd_read(state.file.get(), static_cast<u32>(hunk), state.hunk_buffer.data()) != ChdError::None) {
            // A failed read may have overwritten part of the buffer, so the hunk it held before
            // must not count as cached.
            state.cached_hunk = -1;
            return false;
        }
        state.cached_hunk = static_cast<s32>(hunk);
    }
    std::memcpy(buffer, state.hunk_buffer.data() + offset, kChdSectorBytes);
    // CHD stores audio samples big-endian, and the swap gives the disc's little-endian order. It
    // works on the caller's copy; swapping in the cached hunk would flip the bytes back on a
    // second read.
    if (span->mode == CHDTrackMode::AUDIO)
        for (u32 i = 0; i < kChdSectorBytes; i += 2) std::swap(buffer[i], buffer[i + 1]);
    return true;
}

}  // namespace PS1
