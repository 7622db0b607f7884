// The disc builder's framer, checked against properties that do not restate it: the EDC's
// check value and zero Reed-Solomon syndromes of every P and Q codeword.
#include <gtest/gtest.h>

#include <cstring>

#include "disc/disc_builder.h"

namespace {
using qmdisc::Bytes;

// GF(2^8) with polynomial 0x11D, by shifts.
u8 gf_mul(u8 a, u8 b) {
    u8 r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = static_cast<u8>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
        b >>= 1;
    }
    return r;
}

// Both syndromes of a codeword extended by its two parity bytes must be zero.
bool codeword_ok(const std::vector<u8> &w) {
    u8 x = 0, s = 0;
    for (u8 v : w) {
        x ^= v;
        s = static_cast<u8>(gf_mul(s, 2) ^ v);
    }
    return x == 0 && s == 0;
}

void expect_ecc_valid(const u8 *sector, bool mode2) {
    Bytes s(sector, sector + 2352);
    if (mode2) std::memset(s.data() + 12, 0, 4);
    for (int c = 0; c < 86; ++c) {
        std::vector<u8> w;
        for (int k = 0; k < 24; ++k) w.push_back(s[12 + c + 86 * k]);
        w.push_back(s[2076 + c]);
        w.push_back(s[2162 + c]);
        ASSERT_TRUE(codeword_ok(w)) << "P " << c;
    }
    for (int d = 0; d < 52; ++d) {
        std::vector<u8> w;
        for (int k = 0; k < 43; ++k) w.push_back(s[12 + (86 * (d / 2) + (d % 2) + 88 * k) % 2236]);
        w.push_back(s[2248 + d]);
        w.push_back(s[2300 + d]);
        ASSERT_TRUE(codeword_ok(w)) << "Q " << d;
    }
}

TEST(DiscBuilder, EdcCheckValue) {
    const char *text = "123456789";
    EXPECT_EQ(qmdisc::edc_compute(reinterpret_cast<const u8 *>(text), 9), 0x6EC2EDC4u);
}

TEST(DiscBuilder, FramedSectorsCarryHeaderEdcAndValidEcc) {
    Bytes data(2048);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 13 + 7);
    u8 m1[2352], m2[2352];
    qmdisc::frame_mode1(16, data.data(), m1);
    qmdisc::frame_mode2_form1(16, qmdisc::XaSubheader{0, 0, 0x09, 0}, data.data(), m2);

    const u8 header1[4] = {0x00, 0x02, 0x16, 0x01};
    const u8 header2[8] = {0x00, 0x02, 0x16, 0x02, 0x00, 0x00, 0x09, 0x00};
    EXPECT_EQ(std::memcmp(m1 + 12, header1, 4), 0);
    EXPECT_EQ(std::memcmp(m2 + 12, header2, 8), 0);
    EXPECT_EQ(std::memcmp(m2 + 16, m2 + 20, 4), 0);
    EXPECT_EQ(std::memcmp(m1 + 16, data.data(), 2048), 0);
    EXPECT_EQ(std::memcmp(m2 + 24, data.data(), 2048), 0);
    // EDC with the check value's CRC, stored little-endian.
    const u32 e1 = qmdisc::edc_compute(m1, 2064), e2 = qmdisc::edc_compute(m2 + 16, 2056);
    EXPECT_EQ(std::memcmp(m1 + 2064, &e1, 4), 0);
    EXPECT_EQ(std::memcmp(m2 + 2072, &e2, 4), 0);
    expect_ecc_valid(m1, false);
    expect_ecc_valid(m2, true);

    u8 f2[2352];
    const Bytes audio = qmdisc::xa_adpcm_payload(0x04, [](int g, int u, int s) { return static_cast<u8>(g + u + s); });
    qmdisc::frame_mode2_form2(200, qmdisc::XaSubheader{1, 0, 0x64, 0x01}, audio.data(), f2);
    EXPECT_EQ(f2[18], 0x64);
    EXPECT_EQ(std::memcmp(f2 + 24, audio.data(), 2324), 0);
    const u32 e3 = qmdisc::edc_compute(f2 + 16, 2332);
    EXPECT_EQ(std::memcmp(f2 + 2348, &e3, 4), 0);
}

}  // namespace
