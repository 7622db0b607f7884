// The plan's main-executable writes: checked and applied all or nothing at the first dispatch
// of the game's entry point (the executable is loaded and about to run), and again after a
// save state is loaded, when guest RAM holds whatever the state saved.
#include <cstdio>
#include <map>
#include <new>

#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/registry/mod_plugin_registry.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_state.h"

namespace QuillmereV4::runtime {

namespace {

bool is_main(const ModResolution::Write &w) { return w.target == ModPatchTarget::main_exe; }

void apply_main_write(const ModResolution::Write &w) {
    const u32 address = static_cast<u32>(w.address);
    if (w.fields.empty()) {
        for (size_t k = 0; k < w.replacement.size(); ++k) psx_host_write_byte(address + static_cast<u32>(k), w.replacement[k]);
        dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, static_cast<u32>(w.replacement.size()));
        return;
    }
    for (const ModResolution::Write::Field &f : w.fields) {
        const u32 at = address + static_cast<u32>(f.offset);
        for (size_t k = 0; k < f.bytes.size(); ++k) psx_host_write_byte(at + static_cast<u32>(k), f.bytes[k]);
        dirty_ram_mark_executable_range(at & 0x1FFFFFFFu, static_cast<u32>(f.bytes.size()));
    }
}

// The first guest address whose byte is neither the guard's nor (when written is given) the
// byte the plan writes there; true when there is none.
bool guards_hold(const ModResolution &plan, const std::map<u32, u8> *written, u32 &failed_at) {
    for (const ModResolution::Write &w : plan.writes) {
        if (!is_main(w)) continue;
        for (size_t k = 0; k < w.expected.size(); ++k) {
            const u32 at = static_cast<u32>(w.address + k);
            const u8 byte = static_cast<u8>(psx_read_byte(at));
            if (byte == w.expected[k]) continue;
            if (written != nullptr) {
                const auto it = written->find(at);
                if (it != written->end() && it->second == byte) continue;
            }
            failed_at = at;
            return false;
        }
    }
    return true;
}

// Every byte the plan's main_exe writes put in RAM; a later write of an address wins.
std::map<u32, u8> written_bytes(const ModResolution &plan) {
    std::map<u32, u8> out;
    for (const ModResolution::Write &w : plan.writes) {
        if (!is_main(w)) continue;
        const u32 address = static_cast<u32>(w.address);
        if (w.fields.empty()) {
            for (size_t k = 0; k < w.replacement.size(); ++k) out[address + static_cast<u32>(k)] = w.replacement[k];
        } else {
            for (const ModResolution::Write::Field &f : w.fields)
                for (size_t k = 0; k < f.bytes.size(); ++k) out[address + static_cast<u32>(f.offset + k)] = f.bytes[k];
        }
    }
    return out;
}

void apply_at_entry(RuntimeMods &s) {
    s.main_writes_done = true;
    refresh_entry_watch(s);
    u32 failed_at = 0;
    if (!guards_hold(s.plan, nullptr, failed_at)) {
        s.main_writes_rejected = true;
        std::fprintf(stderr, "quillmere: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     s.plan.fingerprint.c_str(), failed_at);
        return;
    }
    for (const ModResolution::Write &w : s.plan.writes)
        if (is_main(w)) apply_main_write(w);
    if (!s.plan.writes.empty()) std::printf("quillmere: applied mod plan %s\n", s.plan.fingerprint.c_str());
}

}  // namespace

}  // namespace QuillmereV4::runtime

using QuillmereV4::runtime::RuntimeMods;
using QuillmereV4::runtime::state;

extern "C" void mod_runtime_on_dispatch(u32 target) {
    if ((target & 0x1FFFFFFFu) != QuillmereV4::runtime::g_entry_watch) return;
    QuillmereV4::runtime::apply_at_entry(state());
}

extern "C" void mod_runtime_on_savestate_loaded(void) {
    using namespace QuillmereV4;
    RuntimeMods &s = state();
    if (!s.initialized || !s.plan.ok || s.own_view) return;
    // Before the entry point ran, or after it rejected the writes, the loaded RAM must hold
    // each guarded byte as the game has it or as the plan writes it.
    if (!s.main_writes_done || s.main_writes_rejected) {
        // Without memory for the plan's bytes the check cannot be made: as after a failed
        // guard, the state stays as loaded, no callback runs and the next load tries again.
        std::map<u32, u8> written;
        try {
            written = runtime::written_bytes(s.plan);
        } catch (const std::bad_alloc &) {
            std::fprintf(stderr, "quillmere: mod plan %s not reapplied after savestate restore (out of memory)\n",
                         s.plan.fingerprint.c_str());
            return;
        }
        u32 failed_at = 0;
        if (!runtime::guards_hold(s.plan, &written, failed_at)) {
            std::fprintf(stderr,
                         "quillmere: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                         s.plan.fingerprint.c_str(), failed_at);
            return;
        }
    }
    bool applied = false;
    for (const ModResolution::Write &w : s.plan.writes) {
        if (!runtime::is_main(w)) continue;
        runtime::apply_main_write(w);
        applied = true;
    }
    s.main_writes_done = true;
    s.main_writes_rejected = false;
    runtime::refresh_entry_watch(s);
    for (const ModResolution::Plugin &plugin : s.plan.plugins) {
        s.current_plugin = &plugin;
        mod_invoke_savestate_plugin(plugin.id);
        s.current_plugin = nullptr;
    }
    if (applied) std::printf("quillmere: reapplied mod plan %s after savestate restore\n", s.plan.fingerprint.c_str());
}
