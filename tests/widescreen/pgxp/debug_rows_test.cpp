// The PGXP rows of the debug server after the pgxp_tri guest program ran with PGXP on: the
// triangle ring names both packets with their precise vertices, the store ring the stores
// that built them, the shadows the packet words, the word-miss ring a failed lookup; and the
// switches row applies and reads back every setting.
#include <string>
#include <vector>

#include "../../diag/watch/run_line.h"
#include "core/gte/gte_precision.h"
#include "pgxp_fixture.h"

namespace pgxp_test {
namespace {

using dbgtest::run;
using dbgtest::run_json;
using qmtest::Json;

std::string hex8(u32 v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

class PgxpRows : public PgxpTest {
protected:
    void TearDown() override {
        gte_geometry_correction_set(0);
        PgxpTest::TearDown();
    }
};

TEST_F(PgxpRows, RingsAndShadowsOfTheGuestsTriangles) {
    gte_geometry_correction_set(1);
    const char *left_box = "{\"id\":1,\"cmd\":\"pgxp_tri_ring\",\"x0\":0,\"x1\":99,\"count\":16384}";
    const u64 left_before = run_json(left_box)["count"].u64();
    ASSERT_NO_FATAL_FAILURE(run_pgxp_tri(m, false));
    // The DMA addresses of the packets, and packet A as the guest stored into it.
    const u32 packet_a = m.mailbox(8) & 0x00FFFFFFu, packet_b = m.mailbox(9) & 0x00FFFFFFu, stored_a = m.mailbox(8);

    // Newest last; both flat triangles with all three vertices from memory shadows.
    const Json tri = run_json("{\"id\":1,\"cmd\":\"pgxp_tri_ring\",\"count\":2}");
    ASSERT_EQ(tri["count"].u64(), 2u) << run("{\"id\":1,\"cmd\":\"pgxp_tri_ring\",\"count\":2}");
    EXPECT_LT(tri["tris"][0]["seq"].u64(), tri["tris"][1]["seq"].u64());
    EXPECT_EQ(tri["tris"][0]["a"].text, hex8(packet_a));
    EXPECT_EQ(tri["tris"][1]["a"].text, hex8(packet_b));
    const Json &v0 = tri["tris"][1]["v"][0];
    EXPECT_EQ(tri["tris"][1]["op"].text, "0x20");
    EXPECT_EQ(v0[0].u64(), 1u);                             // word index in the packet
    EXPECT_EQ(v0[2].text, "100");                            // native x
    EXPECT_EQ(v0[4].text, std::to_string(fx(100.5)));        // precise x, 16.16
    EXPECT_EQ(v0[6].u64(), 2u);                              // from the memory shadow
    EXPECT_EQ(v0[7].u64(), 1000u);                           // depth
    // The box test looks at native vertices (x 100 and 160); "count":0 lists one triangle; the
    // frame and pass filters keep what they name.
    EXPECT_EQ(run_json(left_box)["count"].u64(), left_before);
    EXPECT_GE(run_json("{\"id\":1,\"cmd\":\"pgxp_tri_ring\",\"x0\":150,\"x1\":170}")["count"].u64(), 2u);
    EXPECT_EQ(run_json("{\"id\":1,\"cmd\":\"pgxp_tri_ring\",\"count\":0}")["count"].u64(), 1u);
    const std::string frame = tri["tris"][1]["f"].text;
    const Json same_frame = run_json("{\"id\":1,\"cmd\":\"pgxp_tri_ring\",\"pass\":0,\"frame\":" + frame + "}");
    ASSERT_GE(same_frame["count"].u64(), 2u);
    for (const Json &t : same_frame["tris"].items) {
        EXPECT_EQ(t["f"].text, frame);
        EXPECT_EQ(t["pass"].u64(), 0u);
    }

    // The stores into packet A's vertex words: SWC2.
    char keys[96];
    std::snprintf(keys, sizeof keys, "\"addr_lo\":\"%X\",\"addr_hi\":\"%X\",\"count\":3", stored_a + 4, stored_a + 16);
    const Json st = run_json(std::string("{\"id\":2,\"cmd\":\"pgxp_store_ring\",") + keys + "}");
    ASSERT_EQ(st["count"].u64(), 3u) << keys;
    for (const Json &s : st["stores"].items) {
        EXPECT_EQ(s["op"].text, "0x3A");
        EXPECT_EQ(s["src_live"].u64(), 1u);
    }
    EXPECT_EQ(st["stores"][0]["a"].text, hex8(stored_a + 4));
    // The upper bound is exclusive.
    std::snprintf(keys, sizeof keys, "\"addr_lo\":\"%X\",\"addr_hi\":\"%X\"", stored_a + 4, stored_a + 8);
    const Json one = run_json(std::string("{\"id\":2,\"cmd\":\"pgxp_store_ring\",") + keys + "}");
    ASSERT_GE(one["count"].u64(), 1u);
    for (const Json &s : one["stores"].items) EXPECT_EQ(s["a"].text, hex8(stored_a + 4));

    // Packet B's three vertex words in memory; "GPR" is no register space.
    std::snprintf(keys, sizeof keys, "\"addr\":\"%X\",\"count\":3", packet_b + 4);
    const Json sh = run_json(std::string("{\"id\":3,\"cmd\":\"pgxp_shadow\",") + keys + "}");
    ASSERT_EQ(sh["slots"].items.size(), 3u);
    EXPECT_EQ(sh["slots"][0]["key"].text, hex8(packet_b + 4));
    EXPECT_EQ(sh["slots"][0]["live"].u64(), 1u);
    EXPECT_EQ(sh["slots"][0]["value"].text, hex8(m.word(m.mailbox(9) + 4)));
    EXPECT_EQ(sh["slots"][0]["x16"].text, std::to_string(fx(100.5)));
    EXPECT_EQ(sh["slots"][2]["z"].u64(), 1000u);
    EXPECT_EQ(run_json("{\"id\":3,\"cmd\":\"pgxp_shadow\",\"space\":\"gpr\",\"index\":32,\"count\":5}")["slots"].items.size(),
              2u);  // HI and LO, then the register file ends
    EXPECT_EQ(run_json("{\"id\":3,\"cmd\":\"pgxp_shadow\",\"space\":\"GPR\",\"index\":32,\"addr\":\"80000000\"}")["slots"][0]
                  ["key"].text,
              "0x80000000");

    // A lookup of a word nothing tracked is the newest miss.
    const u64 misses = run_json("{\"id\":4,\"cmd\":\"pgxp_miss_ring\"}")["total"].u64();
    pgxp_load_precise_word(0x80001230u, 0x12345678u, nullptr, nullptr, nullptr);
    const Json miss = run_json("{\"id\":4,\"cmd\":\"pgxp_miss_ring\",\"count\":1}");
    EXPECT_EQ(miss["total"].u64(), misses + 1);
    ASSERT_EQ(miss["entries"].items.size(), 1u);
    EXPECT_EQ(miss["entries"][0]["addr"].text, "0x80001230");
    EXPECT_EQ(miss["entries"][0]["packet"].text, "0x12345678");
    EXPECT_EQ(miss["entries"][0]["reason"].text, "untracked");
    EXPECT_EQ(run_json("{\"id\":4,\"cmd\":\"pgxp_miss_ring\",\"count\":-3}")["entries"].items.size(), 0u);

    // The counters in record order, the word counters in their own object.
    const Json gc = run_json("{\"id\":5,\"cmd\":\"geom_correction\"}");
    const Json &p = gc["pgxp"];
    EXPECT_EQ(p["enabled"].u64(), 1u);
    EXPECT_EQ(p["produced"].u64(), stat(PGXP_STAT_PRODUCED));
    EXPECT_EQ(p["tri_precise"].u64(), stat(PGXP_STAT_TRI_PRECISE));
    EXPECT_GT(p["tri_precise"].u64(), 0u);
    EXPECT_EQ(p["word"]["lookups"].u64(), stat(PGXP_STAT_WORD_LOOKUPS));
    EXPECT_EQ(p["word"]["untracked"].u64(), stat(PGXP_STAT_WORD_UNTRACKED));
    EXPECT_EQ(p.keys().size(), 6u + 21u + 1u);
    EXPECT_EQ(p["word"].keys(), (std::vector<std::string>{"lookups", "hit", "untracked", "mismatch", "partial", "no_z"}));
}

TEST_F(PgxpRows, SwitchesApplyInOrderAndReadBack) {
    const Json on = run_json(
        "{\"id\":1,\"cmd\":\"pgxp\",\"cpu_mode\":1,\"position_fallback\":1,\"preserve_projection\":1,\"culling\":1,"
        "\"tolerance\": \"0.25\"}");
    EXPECT_EQ(on["cpu_mode"].u64(), 1u);
    EXPECT_EQ(on["position_fallback"].u64(), 1u);
    EXPECT_EQ(on["preserve_projection"].u64(), 1u);
    EXPECT_EQ(on["culling"].u64(), 1u);
    EXPECT_EQ(on["tolerance"].text, "0.250");
    EXPECT_EQ(on.keys(), (std::vector<std::string>{"id", "ok", "enabled", "cpu_mode", "tolerance", "position_fallback",
                                                   "preserve_projection", "culling", "suppress", "active",
                                                   "depth_buffer", "depth_tris", "depth_clears", "seam_tris",
                                                   "depth_clear_reasons"}));
    // Keys below 0 or not numbers change nothing; a tolerance that is no number neither.
    const Json same = run_json("{\"id\":1,\"cmd\":\"pgxp\",\"cpu_mode\":-1,\"culling\":\"x\",\"tolerance\":\"x\"}");
    EXPECT_EQ(same["cpu_mode"].u64(), 1u);
    EXPECT_EQ(same["culling"].u64(), 1u);
    EXPECT_EQ(same["tolerance"].text, "0.250");
    const Json off = run_json("{\"id\":1,\"cmd\":\"pgxp\",\"cpu_mode\":0,\"geometry\":1}");
    EXPECT_EQ(off["cpu_mode"].u64(), 0u);
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    pgxp_suppress_begin();
    EXPECT_EQ(run_json("{\"id\":1,\"cmd\":\"pgxp\"}")["suppress"].u64(), 1u);
    EXPECT_EQ(run_json("{\"id\":1,\"cmd\":\"pgxp\"}")["active"].u64(), 0u);
    pgxp_suppress_end();
}

}  // namespace
}  // namespace pgxp_test
