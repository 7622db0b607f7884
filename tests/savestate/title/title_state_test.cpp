// A save in the middle of the stand-in title's run and a load into another run of it: the
// title booted from its disc is saved at frame 300 through the request path
// and run on to frame 600 as the reference. A second run presses buttons for 60 frames, loads
// the slot and runs 300 frames: picture, RAM, VRAM and sound output over those frames equal
// the reference's.
//
// The run's frame-300 state is also written as <build>/tests/savestate_title_300.pst for the
// save-state benchmark (QM_BENCH_PST).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "devices/spu/spu.h"
#include "gpu/display_readout.h"
#include "gpu/gpu_display.h"
#include "gpu/renderer.h"
#include "savestate/savestate.h"
#include "savestate/savestate_test_seams.h"
#include "support.h"
#include "title_machine.h"

namespace {

constexpr u32 kEntry = 0x80010000u;
constexpr unsigned long kSaveAt = 300, kRunOn = 300, kOtherWork = 60;

struct EndState {
    std::vector<u8> ram;
    std::vector<u16> vram;
    std::vector<u32> picture;
};

struct Capture {
    unsigned long save_at = 0, load_at = 0, end_at = 0;
    int slot = 0;
    std::vector<std::vector<s16>> sound;  // per frame after the save or load point
    EndState end;
    bool configured = false;
};
Capture *g_cap = nullptr;
std::filesystem::path g_dir;

std::vector<s16> drain_sound() {
    std::vector<s16> out;
    spu_catch_up();  // what the host audio does each frame
    s16 buf[2 * 512];
    while (int n = spu_output_pop(buf, 512)) out.insert(out.end(), buf, buf + 2 * n);
    return out;
}

EndState end_state() {
    EndState s;
    s.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    s.vram.resize(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, s.vram.data());
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    for (s32 y = 0; y < info.height; ++y)
        for (s32 x = 0; x < info.width; ++x)
            s.picture.push_back(gpu_display_pixel_argb(&info, static_cast<u32>(x), static_cast<u32>(y)));
    return s;
}

void on_frame(unsigned long frame) {
    Capture &c = *g_cap;
    if (!c.configured) {
        savestate_configure(g_dir.c_str(), memory_get_bios_checksum(), kEntry, "openbios", 0);
        c.configured = true;
    }
    const std::vector<s16> sound = drain_sound();
    if (c.save_at && frame == c.save_at) savestate_request_save(c.slot);
    if (c.load_at) {
        if (frame < c.load_at - 1) title_test::press(frame % 20 < 10 ? 0x4000u : 0x0008u);  // other work
        if (frame == c.load_at - 1) title_test::press(0);
        if (frame == c.load_at) savestate_request_load(c.slot);
    }
    const unsigned long from = c.save_at ? c.save_at : c.load_at;
    if (frame > from) c.sound.push_back(sound);
    if (frame == c.end_at) c.end = end_state();
}

// Runs the title to c.end_at with c capturing, and checks the run's log names the save or load.
void run_capture(Capture &c, const char *expect) {
    g_cap = &c;
    CPUState cpu;
    title_test::RunOptions o;
    o.frames = c.end_at;
    o.on_frame = on_frame;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(title_test::run(cpu, o));
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(log.find(expect), std::string::npos) << log.substr(0, 4000);
}

TEST(TitleState, LoadedRunMatchesTheReference) {
    qmtest::TempDir dir;
    g_dir = dir.path();
    savestate_reset();

    Capture ref;
    ref.save_at = kSaveAt;
    ref.end_at = kSaveAt + kRunOn;
    ASSERT_NO_FATAL_FAILURE(run_capture(ref, "SAVED slot 0"));
    char path[1024];
    ASSERT_EQ(savestate_slot_path(0, path, sizeof path), 1);
    if (const char *build = std::getenv("QM_BUILD_DIR"))
        std::filesystem::copy_file(path, std::filesystem::path(build) / "tests" / "savestate_title_300.pst",
                                   std::filesystem::copy_options::overwrite_existing);

    Capture loaded;
    loaded.load_at = kOtherWork;
    loaded.end_at = kOtherWork + kRunOn;
    ASSERT_NO_FATAL_FAILURE(run_capture(loaded, "LOADED slot 0"));
    g_cap = nullptr;
    savestate_reset();

    ASSERT_FALSE(ref.end.picture.empty());
    EXPECT_EQ(loaded.end.picture, ref.end.picture) << "picture";
    EXPECT_TRUE(loaded.end.ram == ref.end.ram) << "RAM";
    EXPECT_TRUE(loaded.end.vram == ref.end.vram) << "VRAM";
    // Sound from the first whole frame after the save or load point on: the frame the save
    // or load falls into also holds what the earlier part of that frame mixed.
    ASSERT_EQ(loaded.sound.size(), ref.sound.size());
    size_t differing = 0, samples = 0;
    bool audible = false;
    for (size_t f = 1; f < ref.sound.size(); ++f) {
        samples += ref.sound[f].size();
        if (loaded.sound[f] != ref.sound[f]) ++differing;
        for (s16 v : ref.sound[f]) audible |= v != 0;
    }
    EXPECT_EQ(differing, 0u) << "frames whose sound differs, of " << ref.sound.size() - 1;
    EXPECT_GT(samples, 0u);
    // The save falls inside the opening movie, whose XA music goes on over these frames.
    EXPECT_TRUE(audible) << "the compared frames hold no sound";
}

}  // namespace

// A save asked for right after a load, as a player saves at once after loading: the load is
// served at an interrupt check, often one the interpreter's pump makes in the title's overlay,
// and resumes the guest from the scheduler. Each save then runs at its first check, with no
// deferral and no failure.
struct LoadThenSave {
    int slot = 2;
    unsigned long first_save = title_test::kBootFrames + 60, first_load = first_save + 20, rounds = 10, every = 25;
};
LoadThenSave *g_lts = nullptr;

void load_then_save_frame(unsigned long frame) {
    const LoadThenSave &t = *g_lts;
    if (frame == 1) savestate_configure(g_dir.c_str(), memory_get_bios_checksum(), kEntry, "openbios", 0);
    if (frame == t.first_save) savestate_request_save(t.slot);
    if (frame < t.first_load) return;
    const unsigned long k = (frame - t.first_load) / t.every, at = (frame - t.first_load) % t.every;
    if (k >= t.rounds) return;
    if (at == 0) savestate_request_load(t.slot);
    if (at == 1) savestate_request_save(t.slot);
}

TEST(TitleState, ASaveRightAfterALoadIsWrittenAtOnce) {
    qmtest::TempDir dir;
    g_dir = dir.path();
    savestate_reset();
    LoadThenSave t;
    g_lts = &t;
    CPUState cpu;
    title_test::RunOptions o;
    o.frames = t.first_load + t.rounds * t.every;
    o.on_frame = load_then_save_frame;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(title_test::run(cpu, o));
    const std::string log = testing::internal::GetCapturedStderr();
    g_lts = nullptr;
    savestate_reset();
    const auto count = [&log](const std::string &what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("savestate: LOADED slot 2"), t.rounds) << log.substr(0, 4000);
    EXPECT_EQ(count("savestate: SAVED slot 2"), t.rounds + 1) << log.substr(0, 4000);
    EXPECT_EQ(count("no safe resume PC"), 0u) << log.substr(0, 4000);
}
