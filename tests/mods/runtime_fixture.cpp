/*
 * Prepares what the runtime tests share and reads results back: disc files in a folder the caller
 * owns, manifest text, counter values and an initialised runtime. The ISO and BIN come from one
 * built image, so their user data agrees while their file digests differ. The byte vectors stay in
 * memory, so expected digests need no file reads.
 */
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include "util/hash.h"
#include "mods/mod_counters.h"
#include "mods/package/value_rules.h"

namespace fs = std::filesystem;

namespace modtest {

std::string sha256_hex(const u8 *bytes, size_t size) {
    u8 digest[32];
    psx_sha256_compute(bytes, size, digest);
    return QuillmereV4::lowercase_hex(digest, sizeof digest);
}

StockDiscs::StockDiscs(const fs::path &dir) {
    const qmdisc::IsoImage image = qmdisc::build_iso();
    iso_bytes = image.bytes;
    bin_bytes = qmdisc::frame_iso_form1(image);
    iso = dir / "disc.iso";
    bin = dir / "disc.bin";
    cue = dir / "disc.cue";
    qmdisc::write_bytes(iso, iso_bytes);
    qmdisc::write_bytes(bin, bin_bytes);
    qmdisc::write_text(cue, qmdisc::cue_text({{"disc.bin", "BINARY", {qmdisc::CueTrack{}}}}));
}

std::string on_feature(const std::string &id) {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = true\n";
}

std::string disc_patch(const std::string &target, u64 offset, const std::string &expected, const std::string &replace) {
    return "[[patch]]\nfeature = \"f\"\ntarget = \"" + target + "\"\noffset = " + std::to_string(offset) +
           "\nexpected = \"" + expected + "\"\nreplace = \"" + replace + "\"\n";
}

std::string hex(const u8 *bytes, size_t size) { return QuillmereV4::lowercase_hex(bytes, size); }

u64 mod_counter(const char *name) {
    const char *names[k_mod_counter_slots];
    u64 values[k_mod_counter_slots];
    const int n = psx_mod_counters_snapshot(names, values, nullptr, k_mod_counter_slots, nullptr);
    // The arrays start uninitialised, so reading stops at n, the count the snapshot returned.
    for (int i = 0; i < n; ++i)
        if (std::string(names[i]) == name) return values[i];
    return 0;
}

void init_runtime(const ModsRoot &root, const fs::path &exe, u32 entry) {
    std::string error;
    // A failed ASSERT returns from this function alone, so the calling test runs on with the
    // failure recorded.
    ASSERT_TRUE(QuillmereV4::mod_runtime_initialize(root.path(), kGameId, entry, exe, &error)) << error;
}

}  // namespace modtest
