// Emberwatch's main executable runs as compiled code: over its boot and opening movie and 640
// vertical blanks more (about 600 of the title's frames) at least 95% of the guest instructions outside the overlays
// run natively, every compiled function the run reaches replays in the interpreter without a
// difference, the overlay in use interprets well over 100,000 instructions a frame, and a run
// with everything interpreted leaves the same RAM and picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "quillbios_layout.h"
#include "support.h"
#include "title_layout.h"
#include "title_machine.h"

namespace {

using namespace title_test;

// The sanitizer build runs the same checks over fewer frames (it is some ten times slower); the
// figures that need 600 frames are the normal build's.
#ifdef QM_SANITIZED
constexpr unsigned long kFrames = kBootFrames + 200;
constexpr u32 kTitleFramesAtLeast = 120;
#else
constexpr unsigned long kFrames = kBootFrames + 640;
constexpr u32 kTitleFramesAtLeast = 600;
#endif

// The machine's end state a comparison needs: main RAM and the displayed picture.
struct EndState {
    std::vector<u8> ram;
    std::vector<u32> picture;
};

EndState end_state() {
    EndState s;
    s.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + 2 * 1024 * 1024);
    for (u32 y = 0; y < EW_SCREEN_H; ++y)
        for (u32 x = 0; x < EW_SCREEN_W; ++x) s.picture.push_back(pixel(x, y));
    return s;
}

// The frame lines the title printed (one every 60 of its frames), from the kernel's TTY buffer.
u32 tty_frame_lines() {
    u32 count = 0;
    std::memcpy(&count, memory_get_ram_ptr() + QB_TTY_COUNT_ADDR, 4);
    const char *text = reinterpret_cast<const char *>(memory_get_ram_ptr() + QB_TTY_TEXT_ADDR);
    const std::string s(text, count < QB_TTY_CAPACITY ? count : QB_TTY_CAPACITY);
    u32 n = 0;
    for (size_t at = 0; (at = s.find("EMBERWATCH: frame ", at)) != std::string::npos; ++at) ++n;
    return n;
}

TEST(TitleNative, CompiledCodeCarriesTheRunReplaysCleanlyAndMatchesTheInterpreter) {
    const std::filesystem::path dump = std::filesystem::temp_directory_path() / ("ew_interp_" + std::to_string(getpid()));
    // The interpreter-only run, in a child: the switch is read once per process.
    const qmtest::ChildResult child = qmtest::run_in_child({{"PSX_FORCE_INTERP", "1"}}, [&] {
        CPUState cpu;
        RunOptions o;
        o.frames = kFrames;
        if (!run(cpu, o)) return 1;
        const EndState s = end_state();
        std::vector<u8> bytes(s.ram);
        const u8 *p = reinterpret_cast<const u8 *>(s.picture.data());
        bytes.insert(bytes.end(), p, p + s.picture.size() * 4);
        qmtest::write_file(dump, bytes);
        return g_watch.interp_other > 0 ? 0 : 2;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output;

    // The compiled run, with every compiled dispatch replayed.
    g_watch.shadow = true;
    CPUState cpu;
    RunOptions o;
    o.frames = kFrames;
    ASSERT_TRUE(run(cpu, o));
    g_watch.shadow = false;
    const u64 native = g_counted_native_insns;
    EXPECT_GE(tty_frame_lines() * 60u, kTitleFramesAtLeast) << "the title ran at least that many frames";

    const double share = static_cast<double>(native) / static_cast<double>(native + g_watch.interp_other);
    std::printf("title: %llu native, %llu interpreted outside the overlays (%.4f native), %llu in the overlays\n",
                static_cast<unsigned long long>(native), static_cast<unsigned long long>(g_watch.interp_other), share,
                static_cast<unsigned long long>(g_watch.interp_overlay));
    EXPECT_GE(share, 0.95) << native << " native, " << g_watch.interp_other << " interpreted outside the overlays";
    EXPECT_GT(g_watch.interp_overlay / (kFrames - kBootFrames), 100000u) << "overlay instructions a frame";

    EXPECT_EQ(g_watch.diverged, 0u) << std::hex << "first at 0x" << g_watch.first_target << ", register " << std::dec
                                    << g_watch.first_reg << std::hex << ": interpreter 0x" << g_watch.first_expected
                                    << ", compiled 0x" << g_watch.first_actual;
    EXPECT_GT(g_watch.segments, 20u * kTitleFramesAtLeast);
    // Every function reached replayed cleanly at least once, except the start-up code at the
    // entry, whose one activation clears the BSS with interrupts on (a recording with an
    // exception inside cannot be replayed).
    EXPECT_GE(g_watch.entries_reached_n, 40u);
    for (u32 i = 0; i < g_watch.entries_reached_n; ++i) {
        const u32 e = g_watch.entries_reached[i];
        bool replayed = false;
        for (u32 k = 0; k < g_watch.entries_replayed_n; ++k) replayed = replayed || g_watch.entries_replayed[k] == e;
        EXPECT_TRUE(replayed || e == EW_TEXT_ADDR) << std::hex << "function 0x" << e << " never replayed cleanly";
    }

    const EndState native_end = end_state();
    const std::vector<u8> interp = read_file(dump);
    std::filesystem::remove(dump);
    ASSERT_EQ(interp.size(), native_end.ram.size() + native_end.picture.size() * 4);
    size_t first = 0;
    while (first < native_end.ram.size() && interp[first] == native_end.ram[first]) ++first;
    EXPECT_EQ(first, native_end.ram.size()) << std::hex << "RAM differs first at 0x" << first;
    EXPECT_EQ(std::memcmp(interp.data() + native_end.ram.size(), native_end.picture.data(), native_end.picture.size() * 4),
              0)
        << "the pictures differ";
}

}  // namespace
