// BIOS profiles: a TOML file describing one BIOS image as input for static
// recompilation, and the look-up that finds a BIOS image of the same console model when
// the requested file is not there.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "util/types.h"

namespace QuillmereV4 {

// One dispatch vector of the BIOS and the function table behind it.
struct BiosVectorTable {
    u32 ram_addr = 0;
    u32 index_reg = 0;
    u32 table_rom_addr = 0;
    u32 table_count = 0;
    u32 table_ram_addr = 0;
};

struct BiosAlias {
    u32 ram_addr = 0;
    u32 target_key = 0;
};

// A region the BIOS copies from ROM to RAM.
struct BiosAddrCopy {
    std::string name;
    u32 rom_lo = 0;
    u32 rom_hi = 0;
    u32 ram_lo = 0;
    u32 runtime_base = 0;
    bool dispatch_key = false;  // true: dispatch by the RAM address, false: by the ROM address
    bool kernel_bless = false;
};

// How execution continues after an installed slot.
inline constexpr u32 k_bios_resume_jalr = 0;
inline constexpr u32 k_bios_resume_fallthrough = 1;
inline constexpr u32 k_bios_resume_none = 2;

struct BiosInstallSlot {
    u32 ram_addr = 0;
    u32 len = 0x10;
    u32 resume = k_bios_resume_jalr;
};

struct BiosConfig {
    std::filesystem::path config_path;   // the profile, absolute
    std::filesystem::path project_root;  // find_project_root of config_path
    std::string name;
    std::string id;
    std::filesystem::path rom;  // the program image, resolved
    u32 load_address = 0;
    u32 entry_pc = 0;
    u32 text_size = 0;
    std::string image_sha256;
    bool image_redistributable = false;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<BiosAddrCopy> address_copies;
    std::vector<BiosInstallSlot> install_slots;
    u32 shell_entry_phys = 0;   // non-zero enables boot skipping for the image
    u32 deliver_event_ret = 0;  // non-zero enables the kernel-call HLE tier
};

// Reads the profile at `path`. Throws std::runtime_error with a message that begins with
// the profile's absolute path (or "config file not found: ..." / "TOML syntax error in
// ..."), the hex reader's error, or the TOML library's own exception for a missing key or
// a value of the wrong type. Nothing is logged and no partial record is returned.
BiosConfig load_bios_config(const std::filesystem::path &path);

// The path to use for a requested BIOS image: `path` itself when it exists and is not a
// directory; otherwise the first file (by name) with the same model token in the folder
// of `path`, then in that folder's "bios" subfolder; otherwise `path` unchanged. Never
// throws for file-system trouble.
std::filesystem::path resolve_bios_rom(const std::filesystem::path &path);

// The model token of a file name: its stem, cut after the last "-" when it has one, in
// upper case ("vendor-scph1001.bin" gives "SCPH1001").
std::string bios_model_token(const std::filesystem::path &path);

// True when `path` has the extension ".bin" or ".rom" (any case) and the model token
// `token`, which must not be empty.
bool bios_name_matches(const std::filesystem::path &path, const std::string &token);

}  // namespace QuillmereV4
