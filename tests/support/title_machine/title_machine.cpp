/*
 * Boots a guest machine with a disc and an optional card, runs it for a set number of vertical
 * blanks and reads its memory and picture. run() puts the frame limit and the hook in file-level
 * variables before it installs the vertical-blank callback, which counts frames, calls the hook
 * and requests the stop. As that state is shared, one run at a time can use it.
 */
#include "title_machine.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/bios/bios_backend.h"
#include "core/bus/bus.h"
#include "core/cpu/scheduler.h"
#include "devices/sio/memcard.h"
#include "devices/sio/sio.h"
#include "gpu/display_readout.h"
#include "gpu/gpu_display.h"
#include "gpu/renderer.h"
#include "host/headless_boot.h"

extern "C" const PSXBiosBackend QuillBIOS_psx_bios_backend;
extern "C" {
u64 g_counted_native_insns = 0;
}

namespace title_test {

namespace {

unsigned long s_frames = 0, s_stop = 0;
void (*s_hook)(unsigned long) = nullptr;

// The hook comes before the stop test, so it sees the last frame too. A limit of 0 does not stop
// the run at its start, since the count is already 1 at the first test.
void on_vblank() {
    ++s_frames;
    if (s_hook) s_hook(s_frames);
    if (s_frames == s_stop) psx_request_return_to_lobby();
}

}  // namespace

std::filesystem::path title_dir() { return QM_TITLE_DIR; }

std::filesystem::path image(const char *extension) { return title_dir() / (std::string("emberwatch.") + extension); }

std::vector<u8> read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool run(CPUState &cpu, const RunOptions &o) {
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    headless_boot(&cpu, QM_QUILLBIOS_IMAGE, &QuillBIOS_psx_bios_backend);
    gr_set_scale(1);
    gpu_set_screen_kind(0);
    if (!headless_mount_disc(o.disc.c_str())) {
        std::fprintf(stderr, "title machine: cannot mount %s\n", o.disc.c_str());
        return false;
    }
    const MemcardSlotPaths cards = {o.card.c_str(), o.card.empty() ? 0 : 1, nullptr, 0};
    memcard_init_slots(nullptr, &cards);
    sio_connect_pad(0);
    s_frames = 0;
    s_stop = o.frames;
    s_hook = o.on_frame;
    gpu_set_vblank_callback(on_vblank);
    psx_scheduler_run(&cpu);
    gpu_set_vblank_callback(nullptr);
    return true;
}

// The pad state is active low: press(0x0008) sends 0xFFF7, and press(0) releases everything.
void press(u16 buttons) { sio_set_pad_state_slot(0, static_cast<u16>(~buttons)); }

u32 ram_word(u32 addr) {
    u32 v = 0;
    // The mask keeps the offset within 2 MiB and on a word boundary: 0x80010006 reads offset
    // 0x10004.
    std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFCu), 4);
    return v;
}

u32 pixel(u32 x, u32 y) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    u8 r = 0, g = 0, b = 0;
    gpu_display_pixel_rgb(&info, x, y, &r, &g, &b);
    return static_cast<u32>(r) << 16 | static_cast<u32>(g) << 8 | b;
}

}  // namespace title_test
