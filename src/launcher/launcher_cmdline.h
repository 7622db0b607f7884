// The command line: the hand-written option loop, the joining of path values that a shell
// split at spaces, and the informational options that print and end the run. A command line
// the program cannot use (an unknown option, a value it does not take, a disc image where
// the BIOS goes) is refused in one line naming the argument, never silently ignored.
#pragma once
#include <string>
#include <vector>

#include "util/types.h"
#include "savestate/netplay/config.h"

namespace QuillmereV4 {

struct LaunchArgs {
    const char *bios = nullptr;
    bool bios_given = false;
    const char *disc = nullptr;
    const char *game = nullptr;
    const char *memcard_dir = nullptr;
    const char *window_title = nullptr;
    int renderer = -1;  // 0 software, 1 OpenGL, 2 Vulkan
    // The session configuration: start-up fills it with its defaults and the environment's
    // PSX_NET* values before the netplay options here change it.
    PsxNetplayConfig netplay{};
    // Joined path values; reserved for argc entries so the pointers above stay valid.
    std::vector<std::string> held;
    // The line refusing the command line ("quillmere: ..." without the newline); empty when
    // every argument was taken. Parsing stops at the first refused argument.
    std::string refusal;
};

// Exit status of a run whose command line was refused.
inline constexpr int k_command_line_refused = 2;

// Parses argv[1..]: fills args and sets g_headless, g_headless_opengl and g_hidden_window, or
// fills args.refusal.
void parse_command_line(int argc, char **argv, LaunchArgs &args);

// The value of a path option at index i (argv[i] is the option): joins the following
// arguments while the joined text names an existing file; *i moves to the last one used.
const char *join_path_value(int argc, char **argv, int *i, std::vector<std::string> &held);

// True when any argument from index 1 equals name.
bool has_argument(int argc, char **argv, const char *name);

// The informational options; each returns the exit status of its run.
int print_help();
void print_build_line();
int print_settings_info();
int run_mod_plugin_audit(int argc, char **argv);

// The 64-digit build identifier and execution identity of this build.
const char *launcher_build_id();
const char *launcher_execution_id();

}  // namespace QuillmereV4
