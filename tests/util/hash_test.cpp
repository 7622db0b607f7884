// CRC-32 against zlib and its own splits; SHA-256 against the FIPS 180-4 vectors, the
// padding boundaries and piecewise feeding; the file hash against the in-memory hash.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "util/hash.h"
#include "support.h"

namespace {

// The high nibble goes first, so 0x1F becomes "1f" and 32 bytes always give 64 lowercase digits.
// That is the form of the digest constants below, which are compared as text.
std::string hex(const u8 d[32]) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// Runs the one-shot call; the length comes from size(), so a zero byte inside the message would be
// hashed like any other.
std::string sha_hex(const std::string &msg) {
    u8 d[32];
    psx_sha256_compute(msg.data(), msg.size(), d);
    return hex(d);
}

// Keeps the low 8 bits of each draw. The generator is taken by reference and moves on by n draws,
// so what a test draws afterwards depends on n. With the fixed seeds used here, every run sees the
// same bytes.
std::vector<u8> random_bytes(std::mt19937 &rng, size_t n) {
    std::vector<u8> v(n);
    for (auto &b : v) b = static_cast<u8>(rng());
    return v;
}

// The inner call with Z_NULL returns zlib's starting value. crc32_z takes a size_t length, where
// crc32 takes a uInt.
u32 zlib_crc(const u8 *p, size_t n) {
    return static_cast<u32>(crc32_z(crc32_z(0L, Z_NULL, 0), p, n));
}

const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// 56 bytes: with the 0x80 byte and the 8-byte length that makes 65, one more than a block holds,
// so the padding spills into a second one.
const std::string kMsg448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, so the message itself crosses a block boundary and its padding ends at 128. The split
// test relies on that crossing.
const std::string kMsg896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
const std::string kDigest896 = "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1";

TEST(Crc32, KnownValues) {
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    // Raw register: no inversion on either side.
    EXPECT_EQ(crc32_update(0x12345678u, nullptr, 0), 0x12345678u);
    // The one-shot CRC is the raw register started at all ones and inverted once at the end.
    EXPECT_EQ(~crc32_update(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
}

// Lengths around the 8-byte step and start offsets that break alignment, so both the sliced
// loop and the byte tail are compared with an independent implementation.
TEST(Crc32, MatchesZlibOnRandomBuffers) {
    std::mt19937 rng(1234);
    const std::vector<u8> pool = random_bytes(rng, 70000);
    for (int round = 0; round < 400; ++round) {
        const size_t off = rng() % 8;
        // The first 40 rounds take lengths 0 to 39 in turn, and later ones are random. The largest
        // length is 69991 and the largest offset 7, so a read ends by byte 69998 of the 70000.
        const size_t len = round < 40 ? static_cast<size_t>(round) : rng() % (pool.size() - 8);
        const u8 *p = pool.data() + off;
        ASSERT_EQ(crc32_compute(p, len), zlib_crc(p, len)) << "off " << off << " len " << len;
    }
}

TEST(Crc32, AnySplitEqualsOneCall) {
    std::mt19937 rng(99);
    const std::vector<u8> buf = random_bytes(rng, 97);
    const u32 whole = crc32_compute(buf.data(), buf.size());
    for (size_t i = 0; i <= buf.size(); ++i) {
        // Starting j at i lets any of the three pieces be empty, so zero-length updates are
        // covered as well. The register passes between calls uninverted; inverting it at a cut
        // would change the result.
        for (size_t j = i; j <= buf.size(); ++j) {
            u32 r = crc32_update(0xFFFFFFFFu, buf.data(), i);
            r = crc32_update(r, buf.data() + i, j - i);
            r = crc32_update(r, buf.data() + j, buf.size() - j);
            ASSERT_EQ(~r, whole) << "split at " << i << ", " << j;
        }
    }
}

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string msg;
        const char *digest;
    };
    const Case cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", kEmptyDigest.c_str()},
        {kMsg448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {kMsg896, kDigest896.c_str()},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55 bytes leave room for the padding and length in the last block; from 56 on a
        // second block is needed; 64 fills a block exactly.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    };
    for (const Case &c : cases) EXPECT_EQ(sha_hex(c.msg), c.digest) << "length " << c.msg.size();
    u8 d[32];
    // A null pointer is accepted when the length is 0, and gives the same digest as an empty
    // string.
    psx_sha256_compute(nullptr, 0, d);
    EXPECT_EQ(hex(d), kEmptyDigest);
}

TEST(Sha256, AnySplitGivesTheSameDigest) {
    // Every two-cut split of the 896-bit message: pieces that fill, straddle and skip the
    // pending block.
    for (size_t i = 0; i <= kMsg896.size(); ++i) {
        // With i = 60 and j = 70, for example, 60 bytes wait in the block, the next 10 complete it
        // and leave 6 over, and the last 42 join those.
        for (size_t j = i; j <= kMsg896.size(); ++j) {
            PsxSha256Ctx ctx;
            psx_sha256_init(&ctx);
            psx_sha256_update(&ctx, kMsg896.data(), i);
            psx_sha256_update(&ctx, kMsg896.data() + i, j - i);
            psx_sha256_update(&ctx, kMsg896.data() + j, kMsg896.size() - j);
            u8 d[32];
            psx_sha256_final(&ctx, d);
            ASSERT_EQ(hex(d), kDigest896) << "split at " << i << ", " << j;
        }
    }
    // Ragged pieces over a longer buffer.
    std::mt19937 rng(7);
    const std::vector<u8> buf = random_bytes(rng, 20000);
    u8 whole[32];
    psx_sha256_compute(buf.data(), buf.size(), whole);
    for (int round = 0; round < 20; ++round) {
        PsxSha256Ctx ctx;
        psx_sha256_init(&ctx);
        for (size_t pos = 0; pos < buf.size();) {
            // A draw of 0 feeds an empty piece and leaves pos where it is; the loop goes on until
            // later draws reach the end. The min keeps the last piece inside the buffer.
            const size_t n = std::min<size_t>(rng() % 200, buf.size() - pos);
            psx_sha256_update(&ctx, buf.data() + pos, n);
            pos += n;
        }
        u8 d[32];
        psx_sha256_final(&ctx, d);
        ASSERT_EQ(hex(d), hex(whole)) << "round " << round;
    }
}

class Sha256File : public ::testing::Test {
protected:
    // Counts this process's descriptors through Linux's /proc. The iterator's own open directory
    // is counted too, but equally in every call, so only differences between two counts mean
    // anything.
    static size_t open_files() {
        size_t n = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    }
    qmtest::TempDir dir_;
    std::string path(const char *name) const { return (dir_.path() / name).string(); }
};

TEST_F(Sha256File, HashesWholeFileAcrossReadPieces) {
    // Sizes around the 1 MiB read piece.
    const size_t mib = size_t{1} << 20;
    std::vector<u8> content(mib + 1);
    // Takes bits 24 to 31 of the product: i = 0 gives 0x00 and i = 1 gives 0x9E. The fixed digest
    // below depends on this formula and on the total size, so changing either calls for a new
    // digest.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<u8>((i * 2654435761u) >> 24);
    // One byte, one short of a full piece, exactly one piece, and one piece plus a single byte
    // that needs a second read.
    for (size_t size : {size_t{1}, mib - 1, mib, mib + 1}) {
        const std::vector<u8> part(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(size));
        qmtest::write_file(path("f.bin"), part);
        u8 expect[32], got[32];
        psx_sha256_compute(part.data(), part.size(), expect);
        ASSERT_EQ(psx_sha256_file(path("f.bin").c_str(), got), 0) << size;
        EXPECT_EQ(hex(got), hex(expect)) << size;
        if (size == mib + 1) {
            // Checked once with sha256sum, so the in-memory hash is not its own reference.
            EXPECT_EQ(hex(got), "dcb817e18265785736568cf5c70d34a3dbb83af4b943e2af23eb3aa28c4c2eaf");
        }
    }
}

TEST_F(Sha256File, EmptyFileGivesEmptyDigest) {
    qmtest::write_file(path("empty"), {});
    u8 d[32];
    // A known fill, so that a call which returned 0 without writing the digest could not pass on
    // leftover stack contents.
    std::memset(d, 0xAA, sizeof d);
    ASSERT_EQ(psx_sha256_file(path("empty").c_str(), d), 0);
    EXPECT_EQ(hex(d), kEmptyDigest);
}

// Code 1 stands for a path that cannot be opened, code 2 for a failure after that, whether in
// reading or in getting memory. In each case the caller's digest buffer must stay untouched.
TEST_F(Sha256File, FailuresReportTheirCodeAndLeaveOutAlone) {
    struct Case {
        std::string path;
        int code;
        bool no_memory;  // the 1 MiB read piece cannot be allocated
    };
    qmtest::write_file(path("f.bin"), std::vector<u8>(100, 7));
    // The last case names the readable file written above, so its failure can come only from the
    // refused allocation.
    const Case cases[] = {
        {path("missing.bin"), 1, false},
        {path("no/such/folder.bin"), 1, false},
        {dir_.path().string(), 2, false},  // opens, but cannot be read
        {path("f.bin"), 2, true},
    };
    for (const Case &c : cases) {
        u8 d[32];
        std::memset(d, 0xAA, sizeof d);
        // Taken before the call, to be compared with the count after it; a descriptor left open on
        // a failure path would make the second one larger.
        const size_t files = open_files();
        {
            // The inner block ends this object's life before the checks below, which build strings
            // and so may allocate themselves.
            qmtest::AllocFailAfter disarm(-1);
            if (c.no_memory) qmtest::alloc_fail_size(size_t{1} << 20);
            EXPECT_EQ(psx_sha256_file(c.path.c_str(), d), c.code) << c.path;
        }
        // 32 bytes of 0xAA print as 64 letters "a", so a partly written digest would show up here.
        EXPECT_EQ(hex(d), std::string(64, 'a')) << c.path;
        EXPECT_EQ(open_files(), files) << c.path << ": the file is closed";
    }
}

}  // namespace
