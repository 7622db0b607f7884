// psx-headless-run: runs a PS-X EXE, or a BIOS booting a disc, headless on our machine model for
// a number of frames and writes the displayed picture as PNG and the guest's text output to a
// file, so that hardware test programs and the stand-in title can be checked by what they show
// and print.
//
// Without --bios a ROM of jump stubs stands in and the EXE starts at its entry. With --bios (an
// image one of the program's backends was built from) the BIOS boots from reset: with an EXE
// the program is loaded when the BIOS's shell returns, with --disc the BIOS boots the disc.
//
// With --renderer gl the GPU draws through the OpenGL renderer at --scale N on an EGL context
// (no window); the PNG is then the 1x display read after GL's pixels are synced back. With
// --present WxH as well, the EGL surface is a WxH window that every vblank presents the
// display area into (as the host frame does), and the PNG is that window as presented at the
// last frame's swap.
//
// --widescreen off|projection|native with --aspect N:D configures widescreen as start-up does;
// it widens what the --game game.toml marks as gameplay (the GTE-drawn scene of a game with
// [widescreen] gte_game_mode, for one). In native-wide mode the PNG is the wide surface (margins
// included), at the internal scale with --renderer gl; with --present the window shows the
// native-wide present. --census FILE records
// every drawing command and writes them as CSV at the end. --game GAME.TOML takes the game's
// widescreen values and, when its [runtime] turns overlay_cache on, the program's overlay cache:
// captures, the compile job and the shard cache beside this executable, as in a player's run.
//
// An EXE that holds the code the linked game unit was made from (the title's, or a test
// program's in a variant of this tool built with that program's unit) runs the unit natively:
// its text is registered as the game's text image, as the program's start-up registers the
// title's, and the run ends with a line of the guest instructions run natively and interpreted.
//
// Guest text: byte stores to the development hardware's serial transmit register (0x1F802023)
// are fed to the guest TTY ring through the bus's observer, which only this tool installs.
//
// --hd-textures ROOT opens a texture pack for the OpenGL renderer, with --hd-replace for
// replacements and --hd-dump for texture dumps; the run ends with a line of its counters.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bios_exe.h"
#include "exe_text.h"
#include "content/png_writer.h"
#include "core/bios/bios_backend.h"
#include "core/bios/headless_machine.h"
#include "core/bios/psx_exe.h"
#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/scheduler.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/kernel_bless.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/device_service.h"
#include "util/debug_rings.h"
#include "devices/sio/memcard.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "content/gpu_hd_textures.h"
#include "diag/debug_server_start.h"
#include "diag/run_report.h"
#include "launcher/build_release.h"
#include "gpu/display_readout.h"
#include "gpu/gpu_display.h"
#include "gl/backend/glb_state.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/context/gl_surface.h"
#include "gl/renderer/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "present/presentation.h"
#include "host/headless_boot.h"
#include "host/present_shot.h"
#include "host/host_services.h"
#include "launcher/launcher.h"
#include "overlays/autocompile.h"
#include "overlays/overlay_launch.h"
#include "overlays/overlay_loader.h"
#include "pad_script.h"
#include "savestate/selfcheck.h"
#include "config/game_config.h"
#include "core/gte/gte_projection.h"
#include "gl/wide/wide_surfaces.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_census.h"
#include "widescreen/ws_config.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/std_streams.h"

namespace {

constexpr u32 kTtyKeep = 65536u;  // the TTY ring holds the newest 64 KiB

struct Options {
    const char *exe = nullptr;
    const char *png = nullptr;
    const char *tty = nullptr;
    const char *bios = nullptr;
    const char *disc = nullptr;
    const char *pad_script = nullptr;
    const char *card = nullptr;
    const char *wav = nullptr;
    unsigned long frames = 0;  // 0: until the program ends
    bool gl = false;           // --renderer gl
    int scale = 1;             // --scale, for GL
    int present_w = 0;         // --present WxH, for GL
    int present_h = 0;
    int ws_mode = 0;           // --widescreen: 0 off, 1 projection, 2 native
    int aspect_num = 4;        // --aspect N:D
    int aspect_den = 3;
    const char *census = nullptr;
    const char *game = nullptr;  // --game: game.toml whose [widescreen] and overlay cache apply
    const char *hd_root = nullptr;  // --hd-textures
    bool hd_replace = false;        // --hd-replace
    bool hd_dump = false;           // --hd-dump
};

Options s_opt;
bool s_overlay_cache = false;
unsigned long s_frames_seen = 0;
std::vector<PadStep> s_pad_steps;
// The SPU's output for --wav: stereo frames at 44,100 Hz, taken at every vertical blank.
std::vector<s16> s_audio;
size_t s_pad_next = 0;
bool s_outputs_pending = false;
// The context lives for the whole process: the bus and the interrupt controller keep
// pointers into it, and a fatal stop still writes the outputs on the way out.
CPUState s_cpu{};

void usage(std::FILE *to) {
    std::fprintf(to,
                 "usage: psx-headless-run [EXE] [--frames N] [--png FILE] [--tty FILE] [--bios FILE]\n"
                 "                        [--disc IMAGE] [--pad-script FILE] [--card FILE] [--wav FILE]\n"
                 "                        [--renderer software|gl] [--scale N] [--present WxH]\n"
                 "                        [--widescreen off|projection|native] [--aspect N:D] [--census FILE]\n"
                 "                        [--game GAME.TOML] [--hd-textures ROOT [--hd-replace] [--hd-dump]]\n"
                 "  Runs EXE, or the BIOS booting the disc IMAGE, for N frames (0 or absent: until\n"
                 "  the program ends), then writes the displayed picture as PNG and the guest's text\n"
                 "  output. Without --bios a ROM of jump stubs stands in; with it the BIOS boots and\n"
                 "  loads EXE when its shell returns. --pad-script sets the pad at port 1 frame by\n"
                 "  frame (lines FRAME BUTTONS [LX LY RX RY]); --card is the memory card in slot 1,\n"
                 "  created formatted when missing; --wav writes the SPU's output (44,100 Hz stereo).\n"
                 "  --renderer gl draws with OpenGL at internal scale N (1-32) on an EGL context;\n"
                 "  --present WxH presents each frame into a WxH window and writes it as the PNG.\n"
                 "  --widescreen sets the widescreen mode at --aspect N:D (default 4:3); native writes\n"
                 "  the wide surface as the PNG. --census writes every drawing command as CSV; --game\n"
                 "  takes the widescreen settings of a game.toml, and with its [runtime] overlay_cache\n"
                 "  the overlay cache beside this program. --hd-textures opens a texture pack for\n"
                 "  the OpenGL renderer: --hd-replace replaces textures, --hd-dump dumps them.\n"
                 "  PSX_DEBUG_SERVER=PORT (or any) starts the debug server on 127.0.0.1.\n"
                 "  --help prints this text. Exit status 0, 1 on a fatal stop, 2 for bad arguments,\n"
                 "  files or a missing OpenGL context.\n");
}

// Why the command line was refused (one line naming the argument), set by parse_args.
std::string s_refusal;

bool refuse(const std::string &why) {
    s_refusal = why;
    return false;
}

bool parse_args(int argc, char **argv) {
    auto bad_value = [&](int i) { return refuse(std::string(argv[i - 1]) + " " + argv[i] + ": not a value it takes"); };
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const bool has_value = i + 1 < argc;
        if (std::strcmp(a, "--frames") == 0 && has_value) {
            char *end = nullptr;
            errno = 0;
            s_opt.frames = std::strtoul(argv[++i], &end, 10);
            if (errno != 0 || !end || *end != '\0' || argv[i][0] == '-') return bad_value(i);
        } else if (std::strcmp(a, "--png") == 0 && has_value) {
            s_opt.png = argv[++i];
        } else if (std::strcmp(a, "--tty") == 0 && has_value) {
            s_opt.tty = argv[++i];
        } else if (std::strcmp(a, "--bios") == 0 && has_value) {
            s_opt.bios = argv[++i];
        } else if (std::strcmp(a, "--disc") == 0 && has_value) {
            s_opt.disc = argv[++i];
        } else if (std::strcmp(a, "--pad-script") == 0 && has_value) {
            s_opt.pad_script = argv[++i];
        } else if (std::strcmp(a, "--card") == 0 && has_value) {
            s_opt.card = argv[++i];
        } else if (std::strcmp(a, "--wav") == 0 && has_value) {
            s_opt.wav = argv[++i];
        } else if (std::strcmp(a, "--renderer") == 0 && has_value) {
            const char *r = argv[++i];
            if (std::strcmp(r, "gl") == 0) s_opt.gl = true;
            else if (std::strcmp(r, "software") != 0) return bad_value(i);
        } else if (std::strcmp(a, "--scale") == 0 && has_value) {
            char *end = nullptr;
            errno = 0;
            const long v = std::strtol(argv[++i], &end, 10);
            if (errno != 0 || !end || *end != '\0' || v < 1 || v > 32) return bad_value(i);
            s_opt.scale = static_cast<int>(v);
        } else if (std::strcmp(a, "--present") == 0 && has_value) {
            int w = 0, h = 0;
            char tail = 0;
            if (std::sscanf(argv[++i], "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > 16384 || h > 16384)
                return bad_value(i);
            s_opt.present_w = w;
            s_opt.present_h = h;
        } else if (std::strcmp(a, "--widescreen") == 0 && has_value) {
            const char *m = argv[++i];
            if (std::strcmp(m, "off") == 0) s_opt.ws_mode = 0;
            else if (std::strcmp(m, "projection") == 0) s_opt.ws_mode = 1;
            else if (std::strcmp(m, "native") == 0) s_opt.ws_mode = 2;
            else return bad_value(i);
        } else if (std::strcmp(a, "--aspect") == 0 && has_value) {
            int n = 0, d = 0;
            char tail = 0;
            if (std::sscanf(argv[++i], "%d:%d%c", &n, &d, &tail) != 2 || n < 1 || d < 1 || n > 64 || d > 64)
                return bad_value(i);
            s_opt.aspect_num = n;
            s_opt.aspect_den = d;
        } else if (std::strcmp(a, "--game") == 0 && has_value) {
            s_opt.game = argv[++i];
        } else if (std::strcmp(a, "--hd-textures") == 0 && has_value) {
            s_opt.hd_root = argv[++i];
        } else if (std::strcmp(a, "--hd-replace") == 0) {
            s_opt.hd_replace = true;
        } else if (std::strcmp(a, "--hd-dump") == 0) {
            s_opt.hd_dump = true;
        } else if (std::strcmp(a, "--census") == 0 && has_value) {
            s_opt.census = argv[++i];
        } else if (a[0] != '-' && !s_opt.exe) {
            s_opt.exe = a;
        } else if (a[0] != '-') {
            return refuse(std::string("a second program ") + a + " (the EXE is " + s_opt.exe + ")");
        } else {
            return refuse(std::string(a) + (has_value ? ": unknown option" : ": unknown option, or one without its value"));
        }
    }
    // A disc needs a BIOS to boot it; without a BIOS the EXE is the program.
    if (s_opt.disc && !s_opt.bios) return refuse("--disc needs --bios to boot it");
    if (s_opt.present_w && !s_opt.gl) return refuse("--present needs --renderer gl");
    if ((s_opt.hd_root || s_opt.hd_replace || s_opt.hd_dump) && (!s_opt.gl || !s_opt.hd_root))
        return refuse("--hd-replace and --hd-dump need --hd-textures, and all three --renderer gl");
    if (s_opt.exe == nullptr && s_opt.bios == nullptr) return refuse("nothing to run: give an EXE or --bios");
    return true;
}

// The bus records every byte of the transmit register; the tool echoes the lines.
void on_tty_byte(u8 byte) { psx_guest_tty_echo(byte); }

// The pad script's steps up to the frame that begins.
void apply_pad_steps() {
    while (s_pad_next < s_pad_steps.size() && s_pad_steps[s_pad_next].frame <= s_frames_seen)
        apply_pad_step(s_pad_steps[s_pad_next++]);
}

// Everything the SPU has mixed up to now, appended to the --wav recording.
void take_audio() {
    spu_catch_up();
    const u32 n = spu_output_available();
    const size_t at = s_audio.size();
    s_audio.resize(at + 2 * static_cast<size_t>(n));
    const int got = spu_output_pop(s_audio.data() + at, static_cast<int>(n));
    s_audio.resize(at + 2 * static_cast<size_t>(got > 0 ? got : 0));
}

// The display area presented into the window as the host frame presents it: a 24-bit
// picture (a movie) as a CPU picture, anything else straight from the renderer's surface.
// With a shot requested, the swap writes the window as PNG.
std::vector<u32> s_cpu_picture;

void present_display() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    gl_renderer_note_present_depth24(info.depth24);
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        gl_renderer_present_blank();
    } else if (info.depth24) {
        gl_renderer_sync_cpu();
        s_cpu_picture.resize(static_cast<size_t>(info.width) * info.height);
        u32 *p = s_cpu_picture.data();
        for (s32 y = 0; y < info.height; ++y)
            for (s32 x = 0; x < info.width; ++x, ++p) {
                u8 r = 0, g = 0, b = 0;
                gpu_display_pixel_rgb(&info, static_cast<u32>(x), static_cast<u32>(y), &r, &g, &b);
                *p = 0xFF000000u | static_cast<u32>(r) << 16 | static_cast<u32>(g) << 8 | b;
            }
        gl_renderer_present(s_cpu_picture.data(), info.width, info.height, 0, 0, 0);
    } else if (!(s_opt.ws_mode == 2 && ws_native_wide_active() && !gpu_ws_present_native_43() &&
                 gl_renderer_present_wide_fbo(info.display_x, info.display_y, info.height, 0))) {
        // Native-wide frames show their wide surface; without one the display area shows.
        gl_renderer_present_vram(info.display_x, info.display_y, info.width, info.height, 0, 0);
    }
}

// The pad at port 1 as the script last set it, offered to the self-check (which may mash its
// buttons and records it while a window records).
void sample_pad() {
    PadStep step;
    if (s_pad_next > 0) step = s_pad_steps[s_pad_next - 1];
    PsxNetPad pad{static_cast<u16>(~step.pressed), {step.sticks[0], step.sticks[1], step.sticks[2], step.sticks[3]},
                  static_cast<u8>(step.analog ? 1 : 0), 1};
    if (psx_selfcheck_mash_override(&pad)) sio_set_pad_state_slot(0, pad.buttons);
    psx_selfcheck_note_pad(0, pad.buttons, pad.axes, pad.type);
}

// The host frame's part: pad, frame end, then the present (where the self-check reloads its
// snapshot; that does not return). A run asked to stop while a window re-simulates stops
// when the window is done.
void on_vblank() {
    ++s_frames_seen;
    debug_server_count_host_frame();
    if (s_opt.wav) take_audio();
    if (!psx_selfcheck_replay_input()) {
        apply_pad_steps();
        if (psx_selfcheck_enabled()) sample_pad();
    }
    psx_selfcheck_finish_frame(0);
    // As the host frame: captured overlay code is written and handed to the compile job.
    if (s_overlay_cache) host_overlay_frame_tick();
    const bool last = s_opt.frames != 0 && s_frames_seen == s_opt.frames;
    if (s_opt.present_w) {
        if (last && s_opt.png) present_shot_request(s_opt.png);
        present_display();
    } else if (s_opt.gl) {
        gl_renderer_submit_frame();
    }
    if (s_opt.frames != 0 && s_frames_seen >= s_opt.frames && !psx_selfcheck_resim_active())
        psx_request_return_to_lobby();
    psx_selfcheck_flush_load();
}

// The presented window of the last frame; when the run ended before a chosen frame, the
// display as it stands is presented once more for it.
bool write_presented_png(const char *path) {
    if (present_shot_seq() == 0) {
        gl_renderer_invalidate_present();
        present_shot_request(path);
        present_display();
    }
    if (present_shot_seq() == 0 || !present_shot_ok()) {
        std::fprintf(stderr, "psx-headless-run: cannot write %s\n", path);
        return false;
    }
    return true;
}

// The native-wide surface behind the display area, as RGB at the renderer's scale (the size
// through w and h); false when there is none.
bool read_wide_display(const GpuDisplayInfo &info, std::vector<u8> &rgb, u32 &w, u32 &h) {
    const int k = std::max(gr_scale(), 1);
    const int width = ws_nw_present_width() * k, height = info.height * k;
    if (width <= 0 || info.disabled) return false;
    std::vector<u32> argb(static_cast<size_t>(width) * height);
    const int n = gr_render_wide_display(argb.data(), width * 4, info.display_x, info.display_y, info.height);
    if (n != width * height) return false;
    w = static_cast<u32>(width);
    h = static_cast<u32>(height);
    rgb.resize(argb.size() * 3);
    for (size_t i = 0; i < argb.size(); ++i) {
        rgb[3 * i] = static_cast<u8>(argb[i] >> 16);
        rgb[3 * i + 1] = static_cast<u8>(argb[i] >> 8);
        rgb[3 * i + 2] = static_cast<u8>(argb[i]);
    }
    return true;
}

bool write_png(const char *path) {
    if (s_opt.gl) gl_renderer_sync_cpu();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.width <= 0 || info.height <= 0) {
        std::fprintf(stderr, "psx-headless-run: the display area is empty (%dx%d); no picture written\n", info.width,
                     info.height);
        return false;
    }
    u32 w = static_cast<u32>(info.width);
    u32 h = static_cast<u32>(info.height);
    std::vector<u8> rgb(static_cast<size_t>(w) * h * 3, 0);  // a disabled display stays black
    const bool wide =
        s_opt.ws_mode == 2 && ws_native_wide_active() && !info.depth24 && read_wide_display(info, rgb, w, h);
    if (!wide && !info.disabled) {
        u8 *p = rgb.data();
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x, p += 3) gpu_display_pixel_rgb(&info, x, y, p, p + 1, p + 2);
    }
    std::FILE *f = std::fopen(path, "wb");
    const bool written = f && png_write_rgb(f, rgb.data(), w, h) == 1;
    if ((f && std::fclose(f) != 0) || !written) {
        std::fprintf(stderr, "psx-headless-run: cannot write %s\n", path);
        return false;
    }
    return true;
}

bool write_tty(const char *path) {
    std::vector<char> text(kTtyKeep);
    u64 total = 0;
    const u32 n = psx_guest_tty_snapshot(text.data(), kTtyKeep, &total);
    std::FILE *f = std::fopen(path, "wb");
    bool ok = f != nullptr;
    if (f) {
        ok = std::fwrite(text.data(), 1, n, f) == n;
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) std::fprintf(stderr, "psx-headless-run: cannot write %s\n", path);
    if (total > n) std::fprintf(stderr, "psx-headless-run: only the last %u of %llu TTY bytes kept\n", n,
                                static_cast<unsigned long long>(total));
    return ok;
}

// A RIFF WAVE file of 16-bit PCM, stereo, 44,100 Hz.
bool write_wav(const char *path) {
    const u32 data = static_cast<u32>(s_audio.size() * 2);
    u8 head[44];
    const auto put = [&](size_t at, u32 v, int n) {
        for (int k = 0; k < n; ++k) head[at + k] = static_cast<u8>(v >> (8 * k));
    };
    std::memcpy(head, "RIFF", 4);
    put(4, 36 + data, 4);
    std::memcpy(head + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);  // PCM
    put(22, 2, 2);
    put(24, 44100, 4);
    put(28, 44100 * 4, 4);
    put(32, 4, 2);
    put(34, 16, 2);
    std::memcpy(head + 36, "data", 4);
    put(40, data, 4);
    std::FILE *f = std::fopen(path, "wb");
    bool ok = f != nullptr;
    if (f) {
        ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
        for (size_t i = 0; ok && i < s_audio.size(); ++i) {
            const u8 b[2] = {static_cast<u8>(s_audio[i]), static_cast<u8>(static_cast<u16>(s_audio[i]) >> 8)};
            ok = std::fwrite(b, 1, 2, f) == 2;
        }
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) std::fprintf(stderr, "psx-headless-run: cannot write %s\n", path);
    return ok;
}

bool write_outputs() {
    s_outputs_pending = false;
    bool ok = true;
    if (s_opt.png) ok = (s_opt.present_w ? write_presented_png(s_opt.png) : write_png(s_opt.png)) && ok;
    if (s_opt.tty) ok = write_tty(s_opt.tty) && ok;
    if (s_opt.census && gpu_ws_census_dump(0, ~0u, s_opt.census) < 0) {
        std::fprintf(stderr, "psx-headless-run: cannot write %s\n", s_opt.census);
        ok = false;
    }
    if (s_opt.wav) {
        take_audio();
        ok = write_wav(s_opt.wav) && ok;
    }
    return ok;
}

// A fatal stop ends the process from inside the run; the outputs are written on the way out.
void write_outputs_at_exit() {
    if (s_outputs_pending) write_outputs();
}

// The machine on the ROM of jump stubs, every target interpreted. The stub ROM goes through a
// temporary file because the bus loads its ROM from a path.
bool boot_stub_rom() {
    std::vector<u8> rom(PSX_BIOS_ROM_BYTES);
    psx_headless_stub_rom(rom.data(), 0);
    const char *tmp = platform_env_get("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/psx-headless-rom-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return false;
    const bool written = write(fd, rom.data(), rom.size()) == static_cast<ssize_t>(rom.size());
    close(fd);
    if (written) {
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        psx_headless_machine_boot(&s_cpu, path.c_str(), psx_headless_backend());
        kbless_enabled = 0;
    }
    unlink(path.c_str());
    return written;
}

// The game.toml given with --game, loaded once.
std::optional<QuillmereV4::GameConfig> s_game;

bool load_game() {
    try {
        s_game = QuillmereV4::load_game_config(s_opt.game);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "psx-headless-run: %s\n", e.what());
        return false;
    }
    return true;
}

// With [runtime] overlay_cache on, the overlay cache is set up as the program's start-up sets it
// up: captures and shards beside this executable, the bundled toolchain compiling them. Idle
// skipping follows [runtime] idle_skip unless PSX_IDLE_SKIP says otherwise, as at start-up.
bool apply_game_runtime(const char *argv0) {
    const QuillmereV4::GameConfig &gc = *s_game;
    if (!platform_env_get("PSX_IDLE_SKIP")) g_idle_skip_enabled = gc.runtime.idle_skip ? 1 : 0;
    if (!gc.runtime.overlay_cache) return true;
    const QuillmereV4::OverlaySetupInputs in =
        QuillmereV4::overlay_setup_inputs(gc, QuillmereV4::exe_dir_from_argv(argv0), s_opt.game);
    try {
        QuillmereV4::run_overlay_setup(in);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "psx-headless-run: overlay cache: %s\n", e.what());
        return false;
    }
    s_overlay_cache = true;
    return true;
}

// The game.toml [widescreen] values pushed into the widescreen setters as start-up pushes them;
// returns the anchor address and the HUD sprite flag for the configure call.
bool push_game_widescreen(u32 &anchor, int &hud_sprite) {
    const QuillmereV4::GameConfig &gc = *s_game;
    gpu_ws_set_auto_ui_squash(gc.auto_ui_squash);
    gpu_ws_set_auto_ui_in_place(gc.auto_ui_anchor_in_place);
    gpu_ws_set_auto_ui_proportional(gc.auto_ui_size_proportional);
    gpu_ws_set_gte_game_mode(gc.gte_game_mode);
    gpu_ws_set_precise_nclip(gc.precise_nclip);
    gpu_ws_set_clear_reveal(gc.clear_reveal);
    const QuillmereV4::WidescreenBg2dConfig &b = gc.bg2d;
    gpu_ws_bg2d_configure(b.layer_base, b.ring_base, b.map_size_addr, b.layer_stride_addr, b.ring_cols, b.layer_count,
                          b.layer_struct_stride, b.packet_cap);
    gpu_ws_set_gameplay_state_gate(gc.gameplay_state_addr, reinterpret_cast<const s32 *>(gc.gameplay_state_values.data()),
                                   static_cast<int>(gc.gameplay_state_values.size()));
    anchor = gc.sprite_anchor_addr;
    hud_sprite = gc.hud_sprt_squash ? 1 : 0;
    return true;
}

// The whole file in one read of its size (a BIOS image is half a megabyte: a character at a
// time costs more than the read).
std::string read_text_file(const char *path, bool &ok) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    ok = static_cast<bool>(in);
    if (!ok) return {};
    const std::streamoff size = in.tellg();
    if (size < 0) {
        // Not a file with a size (a pipe): read to its end.
        in.clear();
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string text(static_cast<size_t>(size), '\0');
    in.seekg(0);
    in.read(text.data(), size);
    text.resize(static_cast<size_t>(in.gcount()));
    ok = !in.bad();
    return text;
}

// The run's BIOS: its backend and a machine booted from its reset vector. Null (with a message)
// when no backend of this program was made from the image.
const PSXBiosBackend *boot_bios() {
    bool ok = false;
    const std::string image = read_text_file(s_opt.bios, ok);
    const PSXBiosBackend *backend =
        ok ? headless_backend_for_image(reinterpret_cast<const u8 *>(image.data()), image.size()) : nullptr;
    if (!backend) {
        std::fprintf(stderr, "psx-headless-run: %s is not a BIOS image this build can run\n", s_opt.bios);
        return nullptr;
    }
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    headless_boot(&s_cpu, s_opt.bios, backend);
    return backend;
}

// The OpenGL renderer on an EGL context in place of the software table; the whole CPU image
// is uploaded when the context is made.
void *s_gl_window = nullptr;

bool start_gl() {
    void *window = s_gl_window =
        s_opt.present_w ? gl_egl_window_open(s_opt.present_w, s_opt.present_h) : gl_egl_window_open(64, 64);
    if (!window) {
        std::fprintf(stderr, "psx-headless-run: no EGL context for --renderer gl\n");
        return false;
    }
    gl_surface_use(&GL_SURFACE_EGL);
    glb_set_scale(s_opt.scale);
    if (!gl_renderer_init_context(window)) {
        std::fprintf(stderr, "psx-headless-run: the OpenGL renderer could not start\n");
        return false;
    }
    gr_set_backend(GPU_RENDERER_OPENGL);
    gr_init(vram);
    return true;
}

// Opens the texture pack of --hd-textures.
bool start_hd_textures() {
    char error[512] = "";
    if (gpu_hd_textures_configure(s_opt.hd_root, s_opt.hd_replace, s_opt.hd_dump, error, sizeof error)) return true;
    std::fprintf(stderr, "psx-headless-run: %s: %s\n", s_opt.hd_root, error);
    return false;
}

// Writes the outstanding dumps and reports the pack's counters.
void finish_hd_textures() {
    gpu_hd_textures_set_dump_enabled(0);
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    std::printf("psx-headless-run: hd textures: draw_queries=%llu matched_draws=%llu ready_draws=%llu "
                "applied_draws=%llu dumped_textures=%llu%s%s\n",
                static_cast<unsigned long long>(d.draw_queries), static_cast<unsigned long long>(d.matched_draws),
                static_cast<unsigned long long>(d.ready_draws), static_cast<unsigned long long>(d.applied_draws),
                static_cast<unsigned long long>(d.dumped_textures), *d.diagnostic ? " diagnostic=" : "", d.diagnostic);
    gpu_hd_textures_shutdown();
}

}  // namespace

int main(int argc, char **argv) {
    // The standard streams, as the program has them: no reader of the log can stop the run.
    platform_std_streams_start();
    // Children (a BIOS module build, a derived disc's decoder) report an exit status only when
    // the system does not reap them itself: SIGCHLD ignored by whoever started us survives exec.
    platform_children_keep_status();
    // A fatal halt writes the run report (psx_last_run_report.json) here as in the program, naming
    // the release as the program's does.
    run_report_arm_fatal();
    run_report_set_build(qm_build_release());
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            usage(stdout);
            return 0;
        }
    if (!parse_args(argc, argv)) {
        std::fprintf(stderr, "psx-headless-run: %s\n", s_refusal.c_str());
        usage(stderr);
        return 2;
    }
    std::string err;
    std::optional<Quillmere::PS1Executable> exe;
    if (s_opt.exe) {
        exe = Quillmere::PS1ExeParser::parse_file(s_opt.exe, err);
        if (!exe) {
            std::fprintf(stderr, "psx-headless-run: %s: %s\n", s_opt.exe, err.c_str());
            return 2;
        }
    }
    if (s_opt.pad_script) {
        bool ok = false;
        const std::string text = read_text_file(s_opt.pad_script, ok);
        if (!ok || !parse_pad_script(text, s_pad_steps, err)) {
            std::fprintf(stderr, "psx-headless-run: %s: %s\n", s_opt.pad_script,
                         ok ? err.c_str() : "cannot read the pad script");
            return 2;
        }
    }
    // The picture is the plain display read-out whatever screen the environment names.
    unsetenv("PSX_SCREEN");
    // Widescreen widens gameplay only, and what counts as gameplay is the game's to say.
    if (s_opt.ws_mode != 0 && !s_opt.game)
        std::fprintf(stderr,
                     "psx-headless-run: --widescreen widens only what a game.toml's [widescreen] marks as gameplay; "
                     "without --game the picture stays 4:3 (PSX_WS_FORCE_2D=1 counts the whole run as gameplay)\n");

    if (s_opt.game && (!load_game() || !apply_game_runtime(argv[0]))) return 2;
    if (s_opt.bios) {
        if (!boot_bios()) return 2;
    } else if (!boot_stub_rom()) {
        std::fprintf(stderr, "psx-headless-run: cannot write the stub ROM\n");
        return 2;
    }
    gr_set_scale(1);
    if (s_opt.gl && !start_gl()) return 2;
    if (s_opt.hd_root && !start_hd_textures()) return 2;
    gpu_set_screen_kind(0);
    // As the front end engages widescreen: only projection mode squeezes the GTE's X.
    if (s_opt.ws_mode == 1) gte_set_display_aspect(s_opt.aspect_num, s_opt.aspect_den);
    else gte_set_display_aspect(4, 3);
    u32 ws_anchor = 0;
    int ws_hud_sprite = 0;
    if (s_opt.game && !push_game_widescreen(ws_anchor, ws_hud_sprite)) return 2;
    if (s_opt.gl && s_opt.ws_mode == 2) {
        // As the host frame does before native-wide presentation: an aspect the GPU limit
        // cannot hold is narrowed, and the window shows the wide picture at that aspect.
        gl_renderer_fit_wide_aspect(320, &s_opt.aspect_num, &s_opt.aspect_den);
        gl_renderer_set_display_aspect(s_opt.aspect_num, s_opt.aspect_den);
    }
    gpu_ws_configure(s_opt.aspect_num, s_opt.aspect_den, ws_anchor, ws_hud_sprite, s_opt.ws_mode);
    if (s_opt.census) {
        // The census records like the debug server's rings, which are otherwise left unwritten.
        psx_debug_rings_enable(1);
        gpu_ws_census_set(1);
    }
    if (s_opt.disc && !headless_mount_disc(s_opt.disc)) return 2;

    const MemcardSlotPaths cards = {s_opt.card, s_opt.card ? 1 : 0, nullptr, 0};
    memcard_init_slots(nullptr, &cards);
    if (s_opt.card && !memcard_is_present(0)) {
        std::fprintf(stderr, "psx-headless-run: the memory card %s cannot be used\n", s_opt.card);
        return 2;
    }
    sio_connect_pad(0);
    apply_pad_steps();

    PSXHeadlessExe placed{};
    bool native_text = false;
    if (exe) {
        const Quillmere::PS1ExeHeader &h = exe->header;
        placed = {h.initial_pc,  h.initial_gp, h.load_address,      h.bss_address,
                  h.bss_size,    h.stack_base, h.stack_offset,      exe->payload.data(),
                  static_cast<u32>(exe->payload.size())};
        // On a BIOS the program is placed when the shell returns: its ranges are checked now.
        // The kernel keeps its low 64 KiB there; without a BIOS nothing lives there.
        const auto in_ram_above_kernel = [](u32 addr, u32 bytes) {
            const u32 p = addr & 0x1FFFFFFFu;
            return p >= 0x10000u && p < memory_get_ram_bytes() && bytes <= memory_get_ram_bytes() - p;
        };
        if (s_opt.bios && (!in_ram_above_kernel(h.load_address, placed.bytes) ||
                           (h.bss_size != 0 && !in_ram_above_kernel(h.bss_address, h.bss_size)))) {
            std::fprintf(stderr, "psx-headless-run: %s must lie in RAM above the BIOS kernel (0x80010000 on)\n",
                         s_opt.exe);
            return 2;
        }
        const bool placed_ok = s_opt.bios ? bios_exe_arm(placed) : psx_headless_place_exe(&s_cpu, &placed, 0) != 0;
        if (!placed_ok) {
            std::fprintf(stderr, "psx-headless-run: %s does not fit in main RAM\n", s_opt.exe);
            return 2;
        }
        native_text = exe_text_arm(placed, s_opt.exe);
    }

    psx_guest_tty_reset();
    g_mmio_exp2_tx_observer = on_tty_byte;
    gpu_set_vblank_callback(on_vblank);
    s_outputs_pending = true;
    std::atexit(write_outputs_at_exit);
    debug_server_start_from_env();

    psx_scheduler_run(&s_cpu);

    memcard_flush_all();
    if (s_overlay_cache) {
        // A compile job still running may finish (for up to a minute), so that the next run
        // finds its shards; then, as the program's run end, the job and the capture writers.
        for (int i = 0; i < 3000 && autocompile_busy(); ++i) {
            autocompile_poll_main();
            usleep(20000);
        }
        autocompile_shutdown();
        overlay_autocapture_shutdown();
        overlay_capture_wait_pending();
        overlay_capture_write_json();
    }
    const bool stopped = psx_return_to_lobby_requested() != 0;
    std::printf("psx-headless-run: %s after %lu frames\n", stopped ? "stopped" : "program ended", s_frames_seen);
    if (native_text && !s_overlay_cache)
        std::printf("psx-headless-run: guest instructions %llu native, %llu interpreted\n",
                    static_cast<unsigned long long>(g_psx_native_insns),
                    static_cast<unsigned long long>(g_dirty_ram_insns_run));
    if (s_overlay_cache) {
        u64 native = 0, interp = 0;
        overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, &interp, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
        std::printf("psx-headless-run: overlay dispatches %llu native, %llu interpreted; guest instructions %llu "
                    "native, %llu interpreted\n",
                    static_cast<unsigned long long>(native), static_cast<unsigned long long>(interp),
                    static_cast<unsigned long long>(g_psx_native_insns),
                    static_cast<unsigned long long>(g_dirty_ram_insns_run));
    }
    const bool written = write_outputs();
    if (s_opt.hd_root) finish_hd_textures();
    if (s_opt.gl) {
        gl_renderer_shutdown();
        gl_egl_window_close(s_gl_window);
    }
    return written ? 0 : 1;
}
