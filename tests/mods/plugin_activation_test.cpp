// Plugin activation and the vblank tick: hook tables in plan order, inert registered ids,
// options read by the running plugin, the extent window, the vblank count and the launch-timing
// record each callback leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/launch_timing.h"
#include "mods/mod_counters.h"
#include "mods/mod_disc_plugin.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_vblank.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "mods/registry/mod_plugin_registry.h"
#include "alloc_failure.h"
#include "runtime_fixture.h"

using namespace QuillmereV4;

namespace {

// Hooks and callbacks are plain function pointers that cannot capture test state, so they append
// to this shared log. The order of its entries is what the tests compare. SetUp empties it, and a
// test clears it again before looking at a second phase.
std::vector<std::string> g_log;
char g_option[8];
// The calls answer 0 or 1, so -1 means the callback never ran. SetUp does not reset these results,
// so a test that reads one twice has to put -1 back itself.
int g_option_result = -1;
int g_extent_result = -1;

void hook_a(CPUState *, u32) { g_log.push_back("a"); }
void hook_b(CPUState *, u32) { g_log.push_back("b"); }
void hook_idle(CPUState *, u32) { g_log.push_back("idle"); }
void act_a() { g_log.push_back("act a"); }
void act_b() { g_log.push_back("act b"); }
void vblank_a() { g_log.push_back("vblank a"); }
void vblank_b() { g_log.push_back("vblank b"); }
void vblank_idle() { g_log.push_back("vblank idle"); }
// Runs as an activation callback, because the "current" reader finds the option through the plugin
// being called. The answer and the text stay in globals for the test to check after activation has
// returned.
void act_option() { g_option_result = psx_mod_current_option_value("level", g_option, sizeof g_option); }
// The resource id "r" must match the one placed in the plan by the extent test. The same function
// is registered for activation and for vblank, so that only the moment of the call differs.
void append_extent() {
    u32 lba = 0;
    g_extent_result = psx_mod_append_disc_extent("r", 0, 1, &lba);
}

ModResolution::Plugin plugin(const std::string &id, const std::string &package, const std::string &feature) {
    return {id, package, feature};
}

// Starts each test on a runtime initialised from an empty mods folder, and puts that state back
// afterwards. Plugin registrations are global to the process, so a test registers what it needs
// and TearDown clears the registry for the next one.
class PluginActivation : public ::testing::Test {
  protected:
    void SetUp() override {
        g_log.clear();
        modtest::init_runtime(root);
    }
    void TearDown() override {
        // One test turns this on and does not turn it off. Left set, it would keep the vblank
        // callbacks of later tests from running.
        runtime::state().own_view = false;
        modtest::init_runtime(root);  // no plan: the tables and hook context stay empty for others
        mod_clear_plugins_for_tests();
    }
    // Marks a plan built by hand as resolved and gives it a fingerprint, then installs it without
    // any manifest. The plan is taken by value, so the caller's copy is unchanged. A failed ASSERT
    // here returns from this helper only, not from the test that called it.
    void install(ModResolution plan) {
        plan.ok = true;
        plan.fingerprint = "fp";
        std::string error;
        ASSERT_TRUE(install_plan(std::move(plan), false, false, &error)) << error;
    }
    modtest::ModsRoot root;
    qmtest::TempDir dir;
};

// Registers three ids but names only two in the plan. Everything registered under act.idle must
// therefore stay silent, both in the hook table and at the vblank.
TEST_F(PluginActivation, TablesFollowPlanOrderAndUnnamedIdsStayInert) {
    ASSERT_TRUE(mod_register_function_entry_plugin("act.a", 0x80012340, hook_a));
    ASSERT_TRUE(mod_register_function_entry_plugin("act.a", 0x80010000, hook_a));
    ASSERT_TRUE(mod_register_activation_plugin("act.a", act_a));
    ASSERT_TRUE(mod_register_vblank_plugin("act.a", vblank_a));
    // 0xA0012340 and 0x80012340 are two views of the same memory: without the top three bits both
    // are 0x00012340. The hooks of act.b and act.a therefore meet at one address in the table
    // below.
    ASSERT_TRUE(mod_register_function_entry_plugin("act.b", 0xA0012340, hook_b));
    ASSERT_TRUE(mod_register_activation_plugin("act.b", act_b));
    ASSERT_TRUE(mod_register_vblank_plugin("act.b", vblank_b));
    ASSERT_TRUE(mod_register_function_entry_plugin("act.idle", 0x80012340, hook_idle));
    ASSERT_TRUE(mod_register_vblank_plugin("act.idle", vblank_idle));
    // The plan names b before a (the reverse of registration and id order), and a twice.
    ModResolution plan;
    plan.plugins = {plugin("act.b", "p", "f2"), plugin("act.a", "p", "f1"), plugin("act.a", "p", "f3")};
    install(plan);
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_log, (std::vector<std::string>{"act b", "act a", "act a"}));
    // act.b brings one hook, and act.a brings two for each of its two places in the plan: 1 + 2 *
    // 2 = 5. The hook of act.idle adds nothing.
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 5);

    const auto &table = runtime::active_function_entry_hooks();
    std::vector<std::string> at;
    // Hooks sharing an address must follow the plan, with each entry tied to the feature that
    // named it. That is why act.a appears twice here with different feature ids.
    for (const auto &h : table)
        if (h.address == 0x12340) at.push_back(h.plugin->id + "/" + h.plugin->feature_id);
    EXPECT_EQ(at, (std::vector<std::string>{"act.b/f2", "act.a/f1", "act.a/f3"}));
    // The lowest address leads the table although act.a registered it second and act.b comes first
    // in the plan. Plan order therefore only decides among hooks of one address.
    EXPECT_EQ(table.front().address, 0x10000u);

    g_log.clear();
    // The count runs on through the whole process and is not reset by SetUp, so the test compares
    // it with a value taken just before.
    const u64 before = g_mod_vblanks;
    mod_runtime_on_vblank();
    EXPECT_EQ(g_mod_vblanks, before + 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"vblank b", "vblank a", "vblank a"}));

    // An own-view netplay plan stops the vblank callbacks, not the count.
    g_log.clear();
    runtime::state().own_view = true;
    mod_runtime_on_vblank();
    EXPECT_EQ(g_mod_vblanks, before + 2);
    EXPECT_TRUE(g_log.empty());
}

// SetUp leaves the runtime without a plan. A registered vblank callback then stays uncalled and
// the hook count is 0, yet the vblank itself is still counted.
TEST_F(PluginActivation, VblanksAreCountedWithoutAPlan) {
    ASSERT_TRUE(mod_register_vblank_plugin("act.idle", vblank_idle));
    const u64 before = g_mod_vblanks;
    mod_runtime_activate_plugins();
    mod_runtime_on_vblank();
    EXPECT_EQ(g_mod_vblanks, before + 1);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
}

// Goes the whole way from a manifest to a running plugin. The option and the plugin are declared
// under the same feature, and the callback asks for "level" without naming a package or feature.
TEST_F(PluginActivation, TheRunningPluginReadsItsOwnOptions) {
    root.add("opt", "1.0.0",
             modtest::on_feature("f") +
                 "[[option]]\nfeature = \"f\"\nid = \"level\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
                 "default = 7\n[[plugin]]\nfeature = \"f\"\nid = \"act.opt\"\n");
    ASSERT_TRUE(mod_register_activation_plugin("act.opt", act_option));
    // SetUp has already initialised the runtime on the folder while it was empty. It is
    // initialised again so that the package added above is found before the commit.
    modtest::init_runtime(root);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit({}, &error, false)) << error;
    ASSERT_EQ(runtime::state().plan.plugins.size(), 1u);
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_option_result, 1);
    // The integer option reaches the plugin as text. Nothing selected another value, so this is
    // the manifest's default of 7.
    EXPECT_STREQ(g_option, "7");

    // Outside any callback there is no current plugin; the package's own reader still works.
    char out[4] = "zz";
    EXPECT_EQ(psx_mod_current_option_value("level", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // A one-character value needs two bytes.
    EXPECT_EQ(psx_mod_option_value("opt", "f", "level", out, 1), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(psx_mod_option_value("opt", "f", "level", out, 2), 1);
    EXPECT_STREQ(out, "7");
}

// What a plugin reads while every allocation of the reader fails in turn: 1 with the whole
// text, or 0 with the buffer empty; never an exception into the plugin.
struct MemoryReads {
    // The texts expected from the two readers. They come first in the struct because the test sets
    // them by position with a braced list, which also returns the flags below to false.
    std::string option, path;
    // The two refused flags must end up true, since otherwise no failure ever reached the reader.
    // The other two must stay false.
    bool threw = false, option_refused = false, path_refused = false, bad_read = false;
};
// Global because the activation callback takes no argument: the test fills in the expected texts
// beforehand and reads the flags once activation is over.
MemoryReads g_memory_reads;

// Repeats one read with a different allocation failing each time. The first lambda makes the
// attempt and the second judges it, and the findings are gathered in flags instead of being
// asserted inside the callback.
template <typename Read>
void read_failing_in_turn(Read read, const std::string &whole, bool &refused) {
    char out[96];
    int result = -1;
    qmtest::alloc_fail_in_turn(
        [&] {
            // The buffer starts as "x", so a reader that answers 0 without emptying it is noticed.
            out[0] = 'x';
            out[1] = '\0';
            // Reset before the call, so that a read which throws leaves -1 and does not keep the
            // answer of the previous round.
            result = -1;
            result = read(out, sizeof out);
        },
        [&](bool failed, bool threw) {
            if (threw) g_memory_reads.threw = true;
            if (result == 0) refused = true;
            // Three outcomes are bad: success with anything but the whole text, refusal with text
            // left in the buffer, and no answer at all.
            if ((result == 1 && out != whole) || (result == 0 && out[0] != '\0') || result < 0) g_memory_reads.bad_read = true;
            // A refusal is only allowed when an allocation really failed. The round in which none
            // did must succeed.
            if (!failed && result != 1) g_memory_reads.bad_read = true;
        });
}

// Both sweeps run inside one activation callback, because the readers they call work on the
// current plugin.
void act_read_under_memory_failure() {
    read_failing_in_turn([](char *out, u32 size) { return psx_mod_current_option_value("mode", out, size); },
                         g_memory_reads.option, g_memory_reads.option_refused);
    read_failing_in_turn([](char *out, u32 size) { return psx_mod_current_resource_path("pack", out, size); },
                         g_memory_reads.path, g_memory_reads.path_refused);
}

TEST_F(PluginActivation, AnOptionOrResourceWhoseTextCannotBeHadIsRefused) {
    // Texts longer than a string keeps in place, so that reading them allocates.
    const std::filesystem::path folder = root.add(
        "opt.memory", "1.0.0",
        modtest::on_feature("f") +
            "[[option]]\nfeature = \"f\"\nid = \"mode\"\nlabel = \"M\"\ntype = \"choice\"\n"
            "default = \"a-choice-longer-than-sixteen\"\nchoice = [{ value = \"a-choice-longer-than-sixteen\", label = \"A\" }]\n"
            "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"P\"\nformat = \"folder\"\n"
            "default = \"a-folder-with-a-long-name\"\n"
            "[[plugin]]\nfeature = \"f\"\nid = \"act.memory\"\n");
    // The resource's default names this folder, so it is made before the plan is committed. The
    // commit must then yield exactly one resource.
    std::filesystem::create_directories(folder / "a-folder-with-a-long-name");
    ASSERT_TRUE(mod_register_activation_plugin("act.memory", act_read_under_memory_failure));
    modtest::init_runtime(root);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit({}, &error, true)) << error;
    ASSERT_EQ(runtime::state().plan.resources.size(), 1u);
    // The expected path is taken from the committed plan, so the test does not repeat how a folder
    // resource is turned into a path. This has to happen before activation, which runs the reads.
    g_memory_reads = {"a-choice-longer-than-sixteen", runtime::state().plan.resources[0].path.string()};
    mod_runtime_activate_plugins();
    EXPECT_FALSE(g_memory_reads.threw);
    EXPECT_FALSE(g_memory_reads.bad_read);
    EXPECT_TRUE(g_memory_reads.option_refused);
    EXPECT_TRUE(g_memory_reads.path_refused);
}

// One function is called from both kinds of callback with identical arguments. The append answers
// 1 during activation and 0 at the vblank.
TEST_F(PluginActivation, ExtentsAreAppendedOnlyDuringActivation) {
    ASSERT_TRUE(mod_register_activation_plugin("act.ext", append_extent));
    ASSERT_TRUE(mod_register_vblank_plugin("act.ext", append_extent));
    ModResolution plan;
    plan.plugins = {plugin("act.ext", "p", "f")};
    auto bytes = std::make_shared<std::vector<u8>>(2336, 0);
    // The plugin and this resource both belong to package "p" and feature "f", and the id "r" is
    // the one append_extent asks for.
    plan.resources.push_back({"p", "f", "r", "/x", "file", std::string(64, 'a'), bytes});
    modtest::StockDiscs discs(dir.path());
    runtime::state().disc_path = discs.iso;
    install(plan);
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_extent_result, 1);
    // Without this reset a vblank callback that never ran would leave the 1 from activation in
    // place. With it, a 0 can only come from a second call.
    g_extent_result = -1;
    mod_runtime_on_vblank();
    EXPECT_EQ(g_extent_result, 0);
}

TEST_F(PluginActivation, EachCallbackLeavesATimingRecord) {
    ASSERT_TRUE(mod_register_activation_plugin("act.a", act_a));
    const std::string long_package(64, 'p');
    ModResolution plan;
    plan.plugins = {plugin("act.a", "short", "f"), plugin("act.a", long_package, "g")};
    install(plan);
    u64 before = 0;
    // With no room for records the call still reports the newest sequence number. Earlier tests
    // may have left records, and this number separates them from the new ones.
    host_launch_timing_snapshot(nullptr, 0, &before, nullptr);
    mod_runtime_activate_plugins();
    HostLaunchTimingRecord records[k_launch_timing_capacity];
    const u32 n = host_launch_timing_snapshot(records, k_launch_timing_capacity, nullptr, nullptr);
    std::vector<const HostLaunchTimingRecord *> callbacks;
    int activations = 0;
    for (u32 i = 0; i < n; ++i) {
        // Skips what was recorded before this activation.
        if (records[i].seq <= before) continue;
        if (records[i].stage == k_launch_stage_plugin_callback) callbacks.push_back(&records[i]);
        // The comparison adds 1 for a match and 0 otherwise. The whole activation must leave one
        // such record, next to one callback record for each of the two plan entries.
        activations += records[i].stage == k_launch_stage_plugin_activation;
    }
    EXPECT_EQ(activations, 1);
    ASSERT_EQ(callbacks.size(), 2u);
    EXPECT_STREQ(callbacks[0]->package, "short");
    EXPECT_STREQ(callbacks[0]->feature, "f");
    EXPECT_EQ(callbacks[0]->labels_truncated, 0u);
    // The package name has 64 characters but the record keeps 63, and the flag below says that a
    // label was cut. The short labels of the first record leave that flag at 0.
    EXPECT_EQ(std::string(callbacks[1]->package), std::string(63, 'p'));
    EXPECT_EQ(callbacks[1]->labels_truncated, 1u);
}

}  // namespace
