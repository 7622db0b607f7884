/*
 * Boots a headless machine on a generated ROM, places a parsed guest EXE in it and runs it through
 * the scheduler. The order is boot, load, run, after which word or mailbox reads the results from
 * guest memory. The dispatch layout and the call hook are static, shared by all Machine objects,
 * and stay set until a test changes them.
 */
#include "guest_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "core/bios/bios_backend.h"
#include "core/bios/headless_machine.h"
#include "core/bios/psx_exe.h"
#include "core/bus/bus.h"
#include "core/cpu/scheduler.h"
#include "core/debug_hooks.h"
#include "core/dispatch/kernel_bless.h"
#include "diag/debug_server.h"
#include "support.h"

namespace guest_harness {

namespace {

// Read at each dispatch, so rows set after boot take effect too.
PSXDispatchLayout s_layout = {nullptr, 0, 0, 0, 0, 0, 0, 0};

void harness_dispatch(CPUState *cpu, u32 target) { psx_dispatch_loop(&s_layout, cpu, target, 0); }
void (*s_call_hook)(CPUState *, u32, u32) = nullptr;
// The hook replaces the loop entirely and gets the return address; plain dispatches through
// harness_dispatch pass 0 instead and never reach the hook.
void harness_dispatch_call(CPUState *cpu, u32 target, u32 ret) {
    if (s_call_hook) s_call_hook(cpu, target, ret);
    else psx_dispatch_loop(&s_layout, cpu, target, ret);
}

const PSXBiosImage kImage = {0, 0, 0, 0, 0, PSX_BIOS_ROM_BYTES, 0, 0,
                             "0000000000000000000000000000000000000000000000000000000000000000", "GUEST-HARNESS", 0};
const PSXBiosBackend kBackend = {&kImage, harness_dispatch, harness_dispatch_call, nullptr, 0, nullptr, 0};

}  // namespace

std::filesystem::path exe_path(const std::string &name) {
    const char *dir = std::getenv("QM_BUILD_DIR");
    return std::filesystem::path(dir ? dir : ".") / "guest" / (name + ".exe");
}

Exe read_exe(const std::filesystem::path &path) {
    Exe exe;
    std::string err;
    std::optional<Quillmere::PS1Executable> parsed = Quillmere::PS1ExeParser::parse_file(path, err);
    if (!parsed) {
        // Not fatal: the test goes on with a default Exe, so callers should check for an empty
        // payload.
        ADD_FAILURE() << "not a usable PS-X EXE: " << path << ": " << err;
        return exe;
    }
    const Quillmere::PS1ExeHeader &h = parsed->header;
    exe.entry = h.initial_pc;
    exe.gp = h.initial_gp;
    exe.load = h.load_address;
    exe.size = h.text_size;
    exe.bss = h.bss_address;
    exe.bss_size = h.bss_size;
    exe.stack = h.stack_base;
    exe.stack_offset = h.stack_offset;
    exe.payload = std::move(parsed->payload);
    return exe;
}

std::vector<unsigned char> make_stub_rom(u32 reset_target) {
    std::vector<unsigned char> rom(PSX_BIOS_ROM_BYTES, 0);
    psx_headless_stub_rom(rom.data(), reset_target);
    return rom;
}

// Keeps the pointer, so the rows must outlive their use. Null rows force the count to 0, whatever
// was passed.
void Machine::set_native_rows(const PSXDispatchEntry *rows, u32 count) {
    s_layout.table = rows;
    s_layout.rows = rows ? count : 0;
}

void Machine::set_dispatch_call(void (*fn)(CPUState *, u32, u32)) { s_call_hook = fn; }

Machine::~Machine() {
    // Unbinds only its own context; a machine bound later keeps its binding.
    if (debug_cpu_ptr == &cpu) debug_server_set_cpu(nullptr);
}

void Machine::boot(u32 reset_target) {
    // Lives until the end of the function, so the ROM file's folder outlasts the boot call that
    // reads it.
    const qmtest::TempDir dir;
    const auto rom = dir.path() / "bios.bin";
    qmtest::write_file(rom, make_stub_rom(reset_target));
    psx_headless_machine_boot(&cpu, rom.c_str(), &kBackend);
    // Comes after the boot call, so the value holds whatever boot leaves there.
    kbless_enabled = 0;
}

void Machine::load(const Exe &exe, bool from_reset) {
    // Filled by position and borrowing the payload's memory, which is enough for the call below.
    // The size is that of the payload held, not the header's size field.
    const PSXHeadlessExe placed = {exe.entry,        exe.gp,           exe.load,
                                   exe.bss,          exe.bss_size,     exe.stack,
                                   exe.stack_offset, exe.payload.data(), static_cast<u32>(exe.payload.size())};
    if (!psx_headless_place_exe(&cpu, &placed, from_reset ? 1 : 0)) ADD_FAILURE() << "the EXE does not fit in RAM";
}

void Machine::run() { psx_scheduler_run(&cpu); }

u32 Machine::word(u32 addr) const {
    // Stays 0 if the peek does not fill it in.
    u32 v = 0;
    psx_peek_word(addr, &v);
    return v;
}

}  // namespace guest_harness
