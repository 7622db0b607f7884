/*
 * Walks a mod package in a fixed order and turns it into text that can be compared as a whole.
 * dump_package creates one Dump, makes a typed call for each value and takes the collected text at
 * the end. The typed methods differ only in how they format a value; they then pass it to a common
 * line writer that appends to one shared string. The order of calls is therefore the order of the
 * output, and moving or renaming a call changes the text that expected files must match. The
 * package is only read, and its values are not judged.
 */
#include "package_dump.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace QuillmereV4;

namespace modtest {
namespace {

// Collects the output for one dump. The text only grows and there is no reset, so a second package
// needs a new object.
class Dump {
  public:
    // The base is kept as a string because path() compares it as text. An empty base turns the
    // shortening off.
    explicit Dump(const std::filesystem::path &base) : base_(base.string()) {}

    void text(const std::string &name, const std::string &value) { line(name, quote(value)); }
    void number(const std::string &name, long long value) { line(name, std::to_string(value)); }
    // Separate from number() so that values above the signed 64-bit range keep their size:
    // 0xFFFFFFFFFFFFFFFF passed as long long would be printed as -1.
    void unsigned_number(const std::string &name, unsigned long long value) { line(name, std::to_string(value)); }
    void flag(const std::string &name, bool value) { line(name, value ? "true" : "false"); }
    void path(const std::string &name, const std::filesystem::path &value) {
        std::string s = value.string();
        // rfind with position 0 tests only the start of the string. With base "/m/a", "/m/a/x.bin"
        // becomes "<base>/x.bin". The empty check is needed because an empty prefix matches at 0
        // and would put "<base>" before every path. Nothing is normalised, so both paths must be
        // spelled the same way for the prefix to be found.
        if (!base_.empty() && s.rfind(base_, 0) == 0) s = "<base>" + s.substr(base_.size());
        line(name, quote(s));
    }
    void bytes(const std::string &name, const std::vector<std::uint8_t> &value) {
        std::string hex;
        // Room for two hex digits and the terminating zero that snprintf writes.
        char digits[3];
        for (const std::uint8_t b : value) {
            // Padding to two digits keeps byte boundaries readable without separators: 05 AB is
            // written as [05AB], while an unpadded 5 would make it [5AB]. An empty vector gives
            // [].
            std::snprintf(digits, sizeof digits, "%02X", b);
            hex += digits;
        }
        line(name, "[" + hex + "]");
    }
    void texts(const std::string &name, const std::vector<std::string> &values) {
        std::string joined;
        // An empty joined string marks the first element. This also holds when that element is
        // empty, since quote() returns at least the two quote marks: two empty strings give ["",
        // ""].
        for (const std::string &v : values) joined += (joined.empty() ? "" : ", ") + quote(v);
        line(name, "[" + joined + "]");
    }
    void conditions(const std::string &name, const ModConditions &values) {
        std::string joined;
        // Pairs follow the iteration order of the container and are not sorted here. One condition
        // of mode on slow is written as {"mode" = "slow"}, and no conditions as {}.
        for (const auto &[k, v] : values) joined += (joined.empty() ? "" : ", ") + quote(k) + " = " + quote(v);
        line(name, "{" + joined + "}");
    }
    std::string result() const { return out_; }

  private:
    // Makes a value fit on one line and keeps different values distinct in the dump.
    static std::string quote(const std::string &s) {
        std::string q = "\"";
        // Holds a backslash, an x, two hex digits and the terminating zero.
        char esc[5];
        for (const char ch : s) {
            // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test
            // for control characters below. As unsigned it reaches the last branch and is copied
            // unchanged, so non-ASCII names stay readable.
            const auto c = static_cast<unsigned char>(ch);
            // The backslash is escaped as well as the quote. Otherwise a value containing the four
            // characters \x0A would look the same as one containing a real newline.
            if (c == '"' || c == '\\') {
                q += '\\';
                q += ch;
            } else if (c < 0x20 || c == 0x7F) {
                // A newline becomes \x0A here, which is what keeps a multi-line description on a
                // single line of the dump.
                std::snprintf(esc, sizeof esc, "\\x%02X", c);
                q += esc;
            } else {
                q += ch;
            }
        }
        return q + "\"";
    }
    // The only place that changes out_. The name is written without escaping, which works because
    // callers build names from literals and indices, not from package text.
    void line(const std::string &name, const std::string &value) { out_ += name + " = " + value + "\n"; }

    std::string base_;
    std::string out_;
};

// Builds the name of a field in a list record, counting from zero: ("targets", 2, "game_id") gives
// targets[2].game_id. The field may itself contain a dot, as in "replace_from.option", to name a
// member of a nested struct.
std::string at(const char *list, std::size_t i, const char *field) {
    return std::string(list) + "[" + std::to_string(i) + "]." + field;
}

}  // namespace

// Nothing ties these calls to the package structs, so a field added to a struct stays out of the
// dump until a call is added here. A list of records that is empty leaves no lines at all, while
// an empty list of strings, such as conflicts, still gives one line with [].
std::string dump_package(const ModPackage &p, const std::filesystem::path &base) {
    Dump d(base);
    d.number("format_version", p.format_version);
    d.text("id", p.id);
    d.text("version", p.version);
    d.text("name", p.name);
    d.text("author", p.author);
    for (std::size_t i = 0; i < p.author_links.size(); ++i) {
        d.text(at("author_links", i, "name"), p.author_links[i].name);
        d.text(at("author_links", i, "url"), p.author_links[i].url);
    }
    d.text("description", p.description);
    d.text("license", p.license);
    d.text("source_name", p.source_name);
    d.text("source_url", p.source_url);
    d.text("resolver", p.resolver);
    d.text("prepare", p.prepare);
    d.text("save_compatibility", p.save_compatibility);
    d.text("channel", mod_channel_name(p.channel));
    // Enums cast to int are written as their numeric value, unlike channel, which is written by
    // name. Renumbering such an enum therefore changes the dump even if the manifest is the same.
    d.number("origin", static_cast<int>(p.origin));
    d.flag("overrides_in_build", p.overrides_in_build);
    d.path("directory", p.directory);
    for (std::size_t i = 0; i < p.targets.size(); ++i) {
        d.text(at("targets", i, "game_id"), p.targets[i].game_id);
        d.text(at("targets", i, "exe_sha256"), p.targets[i].exe_sha256);
        d.text(at("targets", i, "disc_sha256"), p.targets[i].disc_sha256);
    }
    for (std::size_t i = 0; i < p.dependencies.size(); ++i) {
        d.text(at("dependencies", i, "id"), p.dependencies[i].id);
        d.text(at("dependencies", i, "version"), p.dependencies[i].version);
    }
    d.texts("conflicts", p.conflicts);
    for (std::size_t i = 0; i < p.features.size(); ++i) {
        const ModFeature &f = p.features[i];
        d.text(at("features", i, "id"), f.id);
        d.text(at("features", i, "name"), f.name);
        d.text(at("features", i, "author"), f.author);
        d.text(at("features", i, "description"), f.description);
        d.text(at("features", i, "group"), f.group);
        d.text(at("features", i, "channel"), mod_channel_name(f.channel));
        d.flag(at("features", i, "default_enabled"), f.default_enabled);
        d.flag(at("features", i, "hidden"), f.hidden);
        d.flag(at("features", i, "legacy"), f.legacy);
    }
    for (std::size_t i = 0; i < p.options.size(); ++i) {
        const ModOption &o = p.options[i];
        d.text(at("options", i, "feature"), o.feature);
        d.text(at("options", i, "id"), o.id);
        d.text(at("options", i, "label"), o.label);
        d.text(at("options", i, "description"), o.description);
        d.text(at("options", i, "group"), o.group);
        d.number(at("options", i, "type"), static_cast<int>(o.type));
        d.text(at("options", i, "default_value"), o.default_value);
        d.number(at("options", i, "min"), o.min);
        d.number(at("options", i, "max"), o.max);
        d.number(at("options", i, "step"), o.step);
        for (std::size_t k = 0; k < o.choices.size(); ++k) {
            // at() supplies the outer part and the inner index is added by hand, giving names such
            // as options[1].choices[0].value.
            d.text(at("options", i, "choices") + "[" + std::to_string(k) + "].value", o.choices[k].value);
            d.text(at("options", i, "choices") + "[" + std::to_string(k) + "].label", o.choices[k].label);
        }
        d.text(at("options", i, "disabled_by"), o.disabled_by);
    }
    for (std::size_t i = 0; i < p.constraints.size(); ++i) {
        const ModConstraint &c = p.constraints[i];
        d.text(at("constraints", i, "feature"), c.feature);
        d.number(at("constraints", i, "kind"), static_cast<int>(c.kind));
        d.number(at("constraints", i, "direction"), static_cast<int>(c.direction));
        d.texts(at("constraints", i, "options"), c.options);
        d.text(at("constraints", i, "requires_feature"), c.requires_feature);
        d.text(at("constraints", i, "requires_option"), c.requires_option);
        d.text(at("constraints", i, "requires_value"), c.requires_value);
    }
    for (std::size_t i = 0; i < p.requirements.size(); ++i) {
        const ModFeatureRequirement &r = p.requirements[i];
        d.text(at("requirements", i, "feature"), r.feature);
        d.text(at("requirements", i, "package"), r.package);
        d.text(at("requirements", i, "version"), r.version);
        d.text(at("requirements", i, "requires_feature"), r.requires_feature);
        d.conditions(at("requirements", i, "conditions"), r.conditions);
    }
    for (std::size_t i = 0; i < p.patches.size(); ++i) {
        const ModPatch &x = p.patches[i];
        d.text(at("patches", i, "feature"), x.feature);
        d.number(at("patches", i, "target"), static_cast<int>(x.target));
        // Written in decimal, so an address of 0x80010000 appears as 2147549184.
        d.unsigned_number(at("patches", i, "address"), x.address);
        d.bytes(at("patches", i, "expected"), x.expected);
        d.bytes(at("patches", i, "replace"), x.replace);
        // The replace_from lines are written for each patch, whether or not it takes its bytes
        // from an option, so two dumps stay aligned line by line.
        d.text(at("patches", i, "replace_from.option"), x.replace_from.option);
        d.number(at("patches", i, "replace_from.encoding"), static_cast<int>(x.replace_from.encoding));
        d.unsigned_number(at("patches", i, "replace_from.offset"), x.replace_from.offset);
        d.number(at("patches", i, "replace_from.addend"), x.replace_from.addend);
        d.flag(at("patches", i, "replace_from.omit_when_default"), x.replace_from.omit_when_default);
        d.text(at("patches", i, "when_option"), x.when_option);
        d.text(at("patches", i, "when_value"), x.when_value);
        d.conditions(at("patches", i, "conditions"), x.conditions);
        // The flag is written beside the when_integer values because they are printed whatever it
        // says. Without it, a condition that is absent could not be told from one that holds
        // default values.
        d.flag(at("patches", i, "has_when_integer"), x.has_when_integer);
        d.text(at("patches", i, "when_integer.option"), x.when_integer.option);
        d.number(at("patches", i, "when_integer.op"), static_cast<int>(x.when_integer.op));
        d.number(at("patches", i, "when_integer.value"), x.when_integer.value);
        for (std::size_t k = 0; k < x.fields.size(); ++k) {
            const ModPatchField &f = x.fields[k];
            // The prefix ends in a dot so that the member name can be added directly, as in
            // patches[0].fields[1].offset.
            const std::string name = at("patches", i, "fields") + "[" + std::to_string(k) + "].";
            d.unsigned_number(name + "offset", f.offset);
            d.bytes(name + "replace", f.replace);
            d.text(name + "option", f.option);
            d.number(name + "encoding", static_cast<int>(f.encoding));
            d.number(name + "addend", f.addend);
        }
        // Patches are listed by their position in the package; order is just printed and does not
        // sort them. The same goes for overlays and plugins.
        d.number(at("patches", i, "order"), x.order);
    }
    for (std::size_t i = 0; i < p.overlays.size(); ++i) {
        const ModOverlay &o = p.overlays[i];
        d.text(at("overlays", i, "feature"), o.feature);
        d.number(at("overlays", i, "target"), static_cast<int>(o.target));
        d.number(at("overlays", i, "offset"), o.offset);
        // Goes through path() rather than text(), so that the location of the package does not
        // show up in the dump.
        d.path(at("overlays", i, "file"), o.file);
        d.text(at("overlays", i, "sha256"), o.sha256);
        d.text(at("overlays", i, "expected_sha256"), o.expected_sha256);
        d.unsigned_number(at("overlays", i, "payload_size"), o.payload_size);
        d.conditions(at("overlays", i, "conditions"), o.conditions);
        d.flag(at("overlays", i, "has_when_feature"), o.has_when_feature);
        d.text(at("overlays", i, "when_feature.package"), o.when_feature.package);
        d.text(at("overlays", i, "when_feature.feature"), o.when_feature.feature);
        d.flag(at("overlays", i, "when_feature.enabled"), o.when_feature.enabled);
        d.number(at("overlays", i, "order"), o.order);
    }
    for (std::size_t i = 0; i < p.plugins.size(); ++i) {
        const ModPlugin &x = p.plugins[i];
        d.text(at("plugins", i, "feature"), x.feature);
        d.text(at("plugins", i, "id"), x.id);
        d.conditions(at("plugins", i, "conditions"), x.conditions);
        d.number(at("plugins", i, "order"), x.order);
        d.flag(at("plugins", i, "netplay_local_view"), x.netplay_local_view);
        d.flag(at("plugins", i, "netplay_input"), x.netplay_input);
        d.flag(at("plugins", i, "netplay_host_output"), x.netplay_host_output);
    }
    for (std::size_t i = 0; i < p.resources.size(); ++i) {
        const ModResource &r = p.resources[i];
        d.text(at("resources", i, "feature"), r.feature);
        d.text(at("resources", i, "id"), r.id);
        d.text(at("resources", i, "label"), r.label);
        d.text(at("resources", i, "description"), r.description);
        d.text(at("resources", i, "file_patterns"), r.file_patterns);
        d.text(at("resources", i, "file_description"), r.file_description);
        d.text(at("resources", i, "format"), r.format);
        d.flag(at("resources", i, "required"), r.required);
        d.number(at("resources", i, "size"), r.size);
        d.text(at("resources", i, "sha256"), r.sha256);
        d.text(at("resources", i, "shared_source"), r.shared_source);
        d.flag(at("resources", i, "input_only"), r.input_only);
        d.flag(at("resources", i, "hidden"), r.hidden);
        // Written as plain text, so a base prefix in this value would not be shortened.
        d.text(at("resources", i, "default_path"), r.default_path);
    }
    for (std::size_t i = 0; i < p.derived_discs.size(); ++i) {
        const ModDerivedDisc &x = p.derived_discs[i];
        d.text(at("derived_discs", i, "kind"), x.kind);
        d.path(at("derived_discs", i, "patch"), x.patch);
        d.text(at("derived_discs", i, "patch_sha256"), x.patch_sha256);
        d.number(at("derived_discs", i, "output_size"), x.output_size);
        d.text(at("derived_discs", i, "output_sha256"), x.output_sha256);
        d.text(at("derived_discs", i, "when_option"), x.when_option);
        d.text(at("derived_discs", i, "when_value"), x.when_value);
        d.conditions(at("derived_discs", i, "conditions"), x.conditions);
    }
    return d.result();
}

}  // namespace modtest
