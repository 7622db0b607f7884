// The 8-pixel-wide textured span: the u and v planes stepped in 64-bit lanes, the page words
// gathered, the 4-bit indices looked up in the CLUT by byte shuffles, the opaque texels blended
// into the row. Compiled for AVX2 by a function attribute and called only when the CPU has it.
#include "gpu/sw_span_wide.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace swr {

bool span_wide_available() {
    static const bool ok = __builtin_cpu_supports("avx2");
    return ok;
}

namespace {

// The upper 32 bits of the eight 64-bit lanes lo[0-3], hi[0-3], as eight 32-bit lanes in order.
__attribute__((target("avx2"))) inline __m256i upper_halves(__m256i lo, __m256i hi) {
    const __m256 s = _mm256_shuffle_ps(_mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi), _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_permute4x64_epi64(_mm256_castps_si256(s), _MM_SHUFFLE(3, 1, 2, 0));
}

}  // namespace

__attribute__((target("avx2"))) int span_wide_4bit_raw(u16 *dst, int count, s64 fu, s64 du, s64 fv, s64 dv,
                                                        const u16 *page, int page_x, const u16 clut[16], u16 set_bits,
                                                        bool *wrote) {
    const int n = count & ~7;
    if (n <= 0) return 0;
    const __m256i lanes_u = _mm256_set_epi64x(3 * du, 2 * du, du, 0);
    const __m256i lanes_v = _mm256_set_epi64x(3 * dv, 2 * dv, dv, 0);
    __m256i u_lo = _mm256_add_epi64(_mm256_set1_epi64x(fu), lanes_u);
    __m256i u_hi = _mm256_add_epi64(_mm256_set1_epi64x(fu + 4 * du), lanes_u);
    __m256i v_lo = _mm256_add_epi64(_mm256_set1_epi64x(fv), lanes_v);
    __m256i v_hi = _mm256_add_epi64(_mm256_set1_epi64x(fv + 4 * dv), lanes_v);
    const __m256i step_u = _mm256_set1_epi64x(8 * du), step_v = _mm256_set1_epi64x(8 * dv);

    // The CLUT's low and high bytes as 16-byte tables in both halves; an index lane keeps its
    // byte 0 and sets the top bit of the others, which the shuffle turns into zeros.
    alignas(16) u8 lo_bytes[16], hi_bytes[16];
    for (int i = 0; i < 16; ++i) {
        lo_bytes[i] = static_cast<u8>(clut[i]);
        hi_bytes[i] = static_cast<u8>(clut[i] >> 8);
    }
    const __m256i table_lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(lo_bytes)));
    const __m256i table_hi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(hi_bytes)));
    const __m256i byte0_only = _mm256_set1_epi32(static_cast<int>(0x80808000u));
    const __m256i k255 = _mm256_set1_epi32(255), k15 = _mm256_set1_epi32(15), k3 = _mm256_set1_epi32(3);
    const __m256i k1 = _mm256_set1_epi32(1), base_x = _mm256_set1_epi32(page_x);
    const __m128i set16 = _mm_set1_epi16(static_cast<short>(set_bits)), ones = _mm_set1_epi16(-1);
    const int *words = reinterpret_cast<const int *>(page);
    int any = 0;
    for (int i = 0; i < n; i += 8) {
        const __m256i u = _mm256_and_si256(upper_halves(u_lo, u_hi), k255);
        const __m256i v = _mm256_and_si256(upper_halves(v_lo, v_hi), k255);
        u_lo = _mm256_add_epi64(u_lo, step_u);
        u_hi = _mm256_add_epi64(u_hi, step_u);
        v_lo = _mm256_add_epi64(v_lo, step_v);
        v_hi = _mm256_add_epi64(v_hi, step_v);
        // The page word v * 1024 + page_x + u / 4, read as the aligned 32 bits holding it.
        const __m256i word_at =
            _mm256_add_epi32(_mm256_slli_epi32(v, 10), _mm256_add_epi32(base_x, _mm256_srli_epi32(u, 2)));
        const __m256i pair = _mm256_i32gather_epi32(words, _mm256_srli_epi32(word_at, 1), 4);
        const __m256i word = _mm256_srlv_epi32(pair, _mm256_slli_epi32(_mm256_and_si256(word_at, k1), 4));
        const __m256i index =
            _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_slli_epi32(_mm256_and_si256(u, k3), 2)), k15);
        const __m256i pick = _mm256_or_si256(index, byte0_only);
        const __m256i texel = _mm256_or_si256(_mm256_shuffle_epi8(table_lo, pick),
                                              _mm256_slli_epi32(_mm256_shuffle_epi8(table_hi, pick), 8));
        const __m128i t16 = _mm_packus_epi32(_mm256_castsi256_si128(texel), _mm256_extracti128_si256(texel, 1));
        const __m128i opaque = _mm_xor_si128(_mm_cmpeq_epi16(t16, _mm_setzero_si128()), ones);
        __m128i *out = reinterpret_cast<__m128i *>(dst + i);
        _mm_storeu_si128(out, _mm_blendv_epi8(_mm_loadu_si128(out), _mm_or_si128(t16, set16), opaque));
        any |= _mm_movemask_epi8(opaque);
    }
    if (any) *wrote = true;
    return n;
}

}  // namespace swr

#else

namespace swr {

bool span_wide_available() { return false; }

int span_wide_4bit_raw(u16 *, int, s64, s64, s64, s64, const u16 *, int, const u16 *, u16, bool *) { return 0; }

}  // namespace swr

#endif
