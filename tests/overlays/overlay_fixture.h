// A booted harness machine with the fixture guest functions in RAM (written as CD-ROM DMA
// writes them), a shard cache in a temporary folder, and helpers that place fixture shards
// there with hand-written manifests. The loader's tables, the builder's and the capture's state
// live for the whole process; each case starts with all three reset.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "util/types.h"
#include "guest_harness/guest_harness.h"
#include "overlays/overlay_loader.h"
#include "overlays/overlay_loader_internal.h"
#include "support.h"

namespace overlay_test {

constexpr u32 kSum = 0x80100000u, kStore = 0x80100010u, kInterior = 0x80100020u, kLate = 0x80100048u;
constexpr u32 kConfigHash = 0x00C0FFEEu;
constexpr const char *kGame = "SLUS_00001";

// Guest words of the fixture functions (see fixture_shard.c).
const std::vector<u32> &sum_words();
const std::vector<u32> &store_words();
const std::vector<u32> &interior_words();
const std::vector<u32> &late_words();  // at 0x80100040
// The CRC-32 of words as they lie in RAM.
u32 words_crc(const std::vector<u32> &words);

// One manifest function: entry, ranges as (start, length) and the CRC (0 = computed from
// RAM-to-be words given by `code`).
struct ManFn {
    u32 entry;
    std::vector<std::pair<u32, u32>> ranges;
    u32 crc;
};
// "F"/"R" lines of the functions, with the optional segment and pair lines first.
std::string manifest_text(const std::vector<ManFn> &fns, const char *segment_line = nullptr, const char *pair_line = nullptr);
// The functions of the usual fixture shard with their CRCs.
std::vector<ManFn> fixture_functions();
void write_file(const std::filesystem::path &p, const std::string &text);

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override;

public:
    // <root>/<game>/<tier>/linux-x64/cg22_0bea7895_gc<hash>_f2[/sub]
    std::filesystem::path tier_dir(const char *tier, const char *sub = nullptr) const;
    // Copies a built shard into dir under name and writes the manifest beside it (unless
    // manifest is null); the path of the copy.
    std::string place(const char *built, const std::filesystem::path &dir, const std::string &name, const char *manifest);
    // The fixture functions in RAM, as CD-ROM DMA writes them.
    void load_guest_code();
    void init_loader() { overlay_loader_init(root.path().c_str(), kGame, kConfigHash); }

    guest_harness::Machine m;
    CPUState &cpu = m.cpu;
    qmtest::TempDir root;
};

}  // namespace overlay_test
