// The shard interface header, as shard producers compile it, against the runtime's own types;
// and the numbers of the shard and BIOS module interfaces tied to their layouts when the program
// is built.
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "headless_tool.h"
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

// Replaces the one place `from` stands in text.
void edit(std::string &text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_EQ(text.find(from, at + 1), std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The headers the layout checks are built from, by their path under src/.
const char *const k_overlay_abi = "overlays/overlay_abi.h";
const char *const k_module_abi = "core/bios/bios_module_abi.h";
const char *const k_shard_layout = "overlays/overlay_abi_layout.h";
const char *const k_module_layout = "core/bios/bios_module_abi_layout.h";
using Headers = std::map<std::string, std::string>;

// Whether a file that includes both layout checks builds against these copies of the headers,
// laid out as in the tree, with the compiler the program is built with; its messages into
// *output.
bool builds(const Headers &h, std::string *output) {
    qmtest::TempDir dir;
    for (const auto &[path, text] : h)
        qmtest::write_file(dir.path() / "src" / path, std::vector<unsigned char>(text.begin(), text.end()));
    const std::string check = "#include \"overlays/overlay_abi_layout.h\"\nint main() { return 0; }\n";
    qmtest::write_file(dir.path() / "check.cpp", std::vector<unsigned char>(check.begin(), check.end()));
    return qmtest::run_program({QM_CXX_COMPILER, "-std=c++20", "-fsyntax-only", "-I" + (dir.path() / "src").string(),
                                (dir.path() / "check.cpp").string()},
                               output);
}

// A change to any record a shard or a BIOS module shares with the runtime does not build until
// that interface gets a new number and its layout is recorded, and the failing check names the
// interface: a fast path added (shards alone), a context field widened and two callback slots
// swapped (both), a slot added to the modules' own table and a backend field widened (modules
// alone), and a new number with no layout of its own. A member the fold does not name fails too,
// also where it moves nothing and leaves the size alone: a word in the padding after the
// context's coprocessor registers (both), one appended to the image record (modules alone).
// Following the checks' messages (the member folded, a new number, and a row with the layout it
// names) builds again.
TEST(ShardAbi, ALayoutChangeWithoutANewNumberDoesNotBuild) {
    const std::filesystem::path src = std::filesystem::path(QM_SOURCE_DIR) / "src";
    Headers original;
    for (const char *h : {k_overlay_abi, k_module_abi, k_shard_layout, k_module_layout, "util/abi_layout.h"})
        original[h] = qmtest::read_text(src / h);
    std::string output;
    ASSERT_TRUE(builds(original, &output)) << output;

    const std::string shard = "ShardInterface", module = "BiosModuleInterface";
    // Where an interface's number and its layout rows stand, to follow the check's messages.
    struct Renumber {
        const char *header, *number, *next, *layout, *last_row;
    };
    const Renumber shard_renumber{k_overlay_abi, "PSX_OVERLAY_SHARD_ABI = 0x0002001F", "0x00020020", k_shard_layout,
                                  "  // precise_slice in the fast paths\n"};
    const Renumber module_renumber{k_module_abi, "PSX_BIOS_MODULE_ABI = 0x00020002", "0x00020003", k_module_layout,
                                   "  // the records as modules were first built against them\n"};
    const struct {
        const char *what;
        std::function<void(Headers &)> change;
        std::vector<std::string> said, unsaid;
        const Renumber *renumber = nullptr;  // then following the messages builds again
    } rows[] = {
        {"a fast path added",
         [](Headers &h) {
             edit(h[k_overlay_abi], "    const int32_t *precise_slice;\n",
                  "    const int32_t *precise_slice;\n    const int32_t *later;\n");
             edit(h[k_shard_layout], "OverlayFastPaths, precise_slice);\n",
                  "OverlayFastPaths, precise_slice);\n    QM_ABI_LAYOUT_FIELD(s, m::OverlayFastPaths, later);\n");
         },
         {"changed its layout", shard},
         {module},
         &shard_renumber},
        {"a context field widened",
         [](Headers &h) { edit(h[k_module_abi], "    uint32_t load_latency;", "    uint64_t load_latency;"); },
         {"changed its layout", shard, module}, {}},
        {"two callback slots swapped",
         [](Headers &h) {
             edit(h[k_module_abi], "PsxOpaqueFn ws_x_margin; ", "PsxOpaqueFn ws_xx_margin;");
             edit(h[k_module_abi], "PsxOpaqueFn ws_sprite_tag; ", "PsxOpaqueFn ws_x_margin; ");
             edit(h[k_module_abi], "PsxOpaqueFn ws_xx_margin;", "PsxOpaqueFn ws_sprite_tag; ");
         },
         {"changed its layout", shard, module}, {}},
        {"a slot added to the modules' table",
         [](Headers &h) {
             edit(h[k_module_abi], "    int32_t *mod_guest_functions;\n",
                  "    int32_t *mod_guest_functions;\n    int32_t *later;\n");
             edit(h[k_module_layout], "PSXBiosModuleCallbacks, mod_guest_functions);\n",
                  "PSXBiosModuleCallbacks, mod_guest_functions);\n"
                  "    QM_ABI_LAYOUT_FIELD(s, m::PSXBiosModuleCallbacks, later);\n");
         },
         {"changed its layout", module},
         {shard},
         &module_renumber},
        {"a word in the context's padding",
         [](Headers &h) {
             edit(h[k_module_abi], "    uint32_t cop2_ctrl[32];\n", "    uint32_t cop2_ctrl[32];\n    uint32_t later;\n");
         },
         {"does not fold", shard, module}, {}},
        {"a word appended to the image record",
         [](Headers &h) { edit(h[k_module_abi], "    uint32_t bundled;\n", "    uint32_t bundled;\n    uint32_t later;\n"); },
         {"does not fold", module}, {shard}},
        {"a backend field widened",
         [](Headers &h) { edit(h[k_module_abi], "    uint32_t kernel_body_count;", "    uint64_t kernel_body_count;"); },
         {"changed its layout", module}, {shard}},
        {"a new shard number alone",
         [](Headers &h) {
             edit(h[k_overlay_abi], "PSX_OVERLAY_SHARD_ABI = 0x0002001F", "PSX_OVERLAY_SHARD_ABI = 0x00020020");
         },
         {"PSX_OVERLAY_SHARD_ABI has no row"}, {"changed its layout"}},
        {"a new module number alone",
         [](Headers &h) {
             edit(h[k_module_abi], "PSX_BIOS_MODULE_ABI = 0x00020002", "PSX_BIOS_MODULE_ABI = 0x00020003");
         },
         {"PSX_BIOS_MODULE_ABI has no row"}, {"changed its layout"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Headers changed = original;
        row.change(changed);
        output.clear();
        EXPECT_FALSE(builds(changed, &output));
        for (const std::string &text : row.said) EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
        for (const std::string &text : row.unsaid) EXPECT_EQ(output.find(text), std::string::npos) << text << "\n" << output;
        if (!row.renumber) continue;

        const Renumber &r = *row.renumber;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(output, m, std::regex(R"((?:Computed = |same_layout<[^,<>]*, )(\d+))")))
            << output;
        const std::string number = r.number;
        edit(changed[r.header], number, number.substr(0, number.find("0x")) + r.next);
        edit(changed[r.layout], r.last_row, r.last_row + std::string("    {") + r.next + "u, " + m[1].str() + "ull},\n");
        output.clear();
        EXPECT_TRUE(builds(changed, &output)) << output;
    }
}

}  // namespace
}  // namespace overlay_test
