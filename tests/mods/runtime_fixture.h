// The mod runtime over a temporary mods root, with the stand-in discs the runtime tests hash
// and patch: an ISO, the same volume framed as a raw Mode 2 BIN with its CUE sheet.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "util/types.h"
#include "disc/disc_builder.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_state.h"
#include "mods_root_fixture.h"

namespace modtest {

// SHA-256 of bytes as 64 lowercase hex digits.
std::string sha256_hex(const u8 *bytes, size_t size);
inline std::string sha256_hex(const std::vector<u8> &bytes) { return sha256_hex(bytes.data(), bytes.size()); }

struct StockDiscs {
    explicit StockDiscs(const std::filesystem::path &dir);
    qmdisc::Bytes iso_bytes, bin_bytes;
    std::filesystem::path iso, bin, cue;
};

// A feature table switched on by default.
std::string on_feature(const std::string &id);
// A disc patch of feature f: target, offset, guard and replacement as hex text.
std::string disc_patch(const std::string &target, u64 offset, const std::string &expected, const std::string &replace);
// Hex text of bytes.
std::string hex(const u8 *bytes, size_t size);

// The mod counter of that name (0 when it has not counted yet).
u64 mod_counter(const char *name);

// Initialises the runtime over root for kGameId; fails the calling test when it refuses.
void init_runtime(const ModsRoot &root, const std::filesystem::path &exe = {}, u32 entry = 0x80010000);

}  // namespace modtest
