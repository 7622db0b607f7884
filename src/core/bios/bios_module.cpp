#include "core/bios/bios_module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/bios/bios_hle.h"
#include "core/bios/bios_module_abi.h"
#include "core/bios/bios_module_abi_layout.h"
#include "core/bus/bus.h"
#include "core/core_test_seams.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/traps.h"
#include "core/debug_hooks.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/fntrace.h"
#include "core/dispatch/game_text.h"
#include "core/dispatch/kernel_bless.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/mod_hooks.h"
#include "util/answer_or.h"
#include "util/hash.h"
#include "core/overlay_hooks.h"
#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "platform/file_trust.h"
#include "platform/process.h"
#include "platform/program_files.h"
#include "platform/shared_library.h"
#include "platform/thread.h"
#include "platform/toolchain_names.h"

namespace abi = qm_module_abi;

// A module is compiled against the C99 records; the runtime hands its own records across, so
// the two must agree byte for byte.
#define QM_SAME_FIELD(T, f) static_assert(offsetof(abi::T, f) == offsetof(::T, f), #T "." #f)
static_assert(sizeof(abi::CPUState) == sizeof(::CPUState));
QM_SAME_FIELD(CPUState, gpr);
QM_SAME_FIELD(CPUState, pc);
QM_SAME_FIELD(CPUState, hi);
QM_SAME_FIELD(CPUState, lo);
QM_SAME_FIELD(CPUState, cop0);
QM_SAME_FIELD(CPUState, cop2_data);
QM_SAME_FIELD(CPUState, cop2_ctrl);
QM_SAME_FIELD(CPUState, read_word);
QM_SAME_FIELD(CPUState, write_word);
QM_SAME_FIELD(CPUState, read_half);
QM_SAME_FIELD(CPUState, write_half);
QM_SAME_FIELD(CPUState, read_byte);
QM_SAME_FIELD(CPUState, write_byte);
QM_SAME_FIELD(CPUState, muldiv_busy_until);
QM_SAME_FIELD(CPUState, gte_busy_until);
QM_SAME_FIELD(CPUState, load_countdown);
QM_SAME_FIELD(CPUState, load_slot);
QM_SAME_FIELD(CPUState, load_prev);
QM_SAME_FIELD(CPUState, load_pending);
QM_SAME_FIELD(CPUState, load_latency);
static_assert(sizeof(abi::PSXDispatchEntry) == sizeof(::PSXDispatchEntry));
QM_SAME_FIELD(PSXDispatchEntry, address);
QM_SAME_FIELD(PSXDispatchEntry, function);
static_assert(sizeof(abi::PSXBiosImage) == sizeof(::PSXBiosImage));
QM_SAME_FIELD(PSXBiosImage, kbless_ram_lo);
QM_SAME_FIELD(PSXBiosImage, kbless_ram_hi);
QM_SAME_FIELD(PSXBiosImage, kbless_rom_off);
QM_SAME_FIELD(PSXBiosImage, shell_entry_phys);
QM_SAME_FIELD(PSXBiosImage, deliver_event_ret);
QM_SAME_FIELD(PSXBiosImage, size);
QM_SAME_FIELD(PSXBiosImage, crc32);
QM_SAME_FIELD(PSXBiosImage, image_wordsum);
QM_SAME_FIELD(PSXBiosImage, sha256);
QM_SAME_FIELD(PSXBiosImage, image_id);
QM_SAME_FIELD(PSXBiosImage, bundled);
static_assert(sizeof(abi::PSXBiosKernelBody) == sizeof(::PSXBiosKernelBody));
static_assert(sizeof(abi::PSXBiosKernelPatchRange) == sizeof(::PSXBiosKernelPatchRange));
static_assert(sizeof(abi::PSXBiosBackend) == sizeof(::PSXBiosBackend));
QM_SAME_FIELD(PSXBiosBackend, image);
QM_SAME_FIELD(PSXBiosBackend, dispatch);
QM_SAME_FIELD(PSXBiosBackend, dispatch_call);
QM_SAME_FIELD(PSXBiosBackend, kernel_bodies);
QM_SAME_FIELD(PSXBiosBackend, kernel_body_count);
QM_SAME_FIELD(PSXBiosBackend, kernel_patch_ranges);
QM_SAME_FIELD(PSXBiosBackend, kernel_patch_range_count);
#undef QM_SAME_FIELD
static_assert(sizeof(abi::PSXBiosModuleCallbacks) == abi::PSX_BIOS_MODULE_CALLBACK_SLOTS * 8);
static_assert(offsetof(abi::PSXBiosModuleCallbacks, mod_dispatch_guest_function) == 23 * 8);
static_assert(offsetof(abi::PSXBiosModuleCallbacks, bios_hle_hook) == 15 * 8);

namespace {

constexpr int k_flavor = 2;
constexpr int k_module_format = 2;
constexpr size_t k_module_path_max = 1400;
constexpr size_t k_command_max = 6144;
constexpr size_t k_mkdirs_max = 1200;
constexpr size_t k_line_max = 1023;
constexpr size_t k_progress_text_max = 199;
constexpr u64 k_identity_max = 8388608;  // the largest BIOS file whose identity is taken
// A module is held to this size when it is checked (a built one is a few MiB); its record to a
// line's worth.
constexpr u64 k_module_max_bytes = 256ull << 20;
constexpr u64 k_record_max_bytes = 4096;

char s_last_msg[512];
PSXBiosModuleProgressFn s_progress_fn = nullptr;
void *s_progress_ctx = nullptr;

struct Toolchain {
    char dir[1024];
    char python[1100];
    char script[1100];
    char recompiler[1100];
    char tcc[1100];
    char gcc[1100];
    s32 tcc_present;
    s32 use_gcc;
};

void set_err(char *err, size_t err_size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void set_err(char *err, size_t err_size, const char *fmt, ...) {
    if (!err || err_size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, err_size, fmt, ap);
    va_end(ap);
}

void note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
    va_end(ap);
    std::printf("psx_bios_module: %s\n", s_last_msg);
    std::fflush(stdout);
}

int file_exists(const char *path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

void mkdirs(const char *path) {
    const size_t n = std::strlen(path);
    if (n >= k_mkdirs_max) return;
    char prefix[k_mkdirs_max];
    for (size_t i = 1; i < n; ++i) {
        if (path[i] != '/' && path[i] != '\\') continue;
        std::memcpy(prefix, path, i);
        prefix[i] = '\0';
        // The module cache is the player's alone, whatever the umask: the program maps what it
        // holds. An existing folder is fine; a real failure shows at the build.
        mkdir(prefix, 0700);
    }
}

// The CRC is taken over the file in blocks: the same value as over the whole file in memory,
// with nothing allocated that could fail (an answer of 0 is the only failure there is). The
// path is the player's: it is opened as a regular file of at most 8 MiB, so a FIFO, a folder
// or a device is refused at once instead of holding start-up.
int read_identity(const char *path, u32 *crc, u32 *size) {
    u64 n = 0;
    FILE *f = platform_fopen_regular(path, k_identity_max, nullptr, "rb", &n);
    if (!f) return 0;
    int ok = 0;
    if (n >= 1) {
        u8 block[65536];
        u32 reg = 0xFFFFFFFFu;
        size_t left = static_cast<size_t>(n);
        while (left > 0) {
            const size_t want = left < sizeof block ? left : sizeof block;
            if (std::fread(block, 1, want, f) != want) break;
            reg = crc32_update(reg, block, want);
            left -= want;
        }
        if (left == 0) {
            *crc = ~reg;
            *size = static_cast<u32>(n);
            ok = 1;
        }
    }
    std::fclose(f);
    return ok;
}

// The known-model table in use: psx_known_bios_images unless a test put its own in place.
const PSXKnownBiosImage *s_known_rows = nullptr;
u32 s_known_count = 0;

const PSXKnownBiosImage *known_image(u32 crc, u32 size) {
    if (size != PSX_BIOS_MODULE_ROM_BYTES) return nullptr;
    const PSXKnownBiosImage *rows = s_known_rows ? s_known_rows : psx_known_bios_images;
    const u32 count = s_known_rows ? s_known_count : PSX_KNOWN_BIOS_IMAGES;
    for (u32 i = 0; i < count; ++i)
        if (rows[i].crc32 == crc && rows[i].size == size) return &rows[i];
    return nullptr;
}

int probe_toolchain(const char *exe_dir, Toolchain *t) {
    std::memset(t, 0, sizeof *t);
    if (!exe_dir || !exe_dir[0]) return 0;
    namespace tn = toolchain_names;
    std::snprintf(t->dir, sizeof t->dir, "%s/%s", exe_dir, tn::folder);
    std::snprintf(t->python, sizeof t->python, "%s/%s", t->dir, tn::python);
    std::snprintf(t->script, sizeof t->script, "%s/%s", t->dir, tn::bios_script);
    std::snprintf(t->recompiler, sizeof t->recompiler, "%s/%s", t->dir, tn::bios_recompiler);
    std::snprintf(t->tcc, sizeof t->tcc, "%s/%s", t->dir, tn::tcc);
    if (!file_exists(t->python) || !file_exists(t->script) || !file_exists(t->recompiler)) return 0;
    t->tcc_present = file_exists(t->tcc);
    char compiler_txt[1100];
    std::snprintf(compiler_txt, sizeof compiler_txt, "%s/%s", t->dir, tn::compiler_txt);
    // Its first line, at most 1,099 characters; a compiler.txt that is no regular file names
    // no compiler (a FIFO there is never waited on).
    if (FILE *f = platform_fopen_regular(compiler_txt, ~u64{0}, nullptr, "r")) {
        char line[1100] = {};
        if (std::fgets(line, sizeof line, f)) {
            size_t n = std::strlen(line);
            while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) line[--n] = '\0';
            if (file_exists(line)) std::memcpy(t->gcc, line, n + 1);
        }
        std::fclose(f);
    }
    if (t->gcc[0]) {
        t->use_gcc = 1;
        return 1;
    }
    t->use_gcc = psx_ovl_toolchain_available();
    return t->use_gcc || t->tcc_present ? 1 : 0;
}

void report_line(std::string_view line) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty() || line.find("opcode 0x2F") != std::string_view::npos) return;
    if (!s_progress_fn) return;
    static const struct {
        const char *prefix;
        float fraction;
        const char *text;  // null: the line itself
    } k_steps[] = {
        {"dump:", 0.05f, nullptr},
        {"emit:", 0.15f, "Recompiling your BIOS image\u2026"},
        {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)\u2026"},
        {"self-check:", 0.90f, "Checking the built backend\u2026"},
        {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
    };
    const std::string own(line.substr(0, k_progress_text_max));
    for (const auto &s : k_steps) {
        if (line.substr(0, std::strlen(s.prefix)) != s.prefix) continue;
        s_progress_fn(s_progress_ctx, s.fraction, s.text ? s.text : own.c_str());
        return;
    }
    s_progress_fn(s_progress_ctx, -1.0f, own.c_str());
}

// Runs the builder; its output is echoed as it arrives and cut into lines for the progress
// report. Death by a signal counts as 128 + the signal.
int run_command(const std::vector<std::string> &argv) {
    std::string pending;
    SpawnRequest req;
    req.argv = argv;
    req.keep_stdin = true;  // the builder shares our stdin, like any other step of start-up
    req.on_output = [&pending](std::string_view chunk) {
        std::fwrite(chunk.data(), 1, chunk.size(), stdout);
        for (const char c : chunk) {
            if (c == '\n') {
                report_line(pending);
                pending.clear();
                continue;
            }
            pending.push_back(c);
            if (pending.size() == k_line_max) {
                report_line(pending);
                pending.clear();
            }
        }
    };
    const SpawnResult r = platform_spawn(req);
    if (!pending.empty()) report_line(pending);
    // One the system would not start (a limit on processes) is named as such.
    if (!r.started && r.error != 0)
        note("cannot start the BIOS module builder: %s", platform_start_error_text(r.error).c_str());
    // A builder stopped on the terminal would never have gone on: it was ended, and its exit
    // code says only that it was killed. The log says why.
    if (r.stop_signal != 0)
        note("bios_module_build.py stopped on the terminal (%s) and was ended",
             platform_stop_signal_name(r.stop_signal));
    std::fflush(stdout);
    return r.exit_code;
}

// The record of a module's size and SHA-256, as its builder published it: one line in a file
// beside it, the module's name with ".sum" for its extension.
std::string record_path(const char *dll_path) {
    std::string p(dll_path);
    const size_t dot = p.rfind('.');
    const size_t sep = p.find_last_of("/\\");
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) p.resize(dot);
    return p + ".sum";
}

int build_module(const Toolchain &t, const char *bios_path, const char *stem, const char *dll_path, char *err,
                 size_t err_size) {
    const bool gcc = t.use_gcc != 0;
    int code;
    try {
        // The argv and the printed line come from the same pieces; the line is only shown.
        std::vector<std::string> argv;
        std::string line;
        const auto piece = [&](const char *flag, const char *value, bool quoted) {
            if (flag) {
                argv.emplace_back(flag);
                line += ' ';
                line += flag;
                line += ' ';
            } else if (!line.empty()) {
                line += ' ';
            }
            argv.emplace_back(value);
            if (quoted) line += '"';
            line += value;
            if (quoted) line += '"';
        };
        piece(nullptr, t.python, true);
        piece(nullptr, t.script, true);
        piece("--dump", bios_path, true);
        piece("--toolchain", t.dir, true);
        piece("--stem", stem, false);
        piece("--out", dll_path, true);
        piece("--flavor", "2", false);
        piece("--arch-abi", psx_ovl_arch_abi(), false);
        piece("--compiler", gcc ? "gcc" : "tcc", false);
        if (!gcc) piece("--tcc", t.tcc, true);
        else if (t.gcc[0]) piece("--gcc", t.gcc, true);
        if (line.size() + 1 > k_command_max) {
            set_err(err, err_size, "build command too long");
            return 0;
        }
        note("building %s backend from %s with %s (one-time; this can take a while)", stem, bios_path,
             gcc ? "gcc" : "tcc");
        if (s_progress_fn) s_progress_fn(s_progress_ctx, 0.02f, "Starting the BIOS build\u2026");
        std::printf("psx_bios_module: %s\n", line.c_str());
        std::fflush(stdout);
        code = run_command(argv);
    } catch (const std::bad_alloc &) {
        // Out of memory before the builder could start, or while its output was read (the spawn
        // ends it then): the answer of a builder that could not be run.
        code = -1;
    }
    if (code != 0) {
        set_err(err, err_size, "bios_module_build.py exited %d (see log above)", code);
        return 0;
    }
    if (!file_exists(dll_path)) {
        set_err(err, err_size, "builder reported success but wrote no module");
        return 0;
    }
    // The builder ran under the player's umask: what it published is made the player's alone
    // (a module open to others' writes is refused when it loads).
    try {
        std::error_code ec;
        platform_make_file_private(dll_path, ec);
        const std::string record = record_path(dll_path);
        if (file_exists(record.c_str())) platform_make_file_private(record, ec);
    } catch (const std::bad_alloc &) {
        // Left as the builder made it: a module open to others is refused when it loads.
    }
    return 1;
}

enum class RecordState { none, recorded, unreadable };

// A module built before records were kept has none. One whose record is there but does not
// read (or is not the one line) cannot be told from a damaged one.
RecordState read_record(const char *dll_path, PlatformLibraryRecord *out) {
    std::string text;
    PlatformReadFailure failure;
    try {
        if (!platform_read_file(record_path(dll_path), k_record_max_bytes, text, &failure))
            return failure.missing() ? RecordState::none : RecordState::unreadable;
    } catch (const std::bad_alloc &) {
        return RecordState::unreadable;
    }
    const size_t nl = text.find('\n');
    if (nl != std::string::npos && text.find_first_not_of("\r\n", nl) != std::string::npos) return RecordState::unreadable;
    return platform_library_record_parse(std::string_view(text).substr(0, nl), out) ? RecordState::recorded
                                                                                   : RecordState::unreadable;
}

// Publishes the record of a module that came without one (built before records were kept, or
// by a builder that keeps none), so that damage to it from now on is found.
void write_record(const char *dll_path, const PlatformLibraryRecord &record) {
    try {
        platform_publish_private_file(record_path(dll_path), {}, {platform_library_record_line(record) + "\n"});
    } catch (const std::bad_alloc &) {
    }
}

const PSXBiosBackend *load_module(const char *dll_path, char *err, size_t err_size, RecordState *record_state,
                                  PlatformLibraryRecord *measured);

template <class Fn> Fn symbol(void *lib, const char *name) {
    return reinterpret_cast<Fn>(dlsym(lib, name));
}

}  // namespace

extern "C" {

const PSXKnownBiosImage psx_known_bios_images[PSX_KNOWN_BIOS_IMAGES] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288u},
};

void psx_bios_module_set_known_images(const PSXKnownBiosImage *rows, u32 count) {
    s_known_rows = rows;
    s_known_count = rows ? count : 0;
}

const char *psx_bios_module_known_id(u32 crc, u32 size) {
    const PSXKnownBiosImage *k = known_image(crc, size);
    return k ? k->model_id : nullptr;
}

int psx_bios_module_cache_path(const char *exe_dir, const char *stem, u32 crc, char *buf, size_t size) {
    if (!exe_dir || !stem || !buf || size == 0) return 0;
    const auto format = [&](const char *folder) {
        const int n = std::snprintf(buf, size, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", folder, psx_ovl_arch_abi(),
                                    k_flavor, abi::PSX_BIOS_MODULE_CODEGEN_HASH, k_module_format, stem, crc);
        return n > 0 && static_cast<size_t>(n) < size ? 1 : 0;
    };
    // The cache beside the program, formed without allocating, or in the player's folder where
    // the program's cannot be written (the toolchain stays beside the program).
    if (!platform_program_files().relocated) return format(exe_dir);
    return answer_or(0, [&] { return format(platform_written_place(exe_dir).c_str()); });
}

int psx_bios_module_is_cached(const char *bios_path, const char *exe_dir) {
    u32 crc = 0, size = 0;
    if (!bios_path || !read_identity(bios_path, &crc, &size)) return 0;
    const PSXKnownBiosImage *k = known_image(crc, size);
    char path[k_module_path_max];
    return k && psx_bios_module_cache_path(exe_dir, k->stem, crc, path, sizeof path) && file_exists(path) ? 1 : 0;
}

int psx_bios_module_supported(const char *exe_dir) {
    Toolchain t;
    return psx_bios_bundled() && probe_toolchain(exe_dir, &t) ? 1 : 0;
}

void psx_bios_module_fill_callbacks(void *table) {
    using T = abi::PSXBiosModuleCallbacks;
    T &t = *static_cast<T *>(table);
    // The runtime's functions take ::CPUState; the records are the same (checked above).
    const auto fn = [](auto f) { return reinterpret_cast<void (*)(void)>(f); };
    t.size = sizeof(T);
    t.arith_overflow = reinterpret_cast<decltype(t.arith_overflow)>(fn(psx_arith_overflow));
    t.break_trap = reinterpret_cast<decltype(t.break_trap)>(fn(psx_break));
    t.unaligned_access = reinterpret_cast<decltype(t.unaligned_access)>(fn(psx_unaligned_access));
    t.rfe_escape_check = reinterpret_cast<decltype(t.rfe_escape_check)>(fn(psx_rfe_escape_check));
    t.dirty_ram_dispatch = reinterpret_cast<decltype(t.dirty_ram_dispatch)>(fn(dirty_ram_dispatch));
    t.dirty_ram_is_dirty = dirty_ram_is_dirty;
    t.dirty_ram_text_native_ok = dirty_ram_text_native_ok;
    t.kernel_bless_dispatchable = psx_kernel_bless_dispatchable;
    t.game_address_in_text = psx_game_address_in_text;
    t.fntrace_is_game_started = fntrace_is_game_started;
    t.fntrace_record = reinterpret_cast<decltype(t.fntrace_record)>(fn(fntrace_record));
    t.debug_server_trace_dispatch = psx_debug_trace_dispatch_call;
    t.debug_server_log_probe = psx_debug_log_probe_call;
    t.segment_miss_record_kind = psx_segment_miss_record_kind;
    t.bios_hle_hook = reinterpret_cast<decltype(t.bios_hle_hook)>(&g_psx_bios_hle_hook);
    t.dispatch_depth = &g_psx_dispatch_depth;
    t.dispatch_static_hits = &g_dispatch_static_hits;
    t.debug_current_func_addr = &g_debug_current_func_addr;
    t.bail_flattened = &g_psx_bail_flattened;
    t.ram_mask = &g_psx_ram_mask;
    t.frame_count = &s_frame_count;
    t.mod_guest_functions = &g_psx_mod_guest_functions;
    t.mod_dispatch_guest_function =
        reinterpret_cast<decltype(t.mod_dispatch_guest_function)>(fn(psx_mod_hook_dispatch_guest_function));
}

void psx_bios_module_set_progress(PSXBiosModuleProgressFn fn, void *ctx) {
    s_progress_fn = fn;
    s_progress_ctx = ctx;
}

const char *psx_bios_module_last_message(void) { return s_last_msg; }

const PSXBiosBackend *psx_bios_module_load(const char *dll_path, char *err, size_t err_size) {
    RecordState state;
    return load_module(dll_path, err, err_size, &state, nullptr);
}

}  // extern "C"

namespace {

const PSXBiosBackend *load_module(const char *dll_path, char *err, size_t err_size, RecordState *record_state,
                                  PlatformLibraryRecord *measured) {
    *record_state = RecordState::none;
    if (!dll_path || !dll_path[0] || !file_exists(dll_path)) {
        set_err(err, err_size, "module file missing");
        return nullptr;
    }
    // Only a module that is whole, and as published when its record says how it was, is mapped:
    // one cut short would end the process at its first touch, at every start.
    PlatformLibraryRecord record;
    *record_state = read_record(dll_path, &record);
    if (*record_state == RecordState::unreadable) {
        set_err(err, err_size, "damaged: its record %s does not read", record_path(dll_path).c_str());
        return nullptr;
    }
    std::string why;
    switch (platform_library_check(dll_path, *record_state == RecordState::recorded ? &record : nullptr,
                                   k_module_max_bytes, &why, nullptr, measured)) {
    case PlatformLibraryCheck::whole:
        break;
    case PlatformLibraryCheck::damaged:
        set_err(err, err_size, "damaged: %s", why.c_str());
        return nullptr;
    case PlatformLibraryCheck::unavailable:
        set_err(err, err_size, "module file unreadable: %s", why.c_str());
        return nullptr;
    case PlatformLibraryCheck::untrusted:
        set_err(err, err_size, "not trusted: it %s", why.c_str());
        return nullptr;
    }
    void *lib = dlopen(dll_path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *why = dlerror();
        set_err(err, err_size, "LoadLibrary failed (%s)", why ? why : "unknown error");
        return nullptr;
    }
    const auto fail = [lib, err, err_size](const char *msg) -> const PSXBiosBackend * {
        set_err(err, err_size, "%s", msg);
        dlclose(lib);
        return nullptr;
    };
    const auto abi_fn = symbol<abi::PSXBiosModuleAbiFn>(lib, "psx_bios_module_abi");
    const auto hash_fn = symbol<abi::PSXBiosModuleCodegenHashFn>(lib, "psx_bios_module_codegen_hash");
    const auto init_fn = symbol<abi::PSXBiosModuleInitFn>(lib, "psx_bios_module_init");
    const auto backend_fn = symbol<abi::PSXBiosModuleBackendFn>(lib, "psx_bios_module_backend");
    if (!abi_fn || !hash_fn || !init_fn || !backend_fn) return fail("not a BIOS module (exports missing)");
    char msg[128];
    if (const u32 tag = abi_fn(); tag != abi::PSX_BIOS_MODULE_ABI) {
        std::snprintf(msg, sizeof msg, "ABI tag %08x != host %08x", tag, u32{abi::PSX_BIOS_MODULE_ABI});
        return fail(msg);
    }
    if (const u32 hash = hash_fn(); hash != abi::PSX_BIOS_MODULE_CODEGEN_HASH) {
        std::snprintf(msg, sizeof msg, "codegen hash %08x != host %08x", hash, u32{abi::PSX_BIOS_MODULE_CODEGEN_HASH});
        return fail(msg);
    }
    abi::PSXBiosModuleCallbacks table{};
    psx_bios_module_fill_callbacks(&table);
    const auto *callbacks = psx_ovl_callbacks();
    if (!callbacks) return fail("no overlay runtime to give the module its callback table");
    if (init_fn(callbacks, &table) == 0) return fail("module init refused the callback tables");
    const auto *backend = reinterpret_cast<const PSXBiosBackend *>(backend_fn());
    // A kernel window reaching past the ROM would end the process at its first kernel
    // dispatch; such a descriptor is refused here so that the caller can rebuild it.
    const bool complete = backend && backend->image && backend->dispatch && backend->dispatch_call &&
                          backend->image->kbless_ram_hi >= backend->image->kbless_ram_lo &&
                          u64{backend->image->kbless_rom_off} + (backend->image->kbless_ram_hi -
                                                                 backend->image->kbless_ram_lo) <=
                              PSX_BIOS_MODULE_ROM_BYTES;
    if (!complete) return fail("module descriptor incomplete");
    if (!psx_bios_register(backend)) return fail("backend registry full");
    note("loaded %s (%s, CRC %08X)", dll_path, backend->image->image_id ? backend->image->image_id : "?",
         backend->image->crc32);
    return backend;
}

// Loads a module of the cache; one that came without a record gets one now.
const PSXBiosBackend *load_cached(const char *dll_path, char *err, size_t err_size) {
    RecordState state;
    PlatformLibraryRecord measured;
    const PSXBiosBackend *b = load_module(dll_path, err, err_size, &state, &measured);
    if (b && state == RecordState::none) write_record(dll_path, measured);
    return b;
}

}  // namespace

extern "C" {

const PSXBiosBackend *psx_bios_module_acquire(const char *bios_path, const char *exe_dir, int allow_build,
                                              char *err, size_t err_size) {
    if (!psx_bios_bundled()) {
        set_err(err, err_size, "no bundled backend (setup host)");
        return nullptr;
    }
    u32 crc = 0, size = 0;
    if (!bios_path || !read_identity(bios_path, &crc, &size)) {
        set_err(err, err_size, "cannot read the BIOS file");
        return nullptr;
    }
    const PSXKnownBiosImage *known = known_image(crc, size);
    if (!known) {
        set_err(err, err_size, "no shipped profile matches this image (size/CRC)");
        return nullptr;
    }
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const PSXBiosBackend *b = psx_bios_registry[i];
        if (b && b->image && b->image->crc32 == crc && b->image->size == PSX_BIOS_MODULE_ROM_BYTES) return b;
    }
    char path[k_module_path_max];
    if (!exe_dir || !psx_bios_module_cache_path(exe_dir, known->stem, crc, path, sizeof path)) {
        set_err(err, err_size, "cache path too long");
        return nullptr;
    }
    // A folder someone else owns or could write may hold anything under the module's name, and a
    // module built into it could be swapped before it loads: nothing is loaded or built there.
    char folder[k_module_path_max];
    platform_holding_folder(path, folder, sizeof folder);
    // Its folders as an older version left them open to their group (under the umask 002) are
    // the player's again: "cache" and those below it (the module's folder is three down).
    char root[k_module_path_max], above[k_module_path_max];
    platform_holding_folder(folder, root, sizeof root);
    platform_holding_folder(root, above, sizeof above);
    platform_holding_folder(above, root, sizeof root);
    platform_tighten_cache_folders(root, folder);
    struct stat st;
    if (stat(folder, &st) == 0 && !platform_folder_trusted(folder, nullptr)) {
        char why[256] = "is not yours alone";
        try {
            std::string distrust;
            platform_folder_trusted(folder, &distrust);
            std::snprintf(why, sizeof why, "%s", distrust.c_str());
        } catch (const std::bad_alloc &) {
        }
        note("module folder %s refused: it %s", folder, why);
        set_err(err, err_size, "its cache folder %s is not trusted: it %s", folder, why);
        return nullptr;
    }
    if (file_exists(path)) {
        char why[512] = {};
        if (const PSXBiosBackend *b = load_cached(path, why, sizeof why)) return b;
        note("cached module %s rejected: %s (rebuilding)", path, why);
        std::remove(path);
        std::remove(record_path(path).c_str());
    }
    if (!allow_build) {
        set_err(err, err_size, "not built yet");
        return nullptr;
    }
    Toolchain t;
    if (!probe_toolchain(exe_dir, &t)) {
        set_err(err, err_size, "no overlay toolchain beside the executable (or no compiler)");
        return nullptr;
    }
    mkdirs(path);
    if (!build_module(t, bios_path, known->stem, path, err, err_size)) return nullptr;
    char why[512] = {};
    if (const PSXBiosBackend *b = load_cached(path, why, sizeof why)) return b;
    set_err(err, err_size, "freshly built module rejected: %s", why);
    return nullptr;
}
}
