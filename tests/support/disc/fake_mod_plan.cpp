/*
 * Serves a test's own appended sectors, byte patches and audio tracks through the hook functions
 * given to the disc reader. One global plan holds it all: fake_mod_plan() installs the hooks and
 * hands the plan out for editing, and the C functions look it up afresh on each call, so an edit
 * counts from the next read. The read and patch functions raise their counters before checking
 * arguments, so refused calls count too.
 */
#include "disc/fake_mod_plan.h"

#include <algorithm>
#include <cstring>

#include "cdrom/disc_mod_hooks.h"
#include "mods/mod_runtime_disc.h"

namespace qmdisc {

namespace {
FakeModPlan g_plan;

u8 bcd(u32 v) { return static_cast<u8>((v / 10) * 16 + v % 10); }

// The first test keeps the subtraction from wrapping, whereas first_lba + sector_count could
// overflow.
const FakeExtent *extent_for(u32 lba) {
    for (const FakeExtent &e : g_plan.extents)
        if (lba >= e.first_lba && lba - e.first_lba < e.sector_count) return &e;
    return nullptr;
}

// Patches go on in plan order, so the later of two overlapping ones wins. One that would run past
// the user data is dropped whole: at offset 2040, 8 bytes fit and 9 do not.
void apply_user_patches(u32 lba, u8 *user) {
    for (const FakePatch &p : g_plan.patches)
        if (p.lba == lba && p.offset + p.bytes.size() <= 2048) std::memcpy(user + p.offset, p.bytes.data(), p.bytes.size());
}
}  // namespace

namespace {
// Puts the fake in the disc reader's mod seam, as the mod runtime arms its own.
void arm_fake() {
    CdromDiscModHooks h{};
    h.extent_start = mod_runtime_disc_extent_start;
    h.sector_count = mod_runtime_disc_sector_count;
    h.read_extent = mod_runtime_read_disc_extent;
    h.patch_sector = mod_runtime_patch_disc_sector;
    h.cdda_track_count = mod_runtime_cdda_track_count;
    h.cdda_track_start = mod_runtime_cdda_track_start;
    h.read_cdda_sector = mod_runtime_read_cdda_sector;
    cdrom_set_disc_mod_hooks(&h);
}
}  // namespace

FakeModPlan &fake_mod_plan() {
    arm_fake();
    return g_plan;
}
void fake_mod_plan_reset() {
    arm_fake();
    g_plan = FakeModPlan{};
}

std::vector<u8> fake_extent_sector(u32 lba) {
    std::vector<u8> s(2336);
    const u8 sub[4] = {0, 0, 0x08, 0};
    std::memcpy(s.data(), sub, 4);
    std::memcpy(s.data() + 4, sub, 4);
    for (size_t i = 8; i < s.size(); ++i) s[i] = static_cast<u8>(lba * 7 + i);
    return s;
}

}  // namespace qmdisc

using qmdisc::g_plan;

extern "C" {

u32 mod_runtime_disc_extent_start(void) { return g_plan.extents.empty() ? 0 : g_plan.extents.front().first_lba; }

// The end comes from the last extent in the list, so extents must be listed in ascending order.
u32 mod_runtime_disc_sector_count(u32 image_sectors) {
    const u32 start = mod_runtime_disc_extent_start();
    if (start == 0) return image_sectors;
    const qmdisc::FakeExtent &last = g_plan.extents.back();
    return std::max(image_sectors, last.first_lba + last.sector_count);
}

int mod_runtime_read_disc_extent(u32 lba, int raw, u8 *buffer, u32 length) {
    ++g_plan.extent_reads;
    if (!buffer || length < (raw ? 2352u : 2048u) || !qmdisc::extent_for(lba)) return 0;
    const std::vector<u8> stored = qmdisc::fake_extent_sector(lba);
    if (!raw) {
        std::memcpy(buffer, stored.data() + 8, 2048);
        return 1;
    }
    buffer[0] = 0;
    std::memset(buffer + 1, 0xFF, 10);
    buffer[11] = 0;
    // Sector 200 gives 350, which the header holds as 00 04 50 in BCD.
    const u32 msf = lba + 150;
    buffer[12] = qmdisc::bcd(msf / 4500);
    buffer[13] = qmdisc::bcd((msf / 75) % 60);
    buffer[14] = qmdisc::bcd(msf % 75);
    buffer[15] = 2;
    std::memcpy(buffer + 16, stored.data(), stored.size());
    return 1;
}

void mod_runtime_patch_disc_sector(u32 lba, int raw, u8 *buffer, u32 length) {
    ++g_plan.patch_calls;
    if (!buffer) return;
    if (!raw) {
        if (length >= 2048) qmdisc::apply_user_patches(lba, buffer);
        return;
    }
    // Only Mode 2 sectors without the Form 2 bit are patched; their user data is bytes 24 to 2071.
    if (length >= 2072 && buffer[15] == 2 && !(buffer[18] & 0x20)) qmdisc::apply_user_patches(lba, buffer + 24);
}

int mod_runtime_cdda_track_count(void) {
    return g_plan.audio.empty() ? 0 : 1 + static_cast<int>(g_plan.audio.size());
}

// Audio tracks count from 2, so audio[0] is track 2. Track 0 asks for the end of the last one;
// track 1 and numbers past the list give 0.
u32 mod_runtime_cdda_track_start(int track) {
    if (g_plan.audio.empty()) return 0;
    if (track == 0) return g_plan.audio.back().first_lba + g_plan.audio.back().sector_count;
    if (track < 2 || track - 2 >= static_cast<int>(g_plan.audio.size())) return 0;
    return g_plan.audio[static_cast<size_t>(track - 2)].first_lba;
}

// Returns 1 with the buffer filled, 2 with only *source_lba set and the buffer untouched, or 0
// when no track covers lba.
int mod_runtime_read_cdda_sector(u32 lba, u8 *buffer, u32 length, u32 *source_lba) {
    ++g_plan.cdda_reads;
    if (!buffer || !source_lba || length < 2352) return 0;
    for (const qmdisc::FakeAudioTrack &t : g_plan.audio) {
        if (lba < t.first_lba || lba - t.first_lba >= t.sector_count) continue;
        if (t.from_image) {
            *source_lba = lba - t.first_lba + t.source_lba;
            return 2;
        }
        std::memset(buffer, t.fill, 2352);
        return 1;
    }
    return 0;
}

}  // extern "C"
