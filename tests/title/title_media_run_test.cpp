// Emberwatch's media as psx-headless-run plays them: the opening movie's picture against its
// source frame, the SPU's output during the movie (the XA music), the CD audio menu (track 2 at
// the title's CD volume) and the sound effect, and the cooked ISO, which has no audio at all.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "headless_tool.h"
#include "title_layout.h"
#include "title_machine/title_machine.h"
#include "title_media.h"
#include "tone_fit.h"

namespace {

namespace fs = std::filesystem;
using qmtest::build_dir;
using title_test::kBootFrames;

constexpr double kVblankHz = 59.94;
// The sanitizer build, some ten times slower, leaves the CHD to the normal build.
#ifdef QM_SANITIZED
const std::vector<const char *> kWithAudio = {"cue"}, kAllForms = {"cue", "iso"};
#else
const std::vector<const char *> kWithAudio = {"cue", "chd"}, kAllForms = {"cue", "chd", "iso"};
#endif
const std::string kNoAudio = "EMBERWATCH: no XA sectors and no CD audio track on this disc; going on without it\n";

struct MediaRun {
    qmtest::ChildResult result;
    std::string tty;
    qmtest::Picture picture;
    std::vector<s16> wav;  // interleaved stereo at 44,100 Hz
};

MediaRun run_title(const fs::path &dir, const char *ext, unsigned long frames, const std::string &script = "") {
    const fs::path png = dir / "out.png", tty = dir / "out.txt", wav = dir / "out.wav", pad = dir / "pad.txt";
    std::vector<std::string> args = {"--bios", (build_dir() / "quillbios.bin").string(), "--disc",
                                     (build_dir() / "title" / (std::string("emberwatch.") + ext)).string(),
                                     "--frames", std::to_string(frames), "--png", png.string(), "--tty",
                                     tty.string(), "--wav", wav.string()};
    if (!script.empty()) {
        qmtest::write_file(pad, std::vector<unsigned char>(script.begin(), script.end()));
        args.insert(args.end(), {"--pad-script", pad.string()});
    }
    MediaRun r;
    r.result = qmtest::run_headless(args);
    r.tty = qmtest::read_text(tty);
    r.picture = qmtest::read_png(png);
    const std::vector<unsigned char> bytes = qmtest::read_bytes(wav);
    if (bytes.size() >= 44) {
        r.wav.resize((bytes.size() - 44) / 2);
        for (size_t i = 0; i < r.wav.size(); ++i)
            r.wav[i] = static_cast<s16>(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8);
    }
    return r;
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// Stereo frame index of a vertical blank.
size_t frame_at(double vblank) { return static_cast<size_t>(vblank / kVblankHz * 44100.0); }

// The power of the left channel at hz over n frames from at (Goertzel).
double power_at(const std::vector<s16> &wav, size_t at, size_t n, double hz) {
    const double w = 2 * std::cos(2 * M_PI * hz / 44100.0);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = wav[2 * (at + i)] + w * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - w * s1 * s2;
}

TEST(TitleMedia, TheMovieShowsItsSourceFramesAndTheIsoPlaysItSilently) {
    qmtest::TempDir dir;
    for (const char *ext : kAllForms) {
        SCOPED_TRACE(ext);
        const MediaRun r = run_title(dir.path(), ext, kBootFrames - 60);
        ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
        const size_t last = r.tty.rfind("EMBERWATCH: movie frame ");
        ASSERT_NE(last, std::string::npos) << r.tty;
        const u32 shown = static_cast<u32>(std::stoul(r.tty.substr(last + 24)));
        ASSERT_GT(shown, 10u);
        ASSERT_EQ(r.picture.w, static_cast<int>(qmmedia::kMovieW));
        ASSERT_EQ(r.picture.h, static_cast<int>(qmmedia::kMovieH));
        // The next frame may be half copied: each 16-pixel column is the shown frame's or the next's.
        const std::vector<u8> now = qmmedia::title_movie_frame(shown), next = qmmedia::title_movie_frame(shown + 1);
        double se = 0;
        for (u32 c = 0; c < qmmedia::kMovieW / 16; ++c) {
            double col[2] = {0, 0};
            for (u32 y = 0; y < qmmedia::kMovieH; ++y)
                for (u32 x = 16 * c; x < 16 * c + 16; ++x) {
                    const unsigned rgb = r.picture.rgb_at(static_cast<int>(x), static_cast<int>(y));
                    for (int k = 0; k < 3; ++k) {
                        const double v = (rgb >> (16 - 8 * k)) & 0xFF;
                        const size_t at = 3 * (y * qmmedia::kMovieW + x) + k;
                        col[0] += (v - now[at]) * (v - now[at]);
                        col[1] += (v - next[at]) * (v - next[at]);
                    }
                }
            se += std::min(col[0], col[1]);
        }
        const double psnr = 10 * std::log10(255.0 * 255.0 * 3 * qmmedia::kMovieW * qmmedia::kMovieH / se);
        std::printf("%s: movie frame %u on screen, %.1f dB\n", ext, shown, psnr);
        EXPECT_GE(psnr, 28.0);
        if (std::string(ext) == "iso") {
            // No XA sectors there: the pictures without music, and one line about it.
            double energy = 0;
            for (const s16 v : r.wav) energy += std::fabs(v);
            EXPECT_EQ(energy, 0.0) << "the cooked image plays no music";
            EXPECT_EQ(count_of(r.tty, kNoAudio), 0u)
                << "said only when the movie is over";
        }
    }
    // The ISO runs on into the game loop, silent, and says so once; Select opens no menu.
    const std::string script =
        std::to_string(kBootFrames + 20) + " select\n" + std::to_string(kBootFrames + 30) + " -\n";
    const MediaRun iso = run_title(dir.path(), "iso", kBootFrames + 90, script);
    ASSERT_EQ(iso.result.exit_code, 0) << iso.result.output;
    EXPECT_EQ(count_of(iso.tty, kNoAudio), 1u)
        << iso.tty;
    EXPECT_EQ(count_of(iso.tty, "EMBERWATCH: movie done: 40 of 40 frames\n"), 1u) << iso.tty;
    EXPECT_EQ(count_of(iso.tty, "EMBERWATCH: frame 60 "), 1u) << "the game runs on: " << iso.tty;
    EXPECT_EQ(count_of(iso.tty, "EMBERWATCH: CD audio track 2"), 0u) << iso.tty;
    double energy = 0;
    for (const s16 v : iso.wav) energy += std::fabs(v);
    EXPECT_EQ(energy, 0.0);
}

// On the sheet and on the CHD, both of which carry track 2.
TEST(TitleMedia, TenSecondsHoldTheXaMusicTheCdTrackAtItsVolumeAndTheSoundEffect) {
    qmtest::TempDir dir;
    const unsigned long menu_on = kBootFrames + 40, menu_off = kBootFrames + 160, sfx = kBootFrames + 200;
    const std::string script = std::to_string(menu_on) + " select\n" + std::to_string(menu_on + 5) + " -\n" +
                               std::to_string(menu_off) + " select\n" + std::to_string(menu_off + 5) + " -\n" +
                               std::to_string(sfx) + " square\n" + std::to_string(sfx + 5) + " -\n";
    for (const char *ext : kWithAudio) {
        SCOPED_TRACE(ext);
        const MediaRun r = run_title(dir.path(), ext, 600, script);
        ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
        EXPECT_NE(r.tty.find("EMBERWATCH: movie done: 40 of 40 frames\n"), std::string::npos) << r.tty;
        EXPECT_NE(r.tty.find("EMBERWATCH: CD audio track 2 plays\n"), std::string::npos) << r.tty;
        EXPECT_EQ(r.tty.find("going on without it"), std::string::npos) << r.tty;
        ASSERT_GE(r.wav.size(), 2 * frame_at(590));

        // The movie's stretch: the music's chord on each side.
        const size_t movie = frame_at(kBootFrames - 130), movie_n = frame_at(90);
        const double left = qmtest::tone_snr_db(r.wav.data() + 2 * movie, movie_n, 2, 44100,
                                                {std::begin(qmmedia::kMusicLeftHz), std::end(qmmedia::kMusicLeftHz)});
        const double right = qmtest::tone_snr_db(r.wav.data() + 2 * movie + 1, movie_n, 2, 44100,
                                                 {std::begin(qmmedia::kMusicRightHz), std::end(qmmedia::kMusicRightHz)});
        std::printf("movie stretch: left %.1f dB, right %.1f dB\n", left, right);
        EXPECT_GE(left, 20.0);
        EXPECT_GE(right, 20.0);

        // The menu's stretch: the track's PCM as the SPU mixes it at the title's CD volume and its
        // main volume (0x3FFF, level 0x7FFE), sample for sample, for a whole second.
        const std::vector<s16> track = qmmedia::title_track(6.0);
        const auto mixed = [](s32 x) {
            s32 v = (x * static_cast<s32>(EW_CD_VOLUME)) >> 15;
            v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
            return static_cast<s16>((v * 0x7FFE) >> 15);
        };
        const size_t menu = frame_at(menu_on + 30), menu_n = 44100;
        size_t match = track.size();
        for (size_t o = 0; o + menu_n <= track.size() / 2 && match == track.size(); ++o) {
            size_t j = 0;
            while (j < 2 * menu_n && r.wav[2 * menu + j] == mixed(track[2 * o + j])) ++j;
            if (j == 2 * menu_n) match = o;
        }
        EXPECT_NE(match, track.size()) << "no second of the menu's stretch equals the track at the title's volume";

        // The sound effect: its bell's first partial stands out after the press, silence before.
        const size_t press = frame_at(sfx + 3), quiet = frame_at(sfx - 20), n = 4410;
        const double at_bell = power_at(r.wav, press, n, qmmedia::kSfxHz[0]);
        double elsewhere = 0;
        for (const double hz : {500.0, 700.0, 1100.0, 1700.0})
            elsewhere = std::max(elsewhere, power_at(r.wav, press, n, hz));
        std::printf("sound effect: %.3g at %.0f Hz, at most %.3g elsewhere\n", at_bell, qmmedia::kSfxHz[0], elsewhere);
        EXPECT_GT(at_bell, 100 * elsewhere);
        double before = 0;
        for (size_t i = 0; i < 2 * n; ++i) before += std::fabs(r.wav[2 * quiet + i]);
        EXPECT_EQ(before, 0.0) << "silence between the menu and the sound effect";
    }
}

// R2 steps the background music through the XA file's channels: the drive's filter lets the
// chosen channel's chord through and no other, from the file's start again at its end.
TEST(TitleMedia, BackgroundMusicPlaysTheChannelTheFilterSelects) {
    qmtest::TempDir dir;
    const unsigned long one = kBootFrames + 20, two = kBootFrames + 340;
    const std::string script = std::to_string(one) + " r2\n" + std::to_string(one + 5) + " -\n" + std::to_string(two) +
                               " r2\n" + std::to_string(two + 5) + " -\n";
    const MediaRun r = run_title(dir.path(), "cue", two + 90, script);
    ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
    EXPECT_NE(r.tty.find("EMBERWATCH: music channel 1\n"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("EMBERWATCH: music channel 2\n"), std::string::npos) << r.tty;
    ASSERT_GE(r.wav.size(), 2 * frame_at(two + 85));
    const auto chord = [](int c) {
        return std::vector<double>(std::begin(qmmedia::kBackgroundHz[c]), std::end(qmmedia::kBackgroundHz[c]));
    };
    struct Stretch {
        const char *what;
        unsigned long from;
        int channel;  // index into kBackgroundHz
    };
    // The file lasts four seconds: the second stretch of channel 1 is after its first restart.
    for (const Stretch st : {Stretch{"channel 1", one + 30, 0}, Stretch{"channel 1 again", one + 260, 0},
                             Stretch{"channel 2", two + 30, 1}}) {
        SCOPED_TRACE(st.what);
        const size_t at = frame_at(st.from), n = frame_at(45);
        const double mine = qmtest::tone_snr_db(r.wav.data() + 2 * at, n, 2, 44100, chord(st.channel));
        const double other = qmtest::tone_snr_db(r.wav.data() + 2 * at, n, 2, 44100, chord(1 - st.channel));
        std::printf("%s: %.1f dB for its chord, %.1f dB for the other\n", st.what, mine, other);
        EXPECT_GE(mine, 20.0);
        EXPECT_LT(other, 3.0);
    }
}

}  // namespace
