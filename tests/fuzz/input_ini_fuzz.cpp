// input.ini: the controller mapping file beside the program, read as start-up reads it (which
// then loads keybinds.ini from the same folder).
#include "fuzz_support.h"
#include "host/host_test_seams.h"
#include "host/input_config.h"
#include "launcher/launcher.h"

namespace {

std::string s_program;
std::string fake_program() { return s_program; }

}  // namespace

QM_FUZZ_TARGET(input_ini) {
    const std::filesystem::path dir = qmfuzz::fresh_dir("input");
    qmfuzz::write_file(dir / "input.ini", data, size);
    s_program = (dir / "quillmere").string();
    QuillmereV4::launcher_set_self_exe_reader(fake_program);
    load_input_config(s_program.c_str());
    for (const PlayerInput &player : g_players) (void)controller_map_for(player);
}
