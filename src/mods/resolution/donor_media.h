// Donor media: a file, an N64 ROM or the data track of a PlayStation disc that the player owns
// and selects for a resource, read whole and accepted only when its size and SHA-256 match what
// the manifest declares. The verified bytes are held once and shared by every plan copy.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/types.h"

namespace PS1 {
class ISOReader;
}

namespace QuillmereV4 {

// Largest medium a resource may declare: 512 MiB.
inline constexpr std::uint64_t kModMaxMediaBytes = 0x20000000;

// Reads and verifies one medium of format "file", "n64-rom" (normalised to big-endian) or
// "psx-disc" (the 2048-byte user data of the first track). out is emptied first and set only
// on success; failures give false with one message in *error and never throw.
bool load_mod_media(const std::filesystem::path &file, const std::string &format, std::uint64_t size,
                    const std::string &sha256, std::shared_ptr<const std::vector<std::uint8_t>> &out,
                    std::string *error = nullptr);

// The 2048 user-data bytes of one sector: from the raw sector (Mode 1, or Mode 2 in the Form 1
// layout) when the image has raw sectors, else the cooked sector.
bool read_disc_sector(PS1::ISOReader &reader, u32 lba, u8 *out, std::string *error = nullptr);

}  // namespace QuillmereV4
