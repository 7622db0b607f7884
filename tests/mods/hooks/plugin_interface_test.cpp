// The plugin interface on a booted machine: resources of the running plugin, writes a
// host_output plugin may not make under an own-view plan, code patches, and the two arenas.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/check/cycle_scale.h"
#include "core/cpu/interp_sites.h"
#include "core/dispatch/code_guard.h"
#include "devices/spu/spu.h"
#include "clamp_plugin.h"
#include "hooks_fixture.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_vblank.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "mods/registry/mod_plugin_registry.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_state.h"
#include "support.h"

using namespace QuillmereV4;

namespace {

// The tests use this word and the one after it, so a test that checks them first sets them to 0.
constexpr u32 kWord = 0x80100000u;
char g_path[64];
// The start values differ from what the tests expect (1 and 0 for the paths, 0 for the arenas), so
// a callback that never ran cannot pass.
int g_path_result = -1, g_unselected_result = -1;
u32 g_arena = 1, g_dma_arena = 1;

void read_resources() {
    g_path_result = psx_mod_current_resource_path("r", g_path, sizeof g_path);
    char other[8];
    g_unselected_result = psx_mod_current_resource_path("missing", other, sizeof other);
}
void write_one() { psx_mod_write_word(kWord, 1u); }
void write_two() { psx_mod_write_word(kWord + 4, 2u); }
void allocate_in_scope(CPUState *, u32) {
    g_arena = psx_mod_alloc_guest_memory(16, 4);
    g_dma_arena = psx_mod_alloc_gpu_dma_memory(16, 4);
}

// Machine-changing services called from a hook; each result is kept.
struct ServiceResults {
    // The services are expected to answer 0 or 1, so -1 here shows that the hook did not run.
    int dma = -1, bank = -1, bind = -1, play = -1, volume = -1;
    u32 active = 0xFFFFFFFFu;
    u64 stop_events = 0;
};
ServiceResults g_services;
const u32 kDmaWords[2] = {0x11223344u, 0x55667788u};
const std::vector<u8> kBank(32, 0x11);

// Play names bank 8, which the test defines outside the hook. A refused bank 9 therefore cannot be
// the reason why play fails.
void call_services(CPUState *, u32) {
    const SpuVoiceRegs params{0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x0000, 0, 0};
    g_services.dma = psx_mod_dma_write_ram(kWord, kDmaWords, sizeof kDmaWords, -1);
    g_services.bank = psx_mod_spu_sample_bank(9, kBank.data(), static_cast<u32>(kBank.size()));
    g_services.bind = psx_mod_spu_bind_voice_bank(1, 0);
    g_services.play = psx_mod_spu_private_voice_play(2, 8, &params, 0);
    g_services.volume = psx_mod_spu_private_voice_volume(2, 0x1000, 0x1000);
    g_services.active = psx_mod_spu_private_voice_active();
    // Counted from just before the stop, so that events raised by the play above are left out.
    const u64 events = spu_event_total();
    psx_mod_spu_private_voice_stop(1u << 2);
    g_services.stop_events = spu_event_total() - events;
}

// Each plugin shares package "p" with the records of resource(), so only the feature decides which
// resources match it.
ModResolution::Plugin plugin(const std::string &id, const std::string &feature, bool host_output = false) {
    ModResolution::Plugin p{id, "p", feature};
    p.host_output = host_output;
    return p;
}

ModResolution::Resource resource(const std::string &feature, const std::string &id, const std::string &path) {
    ModResolution::Resource r;
    r.package_id = "p";
    r.feature_id = feature;
    r.id = id;
    r.path = path;
    return r;
}

using PluginInterface = hooks_test::ActivatedRuntime;

// The entry for feature g comes first in the plan but belongs to another feature, so it is passed
// over. Of the two entries for f, the earlier one gives "/first".
TEST_F(PluginInterface, TheFirstMatchingResourceOfTheRunningPluginWins) {
    ASSERT_TRUE(mod_register_activation_plugin("if.res", read_resources));
    ModResolution plan;
    plan.plugins = {plugin("if.res", "f")};
    plan.resources = {resource("g", "r", "/other"), resource("f", "r", "/first"), resource("f", "r", "/second")};
    activate(plan);
    EXPECT_EQ(g_path_result, 1);
    EXPECT_STREQ(g_path, "/first");
    EXPECT_EQ(g_unselected_result, 0);
    // Filled beforehand, so the empty string below shows that a failed lookup clears the buffer.
    char out[8] = "x";
    EXPECT_EQ(psx_mod_current_resource_path("r", out, sizeof out), 0);  // no current plugin
    EXPECT_STREQ(out, "");
}

TEST_F(PluginInterface, AHostOutputPluginWritesNothingUnderOwnView) {
    ASSERT_TRUE(mod_register_activation_plugin("if.output", write_one));
    ASSERT_TRUE(mod_register_activation_plugin("if.plain", write_two));
    psx_write_word(kWord, 0);
    psx_write_word(kWord + 4, 0);
    ModResolution plan;
    // The second plugin is the control: its write of 2 shows that activation ran the callbacks and
    // that the refusal depends on host_output.
    plan.plugins = {plugin("if.output", "f", true), plugin("if.plain", "g")};
    // Must be set before activate, because both plugins write from their activation callbacks.
    runtime::state().own_view = true;
    activate(plan);
    EXPECT_EQ(psx_read_word(kWord), 0u);
    EXPECT_EQ(psx_read_word(kWord + 4), 2u);
}

TEST_F(PluginInterface, HdTextureControlsNeedAPack) {
    EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 0);
    // Capture starts after the dump request, so the exact comparison below covers only the message
    // of the pack request.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_hd_texture_pack("pack", 1, 0), 0);  // no current plugin, no folder
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillmere: HD textures require a selected pack folder\n");
}

TEST_F(PluginInterface, CodeWordsAreMarkedChanged) {
    // The bitmap has one bit for each 4 KiB physical page: 0x80180000 masks to 0x00180000, page
    // 0x180 (384), which is bit 0 of bitmap word 12.
    const u32 at = 0x80180000u, page = (at & 0x1FFFFFFFu) >> 12;
    // Clears the marks of the whole bitmap, so a bit found set later comes from this test's
    // writes.
    const std::vector<u32> clean(dirty_ram_get_bitmap_word_count(), 0u);
    dirty_ram_set_bitmap_words(clean.data(), static_cast<u32>(clean.size()));
    psx_mod_write_word(at, 0x24020001u);
    // An ordinary write leaves the page unmarked. Without this check the bit seen at the end could
    // have come from the first write.
    ASSERT_EQ(dirty_ram_get_bitmap_word(page / 32) >> (page % 32) & 1u, 0u);
    psx_mod_write_code_word(at, 0x24020002u);
    EXPECT_EQ(psx_read_word(at), 0x24020002u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(page / 32) >> (page % 32) & 1u, 1u);
}

TEST_F(PluginInterface, ArenasAndTheHostOutputScope) {
    const u32 a = psx_mod_alloc_guest_memory(16, 4);
    const u32 b = psx_mod_alloc_gpu_dma_memory(16, 4);
    // The guest arena answer must lie in the 1 MiB from 0x9F000000, the DMA answer in the 8 MiB
    // from 0x80800000.
    EXPECT_EQ(a & 0xFFF00000u, 0x9F000000u);
    EXPECT_GE(b, 0x80800000u);
    EXPECT_LT(b, 0x81000000u);

    ASSERT_TRUE(mod_register_function_entry_plugin("if.alloc", 0x80100100u, allocate_in_scope));
    ModResolution plan;
    plan.plugins = {plugin("if.alloc", "f", true)};
    activate(plan);
    // Turned on after activation, so it is the function-entry hook that meets own view. The two
    // allocations above, made outside the hook, show that the same requests otherwise succeed.
    runtime::state().own_view = true;
    CPUState cpu = m.cpu;
    psx_mod_function_entry(&cpu, 0x80100100u);
    EXPECT_EQ(g_arena, 0u);
    EXPECT_EQ(g_dma_arena, 0u);
}

TEST_F(PluginInterface, SpuAndDmaServicesRefuseInsideTheHostOutputScope) {
    // Bank 8 and voice 2 are set up outside the hook. The refused stop then has a sounding voice
    // to leave alone, and the mask has a bit to show.
    ASSERT_EQ(psx_mod_spu_sample_bank(8, kBank.data(), static_cast<u32>(kBank.size())), 1);
    const SpuVoiceRegs params{0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x0000, 0, 0};
    ASSERT_EQ(psx_mod_spu_private_voice_play(2, 8, &params, 0), 1);
    psx_write_word(kWord, 0);
    ASSERT_TRUE(mod_register_function_entry_plugin("if.spu", 0x80100100u, call_services));
    ModResolution plan;
    plan.plugins = {plugin("if.spu", "f", true)};
    activate(plan);

    runtime::state().own_view = true;
    CPUState cpu = m.cpu;
    psx_mod_function_entry(&cpu, 0x80100100u);
    EXPECT_EQ(g_services.dma, 0);
    EXPECT_EQ(psx_read_word(kWord), 0u);
    EXPECT_EQ(g_services.bank, 0);
    EXPECT_EQ(g_services.bind, 0);
    EXPECT_EQ(g_services.play, 0);
    EXPECT_EQ(g_services.volume, 0);
    EXPECT_EQ(g_services.active, 1u << 2) << "the voice mask may be read";
    EXPECT_EQ(g_services.stop_events, 0u) << "the voice kept sounding";

    // The same hook runs again with own view off. Its requests now succeed, so the zeros above
    // came from the scope and not from bad arguments.
    runtime::state().own_view = false;
    psx_mod_function_entry(&m.cpu, 0x80100100u);
    EXPECT_EQ(g_services.dma, 1);
    // The second source word, which shows that the transfer went past its first four bytes.
    EXPECT_EQ(psx_read_word(kWord + 4), 0x55667788u);
    EXPECT_EQ(g_services.bank, 1);
    EXPECT_EQ(g_services.bind, 1);
    EXPECT_EQ(g_services.play, 1);
    EXPECT_EQ(g_services.volume, 1);
    EXPECT_EQ(g_services.stop_events, 1u) << "one key-off";
}

// A plugin switches the draw-distance clamp on and opens the cycle-scale gate as it activates:
// game code then reads the clamped register, and the gated scale applies. Without the plugin
// neither happens.
TEST_F(PluginInterface, APluginSwitchesTheDrawDistanceClampAndTheCycleScaleGate) {
    constexpr u32 kSite = 0x80012100u;                     // in the game text
    constexpr u32 kAddu = 0x01001021u, kJrRa = 0x03E00008u;  // addu v0, t0, zero; jr ra
    guest_harness::Exe exe;
    exe.entry = exe.load = kSite;
    exe.stack = 0x801FFF00u;
    // Stores each word low byte first, so kAddu becomes 21 10 00 01. The closing zero word is a
    // nop for the delay slot of jr ra.
    for (u32 w : {kAddu, kJrRa, 0u})
        for (int b = 0; b < 4; ++b) exe.payload.push_back(static_cast<u8>(w >> (8 * b)));
    // Register 8 is t0, the source of the addu at kSite, and 100 is its limit: 500 in t0 reaches
    // v0 as 100 when the clamp is on.
    const PSXDrawDistanceClampSite site = {kSite, kAddu, 8, 100};
    ASSERT_EQ(psx_draw_distance_set_clamp_sites(&site, 1), 1);
    psx_guest_cycle_scale_set_gated(1);
    // With the gate shut the scale reads as 1, and with it open as 4.
    psx_guest_cycle_scale_set(4);
    ASSERT_TRUE(mod_register_activation_plugin("if.clamp", hooks_test::clamp_plugin_activate));
    // The pass without the plugin comes first and shows that the registered sites and the gated
    // scale change nothing by themselves.
    for (bool with_plugin : {false, true}) {
        SCOPED_TRACE(with_plugin);
        // As start-up leaves them before the plugins of a session activate.
        psx_mod_set_draw_distance_clamp(0);
        psx_mod_set_guest_cycle_scale_gate(0);
        ModResolution plan;
        if (with_plugin) plan.plugins = {plugin("if.clamp", "f")};
        activate(plan);
        m.load(exe);
        m.cpu.gpr[8] = 500;
        m.run();
        EXPECT_EQ(m.cpu.gpr[2], with_plugin ? 100u : 500u);
        EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), with_plugin ? 1 : 0);
        EXPECT_EQ(psx_mod_guest_cycle_scale(), with_plugin ? 4u : 1u);
    }
    EXPECT_EQ(hooks_test::g_clamp_plugin_gate_result, 0);
    // Puts the clamp, gate, sites and scale back, so that later tests in the process do not start
    // with this test's settings.
    psx_mod_set_draw_distance_clamp(0);
    psx_mod_set_guest_cycle_scale_gate(0);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    psx_guest_cycle_scale_set_gated(0);
    psx_guest_cycle_scale_set(1);
}

}  // namespace
