// Plugin activation and the per-vblank tick. Activation runs the committed plan's plugins'
// activation callbacks in plan order (each with itself as the current plugin, so that it reads
// its own options and resources and may append disc extents) and then builds the sorted hook
// tables guest dispatch searches from the registry. Registered plugins the plan does not name
// stay inert. The option and resource readers of the plugin interface live here too: they read
// the plan activation installed.
#include <algorithm>
#include <cstring>
#include <new>

#include "config/launch_timing.h"
#include "content/gpu_hd_textures.h"
#include "core/bus/bus.h"
#include "framegen/projection_capture.h"
#include "mods/mod_counters.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_vblank.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_state.h"
#include "widescreen/ws_config.h"

using namespace QuillmereV4;
using namespace QuillmereV4::runtime;

namespace {

bool plan_in_force(const RuntimeMods &s) { return s.initialized && s.plan.ok; }

// Copies text with its NUL into out when it is not empty and fits; out stays empty otherwise.
int copy_out(const std::string &text, char *out, u32 out_size) {
    if (text.empty() || text.size() + 1 > out_size) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

void build_tables(const RuntimeMods &s) {
    auto &entries = active_function_entry_hooks();
    auto &guests = active_guest_functions();
    auto &instructions = active_instruction_hooks();
    for (const ModResolution::Plugin &plugin : s.plan.plugins) {
        for (const ModFunctionEntryHook &h : mod_function_entry_hooks(plugin.id))
            entries.push_back({h.address & 0x1FFFFFFFu, h.entry, h.filter, &plugin});
        for (const ModFunctionEntryHook &h : mod_guest_functions(plugin.id))
            guests.push_back({h.address & 0x1FFFFFFFu, h.entry, nullptr, &plugin});
        for (const ModInstructionHook &h : mod_instruction_hooks(plugin.id))
            instructions.push_back({h.address & 0x1FFFFFFFu, h.expected_word, h.callback, &plugin});
    }
    auto by_address = [](const auto &a, const auto &b) { return a.address < b.address; };
    std::stable_sort(entries.begin(), entries.end(), by_address);
    std::stable_sort(guests.begin(), guests.end(), by_address);
    std::stable_sort(instructions.begin(), instructions.end(), by_address);
    g_psx_mod_function_entry_hooks = static_cast<s32>(entries.size() + game_netplay_entry_hooks().size());
    g_psx_mod_guest_functions = static_cast<s32>(guests.size());
    g_psx_mod_instruction_hooks = static_cast<s32>(instructions.size());
}

}  // namespace

extern "C" {

void mod_runtime_activate_plugins(void) {
    HostLaunchTimingScope scope(k_launch_stage_plugin_activation);
    mod_runtime_arm_machine_hooks();
    RuntimeMods &s = state();
    // What an earlier activation may have asked of the neighbours.
    psx_projection_reset_session();
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_ram_reset_size_request();
    gpu_hd_textures_shutdown();
    if (!plan_in_force(s)) return;

    s.extents.clear();
    s.audio_tracks.clear();
    s.extent_base = 0;
    s.activating = true;
    for (const ModResolution::Plugin &plugin : s.plan.plugins) {
        HostLaunchTimingScope callback_scope(k_launch_stage_plugin_callback, plugin.package_id.c_str(),
                                             plugin.feature_id.c_str());
        HookContextScope context(&plugin, nullptr);
        mod_invoke_activation_plugin(plugin.id);
        callback_scope.set_ok();
    }
    s.activating = false;

    clear_function_entry_hooks();
    if (plan_in_force(s)) build_tables(s);
    scope.set_ok();
}

void mod_runtime_on_vblank(void) {
    ++g_mod_vblanks;
    RuntimeMods &s = state();
    if (!plan_in_force(s) || s.own_view) return;
    for (const ModResolution::Plugin &plugin : s.plan.plugins) {
        HookContextScope context(&plugin, nullptr);
        mod_invoke_vblank_plugin(plugin.id);
    }
}

// The readers refuse a value whose text cannot be had for want of memory, as one that does not
// fit: out stays empty.
int psx_mod_option_value(const char *package_id, const char *feature_id, const char *option_id, char *out,
                         u32 out_size) {
    if (out != nullptr && out_size != 0) out[0] = '\0';
    if (!package_id || !feature_id || !option_id || !out || out_size == 0) return 0;
    const RuntimeMods &s = state();
    if (!plan_in_force(s)) return 0;
    try {
        return copy_out(s.manager.feature_option_value(s.plan, package_id, feature_id, option_id), out, out_size);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int psx_mod_current_option_value(const char *option_id, char *out, u32 out_size) {
    if (out != nullptr && out_size != 0) out[0] = '\0';
    const ModResolution::Plugin *plugin = state().current_plugin;
    if (plugin == nullptr) return 0;
    return psx_mod_option_value(plugin->package_id.c_str(), plugin->feature_id.c_str(), option_id, out, out_size);
}

int psx_mod_current_resource_path(const char *resource_id, char *out, u32 out_size) {
    if (out != nullptr && out_size != 0) out[0] = '\0';
    const RuntimeMods &s = state();
    if (!resource_id || !*resource_id || !out || out_size == 0 || !s.current_plugin || !plan_in_force(s)) return 0;
    for (const ModResolution::Resource &r : s.plan.resources) {
        if (r.package_id == s.current_plugin->package_id && r.feature_id == s.current_plugin->feature_id &&
            r.id == resource_id) {
            try {
                const std::u8string utf8 = r.path.u8string();
                return copy_out(std::string(utf8.begin(), utf8.end()), out, out_size);
            } catch (const std::bad_alloc &) {
                return 0;
            }
        }
    }
    return 0;
}

}  // extern "C"
