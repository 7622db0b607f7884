// A booted harness machine with the mod runtime initialised over an empty mods folder; a test
// installs a plan of its own and activates its plugins. The registry and the runtime are
// emptied again afterwards.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "guest_harness/guest_harness.h"
#include "mods/mod_runtime_vblank.h"
#include "mods/registry/mod_plugin_registry.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_state.h"
#include "support.h"

namespace hooks_test {

class ActivatedRuntime : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(QuillmereV4::mod_runtime_initialize(dir.path() / "mods", "SLXQ-07731", 0x80010000, {}, &error))
            << error;
        m.boot();
    }
    void TearDown() override {
        QuillmereV4::runtime::state().own_view = false;
        std::string error;
        QuillmereV4::mod_runtime_initialize(dir.path() / "mods", "SLXQ-07731", 0x80010000, {}, &error);
        QuillmereV4::mod_clear_plugins_for_tests();
    }
    // Installs plan (made valid) and activates its plugins.
    void activate(QuillmereV4::ModResolution plan) {
        plan.ok = true;
        plan.fingerprint = "fp";
        std::string error;
        ASSERT_TRUE(QuillmereV4::install_plan(std::move(plan), false, false, &error)) << error;
        mod_runtime_activate_plugins();
    }
    qmtest::TempDir dir;
    guest_harness::Machine m;
};

}  // namespace hooks_test
