// keybinds.ini: the bindings file loaded as start-up loads it, then the pad words and sticks of
// every player read from a keyboard state with every other key held, then the file rewritten
// with the bindings as a save does it.
#include "fuzz_support.h"
#include "host/keybinds.h"

QM_FUZZ_TARGET(keybinds_ini) {
    const std::filesystem::path dir = qmfuzz::fresh_dir("keybinds");
    qmfuzz::write_file(dir / "keybinds.ini", data, size);
    const std::string hint = dir.string() + "/";
    (void)psx_keybinds_init(hint.c_str());
    u8 keyboard[512];
    for (size_t i = 0; i < sizeof keyboard; ++i) keyboard[i] = static_cast<u8>(i & 1);
    for (int player = 1; player <= 5; ++player) {
        (void)psx_keybinds_pad_word(keyboard, player);
        u8 sticks[4] = {};
        psx_keybinds_sticks(keyboard, static_cast<unsigned>(player), sticks);
        (void)psx_keybinds_dpad_active(keyboard, static_cast<unsigned>(player));
    }
    (void)psx_keybinds_save();
}
