// game.toml: read as start-up reads it (every section, the executable it names, the runtime
// block), its field-of-view scale read as the picture set-up reads it, and one controller
// switch written back through the line editor.
#include <exception>

#include "config/game_config.h"
#include "config/projection_scale.h"
#include "config/user_settings.h"
#include "core/gte/gte_projection.h"
#include "fuzz_support.h"

QM_FUZZ_TARGET(game_toml) {
    const std::filesystem::path dir = qmfuzz::fresh_dir("game");
    const std::filesystem::path path = dir / "game.toml";
    qmfuzz::write_file(path, data, size);
    try {
        (void)QuillmereV4::load_game_config(path);
    } catch (const std::exception &) {
    }
    (void)psx_projection_scale_load_config(path);
    (void)QuillmereV4::upsert_game_toml_controller_bool(path, "analog", true);
}
