// The 32-bit value that names the overlay shard cache: it condenses the game.toml
// settings that shape generated code, so shards compiled under other site lists are
// never loaded. Its byte sequence is fixed across runs and platforms.
#pragma once
#include "config/game_config.h"
#include "util/types.h"

namespace QuillmereV4 {

// Computed from the record as game.toml gave it (before settings.toml applies). The
// configuration is not modified.
u32 overlay_codegen_config_hash(const GameConfig &gc);

}  // namespace QuillmereV4
