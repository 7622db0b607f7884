// Persistent game options: settings of the game that live only in guest RAM, declared
// per game in game_options.toml, saved to a values file at exit and offered back to the
// guest on the next run.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "util/types.h"

namespace QuillmereV4 {

// One [[option]] of game_options.toml.
struct GameOption {
    std::string name;
    u32 addr = 0;           // any segment; compared by physical address
    u32 size = 1;           // 1 or 2 bytes, little-endian
    u32 init_store_pc = 0;  // 0 when absent
    bool has_range = false;  // `max` was given
    s64 min = 0;
    s64 max = 0;
};

using GameOptions = std::vector<GameOption>;

// Reads game_options.toml. A missing file (or an empty path) gives an empty list; syntax
// errors, wrong types, missing keys, a bad size or address and max < min throw.
GameOptions load_game_options(const std::filesystem::path &path);

// Arms the module with `options` and the values file `values_path`, as start-up does: an
// option with a range is armed with its bounds saturated to 32 bits, one without it
// accepts every 32-bit value. Returns the number of options armed: at most 32, and 0 when the
// module refused the values file's path.
int arm_game_options(const GameOptions &options, const std::string &values_path);

}  // namespace QuillmereV4

extern "C" {
// Arms up to 32 options and reads the values file, a line in pieces of at most 255 characters.
// Nothing is allocated, so arming cannot stop part way. `mins` and `maxs` may be null (no
// bound). A path of 1024 characters or more is refused with one line on stderr: nothing is
// armed.
void game_options_configure(const char *path, const u32 *addrs, const u8 *sizes, const char *const *names,
                            const s32 *mins, const s32 *maxs, int count);
// The value a guest store of `value` to `addr` should write: the persisted value of the
// first armed option at that physical address when one was read, else `value`.
u32 psx_game_option_store(u32 addr, u32 value);
// Writes the current guest values to the values file. Fit for an exit handler: silent,
// and a failure leaves the previous file as it was.
void game_options_save_now(void);
// 1 when options are armed and the exit writes their values: not when nothing is armed, nor
// when the values file is a newer release's, which is kept as it is.
int game_options_saved_at_exit(void);
// JSON report of the module into buf (cap bytes, always terminated when cap > 0). Returns
// the length of the whole report, which may exceed cap - 1 when it was cut.
int game_options_debug_json(char *buf, int cap);
}
