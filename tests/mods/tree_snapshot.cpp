/*
 * Walks a folder tree into a map sorted by relative path, and compares two such maps as text. A
 * caller takes one snapshot before an operation and one after it, then passes both to the diff.
 * Nodes compare by kind, size and content, so a change of permissions or times alone does not
 * show.
 */
#include "tree_snapshot.h"

#include <fstream>
#include <set>
#include <sstream>

#include "mods/package/value_rules.h"

namespace fs = std::filesystem;

namespace modtest {
namespace {

std::string file_sha256(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return QuillmereV4::fingerprint_text(contents.str());
}

}  // namespace

TreeSnapshot snapshot_tree(const fs::path &root, const std::string &skip) {
    TreeSnapshot snapshot;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().lexically_relative(root).generic_string();
        if (!skip.empty() && relative == skip) {
            // Passing over the entry is not enough: the walk would still go down into a skipped
            // folder and record its children, whose paths differ from skip.
            it.disable_recursion_pending();
            continue;
        }
        TreeNode node;
        // Looks at the entry itself, so a link to a folder is recorded as a link.
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            node.kind = "link";
            node.content = fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            node.kind = "folder";
        } else if (fs::is_regular_file(status)) {
            node.kind = "file";
            node.size = fs::file_size(it->path());
            node.content = file_sha256(it->path());
        } else {
            node.kind = "other";
        }
        snapshot.emplace(relative, std::move(node));
    }
    return snapshot;
}

std::string tree_diff(const TreeSnapshot &before, const TreeSnapshot &after) {
    // The union of both key sets, so a path found in just one snapshot is still visited, once and
    // in order.
    std::set<std::string> paths;
    for (const auto &[path, node] : before) paths.insert(path);
    for (const auto &[path, node] : after) paths.insert(path);
    std::string diff;
    for (const std::string &path : paths) {
        const auto b = before.find(path);
        const auto a = after.find(path);
        if (b == before.end()) {
            diff += "+ " + path + " " + a->second.kind + "\n";
        } else if (a == after.end()) {
            diff += "- " + path + " " + b->second.kind + "\n";
        } else if (!(a->second == b->second)) {
            // The kind shown is the new one: a file replaced by a link gives "~ path link".
            diff += "~ " + path + " " + a->second.kind + "\n";
        }
    }
    return diff;
}

}  // namespace modtest
