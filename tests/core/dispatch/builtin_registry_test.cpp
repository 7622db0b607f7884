// The registry a program starts with when it carries built-in backends: this program's built-in
// table holds two of them around an empty slot, as a build with several BIOS units would.
#include <gtest/gtest.h>

#include "bios_fixture/bios_fixture.h"
#include "core/bios/bios_backend.h"

namespace {

PSXBiosImage g_second_image = [] {
    PSXBiosImage img = FixtureBIOS_psx_bios_image;
    img.image_id = "SECOND";
    return img;
}();
const PSXBiosBackend g_second = {&g_second_image, nullptr, nullptr, nullptr, 0, nullptr, 0};

}  // namespace

extern "C" {
const PSXBiosBackend *const psx_bios_builtin_registry[3] = {&FixtureBIOS_psx_bios_backend, nullptr, &g_second};
const u32 psx_bios_builtin_registry_count = 3;
}

namespace {

// Before any registry operation has run, the static constructor has put the built-in backends
// in, in their order and without the empty slot; modules registered later follow them.
TEST(BiosRegistry, BuiltInBackendsLeadTheRegistryInTheirOrder) {
    ASSERT_EQ(psx_bios_registry_count, 2u) << "the registry is not seeded before main";
    u32 n = 0, slots = 0;
    for (u32 i = 0; i < psx_bios_builtin_registry_count && i < PSX_BIOS_REGISTRY_MAX; ++i, ++slots) {
        if (!psx_bios_builtin_registry[i]) continue;
        ASSERT_LT(n, psx_bios_registry_count);
        EXPECT_EQ(psx_bios_registry[n++], psx_bios_builtin_registry[i]);
    }
    EXPECT_EQ(slots, 3u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(psx_bios_registry[0], &FixtureBIOS_psx_bios_backend);
    EXPECT_EQ(psx_bios_registry[1], &g_second);
    EXPECT_EQ(psx_bios_bundled(), &FixtureBIOS_psx_bios_backend);
    EXPECT_EQ(psx_bios_find("SECOND"), &g_second);

    static PSXBiosImage module_img = [] {
        PSXBiosImage img = FixtureBIOS_psx_bios_image;
        img.image_id = "SCPH-1001";
        img.bundled = 0;
        return img;
    }();
    static const PSXBiosBackend module = {&module_img, nullptr, nullptr, nullptr, 0, nullptr, 0};
    ASSERT_EQ(psx_bios_register(&module), 1);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 3u);
    EXPECT_EQ(psx_bios_registry[2], &module);
    EXPECT_EQ(psx_bios_registry[0], &FixtureBIOS_psx_bios_backend);
}

}  // namespace
