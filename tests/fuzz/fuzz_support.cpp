#include "fuzz_support.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> s_fatal_halts{0};

std::map<std::string, qmfuzz::TargetFn> &targets() {
    static std::map<std::string, qmfuzz::TargetFn> table;
    return table;
}
qmfuzz::TargetFn s_target = nullptr;

void report_and_remove();

struct WorkDir {
    fs::path path;
    WorkDir() {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        std::string pattern = ((ec ? fs::path("/tmp") : base) / "qm-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("fuzz: cannot make a work folder");
            std::abort();
        }
        path = pattern;
    }
};

WorkDir &work() {
    static WorkDir dir;
    // Registered once the folder is made, so it runs before the folder's record goes away.
    static const bool removed_at_exit = std::atexit(report_and_remove) == 0;
    (void)removed_at_exit;
    return dir;
}

// The count goes where the campaign script asks (QM_FUZZ_STATS), since the fuzzer may have
// closed the target's standard streams.
void report_and_remove() {
    const std::uint64_t halts = s_fatal_halts.load();
    if (const char *stats = std::getenv("QM_FUZZ_STATS"); stats && *stats) {
        if (std::FILE *f = std::fopen(stats, "w")) {
            std::fprintf(f, "fatal_halts=%llu\n", static_cast<unsigned long long>(halts));
            std::fclose(f);
        }
    }
    std::error_code ec;
    fs::remove_all(work().path, ec);
}

// Made before the fuzzer runs the first input, so the count is written at every exit.
const WorkDir &s_made = work();

}  // namespace

// The designed fatal stop, wrapped at link time (--wrap=psx_fatal_halt): the stop unwinds to
// the target's guarded() and is counted, instead of writing run reports and ending the
// process.
extern "C" [[noreturn]] void __wrap_psx_fatal_halt(const char *) {
    s_fatal_halts.fetch_add(1);
    throw qmfuzz::FatalStop{};
}

// Chooses the target by the program's name (fuzz_<name>) or QM_FUZZ_TARGET.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    std::string name = fs::path(*argc > 0 ? (*argv)[0] : "").filename().string();
    if (name.rfind("fuzz_", 0) == 0) {
        name.erase(0, 5);
    } else if (const char *chosen = std::getenv("QM_FUZZ_TARGET")) {
        name = chosen;
    }
    const auto it = targets().find(name);
    if (it == targets().end()) {
        std::fprintf(stderr, "qm_fuzz: no target '%s'; start it as fuzz_<name> or set QM_FUZZ_TARGET to one of:\n",
                     name.c_str());
        for (const auto &entry : targets()) std::fprintf(stderr, "  %s\n", entry.first.c_str());
        std::exit(2);
    }
    s_target = it->second;
    return 0;
}

// Each input runs in the work folder, so what a reader or a command writes beside its input
// lands there; the fuzzer's own files (corpus, findings) are written between inputs, from the
// folder it was started in.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    static const fs::path started_in = fs::current_path();
    std::error_code ec;
    fs::current_path(qmfuzz::work_dir(), ec);
    qmfuzz::guarded([&] { s_target(data, size); });
    fs::current_path(started_in, ec);
    return 0;
}

namespace qmfuzz {

bool register_target(const char *name, TargetFn fn) {
    targets()[name] = fn;
    return true;
}

const fs::path &work_dir() { return work().path; }

fs::path fresh_dir(const std::string &name) {
    const fs::path dir = work_dir() / name;
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    return dir;
}

void write_file(const fs::path &path, const void *data, size_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::uint64_t fatal_halts() { return s_fatal_halts.load(); }

}  // namespace qmfuzz
