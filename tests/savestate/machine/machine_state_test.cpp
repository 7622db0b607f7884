// A save at frame 120 of our own machine workout (drawing, DMA, SPU voices with reverb, timer
// interrupts, pad reads) and a load of it into a second run that did other work for 60 frames:
// the 240 frames after the load leave RAM, scratchpad, the CPU registers, VRAM and every device
// block as the reference's 240 frames after the save, and the same sound on the way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/bus/bus.h"
#include "core/cpu/scheduler.h"
#include "devices/dma/dma.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "devices/timers/timers.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/renderer.h"
#include "guest_harness/guest_harness.h"
#include "savestate/savestate.h"
#include "savestate/savestate_test_seams.h"
#include "support.h"

namespace {

// The reference saves at 120 and ends at 360; the second run loads at 60 and ends at 300.
// Reference frame 121 therefore pairs with frame 61 of the loaded run, and so on for 240 frames.
constexpr unsigned long kSaveAt = 120, kRunOn = 240, kOtherWork = 60;

// What one run is told to do and what it leaves behind. A save_at or load_at of 0 means the run
// does not do that. ctx points into the run's Machine and is of use only while that lives; the
// vectors are copies and outlast it.
struct MachineRun {
    unsigned long save_at = 0, load_at = 0, end_at = 0, frames = 0;
    std::vector<std::vector<s16>> sound;
    std::vector<u8> ram, scratch, cpu, vram, devices;
    CPUState *ctx = nullptr;
};
// The vblank callback takes no argument, so it finds its run here. It must be set before the
// callback is installed and cleared after the callback is removed.
MachineRun *g_run = nullptr;

template <class F>
void append_block(std::vector<u8> &out, u32 bytes, F write) {
    std::vector<u8> b(bytes ? bytes : 1u);
    write(b.data());
    out.insert(out.end(), b.begin(), b.begin() + bytes);
}

// Copies the machine at the end frame. The device blocks go into one vector, so both runs must
// append them in this same order and a mismatch does not say which device differs.
void capture(MachineRun &r) {
    r.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    r.scratch.assign(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + 1024);
    r.cpu.assign(reinterpret_cast<const u8 *>(r.ctx), reinterpret_cast<const u8 *>(r.ctx) + PSX_CPU_REGISTER_BLOCK_BYTES);
    // LZCR is derived from LZCS whenever the guest reads it; the context's word is only a
    // backing copy, which a load makes canonical. Compare what the guest would read.
    const u32 lzcs = r.ctx->cop2_data[30];
    // Counts the leading bits equal to the sign bit: 0x00FF0000 gives 8, and 0xFFFF0000 is
    // inverted to 0x0000FFFF and gives 16. For 0 and 0xFFFFFFFF x is 0, where __builtin_clz is
    // undefined, so 32 is given directly.
    const u32 x = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
    const u32 lzcr = x == 0 ? 32u : static_cast<u32>(__builtin_clz(x));
    // Patches the captured bytes only; the guest's own context stays as it was.
    std::memcpy(r.cpu.data() + offsetof(CPUState, cop2_data) + 31 * 4, &lzcr, 4);
    std::vector<u16> v(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, v.data());
    r.vram.assign(reinterpret_cast<const u8 *>(v.data()), reinterpret_cast<const u8 *>(v.data()) + v.size() * 2);
    r.devices.clear();
    append_block(r.devices, gpu_snapshot_bytes(), [](u8 *b) { gpu_snapshot_write(b); });
    append_block(r.devices, spu_snapshot_bytes(), [](u8 *b) { spu_snapshot_write(b); });
    r.devices.insert(r.devices.end(), spu_get_ram(), spu_get_ram() + spu_get_ram_bytes());
    append_block(r.devices, cdrom_snapshot_bytes(), [](u8 *b) { cdrom_snapshot_write(b); });
    append_block(r.devices, dma_snapshot_bytes(), [](u8 *b) { dma_snapshot_write(b); });
    append_block(r.devices, sio_snapshot_bytes(), [](u8 *b) { sio_snapshot_write(b); });
    append_block(r.devices, mdec_snapshot_bytes(), [](u8 *b) { mdec_snapshot_write(b); });
    append_block(r.devices, spu_cd_snapshot_bytes(), [](u8 *b) { spu_cd_snapshot_write(b); });
    u16 values[3], targets[3];
    u32 modes[3], toggles[3], rems[3];
    timers_get_snapshot(values, modes, targets, toggles, rems);
    const auto put = [&](const void *p, size_t n) {
        r.devices.insert(r.devices.end(), static_cast<const u8 *>(p), static_cast<const u8 *>(p) + n);
    };
    put(values, sizeof values);
    put(modes, sizeof modes);
    put(targets, sizeof targets);
    put(toggles, sizeof toggles);
    put(rems, sizeof rems);
}

// The host's work at each frame end, in a fixed order: drain the sound, make the save, load or pad
// requests, keep the sound, and at the end frame capture the state before asking the machine to
// stop.
void on_vblank() {
    MachineRun &r = *g_run;
    const unsigned long frame = ++r.frames;
    spu_catch_up();  // what the host audio does each frame
    // Drained on every frame, kept or not, so that each entry holds one frame's output and no
    // backlog from before the save or load. A pop of n gives n stereo pairs, hence 2 * n samples.
    std::vector<s16> sound;
    s16 buf[2 * 512];
    while (int n = spu_output_pop(buf, 512)) sound.insert(sound.end(), buf, buf + 2 * n);
    if (r.save_at && frame == r.save_at) savestate_request_save(1);
    if (r.load_at) {
        // Pad bits are 0 while pressed: frame 3 sends 0xEFFF and frame 12 sends 0xFFDF, input the
        // reference never gets, so the runs drift apart. One frame before the load all buttons are
        // released, as the reference holds them throughout.
        if (frame < r.load_at - 1) sio_set_pad_state_slot(0, static_cast<u16>(~(frame % 16 < 8 ? 0x1000u : 0x0020u)));
        if (frame == r.load_at - 1) sio_set_pad_state_slot(0, 0xFFFFu);
        if (frame == r.load_at) savestate_request_load(1);
    }
    // The frame that makes the request is not kept, so entry 0 is the frame after it in both runs
    // and the entries line up.
    const unsigned long from = r.save_at ? r.save_at : r.load_at;
    if (frame > from) r.sound.push_back(std::move(sound));
    if (frame == r.end_at) {
        capture(r);
        psx_request_return_to_lobby();
    }
}

void run_machine(MachineRun &r, guest_harness::Machine &m, const qmtest::TempDir &dir) {
    m.boot();
    m.load(guest_harness::read_exe(guest_harness::exe_path("savestate_machine")));
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0xFFFFu);
    // Both runs pass the same directory and the same identifying values, so the second looks for
    // slot 1 where the first wrote it.
    savestate_configure(dir.path().c_str(), memory_get_bios_checksum(), 0x80010000u, "openbios", 0);
    r.ctx = &m.cpu;
    g_run = &r;
    gpu_set_vblank_callback(on_vblank);
    m.run();
    gpu_set_vblank_callback(nullptr);
    g_run = nullptr;
}

TEST(MachineState, LoadedRunMatchesTheReference) {
    qmtest::TempDir dir;
    savestate_reset();
    MachineRun ref;
    ref.save_at = kSaveAt;
    ref.end_at = kSaveAt + kRunOn;
    guest_harness::Machine a;
    testing::internal::CaptureStderr();
    run_machine(ref, a, dir);
    std::string log = testing::internal::GetCapturedStderr();
    // Fatal, because without a saved slot the second run would have nothing to load.
    ASSERT_NE(log.find("SAVED slot 1 @"), std::string::npos) << log.substr(0, 3000);
    ASSERT_EQ(ref.frames, ref.end_at);
    // Shows that the workout really took timer interrupts, so the comparison covers them.
    EXPECT_GT(a.mailbox(1), 0u) << "timer interrupts";

    MachineRun loaded;
    loaded.load_at = kOtherWork;
    loaded.end_at = kOtherWork + kRunOn;
    guest_harness::Machine b;
    testing::internal::CaptureStderr();
    run_machine(loaded, b, dir);
    log = testing::internal::GetCapturedStderr();
    ASSERT_NE(log.find("LOADED slot 1 ->"), std::string::npos) << log.substr(0, 3000);
    savestate_reset();

    EXPECT_TRUE(loaded.ram == ref.ram) << "RAM";
    EXPECT_TRUE(loaded.scratch == ref.scratch) << "scratchpad";
    // Compared word by word so that a failure names the offset of the register that differs.
    for (size_t i = 0; i + 4 <= ref.cpu.size(); i += 4) {
        u32 x = 0, y = 0;
        std::memcpy(&x, ref.cpu.data() + i, 4);
        std::memcpy(&y, loaded.cpu.data() + i, 4);
        EXPECT_EQ(y, x) << "CPU register word at offset " << i;
    }
    EXPECT_TRUE(loaded.vram == ref.vram) << "VRAM";
    EXPECT_TRUE(loaded.devices == ref.devices) << "device blocks";
    // Fatal, as the loop below indexes both lists by the same f.
    ASSERT_EQ(loaded.sound.size(), ref.sound.size());
    size_t differing = 0;
    bool audible = false;
    // Entry 0, the frame right after the request, is left out, which leaves 239 frames to compare.
    // audible guards against two silent runs that would match trivially.
    for (size_t f = 1; f < ref.sound.size(); ++f) {
        if (loaded.sound[f] != ref.sound[f]) ++differing;
        for (s16 v : ref.sound[f]) audible |= v != 0;
    }
    EXPECT_EQ(differing, 0u) << "frames whose sound differs";
    EXPECT_TRUE(audible) << "the voices play over those frames";
}

}  // namespace
