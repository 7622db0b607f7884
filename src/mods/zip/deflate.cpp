#include "mods/zip/deflate.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

namespace QuillmereV4 {
namespace {

// Base values and extra bit counts of the length codes 257 to 285 and the distance codes 0 to
// 29, and the order in which a dynamic block stores its code length code lengths.
constexpr std::uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                             33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Each input bit yields at most 129 output bytes: a length of 258 needs a literal/length code
// and a distance code of at least one bit each. A stream cannot earn more output than this.
constexpr std::uint64_t kMaxBytesPerInputByte = 1032;

constexpr unsigned kMaxTableBits = 10;

std::uint32_t reverse_bits(std::uint32_t code, unsigned len) {
    std::uint32_t r = 0;
    for (unsigned i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

// Bits are taken least significant first. The buffer holds `count` valid bits; bits above
// them are either the true next input bits or zero, never anything else.
struct BitReader {
    const std::uint8_t *p;
    const std::uint8_t *end;
    std::uint64_t buf = 0;
    unsigned count = 0;

    void refill() {
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
            buf |= word << count;
            p += (63 - count) >> 3;
            count |= 56;
        } else {
            while (count <= 56 && p < end) {
                buf |= std::uint64_t{*p++} << count;
                count += 8;
            }
        }
    }
    // At least n (<= 32) bits available; false when the input ends first.
    bool ensure(unsigned n) {
        if (count < n) refill();
        return count >= n;
    }
    std::uint32_t take(unsigned n) {
        const auto v = static_cast<std::uint32_t>(buf & ((std::uint64_t{1} << n) - 1));
        buf >>= n;
        count -= n;
        return v;
    }
};

// A Huffman code with its first-level table: entry = code length << 16 | symbol for every
// index whose low bits start with a code of at most `bits` bits; 0 where only the walk can
// tell (a longer code, or none).
struct Decoder {
    DeflateHuffman code;
    unsigned bits = 0;
    std::array<std::uint32_t, std::size_t{1} << kMaxTableBits> table;

    void build_table(unsigned width) {
        bits = width;
        if (bits == 0) return;
        const std::uint32_t size = std::uint32_t{1} << bits;
        std::fill_n(table.begin(), size, 0u);
        std::uint32_t first = 0;
        std::size_t index = 0;
        for (unsigned len = 1; len <= bits; ++len) {
            for (std::uint32_t k = 0; k < code.counts[len]; ++k) {
                // Codes are sent most significant bit first, so the table is indexed by the
                // bit-reversed code.
                const std::uint32_t reversed = reverse_bits(first + k, len);
                const std::uint32_t entry = (len << 16) | code.symbols[index + k];
                for (std::uint32_t at = reversed; at < size; at += std::uint32_t{1} << len) table[at] = entry;
            }
            index += code.counts[len];
            first = (first + code.counts[len]) << 1;
        }
    }
};

// The canonical walk: one bit at a time, comparing against the first code of each length.
int walk(const DeflateHuffman &h, BitReader &br) {
    int code = 0, first = 0, index = 0;
    for (int n = 1; n <= 15; ++n) {
        if (!br.ensure(1)) return -1;
        code |= static_cast<int>(br.take(1));
        const int count = h.counts[n];
        if (code - first < count) return h.symbols[index + code - first];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

inline int decode(const Decoder &d, BitReader &br) {
    if (d.bits != 0) {
        if (br.count < d.bits) br.refill();
        const std::uint32_t entry = d.table[br.buf & ((std::uint64_t{1} << d.bits) - 1)];
        const unsigned len = entry >> 16;
        if (len != 0 && len <= br.count) {
            br.buf >>= len;
            br.count -= len;
            return static_cast<int>(entry & 0xFFFF);
        }
    }
    return walk(d.code, br);
}

class Inflater {
  public:
    Inflater(const std::uint8_t *input, std::size_t length, std::size_t expected, std::vector<std::uint8_t> &out,
             DeflateTableBits widths)
        : br_{input, input + length}, expected_(expected), vec_(out),
          literal_bits_(std::min(widths.literal, kMaxTableBits)),
          distance_bits_(std::min(widths.distance, kMaxTableBits)) {
        const std::uint64_t earned = length > std::numeric_limits<std::uint64_t>::max() / kMaxBytesPerInputByte
                                         ? std::numeric_limits<std::uint64_t>::max()
                                         : std::uint64_t{length} * kMaxBytesPerInputByte;
        cap_ = static_cast<std::size_t>(std::min<std::uint64_t>(expected, earned));
        vec_.clear();
        vec_.reserve(cap_);
    }

    bool run() {
        bool final_block = false;
        while (!final_block) {
            if (!br_.ensure(3)) return false;
            final_block = br_.take(1) != 0;
            const std::uint32_t type = br_.take(2);
            bool ok = false;
            if (type == 0) {
                ok = stored_block();
            } else if (type == 1) {
                ok = fixed_tables() && codes();
            } else if (type == 2) {
                ok = dynamic_tables() && codes();
            }
            if (!ok) return false;
        }
        if (pos_ != expected_) return false;
        vec_.resize(pos_);
        return true;
    }

  private:
    // Makes room for `need` more bytes where the stream may still earn them.
    bool room(std::size_t need) {
        if (vec_.size() - pos_ >= need) return true;
        const std::size_t grown = std::max({vec_.size() * 2, pos_ + need + 8, std::size_t{1} << 16});
        vec_.resize(std::min(cap_, grown));
        out_ = vec_.data();
        return vec_.size() - pos_ >= need;
    }

    bool stored_block() {
        br_.take(br_.count & 7);
        if (!br_.ensure(32)) return false;
        const std::uint32_t len = br_.take(16);
        const std::uint32_t nlen = br_.take(16);
        if ((len ^ 0xFFFF) != nlen || len > expected_ - pos_) return false;
        // Whole bytes still in the buffer have not been consumed: step back over them.
        const std::uint8_t *from = br_.p - br_.count / 8;
        br_.buf = 0;
        br_.count = 0;
        if (static_cast<std::size_t>(br_.end - from) < len || !room(len)) return false;
        if (len != 0) std::memcpy(out_ + pos_, from, len);
        pos_ += len;
        br_.p = from + len;
        return true;
    }

    bool fixed_tables() {
        std::uint8_t lengths[288 + 32];
        std::fill_n(lengths, 144, 8);
        std::fill_n(lengths + 144, 112, 9);
        std::fill_n(lengths + 256, 24, 7);
        std::fill_n(lengths + 280, 8, 8);
        std::fill_n(lengths + 288, 32, 5);
        return make(literal_, std::span(lengths, 288), literal_bits_) &&
               make(distance_, std::span(lengths + 288, 32), distance_bits_);
    }

    bool dynamic_tables() {
        if (!br_.ensure(14)) return false;
        const unsigned hlit = br_.take(5) + 257;
        const unsigned hdist = br_.take(5) + 1;
        const unsigned hclen = br_.take(4) + 4;
        std::uint8_t code_lengths[19] = {};
        for (unsigned i = 0; i < hclen; ++i) {
            if (!br_.ensure(3)) return false;
            code_lengths[order[i]] = static_cast<std::uint8_t>(br_.take(3));
        }
        if (!make(lengths_code_, std::span(code_lengths, 19), distance_bits_)) return false;

        std::uint8_t lengths[288 + 32];
        const unsigned total = hlit + hdist;
        unsigned n = 0;
        while (n < total) {
            const int sym = decode(lengths_code_, br_);
            if (sym < 0) return false;
            if (sym < 16) {
                lengths[n++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            std::uint8_t value = 0;
            unsigned repeat;
            if (sym == 16) {
                if (n == 0 || !br_.ensure(2)) return false;
                value = lengths[n - 1];
                repeat = 3 + br_.take(2);
            } else if (sym == 17) {
                if (!br_.ensure(3)) return false;
                repeat = 3 + br_.take(3);
            } else {
                if (!br_.ensure(7)) return false;
                repeat = 11 + br_.take(7);
            }
            if (repeat > total - n) return false;
            std::fill_n(lengths + n, repeat, value);
            n += repeat;
        }
        return make(literal_, std::span(lengths, hlit), literal_bits_) &&
               make(distance_, std::span(lengths + hlit, hdist), distance_bits_);
    }

    static bool make(Decoder &d, std::span<const std::uint8_t> lengths, unsigned bits) {
        if (!build_huffman(lengths, d.code)) return false;
        d.build_table(bits);
        return true;
    }

    // The compressed data of one block, up to its end-of-block symbol.
    bool codes() {
        for (;;) {
            if (br_.count < 48) br_.refill();
            const int sym = decode(literal_, br_);
            if (sym < 0) return false;
            if (sym < 256) {
                if (pos_ >= expected_ || !room(1)) return false;
                out_[pos_++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            if (sym == 256) return true;
            if (sym > 285) return false;
            const unsigned li = static_cast<unsigned>(sym) - 257;
            if (!br_.ensure(length_extra[li])) return false;
            const std::size_t len = length_base[li] + br_.take(length_extra[li]);
            const int ds = decode(distance_, br_);
            if (ds < 0 || ds > 29) return false;
            if (!br_.ensure(distance_extra[ds])) return false;
            const std::size_t dist = distance_base[ds] + br_.take(distance_extra[ds]);
            if (dist > pos_ || len > expected_ - pos_ || !room(len)) return false;
            copy_match(len, dist);
        }
    }

    void copy_match(std::size_t len, std::size_t dist) {
        std::uint8_t *dst = out_ + pos_;
        const std::uint8_t *src = dst - dist;
        if (dist >= 8 && vec_.size() - pos_ >= len + 8) {
            // Eight bytes at a time; a chunk never overlaps its source, and the few bytes
            // written past the match are rewritten by whatever follows.
            for (std::size_t i = 0; i < len; i += 8) std::memcpy(dst + i, src + i, 8);
        } else if (dist == 1) {
            std::memset(dst, *src, len);
        } else {
            for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
        }
        pos_ += len;
    }

    BitReader br_;
    std::size_t expected_;
    std::size_t cap_ = 0;
    std::vector<std::uint8_t> &vec_;
    std::uint8_t *out_ = nullptr;
    std::size_t pos_ = 0;
    unsigned literal_bits_;
    unsigned distance_bits_;
    Decoder literal_;
    Decoder distance_;
    Decoder lengths_code_;
};

}  // namespace

bool build_huffman(std::span<const std::uint8_t> lengths, DeflateHuffman &out) {
    out.counts.fill(0);
    out.symbols.clear();
    if (lengths.size() > 288) return false;  // no DEFLATE alphabet is larger
    for (const std::uint8_t len : lengths) {
        if (len > 15) return false;
        ++out.counts[len];
    }
    if (out.counts[0] == lengths.size()) return false;
    int left = 1;
    for (int n = 1; n <= 15; ++n) {
        left = 2 * left - out.counts[n];
        if (left < 0) return false;
    }
    std::array<std::uint16_t, 16> position{};
    for (int n = 1; n < 15; ++n) position[n + 1] = static_cast<std::uint16_t>(position[n] + out.counts[n]);
    out.symbols.resize(lengths.size() - out.counts[0]);
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        if (lengths[symbol] != 0) out.symbols[position[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    }
    return true;
}

bool inflate_deflate(const std::uint8_t *input, std::size_t length, std::uint64_t expected_size,
                     std::vector<std::uint8_t> &out, DeflateTableBits table_bits) {
    if (expected_size > out.max_size()) return false;
    try {
        Inflater inflater(input, length, static_cast<std::size_t>(expected_size), out, table_bits);
        if (inflater.run()) return true;
    } catch (const std::bad_alloc &) {
        // Out of memory for what the stream declared: a refusal like any other.
    }
    out.clear();
    return false;
}

}  // namespace QuillmereV4
