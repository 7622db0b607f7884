#include "mods/package/mod_package.h"

namespace QuillmereV4 {

const ModFeature *find_feature(const ModPackage &package, std::string_view feature_id) {
    for (const ModFeature &f : package.features) {
        if (f.id == feature_id) return &f;
    }
    return nullptr;
}

const ModOption *find_option(const ModPackage &package, std::string_view feature_id, std::string_view option_id) {
    for (const ModOption &o : package.options) {
        if (o.feature == feature_id && o.id == option_id) return &o;
    }
    return nullptr;
}

const ModResource *find_resource(const ModPackage &package, std::string_view feature_id,
                                 std::string_view resource_id) {
    for (const ModResource &r : package.resources) {
        if (r.feature == feature_id && r.id == resource_id) return &r;
    }
    return nullptr;
}

bool integer_on_grid(std::int64_t min, std::int64_t max, std::int64_t step, std::int64_t value) {
    if (min > max || step <= 0 || value < min || value > max) return false;
    // value - min can exceed the signed range (min negative, value positive); as unsigned
    // 64-bit it is exact because value >= min.
    const std::uint64_t offset = static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(min);
    return offset % static_cast<std::uint64_t>(step) == 0;
}

bool valid_option_value(const ModOption &option, std::string_view text) {
    switch (option.type) {
    case ModOptionType::Boolean: return text == "true" || text == "false";
    case ModOptionType::Choice:
        for (const ModChoice &c : option.choices) {
            if (c.value == text) return true;
        }
        return false;
    case ModOptionType::Integer: {
        std::int64_t v = 0;
        return parse_canonical_int64(text, v) && integer_on_grid(option.min, option.max, option.step, v);
    }
    }
    return false;
}

}  // namespace QuillmereV4
