// The shard interface header, as shard producers compile it, against the runtime's own types;
// and its number tied to its layout when the program is built.
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <type_traits>

#include "core/cpu/cpu_state.h"
#include "overlay_fixture.h"
#include "overlays/overlay_abi.h"
#include "overlays/overlay_callbacks.h"

namespace overlay_test {
namespace {

namespace abi = qm_module_abi;
static_assert(static_cast<u32>(abi::PSX_OVERLAY_SHARD_ABI) == static_cast<u32>(OVERLAY_SHARD_ABI));
static_assert(sizeof(abi::CPUState) == sizeof(::CPUState));
static_assert(offsetof(abi::CPUState, pc) == offsetof(::CPUState, pc));
static_assert(offsetof(abi::CPUState, write_word) == offsetof(::CPUState, write_word));
static_assert(std::is_same_v<decltype(&abi::overlay_init), void (*)(const OverlayCallbacks *)>);
static_assert(std::is_same_v<decltype(&abi::overlay_abi), uint32_t (*)(void)>);
static_assert(std::is_same_v<decltype(&abi::overlay_pair_id), uint64_t (*)(void)>);
static_assert(std::is_same_v<decltype(&abi::overlay_flush_cycles), void (*)(void)>);
static_assert(std::is_same_v<abi::OverlayShardFn, void (*)(abi::CPUState *)>);

TEST(ShardAbi, TheBuildCopiesTheHeadersBesideTheExecutable) {
    const char *build = std::getenv("QM_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    for (const char *h : {"overlay_abi.h", "bios_module_abi.h"})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(build) / "overlay_toolchain" / "include" / h)) << h;
}

std::string source_text(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the one place `from` stands in text.
void edit(std::string &text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_EQ(text.find(from, at + 1), std::string::npos) << from;
    text.replace(at, from.size(), to);
}

struct Headers {
    std::string overlay_abi, module_abi, layout;
};

// Whether a file that includes the layout check builds against these copies of the headers,
// with the compiler the program is built with; its messages into *output.
bool builds(const Headers &h, std::string *output) {
    qmtest::TempDir dir;
    const auto put = [&](const char *name, const std::string &text) {
        qmtest::write_file(dir.path() / name, std::vector<unsigned char>(text.begin(), text.end()));
    };
    put("overlay_abi.h", h.overlay_abi);
    put("bios_module_abi.h", h.module_abi);
    put("overlay_abi_layout.h", h.layout);
    put("check.cpp", "#include \"overlay_abi_layout.h\"\nint main() { return 0; }\n");
    return qmtest::run_program({QM_CXX_COMPILER, "-std=c++20", "-fsyntax-only", "-I" + dir.path().string(),
                                (dir.path() / "check.cpp").string()},
                               output);
}

// A change to any record a shard shares with the runtime does not build until the interface
// gets a new number and its layout is recorded: a field added, a field widened, two slots of
// one type swapped, and a new number with no layout of its own. Following the check's message
// (a new number, and a row with the layout it names) builds again.
TEST(ShardAbi, ALayoutChangeWithoutANewNumberDoesNotBuild) {
    const std::filesystem::path src = QM_SOURCE_DIR;
    const Headers original = {source_text(src / "src/overlays/overlay_abi.h"),
                              source_text(src / "src/core/bios/bios_module_abi.h"),
                              source_text(src / "src/overlays/overlay_abi_layout.h")};
    std::string output;
    ASSERT_TRUE(builds(original, &output)) << output;

    const std::string added_field = "    const int32_t *precise_slice;\n    const int32_t *later;\n";
    const struct {
        const char *what;
        std::function<void(Headers &)> change;
        const char *said;
    } rows[] = {
        {"a fast path added",
         [&](Headers &h) { edit(h.overlay_abi, "    const int32_t *precise_slice;\n", added_field); },
         "changed its layout"},
        {"a context field widened",
         [](Headers &h) { edit(h.module_abi, "    uint32_t load_latency;", "    uint64_t load_latency;"); },
         "changed its layout"},
        {"two callback slots swapped",
         [](Headers &h) {
             edit(h.module_abi, "PsxOpaqueFn ws_x_margin; ", "PsxOpaqueFn ws_xx_margin;");
             edit(h.module_abi, "PsxOpaqueFn ws_sprite_tag; ", "PsxOpaqueFn ws_x_margin; ");
             edit(h.module_abi, "PsxOpaqueFn ws_xx_margin;", "PsxOpaqueFn ws_sprite_tag; ");
         },
         "changed its layout"},
        {"a new number alone",
         [](Headers &h) {
             edit(h.overlay_abi, "PSX_OVERLAY_SHARD_ABI = 0x0002001F", "PSX_OVERLAY_SHARD_ABI = 0x00020020");
         },
         "has no row"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Headers changed = original;
        row.change(changed);
        output.clear();
        EXPECT_FALSE(builds(changed, &output));
        EXPECT_NE(output.find(row.said), std::string::npos) << output;
    }

    Headers bumped = original;
    edit(bumped.overlay_abi, "    const int32_t *precise_slice;\n", added_field);
    output.clear();
    ASSERT_FALSE(builds(bumped, &output));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(output, m, std::regex(R"((?:Computed = |same_shard_layout<)(\d+))"))) << output;
    edit(bumped.overlay_abi, "PSX_OVERLAY_SHARD_ABI = 0x0002001F", "PSX_OVERLAY_SHARD_ABI = 0x00020020");
    edit(bumped.layout, "  // precise_slice in the fast paths\n",
         "  // precise_slice in the fast paths\n    {0x00020020u, " + m[1].str() + "ull},\n");
    output.clear();
    EXPECT_TRUE(builds(bumped, &output)) << output;
}

}  // namespace
}  // namespace overlay_test
