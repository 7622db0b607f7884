// Render passes over Emberwatch: 600 frames in process with one verified pass per frame (from
// frame 400, in the game loop) that re-runs the title's drawing: the camera, the ordering-table
// clear (DMA 6), the scene through the GTE and the ordering table's DMA to the GPU, with the
// drawing area set empty so that the GPU draws nothing. With the GL double every pass commits
// without a verify mismatch, and the picture, RAM and TTY of frame 600 equal a run without passes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/dispatch/ram_dispatch.h"
#include "framegen/framegen_test_seams.h"
#include "framegen/passes/render_pass_tx.h"
#include "render_pass_gl_accepting.h"
#include "title_layout.h"
#include "title_machine.h"

namespace {

// Finds the title's guest functions and buffers by name in its ELF file, then plays the title
// twice and compares what each run leaves at frame 600. run_title installs the hooks; on_frame
// starts a transaction, whose callback redraw runs four guest functions through call. The hooks
// carry no user pointer, so they share g_run, g_out and g_tty, and runs cannot overlap. The symbol
// addresses must be in g_run before the run with passes starts.
constexpr u32 EW_OT_LEN = 512;  // guest/title/overlay.h

// Function and object symbols of an ELF32 little-endian file: name -> (value, size).
std::map<std::string, std::pair<u32, u32>> elf_symbols(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<u8> f{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::map<std::string, std::pair<u32, u32>> out;
    const auto u16at = [&](size_t o) { return static_cast<u32>(f[o] | f[o + 1] << 8); };
    // The top byte is widened before its shift, because 0x80 or more shifted by 24 does not fit a
    // signed int.
    const auto u32at = [&](size_t o) { return static_cast<u32>(f[o] | f[o + 1] << 8 | f[o + 2] << 16) | static_cast<u32>(f[o + 3]) << 24; };
    // 52 bytes is the size of an ELF32 header. A file that cannot be opened reads as empty and
    // yields an empty map, which the caller's symbol check reports. The magic is split because
    // \x7FE would be read as one hex escape.
    if (f.size() < 52 || std::memcmp(f.data(), "\x7F" "ELF", 4) != 0) return out;
    const u32 shoff = u32at(32), shentsize = u16at(46), shnum = u16at(48);
    for (u32 i = 0; i < shnum; ++i) {
        const size_t sh = shoff + static_cast<size_t>(i) * shentsize;
        // A section header takes 40 bytes; the bounds test comes first so that the type word is
        // not read past the end.
        if (sh + 40 > f.size() || u32at(sh + 4) != 2) continue;  // SHT_SYMTAB
        const u32 off = u32at(sh + 16), size = u32at(sh + 20), link = u32at(sh + 24);
        // A symbol table's link field is the index of the section that holds its names.
        const size_t strsh = shoff + static_cast<size_t>(link) * shentsize;
        const u32 stroff = u32at(strsh + 16);
        // Each 16-byte entry has its name offset at 0, value at 4 and size at 8. Unnamed entries
        // are skipped, and a repeated name keeps the last one found.
        for (u32 at = off; at + 16 <= off + size && at + 16 <= f.size(); at += 16) {
            const char *name = reinterpret_cast<const char *>(f.data() + stroff + u32at(at));
            if (*name) out[name] = {u32at(at + 4), u32at(at + 8)};
        }
    }
    return out;
}

struct Outcome {
    std::vector<u32> picture;
    std::vector<u8> ram;
    std::string tty;
};

std::string g_tty;
void on_tty(u8 byte) { g_tty.push_back(static_cast<char>(byte)); }

// The addresses are set once, while the counters move only when passes is true, so they describe
// the second run alone.
struct PassRun {
    CPUState *cpu = nullptr;
    u32 camera_fn = 0, camera_end = 0, clear_fn = 0, clear_end = 0, draw_fn = 0, draw_end = 0, ot_fn = 0,
        ot_end = 0, s_ot = 0, s_prims = 0;
    unsigned long frame = 0;
    int committed = 0, attempted = 0, spans_failed = 0;
    bool passes = false;
};
PassRun g_run;
// Points at run_title's local result and is null outside a run.
Outcome *g_out = nullptr;

// Uses the MIPS calling convention: arguments in registers 4 to 7, stack pointer in 29, return
// address in 31. With the return address set to end, the function's own return arrives where the
// span stops.
bool call(CPUState *cpu, u32 fn, u32 end, u32 sp, u32 a0, u32 a1, u32 a2 = 0, u32 a3 = 0) {
    cpu->gpr[4] = a0;
    cpu->gpr[5] = a1;
    cpu->gpr[6] = a2;
    cpu->gpr[7] = a3;
    cpu->gpr[29] = sp;
    cpu->gpr[31] = end;
    return dirty_ram_run_span(cpu, fn, end, 1ull << 32) != 0;
}

// The mask turns a segment address into an offset within 2 MiB: 0x80010000 becomes 0x10000. The
// block must not cross the end of RAM.
void put_ram(u32 addr, const void *data, size_t n) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), data, n); }

int redraw(CPUState *cpu, void *, u32) {
    PassRun &r = g_run;
    // An empty drawing area (top-left below and right of bottom-right): every primitive clips away.
    mmio_write32(0x1F801810u, 0xE3000000u | (511u << 10) | 1023u);
    mmio_write32(0x1F801810u, 0xE4000000u);
    // The guest's stack grows down, so the called functions work below sp, while state and camera
    // lie above it and still under the interrupted code's stack pointer.
    const u32 sp = (cpu->gpr[29] - 0x800u) & ~7u;
    const u32 state = sp + 0x100, camera = sp + 0x200;
    // The values follow the frame: at 400 they use 400 % 64 = 16 and 400 * 8 = 3200, so successive
    // passes draw different views.
    const s32 st[5] = {EW_CAMERA_X0, EW_CAMERA_Z0 + static_cast<s32>(r.frame % 64), static_cast<s32>(r.frame * 8), 1, 0};
    put_ram(state, st, sizeof st);
    // The order matters: the camera block is filled before the draw reads it, and the table is
    // cleared before primitives go in and sent last. The first failure skips the rest.
    bool ok = call(cpu, r.camera_fn, r.camera_end, sp, state, camera);
    ok = ok && call(cpu, r.clear_fn, r.clear_end, sp, r.s_ot, EW_OT_LEN);
    ok = ok && call(cpu, r.draw_fn, r.draw_end, sp, camera, static_cast<u32>(r.frame), r.s_ot, r.s_prims);
    ok = ok && call(cpu, r.ot_fn, r.ot_end, sp, r.s_ot, EW_OT_LEN);
    if (!ok) ++r.spans_failed;
    return ok ? 1 : 0;
}

void on_frame(unsigned long frame) {
    PassRun &r = g_run;
    if (r.passes && frame >= 400) {
        // redraw reads the frame number from g_run, so it must be set before the transaction
        // starts.
        r.frame = frame;
        const PSXRenderPassRequest rq{16, 32768, 0, 0, EW_SCREEN_W, EW_SCREEN_H};
        ++r.attempted;
        r.committed += render_transaction(r.cpu, &rq, redraw, nullptr, -1);
    }
    // The capture follows frame 600's own pass, so anything that pass left behind would show.
    if (frame == 600 && g_out) {
        for (u32 y = 0; y < EW_SCREEN_H; ++y)
            for (u32 x = 0; x < EW_SCREEN_W; ++x) g_out->picture.push_back(title_test::pixel(x, y));
        g_out->ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
        g_out->tty = g_tty;
    }
}


Outcome run_title(bool passes) {
    Outcome out;
    g_out = &out;
    g_tty.clear();
    g_mmio_exp2_tx_observer = on_tty;
    // g_run keeps a pointer to this local, which is valid only until the function returns.
    CPUState cpu{};
    g_run.cpu = &cpu;
    g_run.passes = passes;
    title_test::RunOptions o;
    o.frames = 600;
    o.on_frame = on_frame;
    EXPECT_TRUE(title_test::run(cpu, o));
    g_mmio_exp2_tx_observer = nullptr;
    g_out = nullptr;
    return out;
}

TEST(TitleRenderPasses, VerifiedPassesEveryFrameLeaveTheRunUnchanged) {
    const auto syms = elf_symbols(std::string(QM_TITLE_ELF));
    for (const char *n : {"scene_camera", "gpu_clear_ot", "scene_draw", "gpu_draw_ot", "s_ot", "s_prims"})
        ASSERT_TRUE(syms.count(n)) << n;
    const auto fn = [&](const char *n, u32 *start, u32 *end) {
        *start = syms.at(n).first;
        *end = syms.at(n).first + syms.at(n).second;
    };
    fn("scene_camera", &g_run.camera_fn, &g_run.camera_end);
    fn("gpu_clear_ot", &g_run.clear_fn, &g_run.clear_end);
    fn("scene_draw", &g_run.draw_fn, &g_run.draw_end);
    fn("gpu_draw_ot", &g_run.ot_fn, &g_run.ot_end);
    g_run.s_ot = syms.at("s_ot").first;
    g_run.s_prims = syms.at("s_prims").first;

    // The reference run comes first, before verification is switched on or the GL double is
    // installed.
    const Outcome plain = run_title(false);
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    render_pass_forget_env();
    render_pass_set_gl_ops(&qmtest::k_gl_accepting);
    render_pass_reset_session();
    testing::internal::CaptureStderr();
    const Outcome with = run_title(true);
    const std::string log = testing::internal::GetCapturedStderr();
    PSXRenderPassStats st;
    render_pass_get_stats(&st);
    render_pass_set_gl_ops(nullptr);
    unsetenv("PSX_RENDER_PASS_VERIFY");
    render_pass_forget_env();

    // Frames 400 to 600 inclusive make 201.
    EXPECT_EQ(g_run.attempted, 201);
    EXPECT_EQ(g_run.committed, 201) << log.substr(0, 3000);
    EXPECT_EQ(g_run.spans_failed, 0);
    EXPECT_EQ(st.verify_checks, 201u);
    EXPECT_EQ(st.verify_mismatch, 0u) << log.substr(0, 3000);
    EXPECT_EQ(st.aborted, 0u);
    // Two empty pictures would compare equal, so the capture must be shown to have happened.
    ASSERT_FALSE(plain.picture.empty());
    EXPECT_TRUE(with.picture == plain.picture) << "frame 600's picture";
    EXPECT_TRUE(with.ram == plain.ram) << "RAM";
    EXPECT_EQ(with.tty, plain.tty);
    EXPECT_NE(plain.tty.find("EMBERWATCH: running"), std::string::npos) << plain.tty.substr(0, 500);
}

}  // namespace
