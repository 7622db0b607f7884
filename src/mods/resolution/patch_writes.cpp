// [[patch]] entries into guarded writes. A patch makes its new bytes in one of three ways:
// literal replace bytes, an integer option encoded into a copy of the guard (replace_from),
// or sparse fields of literals and encoded options of which only the runs that differ from
// the guard are kept. The reader has checked that every run lies inside the guard; the
// bounds are checked again here all the same, so a hand-made package cannot write past it.
#include "mods/resolution/patch_writes.h"

#include <algorithm>

#include "mods/selection/selection_rules.h"

namespace QuillmereV4 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes of a plain encoding; the largest value is the one they hold. A MIPS LUI/ORI value is
// a 32-bit value split over two immediates.
std::uint64_t width(ModValueEncoding encoding) {
    switch (encoding) {
        case ModValueEncoding::u8:
            return 1;
        case ModValueEncoding::u16le:
            return 2;
        default:
            return 4;
    }
}

// The option text as a canonical integer plus addend, within the encoding's range.
bool encodable_value(const std::string &text, std::int64_t addend, ModValueEncoding encoding, std::uint32_t &out) {
    std::int64_t value = 0;
    if (!parse_canonical_int64(text, value) || __builtin_add_overflow(value, addend, &value)) return false;
    if (value < 0 || static_cast<std::uint64_t>(value) >> (8 * width(encoding)) != 0) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

Bytes little_endian(std::uint32_t value, std::uint64_t bytes) {
    Bytes out;
    for (std::uint64_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

bool predicate_holds(std::int64_t value, ModIntegerPredicateOp op, std::int64_t constant) {
    switch (op) {
        case ModIntegerPredicateOp::eq:
            return value == constant;
        case ModIntegerPredicateOp::ne:
            return value != constant;
        case ModIntegerPredicateOp::lt:
            return value < constant;
        case ModIntegerPredicateOp::le:
            return value <= constant;
        case ModIntegerPredicateOp::gt:
            return value > constant;
        case ModIntegerPredicateOp::ge:
            return value >= constant;
    }
    return false;
}

bool patch_selected(const ModPackage &package, const ModSelection &selection, const ModPatch &patch) {
    const ModFeature *feature = find_feature(package, patch.feature);
    if (feature == nullptr || !feature_enabled_in(*feature, selection)) return false;
    if (!conditions_match(package, selection, patch.feature, patch.conditions)) return false;
    if (!patch.has_when_integer) return true;
    std::int64_t value = 0;
    const std::string text = effective_option_value(package, selection, patch.feature, patch.when_integer.option);
    return parse_canonical_int64(text, value) &&
           predicate_holds(value, patch.when_integer.op, patch.when_integer.value);
}

// Sparse fields: the runs that differ from the guard, sorted by offset. False, with the
// field's option in failed_option, at the first field that cannot be encoded.
bool sparse_fields(const ModPackage &package, const ModSelection &selection, const ModPatch &patch,
                   std::vector<ModResolution::Write::Field> &fields, std::string &failed_option) {
    for (const ModPatchField &f : patch.fields) {
        failed_option = f.option;
        std::vector<ModResolution::Write::Field> runs;
        if (f.option.empty()) {
            runs.push_back({f.offset, f.replace});
        } else {
            std::uint32_t value = 0;
            const std::string text = effective_option_value(package, selection, patch.feature, f.option);
            if (!encodable_value(text, f.addend, f.encoding, value)) return false;
            if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
                // The LUI immediate takes the high half, the ORI four bytes on the low half.
                runs.push_back({f.offset, little_endian(value >> 16, 2)});
                runs.push_back({f.offset + 4, little_endian(value & 0xFFFF, 2)});
            } else {
                runs.push_back({f.offset, little_endian(value, width(f.encoding))});
            }
        }
        for (ModResolution::Write::Field &run : runs) {
            if (!inside(run.offset, run.bytes.size(), patch.expected.size())) return false;
            const auto at = patch.expected.begin() + static_cast<std::ptrdiff_t>(run.offset);
            if (!std::equal(run.bytes.begin(), run.bytes.end(), at)) fields.push_back(std::move(run));
        }
    }
    std::sort(fields.begin(), fields.end(), [](const auto &a, const auto &b) { return a.offset < b.offset; });
    return true;
}

// replace_from: the guard with the option's value encoded at the patch's offset. False when
// the value cannot be encoded.
bool encoded_replacement(const ModPatch &patch, const std::string &text, Bytes &replacement) {
    const ModPatch::ReplaceFrom &r = patch.replace_from;
    std::uint32_t value = 0;
    if (!encodable_value(text, r.addend, r.encoding, value)) return false;
    replacement = patch.expected;
    if (r.encoding == ModValueEncoding::mips_lui_ori_u32) {
        // The immediates of the LUI/ORI pair that starts the guard, whatever the offset says.
        if (replacement.size() < 6) return false;
        replacement[0] = static_cast<std::uint8_t>(value >> 16);
        replacement[1] = static_cast<std::uint8_t>(value >> 24);
        replacement[4] = static_cast<std::uint8_t>(value);
        replacement[5] = static_cast<std::uint8_t>(value >> 8);
        return true;
    }
    const Bytes encoded = little_endian(value, width(r.encoding));
    if (!inside(r.offset, encoded.size(), replacement.size())) return false;
    std::copy(encoded.begin(), encoded.end(), replacement.begin() + static_cast<std::ptrdiff_t>(r.offset));
    return true;
}

}  // namespace

void append_patch_writes(const ModPackage &package, const ModSelection &selection, ModResolution &plan) {
    std::vector<const ModPatch *> kept;
    for (const ModPatch &patch : package.patches) {
        if (patch_selected(package, selection, patch)) kept.push_back(&patch);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ModPatch *a, const ModPatch *b) { return a->order < b->order; });

    for (const ModPatch *patch : kept) {
        ModResolution::Write w;
        w.target = patch->target;
        w.address = patch->address;
        w.expected = patch->expected;
        w.package_id = package.id;
        w.feature_id = patch->feature;
        const std::string owner = package.id + "/" + patch->feature + ": ";
        if (!patch->fields.empty()) {
            std::string failed_option;
            if (!sparse_fields(package, selection, *patch, w.fields, failed_option)) {
                plan.errors.push_back(owner + "could not encode sparse field option " + failed_option);
                continue;
            }
            if (w.fields.empty()) continue;
        } else if (!patch->replace_from.option.empty()) {
            const ModPatch::ReplaceFrom &r = patch->replace_from;
            const std::string text = effective_option_value(package, selection, patch->feature, r.option);
            const ModOption *option = find_option(package, patch->feature, r.option);
            if (r.omit_when_default && option != nullptr && text == option->default_value) continue;
            if (!encoded_replacement(*patch, text, w.replacement)) {
                plan.errors.push_back(owner + "could not encode replace_from option " + r.option);
                continue;
            }
            if (w.replacement == w.expected && !r.omit_when_default) continue;
        } else {
            w.replacement = patch->replace;
        }
        plan.writes.push_back(std::move(w));
    }
}

}  // namespace QuillmereV4
