// The symbol table of a 32-bit little-endian ELF file (the guest programs' .elf beside their
// .exe), so a test can find a labelled guest instruction.
#pragma once
#include <filesystem>
#include <map>
#include <string>

#include "util/types.h"

namespace test_support {

// Every named symbol with its value; empty when the file is missing or not such an ELF.
std::map<std::string, u32> read_elf_symbols(const std::filesystem::path &path);

}  // namespace test_support
