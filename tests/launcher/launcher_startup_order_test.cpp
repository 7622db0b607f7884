// The start-up's phases in their order, from a real start-up of the title (headless, in a
// child): the calls that mark each phase are noted by link wraps (this program is linked with
// --wrap for each of them) on their way through, and the child prints the order it saw.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/bios/bios_hle.h"
#include "core/cpu/cpu_state.h"
#include "devices/sio/memcard.h"
#include "host/host_test_seams.h"
#include "launcher/launcher.h"
#include "launcher_runner.h"
#include "noting_wrap.h"
#include "widescreen/pgxp.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;

namespace {

std::vector<std::string> *s_calls = nullptr;  // set in the child while it starts up
void note(const char *name) {
    if (s_calls) s_calls->push_back(name);
}

}  // namespace

QM_NOTING_WRAP_VOID(gpu_init, note)
QM_NOTING_WRAP_VOID(dma_init, note)
QM_NOTING_WRAP_VOID(mdec_init, note)
QM_NOTING_WRAP_VOID(timers_init, note)
QM_NOTING_WRAP_VOID(interrupts_init, note)
QM_NOTING_WRAP_VOID(sio_init, note)
QM_NOTING_WRAP_VOID(psx_event_step_conservative_env_init, note)
QM_NOTING_WRAP_VOID(spu_init, note)
QM_NOTING_WRAP_VOID(psx_netplay_bind_guest_saves, note)

QM_NOTING_WRAP_ONE(spu_shadow_set_enabled, int, note)
QM_NOTING_WRAP_ONE(host_audio_start, int, note)
QM_NOTING_WRAP_ONE(cdrom_init, const char *, note)
QM_NOTING_WRAP_ONE(psx_cpu_state_reset_for_boot, CPUState *, note)
QM_NOTING_WRAP_ONE(host_keymap_load, const char *, note)
QM_NOTING_WRAP_ONE(memory_set_sr_ptr, u32 *, note)
QM_NOTING_WRAP_ONE(psx_irq_set_cause_ptr, u32 *, note)
QM_NOTING_WRAP_ONE(psx_netplay_bind_cpu, CPUState *, note)
QM_NOTING_WRAP_ONE(psx_scheduler_run, CPUState *, note)

extern "C" PGXPSessionChoice *__real_psx_pgxp_session_arm(PGXPSessionChoice *, const PGXPSessionRequest *,
                                                          PGXPSessionReport *);
extern "C" PGXPSessionChoice *__wrap_psx_pgxp_session_arm(PGXPSessionChoice *out, const PGXPSessionRequest *in,
                                                          PGXPSessionReport *report) {
    note("psx_pgxp_session_arm");
    return __real_psx_pgxp_session_arm(out, in, report);
}
extern "C" void __real_memcard_init_slots(const char *, const MemcardSlotPaths *);
extern "C" void __wrap_memcard_init_slots(const char *dir, const MemcardSlotPaths *paths) {
    note("memcard_init_slots");
    __real_memcard_init_slots(dir, paths);
}
extern "C" int __real_psx_keybinds_init(const char *);
extern "C" int __wrap_psx_keybinds_init(const char *path_hint) {
    note("psx_keybinds_init");
    return __real_psx_keybinds_init(path_hint);
}
extern "C" void __real_psx_bios_hle_plan(PlanOut *, const PlanIn *);
extern "C" void __wrap_psx_bios_hle_plan(PlanOut *out, const PlanIn *in) {
    note("psx_bios_hle_plan");
    __real_psx_bios_hle_plan(out, in);
}
extern "C" void __real_savestate_configure(const char *, u32, u32, const char *, u32);
extern "C" void __wrap_savestate_configure(const char *dir, u32 checksum, u32 entry, const char *tag, u32 wordsum) {
    note("savestate_configure");
    __real_savestate_configure(dir, checksum, entry, tag, wordsum);
}
extern "C" u32 __real_debug_server_set_cpu(CPUState *);
extern "C" u32 __wrap_debug_server_set_cpu(CPUState *cpu) {
    note("debug_server_set_cpu");
    return __real_debug_server_set_cpu(cpu);
}
extern "C" void __real_psx_selfcheck_init(CPUState *, u32, u32);
extern "C" void __wrap_psx_selfcheck_init(CPUState *cpu, u32 checksum, u32 entry) {
    note("psx_selfcheck_init");
    __real_psx_selfcheck_init(cpu, checksum, entry);
}

namespace {

const std::string k_title = QM_TITLE_DIR;

// The first call of each noted function, in the order of those first calls.
std::vector<std::string> first_calls(const std::string &output) {
    const size_t p = output.find("STARTUP");
    if (p == std::string::npos) return {};
    std::istringstream in(output.substr(p + 7, output.find('\n', p) - p - 7));
    std::vector<std::string> order;
    for (std::string name; in >> name;)
        if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
    return order;
}

}  // namespace

// GPU; picture set-up (its precision-geometry session); DMA, MDEC, timers, interrupts, SIO and
// the conservative stepping switch; the SPU's shadow mix, then the SPU; CD-ROM; memory cards;
// the host front end (in a window: input, then sound); the CPU context; BIOS call interception;
// hotkeys; save states; then the bindings (guest saves, status and cause registers, debug
// server, netplay, self-check) just before the run.
TEST(LauncherStartup, PhasesRunInTheirOrder) {
    const std::vector<std::string> before = {"gpu_init", "psx_pgxp_session_arm", "dma_init", "mdec_init",
                                             "timers_init", "interrupts_init", "sio_init",
                                             "psx_event_step_conservative_env_init", "spu_shadow_set_enabled",
                                             "spu_init", "cdrom_init", "memcard_init_slots"};
    const std::vector<std::string> after = {"psx_cpu_state_reset_for_boot", "psx_bios_hle_plan", "host_keymap_load",
                                            "savestate_configure", "psx_netplay_bind_guest_saves", "memory_set_sr_ptr",
                                            "psx_irq_set_cause_ptr", "debug_server_set_cpu", "psx_netplay_bind_cpu",
                                            "psx_selfcheck_init", "psx_scheduler_run"};
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::vector<std::string> front_end;
    };
    const Case cases[] = {
        {"headless", {"--headless"}, {}, {"host_audio_start"}},
        {"window",
         {"--hidden-window", "--renderer", "software"},
         {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
         {"psx_keybinds_init", "host_audio_start"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        static fs::path s_exe;
        s_exe = inst.exe();
        std::map<std::string, std::string> env = c.env;
        env["QM_TEST_FRAME_LIMIT"] = "2";
        const auto r = qmtest::run_in_child(env, [&] {
            QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
            if (chdir(inst.dir().c_str()) != 0) return 126;
            std::vector<std::string> args = {s_exe.string()};
            args.insert(args.end(), c.args.begin(), c.args.end());
            std::vector<char *> argv;
            for (std::string &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            std::vector<std::string> calls;
            s_calls = &calls;
            const int rc = launcher_main(static_cast<int>(args.size()), argv.data());
            s_calls = nullptr;
            std::string line = "STARTUP";
            for (const std::string &call : calls) line += " " + call;
            std::printf("%s\n", line.c_str());
            return rc;
        });
        ASSERT_EQ(r.exit_code, 0) << r.output;
        std::vector<std::string> want = before;
        want.insert(want.end(), c.front_end.begin(), c.front_end.end());
        want.insert(want.end(), after.begin(), after.end());
        EXPECT_EQ(first_calls(r.output), want) << r.output;
    }
}
