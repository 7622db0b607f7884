// Render passes driven by a plugin in the real program: the stand-in title in an OpenGL window
// under an X server, frame interpolation following guest flips with the display at 120 Hz. A
// test plugin records every projection of each real frame and, just before the title flips
// to the frame it has drawn, asks for that frame's in-between pictures: each pass replays the
// recorded projections at the pass's blend position and re-runs the title's drawing (buffer
// set-up, ordering-table clear, scene, ordering-table DMA) into the buffer still on screen.
// The passes must commit with verification clean, the presented in-between pictures must show
// the rotating cube's pixel centroid within a pixel of where the pass's alpha puts it between
// its two real positions, and the guest must not notice: its RAM, registers and TTY at the end
// equal a run without the plugin. QM_XR_DUMP names a folder for the run's log and the first
// generations' images.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/dispatch/ram_dispatch.h"
#include "util/number_reader.h"
#include "core/cpu/scheduler.h"
#include "diag/debug_server.h"
#include "elf_symbols.h"
#include "framegen/pass_diag.h"
#include "framegen/pass_generations.h"
#include "framegen/passes/mod_render_pass.h"
#include "framegen/passes/pass_gen_present.h"
#include "framegen/passes/pass_plan.h"
#include "framegen/projection_capture.h"
#include "gl/context/gl_api.h"
#include "gpu/gpu.h"
#include "host/host_test_seams.h"
#include "launcher/launcher.h"
#include "launcher_runner.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "present/interp.h"
#include "gl/renderer/gl_state.h"
#include "present/interp_state.h"
#include "present/present_state.h"
#include "present/present_swap.h"
#include "support.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;

extern "C" void __real_gpu_set_vblank_callback(void (*fn)(void));
extern "C" int __real_interp_present_pair(GLuint previous, GLuint current, float alpha, int mode);
extern "C" int __real_gl_swap_with_osd(void);
extern "C" u32 __real_gl_renderer_pass_plan(u32 period, u32 lead, u32 *out_alphas, u32 capacity, u32 *out_wanted);

namespace {

constexpr u32 kOtLen = 512;  // the title's ordering-table length
constexpr int kScreenW = 320, kScreenH = 240;

struct TitleSymbols {
    u32 scene_camera = 0, scene_draw = 0, gpu_begin = 0, gpu_clear_ot = 0, gpu_draw_ot = 0, gpu_sync = 0,
        gpu_show = 0, s_ot = 0, s_prims = 0;
};
TitleSymbols s_sym;
std::map<std::string, u32> s_all_symbols;

// Where a function's code ends: the next symbol after it.
u32 function_end(u32 fn) {
    u32 end = 0xFFFFFFFFu;
    for (const auto &[name, value] : s_all_symbols)
        if (value > fn && value < end) end = value;
    return end;
}

// The plugin's state: the projection capture, the drawing arguments of the real frame and
// what the passes did.
ProjectionHistory *s_history = nullptr;
u32 s_draw_args[4] = {};
bool s_have_args = false, s_in_pass = false;
u32 s_front = 0;
long s_frames = 0, s_passes_committed = 0, s_pass_frames = 0, s_spans_failed = 0;


bool span(CPUState *cpu, u32 fn, u32 sp, u32 a0, u32 a1, u32 a2 = 0, u32 a3 = 0) {
    cpu->gpr[4] = a0;
    cpu->gpr[5] = a1;
    cpu->gpr[6] = a2;
    cpu->gpr[7] = a3;
    cpu->gpr[29] = sp;
    const u32 end = function_end(fn);
    cpu->gpr[31] = end;  // the span ends where the function returns to
    if (psx_mod_run_guest_span(cpu, fn, end)) return true;
    SpanFailure f{};
    dirty_ram_span_last_failure(&f);
    if (s_spans_failed < 4)
        std::printf("XR_SPAN_FAILED fn %08x code %u reached %08x start %08x end %08x ra %08x insns %llu\n", fn, f.code,
                    f.reached, f.start, f.end, f.ra, static_cast<unsigned long long>(f.insns));
    return false;
}

int redraw(CPUState *cpu, void *, u32 alpha_q16) {
    psx_projection_replay_begin(s_history, alpha_q16);
    s_in_pass = true;
    const u32 sp = (cpu->gpr[29] - 0x400u) & ~7u;
    bool ok = span(cpu, s_sym.gpu_begin, sp, s_front, 0);
    ok = ok && span(cpu, s_sym.gpu_clear_ot, sp, s_sym.s_ot, kOtLen);
    ok = ok && span(cpu, s_sym.scene_draw, sp, s_draw_args[0], s_draw_args[1], s_draw_args[2], s_draw_args[3]);
    ok = ok && span(cpu, s_sym.gpu_draw_ot, sp, s_sym.s_ot, kOtLen);
    ok = ok && span(cpu, s_sym.gpu_sync, sp, 0, 0);
    s_in_pass = false;
    psx_projection_replay_end(s_history);
    if (!ok) ++s_spans_failed;
    return ok ? 1 : 0;
}

void on_activate() {
    psx_mod_activate_render_pass_rate("test.passes", "passes", "rate", 1);
    s_history = psx_projection_create(4096);
}

void on_scene_camera(CPUState *, u32) {
    if (!s_in_pass) psx_projection_capture_begin(s_history);
}

void on_scene_draw(CPUState *cpu, u32) {
    if (s_in_pass) return;
    for (int i = 0; i < 4; ++i) s_draw_args[i] = cpu->gpr[4 + i];
    s_have_args = true;
}

// gpu_show(b): frame b is drawn; the buffer on screen is the other one.
void on_gpu_show(CPUState *cpu, u32) {
    if (s_in_pass) return;
    psx_projection_capture_end(s_history, 1, 2048.0);
    ++s_frames;
    if (!s_have_args || s_frames < 3) return;
    s_front = cpu->gpr[4] ? 0u : 1u;
    const PSXRenderPassFrame frame{20, 1, 0, 0, static_cast<u16>(s_front * kScreenH), kScreenW, kScreenH};
    const int committed = psx_mod_render_pass_frame(cpu, &frame, redraw, nullptr);
    s_passes_committed += committed;
    ++s_pass_frames;
}

// The presents served from pass generations (interp_present_pair called by pass_gen_present)
// and the real frames the presentation captured, measured from their textures while a
// collection runs: the cube's centroid in capture pixels.
struct Shown {
    u64 generation = 0, capture = 0;  // the generation's order; the real frames captured by then
    u32 alpha = 0;                    // the image's blend position (0: the real frame)
    double cx = 0, cy = 0;
    long pixels = 0;
};
struct Centroid {
    double cx = 0, cy = 0;
    long pixels = 0;
};
std::vector<Shown> s_shown;
std::map<u64, Centroid> s_real;
std::string s_png_dir;
bool s_collect = false;

// The cube's pixels: the crate's browns (red well above green, some blue) and the rune's
// blues (blue above red above green); the stage's orange sparks are brighter. The ground's
// tiles are green, its edges and fill dull browns, the sky blue above green, the yellow
// pyramid without blue and the magenta one with blue equal to red.
bool cube_pixel(const u8 *p) {
    const int r = p[0], g = p[1], b = p[2];
    return (r >= g + 24 && r < 0xE0 && b >= 0x10 && b < g) || (b > r && r > g);
}

// The centroid of the cube's pixels in a capture-sized texture; the cube stands in the
// middle third, between the HUD panel and the bottom rows.
Centroid texture_centroid(GLuint texture) {
    const int w = s_interp_w, h = s_interp_h;
    Centroid c;
    if (!texture || w <= 0 || h <= 0) return c;
    static GLuint fbo = 0;
    if (!fbo) p_glGenFramebuffers(1, &fbo);
    std::vector<u8> rgb(static_cast<size_t>(w) * h * 3);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_read_pixels_finished(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    double sx = 0, sy = 0;
    for (int y = h / 6; y < 5 * h / 6; ++y)
        for (int x = w / 3; x < 2 * w / 3; ++x) {
            if (!cube_pixel(&rgb[(static_cast<size_t>(y) * w + x) * 3])) continue;
            sx += x;
            sy += y;
            ++c.pixels;
        }
    if (c.pixels) {
        c.cx = sx / c.pixels;
        c.cy = sy / c.pixels;
    }
    return c;
}

}  // namespace

extern "C" int __wrap_interp_present_pair(GLuint previous, GLuint current, float alpha, int mode) {
    if (s_collect && s_pgen_cur >= 0 && s_pgen_cur < static_cast<s32>(PGEN_SLOTS) && previous == current) {
        // Hold presents one image: which one of the current generation's.
        const PassGeneration &g = s_pgen[s_pgen_cur];
        for (u32 i = 0; i < g.count && i < PGEN_IMAGES; ++i) {
            if (s_pgen_tex[s_pgen_cur][i] != previous) continue;
            Shown sh;
            sh.generation = g.order;
            sh.capture = s_interp_captures;
            sh.alpha = g.alpha[i];
            const Centroid c = texture_centroid(previous);
            sh.cx = c.cx;
            sh.cy = c.cy;
            sh.pixels = c.pixels;
            s_shown.push_back(sh);
            break;
        }
    }
    return __real_interp_present_pair(previous, current, alpha, mode);
}

extern "C" int __wrap_gl_swap_with_osd(void) {
    if (s_collect && s_interp_captures > 0 && !s_real.count(s_interp_captures) && s_interp_cur >= 0 && s_interp_cur < 3)
        s_real[s_interp_captures] = texture_centroid(s_interp_tex[s_interp_cur]);
    return __real_gl_swap_with_osd();
}

// How many passes fit a frame depends on how fast the machine draws: under the sanitizers a
// pass can cost more than a whole frame, and the plan then refuses nearly every one. This run
// asks what the passes draw, so each plan finds a second of idle time (more than any frame's
// presents reserve) and its cost still being measured, and plans one pass whatever the machine.
extern "C" u32 __wrap_gl_renderer_pass_plan(u32 period, u32 lead, u32 *out_alphas, u32 capacity, u32 *out_wanted) {
    s_pass_cost = RenderPassCostModel{};
    s_idle_ticks_accum += gl_renderer_perf_frequency();
    return __real_gl_renderer_pass_plan(period, lead, out_alphas, capacity, out_wanted);
}

namespace {

void (*s_inner)(void) = nullptr;
long s_count = 0, s_end = 0, s_collect_at = 0, s_more = 0;
bool s_done = false;

// In-between pictures that can be checked: an image a pass drew (alpha above 0) presented
// after real frame K, with frames K - 1 and K both measured.
long checkable_shown() {
    long n = 0;
    for (const Shown &m : s_shown)
        if (m.alpha != 0 && m.capture > 0 && s_real.count(m.capture - 1) && s_real.count(m.capture)) ++n;
    return n;
}

// What the passes did by the end of the run, and what was collected.
void print_collection() {
    PSXRenderPassStats st{};
    render_pass_get_stats(&st);
    PSXRenderPassGlDiag gd{};
    gl_renderer_pass_diag(&gd);
    std::printf("XR_PASSES frames %ld passes %ld committed %ld spans_failed %ld plans %llu planned %llu "
                "wanted %llu refused %llu status_refused %llu begin_refused %llu verify_checks %llu "
                "verify_mismatch %llu aborted %llu promotions %llu pass_presents %llu blended %llu expired %llu\n",
                s_frames, s_pass_frames, s_passes_committed, s_spans_failed,
                static_cast<unsigned long long>(st.plans), static_cast<unsigned long long>(st.planned),
                static_cast<unsigned long long>(st.wanted), static_cast<unsigned long long>(st.refused),
                static_cast<unsigned long long>(st.status_refused), static_cast<unsigned long long>(st.begin_refused),
                static_cast<unsigned long long>(st.verify_checks), static_cast<unsigned long long>(st.verify_mismatch),
                static_cast<unsigned long long>(st.aborted), static_cast<unsigned long long>(gd.promotions),
                static_cast<unsigned long long>(gd.pass_presents), static_cast<unsigned long long>(gd.blended_presents),
                static_cast<unsigned long long>(gd.expired));
    std::printf("XR_DROPPED %llu %llu %llu %llu %llu %llu\n", static_cast<unsigned long long>(st.dropped[0]),
                static_cast<unsigned long long>(st.dropped[1]), static_cast<unsigned long long>(st.dropped[2]),
                static_cast<unsigned long long>(st.dropped[3]), static_cast<unsigned long long>(st.dropped[4]),
                static_cast<unsigned long long>(st.dropped[5]));
    for (const Shown &s : s_shown)
        std::printf("XR_SHOWN %llu %llu %u %ld %.3f %.3f\n", static_cast<unsigned long long>(s.generation),
                    static_cast<unsigned long long>(s.capture), s.alpha, s.pixels, s.cx, s.cy);
    for (const auto &[k, c] : s_real)
        std::printf("XR_REAL %llu %ld %.3f %.3f\n", static_cast<unsigned long long>(k), c.pixels, c.cx, c.cy);
    std::fflush(stdout);
}

long env_long(const char *name) { return num_or<long>(std::getenv(name), kNumCDec, 0L); }

void followed_vblank() {
    s_inner();
    ++s_count;
    if (s_count == s_collect_at) {
        s_collect = true;
        if (!s_png_dir.empty()) gl_renderer_pass_dump_arm(s_png_dir.c_str(), 3);
    }
    if (s_done || s_count < s_end) return;
    if (s_count == s_end) {
        const u8 *ram = memory_get_ram_ptr();
        u64 hash = 0xcbf29ce484222325ull;
        for (u32 i = 0; i < memory_get_ram_bytes(); ++i) hash = (hash ^ ram[i]) * 0x100000001b3ull;
        std::printf("XR_RAM %016llx\nXR_REGS", static_cast<unsigned long long>(hash));
        const CPUState *cpu = debug_cpu_ptr;
        if (cpu) {
            for (u32 r : cpu->gpr) std::printf(" %08x", r);
            std::printf(" pc %08x hi %08x lo %08x", cpu->pc, cpu->hi, cpu->lo);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    // How often a pass picture is presented between two real frames depends on how fast the
    // machine draws; the collection goes on (up to QM_XR_MORE frames) until a few can be checked.
    if (checkable_shown() < 3 && s_count < s_end + s_more) return;
    print_collection();
    s_done = true;
    psx_request_return_to_lobby();
}

}  // namespace

extern "C" void __wrap_gpu_set_vblank_callback(void (*fn)(void)) {
    s_inner = fn;
    s_end = env_long("QM_XR_END");
    s_collect_at = env_long("QM_XR_COLLECT");
    s_more = env_long("QM_XR_MORE");
    __real_gpu_set_vblank_callback(fn && s_end > 0 ? followed_vblank : fn);
}

namespace {

const std::string k_title = QM_TITLE_DIR;

struct RunResult {
    std::string output, ram, regs, tty, passes;
    std::vector<Shown> shown;
    std::map<u64, Centroid> real;
};

std::string line_after(const std::string &out, const std::string &key) {
    const size_t p = out.find(key);
    if (p == std::string::npos) return {};
    const size_t e = out.find('\n', p);
    return out.substr(p + key.size(), e == std::string::npos ? std::string::npos : e - p - key.size());
}

RunResult run_title(bool plugin, const fs::path &dump_dir) {
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    inst.write("settings.toml", "[video]\nrenderer = \"opengl\"\nantialiasing = false\nrender_thread = false\n");
    if (plugin)
        qmtest::write_mod_package(inst, "test.passes", "1.0.0",
                                  "format_version = 9\nid = \"test.passes\"\nversion = \"1.0.0\"\nname = \"Passes\"\n\n"
                                  "[[target]]\ngame_id = \"SLXQ-07731\"\n\n[[feature]]\nid = \"passes\"\n"
                                  "name = \"Passes\"\ndefault_enabled = true\n\n[[plugin]]\nfeature = \"passes\"\n"
                                  "id = \"test.passes\"\n");
    const std::map<std::string, std::string> env = {
        {"SDL_VIDEODRIVER", "x11"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"PSX_HOST_REFRESH_HZ", "120"},
        {"PSX_RENDER_PASS_VERIFY", "1"},
        // The whole time a frame's passes took may go to the next frame's: on a machine that
        // draws slower than the guest runs there is no idle time to lend them.
        {"PSX_RENDER_PASS_BUDGET", "100"},
        {"PS1_KESTRIX_WINDOW_WIDTH", "640"},
        {"PS1_KESTRIX_WINDOW_HEIGHT", "480"},
        {"QM_XR_END", std::to_string(qmtest::kTitleBootFrames + 600)},
        {"QM_XR_COLLECT", std::to_string(qmtest::kTitleBootFrames + 100)},
        {"QM_XR_MORE", plugin ? "3000" : "0"},
    };
    static fs::path s_exe;
    s_exe = inst.exe();
    const auto r = qmtest::run_in_child(env, [&] {
        QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
        if (chdir(inst.dir().c_str()) != 0) return 126;
        s_png_dir = dump_dir.string();
        if (plugin) {
            const auto syms = test_support::read_elf_symbols(QM_TITLE_ELF);
            s_all_symbols = syms;
            const auto at = [&](const char *n) {
                const auto it = syms.find(n);
                return it == syms.end() ? 0u : it->second;
            };
            s_sym = {at("scene_camera"), at("scene_draw"), at("gpu_begin"), at("gpu_clear_ot"), at("gpu_draw_ot"),
                     at("gpu_sync"), at("gpu_show"), at("s_ot"), at("s_prims")};
            if (!s_sym.scene_camera || !s_sym.scene_draw || !s_sym.gpu_begin || !s_sym.gpu_clear_ot ||
                !s_sym.gpu_draw_ot || !s_sym.gpu_sync || !s_sym.gpu_show || !s_sym.s_ot || !s_sym.s_prims)
                return 125;
            psx_mod_register_activation_plugin("test.passes", on_activate);
            psx_mod_register_function_entry_plugin("test.passes", s_sym.scene_camera, on_scene_camera);
            psx_mod_register_function_entry_plugin("test.passes", s_sym.scene_draw, on_scene_draw);
            psx_mod_register_function_entry_plugin("test.passes", s_sym.gpu_show, on_gpu_show);
        }
        std::string exe = s_exe.string();
        char *argv[] = {exe.data(), nullptr};
        return launcher_main(1, argv);
    });
    RunResult out;
    out.output = r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output.substr(0, 20000);
    out.ram = line_after(r.output, "XR_RAM ");
    out.regs = line_after(r.output, "XR_REGS");
    out.passes = line_after(r.output, "XR_PASSES ");
    // The title's TTY lines up to the end of the run.
    const size_t end = r.output.find("XR_RAM ");
    size_t p = 0;
    while ((p = r.output.find("EMBERWATCH", p)) != std::string::npos && p < end) {
        const size_t e = r.output.find('\n', p);
        out.tty += r.output.substr(p, e - p + 1);
        p = e;
    }
    for (size_t q = 0; (q = r.output.find("XR_REAL ", q)) != std::string::npos; ++q) {
        unsigned long long k = 0;
        Centroid c;
        if (std::sscanf(r.output.c_str() + q, "XR_REAL %llu %ld %lf %lf", &k, &c.pixels, &c.cx, &c.cy) == 4)
            out.real[k] = c;
    }
    for (size_t q = 0; (q = r.output.find("XR_SHOWN ", q)) != std::string::npos; ++q) {
        Shown s;
        unsigned long long g = 0, c = 0;
        if (std::sscanf(r.output.c_str() + q, "XR_SHOWN %llu %llu %u %ld %lf %lf", &g, &c, &s.alpha, &s.pixels, &s.cx,
                        &s.cy) == 6) {
            s.generation = g;
            s.capture = c;
            out.shown.push_back(s);
        }
    }
    return out;
}

long long field(const std::string &line, const std::string &key) {
    const size_t p = line.find(key + " ");
    return p == std::string::npos ? -1 : std::atoll(line.c_str() + p + key.size() + 1);
}

}  // namespace

TEST(ModRenderPassRun, PluginPassesPresentInBetweenCubesAndLeaveTheGuestUnchanged) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    const char *keep = std::getenv("QM_XR_DUMP");
    const RunResult with = run_title(true, keep ? fs::path(keep) : fs::path());
    std::printf("with the plugin: %s\n", with.passes.c_str());
    if (keep)
        if (std::FILE *f = std::fopen((fs::path(keep) / "with.log").c_str(), "w")) {
            std::fputs(with.output.c_str(), f);
            std::fclose(f);
        }
    ASSERT_FALSE(with.passes.empty()) << with.output.substr(0, 20000);
    EXPECT_NE(with.output.find("quillmere: GL temporal blending follows guest frame flips"), std::string::npos)
        << with.output.substr(0, 6000);
    // Every game frame asks for its in-between picture; the plan gives one when the present
    // schedule and the time budget have room for it (how often depends on how fast the machine
    // draws). Every planned pass commits, with verification clean.
    const long long frames = field(with.passes, "frames"), passes = field(with.passes, "passes");
    const long long committed = field(with.passes, "committed");
    EXPECT_GE(frames, 500);
    EXPECT_GE(passes, 500);
    EXPECT_GE(committed, 5) << with.passes;
    EXPECT_EQ(field(with.passes, "planned"), committed) << with.passes;
    EXPECT_EQ(field(with.passes, "spans_failed"), 0);
    EXPECT_EQ(field(with.passes, "verify_checks"), committed);
    EXPECT_EQ(field(with.passes, "verify_mismatch"), 0);
    EXPECT_EQ(field(with.passes, "aborted"), 0);
    EXPECT_GT(field(with.passes, "pass_presents"), 0);

    // The in-between pictures: a generation presented after real frame K was captured starts
    // from frame K - 1 (its image 0, the frame on screen when its pass ran) and its pass drew
    // the scene at its alpha between frames K - 1 and K, so the cube's centroid lies there.
    int checked = 0;
    for (const Shown &m : with.shown) {
        const auto before = with.real.find(m.capture - 1), after = with.real.find(m.capture);
        if (before == with.real.end() || after == with.real.end()) continue;
        const double a = m.alpha / 65536.0;
        const double ex = before->second.cx + (after->second.cx - before->second.cx) * a;
        const double ey = before->second.cy + (after->second.cy - before->second.cy) * a;
        std::printf("generation %llu after capture %llu: alpha %u centroid %.3f %.3f (%ld px), real %.3f %.3f -> "
                    "%.3f %.3f, expected %.3f %.3f\n",
                    static_cast<unsigned long long>(m.generation), static_cast<unsigned long long>(m.capture), m.alpha,
                    m.cx, m.cy, m.pixels, before->second.cx, before->second.cy, after->second.cx, after->second.cy, ex,
                    ey);
        SCOPED_TRACE("generation " + std::to_string(m.generation));
        ASSERT_GT(m.pixels, 500);
        if (m.alpha == 0) {
            // Image 0 is the real frame K - 1 itself.
            EXPECT_EQ(m.pixels, before->second.pixels);
            continue;
        }
        EXPECT_NEAR(m.cx, ex, 1.0);
        EXPECT_NEAR(m.cy, ey, 1.0);
        ++checked;
    }
    EXPECT_GE(checked, 1);

    const RunResult without = run_title(false, {});
    ASSERT_FALSE(without.ram.empty()) << without.output.substr(0, 20000);
    EXPECT_EQ(with.ram, without.ram);
    EXPECT_EQ(with.regs, without.regs);
    EXPECT_EQ(with.tty, without.tty);
    EXPECT_NE(without.tty.find("EMBERWATCH: running"), std::string::npos) << without.tty;
}
