// state.toml: the player's stored selections read as the mod manager loads them, beside an
// installed package with features and options for them to name, then the effective selections
// worked out, a plan resolved for the stand-in title and the state written back.
#include "fuzz_support.h"
#include "mods/package/mod_package_manager.h"

namespace {

const char kManifest[] = R"(format_version = 9
id = "pkg"
version = "1.0.0"
name = "Package"
[[target]]
game_id = "SLXQ-07731"
[[feature]]
id = "hud"
name = "HUD"
[[feature]]
id = "speed"
name = "Speed"
[[option]]
feature = "speed"
id = "low"
label = "Low"
type = "integer"
min = -8
max = 100
step = 4
default = 0
[[option]]
feature = "hud"
id = "mode"
label = "Mode"
type = "choice"
default = "fast"
choice = [{ value = "fast", label = "Fast" }, { value = "slow", label = "Slow" }]
)";

}  // namespace

QM_FUZZ_TARGET(mod_state) {
    const std::filesystem::path root = qmfuzz::fresh_dir("mods");
    std::filesystem::create_directories(root / "installed" / "pkg" / "1.0.0");
    qmfuzz::write_file(root / "installed" / "pkg" / "1.0.0" / "manifest.toml", std::string_view(kManifest));
    qmfuzz::write_file(root / "state.toml", data, size);
    QuillmereV4::ModPackageManager manager(root);
    std::string error;
    if (!manager.scan(&error) || !manager.load_state(&error)) return;
    (void)manager.effective_selections();
    (void)manager.dormant_selections();
    (void)manager.feature_option_value("pkg", "speed", "low");
    (void)manager.resolve("SLXQ-07731", std::string(64, 'a'), std::string(64, 'b'), false);
    (void)manager.save_state(&error);
}
