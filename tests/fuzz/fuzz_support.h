// What every fuzz target shares: the table of targets, a private folder for the files a target
// hands to a reader, and the designed fatal stop turned into a counted early return.
//
// All targets live in one program, qm_fuzz (one link of the whole runtime instead of one per
// reader); the build gives it one link per target, fuzz_<name>, and the name the program is
// started by chooses the target (QM_FUZZ_TARGET=<name> does the same for qm_fuzz itself). A
// target is a file <name>_fuzz.cpp holding QM_FUZZ_TARGET(name) { ... data, size ... }.
#pragma once
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qmfuzz {

using TargetFn = void (*)(const std::uint8_t *data, size_t size);
// Adds a target to the table (at static initialisation); returns true.
bool register_target(const char *name, TargetFn fn);

using Bytes = std::vector<std::uint8_t>;

// The process's private folder under the system temp folder, made before the first input and
// removed when the process ends. Targets write their inputs there, and each input runs with it
// as the working folder (files a reader or a command leaves land there too).
const std::filesystem::path &work_dir();
// A sub-folder of the work folder, emptied (or made) for each input.
std::filesystem::path fresh_dir(const std::string &name);

void write_file(const std::filesystem::path &path, const void *data, size_t size);
inline void write_file(const std::filesystem::path &path, std::string_view text) {
    write_file(path, text.data(), text.size());
}
inline void write_file(const std::filesystem::path &path, const Bytes &bytes) {
    write_file(path, bytes.data(), bytes.size());
}

// A broken rule of the reader under test: the message on stderr, then an abort the fuzzer
// reports as a finding.
[[noreturn]] inline void fail(const char *target, const char *what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}
inline void expect(bool holds, const char *target, const char *what) {
    if (!holds) fail(target, what);
}

// Thrown by the wrapped psx_fatal_halt: a designed stop of the run, not a crash. It derives
// from nothing the readers catch by type.
struct FatalStop {};
// How many designed fatal stops this process has seen.
std::uint64_t fatal_halts();

// Runs body; a designed fatal stop inside it ends body early (counted) and returns false.
template <class Body>
bool guarded(Body &&body) {
    try {
        body();
        return true;
    } catch (const FatalStop &) {
        return false;
    }
}

}  // namespace qmfuzz

#define QM_FUZZ_TARGET(name)                                                                  \
    static void qm_fuzz_target_##name(const std::uint8_t *data, size_t size);                 \
    [[maybe_unused]] static const bool qm_fuzz_registered_##name =                            \
        ::qmfuzz::register_target(#name, qm_fuzz_target_##name);                              \
    static void qm_fuzz_target_##name([[maybe_unused]] const std::uint8_t *data, [[maybe_unused]] size_t size)
