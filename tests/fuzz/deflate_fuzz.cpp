// Raw DEFLATE streams as the ZIP reader inflates them: the first three bytes give the declared
// size (up to 16 MiB), the rest is the stream. Every lookup table width must give the same
// verdict and bytes, and a stream that both the decoder and zlib accept must give both the
// same bytes (zlib refuses some streams the decoder takes, such as incomplete codes left
// unused).
#include <zlib.h>

#include "util/types.h"
#include "fuzz_support.h"
#include "mods/zip/deflate.h"

namespace {

bool zlib_inflate(const u8 *in, size_t length, size_t expected, std::vector<u8> &out) {
    out.assign(expected + 1, 0);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<u8 *>(in);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

void expect(bool holds, const char *what) { qmfuzz::expect(holds, "deflate", what); }

}  // namespace

QM_FUZZ_TARGET(deflate) {
    if (size < 3) return;
    const u64 expected = data[0] | data[1] << 8 | u64{data[2]} << 16;
    const u8 *stream = data + 3;
    const size_t length = size - 3;
    std::vector<u8> fast, walked, reference;
    const bool ok = QuillmereV4::inflate_deflate(stream, length, expected, fast);
    const bool ok_walk = QuillmereV4::inflate_deflate(stream, length, expected, walked, {0, 0});
    expect(ok == ok_walk, "table widths disagree on the verdict");
    if (!ok) return;
    expect(fast == walked, "table widths disagree on the bytes");
    expect(fast.size() == expected, "accepted a stream of another size");
    if (zlib_inflate(stream, length, expected, reference)) expect(reference == fast, "zlib inflates it otherwise");
}
