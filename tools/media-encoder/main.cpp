// psx-media-builder: encodes Emberwatch's synthesised media into the files its disc carries.
//
//   psx-media-builder --out-dir DIR
//
// Writes DIR/SFX.ADP (the sound effect as SPU ADPCM blocks), DIR/MDEC.TAB (the movie's
// quantisation table, 64 bytes, and IDCT table, 64 little-endian halfwords), DIR/MOVIE.STR (the opening movie
// with its XA music, as Mode 2 stream records for psx-disc-builder --stream) and DIR/TRACK02.PCM
// (the CD audio track: 16-bit little-endian stereo at 44,100 Hz) and DIR/MUSIC.XA (the
// background music, eight XA channels interleaved sector by sector, as stream records). Exit status 0, 1 when a file
// cannot be written or a movie frame does not fit its sectors, 2 for a bad command line.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "disc/disc_builder.h"
#include "media_encode.h"
#include "movie_stream.h"
#include "title_media.h"

namespace fs = std::filesystem;
using namespace qmmedia;

namespace {

constexpr double kTrackSeconds = 6.0;

std::vector<u8> little_endian(const std::vector<s16> &pcm) {
    std::vector<u8> out(2 * pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) {
        out[2 * i] = static_cast<u8>(pcm[i]);
        out[2 * i + 1] = static_cast<u8>(static_cast<u16>(pcm[i]) >> 8);
    }
    return out;
}

// One stream record: the subheader twice, then 2,328 bytes of sector payload.
void put_record(std::vector<u8> &out, const qmdisc::XaSubheader &sub, const u8 *payload, size_t n) {
    const size_t at = out.size();
    out.resize(at + kStreamRecordBytes, 0);
    const u8 head[4] = {sub.file, sub.channel, sub.submode, sub.coding};
    std::memcpy(out.data() + at, head, 4);
    std::memcpy(out.data() + at + 4, head, 4);
    std::memcpy(out.data() + at + 8, payload, n);
}

// The movie: ten sectors a frame at double speed (150 a second, 15 frames a second); every
// eighth sector of the stream is XA music, the rest carry the frame's MDEC data behind a
// header each, and the sectors a frame does not fill are filler the title skips.
std::vector<u8> movie_stream() {
    namespace sm = qmdisc::submode;
    const std::vector<s16> music = title_music(kMovieFrames / 15.0 + 0.5);
    const size_t music_frames = music.size() / 2;
    XaEncoder xa;
    size_t music_at = 0;
    std::vector<u8> out;
    u32 sector = 0;
    const u32 total = kMovieFrames * kStreamSectorsPerFrame;
    const qmdisc::XaSubheader audio{kStreamFile, kStreamChannel, sm::kAudio | sm::kRealTime | sm::kForm2,
                                    xa_coding(true, false)};
    for (u32 f = 0; f < kMovieFrames; ++f) {
        const std::vector<u8> rgb = title_movie_frame(f);
        std::vector<u16> stream = mdec_encode_frame(rgb.data(), kMovieW, kMovieH, kMovieQuant);
        // Whole DMA blocks of 32 words; the decoder skips the padding.
        stream.resize((stream.size() + 63) / 64 * 64, 0xFE00u);
        const u32 bytes = static_cast<u32>(2 * stream.size());
        u32 data_slots = 0;
        for (u32 s = 0; s < kStreamSectorsPerFrame; ++s) data_slots += !stream_sector_is_audio(f * kStreamSectorsPerFrame + s);
        const u32 parts = (bytes + kMovieChunkBytes - 1) / kMovieChunkBytes;
        if (parts > data_slots)
            throw std::runtime_error("movie frame " + std::to_string(f) + " needs " + std::to_string(parts) +
                                     " sectors; it has " + std::to_string(data_slots));
        u32 part = 0;
        for (u32 s = 0; s < kStreamSectorsPerFrame; ++s, ++sector) {
            if (stream_sector_is_audio(sector)) {
                const qmdisc::XaSubheader sub = audio;  // the stream's last sector, a data one, ends the file
                const std::vector<u8> payload =
                    xa_encode_sector(xa, music.data() + 2 * music_at, music_at < music_frames ? music_frames - music_at : 0);
                music_at += xa_sector_frames(true);
                put_record(out, sub, payload.data(), payload.size());
                continue;
            }
            u8 data[2048] = {};
            MovieSectorHeader h{kMovieMagic, static_cast<u16>(f), static_cast<u16>(part), static_cast<u16>(parts), 0, bytes};
            if (part >= parts) h.part = kMovieFiller;
            std::memcpy(data, &h, sizeof h);
            if (part < parts) {
                const size_t from = static_cast<size_t>(part) * kMovieChunkBytes;
                const size_t n = bytes - from < kMovieChunkBytes ? bytes - from : kMovieChunkBytes;
                std::memcpy(data + sizeof h, reinterpret_cast<const u8 *>(stream.data()) + from, n);
                ++part;
            }
            qmdisc::XaSubheader sub{kStreamFile, kStreamChannel, sm::kData | sm::kRealTime, 0};
            if (sector + 1 == total) sub.submode |= sm::kEndOfFile | sm::kEndOfRecord;
            put_record(out, sub, data, sizeof data);
        }
    }
    return out;
}

// Eight channels of 37,800 Hz stereo, one sector each in turn, which is the rate a double-speed
// drive plays one channel at; the last sector of every channel ends its file.
std::vector<u8> music_file() {
    namespace sm = qmdisc::submode;
    constexpr double kSeconds = 4.0;
    const size_t per = xa_sector_frames(true);
    std::vector<s16> pcm[8];
    XaEncoder enc[8];
    for (int c = 0; c < 8; ++c) pcm[c] = title_background(c, kSeconds);
    const size_t frames = pcm[0].size() / 2, sectors = (frames + per - 1) / per;
    std::vector<u8> out;
    for (size_t k = 0; k < sectors; ++k)
        for (u8 c = 0; c < 8; ++c) {
            qmdisc::XaSubheader sub{kStreamFile, c, sm::kAudio | sm::kRealTime | sm::kForm2, xa_coding(true, false)};
            if (k + 1 == sectors) sub.submode |= sm::kEndOfFile | sm::kEndOfRecord;
            const std::vector<u8> payload = xa_encode_sector(enc[c], pcm[c].data() + 2 * k * per, frames - k * per);
            put_record(out, sub, payload.data(), payload.size());
        }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 || std::strcmp(argv[1], "--out-dir") != 0) {
        std::fprintf(stderr, "usage: psx-media-builder --out-dir DIR\n");
        return 2;
    }
    try {
        const fs::path dir = argv[2];
        fs::create_directories(dir);
        const std::vector<s16> sfx = title_sfx();
        qmdisc::write_bytes(dir / "SFX.ADP", spu_adpcm_encode(sfx.data(), sfx.size()));
        std::vector<u8> tables(mdec_quant_table(), mdec_quant_table() + 64);
        for (int i = 0; i < 64; ++i) {
            const u16 v = static_cast<u16>(mdec_idct_table()[i]);
            tables.push_back(static_cast<u8>(v));
            tables.push_back(static_cast<u8>(v >> 8));
        }
        qmdisc::write_bytes(dir / "MDEC.TAB", tables);
        qmdisc::write_bytes(dir / "MOVIE.STR", movie_stream());
        qmdisc::write_bytes(dir / "MUSIC.XA", music_file());
        qmdisc::write_bytes(dir / "TRACK02.PCM", little_endian(title_track(kTrackSeconds)));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "psx-media-builder: %s\n", e.what());
        return 1;
    }
    return 0;
}
