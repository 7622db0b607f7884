// Conflict passes. Two writes may share guard bytes when they agree on them, and may both
// write a byte when they write the same value; what a write owns is what it writes (its whole
// guard, or only its fields), so a sparse write never contends for the guard bytes it skips.
// Every comparison reports the lowest byte that differs, so a diagnostic names the same byte
// however the parties' ranges overlap.
#include "mods/resolution/plan_conflicts.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "mods/package/value_rules.h"

namespace QuillmereV4 {
namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

// A byte run of a target: [start, start + length) holding bytes.
struct Run {
    std::uint64_t start;
    const std::uint8_t *bytes;
    std::uint64_t length;
};

// The lowest byte where the overlapping parts of two runs differ.
std::optional<std::uint64_t> first_difference(const Run &a, const Run &b) {
    const std::uint64_t lo = std::max(a.start, b.start);
    const std::uint64_t hi = std::min(a.start + a.length, b.start + b.length);
    for (std::uint64_t at = lo; at < hi; ++at) {
        if (a.bytes[at - a.start] != b.bytes[at - b.start]) return at;
    }
    return std::nullopt;
}

// The lowest byte where any run of one list differs from an overlapping run of the other.
std::optional<std::uint64_t> first_difference(const std::vector<Run> &a, const std::vector<Run> &b) {
    std::optional<std::uint64_t> lowest;
    for (const Run &x : a) {
        for (const Run &y : b) {
            const std::optional<std::uint64_t> at = first_difference(x, y);
            if (at && (!lowest || *at < *lowest)) lowest = at;
        }
    }
    return lowest;
}

Run guard_run(const Write &w) { return {w.address, w.expected.data(), w.expected.size()}; }

// The bytes a write writes: its whole guard range, or its field runs.
std::vector<Run> owned_runs(const Write &w) {
    if (w.fields.empty()) return {{w.address, w.replacement.data(), w.replacement.size()}};
    std::vector<Run> runs;
    for (const Write::Field &f : w.fields) runs.push_back({w.address + f.offset, f.bytes.data(), f.bytes.size()});
    return runs;
}

// A whole write replaces its guard with as many bytes; a sparse one owns ascending, disjoint,
// non-empty runs inside it. The guard must not run past the end of the 64-bit offsets.
bool well_formed(const Write &w) {
    if (w.expected.empty() || w.expected.size() > std::numeric_limits<std::uint64_t>::max() - w.address) return false;
    if (w.fields.empty()) return w.replacement.size() == w.expected.size();
    if (!w.replacement.empty()) return false;
    std::uint64_t end = 0;
    for (const Write::Field &f : w.fields) {
        if (f.bytes.empty() || f.offset < end || f.offset > w.expected.size() ||
            f.bytes.size() > w.expected.size() - f.offset) {
            return false;
        }
        end = f.offset + f.bytes.size();
    }
    return true;
}

bool identical(const Write &a, const Write &b) {
    return a.address == b.address && a.expected == b.expected && a.replacement == b.replacement && a.fields == b.fields;
}

void report_conflict(ModResolution &plan, const char *what, std::string resource, const std::string &package_id,
                     const std::string &feature_id, const std::string &kept_package_id,
                     const std::string &kept_feature_id) {
    std::string message =
        package_id + "/" + feature_id + what + resource + " with " + kept_package_id + "/" + kept_feature_id;
    plan.errors.push_back(message);
    plan.diagnostics.push_back(
        {std::move(message), std::move(resource), package_id, feature_id, kept_package_id, kept_feature_id});
}

constexpr const char *kCollides = " collides at ";
constexpr const char *kIncompatibleGuard = " has an incompatible guard at ";

// Whether w survives the writes kept so far; reports why when it does not.
bool write_fits(ModResolution &plan, const std::vector<Write> &kept, const Write &w) {
    const std::vector<Run> owned = owned_runs(w);
    for (const Write &k : kept) {
        // Every test below needs the guards to share a byte; most pairs are far apart.
        if (k.target != w.target || k.address >= w.address + w.expected.size() ||
            w.address >= k.address + k.expected.size()) {
            continue;
        }
        if (identical(k, w)) return false;
        if (const auto b = first_difference(guard_run(k), guard_run(w))) {
            report_conflict(plan, kIncompatibleGuard, byte_resource(w.target, *b), w.package_id, w.feature_id,
                            k.package_id, k.feature_id);
            return false;
        }
        if (const auto b = first_difference(owned_runs(k), owned)) {
            report_conflict(plan, kCollides, byte_resource(w.target, *b), w.package_id, w.feature_id, k.package_id,
                            k.feature_id);
            return false;
        }
    }
    return true;
}

bool overlay_fits(ModResolution &plan, const std::vector<Overlay> &kept, const Overlay &o) {
    const Run mine{o.offset, o.payload.data(), o.payload.size()};
    for (const Write &w : plan.writes) {
        if (w.target != o.target || w.address >= o.offset + o.payload.size() ||
            o.offset >= w.address + w.expected.size()) {
            continue;
        }
        if (const auto b = first_difference(owned_runs(w), {mine})) {
            report_conflict(plan, kCollides, byte_resource(o.target, *b), o.package_id, o.feature_id, w.package_id,
                            w.feature_id);
            return false;
        }
    }
    for (const Overlay &k : kept) {
        if (k.target != o.target) continue;
        const bool overlap =
            std::max(k.offset, o.offset) < std::min(k.offset + k.payload.size(), o.offset + o.payload.size());
        if (!overlap) continue;
        if (k.offset == o.offset && k.payload == o.payload && k.expected_sha256 == o.expected_sha256) return false;
        if (const auto b = first_difference(Run{k.offset, k.payload.data(), k.payload.size()}, mine)) {
            report_conflict(plan, kCollides, byte_resource(o.target, *b), o.package_id, o.feature_id, k.package_id,
                            k.feature_id);
            return false;
        }
    }
    return true;
}

}  // namespace

std::string byte_resource(ModPatchTarget target, std::uint64_t byte) {
    const char *name = target == ModPatchTarget::main_exe   ? "main_exe"
                       : target == ModPatchTarget::disc_raw ? "disc_raw"
                                                            : "disc_user";
    return std::string(name) + ":0x" + lowercase_hex_number(byte) + "-0x" + lowercase_hex_number(byte + 1);
}

void drop_conflicting_plugins(ModResolution &plan) {
    std::vector<ModResolution::Plugin> kept;
    for (ModResolution::Plugin &p : plan.plugins) {
        const auto k = std::find_if(kept.begin(), kept.end(), [&](const auto &x) { return x.id == p.id; });
        if (k == kept.end()) {
            kept.push_back(std::move(p));
        } else if (k->package_id != p.package_id || k->feature_id != p.feature_id) {
            report_conflict(plan, kCollides, "plugin:" + p.id, p.package_id, p.feature_id, k->package_id,
                            k->feature_id);
        }
    }
    plan.plugins = std::move(kept);
}

void drop_conflicting_writes(ModResolution &plan) {
    std::vector<Write> kept;
    for (Write &w : plan.writes) {
        if (!well_formed(w)) {
            plan.errors.push_back(w.package_id + "/" + w.feature_id + ": resolver emitted invalid write");
        } else if (write_fits(plan, kept, w)) {
            kept.push_back(std::move(w));
        }
    }
    plan.writes = std::move(kept);
}

void drop_conflicting_overlays(ModResolution &plan) {
    std::vector<Overlay> kept;
    for (Overlay &o : plan.overlays) {
        if (overlay_fits(plan, kept, o)) kept.push_back(std::move(o));
    }
    plan.overlays = std::move(kept);
}

void drop_plan_conflicts(ModResolution &plan) {
    drop_conflicting_plugins(plan);
    drop_conflicting_writes(plan);
    drop_conflicting_overlays(plan);
}

}  // namespace QuillmereV4
