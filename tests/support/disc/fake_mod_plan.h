// A stand-in for the mod runtime's disc layer, linked into a test in place of the product's
// (which never has a plan). A test describes the plan it wants; reset() returns to "no plan".
#pragma once
#include <vector>

#include "util/types.h"

namespace qmdisc {

struct FakeExtent {
    u32 first_lba = 0;
    u32 sector_count = 0;
};

struct FakeAudioTrack {
    u32 first_lba = 0;
    u32 sector_count = 0;
    bool from_image = false;  // true: served from the image at source_lba onwards
    u32 source_lba = 0;
    u8 fill = 0;              // otherwise every byte of its sectors is fill
};

// Writes bytes at offset into the 2048 bytes of user data of sector lba.
struct FakePatch {
    u32 lba = 0;
    u32 offset = 0;
    std::vector<u8> bytes;
};

struct FakeModPlan {
    std::vector<FakeExtent> extents;
    std::vector<FakeAudioTrack> audio;
    std::vector<FakePatch> patches;
    // Calls seen, so a test can tell the layer was not consulted.
    int extent_reads = 0;
    int patch_calls = 0;
    int cdda_reads = 0;
};

FakeModPlan &fake_mod_plan();
void fake_mod_plan_reset();

// The 2336 bytes (subheader twice, then data) the fake stores for appended sector lba.
std::vector<u8> fake_extent_sector(u32 lba);

}  // namespace qmdisc
