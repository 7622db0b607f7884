// Section readers of game.toml, called by load_game_config in file order. Each one reads
// its tables from the document root into the record and throws std::runtime_error at the
// first invalid value; `where` is the file's path as it opens the messages.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <toml.hpp>

#include "config/game_config.h"
#include "util/types.h"

namespace QuillmereV4::sections {

// Guest addresses: the physical form makes KUSEG, KSEG0 and KSEG1 spellings of one
// location equal; the word form also drops the byte offset.
inline u32 physical(u32 address) { return address & 0x1FFFFFFFu; }
inline u32 word_address(u32 address) { return address & 0x1FFFFFFCu; }

// MIPS instruction fields.
inline u32 op_of(u32 insn) { return insn >> 26; }
inline u32 rs_of(u32 insn) { return (insn >> 21) & 31u; }
inline u32 rt_of(u32 insn) { return (insn >> 16) & 31u; }
inline u32 shift_of(u32 insn) { return (insn >> 6) & 31u; }
inline u32 funct_of(u32 insn) { return insn & 63u; }
inline u32 imm_of(u32 insn) { return insn & 0xFFFFu; }

[[noreturn]] void fail(const std::string &message);

// A TOML array of hex strings, each read by parse_hex with `field`, in file order.
std::vector<u32> hex_list(const toml::value &table, const char *key, const std::string &field);
// As above when `key` is present; the list stays empty otherwise.
void read_hex_list(const toml::value &table, const char *key, const std::string &field, std::vector<u32> &out);
// A required hex key.
u32 hex_key(const toml::value &table, const char *key, const std::string &field);

// [netplay]
void read_netplay(const toml::value &root, GameConfig &gc);
// [recompiler] with its patches, [video] offer_vulkan, [data_shards], the remaining
// recompiler lists and [load_accel.vsync_query]. `image_as_written` is the [game] image
// string, the source of the default output stem.
void read_recompiler(const toml::value &root, const std::filesystem::path &project_root, const std::string &where,
                     const std::string &image_as_written, GameConfig &gc);
// Top-level [widescreen] keys and [[widescreen.signed_x_bound]].
void read_widescreen_switches(const toml::value &root, const std::string &where, GameConfig &gc);
// [widescreen.cull]
void read_widescreen_cull(const toml::value &root, const std::string &where, GameConfig &gc);
// [widescreen.bg2d], [widescreen.backdrop], [widescreen.dome]
void read_widescreen_bg2d(const toml::value &root, GameConfig &gc);
// [[draw_distance.clamp]]
std::vector<DrawDistanceClampSite> read_draw_distance(const toml::value &root, const std::string &where);

}  // namespace QuillmereV4::sections
