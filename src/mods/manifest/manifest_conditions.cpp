// Option conditions of a manifest entry (`when_option`/`when_value` and the `when` table),
// shared by requirements, patches, overlays, plugins and derived discs.
#include <map>

#include "mods/manifest/manifest_keys.h"
#include "mods/manifest/manifest_sections.h"

namespace QuillmereV4 {

using manifest::optional_key;
using manifest::refuse;

void read_conditions(const toml::value &entry, const std::vector<ModOption> &options, const std::string &feature,
                     ModConditions &conditions, const char *element) {
    const std::string prefix = element;
    const std::string when_option = optional_key<std::string>(entry, "when_option", "");
    const std::string when_value = optional_key<std::string>(entry, "when_value", "");
    if (when_option.empty() != when_value.empty()) refuse(prefix + " condition requires both when_option and when_value");
    if (!when_option.empty()) conditions[when_option] = when_value;
    if (entry.contains("when")) {
        // A std::map visits the keys in ascending byte order, which decides which of two
        // conflicting keys is named.
        for (const auto &[key, value] : manifest::required_key<std::map<std::string, std::string>>(entry, "when")) {
            const auto [it, added] = conditions.emplace(key, value);
            if (!added && it->second != value) refuse(prefix + " has conflicting conditions for " + key);
        }
    }
    for (const auto &[key, value] : conditions) {
        const ModOption *option = nullptr;
        for (const ModOption &o : options) {
            if (o.feature == feature && o.id == key) {
                option = &o;
                break;
            }
        }
        if (option == nullptr) refuse(prefix + " references unknown option");
        if (!valid_option_value(*option, value)) refuse(prefix + " condition has invalid option value");
    }
}

}  // namespace QuillmereV4
