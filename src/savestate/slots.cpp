// Save-state slots and requests. Menus, hotkeys, start-up and the debug server only ask for a
// save or a load; savestate_poll does the work at the next interrupt check, where a resume PC
// that the dispatcher can restart from is known. Every file a later run reads (the ".pst",
// its ".thumb" and ".hdres", the migration marker) is published whole: written beside the
// target, synced and renamed over it, so a failed or interrupted save leaves the slot as it
// was. A load first takes a raw in-memory backup of the machine and puts it back when the
// loaded state cannot run or stops applying part-way.
//
// Log lines name a slot by its index (0 to 11), the number the debug server, PSX_LOAD_SLOT and
// the slot's file name ("_slot%02d") use, so a line and the path it prints agree; only the
// menu and the notices show the player 1 to 12.
#include "util/echo_text.h"
#include "savestate/savestate.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/disc_scope.h"
#include "content/hd_residency.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/scheduler.h"
#include "core/cpu/traps.h"
#include "core/mod_hooks.h"
#include "core/time/cycles.h"
#include "gpu/display_readout.h"
#include "gpu/gpu_display.h"
#include "platform/dir_reader.h"
#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "savestate/boot_state.h"
#include "savestate/frontend_hooks.h"
#include "savestate/netplay.h"
#include "savestate/pst_format.h"
#include "savestate/savestate_test_seams.h"
#include "savestate/selfcheck.h"
#include "util/number_reader.h"

namespace {

constexpr double kDeferLimitMs = 2000.0;
// A slot file read whole for a caller: a container of this build stays far below it (8 MiB of
// RAM, VRAM and sound RAM come to under 10 MiB uncompressed).
constexpr size_t kSlotReadMax = 16u * 1024u * 1024u;
constexpr const char *kMarker = ".pst_bios_isolated";

bool s_configured = false;
u32 s_bios_checksum = 0, s_entry_pc = 0, s_openbios_wordsum = 0;
std::string s_root, s_bios_token, s_dir;

int s_save_pending = -1, s_save_defer_slot = -1, s_load_pending = -1;
double s_save_defer_t0 = 0;
std::vector<u8> s_load_blob;
bool s_load_blob_staged = false;
int s_title_blocked = 0;
int s_save_failed = 0, s_load_failed = 0, s_load_completed = 0;
u32 s_last_save_pc = 0;
u32 s_status_generation = 0;
// Why the last save failed, in the system's words; empty after a good save or an unknown cause.
std::string s_save_failure;
// Why the last load failed, in a player's words; empty after a good load or an unknown cause.
const char *s_load_failure = "";
int s_status_pending = 0, s_status_last_ok = 0, s_status_last_load = 0, s_status_last_slot = -1;

SavestateClockFn s_clock = nullptr;
SavestateAllowedFn s_mod_allowed = nullptr;
SavestateResumeFn s_resume = nullptr;

double now_ms() { return s_clock ? s_clock() : boot_state_mono_ms(); }
bool slot_ok(int slot) { return slot >= 0 && slot < SAVESTATE_SLOTS; }

void say_publish_failure(const std::string &path, const PlatformPublishFailure &failure) {
    std::fprintf(stderr, "savestate: write '%s' failed at %s: %s\n", echo_path(path).c_str(),
                 failure.step ? failure.step : "?", platform_error_text(failure.error).c_str());
}

bool publish(const std::string &path, std::string_view bytes) {
    PlatformPublishFailure failure;
    if (platform_publish_file(path, bytes, &failure)) return true;
    say_publish_failure(path, failure);
    return false;
}

// Trailing "/" only: on this system a backslash is a character of a folder's name.
std::string strip_separators(const char *root) {
    std::string r(root);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

// ".pst", ".thumb" or ".hdres" path of a slot; empty for a bad slot or no configuration.
std::string slot_file(int slot, const char *ext) {
    if (!slot_ok(slot) || !s_configured) return {};
    char name[96];
    const int disc = savestate_disc_scope();
    char token[16] = "";
    if (disc > 0) std::snprintf(token, sizeof token, "_disc%d", disc);
    std::snprintf(name, sizeof name, "state_%08X%s_slot%02d%s", s_entry_pc, token, slot, ext);
    return s_dir.empty() ? std::string(name) : s_dir + "/" + name;
}

// The whole file of 1 to max bytes; false when it is missing, cannot be read, is not 1 to max
// bytes long, or its bytes cannot be had for want of memory (a slot of up to 16 MiB, a
// residency block of up to 64). Something other than a file at the path (a folder, a FIFO, a
// device) is refused at once, never waited on or read without end, and is as silent as a
// missing file: the side files' readers pass over what they cannot read.
bool read_whole(const std::string &path, size_t max, std::vector<u8> &out) {
    bool ok = false;
    try {
        ok = platform_read_file(path, max, out);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (!ok || out.empty()) {
        out.clear();
        return false;
    }
    return true;
}

// "state_" + 1 to 8 hex digits + "_slot" + two digits + ".pst": a slot name without a disc token.
bool legacy_slot_name(const char *n) {
    if (std::strncmp(n, "state_", 6) != 0) return false;
    n += 6;
    int hex = 0;
    while (hex < 9 && ((n[hex] >= '0' && n[hex] <= '9') || (n[hex] >= 'a' && n[hex] <= 'f') ||
                       (n[hex] >= 'A' && n[hex] <= 'F')))
        ++hex;
    if (hex < 1 || hex > 8) return false;
    n += hex;
    return std::strncmp(n, "_slot", 5) == 0 && n[5] >= '0' && n[5] <= '9' && n[6] >= '0' && n[6] <= '9' &&
           std::strcmp(n + 7, ".pst") == 0;
}

std::vector<std::string> legacy_files(const std::string &dir) {
    std::vector<std::string> out;
    PlatformDirEntry e;
    for (PlatformDirReader listing(dir.c_str()); listing.next(e);) {
        if (!legacy_slot_name(e.name)) continue;
        if (platform_entry_kind((dir + "/" + e.name).c_str(), e.kind, true) == PlatformEntryKind::regular)
            out.emplace_back(e.name);
    }
    return out;
}

void migrate_legacy(const std::string &root) {
    const std::string marker = root + "/" + kMarker;
    struct stat st{};
    if (stat(marker.c_str(), &st) == 0) return;
    ensure_dir(root.c_str());
    int moved = 0, skipped = 0, failed = 0, fail_error = 0;
    for (const std::string &name : legacy_files(root)) {
        const std::string from = root + "/" + name;
        const char *target = "scph1001";
        // Opened as a file (listed as one, but a FIFO put there since would hold an open).
        if (std::FILE *f = platform_fopen_regular(from, PST_MAX_BYTES, nullptr)) {
            u8 head[12];
            const bool whole = std::fread(head, 1, sizeof head, f) == sizeof head;
            std::fclose(f);
            const auto word = [&](int i) { return head[4 * i] | head[4 * i + 1] << 8 | head[4 * i + 2] << 16 | static_cast<u32>(head[4 * i + 3]) << 24; };
            if (whole && word(0) == PST_MAGIC && word(1) >= PST_VERSION_MIN && word(1) <= PST_VERSION &&
                s_openbios_wordsum != 0 && word(2) == s_openbios_wordsum)
                target = "openbios";
        }
        const std::string dir = root + "/" + target;
        if (!ensure_dir(dir.c_str())) {
            // The folder is the cause, not the move that would find it missing.
            if (failed++ == 0) fail_error = errno;
            ++skipped;
            continue;
        }
        switch (platform_move_noreplace(from.c_str(), (dir + "/" + name).c_str())) {
        case PublishResult::moved:
            ++moved;
            break;
        case PublishResult::target_exists:
            ++skipped;
            break;
        case PublishResult::failed:
            if (failed++ == 0) fail_error = errno;
            ++skipped;
            break;
        }
    }
    char text[96];
    std::snprintf(text, sizeof text, "quillmere-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    // Without the marker (a folder nobody may write in) the next start looks again. With nothing
    // found that loses nothing, and a line about it at every start would only repeat what the
    // start said about the folder.
    PlatformPublishFailure failure;
    const bool marked = platform_publish_file(marker, text, &failure);
    if (moved > 0) {
        std::printf("quillmere: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved,
                    skipped, echo_path(root).c_str());
        std::fflush(stdout);
        if (!marked) say_publish_failure(marker, failure);
    } else if (skipped > 0) {
        // Nothing moved: one line that says so and why, never a migration that did not happen.
        std::printf("quillmere: savestate BIOS isolate — %d legacy .pst under %s not moved: %s%s\n", skipped,
                    echo_path(root).c_str(),
                    failed > 0 ? platform_error_text(fail_error).c_str() : "a state of that name is in its BIOS folder",
                    marked ? "" : "; looked at again at the next start");
        std::fflush(stdout);
    }
}

// The first token of a reasons text ("a,b=3,c") named name: with a value ("name=...") only, or
// also alone when any is true. The character after the name, or null.
const char *reason_token(const char *reasons, const char *name, bool any) {
    const size_t n = std::strlen(name);
    for (const char *at = reasons; *at;) {
        if (std::strncmp(at, name, n) == 0 && (at[n] == '=' || (any && (at[n] == '\0' || at[n] == ','))))
            return at + n;
        const char *comma = std::strchr(at, ',');
        if (!comma) break;
        at = comma + 1;
    }
    return nullptr;
}

// The number after "<name>=" in a reasons text, when the reasons hold that token.
bool reason_number(const char *reasons, const char *name, u32 &out) {
    const char *eq = reason_token(reasons, name, false);
    if (!eq) return false;
    out = num_saturate<u32>(std::string_view(eq + 1), kNumDecLeading, 0u);
    return true;
}

bool reason_has(const char *reasons, const char *name) { return reason_token(reasons, name, true) != nullptr; }

// Why a load of the slot's file would be refused, for the player: from its header's reasons, or
// "the file is damaged" when its header passes (what failed lay past it).
const char *slot_refusal(int slot) {
    char reasons[256];
    if (savestate_slot_compatible(slot, reasons, sizeof reasons)) return "the file is damaged";
    return savestate_refusal_text(reasons);
}

void notify_refused(int op, int slot, const char *text) {
    std::fprintf(stderr, "savestate: %s\n", text);
    g_savestate_frontend.refused(op, slot, text);
}

// The checks every request shares; 1 to go on.
int common_checks(int op, int slot) {
    const bool blocked = s_title_blocked != 0;
    if (blocked || !savestate_mod_allows()) {
        notify_refused(op, slot, blocked ? "Save states are unavailable in this game mode"
                                         : "Save states are unavailable in this netplay mode");
        return 0;
    }
    if (!s_configured) {
        std::fprintf(stderr, "savestate: not configured\n");
        g_savestate_frontend.refused(op, slot, "Save states are not available yet");
        return 0;
    }
    if (!slot_ok(slot)) return 0;
    if (op == 1 && !psx_hle_scheduler_enabled()) {
        std::fprintf(stderr,
                     "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n");
        g_savestate_frontend.refused(op, slot, "Cannot load: this run uses the legacy thread scheduler");
        return 0;
    }
    return 1;
}

bool netplay_refuses() {
    if (!psx_netplay_active()) return false;
    std::fprintf(stderr, psx_netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                               : "savestate: netplay guest cannot save/load (host-only)\n");
    return true;
}

// A staged request is served at the machine's next safe point: the safe-point hook calls
// savestate_poll from then on.
void arm_poll() { g_psx_state_hooks.savestate_poll = savestate_poll; }

void status_pending(int slot, bool load) {
    s_status_pending = 1;
    s_status_last_load = load ? 1 : 0;
    s_status_last_slot = slot;
}

void accept_save(int slot) {
    s_save_failed = 0;
    s_last_save_pc = 0;
    s_save_defer_slot = -1;
    s_save_pending = slot;
    arm_poll();
    status_pending(slot, false);
}

void accept_load(int slot) {
    s_load_failed = 0;
    s_load_completed = 0;
    s_load_pending = slot;
    arm_poll();
    status_pending(slot, true);
}

int request_load(int slot) {
    if (!common_checks(1, slot)) return 0;
    accept_load(slot);
    return 1;
}

void finish_status(bool ok) {
    s_status_pending = 0;
    s_status_last_ok = ok ? 1 : 0;
    ++s_status_generation;
}

bool usable_resume_pc(u32 pc) {
    return pc != 0 && (pc & 3u) == 0 && pc != 0x80000000u && pc != 0x80000080u && pc != 0xBFC00180u &&
           psx_is_dispatchable(pc);
}

// The residency that goes with a state just written. The slot's previous ".hdres" belongs to
// the state that was replaced, so whenever the new block is not published it goes too: a load
// then finds none rather than another state's residency.
void write_hd_residency(int slot) {
    const std::string path = slot_file(slot, ".hdres");
    void *block = nullptr;
    size_t size = 0;
    bool published = false;
    if (gpu_hd_textures_residency_save(&block, &size) && block) {
        published = publish(path, std::string_view(static_cast<const char *>(block), size));
        std::free(block);
    }
    if (!published) std::remove(path.c_str());
}

void do_save(CPUState *cpu, u32 hint) {
    const int slot = s_save_pending;
    const u32 site = psx_irq_resume_context_snapshot_site();
    const u32 candidates[] = {site ? psx_irq_resume_context_snapshot_pc() : 0u,
                              hint,
                              cpu->pc,
                              psx_compiled_irq_resume_pc(),
                              psx_last_irq_check_pc(),
                              psx_netplay_rb_sticky_bb_pc(),
                              cpu->gpr[31]};
    u32 pc = 0;
    for (u32 c : candidates)
        if (usable_resume_pc(c)) {
            pc = c;
            break;
        }
    const int safe = pc ? psx_irq_resume_context_snapshot_safe_at(pc) : 0;
    const bool now = pc != 0 && (hint != 0 || (cpu->pc != 0 && (pc & 0x1FFFFFFFu) == (cpu->pc & 0x1FFFFFFFu))) && safe;
    if (!now) {
        const auto line = [&](const char *head) {
            std::fprintf(stderr,
                         "savestate: %s slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X "
                         "sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                         head, slot, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
                         psx_netplay_rb_sticky_bb_pc(), cpu->gpr[31], safe, static_cast<int>(site));
        };
        if (s_save_defer_slot != slot) {
            s_save_defer_slot = slot;
            s_save_defer_t0 = now_ms();
            line("deferring");
        } else if (now_ms() - s_save_defer_t0 >= kDeferLimitMs) {
            s_save_pending = -1;
            s_save_defer_slot = -1;
            s_last_save_pc = 0;
            s_save_failed = 1;
            s_save_failure.clear();
            finish_status(false);
            line("SAVE FAILED");
            g_savestate_frontend.notify(0, slot, 0);
        }
        return;
    }
    s_save_pending = -1;
    s_save_defer_slot = -1;
    const std::string path = slot_file(slot, ".pst");
    bool ok = false;
    s_save_failure.clear();
    std::string why;  // the failure line's tail
    if (!path.empty()) {
        if (hint == 0)
            std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
        CPUState copy = *cpu;
        copy.pc = pc;
        // A folder that cannot be made is the cause to name: the file's own open would only
        // find its folder missing.
        if (!ensure_dir(s_dir.c_str())) {
            s_save_failure = platform_error_text(errno);
            why = ": cannot create the folder " + s_dir + ": " + s_save_failure;
        } else {
            ok = boot_state_save(&copy, s_bios_checksum, s_entry_pc, path.c_str()) != 0;
            if (!ok && errno != 0) s_save_failure = platform_error_text(errno);
            if (!s_save_failure.empty()) why = ": " + s_save_failure;
        }
    }
    if (ok) {
        s_last_save_pc = pc;
        s_save_failed = 0;
        // The picture beside the new state must be of it: one that cannot be written takes the
        // replaced state's picture away, and the menu shows the slot without one.
        if (!savestate_capture_thumb(slot)) std::remove(slot_file(slot, ".thumb").c_str());
        write_hd_residency(slot);
    } else {
        s_last_save_pc = 0;
        s_save_failed = 1;
    }
    finish_status(ok);
    if (!path.empty())
        std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s%s\n", ok ? "SAVED" : "SAVE FAILED", slot, pc,
                     echo_path(path).c_str(), echo_path(why).c_str());
    g_savestate_frontend.notify(0, slot, ok ? 1 : 0);
}

void fail_load(int slot) {
    s_load_failed = 1;
    finish_status(false);
    g_savestate_frontend.notify(1, slot, 0);
}

void do_load(CPUState *cpu) {
    const int slot = s_load_pending;
    s_load_pending = -1;
    const double t0 = now_ms();
    const bool blob = s_load_blob_staged;
    std::vector<u8> staged;
    staged.swap(s_load_blob);
    s_load_blob_staged = false;
    const char *suffix = blob ? " [blob]" : "";

    // The backup is what makes a load that goes wrong part-way harmless: without it, no load.
    u8 *backup = nullptr;
    size_t backup_len = 0;
    s_load_failure = "";
    if (!boot_state_save_buffer_raw(cpu, s_bios_checksum, s_entry_pc, &backup, &backup_len)) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d — no memory for the backup of the running state%s\n",
                     slot, suffix);
        s_load_failure = "not enough memory";
        fail_load(slot);
        return;
    }
    // The failure's own line has said the load failed; putting the machine back adds none.
    const auto restore_backup = [&] { boot_state_load_buffer(backup, backup_len, s_bios_checksum, s_entry_pc, cpu); };
    int applied = 0;
    if (blob) {
        applied = boot_state_load_buffer(staged.data(), staged.size(), s_bios_checksum, s_entry_pc, cpu);
        if (!applied) {
            char reasons[256];
            s_load_failure = boot_state_check_buffer(staged.data(), staged.size(), s_bios_checksum, s_entry_pc, reasons,
                                                     sizeof reasons)
                                 ? "the state is damaged"
                                 : savestate_refusal_text(reasons);
            std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X): %s\n", staged.size(),
                         s_entry_pc, s_load_failure);
        }
    } else {
        const std::string path = slot_file(slot, ".pst");
        if (path.empty()) {
            std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
        } else {
            applied = boot_state_load(path.c_str(), s_bios_checksum, s_entry_pc, cpu);
            if (!applied) {
                s_load_failure = slot_refusal(slot);
                std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s: %s\n", slot, echo_path(path).c_str(),
                             s_load_failure);
            }
        }
    }
    if (!applied) {
        if (boot_state_last_load_touched()) restore_backup();
        std::free(backup);
        fail_load(slot);
        return;
    }
    if (!usable_resume_pc(cpu->pc)) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d — resume pc=0x%08X (null/undispatchable)%s\n", slot,
                     cpu->pc, suffix);
        s_load_failure = "the state cannot resume";
        restore_backup();
        std::free(backup);
        fail_load(slot);
        return;
    }
    std::free(backup);
    const double t1 = now_ms();
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    s_load_completed = 1;
    finish_status(true);
    g_savestate_frontend.loaded();
    if (!blob) savestate_read_hd_residency(slot);
    const double t2 = now_ms();
    std::fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 slot, cpu->pc, t1 - t0, t2 - t1, t2 - t0, suffix);
    g_savestate_frontend.notify(1, slot, 1);
    if (s_resume)
        s_resume(cpu->pc);
    else
        psx_scheduler_resume_at(cpu->pc);
}

}  // namespace

extern "C" {

int ensure_dir(const char *path) {
    if (!path || !path[0]) return 1;
    // "/" is the one separator: a backslash or a colon is a character of a folder's name here.
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // The first refusal other than "exists" is the cause when the folder is still missing.
    int cause = 0;
    const auto make = [&](const std::string &dir) {
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST && cause == 0) cause = errno;
    };
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/') continue;
        make(p.substr(0, i));
    }
    make(p);
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 1;
    errno = cause != 0 ? cause : ENOTDIR;
    return 0;
}

const char *savestate_save_failure(void) { return s_save_failure.c_str(); }
const char *savestate_load_failure(void) { return s_load_failure; }

const char *savestate_refusal_text(const char *reasons) {
    if (!reasons || !reasons[0]) return "";
    u32 version = 0, codegen = 0;
    const bool has_version = reason_number(reasons, "version", version);
    const bool has_codegen = reason_number(reasons, "codegen_ver", codegen);
    if ((has_version && version > PST_VERSION) || (has_codegen && codegen > PST_CODEGEN_VERSION))
        return "made by a newer release";
    if (has_version || has_codegen) return "made by an older release";
    if (reason_has(reasons, "missing")) return "no readable state in the slot";
    if (reason_has(reasons, "magic") || reason_has(reasons, "missing_or_truncated") || reason_has(reasons, "too_large"))
        return "not a save state";
    if (reason_has(reasons, "bios")) return "made with another BIOS";
    if (reason_has(reasons, "entry")) return "made for another game";
    if (reason_has(reasons, "main_ram")) return "made with another RAM size";
    if (reason_has(reasons, "enhancement_memory_layout_or_execution_profile")) return "made with other mods";
    if (reason_has(reasons, "codegen_hash") || reason_has(reasons, "abi_tag")) return "made by another release";
    if (reason_has(reasons, "not_configured")) return "save states are not available yet";
    return "the file is damaged";
}

void savestate_configure(const char *root, u32 bios_checksum, u32 entry_pc, const char *bios_token,
                         u32 openbios_wordsum) {
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    s_configured = true;
    s_root.clear();
    s_bios_token.clear();
    if (!root || !root[0]) {
        s_dir.clear();
        return;
    }
    s_root = strip_separators(root);
    if (!bios_token || !bios_token[0]) {
        s_dir = s_root;
        ensure_dir(s_dir.c_str());
        return;
    }
    s_bios_token = std::string(bios_token).substr(0, 31);
    s_openbios_wordsum = openbios_wordsum;
    migrate_legacy(s_root);
    s_dir = s_root + "/" + s_bios_token;
    ensure_dir(s_dir.c_str());
    if (savestate_disc_scope() > 0) {
        const size_t n = legacy_files(s_dir).size();
        if (n > 0) {
            std::printf(
                "quillmere: %zu savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
                "which disc they were taken on, so rename with the disc token to use one.\n",
                n, echo_path(s_dir).c_str());
            std::fflush(stdout);
        }
    }
}

void savestate_set_title_blocked(int blocked) {
    s_title_blocked = blocked ? 1 : 0;
    if (!blocked) return;
    if (s_save_pending >= 0 || s_save_defer_slot >= 0) s_save_failed = 1;
    if (s_load_pending >= 0) s_load_failed = 1;
    s_save_pending = s_save_defer_slot = s_load_pending = -1;
    s_last_save_pc = 0;
    s_status_pending = 0;
    std::vector<u8>().swap(s_load_blob);
    s_load_blob_staged = false;
}

int savestate_title_blocked(void) { return s_title_blocked; }
const char *savestate_dir(void) { return s_dir.c_str(); }
const char *savestate_root_dir(void) { return s_root.c_str(); }
const char *savestate_bios_token(void) { return s_bios_token.c_str(); }
u32 savestate_openbios_wordsum(void) { return s_openbios_wordsum; }
void savestate_get_integrity(u32 *bios_checksum, u32 *entry_pc) {
    if (bios_checksum) *bios_checksum = s_bios_checksum;
    if (entry_pc) *entry_pc = s_entry_pc;
}

int savestate_slot_path(int slot, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    const std::string p = slot_file(slot, ".pst");
    if (p.empty() || p.size() + 1 > size) return 0;  // a path that does not fit is not cut
    std::memcpy(buf, p.c_str(), p.size() + 1);
    return 1;
}

int savestate_slot_exists(int slot) {
    const std::string p = slot_file(slot, ".pst");
    struct stat st{};
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? 1 : 0;
}

int savestate_slot_mtime(int slot, time_t *out) {
    if (out) *out = 0;
    const std::string p = slot_file(slot, ".pst");
    struct stat st{};
    if (p.empty() || stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    if (out) *out = st.st_mtime;
    return 1;
}

int savestate_capture_thumb(int slot) {
    const std::string path = slot_file(slot, ".thumb");
    if (path.empty()) return 0;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const u32 w = info.width > 0 ? static_cast<u32>(info.width) : 320u;
    const u32 h = info.height > 0 ? static_cast<u32>(info.height) : 240u;
    std::string bytes;
    try {
        bytes.assign(12 + 4u * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H, '\0');
    } catch (const std::bad_alloc &) {
        return 0;  // no thumbnail; the slot's old one stays
    }
    u8 *p = reinterpret_cast<u8 *>(bytes.data());
    const auto put = [](u8 *q, u32 v) {
        for (int i = 0; i < 4; ++i) q[i] = static_cast<u8>(v >> (8 * i));
    };
    std::memcpy(p, "PSTH", 4);
    put(p + 4, SAVESTATE_THUMB_W);
    put(p + 8, SAVESTATE_THUMB_H);
    for (u32 r = 0; r < SAVESTATE_THUMB_H; ++r)
        for (u32 c = 0; c < SAVESTATE_THUMB_W; ++c) {
            const u32 argb = info.disabled ? 0xFF000000u
                                           : (gpu_display_pixel_argb(&info, c * w / SAVESTATE_THUMB_W, r * h / SAVESTATE_THUMB_H) |
                                              0xFF000000u);
            put(p + 12 + 4 * (r * SAVESTATE_THUMB_W + c), argb);
        }
    return publish(path, bytes) ? 1 : 0;
}

int savestate_read_thumb(int slot, u32 *pixels, int width, int height) {
    if (!pixels || width != SAVESTATE_THUMB_W || height != SAVESTATE_THUMB_H) return 0;
    const std::string path = slot_file(slot, ".thumb");
    std::vector<u8> b;
    const size_t want = 12 + 4u * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
    if (path.empty() || !read_whole(path, want, b) || b.size() != want) return 0;
    const auto get = [&](size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<u32>(b[at + 3]) << 24; };
    if (std::memcmp(b.data(), "PSTH", 4) != 0 || get(4) != SAVESTATE_THUMB_W || get(8) != SAVESTATE_THUMB_H) return 0;
    for (size_t i = 0; i < static_cast<size_t>(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H); ++i) pixels[i] = get(12 + 4 * i);
    return 1;
}

int savestate_read_slot(int slot, u8 **out, size_t *out_len) {
    if (out) *out = nullptr;
    if (out_len) *out_len = 0;
    if (!out || !out_len) return 0;
    const std::string path = slot_file(slot, ".pst");
    std::vector<u8> b;
    if (path.empty() || !read_whole(path, kSlotReadMax, b)) return 0;
    u8 *copy = static_cast<u8 *>(std::malloc(b.size()));
    if (!copy) return 0;
    std::memcpy(copy, b.data(), b.size());
    *out = copy;
    *out_len = b.size();
    return 1;
}

int savestate_write_slot(int slot, const u8 *data, size_t len) {
    if (!data || len == 0) return 0;
    const std::string path = slot_file(slot, ".pst");
    if (path.empty()) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n",
                     slot, echo_path(s_dir).c_str(), s_configured ? 1 : 0);
        return 0;
    }
    ensure_dir(s_dir.c_str());
    // Published whole or not at all; a failure names the step as opening, writing or
    // flushing and closing the slot file.
    PlatformPublishFailure failure;
    if (platform_publish_file(path, std::string_view(reinterpret_cast<const char *>(data), len), &failure)) return 1;
    const std::string why = platform_error_text(failure.error);
    const std::string step = failure.step ? failure.step : "";
    if (step == "create")
        std::fprintf(stderr, "savestate: write_slot fopen('%s') failed: %s\n", echo_path(path).c_str(), why.c_str());
    else if (step == "write")
        std::fprintf(stderr, "savestate: write_slot fwrite('%s') %zu/%zu failed: %s\n", echo_path(path).c_str(),
                     failure.written, len, why.c_str());
    else
        std::fprintf(stderr, "savestate: write_slot flush/close('%s') failed: %s\n", echo_path(path).c_str(),
                     why.c_str());
    return 0;
}

int savestate_slot_compatible(int slot, char *reason, size_t size) {
    const auto say = [&](const char *t) {
        if (reason && size) std::snprintf(reason, size, "%s", t);
    };
    if (reason && size) reason[0] = '\0';
    if (!s_configured) {
        say("not_configured");
        return 0;
    }
    // The header decides, with the file's length: only its first bytes are read, so the menu can
    // ask for every slot it shows without reading whole states.
    const std::string path = slot_file(slot, ".pst");
    u64 len = 0;
    std::FILE *f = path.empty() ? nullptr : platform_fopen_regular(path.c_str(), kSlotReadMax, nullptr, "rb", &len);
    u8 head[PST_HEADER_BYTES];
    const size_t have = f ? std::fread(head, 1, sizeof head, f) : 0;
    if (f) std::fclose(f);
    if (!f || len == 0 || have == 0) {
        say("missing");
        return 0;
    }
    return boot_state_check_file_header(head, have, len, s_bios_checksum, s_entry_pc, reason, size);
}

int savestate_request_save_protocol(int slot) {
    if (!common_checks(0, slot)) return 0;
    accept_save(slot);
    return 1;
}

int savestate_request_load_protocol(int slot) {
    std::vector<u8>().swap(s_load_blob);
    s_load_blob_staged = false;
    return request_load(slot);
}

int savestate_request_save(int slot) { return netplay_refuses() ? 0 : savestate_request_save_protocol(slot); }
// A staged container stays staged: it takes precedence over the slot when the load runs.
int savestate_request_load(int slot) { return netplay_refuses() ? 0 : request_load(slot); }

int savestate_request_load_blob_protocol(const u8 *data, size_t len) {
    if (s_title_blocked || !savestate_mod_allows()) {
        notify_refused(1, -1, s_title_blocked ? "Save states are unavailable in this game mode"
                                              : "Save states are unavailable in this netplay mode");
        return 0;
    }
    if (!s_configured) {
        std::fprintf(stderr, "savestate: load_blob — not configured\n");
        return 0;
    }
    if (!data || len == 0 || len > PST_MAX_BYTES) return 0;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
        return 0;
    }
    try {
        s_load_blob.assign(data, data + len);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", len);
        return 0;
    }
    s_load_blob_staged = true;
    s_load_failed = 0;
    s_load_completed = 0;
    s_load_pending = 0;
    arm_poll();
    return 1;
}

int savestate_pending(void) { return s_save_pending >= 0 || s_load_pending >= 0 ? 1 : 0; }

void savestate_status_json(char *buf, size_t size) {
    if (!buf || size == 0) return;
    std::snprintf(buf, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                  s_status_generation, s_status_pending, s_status_last_ok, s_status_last_load ? "load" : "save",
                  s_status_last_slot);
}

int savestate_take_load_completed(void) {
    const int v = s_load_completed;
    s_load_completed = 0;
    return v;
}
int savestate_take_load_failed(void) {
    const int v = s_load_failed;
    s_load_failed = 0;
    return v;
}
int savestate_take_save_failed(void) {
    const int v = s_save_failed;
    s_save_failed = 0;
    return v;
}
u32 savestate_last_save_pc(void) { return s_last_save_pc; }

void savestate_read_hd_residency(int slot) {
    const std::string path = slot_file(slot, ".hdres");
    std::vector<u8> b;
    if (path.empty() || !read_whole(path, PST_MAX_BYTES, b)) return;
    if (!gpu_hd_textures_residency_load(b.data(), b.size()))
        std::fprintf(stderr,
                     "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements resume "
                     "on new uploads\n",
                     slot);
}

void savestate_poll(CPUState *cpu, u32 pc) {
    if ((s_save_pending < 0 && s_load_pending < 0) || !cpu || psx_mod_call_function_entry_active()) return;
    psx_selfcheck_user_state_served();
    if (s_save_pending >= 0) {
        do_save(cpu, pc);
        if (s_save_defer_slot >= 0) return;  // a deferred save holds the load back
    }
    if (s_load_pending >= 0) do_load(cpu);
}

SavestateClockFn savestate_set_clock(SavestateClockFn fn) {
    const SavestateClockFn old = s_clock;
    s_clock = fn;
    return old;
}
SavestateResumeFn savestate_set_resume(SavestateResumeFn fn) {
    const SavestateResumeFn old = s_resume;
    s_resume = fn;
    return old;
}

void savestate_set_mod_allowed(SavestateAllowedFn fn) { s_mod_allowed = fn; }
int savestate_mod_allows(void) { return s_mod_allowed ? s_mod_allowed() : 1; }

void savestate_reset(void) {
    s_configured = false;
    s_bios_checksum = s_entry_pc = s_openbios_wordsum = 0;
    s_root.clear();
    s_bios_token.clear();
    s_dir.clear();
    savestate_set_title_blocked(0);
    s_save_pending = s_save_defer_slot = s_load_pending = -1;
    std::vector<u8>().swap(s_load_blob);
    s_load_blob_staged = false;
    s_save_failed = s_load_failed = s_load_completed = 0;
    s_save_failure.clear();
    s_load_failure = "";
    s_last_save_pc = 0;
    s_status_generation = 0;
    s_status_pending = s_status_last_ok = s_status_last_load = 0;
    s_status_last_slot = -1;
}

}  // extern "C"
