// The conflict passes: which of two contending writes, overlays or plugins stays, the byte a
// diagnostic names, and what is dropped silently. Plans are built by hand and handed to the
// passes; one conflict goes through resolve to show what it does to the plan.
#include "mods/resolution/plan_conflicts.h"

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "mods_root_fixture.h"

using namespace QuillmereV4;
using Bytes = std::vector<std::uint8_t>;
using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

namespace {

constexpr auto kExe = ModPatchTarget::main_exe;
constexpr auto kUser = ModPatchTarget::disc_user;

// Builds a write that replaces its whole guarded range. The owner is split by position, "a/g" into
// package "a" and feature "g", so the package id must be exactly one character long. The values
// are given in member order, with the field list left empty.
Write whole(ModPatchTarget target, std::uint64_t address, Bytes expected, Bytes replacement, const std::string &owner) {
    return {target, address, std::move(expected), std::move(replacement), {}, owner.substr(0, 1), owner.substr(2)};
}

// Builds a write that changes only the bytes in its fields. Field offsets count from address,
// while expected covers the full range, including bytes the write checks but does not own.
Write sparse(ModPatchTarget target, std::uint64_t address, Bytes expected, std::vector<Write::Field> fields,
             const std::string &owner) {
    return {target, address, std::move(expected), {}, std::move(fields), owner.substr(0, 1), owner.substr(2)};
}

// The optional expected_sha256 lets a row give an overlay a guard hash that the others lack.
Overlay overlay(ModPatchTarget target, std::uint64_t offset, Bytes payload, const std::string &owner,
                const std::string &expected_sha256 = "") {
    return {target,         offset, std::move(payload), std::string(64, '0'), expected_sha256, owner.substr(0, 1),
            owner.substr(2)};
}

// Names keep the order of the plan, so comparing the result checks both which writes stay and that
// their order is unchanged.
std::vector<std::string> owners(const std::vector<Write> &writes) {
    std::vector<std::string> out;
    for (const Write &w : writes) out.push_back(w.package_id + "/" + w.feature_id);
    return out;
}

std::vector<std::string> owners(const std::vector<Overlay> &overlays) {
    std::vector<std::string> out;
    for (const Overlay &o : overlays) out.push_back(o.package_id + "/" + o.feature_id);
    return out;
}

std::vector<std::string> messages(const ModResolution &plan) {
    std::vector<std::string> out;
    for (const auto &d : plan.diagnostics) out.push_back(d.message);
    return out;
}

// The earlier entry in the list wins. A later one is dropped silently if it is an exact repeat,
// and with a diagnostic if it disagrees on a byte that both own or both guard.
TEST(PlanConflicts, Writes) {
    struct Row {
        const char *name;
        std::vector<Write> writes;
        // Owners expected to remain, in list order.
        std::vector<std::string> kept;
        // Expected messages, empty where an entry stays or is dropped silently.
        std::vector<std::string> diagnostics;
    };
    // In the third row the sparse write agrees with the whole one at 0x80010001 (2 and 2) but not
    // at 0x80010002 (9 against 3), so the second address is named. In the guard row the writes own
    // 0x100 and 0x103, yet expect 0x11 and 0x99 at 0x101. In the last row b/f is dropped at 0x500,
    // so its 7 at 0x501 no longer stands against the 8 of c/h.
    const std::vector<Row> rows = {
        {"the same whole write twice",
         {whole(kExe, 0x80010000, {0}, {1}, "a/g"), whole(kExe, 0x80010000, {0}, {1}, "b/f")},
         {"a/g"},
         {}},
        {"different replacements over one guard",
         {whole(kExe, 0x80010000, {0}, {1}, "a/g"), whole(kExe, 0x80010000, {0}, {2}, "b/f")},
         {"a/g"},
         {"b/f collides at main_exe:0x80010000-0x80010001 with a/g"}},
        {"the lowest differing owned byte is named",
         {whole(kExe, 0x80010000, {0, 0, 0}, {1, 2, 3}, "a/g"),
          sparse(kExe, 0x80010001, {0, 0}, {{0, {2}}, {1, {9}}}, "b/f")},
         {"a/g"},
         {"b/f collides at main_exe:0x80010002-0x80010003 with a/g"}},
        {"guards disagree on a byte neither owns",
         {sparse(kExe, 0x100, {0x00, 0x11, 0x22}, {{0, {0xAA}}}, "a/g"),
          sparse(kExe, 0x101, {0x99, 0x22, 0x33}, {{2, {0xBB}}}, "b/f")},
         {"a/g"},
         {"b/f has an incompatible guard at main_exe:0x101-0x102 with a/g"}},
        {"a sparse write skips the byte a whole write changes",
         {whole(kExe, 0x201, {0x11}, {0x55}, "a/g"),
          sparse(kExe, 0x200, {0x00, 0x11, 0x22}, {{0, {0xAA}}, {2, {0xBB}}}, "b/f")},
         {"a/g", "b/f"},
         {}},
        {"the same the other way round",
         {sparse(kExe, 0x200, {0x00, 0x11, 0x22}, {{0, {0xAA}}, {2, {0xBB}}}, "b/f"),
          whole(kExe, 0x201, {0x11}, {0x55}, "a/g")},
         {"b/f", "a/g"},
         {}},
        {"shared owned bytes with equal values",
         {whole(kExe, 0x300, {0, 0}, {0x11, 0x22}, "a/g"), whole(kExe, 0x301, {0}, {0x22}, "b/f")},
         {"a/g", "b/f"},
         {}},
        {"other targets do not contend",
         {whole(kExe, 0x400, {0}, {1}, "a/g"), whole(kUser, 0x400, {5}, {2}, "b/f"),
          whole(ModPatchTarget::disc_raw, 0x400, {6}, {3}, "c/h")},
         {"a/g", "b/f", "c/h"},
         {}},
        {"only kept writes count",
         {whole(kExe, 0x500, {0}, {1}, "a/g"), whole(kExe, 0x500, {0, 0}, {2, 7}, "b/f"),
          whole(kExe, 0x501, {0}, {8}, "c/h")},
         {"a/g", "c/h"},
         {"b/f collides at main_exe:0x500-0x501 with a/g"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ModResolution plan;
        plan.writes = row.writes;
        drop_conflicting_writes(plan);
        EXPECT_EQ(owners(plan.writes), row.kept);
        EXPECT_EQ(messages(plan), row.diagnostics);
        // Each diagnostic must also appear in errors with the same text and in the same order.
        EXPECT_EQ(plan.errors, row.diagnostics);
    }
}

// Only a built-in resolver can hand over a malformed write; it is dropped with one error line
// and no diagnostic.
TEST(PlanConflicts, MalformedWritesAreDropped) {
    // Each entry breaks one rule, in turn: an empty guard; a replacement shorter than its guard; a
    // field without bytes; fields not sorted by offset; fields that overlap at offset 1; a field
    // ending at 3 in a guard of 2 bytes; a range that runs past the largest 64-bit address; and a
    // write with both a replacement and fields.
    const std::vector<Write> bad = {
        whole(kExe, 0x10, {}, {}, "r/x"),
        whole(kExe, 0x10, {0, 0}, {1}, "r/x"),
        sparse(kExe, 0x10, {0, 0}, {{0, {}}}, "r/x"),
        sparse(kExe, 0x10, {0, 0}, {{1, {1}}, {0, {1}}}, "r/x"),
        sparse(kExe, 0x10, {0, 0}, {{0, {1, 1}}, {1, {1}}}, "r/x"),
        sparse(kExe, 0x10, {0, 0}, {{1, {1, 1}}}, "r/x"),
        whole(ModPatchTarget::disc_raw, ~std::uint64_t{0}, {0, 0}, {1, 1}, "r/x"),
        {kExe, 0x10, {0, 0}, {1, 1}, {{0, {1}}}, "r", "x"},
    };
    for (const Write &w : bad) {
        ModResolution plan;
        // Each write is alone in its plan, so it can only be dropped for its form and not for a
        // conflict with another.
        plan.writes = {w};
        drop_conflicting_writes(plan);
        EXPECT_TRUE(plan.writes.empty());
        EXPECT_EQ(plan.errors, std::vector<std::string>{"r/x: resolver emitted invalid write"});
        EXPECT_TRUE(plan.diagnostics.empty());
    }
}

// An overlay is compared with the bytes that kept writes own and with the overlays kept before it.
// Bytes that a write only guards do not count against it.
TEST(PlanConflicts, Overlays) {
    struct Row {
        const char *name;
        std::vector<Write> writes;
        std::vector<Overlay> overlays;
        std::vector<std::string> kept;
        std::vector<std::string> diagnostics;
    };
    // Guards 0x1000 to 0x1003 but owns only 0x1000, which becomes 0xAA. The rows below use the
    // other three bytes to tell guarding from owning.
    const Write guard_only = sparse(kUser, 0x1000, {0x00, 0x11, 0x22, 0x33}, {{0, {0xAA}}}, "a/g");
    // The overlay at 0xFFF puts 0xAB on 0x1000, where the write has 0xAA, so that byte is named;
    // its 9 on 0x1001 meets only a guard. Among overlays, an exact repeat vanishes, while q/f
    // stays although its bytes match the start of o/f. In the last row 0x11 holds 2 in both, and
    // 0x12 holds 3 against 7, so 0x12 is reported.
    const std::vector<Row> rows = {
        {"over guard bytes the write does not own",
         {guard_only},
         {overlay(kUser, 0x1001, {9, 9, 9}, "o/f")},
         {"o/f"},
         {}},
        {"agreeing with an owned byte", {guard_only}, {overlay(kUser, 0x1000, {0xAA, 9}, "o/f")}, {"o/f"}, {}},
        {"against an owned byte",
         {guard_only},
         {overlay(kUser, 0xFFF, {0, 0xAB, 9}, "o/f")},
         {},
         {"o/f collides at disc_user:0x1000-0x1001 with a/g"}},
        {"on another target", {guard_only}, {overlay(ModPatchTarget::disc_raw, 0x1000, {1}, "o/f")}, {"o/f"}, {}},
        {"the same overlay twice",
         {},
         {overlay(kUser, 0x10, {1, 2}, "o/f"), overlay(kUser, 0x10, {1, 2}, "p/f")},
         {"o/f"},
         {}},
        {"overlapping with equal bytes",
         {},
         {overlay(kUser, 0x10, {1, 2, 3}, "o/f"), overlay(kUser, 0x11, {2, 3, 4}, "p/f"),
          overlay(kUser, 0x10, {1, 2}, "q/f", std::string(64, 'e'))},
         {"o/f", "p/f", "q/f"},
         {}},
        {"overlapping with different bytes",
         {},
         {overlay(kUser, 0x10, {1, 2, 3}, "o/f"), overlay(kUser, 0x11, {2, 7, 8}, "p/f")},
         {"o/f"},
         {"p/f collides at disc_user:0x12-0x13 with o/f"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ModResolution plan;
        plan.writes = row.writes;
        plan.overlays = row.overlays;
        // Runs the combined pass, since these rows need writes and overlays judged together.
        drop_plan_conflicts(plan);
        EXPECT_EQ(owners(plan.overlays), row.kept);
        EXPECT_EQ(messages(plan), row.diagnostics);
        // The overlay is the one to give way, so the write stays even in the row where they
        // collide.
        EXPECT_EQ(plan.writes.size(), row.writes.size());
    }
}

TEST(PlanConflicts, PluginsUnderOneId) {
    ModResolution plan;
    // Two entries from one owner, one from another owner under the same id, and one with an id of
    // its own. The flags of the first two differ so that the test can tell which of them stayed.
    plan.plugins = {{"psx.cd-speed", "a", "g", true, false, false},
                    {"psx.cd-speed", "a", "g", false, true, false},
                    {"psx.cd-speed", "b", "f", false, false, false},
                    {"other", "b", "f", false, false, false}};
    drop_conflicting_plugins(plan);
    ASSERT_EQ(plan.plugins.size(), 2u);
    EXPECT_TRUE(plan.plugins[0].local_view);  // the first of the owner's repeats stays
    EXPECT_EQ(plan.plugins[1].id, "other");
    // Only the entry of the other owner is reported; the owner's own repeat leaves no diagnostic.
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    const ModResolution::Diagnostic &d = plan.diagnostics[0];
    EXPECT_EQ(d.message, "b/f collides at plugin:psx.cd-speed with a/g");
    EXPECT_EQ(d.resource, "plugin:psx.cd-speed");
    // The dropped plugin's owner comes first, then the owner that keeps the id.
    EXPECT_EQ((std::vector<std::string>{d.package_id, d.feature_id, d.other_package_id, d.other_feature_id}),
              (std::vector<std::string>{"b", "f", "a", "g"}));
    EXPECT_EQ(plan.errors, std::vector<std::string>{d.message});
}

// A byte is named as a range whose end is exclusive, in lower-case hex without padding. The last
// case carries into a new digit: 0xff is followed by 0x100.
TEST(PlanConflicts, ByteResources) {
    EXPECT_EQ(byte_resource(kExe, 0x80010000), "main_exe:0x80010000-0x80010001");
    EXPECT_EQ(byte_resource(ModPatchTarget::disc_raw, 0), "disc_raw:0x0-0x1");
    EXPECT_EQ(byte_resource(kUser, 0xFF), "disc_user:0xff-0x100");
}

// Through resolve: the conflict fails the plan, which keeps the diagnostic but no contents.
TEST(PlanConflicts, AConflictFailsThePlan) {
    modtest::ModsRoot root;
    // Both packages patch the same address under the same guard and differ only in names and
    // replacement byte, so the plan has exactly one collision.
    const auto package = [&](const std::string &id, const std::string &feature, const std::string &replace) {
        root.add(id, "1.0.0",
                 modtest::feature(feature, "", true) + "[[patch]]\nfeature = \"" + feature +
                     "\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00\"\nreplace = \"" + replace +
                     "\"\n");
    };
    package("a", "g", "01");
    package("b", "f", "02");
    // No selection is stored, so the features take part through their default of being enabled.
    const ModResolution plan = root.manager().resolve(modtest::kGameId, "", "", false);
    const std::string message = "b/f collides at main_exe:0x80010000-0x80010001 with a/g";
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.errors, std::vector<std::string>{message});
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].resource, "main_exe:0x80010000-0x80010001");
    EXPECT_TRUE(plan.packages.empty());
    // The conflict pass by itself would keep the write of a/g. A failed plan gives up that one
    // too, so a caller cannot apply half of a conflicting set.
    EXPECT_TRUE(plan.writes.empty());
    EXPECT_TRUE(plan.selections.empty());
    EXPECT_TRUE(plan.fingerprint.empty());
}

}  // namespace
