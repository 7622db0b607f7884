// A strict decoder of raw DEFLATE streams (RFC 1951, no zlib or gzip wrapper) whose decoded
// size is known beforehand, as it is for the entries of a package ZIP archive. Any malformed
// stream, any attempt to write past the declared size and any final size other than the
// declared one is a failure, reported as false only.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace QuillmereV4 {

// A canonical Huffman code: counts[n] symbols have code length n (counts[0] those without a
// code); symbols are ordered by code length, then by symbol value.
struct DeflateHuffman {
    std::array<std::uint16_t, 16> counts{};
    std::vector<std::uint16_t> symbols;
};

// Builds the code of lengths[symbol]. Fails for a length above 15, for a set without any
// code, and for an over-subscribed set; an incomplete set is accepted (a code it leaves
// unassigned fails when a stream uses it).
bool build_huffman(std::span<const std::uint8_t> lengths, DeflateHuffman &out);

// Widths of the first-level lookup tables that resolve short codes in one step; longer codes
// fall back to the canonical bit-by-bit walk. Width 0 decodes with the walk alone. Every width
// gives the same verdict and output.
struct DeflateTableBits {
    unsigned literal = 9;   // 0 to 10
    unsigned distance = 7;  // 0 to 10
};

// Decodes input[0, length) into out, which must arrive empty and holds exactly expected_size
// bytes after a true result. Bytes after the final block are ignored. Memory grows with what
// the stream can produce, never beyond expected_size.
bool inflate_deflate(const std::uint8_t *input, std::size_t length, std::uint64_t expected_size,
                     std::vector<std::uint8_t> &out, DeflateTableBits table_bits = {});

}  // namespace QuillmereV4
