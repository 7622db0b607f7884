// Snapshots of a folder tree for before/after comparisons: every path below the folder with
// its kind, size and, for a file, the SHA-256 of its contents. Links are recorded as links
// (with their target text), never followed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace modtest {

struct TreeNode {
    std::string kind;  // "file", "folder", "link" or "other"
    std::uint64_t size = 0;
    std::string content;  // a file's SHA-256, a link's target

    bool operator==(const TreeNode &) const = default;
};

// Relative path (generic form) -> node.
using TreeSnapshot = std::map<std::string, TreeNode>;

// The tree below root. `skip`, when given, is a relative path left out with everything
// below it.
TreeSnapshot snapshot_tree(const std::filesystem::path &root, const std::string &skip = "");

// One line per difference, in path order: "+ path kind", "- path kind", "~ path kind"
// (changed); empty when the snapshots are equal.
std::string tree_diff(const TreeSnapshot &before, const TreeSnapshot &after);

}  // namespace modtest
