// The rest of a plan, one package at a time: a legacy package's derived discs, then the disc
// overlays, plugins and resources of every package. Each bad item costs only itself and one
// line of the plan's errors, so one resolution reports every bad overlay, plugin and resource.
#include "mods/resolution/plan_contents.h"

#include <algorithm>

#include "mods/package/value_rules.h"
#include "mods/registry/mod_plugin_registry.h"
#include "mods/resolution/donor_media.h"
#include "mods/selection/selection_rules.h"

namespace QuillmereV4 {
namespace {

// The item's feature exists, is on, and the item's option conditions hold.
bool item_applies(const ModPackage &package, const ModSelection &selection, const std::string &feature_id,
                  const ModConditions &conditions) {
    // The null test comes first because the next line dereferences the feature; conditions are
    // evaluated last, and only for a feature that exists and is on.
    const ModFeature *feature = find_feature(package, feature_id);
    return feature != nullptr && feature_enabled_in(*feature, selection) &&
           conditions_match(package, selection, feature_id, conditions);
}

// A when_feature test: the named feature's state in the named package's own selection; a
// package that is not active, or lacks the feature, counts as disabled.
bool when_feature_holds(const ModPlanBuild &build, const ModOverlay::WhenFeature &test) {
    // Starting at false is what makes an absent package or feature read as disabled, so a test
    // that wants the feature off (enabled is false) holds for a package that is not active.
    bool enabled = false;
    const auto other = build.active.find(test.package);
    if (other != build.active.end()) {
        const ModFeature *feature = find_feature(*other->second, test.feature);
        if (feature != nullptr) enabled = feature_enabled_in(*feature, selection_or_default(build.selections, test.package));
    }
    return enabled == test.enabled;
}

// The items that apply, ordered by their signed order; equal orders keep manifest order.
template <typename Item, typename Keep>
std::vector<const Item *> applying_in_order(const std::vector<Item> &items, Keep keep) {
    // The kept pointers point into the package's own vector, so they are usable only while the
    // package stays in place and unchanged; the callers use them up before returning.
    std::vector<const Item *> kept;
    for (const Item &item : items) {
        if (keep(item)) kept.push_back(&item);
    }
    // Orders 10, -5, 10 come out as -5 and then the two 10s as the manifest lists them; an
    // unstable sort could swap those two. The order matters beyond layout: the conflict passes
    // keep the first party in plan order, so within a package a lower order wins.
    std::stable_sort(kept.begin(), kept.end(), [](const Item *a, const Item *b) { return a->order < b->order; });
    return kept;
}

void add_overlays(const ModPlanBuild &build, const ModPackage &package, const ModSelection &selection) {
    const auto kept = applying_in_order(package.overlays, [&](const ModOverlay &o) {
        return item_applies(package, selection, o.feature, o.conditions) &&
               (!o.has_when_feature || when_feature_holds(build, o.when_feature));
    });
    for (const ModOverlay *o : kept) {
        const std::string where = package.id + "/" + o->feature + ": ";
        std::vector<std::uint8_t> payload;
        std::string error;
        if (!read_file(o->file, payload, &error)) {
            build.plan.errors.push_back(where + error);
            continue;
        }
        // The hash covers the bytes just read, and is taken here because the payload is moved away
        // below.
        const std::string sha256 =
            fingerprint_text({reinterpret_cast<const char *>(payload.data()), payload.size()});
        // The manifest's size and hash must both match the file as it is now. A mismatch skips
        // this overlay, and the error line later makes finish_plan fail the whole plan.
        if (payload.size() != o->payload_size || sha256 != o->sha256) {
            build.plan.errors.push_back(where + "overlay payload changed after installation");
            continue;
        }
        // The plan takes over the verified bytes, so applying the overlay does not depend on the
        // file staying unchanged. The package and feature ids go along to name the owner in the
        // identity text.
        build.plan.overlays.push_back(
            {o->target, static_cast<std::uint64_t>(o->offset), std::move(payload), sha256, o->expected_sha256, package.id,
             o->feature});
    }
}

void add_plugins(const ModPlanBuild &build, const ModPackage &package, const ModSelection &selection) {
    const auto kept = applying_in_order(
        package.plugins, [&](const ModPlugin &p) { return item_applies(package, selection, p.feature, p.conditions); });
    for (const ModPlugin *p : kept) {
        // An unregistered id is caught while the plan is built, so a plan that ends up ok has no
        // plugin that was unknown to the registry at this point.
        if (!mod_plugin_registered(p->id)) {
            build.plan.errors.push_back(package.id + "/" + p->feature + ": trusted plugin is unavailable: " + p->id);
            continue;
        }
        build.plan.plugins.push_back({p->id, package.id, p->feature, p->netplay_local_view, p->netplay_input,
                                      p->netplay_host_output});
    }
}

// Resources have neither order nor conditions here: they follow the manifest, and only the
// feature's state decides whether one is considered.
void add_resources(const ModPlanBuild &build, const ModPackage &package, const ModSelection &selection) {
    // This skips the package's whole resource list, including required ones, so unprepared media
    // raise no "not selected" error.
    if (build.skip_prepared && !package.prepare.empty()) return;
    for (const ModResource &r : package.resources) {
        // Input-only resources feed the media preparer in prepare_resources and never enter the
        // plan.
        if (r.input_only) continue;
        const ModFeature *feature = find_feature(package, r.feature);
        if (feature == nullptr || !feature_enabled_in(*feature, selection)) continue;
        const std::filesystem::path path = effective_resource_path(package, selection, r.feature, r.id);
        const std::string where = package.id + "/" + r.feature + ": ";
        // An optional resource without a path is left out silently; only a required one costs an
        // error.
        if (path.empty()) {
            if (r.required) build.plan.errors.push_back(where + "required resource not selected: " + r.id);
            continue;
        }
        ModResolution::Resource resource{package.id, r.feature, r.id, path, r.format, r.sha256, nullptr};
        // With a declared hash the medium is loaded and checked against format, size and hash.
        // Without one, media stays null, and the identity text falls back to naming the path.
        if (!r.sha256.empty()) {
            std::string error;
            if (!load_mod_media(path, r.format, static_cast<std::uint64_t>(r.size), r.sha256, resource.media, &error)) {
                build.plan.errors.push_back(where + r.id + ": " + error);
                continue;
            }
        }
        build.plan.resources.push_back(std::move(resource));
    }
}

}  // namespace

void add_derived_discs(const ModPlanBuild &build, const ModPackage &package, const ModSelection &selection) {
    // Only the first feature is asked whether the package is legacy; the empty test has to precede
    // front(), which is undefined on an empty vector.
    if (package.features.empty() || !package.features.front().legacy) return;
    if (!feature_enabled_in(package.features.front(), selection)) return;
    for (const ModDerivedDisc &d : package.derived_discs) {
        if (!conditions_match(package, selection, "legacy", d.conditions)) continue;
        build.plan.derived_discs.push_back({d.kind, d.patch, d.patch_sha256, static_cast<std::uint64_t>(d.output_size),
                                            d.output_sha256, package.id});
    }
}

void add_package_contents(const ModPlanBuild &build, const ModPackage &package, const ModSelection &selection) {
    add_overlays(build, package, selection);
    add_plugins(build, package, selection);
    add_resources(build, package, selection);
}

void check_derived_disc_providers(ModResolution &plan) {
    // This counts discs rather than packages, so two applying entries of package "a" are refused
    // as well, and the line ends in "a, a". It has to run before finish_plan, which turns the
    // error into a failed plan.
    if (plan.derived_discs.size() < 2) return;
    std::string line = "more than one derived-disc provider is active: ";
    for (std::size_t i = 0; i < plan.derived_discs.size(); ++i) {
        if (i != 0) line += ", ";
        line += plan.derived_discs[i].package_id;
    }
    plan.errors.push_back(line);
}

}  // namespace QuillmereV4
