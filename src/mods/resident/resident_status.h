// The preparation records the status report lists, and the cache pruning the preparation runs.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mods/resident/resident_pack.h"

namespace QuillmereV4::resident {

// One per (title, format) pair, in creation order, never removed.
struct Record {
    std::string title;
    std::string format;
    std::string state;  // "", "verified", "prepared", "prepared (uncached: ...)", "prepared (memory only: ...)", "failed"
    std::string error;
    std::string path;
    std::unique_ptr<PSXResidentPack> pack;
    double ms = 0;
};
std::vector<Record> &records();

// Keeps the keep newest packs of the format beside pack_path (by last-write time) and removes
// the older ones; pack_path itself always stays. Errors are ignored.
void prune(const std::filesystem::path &pack_path, const std::string &format, u32 keep);

}  // namespace QuillmereV4::resident
