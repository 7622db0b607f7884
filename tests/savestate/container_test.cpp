// The ".pst" container: a round trip restores the machine, the header and section rules
// refuse with their reason, and no damaged container (truncated, flipped, mutated) changes
// the machine or gets past the checks with more than one reason line.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "alloc_failure.h"
#include "core/bios/mod_arenas.h"
#include "headless_tool.h"
#include "state_fixture.h"

namespace {

using namespace ss_test;

// Returns the reason text the header check writes for this container, without loading it. An empty
// vector is passed as a null pointer with size 0. The defaults match what the fixture's states are
// written for, so a caller overrides one only to provoke a mismatch.
std::string header_reason(const std::vector<u8> &b, u32 bios = kBios, u32 entry = kEntry) {
    char reason[256];
    boot_state_check_buffer(b.empty() ? nullptr : b.data(), b.size(), bios, entry, reason, sizeof reason);
    return reason;
}

// Loads and returns what was printed; *ok gets the result.
std::string load_capture(const std::vector<u8> &b, CPUState &cpu, int *ok) {
    // The capture has to open before the load and close after it. GoogleTest allows one stderr
    // capture at a time, so a caller must not hold its own while calling this.
    testing::internal::CaptureStderr();
    *ok = boot_state_load_buffer(b.data(), b.size(), kBios, kEntry, &cpu);
    return testing::internal::GetCapturedStderr();
}

// Counts refusals by their fixed prefix, not by newlines. Tests use it to require exactly one
// reason for each refused container.
int count_rejects(const std::string &text) {
    int n = 0;
    for (size_t at = text.find("boot_state: reject — "); at != std::string::npos;
         at = text.find("boot_state: reject — ", at + 1))
        ++n;
    return n;
}

// Rebuilds a container without the sections whose ids are given, with a version and count.
std::vector<u8> without(const std::vector<u8> &b, std::initializer_list<u32> ids, u32 version) {
    // The file header is copied as it is, and only its version (offset 4) and section count
    // (offset 28) are rewritten below. The integrity CRC is not recomputed: a caller that keeps
    // section 31 must call reseal, or the container is refused for its CRC.
    std::vector<u8> out(b.begin(), b.begin() + PST_HEADER_BYTES);
    u32 count = 0;
    for (const auto &s : sections_of(b)) {
        bool drop = false;
        for (u32 id : ids) drop |= s.id == id;
        if (drop) continue;
        // The range runs from the section's own header to the end of its payload, so a kept
        // section stays byte for byte the same, compressed or not.
        out.insert(out.end(), b.begin() + s.header, b.begin() + s.payload + s.len);
        ++count;
    }
    wr32(out, 4, version);
    wr32(out, 28, count);
    return out;
}

// Each test starts with the machine seeded with 1 and `state` holding its container, written with
// compression allowed. Tests damage copies of `state`, so the original stays available to restore
// the machine.
class Container : public ::testing::Test {
protected:
    void SetUp() override {
        boot_seeded(cpu, 1);
        state = take(cpu, false);
    }
    CPUState cpu{};
    std::vector<u8> state;
};

TEST_F(Container, RoundTripRestoresTheWholeMachine) {
    const auto before = machine_hash(cpu);
    // Another seed makes the machine differ from the saved one. Without this a load that did
    // nothing would pass the final comparison, so the difference is asserted first.
    boot_seeded(cpu, 2);
    ASSERT_NE(machine_hash(cpu), before);
    int ok = 0;
    load_capture(state, cpu, &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(g_boot_state_cpu_timing_restored, 1);
    EXPECT_EQ(machine_hash(cpu), before);
    // The raw backup loads back just as well.
    const auto raw = take(cpu, true);
    // Seeded away once more, so the raw container has to do the restoring itself and cannot lean
    // on the load before it.
    boot_seeded(cpu, 3);
    load_capture(raw, cpu, &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(machine_hash(cpu), before);
}

TEST_F(Container, LayoutCountsFlagsAndIntegrity) {
    EXPECT_EQ(rd32(state, 0), PST_MAGIC);
    EXPECT_EQ(rd32(state, 4), 9u);
    const auto secs = sections_of(state);
    ASSERT_EQ(secs.size(), 20u);  // 18 always, 20 and the integrity section
    EXPECT_EQ(rd32(state, 28), 20u);
    // The order in the file, which is not ascending: 14 follows 16, and 20 follows 21.
    // SectionRules picks sections by position in this list (index 1 is section 2, index 9 is
    // section 10, index 16 is section 18), so a change here moves those too.
    const u32 order[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20, 31};
    for (size_t i = 0; i < secs.size(); ++i) {
        EXPECT_EQ(secs[i].id, order[i]);
        // These ids must be stored raw whatever their size. The others are left unchecked here,
        // because their flag may go either way.
        const bool always_raw = secs[i].id == 4 || secs[i].id == 5 || secs[i].id == 6 || secs[i].id == 18 ||
                                secs[i].id == 19 || secs[i].id == 20 || secs[i].id == 31;
        if (always_raw) {
            EXPECT_EQ(secs[i].flags, 0u) << secs[i].id;
        }
    }
    // The CRC covers everything from the first header byte up to, but not including, the integrity
    // section's own header.
    EXPECT_EQ(rd32(state, secs.back().payload), crc32(0, state.data(), static_cast<uInt>(secs.back().header)));
    // The integrity section is a 16-byte header and a 4-byte CRC, and nothing may follow it.
    EXPECT_EQ(secs.back().header + 16 + 4, state.size());
}

TEST_F(Container, LeadingSignCountIsStoredInLzcr) {
    // The count is of leading bits equal to the sign bit: 0x00001234 has 13 significant bits, so
    // 32 - 13 = 19 zeros, while 0xFFFF0000 starts with 16 ones. All zeros and all ones both give
    // 32.
    const struct {
        u32 lzcs, lzcr;
    } cases[] = {{0x00001234u, 19}, {0xFFFFFFFFu, 32}, {0, 32}, {0x80000000u, 1}, {0xFFFF0000u, 16}};
    for (const auto &c : cases) {
        cpu.cop2_data[30] = c.lzcs;
        // A stale 7, which is none of the expected counts, shows that the writer derives the value
        // from register 30 instead of copying register 31.
        cpu.cop2_data[31] = 7;
        const auto raw = take(cpu, true);
        // The register block is the first section, so its payload starts after the file header and
        // one 16-byte section header. The state is taken raw because the offset would mean nothing
        // inside a compressed payload.
        EXPECT_EQ(rd32(raw, PST_HEADER_BYTES + 16 + PST_LZCR_OFFSET), c.lzcr) << std::hex << c.lzcs;
    }
}

TEST_F(Container, CompressionStartsAt256Bytes) {
    // The writer starts with no buffer and allocates one as sections are added; the test copies
    // the bytes out and then frees it.
    BootStateWriter w{nullptr, 0, 0, 0, 0};
    std::vector<u8> small(200, 0xAB), big(256, 0xAB);
    ASSERT_EQ(write_section(&w, 40, small.data(), small.size()), 1);
    ASSERT_EQ(write_section(&w, 41, big.data(), big.size()), 1);
    std::vector<u8> out(w.data, w.data + w.used);
    std::free(w.data);
    // The flags word is at offset 4 of a section header. The 200-byte section stays raw and takes
    // 16 + 200 bytes, so the second header starts at 216 and its flags are at 220.
    EXPECT_EQ(rd32(out, 4), 0u);
    EXPECT_EQ(rd32(out, 16 + 200 + 4), 1u);
    EXPECT_EQ(write_section(&w, 1, nullptr, 4), 0);
}

TEST_F(Container, HeaderEdgeCases) {
    EXPECT_EQ(header_reason(std::vector<u8>(35)), "missing_or_truncated");
    EXPECT_EQ(header_reason({}), "missing_or_truncated");
    // One byte over the limit, with a valid header copied in, so the size is the only thing left
    // to refuse.
    std::vector<u8> huge(PST_MAX_BYTES + 1u);
    std::copy(state.begin(), state.begin() + 36, huge.begin());
    EXPECT_EQ(header_reason(huge), "too_large");
    huge = {};
    // Both mismatches are reported in one reason, joined by a comma, each with the value found
    // first and the wanted one in brackets.
    EXPECT_EQ(header_reason(state, 0x11111111u, 0x80020000u), "bios=1234ABCD(want 11111111),entry=80010000(want 80020000)");

    // Each case overwrites one header word. Versions 6 and 10 lie just outside the accepted 7 to
    // 9. The ABI tag is printed in decimal: 131102 is 0x0002001E. In the layout word, a difference
    // of just the 8 MiB tag gets its own RAM size reason, and any other difference gets the
    // general one.
    const struct {
        size_t offset;
        u32 value;
        const char *reason;
    } cases[] = {
        {0, 0x11223344u, "magic=11223344(want 50535842)"},
        {4, 10, "version=10(want 7..9)"},
        {4, 6, "version=6(want 7..9)"},
        {16, 1, "codegen_hash=00000001(want 0BEA7895)"},
        {20, 5, "abi_tag=5(want 131102)"},
        {24, 17, "codegen_ver=17(want 18)"},
        {32, PST_LAYOUT_TAG ^ PST_RAM_8MB_TAG, "main_ram=8MiB(want 2MiB)"},
        {32, 0x12345678u, "enhancement_memory_layout_or_execution_profile"},
    };
    for (const auto &c : cases) {
        // The copy is not resealed, so its CRC is stale as well. That the header reason is printed
        // alone shows the header is judged before the integrity section.
        auto b = state;
        wr32(b, c.offset, c.value);
        EXPECT_EQ(header_reason(b), c.reason);
        int ok = 1;
        const auto printed = load_capture(b, cpu, &ok);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(printed, std::string("boot_state: reject — ") + c.reason + "\n");
    }
}

TEST_F(Container, SectionRules) {
    const auto before = machine_hash(cpu);
    auto v8 = without(state, {18, 31}, 8);
    auto v9_no18 = without(state, {18}, 9);
    // Dropping section 18 also made the CRC stale. Resealing leaves the missing section as the
    // only reason to refuse.
    reseal(v9_no18);
    auto v8_with_stray = v8;
    // Section 40 is skipped and counts towards nothing.
    const u8 stray[] = {40, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE};
    // The stray section can simply go at the end because this version 8 container has no integrity
    // section that must stay last. The header's count has to grow with it.
    v8_with_stray.insert(v8_with_stray.end(), stray, stray + sizeof stray);
    wr32(v8_with_stray, 28, rd32(v8_with_stray, 28) + 1);

    auto twice18 = state;
    {
        const auto secs = sections_of(state);
        const auto &s18 = secs[16];
        ASSERT_EQ(s18.id, 18u);
        // The copy goes in front of the integrity section, which must remain the last one, and
        // then the count and the CRC are brought up to date.
        twice18.insert(twice18.begin() + secs.back().header, state.begin() + s18.header,
                       state.begin() + s18.payload + s18.len);
        wr32(twice18, 28, rd32(twice18, 28) + 1);
        reseal(twice18);
    }
    auto value2 = state;
    wr32(value2, sections_of(state)[16].payload, 2);
    reseal(value2);
    auto bad_inflate = state;
    {
        const auto ram = sections_of(state)[1];
        ASSERT_EQ(ram.flags, 1u);
        // A compressed payload starts with its declared inflated size. This container keeps
        // section 31 and is not resealed, so the expected reason is the integrity one: the CRC is
        // checked before the section's length.
        wr32(bad_inflate, ram.payload, 2 * 1024 * 1024 - 4);  // declared size the rule refuses
    }
    // Version 8 without section 31 has no CRC to fail first, so the wrong length itself is what
    // gets reported.
    auto wrong_raw_len = without(state, {31}, 8);
    {
        const auto spu_ram = sections_of(wrong_raw_len)[9];
        ASSERT_EQ(spu_ram.id, 10u);
        ASSERT_EQ(spu_ram.flags, 1u);
        wr32(wrong_raw_len, spu_ram.payload, 524288 + 4);  // not the inflated size, nor allowed
    }
    auto no_crc = without(state, {31}, 9);
    auto bad_crc = state;
    // The reason shows the stored value first, which is why the table looks for DEADBEEF in front
    // of the wanted CRC.
    wr32(bad_crc, sections_of(state).back().payload, 0xDEADBEEFu);

    // A null reason marks a container that must load. Those two come first and hold the same
    // machine, so `before` still applies to the refused ones after them.
    const struct {
        const char *name;
        const std::vector<u8> *b;
        int ok;
        const char *reason;
    } cases[] = {
        {"version 8 without 18", &v8, 1, nullptr},
        {"stray id 40", &v8_with_stray, 1, nullptr},
        {"version 9 without 18", &v9_no18, 0, "section 18 missing"},
        {"two sections 18", &twice18, 0, "section 18 twice"},
        {"section 18 value 2", &value2, 0, "section 18 invalid"},
        {"RAM declared short", &bad_inflate, 0, "integrity="},
        {"SPU RAM raw length", &wrong_raw_len, 0, "section 10 length"},
        {"no integrity section", &no_crc, 0, "integrity=missing"},
        {"integrity mismatch", &bad_crc, 0, "integrity=DEADBEEF(want "},
    };
    for (const auto &c : cases) {
        int ok = -1;
        const auto printed = load_capture(*c.b, cpu, &ok);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << printed;
        if (c.reason) {
            EXPECT_EQ(count_rejects(printed), 1) << c.name << ": " << printed;
            EXPECT_NE(printed.find(c.reason), std::string::npos) << c.name << ": " << printed;
            EXPECT_EQ(machine_hash(cpu), before) << c.name;
        }
    }
}

TEST_F(Container, CompressedSizeIsCheckedBeforeInflating) {
    // A section whose declared size breaks its id's rule is refused before zlib runs, and the
    // inflated total is capped: 64 MiB sections cannot be declared for known ids at all.
    auto b = without(state, {31}, 8);
    const auto ram = sections_of(b)[1];
    // 64 MiB equals the limit for a whole container, yet section 2 must still be refused by its
    // own length rule, with the declared 67108864 in the message.
    wr32(b, ram.payload, PST_MAX_BYTES);
    int ok = 1;
    const auto printed = load_capture(b, cpu, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_NE(printed.find("section 2 length 67108864"), std::string::npos) << printed;
}

// Truncation at every section boundary +-1 and at seeded offsets, and flips of every header
// byte, every section-header byte and seeded payload bytes: one reason line each, nothing
// applied.
TEST_F(Container, DamagedContainersAreRefusedWithoutEffect) {
    const auto before = machine_hash(cpu);
    std::vector<size_t> cuts;
    // Section starts, payload starts and section ends, each with its two neighbours. The smallest
    // offset is the end of the file header, so subtracting 1 cannot go below zero.
    for (const auto &s : sections_of(state))
        for (size_t at : {s.header, s.payload, s.payload + s.len})
            for (long d = -1; d <= 1; ++d) cuts.push_back(static_cast<size_t>(static_cast<long>(at) + d));
    std::mt19937 rng(42);
    for (int i = 0; i < 1000; ++i) cuts.push_back(rng() % state.size());
    int checked = 0;
    for (size_t cut : cuts) {
        // A cut at or past the full size removes nothing and would load, so it is skipped.
        if (cut >= state.size()) continue;
        std::vector<u8> b(state.begin(), state.begin() + cut);
        int ok = 1;
        const auto printed = load_capture(b, cpu, &ok);
        ASSERT_EQ(ok, 0) << "cut at " << cut;
        ASSERT_EQ(count_rejects(printed), 1) << "cut at " << cut << ": " << printed;
        // The machine is hashed on every hundredth container only, counted across both loops.
        // Nothing here reseeds it, so an earlier change would still show at a later check or at
        // the last one.
        if (++checked % 100 == 0) {
            ASSERT_EQ(machine_hash(cpu), before) << "cut at " << cut;
        }
    }

    std::vector<size_t> flips;
    for (size_t i = 0; i < PST_HEADER_BYTES; ++i) flips.push_back(i);
    for (const auto &s : sections_of(state))
        for (size_t i = 0; i < 16; ++i) flips.push_back(s.header + i);
    for (int i = 0; i < 1000; ++i) flips.push_back(rng() % state.size());
    for (size_t at : flips) {
        auto b = state;
        // Exactly one bit is flipped, so the byte is sure to differ from the original.
        b[at] ^= static_cast<u8>(1u << (rng() % 8));
        int ok = 1;
        const auto printed = load_capture(b, cpu, &ok);
        ASSERT_EQ(ok, 0) << "flip at " << at;
        ASSERT_EQ(count_rejects(printed), 1) << "flip at " << at << ": " << printed;
        if (++checked % 100 == 0) {
            ASSERT_EQ(machine_hash(cpu), before) << "flip at " << at;
        }
    }
    EXPECT_EQ(machine_hash(cpu), before);
}

// Seeded mutations, resealed so that they reach the section parser and the device checks.
// QM_SS_MUTATIONS raises the count (100000 for the sanitizer run).
TEST_F(Container, SeededMutationsNeverCrash) {
    const char *env = std::getenv("QM_SS_MUTATIONS");
    const int rounds = env ? std::atoi(env) : 300;
    const auto before = machine_hash(cpu);
    auto small = without(state, {31}, 8);  // smaller work per round: no CRC to recompute
    std::mt19937 rng(7);
    int applied = 0;
    for (int i = 0; i < rounds; ++i) {
        // Even rounds mutate the full container and reseal it; odd rounds mutate the version 8
        // one, which carries no CRC.
        auto b = (i % 2) ? small : state;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const u32 kind = rng() % 4;
            // Bias towards the header and section headers, where the parser decides.
            const auto secs = sections_of(b);
            // Kind 0 hits the file header, kind 1 a section header, kind 2 any byte, and kind 3
            // cuts the container at a random offset. The section list is rebuilt for each edit
            // because an earlier one may have moved or removed sections.
            size_t at = kind == 0 ? rng() % PST_HEADER_BYTES
                        : kind == 1 && !secs.empty() ? secs[rng() % secs.size()].header + rng() % 16
                                                     : rng() % b.size();
            // An earlier cut can leave the container shorter than the chosen offset.
            if (at >= b.size()) at = b.size() - 1;
            if (kind == 3) b.resize(at);
            else if (!b.empty()) b[at] = static_cast<u8>(rng());
            // Stops editing once hardly more than a header is left. This also keeps the next edit
            // from taking a remainder by a size of zero.
            if (b.size() < 40) break;
        }
        if (i % 2 == 0) reseal(b);
        // One capture spans both the mutated load and the restoring one, so the reasons of all the
        // rounds don't flood the test output.
        testing::internal::CaptureStderr();
        const int ok = boot_state_load_buffer(b.data(), b.size(), kBios, kEntry, &cpu);
        // An accepted mutation (a payload byte of a checked-free section) is undone.
        if (ok) boot_state_load_buffer(state.data(), state.size(), kBios, kEntry, &cpu);
        testing::internal::GetCapturedStderr();
        applied += ok;
    }
    // Holds only if each refused container left the machine alone and each accepted one was
    // undone.
    EXPECT_EQ(machine_hash(cpu), before);
    // The number accepted is recorded in the test report, not asserted.
    RecordProperty("accepted", applied);
}

TEST_F(Container, BootCaptureWritesOnceAtomically) {
    qmtest::TempDir dir;
    const auto path = (dir.path() / "boot.pst").string();
    boot_state_set_capture(path.c_str(), kBios, kEntry);
    testing::internal::CaptureStderr();
    boot_state_trigger_capture(&cpu);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(std::filesystem::exists(path));
    // With the first file gone, a second trigger that still wrote would make it reappear.
    std::filesystem::remove(path);
    boot_state_trigger_capture(&cpu);  // disarmed
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(qmtest::temporary_files_of(path), std::vector<std::string>{});
}

TEST_F(Container, ASaveThatRunsOutOfMemoryFailsAndKeepsTheOldFile) {
    qmtest::TempDir dir;
    const auto path = (dir.path() / "state.pst").string();
    // The old content is what each failed save must leave in place.
    qmtest::write_file(path, {'o', 'l', 'd'});
    int failures = 0;
    int ok = -1;
    testing::internal::CaptureStderr();  // each failed save says why
    // The first callback is the save under test. The second checks the outcome after each attempt,
    // and is told whether an allocation failed in it.
    qmtest::alloc_fail_in_turn(
        [&] { ok = boot_state_save(&cpu, kBios, kEntry, path.c_str()); },
        [&](bool failed, bool threw) {
            ASSERT_FALSE(threw);
            EXPECT_EQ(qmtest::temporary_files_of(path), std::vector<std::string>{});
            // An attempt in which no allocation failed must succeed, and it does not count as a
            // failure.
            if (!failed) {
                EXPECT_EQ(ok, 1);
                return;
            }
            ++failures;
            EXPECT_EQ(ok, 0);
            std::ifstream in(path, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
        });
    testing::internal::GetCapturedStderr();
    // More than one failure shows that the save was stopped at several different allocations, not
    // just at its first.
    EXPECT_GT(failures, 1);
}

}  // namespace

namespace {

// The stdlib-only checker agrees with the writer, and finds a fault the writer's own reader
// would also find.
TEST_F(Container, PythonCheckerAcceptsWrittenStates) {
    // The environment variable takes precedence over the path built into the test; an empty value
    // counts as unset.
    const char *src = std::getenv("QM_SOURCE_DIR");
    if (!src || !*src) src = QM_SOURCE_TREE;
    const std::string checker = std::string(src) + "/tools/pst_check.py";
    qmtest::TempDir dir;
    cpu.cop2_data[30] = 0x00001234u;
    const auto good = take(cpu, false);
    const auto path = dir.path() / "good.pst";
    qmtest::write_file(path, good);
    std::string out;
    EXPECT_TRUE(qmtest::run_program({"python3", checker, path.string(), "--bios", "1234ABCD", "--entry", "80010000"}, &out))
        << out;
    EXPECT_NE(out.find("ok: 20 sections"), std::string::npos) << out;

    auto bad = good;
    // The integrity section comes last, so the final byte of the file belongs to its CRC.
    bad[bad.size() - 1] ^= 0x40;  // the stored CRC
    qmtest::write_file(dir.path() / "bad.pst", bad);
    EXPECT_FALSE(qmtest::run_program({"python3", checker, (dir.path() / "bad.pst").string()}, &out));
    EXPECT_NE(out.find("fault: integrity"), std::string::npos) << out;

    EXPECT_FALSE(qmtest::run_program({"python3", checker}, &out));
    EXPECT_NE(out.find("usage: pst_check.py FILE"), std::string::npos) << out;

    // The checker takes the header's numbers from the runtime's header in its own tree: a copy
    // of it in a tree whose header gives the container another tag refuses the same state.
    const std::string script = qmtest::read_text(checker);
    std::string header = qmtest::read_text(std::string(src) + "/src/savestate/pst_format.h");
    // The text must match the header's spelling exactly, so changing the tag or its formatting
    // there stops the test at the assertion below. Old and new text are both 26 characters long.
    const size_t tag = header.find("PST_ABI_TAG = 0x0002001Eu,");
    ASSERT_NE(tag, std::string::npos);
    header.replace(tag, 26, "PST_ABI_TAG = 0x0002001Fu,");
    // The copied tree keeps the same relative layout, so the copied script finds the altered
    // header instead of the real one.
    qmtest::write_file(dir.path() / "tree/tools/pst_check.py", std::vector<unsigned char>(script.begin(), script.end()));
    qmtest::write_file(dir.path() / "tree/src/savestate/pst_format.h",
                       std::vector<unsigned char>(header.begin(), header.end()));
    // This is the state the unmodified checker accepted above, so only the altered tag can explain
    // the refusal.
    EXPECT_FALSE(qmtest::run_program({"python3", (dir.path() / "tree/tools/pst_check.py").string(), path.string()}, &out));
    EXPECT_NE(out.find("fault: ABI tag 0002001E, want 0002001F"), std::string::npos) << out;
}

}  // namespace
