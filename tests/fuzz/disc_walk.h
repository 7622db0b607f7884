// A disc image read the ways the program reads one: identified as the launcher identifies a
// disc, mounted as the headless start-up mounts it (SYSTEM.CNF, then the boot executable), its
// folders listed, each track's first sectors and Q records read, and sectors read through the
// drive's access interface. Shared by the CUE, disc image and CHD targets.
#pragma once
#include <filesystem>

namespace qmfuzz {

void walk_disc(const std::filesystem::path &image);

}  // namespace qmfuzz
