// The autocompile child. On request (from the autocapture, on the emulation thread) the outside
// builder is started as a child process in its own process group, with an explicit environment
// naming the cache, the capture store and this runtime's architecture. A watcher thread reads its
// one output pipe line by line: "PSX_SHARD_PUBLISHED <path>" queues a shard, and the run's
// summary "PSX_SHARD_RESULT ok=… failed=… skipped=…" is kept. A publish-prepare thread loads each
// announced shard off the emulation thread (at most one prepared record waits); the emulation
// thread's poll registers one per frame, so the loader's tables change only between frames.
// When the child has ended and every shard is in, the poll judges the run; failures back off
// (1 s doubling up to 300 s) and after three in a row the set-up is explained once in words.
#include "overlays/autocompile.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>

#include "util/answer_or.h"
#include "util/echo_text.h"
#include "util/json_out.h"
#include "util/number_reader.h"
#include "overlays/overlay_callbacks.h"
#include "overlays/overlay_launch.h"
#include "overlays/overlay_loader.h"
#include "overlays/overlays_test_seams.h"
#include "platform/child_output.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_trust.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace {

constexpr size_t kCommandMax = 8192, kLineMax = 1024, kOutMax = 8192, kPublishedPathMax = 768;

// The two forms of a published shard. "PSX_SHARD_PUBLISHED <path>" runs to the end of its line,
// so its path cannot hold a line feed and loses its carriage returns. Our builder writes
// "PSX_SHARD_PUBLISHED_LEN <n> " followed by exactly n bytes of path and a line feed: every byte
// of a folder's name (a line feed, a carriage return, a byte that is not UTF-8) arrives as it
// is. A record longer than the longest path the system can open is not one, so a stray length
// cannot swallow the rest of the output.
constexpr char kPublished[] = "PSX_SHARD_PUBLISHED ";
constexpr char kPublishedLen[] = "PSX_SHARD_PUBLISHED_LEN ";
constexpr size_t kRecordMax = 4096;

std::string s_command, s_cwd, s_cache_root, s_captures;
std::vector<std::string> s_argv;
std::string s_program;
std::string s_degraded;
bool s_lock_ready = false;

std::mutex s_lock;
std::condition_variable s_cv;
std::atomic<int> s_state{0};
std::atomic<int> s_pgid{0};
std::thread s_watcher, s_prepare;

// Emulation-thread counters.
u32 s_runs = 0, s_fails = 0, s_consecutive = 0, s_rescans = 0, s_shard_fail_total = 0;
// Of the consecutive failures, how many in a row (up to the last) were a builder or its threads
// the limit on processes would not let start: when all were, the command is not to blame.
u32 s_refused_by_limit = 0;
std::atomic<int> s_last_exit{-1};
u64 s_retry_not_before = 0;  // monotonic ms, 0 = none
bool s_reported = false;
bool s_store_refusal_said = false;  // a refused capture store is named once while it stays refused

// Guarded by s_lock.
struct RunState {
    u32 ok = 0, failed = 0, skipped = 0;
    bool summary = false;
    u32 dropped = 0, unparsed = 0, load_failed = 0;
    u32 ready_high = 0, preparing = 0, commits = 0;
    u32 prepare_count = 0, prepare_fail = 0, prepare_retry = 0, prepare_giveup = 0;
    u64 prep_total_us = 0, prep_max_us = 0, prep_last_us = 0;
    bool stop = false, input_done = false;
    std::string line;
    bool overflow = false;
    // A length-prefixed record being read: the bytes still to come, then its line feed.
    size_t record_left = 0;
    bool record_end = false;
    std::string record;
    std::string output;
} s_run;
std::deque<std::string> s_raw;
std::deque<OverlayPublished *> s_ready;

void set_degraded(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void set_degraded(const char *fmt, ...) {
    if (!s_degraded.empty()) return;
    char buf[600];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    s_degraded = buf;
}

bool path_exists(const std::string &p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0;
}

// The value of an option among the command's tokens: the token after "--opt" (a lone "=" between
// them skipped), or the rest of a token "--opt=value". Read from the split command, so a quoted
// value holds what the builder gets, escapes undone, and an option's name inside another value
// (a folder named "--recompiler x") is not taken for the option.
std::string option_value(const std::vector<std::string> &argv, const char *opt) {
    const std::string eq = std::string(opt) + "=";
    for (size_t i = 0; i < argv.size(); ++i) {
        if (argv[i].compare(0, eq.size(), eq) == 0) return argv[i].substr(eq.size());
        if (argv[i] != opt) continue;
        size_t v = i + 1;
        if (v < argv.size() && argv[v] == "=") ++v;
        return v < argv.size() ? argv[v] : std::string();
    }
    return {};
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Output handling (watcher thread, under the lock).

// Queues an announced shard's path; a path the loader cannot hold is refused in words.
void publish_path(std::string_view path) {
    if (path.empty() || path.size() >= kPublishedPathMax) {
        ++s_run.unparsed;
        if (!path.empty())
            std::fprintf(stderr,
                         "quillmere: overlay autocompile: the published shard path %.*s is %zu bytes, over the limit "
                         "of %zu; it is not loaded\n",
                         static_cast<int>(path.size()), path.data(), path.size(), kPublishedPathMax - 1);
        return;
    }
    // An entry that cannot be had is a dropped line: the run fails, the process goes on.
    try {
        s_raw.emplace_back(path);
        s_cv.notify_all();
    } catch (const std::bad_alloc &) {
        ++s_run.dropped;
    }
}

void end_line() {
    const std::string &l = s_run.line;
    if (s_run.overflow) {
        ++s_run.unparsed;
    } else if (autocompile_parse_summary(l.c_str(), &s_run.ok, &s_run.failed, &s_run.skipped)) {
        s_run.summary = true;
    } else if (l.compare(0, sizeof kPublished - 1, kPublished) == 0) {
        publish_path(std::string_view(l).substr(sizeof kPublished - 1));
    } else if (l.compare(0, sizeof kPublishedLen - 1, kPublishedLen) == 0) {
        ++s_run.unparsed;  // a record whose length was no length
    }
    s_run.line.clear();
    s_run.overflow = false;
}

// After a blank: a line that is exactly "PSX_SHARD_PUBLISHED_LEN <n> " starts a record of n bytes.
void begin_record() {
    const std::string &l = s_run.line;
    constexpr size_t head = sizeof kPublishedLen - 1;
    if (l.size() < head + 2 || l.compare(0, head, kPublishedLen) != 0) return;
    const std::string_view digits(l.data() + head, l.size() - head - 1);
    const NumRead<size_t> n = num_read<size_t>(digits, NumRule{.sign = false});
    if (!n.ok() || n.value > kRecordMax) return;
    s_run.line.clear();
    s_run.record.clear();
    s_run.record_left = n.value;
    s_run.record_end = n.value == 0;
}

// One byte of the builder's output.
void take_byte(char c) {
    if (s_run.record_left > 0) {
        s_run.record += c;
        if (--s_run.record_left == 0) s_run.record_end = true;
        return;
    }
    if (s_run.record_end) {
        s_run.record_end = false;
        if (c == '\n') {
            publish_path(s_run.record);
            s_run.record.clear();
            return;
        }
        ++s_run.unparsed;  // the record's bytes were not followed by its line feed
        s_run.record.clear();
    }
    if (c == '\r') return;
    if (c == '\n') {
        end_line();
        return;
    }
    if (s_run.line.size() < kLineMax - 1) s_run.line += c;
    else s_run.overflow = true;
    if (c == ' ' && !s_run.overflow) begin_record();
}

// The builder's output is read until the builder itself has ended: a helper it started outside
// its process group may hold the pipe open for as long as it lives, and the run (and every later
// request, refused while it runs) would wait as long.
void watcher_main(int fd, int pid) {
    platform_thread_set_name("overlay-ac-watch");
    ChildOutput out = platform_child_output_open(pid, fd);
    char buf[1024];
    for (;;) {
        const ssize_t n = platform_child_output_read(&out, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> g(s_lock);
        for (ssize_t i = 0; i < n; ++i) take_byte(buf[i]);
        s_run.output.append(buf, static_cast<size_t>(n));
        if (s_run.output.size() > kOutMax) s_run.output.erase(0, s_run.output.size() - kOutMax);
    }
    const bool held_outside = out.held_outside;
    int stop_signal = out.stop_signal;
    platform_child_output_close(&out);
    static std::atomic<bool> s_held_reported{false};
    if (held_outside && !s_held_reported.exchange(true)) {
        std::fprintf(stderr,
                     "quillmere: overlay autocompile: the builder has ended, but a process it started outside its process "
                     "group still holds its output open; the run is judged without it, and that process is left running.\n");
    }
    int stopped_later = 0;
    const int code = platform_child_wait_group(pid, &stopped_later);
    if (stop_signal == 0) stop_signal = stopped_later;
    if (stop_signal != 0) {
        std::fprintf(stderr, "quillmere: overlay autocompile: the builder stopped on the terminal (%s) and was ended\n",
                     platform_stop_signal_name(stop_signal));
    }
    std::lock_guard<std::mutex> g(s_lock);
    if (!s_run.line.empty() || s_run.overflow || s_run.record_left > 0 || s_run.record_end) ++s_run.unparsed;
    s_run.line.clear();
    s_run.record_left = 0;
    s_run.record_end = false;
    if (s_pgid.load() == pid) s_pgid.store(0);
    s_last_exit.store(code);
    s_run.input_done = true;
    s_cv.notify_all();
}

void prepare_main() {
    platform_thread_set_name("overlay-ac-prep");
    std::unique_lock<std::mutex> lk(s_lock);
    for (;;) {
        s_cv.wait(lk, [] {
            return s_run.stop || (s_raw.empty() && s_run.input_done) ||
                   (!s_raw.empty() && s_run.commits == 0 && s_ready.empty());
        });
        if (s_run.stop) return;
        if (s_raw.empty()) {
            s_state.store(2);
            return;
        }
        const std::string path = std::move(s_raw.front());
        s_raw.pop_front();
        ++s_run.preparing;
        lk.unlock();
        OverlayPublished *rec = nullptr;
        u64 us = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const u64 t0 = platform_mono_ns();
            rec = overlay_loader_prepare_published(path.c_str());
            us = (platform_mono_ns() - t0) / 1000u;
            if (rec) break;
            {
                std::lock_guard<std::mutex> g(s_lock);
                if (s_run.stop || attempt == 2) break;
                ++s_run.prepare_retry;
            }
            platform_sleep_ms(100);
        }
        lk.lock();
        --s_run.preparing;
        ++s_run.prepare_count;
        s_run.prep_total_us += us;
        s_run.prep_last_us = us;
        if (us > s_run.prep_max_us) s_run.prep_max_us = us;
        if (!rec) {
            ++s_run.prepare_fail;
            ++s_run.prepare_giveup;
            ++s_run.load_failed;
            s_cv.notify_all();
            continue;
        }
        if (s_run.stop) {
            overlay_loader_discard_prepared(rec);
            return;
        }
        try {
            s_ready.push_back(rec);
        } catch (const std::bad_alloc &) {
            // No room to hand it over: it goes as a shard that did not load.
            overlay_loader_discard_prepared(rec);
            ++s_run.load_failed;
            s_cv.notify_all();
            continue;
        }
        if (s_ready.size() > s_run.ready_high) s_run.ready_high = static_cast<u32>(s_ready.size());
    }
}

// A failed run, or a start that failed; refused_err is the errno of a builder or thread the
// system would not start (0: something else failed).
void note_failure(int refused_err = 0) {
    ++s_fails;
    if (s_consecutive <= 30) ++s_consecutive;
    s_refused_by_limit = refused_err == EAGAIN ? std::min(s_refused_by_limit + 1, s_consecutive) : 0;
    const u32 shift = std::min<u32>(s_consecutive - 1, 18);
    s_retry_not_before = platform_mono_ms() + std::min<u64>(1000ull << shift, 300000ull);
    if (s_consecutive >= 3 && !s_reported) {
        s_reported = true;
        const int code = s_last_exit.load();
        // Only refused starts: nothing the command names ran, so the advice is about the limit,
        // and there is no compiler output to quote.
        const bool refused = s_refused_by_limit >= s_consecutive;
        const std::string why = refused ? platform_start_error_text(EAGAIN) : std::string();
        const std::string advice = refused ? "The overlay compiler could not be started: " + why + "."
                                           : "Check [runtime] overlay_autocompile_cmd in game.toml: every path in it "
                                             "must resolve from the process working directory.";
        set_degraded("overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native "
                     "code, so overlay execution stays in the interpreter. %s",
                     s_consecutive, code, advice.c_str());
        std::printf("quillmere: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                    "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                    "  frame times will be far worse than this build is capable of.\n",
                    s_consecutive, code);
        if (refused) {
            std::printf("  The overlay compiler could not be started: %s.\n", why.c_str());
        } else {
            std::string tail;
            {
                std::lock_guard<std::mutex> g(s_lock);
                tail = s_run.output.size() > kOutMax - 1 ? s_run.output.substr(s_run.output.size() - (kOutMax - 1)) : s_run.output;
            }
            if (tail.empty()) tail = "    (no output captured)\n";
            std::printf("  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                        "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
                        "  Last compiler output:\n%s%s",
                        tail.c_str(), tail.back() == '\n' ? "" : "\n");
        }
        std::fflush(stdout);
    }
}

// Empties both queues; refused while a commit or a prepare runs. It allocates nothing (a
// request that cannot have memory must still get this far to fail cleanly). Each prepared
// record is discarded outside the lock; no run's threads are left to fill the queues then.
bool publish_discard_all() {
    std::unique_lock<std::mutex> lk(s_lock);
    if (s_run.commits != 0 || s_run.preparing != 0) return false;
    s_raw.clear();
    while (!s_ready.empty()) {
        OverlayPublished *r = s_ready.front();
        s_ready.pop_front();
        lk.unlock();
        overlay_loader_discard_prepared(r);
        lk.lock();
    }
    s_cv.notify_all();
    return true;
}

// The watcher ends once the builder has: at a shutdown, moments after the builder's kill. A
// builder the system cannot end (a process stuck in an uninterruptible wait) is not waited for
// past this; the thread is left behind with it.
constexpr u64 kWatcherEndMs = 5000;

void join_threads() {
    if (s_prepare.joinable()) s_prepare.join();
    if (!s_watcher.joinable()) return;
    bool ended;
    {
        std::unique_lock<std::mutex> lk(s_lock);
        ended = s_cv.wait_for(lk, std::chrono::milliseconds(kWatcherEndMs), [] { return s_run.input_done; });
    }
    if (ended) {
        s_watcher.join();
        return;
    }
    std::fprintf(stderr,
                 "quillmere: overlay autocompile: the builder's output watcher did not end within %llu ms of the "
                 "builder's kill; it is left behind.\n",
                 static_cast<unsigned long long>(kWatcherEndMs));
    s_watcher.detach();
}


// Escapes n bytes of in as JSON string contents into out (cap bytes, NUL included); stops 8
// bytes short of cap. Tab and line feed take their short escapes and carriage returns are
// dropped, so a compiler's lines read as lines; the rest as every reply string is written
// (json_escape_next, digits in lower case): a name in UTF-8 shows as itself, and a byte that is
// no part of a UTF-8 character (where the 900-byte tail cuts one in two) as \u00xx. Writes into
// the caller's buffer so that the status report allocates nothing and answers whatever memory
// is left.
void json_escape_into(char *out, size_t cap, const char *in, size_t n) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in);
    size_t o = 0;
    for (size_t i = 0, used = 1; i < n && o < cap - 8; i += used) {
        const unsigned char c = p[i];
        used = 1;
        if (c == '\r') continue;
        if (c == '\t' || c == '\n') {
            out[o++] = '\\';
            out[o++] = c == '\t' ? 't' : 'n';
        } else {
            o += json_escape_next(p + i, n - i, out + o, &used, JsonHex::lower);
        }
    }
    out[o] = '\0';
}

// At process exit the child's group is killed, both threads are joined and the build folders a
// killed builder left are swept. Registered with atexit once the builder is configured, so it
// runs before any object with static storage duration is destroyed: the sweep reads the shard
// cache's paths, which live in other files whose objects may be destroyed before this one's.
void shutdown_at_exit() { autocompile_shutdown(); }

const CodeProvider k_provider = {"gcc", autocompile_configured, autocompile_request, autocompile_busy, autocompile_poll_main};

}  // namespace

std::vector<std::string> autocompile_split_command(const std::string &cmd) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < cmd.size()) {
        while (i < cmd.size() && (cmd[i] == ' ' || cmd[i] == '\t')) ++i;
        if (i >= cmd.size()) break;
        std::string tok;
        while (i < cmd.size() && cmd[i] != ' ' && cmd[i] != '\t') {
            if (cmd[i] != '"') {
                tok += cmd[i++];
                continue;
            }
            // A quoted run: blanks belong to it, and a backslash makes the double quote or the
            // backslash after it a character of the value (a backslash before anything else is
            // itself), so a quoted value holds any byte of a folder's name.
            for (++i; i < cmd.size() && cmd[i] != '"'; ++i) {
                if (cmd[i] == '\\' && i + 1 < cmd.size() && (cmd[i + 1] == '"' || cmd[i + 1] == '\\')) ++i;
                tok += cmd[i];
            }
            if (i < cmd.size()) ++i;  // the closing quote
        }
        out.push_back(tok);
    }
    return out;
}

bool autocompile_parse_summary(const char *line, u32 *ok, u32 *failed, u32 *skipped) {
    static const char k_head[] = "PSX_SHARD_RESULT";
    if (std::strncmp(line, k_head, sizeof k_head - 1) != 0) return false;
    const char *p = line + sizeof k_head - 1;
    auto blanks = [&p] {
        while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    };
    u32 v[3];
    static const char *const k_names[3] = {"ok=", "failed=", "skipped="};
    for (int i = 0; i < 3; ++i) {
        blanks();
        const size_t n = std::strlen(k_names[i]);
        if (std::strncmp(p, k_names[i], n) != 0) return false;
        p += n;
        // Digits only, a count too large for 32 bits held at the largest.
        const NumRead<u32> x = num_read<u32>(p, NumRule{.text = NumText::leading, .sign = false});
        if (!x.is_number()) return false;
        p += x.used;
        if (*p && *p != ' ' && *p != '\t' && *p != '\r') return false;
        v[i] = x.value;
    }
    for (;;) {
        blanks();
        if (!*p) break;
        if (!is_name_char(*p)) return false;
        while (is_name_char(*p)) ++p;
        if (*p++ != '=') return false;
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (*p && *p != ' ' && *p != '\t' && *p != '\r') return false;
    }
    *ok = v[0];
    *failed = v[1];
    *skipped = v[2];
    return true;
}

namespace {

// The builder compiles what the capture store holds into shards the loader maps, and publishes
// them as the player's: a store someone other than the player or root could have put there or
// changed (it, or the folder that holds it, by the rule of file_trust.h) is never handed to it.
// The refusal is named once while it lasts; in a folder of the player's, the next snapshot the
// program commits makes the store the player's again.
bool capture_store_trusted() {
    std::string why;
    if (s_captures.empty() || platform_read_path_trusted(s_captures, &why)) {
        s_store_refusal_said = false;
        return true;
    }
    if (!s_store_refusal_said)
        std::fprintf(stderr, "quillmere: overlay capture store %s refused: it %s; no overlay is built from it\n",
                     echo_path(s_captures).c_str(), why.c_str());
    s_store_refusal_said = true;
    return false;
}

}  // namespace

extern "C" {

const CodeProvider *code_provider_active(void) { return &k_provider; }
int code_provider_init(const char *preference, int gcc_usable) { return overlay_backend_resolve(preference, gcc_usable); }

void autocompile_set_cache_paths(const char *cache_root, const char *capture_store) {
    s_cache_root = cache_root ? cache_root : "";
    s_captures = capture_store ? capture_store : "";
}

void autocompile_configure(const char *command, const char *cwd) {
    const std::string cmd = command ? command : "";
    s_cwd = cwd ? cwd : "";
    if (cmd.size() >= kCommandMax) {
        std::fprintf(stderr,
                     "quillmere: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile DISABLED. "
                     "Shorten the command (an @file for long --force-interior lists) instead of relying on truncation.\n",
                     cmd.size(), kCommandMax - 1);
        s_command.clear();
        return;
    }
    s_command = cmd;
    if (!s_lock_ready) {
        s_lock_ready = true;
        std::atexit(shutdown_at_exit);
    }
    if (s_command.empty()) return;
    s_argv = autocompile_split_command(s_command);
    const std::string first = s_argv.empty() ? std::string() : s_argv[0];
    s_program.clear();
    if (!first.empty()) {
        s_program = platform_find_program(first);
        if (s_program.empty() || access(s_program.c_str(), X_OK) != 0) {
            s_program = first;
            set_degraded("overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run will fail "
                         "and overlay execution will stay in the interpreter.",
                         first.c_str());
            std::printf(
                "quillmere: overlay autocompile interpreter '%s' does not resolve on PATH \u2014 every compile run "
                "will fail.\n",
                echo_path(first).c_str());
        } else {
            std::printf("quillmere: overlay autocompile interpreter: %s\n", echo_path(s_program).c_str());
        }
    }
    for (const char *opt : {"--recompiler", "--runtime-include"}) {
        const std::string v = option_value(s_argv, opt);
        if (v.empty()) continue;
        const std::string resolved = v[0] == '/' || s_cwd.empty() ? v : s_cwd + "/" + v;
        if (path_exists(resolved)) continue;
        set_degraded("overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). Every compile will "
                     "fail and overlay execution will stay in the interpreter. Fix the path in [runtime] "
                     "overlay_autocompile_cmd, or build the recompiler where it points.",
                     opt, v.c_str(), resolved.c_str());
        std::printf("quillmere: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
                    "  Every overlay compile will fail and execution will stay in the interpreter.\n"
                    "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a console.\n",
                    opt, v.c_str(), resolved.c_str());
    }
    std::fflush(stdout);
}

int autocompile_configured(void) { return s_command.empty() ? 0 : 1; }
const char *autocompile_command(void) { return s_command.c_str(); }
int autocompile_busy(void) { return s_state.load() != 0 ? 1 : 0; }
const char *autocompile_degraded_reason(void) { return s_degraded.empty() ? nullptr : s_degraded.c_str(); }

u64 autocompile_retry_ms(void) {
    const u64 now = platform_mono_ms();
    return s_retry_not_before > now ? s_retry_not_before - now : 0;
}

int autocompile_request(void) {
    if (s_command.empty() || s_state.load() != 0) return 0;
    if (s_retry_not_before != 0 && platform_mono_ms() < s_retry_not_before) return 0;
    // Memory that cannot be had for the look at the store fails the start, as below.
    const int store = answer_or(-1, [] { return capture_store_trusted() ? 1 : 0; });
    if (store < 0) note_failure();
    if (store <= 0) return 0;
    if (!publish_discard_all()) return 0;
    s_last_exit.store(-1);
    ChildStart child;
    int refused_err = 0;
    // Memory that cannot be had for the child's start (its environment, its arguments, the
    // run's line and output buffers) fails the start like a process that cannot be created.
    try {
        {
            std::lock_guard<std::mutex> g(s_lock);
            s_run = RunState{};
            s_raw.clear();
            // The watcher appends to these without growing them: it allocates nothing but
            // the queue entries of published shards.
            s_run.line.reserve(kLineMax);
            s_run.record.reserve(kRecordMax);
            s_run.output.reserve(kOutMax + 1024);
        }
        // The child's environment: ours, with the builder's five variables laid over it. Our own
        // environment is never changed (other threads read it).
        std::vector<std::string> envp = platform_env_snapshot();
        std::vector<std::pair<std::string, std::string>> vars;
        if (!s_cache_root.empty()) vars.emplace_back("PSX_OVERLAY_CACHE_DIR", s_cache_root);
        if (!s_captures.empty()) vars.emplace_back("PSX_OVERLAY_CAPTURES", s_captures);
        vars.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE", "1");
        vars.emplace_back("PSX_OVERLAY_FLAVOR", "2");
        vars.emplace_back("PSX_OVERLAY_ARCH_ABI", overlay_loader_arch_abi());
        for (const auto &[k, v] : vars) {
            const std::string prefix = k + "=";
            std::erase_if(envp, [&prefix](const std::string &e) { return e.compare(0, prefix.size(), prefix) == 0; });
            envp.push_back(prefix + v);
        }
        int err = 0;
        // The builder writes the shard cache, whose libraries the loader maps: its files are made
        // the player's alone whatever the umask.
        child = platform_spawn_child(s_program, s_argv, envp, s_cwd, 10, &err, true);
        refused_err = err;
        // A builder the system would not start (a limit on processes) is named, once: the
        // failures it counts would otherwise be blamed on the command.
        static bool said = false;
        if (child.pid < 0 && !child.no_pipe && !said) {
            said = true;
            std::fprintf(stderr, "quillmere: cannot start the overlay compiler: %s\n",
                         platform_start_error_text(err).c_str());
        }
    } catch (const std::bad_alloc &) {
        child = ChildStart{};
        refused_err = 0;
    }
    if (child.pid < 0) {
        // Without its output pipe nothing was started: refused, not counted as a failed run.
        if (!child.no_pipe) note_failure(refused_err);
        return 0;
    }
    s_pgid.store(child.pid);
    s_state.store(1);
    ++s_runs;
    // A thread whose start cannot be allocated is one that cannot be created: the start answers false.
    static bool said_prep = false, said_watch = false;
    const bool prep = platform_thread_start_named(s_prepare, "overlay compiler preparation", prepare_main, &said_prep);
    const bool watch = prep && platform_thread_start_named(
                                   s_watcher, "overlay compiler watcher",
                                   [fd = child.out_fd, pid = child.pid] { watcher_main(fd, pid); }, &said_watch);
    if (!watch) {
        const int thread_err = errno;
        platform_child_kill(child.pid);
        close(child.out_fd);
        {
            std::lock_guard<std::mutex> g(s_lock);
            s_run.stop = true;
            s_cv.notify_all();
        }
        if (s_prepare.joinable()) s_prepare.join();
        platform_child_wait_group(child.pid);
        s_pgid.store(0);
        s_last_exit.store(8);
        s_state.store(0);
        note_failure(thread_err);
        return 0;
    }
    return 1;
}

void autocompile_poll_main(void) {
    if (!s_lock_ready) return;
    OverlayPublished *rec = nullptr;
    {
        std::lock_guard<std::mutex> g(s_lock);
        if (!s_ready.empty()) {
            rec = s_ready.front();
            s_ready.pop_front();
            ++s_run.commits;
        }
    }
    if (rec) {
        const int r = overlay_loader_commit_published(rec);
        std::lock_guard<std::mutex> g(s_lock);
        if (r <= 0) ++s_run.load_failed;
        --s_run.commits;
        s_cv.notify_all();
        ++s_rescans;
    }
    // A run whose last shard was just committed is judged in the same poll.
    if (s_state.load() != 2) return;
    {
        std::lock_guard<std::mutex> g(s_lock);
        if (!s_raw.empty() || !s_ready.empty() || s_run.preparing != 0 || s_run.commits != 0) return;
    }
    join_threads();
    bool success;
    {
        std::lock_guard<std::mutex> g(s_lock);
        if (!s_run.summary) {
            const size_t at = s_run.output.rfind("PSX_SHARD_RESULT");
            if (at != std::string::npos) {
                const size_t end = s_run.output.find('\n', at);
                std::string line = s_run.output.substr(at, std::min<size_t>(end == std::string::npos ? std::string::npos : end - at, 255));
                s_run.summary = autocompile_parse_summary(line.c_str(), &s_run.ok, &s_run.failed, &s_run.skipped);
            }
        }
        if (s_run.summary) s_shard_fail_total += s_run.failed;
        success = s_last_exit.load() == 0 && s_run.summary && s_run.failed == 0 && s_run.dropped == 0 &&
                  s_run.unparsed == 0 && s_run.load_failed == 0;
    }
    s_state.store(0);
    overlay_loader_rescan();
    ++s_rescans;
    if (success) {
        s_consecutive = 0;
        s_refused_by_limit = 0;
        s_retry_not_before = 0;
    } else {
        note_failure();
    }
}

void autocompile_shutdown(void) {
    if (!s_lock_ready) return;
    {
        std::lock_guard<std::mutex> g(s_lock);
        s_run.stop = true;
        s_cv.notify_all();
    }
    platform_child_kill(s_pgid.load());
    join_threads();
    publish_discard_all();
    s_state.store(0);
    // A builder killed mid-shard leaves its build folder; with the child reaped its lock is
    // free, so the folder goes now rather than at the next start.
    if (s_runs > 0) overlay_cache_sweep_build_folders();
}

void autocompile_get_counters(u32 *runs, u32 *fails, u32 *consecutive, u32 *rescans, int *last_exit) {
    if (runs) *runs = s_runs;
    if (fails) *fails = s_fails;
    if (consecutive) *consecutive = s_consecutive;
    if (rescans) *rescans = s_rescans;
    if (last_exit) *last_exit = s_last_exit.load();
}

void autocompile_retry_clear(void) { s_retry_not_before = 0; }

void autocompile_reset_for_tests(void) {
    autocompile_shutdown();
    s_command.clear();
    s_degraded.clear();
    s_runs = s_fails = s_consecutive = s_rescans = s_shard_fail_total = s_refused_by_limit = 0;
    s_retry_not_before = 0;
    s_reported = false;
    s_store_refusal_said = false;
    s_last_exit.store(-1);
    std::lock_guard<std::mutex> g(s_lock);
    s_run = RunState{};
}

int autocompile_status_json(char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    char reason[720], tail[2048];
    json_escape_into(reason, sizeof reason, s_degraded.data(), s_degraded.size());
    RunState r;
    u32 ready = 0;
    {
        std::lock_guard<std::mutex> g(s_lock);
        r.ok = s_run.ok, r.failed = s_run.failed, r.skipped = s_run.skipped, r.summary = s_run.summary;
        r.ready_high = s_run.ready_high, r.preparing = s_run.preparing, r.prepare_count = s_run.prepare_count;
        r.prepare_fail = s_run.prepare_fail, r.prepare_retry = s_run.prepare_retry, r.prepare_giveup = s_run.prepare_giveup;
        r.prep_total_us = s_run.prep_total_us, r.prep_max_us = s_run.prep_max_us, r.prep_last_us = s_run.prep_last_us;
        ready = static_cast<u32>(s_ready.size());
        const std::string &o = s_run.output;
        const size_t from = o.size() > 900 ? o.size() - 900 : 0;
        json_escape_into(tail, sizeof tail, o.data() + from, o.size() - from);
    }
    static const char *const k_states[] = {"idle", "running", "done"};
    const int st = s_state.load();
    const int n = std::snprintf(
        buf, size,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
        "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":%u,"
        "\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,\"publish_prepare_fail\":%u,"
        "\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,\"publish_prepare_total_us\":%llu,"
        "\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,\"output_tail\":\"%s\"}",
        s_degraded.empty() ? 0 : 1, reason, autocompile_configured(), k_states[st >= 0 && st <= 2 ? st : 0], s_runs,
        s_fails, s_rescans, s_last_exit.load(), s_consecutive, static_cast<unsigned long long>(autocompile_retry_ms()), r.ok,
        r.failed, r.skipped, s_shard_fail_total, r.summary ? 1 : 0, ready, r.ready_high, r.preparing, r.prepare_count,
        r.prepare_fail, r.prepare_retry, r.prepare_giveup, static_cast<unsigned long long>(r.prep_total_us),
        static_cast<unsigned long long>(r.prep_max_us), static_cast<unsigned long long>(r.prep_last_us), tail);
    // A cut report still says how much of it is in the buffer.
    if (n < 0) return 0;
    return n >= static_cast<int>(size) ? static_cast<int>(size) - 1 : n;
}

}  // extern "C"
