// The BIOS backend registry. The registry lives for the whole process, so every case runs in
// a child of its own and starts from the registry the program starts with.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "bios_fixture/bios_fixture.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/dispatch/dispatch.h"
#include "dispatch_doubles.h"
#include "support.h"

namespace {

// Runs body in a child; its EXPECT failures are printed there and fail the case here.
void in_fresh_process(const std::function<void()> &body) {
    // Failures inside the child do not reach this process by themselves, so the child turns them
    // into exit code 1 and its printed text comes back in r.output.
    const qmtest::ChildResult r = qmtest::run_in_child({}, [&] {
        psx_bios_active = nullptr;  // a case in this process may have activated the fixture
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Copies the fixture's image and changes only two fields. The id pointer is stored as it is, so
// the string has to outlive the image; the callers pass literals or null.
PSXBiosImage image_named(const char *id, u32 bundled) {
    PSXBiosImage img = FixtureBIOS_psx_bios_image;
    img.image_id = id;
    img.bundled = bundled;
    return img;
}

TEST(BiosRegistry, BuildWithoutGeneratedCodeHasNoBackendAndDispatchesNothing) {
    if (psx_bios_builtin_registry_count != 0) GTEST_SKIP() << "this build carries a built-in backend";
    in_fresh_process([] {
        EXPECT_EQ(psx_bios_builtin_registry_count, 0u);
        EXPECT_EQ(psx_bios_registry_seeded_count(), 0u);
        EXPECT_EQ(psx_bios_bundled(), nullptr);
        EXPECT_EQ(psx_bios_has_selectable(), 0);
        EXPECT_EQ(psx_bios_find("OPENBIOS"), nullptr);

        CPUState cpu{};
        // Register 29 is the stack pointer, set near the top of main RAM; 0xBFC00000 below is the
        // console's reset vector in BIOS ROM.
        cpu.gpr[29] = 0x801FFF00u;
        dispatch_doubles::reset();
        psx_dispatch(&cpu, 0xBFC00000u);
        psx_dispatch_call(&cpu, 0xBFC00000u, 0x80010000u);
        // The CPU state started zeroed, so a pc of 0 means neither call left an address to
        // continue at, and a depth of 0 means both unwound completely.
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(g_psx_dispatch_depth, 0);
        EXPECT_TRUE(dispatch_doubles::log().traced.empty());
    });
}

TEST(BiosRegistry, RegistrationRefusesBadBackendsKeepsOneEntryPerBackendAndHoldsEight) {
    in_fresh_process([] {
        // Counts are compared with this starting value, so the case also holds in a build that
        // already carries a backend.
        const u32 built_in = psx_bios_registry_seeded_count();
        EXPECT_EQ(psx_bios_register(nullptr), 0);
        PSXBiosBackend no_image = FixtureBIOS_psx_bios_backend;
        no_image.image = nullptr;
        EXPECT_EQ(psx_bios_register(&no_image), 0);
        EXPECT_EQ(psx_bios_registry_seeded_count(), built_in);

        EXPECT_EQ(psx_bios_register(&FixtureBIOS_psx_bios_backend), 1);
        // Registering the same pointer twice succeeds both times but takes a single slot.
        EXPECT_EQ(psx_bios_register(&FixtureBIOS_psx_bios_backend), 1);
        EXPECT_EQ(psx_bios_registry_seeded_count(), built_in + 1);

        // Distinct backends up to eight in all; the next one is refused and changes nothing.
        static std::array<PSXBiosImage, 8> images;
        // Static because the registry hands back the registered pointers themselves, and each
        // backend points at its image in turn; both arrays must stay alive after registration.
        static std::array<PSXBiosBackend, 8> backends;
        static const char *const ids[8] = {"M1", "M2", "M3", "M4", "M5", "M6", "M7", "M8"};
        size_t i = 0;
        for (; i < backends.size(); ++i) {
            images[i] = image_named(ids[i], 0);
            backends[i] = FixtureBIOS_psx_bios_backend;
            backends[i].image = &images[i];
        }
        // Stops when the registry is full, leaving i at the first backend not registered. With no
        // built-in backend the fixture holds one slot, M1 to M7 fill the rest and i ends at 7, so
        // M8 is refused; with one built in, i ends at 6 and M7 is refused.
        for (i = 0; psx_bios_registry_seeded_count() < PSX_BIOS_REGISTRY_MAX; ++i)
            ASSERT_EQ(psx_bios_register(&backends[i]), 1) << i;
        EXPECT_EQ(psx_bios_register(&backends[i]), 0);
        EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
        EXPECT_EQ(psx_bios_find(ids[i]), nullptr);
        EXPECT_EQ(psx_bios_register(&backends[0]), 1);  // already there: still accepted
    });
}

TEST(BiosRegistry, FindIsExactAndSelectableMeansNotBuiltIn) {
    in_fresh_process([] {
        static PSXBiosImage no_id = image_named(nullptr, 0);
        static PSXBiosBackend anonymous = {&no_id, nullptr, nullptr, nullptr, 0, nullptr, 0};
        static PSXBiosImage module_img = image_named("SCPH-1001", 0);
        static PSXBiosBackend module = {&module_img, nullptr, nullptr, nullptr, 0, nullptr, 0};

        // Taken before the fixture goes in: only when the registry began empty is the fixture sure
        // to be the bundled answer.
        const bool only_fixture = psx_bios_registry_seeded_count() == 0;
        ASSERT_EQ(psx_bios_register(&FixtureBIOS_psx_bios_backend), 1);
        EXPECT_EQ(psx_bios_has_selectable(), 0);
        if (only_fixture) { EXPECT_EQ(psx_bios_bundled(), &FixtureBIOS_psx_bios_backend); }

        // Registered ahead of the module, so a search in registration order must step over a null
        // id before it reaches SCPH-1001.
        ASSERT_EQ(psx_bios_register(&anonymous), 1);  // an image without id is never found
        ASSERT_EQ(psx_bios_register(&module), 1);
        EXPECT_EQ(psx_bios_has_selectable(), 1);
        EXPECT_NE(psx_bios_bundled(), nullptr);
        EXPECT_NE(psx_bios_bundled(), &module);
        EXPECT_EQ(psx_bios_find("FIXTURE"), &FixtureBIOS_psx_bios_backend);
        EXPECT_EQ(psx_bios_find("fixture"), nullptr);
        EXPECT_EQ(psx_bios_find("SCPH-1001"), &module);
        // A proper prefix of the registered id, which a comparison limited to the length of the
        // request would wrongly match.
        EXPECT_EQ(psx_bios_find("SCPH-100"), nullptr);
        // Null must not match the registered image whose id is also null.
        EXPECT_EQ(psx_bios_find(nullptr), nullptr);
    });
}

// Serves as a non-null hook value; the test checks only that activation replaces it.
int answer_everything(CPUState *, u32) { return 1; }

TEST(BiosRegistry, ActivationCopiesTheBackendAndSwitchesNativeCallsOff) {
    in_fresh_process([] {
        const u32 registered = psx_bios_registry_seeded_count();
        EXPECT_EQ(psx_bios_activate(nullptr), 0);
        PSXBiosBackend no_image = FixtureBIOS_psx_bios_backend;
        no_image.image = nullptr;
        EXPECT_EQ(psx_bios_activate(&no_image), 0);
        EXPECT_EQ(psx_bios_active, nullptr);

        // Set after the refused activations and before the accepted one, so the null hook found
        // below must come from the successful call.
        g_psx_bios_hle_hook = answer_everything;
        ASSERT_EQ(psx_bios_activate(&FixtureBIOS_psx_bios_backend), 1);
        // The active backend is the caller's own object, while its image is copied into
        // psx_bios_image; the body and patch tables are again shared by pointer, with their counts
        // beside them.
        EXPECT_EQ(psx_bios_active, &FixtureBIOS_psx_bios_backend);
        EXPECT_EQ(std::memcmp(&psx_bios_image, &FixtureBIOS_psx_bios_image, sizeof psx_bios_image), 0);
        EXPECT_NE(&psx_bios_image, &FixtureBIOS_psx_bios_image);  // a copy
        EXPECT_EQ(psx_bios_kernel_bodies, FixtureBIOS_kernel_bodies);
        EXPECT_EQ(psx_bios_kernel_body_count, 2u);
        EXPECT_EQ(psx_bios_kernel_patch_ranges, FixtureBIOS_kernel_patch_ranges);
        EXPECT_EQ(psx_bios_kernel_patch_range_count, 1u);
        EXPECT_EQ(g_psx_bios_hle_hook, nullptr);

        // Activation alone does not register.
        EXPECT_EQ(psx_bios_registry_seeded_count(), registered);
    });
}

}  // namespace
