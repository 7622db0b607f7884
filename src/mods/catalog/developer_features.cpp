/*
 * Filters a package in two passes: the ids of its developer-channel features are gathered first,
 * then the features and the lists they own are cut down against that set.
 */
#include "mods/catalog/developer_features.h"

#include <algorithm>
#include <set>

namespace QuillmereV4 {
namespace {

template <class Entry>
void drop_owned(std::vector<Entry> &list, const std::set<std::string> &removed) {
    // Ownership is the feature id each entry carries, so any entry type with such a member fits.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Entry &e) { return removed.count(e.feature) != 0; }),
               list.end());
}

}  // namespace

bool strip_developer_features(ModPackage &package) {
    std::set<std::string> removed;
    for (const ModFeature &f : package.features) {
        if (f.channel == ModChannel::Developer) removed.insert(f.id);
    }
    // Matching is by id, not channel, so a feature sharing its id with a developer one goes too.
    if (!removed.empty()) {
        package.features.erase(std::remove_if(package.features.begin(), package.features.end(),
                                              [&](const ModFeature &f) { return removed.count(f.id) != 0; }),
                               package.features.end());
        drop_owned(package.options, removed);
        drop_owned(package.constraints, removed);
        drop_owned(package.requirements, removed);
        drop_owned(package.patches, removed);
        drop_owned(package.overlays, removed);
        drop_owned(package.plugins, removed);
        drop_owned(package.resources, removed);
    }
    // Also false when the package had no features to begin with.
    return !package.features.empty();
}

}  // namespace QuillmereV4
