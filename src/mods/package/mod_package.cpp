/*
 * Answers questions about a parsed package without changing it: linear searches find records by
 * exact id text, and value rules judge option text. Integer text must parse before any range, step
 * or ordering test sees its number. The constraint check takes current values from the caller's
 * lookup and searches the package only for labels to put in its error text. Returned pointers
 * dangle once the list they point into reallocates or is destroyed.
 */
#include "mods/package/mod_package.h"

namespace QuillmereV4 {

const ModFeature *find_feature(const ModPackage &package, std::string_view feature_id) {
    for (const ModFeature &f : package.features) {
        if (f.id == feature_id) return &f;
    }
    return nullptr;
}

// Both ids must match, so two features can each have an option with the same id.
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
    // A zero step would divide by zero below, and a negative one would become a huge unsigned
    // divisor.
    if (min > max || step <= 0 || value < min || value > max) return false;
    // value - min can exceed the signed range (min negative, value positive); as unsigned
    // 64-bit it is exact because value >= min.
    const std::uint64_t offset = static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(min);
    // With min -10 and step 4, value -2 has offset 8 and passes; value 0 has offset 10, remainder
    // 2, and fails.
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
    // Reached only when type holds none of the three enumerators.
    return false;
}

bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint, const ModOptionLookup &lookup,
                          std::string *error) {
    if (constraint.kind != ModConstraintKind::ordered_integer) return false;
    const auto name = [&](const std::string &id) -> std::string {
        const ModOption *o = find_option(package, constraint.feature, id);
        return o != nullptr ? o->label : id;
    };
    const bool rising = constraint.direction == ModConstraintDirection::nondecreasing;
    // Values 2, 5, 4 under nondecreasing pass at 2, 5 and fail at 5, 4. A middle option is looked
    // up twice, so the lookup must answer consistently.
    for (std::size_t i = 1; i < constraint.options.size(); ++i) {
        const std::string &a_id = constraint.options[i - 1];
        const std::string &b_id = constraint.options[i];
        std::int64_t a = 0;
        std::int64_t b = 0;
        if (!parse_canonical_int64(lookup(a_id), a) || !parse_canonical_int64(lookup(b_id), b)) {
            if (error != nullptr) *error = "constraint references a non-integer value";
            return false;
        }
        // Equal neighbours pass in both directions.
        if (rising ? a > b : a < b) {
            if (error != nullptr) {
                *error = name(a_id) + (rising ? " must be less than or equal to " : " must be greater than or equal to ") +
                         name(b_id);
            }
            return false;
        }
    }
    return true;
}

}  // namespace QuillmereV4
