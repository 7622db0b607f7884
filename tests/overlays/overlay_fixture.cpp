/*
 * Supplies small guest functions as instruction words, writes manifests describing them, and
 * prepares the machine and shard folders that the overlay tests run on. The same word lists feed
 * both the manifest CRCs and the DMA writes into guest RAM, which keeps the two in agreement.
 * SetUp clears process-wide state and boots the machine first; a test then initialises the loader
 * and places shards, and loads the guest code if it means to dispatch.
 */
#include "overlay_fixture.h"

#include <zlib.h>

#include <cstdio>
#include <fstream>

#include "core/bus/bus.h"
#include "core/time/cycles.h"
#include "devices/dma/dma.h"
#include "overlays/overlay_capture.h"
#include "overlays/overlay_loader.h"
#include "overlays/overlays_test_seams.h"

namespace overlay_test {

const std::vector<u32> &sum_words() {
    static const std::vector<u32> w = {0x03E00008u, 0x00851021u};  // jr ra / addu v0, a0, a1
    return w;
}
const std::vector<u32> &store_words() {
    static const std::vector<u32> w = {0x03E00008u, 0xAC850000u};  // jr ra / sw a1, 0(a0)
    return w;
}
// Run from the top this leaves 1 + 2 = 3 in v0, then returns with a nop in the delay slot.
const std::vector<u32> &interior_words() {
    static const std::vector<u32> w = {0x24020001u, 0x24420002u, 0x03E00008u, 0u};
    return w;
}
// Gives 5 + 2 = 7 in v0 from the top, but kLate is 0x80100048, the third word, so entering there
// skips both additions and goes straight to the return.
const std::vector<u32> &late_words() {
    static const std::vector<u32> w = {0x24020005u, 0x24420002u, 0x03E00008u, 0u};
    return w;
}

// Hashes the words as the host stores them: on a little-endian host 0x03E00008 is fed as 08 00 E0
// 03, the order guest RAM has.
u32 words_crc(const std::vector<u32> &words) {
    return static_cast<u32>(crc32(0, reinterpret_cast<const Bytef *>(words.data()), static_cast<uInt>(words.size() * 4)));
}

// Segment and pair lines must precede the functions, since the parser refuses an S after an F.
// Each R belongs to the F above it.
std::string manifest_text(const std::vector<ManFn> &fns, const char *segment_line, const char *pair_line) {
    std::string t = "# fixture shard\n";
    if (segment_line) t += std::string(segment_line) + "\n";
    if (pair_line) t += std::string(pair_line) + "\n";
    char line[64];
    for (const ManFn &f : fns) {
        std::snprintf(line, sizeof line, "F %08X %08X\n", f.entry, f.crc);
        t += line;
        for (const auto &r : f.ranges) {
            std::snprintf(line, sizeof line, "R %08X %X\n", r.first, r.second);
            t += line;
        }
    }
    return t;
}

std::vector<ManFn> fixture_functions() {
    return {{kSum, {{kSum, 8}}, words_crc(sum_words())},
            {kStore, {{kStore, 8}}, words_crc(store_words())},
            {kInterior, {{kInterior, 16}}, words_crc(interior_words())},
            {kLate, {{0x80100040u, 16}}, words_crc(late_words())}};
}

// Binary mode keeps carriage returns and odd bytes exactly as the test wrote them.
void write_file(const std::filesystem::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

void OverlayTest::SetUp() {
    // The loader's tables, the builder's state and the capture's state live for the process;
    // each test starts from none (a reason a builder was judged degraded by would outlive it).
    autocompile_reset_for_tests();
    overlay_loader_reset_for_tests();
    overlay_capture_reset_for_tests();
    m.boot();
    psx_next_service_cycle = 1000000000ull;
    // A write handler already installed by boot is kept.
    if (!cpu.write_word) cpu.write_word = psx_write_word;
}

// The hash is the one init_loader passes, printed as eight digits: gc00c0ffee.
std::filesystem::path OverlayTest::tier_dir(const char *tier, const char *sub) const {
    char cg[64];
    std::snprintf(cg, sizeof cg, "cg22_0bea7895_gc%08x_f2", kConfigHash);
    std::filesystem::path p = root.path() / kGame / tier / "linux-x64" / cg;
    if (sub) p /= sub;
    return p;
}

// The name must end in a three-character suffix such as ".so", which is cut to form the manifest
// name. With a null manifest, one left by an earlier call stays in place.
std::string OverlayTest::place(const char *built, const std::filesystem::path &dir, const std::string &name, const char *manifest) {
    std::filesystem::create_directories(dir);
    const std::filesystem::path so = dir / name;
    std::filesystem::copy_file(built, so, std::filesystem::copy_options::overwrite_existing);
    if (manifest) write_file(dir / (name.substr(0, name.size() - 3) + ".ranges"), manifest);
    return so.string();
}

void OverlayTest::load_guest_code() {
    // DMA takes physical addresses, so 0x80100000 becomes 0x00100000. A failed ASSERT leaves only
    // this lambda, and the remaining writes still run.
    auto put = [](u32 addr, const std::vector<u32> &w) {
        ASSERT_EQ(dma_host_cdrom_write(addr & 0x1FFFFFFFu, w.data(), static_cast<u32>(w.size() * 4), 0), 1);
    };
    put(kSum, sum_words());
    put(kStore, store_words());
    put(kInterior, interior_words());
    put(0x80100040u, late_words());
}

}  // namespace overlay_test
