// [widescreen.cull] of game.toml: the guest instructions whose results the widened
// picture overrides, as address lists and as checked site records.
#include <fmt/core.h>

#include "config/game_sections.h"
#include "config/toml_helpers.h"
#include "config/value_readers.h"

namespace QuillmereV4::sections {

using namespace cfg;

namespace {

// SLT and SLTU share opcode 0 with the other register-form instructions and are told apart by the
// funct field; the immediate forms have opcodes of their own.
constexpr u32 k_op_special = 0;
constexpr u32 k_op_addi = 8;
constexpr u32 k_op_addiu = 9;
constexpr u32 k_op_slti = 10;
constexpr u32 k_fn_slt = 42;
constexpr u32 k_fn_sltu = 43;
constexpr size_t k_max_masked_reject = 256;

// Looks at opcode and funct alone, so the choice of registers does not matter.
bool is_slt_or_sltu(u32 insn) {
    return op_of(insn) == k_op_special && (funct_of(insn) == k_fn_slt || funct_of(insn) == k_fn_sltu);
}

// An integer key that must lie in [lo, hi]; tested on the file's 64-bit value, so
// negative numbers and numbers past 32 bits fail rather than wrap.
bool int_in(const toml::value &t, const char *key, s64 lo, s64 hi, u32 &out) {
    // On failure `out` keeps its old value, and the caller words the message, since it knows the
    // table and the range.
    const s64 v = get_int(t, key);
    if (!in_range(v, lo, hi)) return false;
    out = static_cast<u32>(v);
    return true;
}

// Appends each checked entry to gc.masked_reject_sites, which doubles as the list of earlier sites
// for the duplicate test.
void read_masked_reject(const toml::value &cull, GameConfig &gc) {
    if (!has(cull, "masked_reject")) return;
    for (const toml::value &entry : toml::find(cull, "masked_reject").as_array()) {
        WidescreenMaskedRejectSite s;
        s.address = hex_key(entry, "address", "widescreen.cull.masked_reject.address");
        s.expected = hex_key(entry, "expected", "widescreen.cull.masked_reject.expected");
        s.reject_mask = hex_key(entry, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
        // BNE reg,$zero with a real register and a mask that selects something.
        const bool bne_zero = (s.expected & 0xFC1F0000u) == 0x14000000u && rs_of(s.expected) != 0;
        // 0x14400003 passes: opcode 5, rs 2, rt 0. With rs also 0 the branch would compare zero
        // with zero and could not be taken, and an empty mask would select no bits.
        if ((s.address & 3u) != 0 || !bne_zero || s.reject_mask == 0) {
            fail("masked_reject needs aligned BNE reg,zero and nonzero reject_mask");
        }
        // Word form drops the segment, so a KSEG0 and a KSEG1 spelling of one instruction clash.
        for (const WidescreenMaskedRejectSite &earlier : gc.masked_reject_sites) {
            if (word_address(earlier.address) == word_address(s.address)) fail("duplicate masked_reject address");
        }
        gc.masked_reject_sites.push_back(s);
        // Tested after the append: the 256th site passes and the 257th throws.
        if (gc.masked_reject_sites.size() > k_max_masked_reject) fail("masked_reject supports at most 256 sites");
    }
}

// Accepts just instructions that produce 0 or 1, which is why `result` is held to those two
// values.
void read_keep(const toml::value &cull, const std::string &where, GameConfig &gc) {
    if (!has(cull, "keep")) return;
    for (const toml::value &entry : toml::find(cull, "keep").as_array()) {
        WidescreenCullKeepSite s;
        s.address = hex_key(entry, "address", "widescreen.cull.keep.address");
        s.expected = hex_key(entry, "expected", "widescreen.cull.keep.expected");
        const s64 result = get_int(entry, "result");
        // SLTI/SLTIU share every opcode bit but the lowest.
        const bool slt_immediate = (s.expected & 0xF8000000u) == 0x28000000u;
        // The mask keeps the top five bits, so opcodes 10 and 11 both match: 0x2C420140 has opcode
        // 11 and is reduced to 0x28000000. The register forms have opcode 0 and need the funct
        // test instead.
        if (!slt_immediate && !is_slt_or_sltu(s.expected)) {
            fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", where));
        }
        // Checked as a 64-bit number before the cast, so 0x100000001 is refused instead of
        // becoming 1.
        if (result != 0 && result != 1) fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", where));
        s.result = static_cast<u32>(result);
        // Physical addresses are compared, so 0x80012340 and 0x00012340 are one site, while the
        // message prints the address as the file spelled it.
        for (const WidescreenCullKeepSite &earlier : gc.keep_sites) {
            if (physical(earlier.address) == physical(s.address)) {
                fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", where, s.address));
            }
        }
        gc.keep_sites.push_back(s);
    }
}

// Each site names a register comparison, which of its two operands is concerned, and a half
// extent. The operand is stored as a number: 0 for rs, 1 for rt.
void read_scale(const toml::value &cull, const std::string &where, GameConfig &gc) {
    if (!has(cull, "scale")) return;
    for (const toml::value &entry : toml::find(cull, "scale").as_array()) {
        WidescreenCullScaleSite s;
        s.address = hex_key(entry, "address", "widescreen.cull.scale.address");
        s.expected = hex_key(entry, "expected", "widescreen.cull.scale.expected");
        const std::string operand = get_string(entry, "operand");
        // The match is exact and case-sensitive. Rejecting other words here lets the line below
        // treat anything that is not "rt" as rs.
        if (operand != "rs" && operand != "rt") {
            fail(fmt::format("{}: [[widescreen.cull.scale]] operand must be rs or rt", where));
        }
        s.operand = operand == "rt" ? 1u : 0u;
        if (!int_in(entry, "half_extent", 1, 1024, s.half_extent)) {
            fail(fmt::format("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", where));
        }
        // The immediate forms are refused here, unlike in read_keep: they compare one register
        // with a constant, so a choice between two source registers would have no meaning.
        if (!is_slt_or_sltu(s.expected)) {
            fail(fmt::format("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", where));
        }
        for (const WidescreenCullScaleSite &earlier : gc.scale_sites) {
            if (physical(earlier.address) == physical(s.address)) {
                fail(fmt::format("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", where, s.address));
            }
        }
        gc.scale_sites.push_back(s);
    }
}

// The instruction must load a small constant. With rs as the zero register the sum is the
// immediate itself, so the word in `expected` carries the complete angle value and no separate key
// is needed.
void read_angle(const toml::value &cull, const std::string &where, GameConfig &gc) {
    if (!has(cull, "angle")) return;
    for (const toml::value &entry : toml::find(cull, "angle").as_array()) {
        WidescreenAngleSite s;
        s.address = hex_key(entry, "address", "widescreen.cull.angle.address");
        s.expected = hex_key(entry, "expected", "widescreen.cull.angle.expected");
        const u32 op = op_of(s.expected);
        // The cast to s16 sign-extends as the CPU does: 0xFFFF becomes -1 and fails the lower
        // bound, instead of being taken for 65535.
        const s32 imm = static_cast<s16>(imm_of(s.expected));
        // 0x24040155 passes: opcode 9, rs 0, immediate 0x155, which is 341.
        if (rs_of(s.expected) != 0 || (op != k_op_addi && op != k_op_addiu) || imm < 1 || imm > 1023) {
            fail(fmt::format("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, "
                             "1023]",
                             where));
        }
        if ((s.address & 3u) != 0) {
            fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", where, s.address));
        }
        // Alignment is already established, so the word form loses nothing but the segment bits.
        for (const WidescreenAngleSite &earlier : gc.angle_sites) {
            if (word_address(earlier.address) == word_address(s.address)) {
                fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", where, s.address));
            }
        }
        gc.angle_sites.push_back(s);
    }
}

// One of the three-value arrays of the aspect cone; its length is checked here.
const toml::array &three_values(const toml::value &ac, const char *key, const std::string &where) {
    // The returned reference points into the parsed document, so it is good for as long as the
    // document root lives.
    const toml::array &a = toml::find(ac, key).as_array();
    if (a.size() != 3) {
        fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", where, key));
    }
    return a;
}

// Runs after read_aspect_cone has filled the register numbers in gc.aspect_cone, because they are
// the defaults of every site. Called earlier, sites without register keys of their own would take
// unset numbers.
void read_aspect_cone_sites(const toml::value &ac, const std::string &where, GameConfig &gc) {
    const WidescreenAspectConeConfig &table = gc.aspect_cone;
    // A missing `sites` key and an empty array are the same error: once the aspect_cone table
    // exists, it must have a site to act on.
    if (!has(ac, "sites") || toml::find(ac, "sites").as_array().empty()) {
        fail(fmt::format("{}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry", where));
    }
    for (const toml::value &entry : toml::find(ac, "sites").as_array()) {
        WidescreenAspectConeSite s;
        s.address = hex_key(entry, "address", "widescreen.cull.aspect_cone.sites.address");
        s.expected = hex_key(entry, "expected", "widescreen.cull.aspect_cone.sites.expected");
        // Signed compares only: SLTIU and SLTU are refused, and an SLT must also have a zero shift
        // field, a stricter test than is_slt_or_sltu.
        const bool slti = op_of(s.expected) == k_op_slti;
        const bool slt = op_of(s.expected) == k_op_special && funct_of(s.expected) == k_fn_slt &&
                         shift_of(s.expected) == 0;
        if (!slti && !slt) {
            fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", where));
        }
        // An SLTI carries its threshold as its immediate; an SLT has none to offer.
        s64 threshold = slti ? static_cast<s64>(imm_of(s.expected)) : 0;
        // An explicit key overrides the immediate. Without it, an SLT stays at 0 and fails the
        // range test, which is how the key becomes mandatory there. The immediate is taken
        // unsigned, so a negative one such as 0xFFFF reads as 65535 and fails too.
        if (has(entry, "cosine_threshold")) threshold = get_int(entry, "cosine_threshold");
        if (!in_range(threshold, 1, 1023)) {
            fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is "
                             "required for SLT)",
                             where));
        }
        s.cosine_threshold = static_cast<u32>(threshold);

        // One row per register key: its name, the table-wide default and a reference to the field
        // of `s` it fills. The reference lets the loop write into the site through a const array.
        struct RegKey {
            const char *key;
            u32 table_value;
            u32 &out;
        };
        const RegKey regs[4] = {{"object_reg", table.object_reg, s.object_reg},
                                {"x_reg", table.x_reg, s.x_reg},
                                {"z_reg", table.z_reg, s.z_reg},
                                {"y_reg", table.y_reg, s.y_reg}};
        for (const RegKey &r : regs) {
            // The default goes in first and int_in overwrites it when the entry has the key: with
            // a table x_reg of 4, a site giving 6 gets 6 and a site giving none gets 4. The
            // table's values were range-checked already, so only overrides are tested.
            r.out = r.table_value;
            if (has(entry, r.key) && !int_in(entry, r.key, 0, 31, r.out)) {
                fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", where, r.key));
            }
        }
        if (has(entry, "queue_guard")) s.queue_guard = get_bool(entry, "queue_guard");

        if ((s.address & 3u) != 0) {
            fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", where, s.address));
        }
        // Checked against aspect-cone sites alone; the other site kinds keep lists of their own.
        for (const WidescreenAspectConeSite &earlier : gc.aspect_cone_sites) {
            if (word_address(earlier.address) == word_address(s.address)) {
                fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", where, s.address));
            }
        }
        gc.aspect_cone_sites.push_back(s);
    }
}

// Works in stages: read the scalars as 64-bit numbers, check them, narrow them into the record, do
// the same for the three-value arrays, then read the sites. The sites come last because they
// inherit the register numbers stored here.
void read_aspect_cone(const toml::value &cull, const std::string &where, GameConfig &gc) {
    if (!has(cull, "aspect_cone")) return;
    const toml::value &ac = toml::find(cull, "aspect_cone");
    const std::string prefix = fmt::format("{}: [widescreen.cull.aspect_cone]", where);
    auto field = [](const char *key) { return fmt::format("widescreen.cull.aspect_cone.{}", key); };
    WidescreenAspectConeConfig &c = gc.aspect_cone;

    c.forward_addr = hex_key(ac, "forward_addr", field("forward_addr"));
    const s64 type_offset = get_int(ac, "object_type_offset");
    // Order is object, x, z, y; the assignments by index further down rely on it.
    const s64 regs[4] = {get_int(ac, "object_reg"), get_int(ac, "x_reg"), get_int(ac, "z_reg"), get_int(ac, "y_reg")};
    // Both pixel and queue allowances are optional and count as 0 when absent.
    const s64 hysteresis = has(ac, "hysteresis_pixels") ? get_int(ac, "hysteresis_pixels") : 0;
    const s64 reserve = has(ac, "queue_reserve") ? get_int(ac, "queue_reserve") : 0;

    if (!in_range(type_offset, 0, 65535)) fail(prefix + " object_type_offset must be in [0, 65535]");
    for (s64 r : regs) {
        if (!in_range(r, 0, 31)) fail(prefix + " register indices must be in [0, 31]");
    }
    if (!in_range(hysteresis, 0, 256) || !in_range(reserve, 0, 256)) {
        fail(prefix + " hysteresis_pixels and queue_reserve must be in [0, 256]");
    }
    // Only bit 0 must be clear, so an address ending in 2 is fine: MIPS halfword accesses need
    // two-byte alignment, not four.
    if ((c.forward_addr & 1u) != 0) fail(prefix + " forward_addr must be halfword-aligned");
    c.object_type_offset = static_cast<u32>(type_offset);
    c.object_reg = static_cast<u32>(regs[0]);
    c.x_reg = static_cast<u32>(regs[1]);
    c.z_reg = static_cast<u32>(regs[2]);
    c.y_reg = static_cast<u32>(regs[3]);
    c.hysteresis_pixels = static_cast<u32>(hysteresis);
    c.queue_reserve = static_cast<u32>(reserve);

    // In all three arrays, index i describes the same queue: its counter address, its capacity and
    // its type mask.
    const toml::array &counts = three_values(ac, "queue_count_addrs", where);
    for (size_t i = 0; i < 3; ++i) c.queue_count_addrs[i] = parse_hex(counts[i].as_string().str, field("queue_count_addrs"));
    const toml::array &caps = three_values(ac, "queue_capacities", where);
    s64 capacity[3];
    for (size_t i = 0; i < 3; ++i) {
        // Capacities are plain TOML integers, unlike the arrays before and after, which hold hex
        // strings. They wait in a 64-bit buffer until the range test below.
        capacity[i] = caps[i].as_integer();
        if (capacity[i] < 0) fail(fmt::format("{} {} values must be non-negative", prefix, "queue_capacities"));
    }
    const toml::array &masks = three_values(ac, "queue_type_masks", where);
    for (size_t i = 0; i < 3; ++i) c.queue_type_masks[i] = parse_hex(masks[i].as_string().str, field("queue_type_masks"));

    for (size_t i = 0; i < 3; ++i) {
        if ((c.queue_count_addrs[i] & 1u) != 0) fail(prefix + " queue_count_addrs values must be halfword-aligned");
        // The narrower range is applied before the cast and also rules out 0, which the first pass
        // let through.
        if (!in_range(capacity[i], 1, 32767)) fail(prefix + " queue_capacities values must be in [1, 32767]");
        c.queue_capacities[i] = static_cast<u32>(capacity[i]);
        // Strictly smaller: with a reserve of 16, a capacity of 16 throws and 17 passes, so at
        // least one slot is left outside the reserve.
        if (reserve >= capacity[i]) fail(prefix + " queue_reserve must be smaller than every queue capacity");
        const u32 m = c.queue_type_masks[i];
        // Each mask is tested against the ones before it, which covers every pair once. Masks 1,
        // 2, 4 pass; 1, 2, 3 throw at the third, as 3 & (1 | 2) is 3. A type bit therefore belongs
        // to at most one queue, and a zero mask overlaps nothing.
        const bool overlap = (i == 1 && (m & c.queue_type_masks[0]) != 0) ||
                             (i == 2 && (m & (c.queue_type_masks[0] | c.queue_type_masks[1])) != 0);
        if (overlap) fail(prefix + " queue_type_masks must not overlap");
    }

    read_aspect_cone_sites(ac, where, gc);
}

// An absent key leaves `out` alone, so the record's initial guard stays in force.
void read_guard(const toml::value &cull, const char *key, const std::string &where, s32 &out) {
    if (!has(cull, key)) return;
    // Unsigned in spirit: a negative guard is as wrong as one past 256.
    const s64 v = get_int(cull, key);
    if (!in_range(v, 0, 256)) fail(fmt::format("{}: [widescreen.cull] {} must be in [0, 256]", where, key));
    out = static_cast<s32>(v);
}

}  // namespace

void read_widescreen_cull(const toml::value &root, const std::string &where, GameConfig &gc) {
    if (!has(root, "widescreen")) return;
    const toml::value &ws = toml::find(root, "widescreen");
    if (!has(ws, "cull")) return;
    const toml::value &cull = toml::find(ws, "cull");

    // Pairs a TOML key with the GameConfig vector it fills, through a pointer to member. A further
    // plain address list needs one more row and no new code.
    struct ListKey {
        const char *key;
        std::vector<u32> GameConfig::*member;
    };
    static const ListKey k_lists[] = {
        {"bias_sites", &GameConfig::bias_sites},
        {"bias_lower_sites", &GameConfig::bias_lower_sites},
        {"range_sites", &GameConfig::range_sites},
        {"a1_sites", &GameConfig::a1_sites},
        {"screen_x_sites", &GameConfig::screen_x_sites},
        {"slti_sites", &GameConfig::slti_sites},
        {"slti_lower_sites", &GameConfig::slti_lower_sites},
        {"bltz_sites", &GameConfig::bltz_sites},
        {"negsub_sites", &GameConfig::negsub_sites},
        {"vxrange_sites", &GameConfig::vxrange_sites},
        {"depth_sites", &GameConfig::depth_sites},
        {"plane_nx_sites", &GameConfig::plane_nx_sites},
        {"xclip_load_sites", &GameConfig::xclip_load_sites},
        {"nclip_keep_sites", &GameConfig::nclip_keep_sites},
        {"nclip_exact_sites", &GameConfig::nclip_exact_sites},
        {"branch_keep_sites", &GameConfig::branch_keep_sites},
        {"bgez_sites", &GameConfig::bgez_sites},
        {"clip_edge_x_load_sites", &GameConfig::clip_edge_x_load_sites},
    };
    // gc.*(l.member) picks the vector in this record, and the key's dotted name is built for
    // parse_hex. Lists whose key is absent are left alone.
    for (const ListKey &l : k_lists) {
        read_hex_list(cull, l.key, fmt::format("widescreen.cull.{}", l.key), gc.*(l.member));
    }

    // The has() test comes first, so an absent key keeps the initial width and raises no error; a
    // present one must pass the range.
    if (has(cull, "clip_edge_width") && !int_in(cull, "clip_edge_width", 1, 1024, gc.clip_edge_width)) {
        fail(fmt::format("{}: [widescreen.cull] clip_edge_width must be 1..1024", where));
    }

    // Each reader returns at once when its array is absent. Since the first invalid value throws,
    // this order decides which error is reported when several sections are wrong.
    read_masked_reject(cull, gc);
    read_keep(cull, where, gc);
    read_scale(cull, where, gc);
    read_angle(cull, where, gc);
    read_aspect_cone(cull, where, gc);

    read_guard(cull, "guard_pixels", where, gc.guard_pixels);
    read_guard(cull, "activation_guard_pixels", where, gc.activation_guard_pixels);

    read_hex_list(cull, "screen_w_imms", "widescreen.cull.screen_w_imms", gc.screen_w_imms);
    read_hex_list(cull, "screen_h_imms", "widescreen.cull.screen_h_imms", gc.screen_h_imms);
    // Switches are written only when given, so the record's own defaults decide otherwise.
    if (has(cull, "auto_screen_x")) gc.auto_screen_x = get_bool(cull, "auto_screen_x");
    if (has(cull, "auto_backdrop")) gc.auto_backdrop = get_bool(cull, "auto_backdrop");
}

}  // namespace QuillmereV4::sections
