#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "core/bus/bus.h"
#include "platform/env.h"
#include "platform/process.h"

namespace qmtest {

std::vector<unsigned char> make_rom(const std::function<unsigned(unsigned)> &word_of_index, size_t bytes) {
    std::vector<unsigned char> rom(bytes);
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        const unsigned w = word_of_index(static_cast<unsigned>(i / 4));
        rom[i] = w & 0xFF;
        rom[i + 1] = (w >> 8) & 0xFF;
        rom[i + 2] = (w >> 16) & 0xFF;
        rom[i + 3] = (w >> 24) & 0xFF;
    }
    return rom;
}

void write_file(const std::filesystem::path &path, const std::vector<unsigned char> &bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir(bool enter) : entered_(enter) {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("qmtest-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            break;
        }
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
    if (entered_) {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    if (entered_) std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

void boot_machine(CPUState &cpu, const std::vector<unsigned char> &rom) {
    TempDir dir;
    const auto path = dir.path() / "bios.bin";
    write_file(path, rom);
    psx_cpu_state_reset_for_boot(&cpu);
    memory_init(path.c_str());
    psx_cpu_state_bind(&cpu, memory_get_bios_checksum(), 0);
}

void end_with_parent(pid_t parent) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(125);
}

ExecArgs::ExecArgs(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env)
    : args_(argv) {
    for (char **e = environ; e && *e; ++e) {
        const std::string entry = *e;
        if (!env.count(entry.substr(0, entry.find('=')))) env_.push_back(entry);
    }
    for (const auto &[k, v] : env) env_.push_back(k + "=" + v);
    for (std::string &a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (std::string &e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

void ExecArgs::exec() const {
    if (argv_[0]) execve(argv_[0], argv_.data(), envp_.data());
}

ChildResult run_in_child(const std::map<std::string, std::string> &env, const std::function<int()> &body) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        end_with_parent(parent);
        close(fds[0]);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[1]);
        for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        int rc = 125;
        try {
            rc = body();
        } catch (...) {
            rc = 124;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(rc);
    }
    close(fds[1]);
    ChildResult r;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) r.output.append(buf, static_cast<size_t>(n));
        else if (n == 0) break;
        else if (errno != EINTR) break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

int take_new_terminal() {
    if (setsid() < 0) return -1;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    const char *name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    // Opened without O_NOCTTY by a session leader that has none: it becomes the controlling
    // terminal, and this process group its foreground.
    const int slave = name ? open(name, O_RDWR) : -1;
    if (slave < 0 || dup2(slave, 0) < 0) {
        close(master);
        return -1;
    }
    if (slave != 0) close(slave);
    return master;
}

bool run_program(const std::vector<std::string> &argv, std::string *output, unsigned timeout_ms) {
    SpawnRequest req;
    req.argv = argv;
    req.timeout_ms = timeout_ms;
    req.nice = 0;
    std::string text;
    req.on_output = [&](std::string_view chunk) { text.append(chunk); };
    const SpawnResult r = platform_spawn(req);
    if (output) *output = text;
    return r.exit_code == 0 && !r.timed_out;
}

bool under_ci() { return platform_env_flag_on("CI") != 0; }

bool limit_address_space(size_t headroom) {
    long pages = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + headroom;
    const rlimit rl{limit, limit};
    return pages != 0 && setrlimit(RLIMIT_AS, &rl) == 0;
}

}  // namespace qmtest
