// QuillBIOS booted in process from 0xBFC00000 with its translated unit as the built-in backend
// and kernel bless on: the boot path copies kernel and shell, runs the shell, copies the
// embedded demo program and enters it; the scheduler returns at the program's end. The demo's
// result block, the kernel's TTY text and the shell's picture are compared with what they must
// be (VRAM, full of another picture at reset, cleared by the boot path), for the plain boot, a
// boot with the shell skipped, and a boot during which one kernel instruction is swapped for
// an equivalent word (its body then runs interpreted).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/scheduler.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/kernel_bless.h"
#include "core/dispatch/ram_dispatch.h"
#include "util/hash.h"
#include "gpu/gpu.h"
#include "host/headless_boot.h"
#include "quillbios.h"
#include "quillbios_expect.h"
#include "quillbios_layout.h"
#include "quillbios_symbols.h"

extern "C" const PSXBiosBackend QuillBIOS_psx_bios_backend;

extern "C" int __real_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 stop);
extern "C" int __wrap_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 stop);

namespace {

using namespace quillbios_test;

// Targets the RAM-code dispatcher was asked to run (kernel code that is not blessed, patched
// code, the demo program).
u32 s_interpreted_printf = 0, s_interpreted_version_slot = 0;

// Bytes written to the TTY port (a fixed buffer: the bus calls this inside guest stores).
char s_port[8192];
u32 s_port_n = 0;
void on_port_byte(u8 b) {
    if (s_port_n < sizeof s_port) s_port[s_port_n++] = static_cast<char>(b);
}

// An equivalent of an instruction word: ADDU/AND/OR/XOR with their two sources swapped (the
// word itself when it is none of these).
u32 equivalent_word(u32 w) {
    const u32 fn = w & 63u, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
    if ((w >> 26) != 0 || (fn != 0x21 && fn != 0x24 && fn != 0x25 && fn != 0x26) || rs == rt) return w;
    return (w & ~0x03FF0000u) | (rt << 21) | (rs << 16);
}

// Swaps one instruction of k_printf (A0 printf) by a guest store when the boot path calls the
// shell (the kernel has been copied and has run by then), through the dispatcher's hook.
u32 s_swapped_at = 0;
int swap_at_shell_entry(CPUState *cpu, u32 target) {
    if (target != (QB_SYM_SHELL_MAIN & PSX_PHYS_MASK) || s_swapped_at != 0) return 0;
    for (u32 a = QB_SYM_K_PRINTF; a < QB_SYM_K_PRINTF + 0x100; a += 4) {
        const u32 w = cpu->read_word(a);
        if (equivalent_word(w) != w) {
            cpu->write_word(a, equivalent_word(w));
            s_swapped_at = a;
            break;
        }
    }
    return 0;
}

enum class Variant { plain, boot_skip, swapped_kernel_word };

// Where this boot's records start in the interrupt-context and HLE rings, which last for the
// process.
u64 s_irqctx_from = 0, s_hle_from = 0;

void boot_and_run(Variant v) {
    CPUState cpu;
    const PSXBiosBackend *b = psx_bios_bundled();
    ASSERT_EQ(b, &QuillBIOS_psx_bios_backend);
    headless_boot(&cpu, QM_QUILLBIOS_IMAGE, b);
    // This boot's counts only, whatever an earlier test of the process ran.
    s_interpreted_printf = s_interpreted_version_slot = 0;
    s_swapped_at = 0;
    s_irqctx_from = g_irqctx_seq;
    s_hle_from = psx_hle_ring_seq();
    if (v == Variant::boot_skip) psx_bios_hle_configure(0, 1);
    if (v == Variant::swapped_kernel_word) g_psx_bios_hle_hook = swap_at_shell_entry;
    u16 *vram = gpu_get_vram_ptr();
    for (u32 i = 0; i < 1024u * 512u; ++i) vram[i] = static_cast<u16>(0x7C1Fu ^ i);
    s_port_n = 0;  // this boot's bytes only
    g_mmio_exp2_tx_observer = on_port_byte;
    psx_scheduler_run(&cpu);
    g_mmio_exp2_tx_observer = nullptr;
    EXPECT_EQ(cpu.pc, 0u);
    expect_demo_results(v != Variant::boot_skip);
    // All of VRAM black, with or without the shell.
    u32 lit = 0;
    for (u32 i = 0; i < 1024u * 512u; ++i) lit += vram[i] != 0;
    EXPECT_EQ(lit, 0u);
    EXPECT_EQ(std::string(s_port, s_port_n), tty_buffer()) << "every TTY byte went to the port too";
}

TEST(QuillBios, TheBuiltInBackendIsTheImageBuiltBesideTheProgram) {
    const std::vector<u8> rom = read_file(QM_QUILLBIOS_IMAGE);
    ASSERT_EQ(rom.size(), 524288u);
    const PSXBiosImage &img = *QuillBIOS_psx_bios_backend.image;
    EXPECT_STREQ(img.image_id, "QUILLBIOS");
    EXPECT_NE(img.bundled, 0u);
    EXPECT_EQ(img.size, rom.size());
    EXPECT_EQ(img.crc32, crc32_compute(rom.data(), rom.size()));
    EXPECT_EQ(img.shell_entry_phys, 0x30000u);
    EXPECT_EQ(img.deliver_event_ret, QB_SYM_DELIVER_EVENT_RET);
    EXPECT_EQ(img.kbless_ram_lo, 0x500u);
    EXPECT_GT(QuillBIOS_psx_bios_backend.kernel_body_count, 10u);
    ASSERT_EQ(QuillBIOS_psx_bios_backend.kernel_patch_range_count, 1u);
    const PSXBiosKernelPatchRange &patch = QuillBIOS_psx_bios_backend.kernel_patch_ranges[0];
    EXPECT_EQ(patch.start, QB_SYM_K_VERSION_SLOT);
    // A written slot stops the native code before it; without a row there the address goes to
    // the interpreter (a row would run the same guard again), which hands back where it ends.
    EXPECT_EQ(psx_dispatch_table_find(QuillBIOS_dispatch_table, QuillBIOS_dispatch_table_rows, patch.start), nullptr);
    EXPECT_NE(psx_dispatch_table_find(QuillBIOS_dispatch_table, QuillBIOS_dispatch_table_rows, patch.end), nullptr);
    EXPECT_EQ(headless_backend_for_image(rom.data(), rom.size()), &QuillBIOS_psx_bios_backend);
    std::vector<u8> other = rom;
    other[0x7FFFF] ^= 1;
    EXPECT_EQ(headless_backend_for_image(other.data(), other.size()), nullptr) << "an image of another CRC";
    EXPECT_EQ(headless_backend_for_image(rom.data(), rom.size() - 4), nullptr) << "a short image";
}

TEST(QuillBios, BootsTheDemoFromResetThroughTranslatedCode) {
    ASSERT_NO_FATAL_FAILURE(boot_and_run(Variant::plain));
    // The vectors, written before BEV was cleared: the RAM vector exactly LUI k0 / ADDIU k0 /
    // JR k0 / NOP, A0 and C0 in the LUI/ADDIU form, B0 in the ADDIU-from-zero form.
    EXPECT_EQ(word(0x80000080u) >> 16, 0x3C1Au);
    EXPECT_EQ(word(0x80000084u) >> 16, 0x275Au);
    EXPECT_EQ(word(0x80000088u), 0x03400008u);
    EXPECT_EQ(word(0x8000008Cu), 0u);
    EXPECT_EQ(word(0x800000A0u) >> 16, 0x3C08u);
    EXPECT_EQ(word(0x800000B0u) >> 16, 0x2408u);
    EXPECT_EQ(word(0x800000C0u) >> 16, 0x3C08u);
    EXPECT_EQ(word(0x80000114u), 4u * 192u) << "TCB array size";
    EXPECT_EQ(word(0x80000124u), 16u * 28u) << "EvCB table size";
    EXPECT_EQ(word(word(word(0x80000108u))), 0x4000u) << "the current thread is in use";
    // Table functions and continuation stubs ran natively; kernel bodies were blessed, none
    // refused; the demo itself ran in the interpreter.
    PSXKernelBlessStats st{};
    psx_kernel_bless_stats(&st);
    EXPECT_EQ(kbless_enabled, 1);
    EXPECT_GT(g_dispatch_static_hits, 100u);
    EXPECT_GT(kbless_native_hits, 0u);
    EXPECT_GT(st.blessed, 5u);
    EXPECT_EQ(st.mismatched, 0u);
    EXPECT_GT(g_dirty_ram_insns_run, 0u);
    EXPECT_EQ(s_interpreted_printf, 0u) << "printf ran natively";
    // The custom exit's context restore continued the guest inside the interrupt's own frame:
    // its deliveries record one state-restoring escape each.
    u32 redirected = 0;
    for (u64 n = std::max(s_irqctx_from, g_irqctx_seq > PSX_IRQCTX_RING_SIZE ? g_irqctx_seq - PSX_IRQCTX_RING_SIZE : 0);
         n < g_irqctx_seq; ++n)
        if (g_irqctx_ring[n & (PSX_IRQCTX_RING_SIZE - 1)].redirects != 0) ++redirected;
    EXPECT_EQ(redirected, 2u);
    EXPECT_EQ(s_interpreted_version_slot, 2u) << "the patched slot stopped the native code of both version calls";
}

TEST(QuillBios, WithBootSkipTheShellIsSkippedOnceAndTheResultIsTheSame) {
    ASSERT_NO_FATAL_FAILURE(boot_and_run(Variant::boot_skip));
    u32 skips = 0;
    for (u64 n = s_hle_from; n < psx_hle_ring_seq(); ++n)
        if (const PSXHleRingEntry *e = psx_hle_ring_entry(n); e && e->outcome == 2) {
            ++skips;
            EXPECT_EQ(e->vector, 0x30000u);
        }
    EXPECT_EQ(skips, 1u);
}

TEST(QuillBios, AKernelBodyWithASwappedWordRunsInterpretedWithTheSameResult) {
    ASSERT_NO_FATAL_FAILURE(boot_and_run(Variant::swapped_kernel_word));
    ASSERT_NE(s_swapped_at, 0u) << "printf has a word with an equivalent";
    PSXKernelBlessStats st{};
    psx_kernel_bless_stats(&st);
    // Verdicts are kept per row (a body's entry and continuation rows): every refused row is
    // one of the swapped body's.
    u32 refused = 0;
    for (u32 i = 0; i < QuillBIOS_psx_bios_backend.kernel_body_count; ++i) {
        const PSXBiosKernelBody &k = QuillBIOS_psx_bios_backend.kernel_bodies[i];
        if (kbless_state[i] != PSX_KBLESS_MISMATCH) continue;
        ++refused;
        EXPECT_TRUE(k.body_start <= s_swapped_at && s_swapped_at < k.body_end) << std::hex << k.dispatch_addr;
    }
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(st.mismatched, refused);
    EXPECT_EQ(s_interpreted_printf, 2u) << "both printf calls after the swap ran interpreted";
    EXPECT_GT(kbless_native_hits, 0u) << "the other bodies still run natively";
}

}  // namespace

extern "C" int __wrap_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 stop) {
    if ((target & PSX_PHYS_MASK) == QB_SYM_K_PRINTF) ++s_interpreted_printf;
    if ((target & PSX_PHYS_MASK) == QB_SYM_K_VERSION_SLOT) ++s_interpreted_version_slot;
    return __real_dirty_ram_dispatch(cpu, target, stop);
}
