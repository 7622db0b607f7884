// game_options.toml and the values file beside it: the options read as start-up reads them,
// then armed, which reads the stored values; the report of what was armed is written.
#include <exception>

#include "config/game_options.h"
#include "fuzz_support.h"

QM_FUZZ_TARGET(game_options) {
    FuzzedDataProvider in(data, size);
    const std::filesystem::path dir = qmfuzz::fresh_dir("options");
    const std::filesystem::path options = dir / "game_options.toml", values = dir / "game_options.values";
    qmfuzz::write_file(options, in.ConsumeRandomLengthString(16384));
    qmfuzz::write_file(values, in.ConsumeRemainingBytes<u8>());
    try {
        const QuillmereV4::GameOptions parsed = QuillmereV4::load_game_options(options);
        QuillmereV4::arm_game_options(parsed, values.string());
        char report[4096];
        (void)game_options_debug_json(report, sizeof report);
    } catch (const std::exception &) {
    }
}
