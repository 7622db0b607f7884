// The strict DEFLATE decoder against Debian's zlib (raw streams), against hand-made blocks
// that probe each rule, and with and without its lookup tables on mutated streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "deflate_corpus.h"
#include "mods/zip/deflate.h"

namespace fs = std::filesystem;
using QuillmereV4::DeflateTableBits;
using QuillmereV4::inflate_deflate;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr DeflateTableBits kWalkOnly{0, 0};

// zlib's verdict on a raw stream of exactly `expected` bytes: true with out filled when it
// reaches the end of the stream having produced exactly that many.
bool zlib_inflate(const Bytes &stream, std::size_t expected, Bytes &out) {
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK) return false;
    out.assign(expected + 1, 0);
    s.next_in = const_cast<Bytes::value_type *>(stream.data());
    s.avail_in = static_cast<uInt>(stream.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&s, Z_FINISH);
    const bool ok = rc == Z_STREAM_END && s.total_out == expected;
    inflateEnd(&s);
    out.resize(ok ? expected : 0);
    return ok;
}

bool decode(const Bytes &stream, std::uint64_t expected, Bytes &out, DeflateTableBits bits = {}) {
    out.clear();
    return inflate_deflate(stream.data(), stream.size(), expected, out, bits);
}

Bytes from_hex(const std::string &hex) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// ctest names the source tree; run by hand from the build folder, the compiled path serves.
fs::path source_root() {
    const char *tree = std::getenv("QM_SOURCE_DIR");
    return tree != nullptr ? fs::path(tree) : fs::path(__FILE__).parent_path().parent_path().parent_path();
}

TEST(Deflate, MatchesZlibOnItsOwnStreams) {
    std::mt19937 rng(1951);
    Bytes random(1 << 20);
    for (auto &b : random) b = static_cast<std::uint8_t>(rng());
    const Bytes sources = qmtest::source_tree_bytes(source_root(), 1 << 20);
    ASSERT_GT(sources.size(), 500000u);
    const Bytes executable = qmtest::file_prefix("/proc/self/exe", 1 << 20);
    ASSERT_GT(executable.size(), 100000u);
    const std::vector<std::pair<const char *, Bytes>> inputs = {
        {"empty", {}},          {"one byte", {'q'}},       {"259 a", Bytes(259, 'a')},
        {"random", random},     {"sources", sources},      {"executable", executable},
    };
    for (const int level : {0, 1, 6, 9}) {
        for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
            for (const auto &[name, data] : inputs) {
                const Bytes stream = qmtest::raw_deflate(data, level, strategy);
                const std::string what = std::string(name) + " level " + std::to_string(level) + " strategy " +
                                         std::to_string(strategy);
                Bytes out;
                ASSERT_TRUE(decode(stream, data.size(), out)) << what;
                ASSERT_TRUE(out == data) << what;
                ASSERT_TRUE(decode(stream, data.size(), out, kWalkOnly)) << what;
                ASSERT_TRUE(out == data) << what;
                EXPECT_FALSE(decode(stream, data.size() + 1, out)) << what;
                if (!data.empty()) {
                    EXPECT_FALSE(decode(stream, data.size() - 1, out)) << what;
                }
                EXPECT_TRUE(out.empty()) << what;
            }
        }
    }
}

TEST(Deflate, Vectors) {
    struct Vector {
        const char *hex;
        std::uint64_t size;
        bool ok;
        std::string output;
        bool zlib_ok;
    };
    const Vector vectors[] = {
        {"010000ffff", 0, true, "", true},        // one empty stored block
        {"0100000000", 0, false, "", false},      // NLEN is not the complement of LEN
        {"07", 0, false, "", false},              // block type 3
        {"0300", 0, true, "", true},              // one empty fixed block
        {"4b0400", 1, true, "a", true},
        {"030200", 1, false, "", false},          // an empty stream declared as one byte
        {"4b4c1cf10000", 259, true, std::string(259, 'a'), true},
        // A dynamic block without any distance code: zlib takes it, a strict decoder does not.
        {"05c001090000000090adfe9f90", 1, false, "", true},
        // An incomplete literal/length code, and a header with HLIT 288: zlib refuses both,
        // though neither code is used wrongly.
        {"05c0010900000080a0adfd3f9108", 1, true, "a", false},
        {"fdc001090000000090adfe9f3085", 1, true, "a", false},
    };
    for (const Vector &v : vectors) {
        const Bytes stream = from_hex(v.hex);
        for (const DeflateTableBits bits : {DeflateTableBits{}, kWalkOnly}) {
            Bytes out;
            EXPECT_EQ(decode(stream, v.size, out, bits), v.ok) << v.hex;
            EXPECT_EQ(std::string(out.begin(), out.end()), v.output) << v.hex;
        }
        Bytes z;
        EXPECT_EQ(zlib_inflate(stream, v.size, z), v.zlib_ok) << v.hex;
    }
}

// Writes DEFLATE bits: values least significant bit first, Huffman codes most significant
// bit first.
class BitWriter {
  public:
    BitWriter &bits(std::uint32_t value, int n) {
        for (int i = 0; i < n; ++i) bit((value >> i) & 1);
        return *this;
    }
    BitWriter &code(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bit((value >> i) & 1);
        return *this;
    }
    Bytes done() const { return bytes_; }

  private:
    void bit(std::uint32_t b) {
        if (used_ % 8 == 0) bytes_.push_back(0);
        bytes_.back() |= static_cast<std::uint8_t>(b << (used_ % 8));
        ++used_;
    }
    Bytes bytes_;
    int used_ = 0;
};

std::vector<std::uint32_t> canonical_codes(const std::vector<std::uint8_t> &lengths) {
    std::uint32_t count[16] = {}, next[16] = {};
    for (const auto l : lengths) ++count[l];
    count[0] = 0;
    for (int n = 1, code = 0; n < 16; ++n) {
        code = (code + static_cast<int>(count[n - 1])) << 1;
        next[n] = static_cast<std::uint32_t>(code);
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    }
    return codes;
}

// A final dynamic block: its header, then the code-length sequence `cl` (symbol, extra value)
// in a code where all 19 code-length symbols have 5 bits. Returns the writer for the data.
struct Dynamic {
    std::vector<std::uint8_t> lit, dist;
    std::vector<std::uint32_t> lit_codes, dist_codes;
    BitWriter w;

    Dynamic(std::vector<std::uint8_t> lit_lengths, std::vector<std::uint8_t> dist_lengths,
            std::vector<std::pair<int, int>> cl = {})
        : lit(std::move(lit_lengths)), dist(std::move(dist_lengths)) {
        lit_codes = canonical_codes(lit);
        dist_codes = canonical_codes(dist);
        w.bits(1, 1).bits(2, 2);
        w.bits(static_cast<std::uint32_t>(lit.size() - 257), 5).bits(static_cast<std::uint32_t>(dist.size() - 1), 5).bits(15, 4);
        for (int i = 0; i < 19; ++i) w.bits(5, 3);
        const std::vector<std::uint32_t> cl_codes = canonical_codes(std::vector<std::uint8_t>(19, 5));
        if (cl.empty()) {
            for (const auto l : lit) cl.emplace_back(l, 0);
            for (const auto l : dist) cl.emplace_back(l, 0);
        }
        for (const auto &[sym, extra] : cl) {
            w.code(cl_codes[static_cast<std::size_t>(sym)], 5);
            if (sym == 16) w.bits(static_cast<std::uint32_t>(extra), 2);
            if (sym == 17) w.bits(static_cast<std::uint32_t>(extra), 3);
            if (sym == 18) w.bits(static_cast<std::uint32_t>(extra), 7);
        }
    }
    Dynamic &literal(int sym) {
        w.code(lit_codes[static_cast<std::size_t>(sym)], lit[static_cast<std::size_t>(sym)]);
        return *this;
    }
    Dynamic &distance(int sym) {
        w.code(dist_codes[static_cast<std::size_t>(sym)], dist[static_cast<std::size_t>(sym)]);
        return *this;
    }
};

std::vector<std::uint8_t> lengths_for(std::size_t n, std::initializer_list<std::pair<int, int>> set) {
    std::vector<std::uint8_t> l(n, 0);
    for (const auto &[sym, len] : set) l[static_cast<std::size_t>(sym)] = static_cast<std::uint8_t>(len);
    return l;
}

// Fixed-code literal/length symbols and 5-bit distance codes.
BitWriter &fixed_symbol(BitWriter &w, int sym) {
    if (sym < 144) return w.code(static_cast<std::uint32_t>(0x30 + sym), 8);
    if (sym < 256) return w.code(static_cast<std::uint32_t>(0x190 + sym - 144), 9);
    if (sym < 280) return w.code(static_cast<std::uint32_t>(sym - 256), 7);
    return w.code(static_cast<std::uint32_t>(0xC0 + sym - 280), 8);
}

TEST(Deflate, HandMadeBlocks) {
    struct Case {
        const char *what;
        Bytes stream;
        std::uint64_t size;
        bool ok;
        std::string output;
    };
    std::vector<Case> cases;
    auto fixed = [](std::initializer_list<std::pair<int, int>> symbols) {  // (sym, distance code) or (sym, -1)
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        for (const auto &[sym, dist] : symbols) {
            fixed_symbol(w, sym);
            if (dist >= 0) w.code(static_cast<std::uint32_t>(dist), 5);
        }
        return fixed_symbol(w, 256).done();
    };
    cases.push_back({"distance equal to the output", fixed({{'a', -1}, {'b', -1}, {257, 1}}), 5, true, "ababa"});
    cases.push_back({"distance one past the output", fixed({{'a', -1}, {'b', -1}, {257, 2}}), 5, false, ""});
    cases.push_back({"258 by distance 1", fixed({{'x', -1}, {285, 0}}), 259, true, std::string(259, 'x')});
    cases.push_back({"match past the size", fixed({{'x', -1}, {285, 0}}), 258, false, ""});
    cases.push_back({"length symbol 286", fixed({{'x', -1}, {286, 0}}), 4, false, ""});
    cases.push_back({"distance code 30", fixed({{'x', -1}, {257, 30}}), 4, false, ""});
    {
        // A non-final stored block, then a fixed block, with the stored data byte-aligned.
        BitWriter w;
        w.bits(0, 1).bits(0, 2).bits(0, 5).bits(3, 16).bits(0xFFFC, 16);
        w.bits('x', 8).bits('y', 8).bits('z', 8);
        w.bits(1, 1).bits(1, 2);
        fixed_symbol(w, 258);  // length 4
        w.code(2, 5);          // distance 3
        fixed_symbol(w, 256);
        cases.push_back({"stored then fixed", w.done(), 7, true, "xyzxyzx"});
    }

    const auto lit_a = lengths_for(257, {{'a', 1}, {256, 1}});
    const auto one_dist = lengths_for(1, {{0, 1}});
    cases.push_back({"dynamic a", Dynamic(lit_a, one_dist).literal('a').literal(256).w.done(), 1, true, "a"});
    cases.push_back({"dynamic match", Dynamic(lengths_for(258, {{'a', 1}, {257, 2}, {256, 2}}), one_dist)
                                          .literal('a').literal(257).distance(0).literal(256).w.done(),
                     4, true, "aaaa"});
    cases.push_back({"all distance lengths zero", Dynamic(lit_a, {0}).literal('a').literal(256).w.done(), 1, false, ""});
    cases.push_back({"three codes of length 1",
                     Dynamic(lengths_for(257, {{'a', 1}, {'b', 1}, {256, 1}}), one_dist).literal('a').w.done(), 1, false, ""});
    {
        // Incomplete: two codes of two bits; the unassigned code 11 fails where it is met.
        const auto lit = lengths_for(257, {{'a', 2}, {256, 2}});
        cases.push_back({"incomplete code", Dynamic(lit, one_dist).literal('a').literal(256).w.done(), 1, true, "a"});
        Dynamic d(lit, one_dist);
        d.literal('a').w.code(3, 2);
        cases.push_back({"unassigned code", d.w.done(), 1, false, ""});
    }
    {
        const auto lit288 = lengths_for(288, {{'a', 2}, {256, 2}, {286, 2}, {287, 2}});
        cases.push_back({"HLIT 288", Dynamic(lit288, one_dist).literal('a').literal(256).w.done(), 1, true, "a"});
        cases.push_back({"HLIT 288 using 286", Dynamic(lit288, one_dist).literal('a').literal(286).w.done(), 1, false, ""});
        const auto dist32 = lengths_for(32, {{0, 1}, {31, 1}});
        const auto lit_len = lengths_for(258, {{'a', 1}, {257, 2}, {256, 2}});
        cases.push_back({"distance code 31", Dynamic(lit_len, dist32).literal('a').literal(257).distance(31).literal(256).w.done(),
                         4, false, ""});
        cases.push_back({"HDIST 32 without 30 and 31", Dynamic(lit_len, dist32).literal('a').literal(257).distance(0).literal(256).w.done(),
                         4, true, "aaaa"});
    }
    // Code-length sequences: a repeat first, and a run of zeros past HLIT + HDIST.
    cases.push_back({"repeat before any length", Dynamic(lit_a, one_dist, {{16, 0}}).w.done(), 1, false, ""});
    {
        std::vector<std::pair<int, int>> cl;
        for (int i = 0; i < 257; ++i) cl.emplace_back(i == 'a' || i == 256 ? 1 : 0, 0);
        cl.emplace_back(18, 0);  // 11 zeros where one length is left
        cases.push_back({"repeat past the end", Dynamic(lit_a, one_dist, cl).w.done(), 1, false, ""});
    }
    for (const Case &c : cases) {
        for (const DeflateTableBits bits : {DeflateTableBits{}, kWalkOnly}) {
            Bytes out;
            EXPECT_EQ(decode(c.stream, c.size, out, bits), c.ok) << c.what;
            EXPECT_EQ(std::string(out.begin(), out.end()), c.output) << c.what;
        }
        // Every proper prefix of an accepted stream runs out of input.
        if (c.ok) {
            for (std::size_t n = 0; n < c.stream.size(); ++n) {
                Bytes out;
                EXPECT_FALSE(decode(Bytes(c.stream.begin(), c.stream.begin() + static_cast<long>(n)), c.size, out)) << c.what << " cut at " << n;
            }
        }
    }
}

TEST(Deflate, HuffmanCodes) {
    QuillmereV4::DeflateHuffman h;
    EXPECT_FALSE(QuillmereV4::build_huffman(std::vector<std::uint8_t>{}, h));
    EXPECT_FALSE(QuillmereV4::build_huffman(std::vector<std::uint8_t>{0, 0}, h));
    EXPECT_FALSE(QuillmereV4::build_huffman(std::vector<std::uint8_t>{16}, h));
    EXPECT_FALSE(QuillmereV4::build_huffman(std::vector<std::uint8_t>{1, 1, 1}, h));
    ASSERT_TRUE(QuillmereV4::build_huffman(std::vector<std::uint8_t>{3, 0, 2, 1, 3}, h));
    EXPECT_EQ(h.counts[0], 1);
    EXPECT_EQ(h.counts[3], 2);
    EXPECT_EQ(h.symbols, (std::vector<std::uint16_t>{3, 2, 0, 4}));
}

// Small valid streams, mutated: the decoder with and without tables (and with tables of a
// random width) must agree on every verdict and output, and where zlib also decodes the
// stream to the same size, with it.
TEST(Deflate, MutatedStreamsDecodeTheSameWithAndWithoutTables) {
    std::mt19937 rng(72);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE};
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes data(rng() % 1025);
        const int alphabet = 2 + static_cast<int>(rng() % 40);
        for (auto &b : data) b = static_cast<std::uint8_t>('a' + rng() % static_cast<unsigned>(alphabet));
        Bytes stream = qmtest::raw_deflate(data, static_cast<int>(rng() % 10), strategies[rng() % 4]);
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits && !stream.empty(); ++e) {
            const std::size_t at = rng() % stream.size();
            switch (rng() % 4) {
            case 0: stream[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            case 1: stream[at] = static_cast<std::uint8_t>(rng()); break;
            case 2: stream.resize(at); break;
            default: stream.insert(stream.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng())); break;
            }
        }
        const std::uint64_t expected = data.size() + (rng() % 8 == 0 ? 1 : 0);
        // Any other table width must agree as well.
        const DeflateTableBits other{static_cast<unsigned>(rng() % 11), static_cast<unsigned>(rng() % 11)};
        Bytes fast, walk, widths, z;
        const bool fast_ok = decode(stream, expected, fast);
        const bool walk_ok = decode(stream, expected, walk, kWalkOnly);
        ASSERT_EQ(fast_ok, walk_ok) << "round " << round;
        ASSERT_TRUE(fast == walk) << "round " << round;
        ASSERT_EQ(decode(stream, expected, widths, other), walk_ok) << "round " << round;
        ASSERT_TRUE(widths == walk) << "round " << round;
        if (fast_ok && zlib_inflate(stream, expected, z)) {
            ASSERT_TRUE(z == fast) << "round " << round;
        }
        accepted += fast_ok;
    }
    // The mutations must leave a fair share of streams decodable, or the table is not tested.
    EXPECT_GT(accepted, 1000);
}

}  // namespace
