// The 8-pixel-wide textured span: the u and v planes stepped in 64-bit lanes, the page words
// gathered, 4-bit indices looked up in the CLUT by byte shuffles and 8-bit ones gathered from
// it, the opaque texels blended into the row. Compiled for AVX2 by a target pragma and called
// only when the CPU has it.
#include "gpu/sw_span_wide.h"

namespace swr {

void span_wide_steps(WideTexture &tex, s64 du, s64 dv) {
    // Products that may wrap, as the lanes past a span may (their values are masked off).
    auto times = [](s64 d, u64 k) { return static_cast<s64>(static_cast<u64>(d) * k); };
    for (u64 k = 0; k < 8; ++k) {
        tex.lanes_u[k] = times(du, k);
        tex.lanes_v[k] = times(dv, k);
    }
    tex.group_u = times(du, 8);
    tex.group_v = times(dv, 8);
}

}  // namespace swr

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace swr {

bool span_wide_available() {
    static const bool ok = __builtin_cpu_supports("avx2");
    return ok;
}

// Everything from here to the pop is compiled for AVX2 (clang takes it as an attribute on
// every function in between).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

// The upper 32 bits of the eight 64-bit lanes lo[0-3], hi[0-3], as eight 32-bit lanes in order.
inline __m256i upper_halves(__m256i lo, __m256i hi) {
    const __m256 s = _mm256_shuffle_ps(_mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi), _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_permute4x64_epi64(_mm256_castps_si256(s), _MM_SHUFFLE(3, 1, 2, 0));
}

// base[i] for eight indices, each read as the aligned 32 bits holding it (base 4-byte aligned,
// so the read never leaves the array base[i] lies in). Upper 16 bits not cleared.
inline __m256i gather16(const u16 *base, __m256i i) {
    const __m256i pair = _mm256_i32gather_epi32(reinterpret_cast<const int *>(base), _mm256_srli_epi32(i, 1), 4);
    return _mm256_srlv_epi32(pair, _mm256_slli_epi32(_mm256_and_si256(i, _mm256_set1_epi32(1)), 4));
}

}  // namespace

template <int Depth>
int span_wide_raw(u16 *dst, int count, s64 fu, s64 fv, const WideTexture &tex, u16 set_bits, bool tail, bool *wrote) {
    const int full = count & ~7, rest = count & 7;
    const int end = tail && rest ? full + 8 : full;
    if (end <= 0) return 0;
    // Lane k starts at f + k d: the same integers the scalar loop reaches by adding d. Lanes
    // past the span may wrap (their values are masked off).
    const __m256i start_u = _mm256_set1_epi64x(fu), start_v = _mm256_set1_epi64x(fv);
    __m256i u_lo = _mm256_add_epi64(start_u, _mm256_load_si256(reinterpret_cast<const __m256i *>(tex.lanes_u)));
    __m256i u_hi = _mm256_add_epi64(start_u, _mm256_load_si256(reinterpret_cast<const __m256i *>(tex.lanes_u + 4)));
    __m256i v_lo = _mm256_add_epi64(start_v, _mm256_load_si256(reinterpret_cast<const __m256i *>(tex.lanes_v)));
    __m256i v_hi = _mm256_add_epi64(start_v, _mm256_load_si256(reinterpret_cast<const __m256i *>(tex.lanes_v + 4)));
    const __m256i step_u = _mm256_set1_epi64x(tex.group_u), step_v = _mm256_set1_epi64x(tex.group_v);

    // 4-bit: the CLUT's byte tables in both halves; an index lane keeps its byte 0 and sets the
    // top bit of the others, which the shuffle turns into zeros.
    __m256i table_lo = _mm256_setzero_si256(), table_hi = _mm256_setzero_si256();
    if constexpr (Depth == 0) {
        table_lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(tex.clut_lo)));
        table_hi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(tex.clut_hi)));
    }
    const __m256i byte0_only = _mm256_set1_epi32(static_cast<int>(0x80808000u));
    const __m256i k255 = _mm256_set1_epi32(255), k15 = _mm256_set1_epi32(15), k3 = _mm256_set1_epi32(3);
    const __m256i k1 = _mm256_set1_epi32(1), k1023 = _mm256_set1_epi32(1023), kffff = _mm256_set1_epi32(0xFFFF);
    const __m256i base_x = _mm256_set1_epi32(tex.page_x), clut_x = _mm256_set1_epi32(tex.clut_x);
    const __m128i set16 = _mm_set1_epi16(static_cast<short>(set_bits)), ones = _mm_set1_epi16(-1);
    const __m128i lane = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
    int any = 0;
    for (int i = 0; i < end; i += 8) {
        const __m256i u = _mm256_and_si256(upper_halves(u_lo, u_hi), k255);
        const __m256i v = _mm256_and_si256(upper_halves(v_lo, v_hi), k255);
        u_lo = _mm256_add_epi64(u_lo, step_u);
        u_hi = _mm256_add_epi64(u_hi, step_u);
        v_lo = _mm256_add_epi64(v_lo, step_v);
        v_hi = _mm256_add_epi64(v_hi, step_v);
        const __m256i row_at = _mm256_slli_epi32(v, 10);
        __m256i texel;
        if constexpr (Depth == 0) {
            // The word v * 1024 + page_x + u / 4 (never wrapping), its nibble looked up.
            const __m256i x = _mm256_add_epi32(base_x, _mm256_srli_epi32(u, 2));
            const __m256i word = gather16(tex.page, _mm256_add_epi32(row_at, x));
            const __m256i index =
                _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_slli_epi32(_mm256_and_si256(u, k3), 2)), k15);
            const __m256i pick = _mm256_or_si256(index, byte0_only);
            texel = _mm256_or_si256(_mm256_shuffle_epi8(table_lo, pick),
                                    _mm256_slli_epi32(_mm256_shuffle_epi8(table_hi, pick), 8));
        } else if constexpr (Depth == 1) {
            const __m256i x = _mm256_and_si256(_mm256_add_epi32(base_x, _mm256_srli_epi32(u, 1)), k1023);
            const __m256i word = gather16(tex.page, _mm256_add_epi32(row_at, x));
            const __m256i index =
                _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_slli_epi32(_mm256_and_si256(u, k1), 3)), k255);
            texel = _mm256_and_si256(gather16(tex.clut_row, _mm256_and_si256(_mm256_add_epi32(clut_x, index), k1023)),
                                     kffff);
        } else {
            const __m256i x = _mm256_and_si256(_mm256_add_epi32(base_x, u), k1023);
            texel = _mm256_and_si256(gather16(tex.page, _mm256_add_epi32(row_at, x)), kffff);
        }
        const __m128i t16 = _mm_packus_epi32(_mm256_castsi256_si128(texel), _mm256_extracti128_si256(texel, 1));
        __m128i opaque = _mm_xor_si128(_mm_cmpeq_epi16(t16, _mm_setzero_si128()), ones);
        if (i == full) opaque = _mm_and_si128(opaque, _mm_cmplt_epi16(lane, _mm_set1_epi16(static_cast<short>(rest))));
        __m128i *out = reinterpret_cast<__m128i *>(dst + i);
        _mm_storeu_si128(out, _mm_blendv_epi8(_mm_loadu_si128(out), _mm_or_si128(t16, set16), opaque));
        any |= _mm_movemask_epi8(opaque);
    }
    if (any) *wrote = true;
    return tail ? count : full;
}

template int span_wide_raw<0>(u16 *, int, s64, s64, const WideTexture &, u16, bool, bool *);
template int span_wide_raw<1>(u16 *, int, s64, s64, const WideTexture &, u16, bool, bool *);
template int span_wide_raw<2>(u16 *, int, s64, s64, const WideTexture &, u16, bool, bool *);

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace swr

#else

namespace swr {

bool span_wide_available() { return false; }

template <int Depth>
int span_wide_raw(u16 *, int, s64, s64, const WideTexture &, u16, bool, bool *) {
    return 0;
}

template int span_wide_raw<0>(u16 *, int, s64, s64, const WideTexture &, u16, bool, bool *);
template int span_wide_raw<1>(u16 *, int, s64, s64, const WideTexture &, u16, bool, bool *);
template int span_wide_raw<2>(u16 *, int, s64, s64, const WideTexture &, u16, bool, bool *);

}  // namespace swr

#endif
