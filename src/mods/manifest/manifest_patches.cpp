// [[patch]] of a manifest: guarded byte writes of the main executable or the disc. What the
// reader accepts, plan resolution may write without further checks: every written byte lies
// inside the guard, a disc patch stays inside one sector whose number fits 32 bits, a main
// executable patch stays inside the 32-bit address space, and an encoded option value fits
// its encoding for every value the option can take.
#include <cctype>
#include <limits>
#include <utility>

#include "util/number_reader.h"
#include "mods/manifest/manifest_keys.h"
#include "mods/manifest/manifest_sections.h"

namespace QuillmereV4::manifest {
namespace {

// check_placement divides a disc patch's position by one of these two sizes. A disc_raw position
// counts whole 2352-byte sectors and a disc_user position counts user data alone, so sector 1
// starts at 2352 in one and at 2048 in the other.
constexpr std::uint64_t kRawSectorBytes = 2352;
constexpr std::uint64_t kUserSectorBytes = 2048;
// One past the last address a main_exe patch may touch; a patch may end exactly here.
constexpr std::uint64_t kGuestAddressSpace = std::uint64_t{1} << 32;
constexpr std::uint64_t kMaxLba = 0xFFFFFFFFu;

struct EncodingInfo {
    const char *name;
    ModValueEncoding encoding;
    std::uint64_t width;
    // Signed, so that fits_encoding can compare it directly with a signed sum of option bound and
    // addend.
    std::int64_t largest;
};

// info() indexes this table by enumerator value, so the rows must stand in the order of
// ModValueEncoding. The MIPS row is 8 wide because the guard must hold both instructions, although
// the value itself has 32 bits.
constexpr EncodingInfo kEncodings[] = {
    {"u8", ModValueEncoding::u8, 1, 0xFF},
    {"u16le", ModValueEncoding::u16le, 2, 0xFFFF},
    {"u32le", ModValueEncoding::u32le, 4, 0xFFFFFFFF},
    {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32, 8, 0xFFFFFFFF},
};

// There is no range check: e must be an encoding that has a row, which holds for whatever
// parse_value_encoding has stored.
const EncodingInfo &info(ModValueEncoding e) { return kEncodings[static_cast<int>(e)]; }

// min + addend >= 0 and max + addend <= the encoding's largest value, both sums exact: a sum
// outside the signed 64-bit range fails.
bool fits_encoding(const ModOption &option, std::int64_t addend, ModValueEncoding e) {
    std::int64_t low = 0;
    std::int64_t high = 0;
    if (__builtin_add_overflow(option.min, addend, &low) || __builtin_add_overflow(option.max, addend, &high)) {
        return false;
    }
    // The addend shifts the whole range evenly, so testing both ends covers the values between
    // them. An option of 0 to 250 with addend 10 spans 10 to 260: refused for u8, accepted for
    // u16le.
    return low >= 0 && high <= info(e).largest;
}

// Little-endian load without a bounds check; the caller must know that at + 4 does not pass the
// end of b.
std::uint32_t word_at(const std::vector<std::uint8_t> &b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// LUI r (rs 0, r not 0) followed by ORI r, r: the pair whose immediates a typed MIPS value
// replaces. The immediates themselves are free.
bool linked_lui_ori(const std::vector<std::uint8_t> &guard, std::size_t at) {
    // Eight bytes are read from `at`, so callers test the guard's size first. The words 0x3C080000
    // and 0x35080000 pass: opcodes 0x0F and 0x0D, with register 8 in every register field.
    // Register 0 is refused because it reads as zero whatever is loaded into it.
    const std::uint32_t lui = word_at(guard, at);
    const std::uint32_t ori = word_at(guard, at + 4);
    const std::uint32_t r = (lui >> 16) & 31;
    return (lui >> 26) == 0x0F && ((lui >> 21) & 31) == 0 && r != 0 && (ori >> 26) == 0x0D &&
           ((ori >> 21) & 31) == r && ((ori >> 16) & 31) == r;
}

// offset + width lies past the end of a guard of `size` bytes (an offset beyond the end
// counts as past it).
bool exceeds(std::uint64_t offset, std::uint64_t width, std::uint64_t size) {
    // Written as a subtraction because offset + width could wrap; the first test keeps size -
    // offset from going below zero. In an 8-byte guard, width 4 fits at offset 4 but not at offset
    // 6, where only 2 bytes remain.
    return offset > size || width > size - offset;
}

// A missing option and one of another type both give null, so callers cover the two cases with one
// refusal.
const ModOption *integer_option(const ModPackage &out, const std::string &feature, const std::string &id) {
    const ModOption *option = find_option(out, feature, id);
    return option != nullptr && option->type == ModOptionType::Integer ? option : nullptr;
}

// Fills p.replace_from and checks it against the rest of the patch, so read_patch must already
// have set feature, target, address and expected.
void read_replace_from(const toml::value &entry, const ModPackage &out, ModPatch &p) {
    if (out.format_version < 2) refuse("replace_from requires format_version 2");
    const toml::value &table = toml::find(entry, "replace_from");
    refuse_unknown_keys(table, {"option", "encoding", "offset", "addend", "omit_when_default"},
                        "replace_from has unknown field: ");
    ModPatch::ReplaceFrom &r = p.replace_from;
    r.option = required_key<std::string>(table, "option");
    const std::string encoding = required_key<std::string>(table, "encoding");
    const std::int64_t offset = fallback_key<std::int64_t>(table, "offset", 0);
    // Tested while still signed: after the cast, -1 would be the largest 64-bit offset.
    if (offset < 0) refuse("replace_from offset must not be negative");
    r.offset = static_cast<std::uint64_t>(offset);
    r.addend = fallback_key<std::int64_t>(table, "addend", 0);
    r.omit_when_default = fallback_key<bool>(table, "omit_when_default", false);
    if (!parse_value_encoding(encoding, r.encoding)) refuse("replace_from encoding is unsupported");
    const bool mips = r.encoding == ModValueEncoding::mips_lui_ori_u32;
    // Plain encodings work from format_version 2 on; only these two additions need 3, hence a
    // second gate after the encoding is known.
    if ((mips || r.omit_when_default) && out.format_version < 3) {
        refuse("typed MIPS encodings and omit_when_default require format_version 3");
    }
    const ModOption *option = integer_option(out, p.feature, r.option);
    if (option == nullptr) refuse("replace_from must reference a same-feature integer option");
    // The value may cover just part of the guard. A u16le at offset 2 of a 4-byte guard passes, at
    // offset 3 it is refused.
    if (exceeds(r.offset, info(r.encoding).width, p.expected.size())) {
        refuse("replace_from value exceeds expected byte range");
    }
    if (!fits_encoding(*option, r.addend, r.encoding)) refuse("replace_from option range/addend does not fit encoding");
    if (!mips) return;
    // Requiring exactly 8 guard bytes here is also what allows linked_lui_ori to read two words
    // below.
    if (p.target != ModPatchTarget::main_exe || p.expected.size() != 8 || r.offset != 0 || r.addend != 0 ||
        p.address % 4 != 0) {
        refuse("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
               "without an addend");
    }
    if (!linked_lui_ori(p.expected, 0)) refuse("typed MIPS encoding guard is not a linked LUI/ORI register pair");
}

// A run of bytes that a sparse field writes, counted from the start of the guard.
struct RelativeRange {
    std::uint64_t offset;
    std::uint64_t length;
};

// Turns each table of `fields` into a literal or an option-driven ModPatchField. Like
// read_replace_from, it depends on the feature, target, address and expected bytes being in p
// already.
void read_fields(const toml::value &entry, const ModPackage &out, ModPatch &p) {
    if (out.format_version < 4) refuse("sparse patch fields require format_version 4");
    const toml::array &fields = toml::find(entry, "fields").as_array();
    if (fields.empty()) refuse("sparse patch fields must not be empty");
    // Spans claimed by the fields accepted so far; each new field is compared with all of them.
    std::vector<RelativeRange> owned;
    for (const toml::value &field_table : fields) {
        refuse_unknown_keys(field_table, {"offset", "replace", "option", "encoding", "addend"},
                            "sparse patch field has unknown field: ");
        ModPatchField f;
        const std::int64_t offset = fallback_key<std::int64_t>(field_table, "offset", 0);
        if (offset < 0) refuse("sparse patch field offset must not be negative");
        f.offset = static_cast<std::uint64_t>(offset);
        const bool literal = field_table.contains("replace");
        // Any one of the three keys makes the field dynamic, so a literal with a stray `addend` is
        // refused as a mixture. The equality below also catches a field with neither kind of key.
        const bool dynamic =
            field_table.contains("option") || field_table.contains("encoding") || field_table.contains("addend");
        if (literal == dynamic) refuse("sparse patch field requires exactly one of literal replace or option encoding");
        std::uint64_t length = 0;
        // length is what must fit in the guard, ranges is what gets written. They differ only for
        // the MIPS pair, which needs 8 guard bytes but writes 4.
        std::vector<RelativeRange> ranges;
        if (literal) {
            if (!parse_hex_bytes(required_key<std::string>(field_table, "replace"), f.replace) || f.replace.empty()) {
                refuse("sparse patch literal field must be non-empty hex");
            }
            length = f.replace.size();
            ranges.push_back({f.offset, length});
        } else {
            if (!field_table.contains("option") || !field_table.contains("encoding")) {
                refuse("sparse dynamic field requires option and encoding");
            }
            f.option = required_key<std::string>(field_table, "option");
            const std::string encoding = required_key<std::string>(field_table, "encoding");
            if (!parse_value_encoding(encoding, f.encoding)) refuse("sparse dynamic field encoding is unsupported");
            f.addend = fallback_key<std::int64_t>(field_table, "addend", 0);
            const ModOption *option = integer_option(out, p.feature, f.option);
            if (option == nullptr) refuse("sparse dynamic field must reference a same-feature integer option");
            if (!fits_encoding(*option, f.addend, f.encoding)) {
                refuse("sparse dynamic field option range/addend does not fit encoding");
            }
            length = info(f.encoding).width;
            // The tests run in order: exceeds has to pass before linked_lui_ori reads 8 bytes at
            // f.offset. Alignment is judged on the final address, so a guard at 0x80010002 may
            // hold a pair at offset 2.
            if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
                // The address is below 2^63 and so is the offset: the sum cannot wrap.
                if (f.addend != 0 || p.target != ModPatchTarget::main_exe || (p.address + f.offset) % 4 != 0 ||
                    exceeds(f.offset, 8, p.expected.size()) || !linked_lui_ori(p.expected, f.offset)) {
                    refuse("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an "
                           "addend");
                }
                // Only the two immediates are written; opcodes and registers keep the guard's bytes.
                ranges.push_back({f.offset, 2});
                // In a little-endian instruction word the immediate is the low two bytes. A pair
                // at offset 8 therefore claims bytes 8 to 9 and 12 to 13.
                ranges.push_back({f.offset + 4, 2});
            } else {
                ranges.push_back({f.offset, length});
            }
        }
        // This must precede the overlap test: once offset and length fit in the guard, the sums
        // compared there cannot wrap.
        if (exceeds(f.offset, length, p.expected.size())) refuse("sparse patch field exceeds expected guard");
        for (const RelativeRange &mine : ranges) {
            for (const RelativeRange &theirs : owned) {
                // The spans are half-open, so neighbours may touch: bytes 0 to 3 and a field
                // starting at 4 pass, while one starting at 3 overlaps.
                if (mine.offset < theirs.offset + theirs.length && theirs.offset < mine.offset + mine.length) {
                    refuse("sparse patch fields overlap");
                }
            }
        }
        // Added only after the comparison, so the two halves of a MIPS pair are never tested
        // against each other.
        owned.insert(owned.end(), ranges.begin(), ranges.end());
        p.fields.push_back(std::move(f));
    }
}

// Judges the whole guard rather than only the bytes that change, since the expected bytes have to
// lie in the same place.
void check_placement(const ModPatch &p) {
    const std::uint64_t length = p.expected.size();
    const bool disc = p.target != ModPatchTarget::main_exe;
    const std::uint64_t sector = p.target == ModPatchTarget::disc_raw ? kRawSectorBytes : kUserSectorBytes;
    // A patch may end exactly on the boundary: at disc_user position 2046, two bytes pass and
    // three are refused.
    if (disc && p.address % sector + length > sector) refuse("disc patch may not cross a sector boundary");
    // The address is tested first so that the subtraction cannot wrap. At 0xFFFFFFFE exactly two
    // bytes still fit.
    if (!disc && (p.address >= kGuestAddressSpace || length > kGuestAddressSpace - p.address)) {
        refuse("main_exe patch exceeds 32-bit guest address space");
    }
    // A position can be any non-negative 64-bit integer, so its sector number may need more than
    // 32 bits.
    if (disc && p.address / sector > kMaxLba) refuse("disc patch LBA exceeds runtime index range");
}

void read_when_integer(const toml::value &entry, const ModPackage &out, ModPatch &p) {
    if (out.format_version < 4) refuse("when_integer requires format_version 4");
    const toml::value &table = toml::find(entry, "when_integer");
    refuse_unknown_keys(table, {"option", "op", "value"}, "when_integer has unknown field: ");
    ModPatch::WhenInteger &w = p.when_integer;
    // Set before the checks below, which is harmless because a refusal throws and the half-read
    // patch never reaches the package.
    p.has_when_integer = true;
    w.option = required_key<std::string>(table, "option");
    const std::string op = required_key<std::string>(table, "op");
    if (!parse_integer_predicate_op(op, w.op)) refuse("when_integer op must be eq, ne, lt, le, gt, or ge");
    w.value = required_key<std::int64_t>(table, "value");
    const ModOption *option = integer_option(out, p.feature, w.option);
    if (option == nullptr) refuse("when_integer must reference a same-feature integer option");
    // The bounds apply to every operator, and option is dereferenced here only because the refusal
    // above does not return.
    if (w.value < option->min || w.value > option->max) refuse("when_integer value is outside option bounds");
    // If the option can only be 0, 5 or 10, eq 3 could never hold and ne 3 always would. Ordered
    // comparisons such as lt 3 still divide the values, so they may lie between steps.
    if ((w.op == ModIntegerPredicateOp::eq || w.op == ModIntegerPredicateOp::ne) &&
        !integer_on_grid(option->min, option->max, option->step, w.value)) {
        refuse("when_integer equality value is not selectable");
    }
}

// Reads one entry in a fixed order: feature, target, position and guard come first, because the
// replacement readers and check_placement test against them.
ModPatch read_patch(const toml::value &entry, std::int64_t position, bool feature_style, const ModPackage &out) {
    ModPatch p;
    p.feature = feature_style ? required_key<std::string>(entry, "feature") : "legacy";
    if (find_feature(out, p.feature) == nullptr) refuse("patch references unknown feature");
    const std::string target = required_key<std::string>(entry, "target");
    if (target == "main_exe") {
        p.target = ModPatchTarget::main_exe;
    } else if (target == "disc_raw" || target == "disc") {
        // "disc" is accepted as another spelling of disc_raw.
        p.target = ModPatchTarget::disc_raw;
    } else if (target == "disc_user") {
        p.target = ModPatchTarget::disc_user;
    } else {
        refuse("patch target must be main_exe, disc_raw, or disc_user");
    }
    // The key differs by target but both land in p.address, so that field means a memory address
    // or a disc position depending on p.target.
    if (p.target == ModPatchTarget::main_exe) {
        const std::int64_t address = required_key<std::int64_t>(entry, "address");
        if (address < 0) refuse("patch address is negative");
        p.address = static_cast<std::uint64_t>(address);
    } else {
        const std::int64_t offset = required_key<std::int64_t>(entry, "offset");
        if (offset < 0) refuse("patch offset is negative");
        p.address = static_cast<std::uint64_t>(offset);
    }
    // Blank text parses successfully to no bytes, hence the separate test for empty.
    if (!parse_hex_bytes(required_key<std::string>(entry, "expected"), p.expected) || p.expected.empty()) {
        refuse("patch expected must be non-empty hex");
    }
    const int modes = int{entry.contains("replace")} + int{entry.contains("replace_from")} + int{entry.contains("fields")};
    if (modes != 1) refuse("patch requires exactly one of replace, replace_from, or fields");
    if (entry.contains("replace")) {
        // Equal lengths keep a literal replacement inside its guard.
        if (!parse_hex_bytes(required_key<std::string>(entry, "replace"), p.replace) || p.replace.empty() ||
            p.replace.size() != p.expected.size()) {
            refuse("patch expected/replace must be equal-length non-empty hex");
        }
    } else if (entry.contains("replace_from")) {
        read_replace_from(entry, out, p);
    } else {
        read_fields(entry, out, p);
    }
    check_placement(p);
    // Without `order` an entry takes its zero-based place in the array, so the third patch gets 2.
    p.order = fallback_key<std::int64_t>(entry, "order", position);
    read_conditions(entry, out.options, p.feature, p.conditions, "patch");
    // Only the first condition is copied into the single when_option and when_value pair; the full
    // set stays in p.conditions.
    if (!p.conditions.empty()) {
        p.when_option = p.conditions.begin()->first;
        p.when_value = p.conditions.begin()->second;
    }
    if (entry.contains("when_integer")) read_when_integer(entry, out, p);
    return p;
}

}  // namespace

bool parse_hex_bytes(std::string_view text, std::vector<std::uint8_t> &out) {
    std::string digits;
    for (const char c : text) {
        // isspace is undefined for negative values, which a plain char can hold, hence the cast.
        // Separators vanish before pairing, so "D_E AD" gives the bytes DE and AD.
        if (c != '_' && !std::isspace(static_cast<unsigned char>(c))) digits += c;
    }
    // Returning before the clear is what leaves out untouched for an odd digit count.
    if (digits.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        // Each byte two bare hexadecimal digits (no sign, no "0x").
        const NumRead<std::uint8_t> byte = num_read<std::uint8_t>(std::string_view(digits).substr(i, 2), kNumBareHex);
        if (!byte.ok()) return false;
        out.push_back(byte.value);
    }
    return true;
}

// Names match exactly, including case, so "U8" is refused.
bool parse_value_encoding(std::string_view text, ModValueEncoding &out) {
    for (const EncodingInfo &e : kEncodings) {
        if (text == e.name) {
            out = e.encoding;
            return true;
        }
    }
    return false;
}

bool parse_integer_predicate_op(std::string_view text, ModIntegerPredicateOp &out) {
    static constexpr std::pair<const char *, ModIntegerPredicateOp> kOps[] = {
        {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
        {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge},
    };
    for (const auto &[name, op] : kOps) {
        if (text == name) {
            out = op;
            return true;
        }
    }
    return false;
}

void read_patches(const toml::value &root, ModPackage &out) {
    const toml::array *patches = optional_array(root, "patch");
    if (patches == nullptr) return;
    // Features and options must have been read into out by now, since read_patch looks both up
    // there. Without any `feature` key at the root, every patch belongs to "legacy".
    const bool feature_style = root.contains("feature");
    std::int64_t position = 0;
    // An entry is appended only once it has passed all checks; a refusal part way leaves the
    // earlier ones in out.
    for (const toml::value &entry : *patches) out.patches.push_back(read_patch(entry, position++, feature_style, out));
}

}  // namespace QuillmereV4::manifest
