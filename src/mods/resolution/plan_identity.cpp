/*
 * Writes a finished plan out as text, line by line, and hashes that text to close the resolution.
 * The helpers append to one growing string, and the plan's vectors are walked in their stored
 * order, so the same contents in another order give another fingerprint. finish_plan has to run
 * after the last pass that changes contents or errors, because it reads both once. Changing a
 * label, a separator or the order of fields changes the fingerprint of plans whose contents did
 * not change.
 */
#include "mods/resolution/plan_identity.h"

#include "mods/selection/selection_rules.h"

namespace QuillmereV4 {
namespace {

const char *target_name(ModPatchTarget target) {
    switch (target) {
        case ModPatchTarget::main_exe:
            return "main_exe";
        case ModPatchTarget::disc_raw:
            return "disc_raw";
        default:
            return "disc_user";
    }
}

std::string hex_bytes(const std::vector<std::uint8_t> &bytes) { return lowercase_hex(bytes.data(), bytes.size()); }

void package_lines(std::string &out, const ModPackage &package, const ModSelection &selection) {
    out += package.id + "@" + package.version + "\n";
    // Disabled features are listed with their options too, so changing an option of a feature that
    // is off still changes the fingerprint.
    for (const ModFeature &feature : package.features) {
        out += "feature:" + feature.id + "=" + (feature_enabled_in(feature, selection) ? "enabled" : "disabled") + "\n";
        for (const ModOption &option : package.options) {
            if (option.feature != feature.id) continue;
            out += "feature:" + feature.id + ":" + option.id + "=" +
                   effective_option_value(package, selection, feature.id, option.id) + "\n";
        }
    }
}

void write_line(std::string &out, const ModResolution::Write &w) {
    const std::string at = std::string(target_name(w.target)) + "@" + lowercase_hex_number(w.address);
    // A write without fields replaces its whole range: expected 01 02 and replacement 03 04 give
    // ":0102>0304" after the address.
    if (w.fields.empty()) {
        out += at + ":" + hex_bytes(w.expected) + ">" + hex_bytes(w.replacement);
    } else {
        // A sparse write guards the whole expected range but changes only its fields, so both are
        // spelled out. Each field ends in a comma, the last one included.
        out += "sparse_" + at + ":guard=" + hex_bytes(w.expected) + ":owned=";
        for (const ModResolution::Write::Field &f : w.fields) {
            out += lowercase_hex_number(f.offset) + "=" + hex_bytes(f.bytes) + ",";
        }
    }
    out += ":" + w.package_id + ":" + w.feature_id + "\n";
}

}  // namespace

std::string plan_identity_text(const ModResolution &plan, std::string_view disc_sha256,
                               const std::map<std::string, ModSelection> &selections) {
    std::string out = "source_disc=" + std::string(disc_sha256) + "\n";
    for (const ModPackage *package : plan.packages) {
        package_lines(out, *package, selection_or_default(selections, package->id));
    }
    for (const ModResolution::Write &w : plan.writes) write_line(out, w);
    for (const ModResolution::Overlay &o : plan.overlays) {
        // The payload is represented by its hash, which add_overlays computed from the bytes held
        // in the plan.
        out += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
               lowercase_hex_number(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package_id + ":" +
               o.feature_id + "\n";
    }
    for (const ModResolution::DerivedDisc &d : plan.derived_discs) {
        out += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
               d.output_sha256 + ":" + d.package_id + "\n";
    }
    for (const ModResolution::Plugin &p : plan.plugins) {
        out += "plugin:" + p.id + ":" + p.package_id + ":" + p.feature_id + "\n";
    }
    for (const ModResolution::Resource &r : plan.resources) {
        out += "resource:" + r.package_id + ":" + r.feature_id + ":" + r.id + "=";
        // Loaded media are named by content, so two machines keeping the same file in different
        // places still agree. Without media only the path is known, and moving the file changes
        // the fingerprint.
        if (r.media) {
            out += r.format + ":" + std::to_string(r.media->size()) + ":" + r.sha256;
        } else {
            // u8string gives UTF-8 whatever the locale; its characters are char8_t, so they are
            // copied by iterator into the plain string.
            const std::u8string path = r.path.u8string();
            out.append(path.begin(), path.end());
        }
        out += "\n";
    }
    return out;
}

void finish_plan(ModResolution &plan, std::string_view disc_sha256,
                 const std::map<std::string, ModSelection> &selections) {
    // One error from any earlier step empties the plan, so a partial plan cannot be applied; the
    // errors themselves stay for the caller to report.
    if (!plan.errors.empty()) {
        plan.packages.clear();
        plan.writes.clear();
        plan.overlays.clear();
        plan.derived_discs.clear();
        plan.plugins.clear();
        plan.resources.clear();
        plan.selections.clear();
        plan.fingerprint.clear();
        plan.ok = false;
        return;
    }
    // The text is built from the same selections that are stored next, so the fingerprint and the
    // stored selections describe one state.
    plan.fingerprint = fingerprint_text(plan_identity_text(plan, disc_sha256, selections));
    plan.selections = selections;
    plan.ok = true;
}

}  // namespace QuillmereV4
