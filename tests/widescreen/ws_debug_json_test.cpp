// The widescreen JSON fragments: the backdrop ring's window over its last 512 evaluations,
// the record's and the auto-UI state's rank, and both writers held to the buffer size they are given.
#include <cstring>
#include <string>
#include <vector>

#include "widescreen/ws_backdrop_sites.h"
#include "widescreen/ws_debug_json.h"
#include "widescreen/ws_debug_record.h"
#include "widescreen/ws_linked_list.h"
#include "ws_test_util.h"

namespace ws_test {
namespace {

class WsDebugJson : public WsTest {
protected:
    void SetUp() override {
        WsTest::SetUp();
        s_bd_ring_seq = 0;
    }
    void TearDown() override {
        s_bd_ring_seq = 0;
        WsTest::TearDown();
    }
    // Evaluation i (from 1) carries write count i and a 16-bit before value that wraps.
    static void evaluations(int count) {
        for (int i = 1; i <= count; ++i)
            psx_ws_backdrop_ring_note(0x80010000u + 4u * i, 1, i, 0xFFFFu, 0x12345u, 0, 0, 0, 0, 0);
    }
    static std::string ring(int size = 1 << 20) {
        std::vector<char> buf(static_cast<size_t>(size));
        const int n = psx_ws_backdrop_ring_json(buf.data(), size);
        return std::string(buf.data(), static_cast<size_t>(n));
    }
};

TEST_F(WsDebugJson, RingKeepsTheLast512EvaluationsOldestFirst) {
    EXPECT_EQ(ring(), "\"seq\":0,\"n\":0,\"ents\":[]");
    evaluations(600);
    const std::string j = ring();
    EXPECT_EQ(j.rfind("\"seq\":600,\"n\":512,\"ents\":[{\"f\":", 0), 0u) << j.substr(0, 80);
    const size_t first = j.find("\"pc\":");
    EXPECT_EQ(j.find("\"pc\":\"80010164\""), first);  // the 89th: 0x80010000 + 4 * 89
    EXPECT_NE(j.find("\"wc\":89,\"o\":-1,\"fin\":9029,"), std::string::npos);  // 16-bit o and fin
    EXPECT_EQ(j.find("\"wc\":88,"), std::string::npos);
    EXPECT_NE(j.find("\"wc\":600,"), std::string::npos);
    EXPECT_EQ(j.back(), ']');
}

// Sizes 0 to 400 on both writers: nothing past the size, the NUL inside it, and a closing
// bracket whenever the header fits.
TEST_F(WsDebugJson, WritersStayInsideTheirBuffer) {
    evaluations(20);
    ws_ui_prepass_count = 3;
    for (int i = 0; i < 3; ++i) ws_ui_prepass[i] = WsUiItem{};
    ws_ui_rankdrop_count = 2;
    using Fn = int (*)(char *, int);
    for (Fn fn : {Fn{psx_ws_backdrop_ring_json}, Fn{psx_ws_ui_groups_json}}) {
        const int full = fn(std::vector<char>(8192).data(), 8192);
        for (int size = 0; size <= 400; ++size) {
            std::vector<char> buf(static_cast<size_t>(size) + 16, '#');
            const int n = fn(buf.data(), size);
            ASSERT_GE(n, 0);
            ASSERT_LT(n, std::max(size, 1)) << "size " << size;
            for (size_t k = static_cast<size_t>(size); k < buf.size(); ++k) ASSERT_EQ(buf[k], '#') << "size " << size;
            if (size > 0) {
                ASSERT_EQ(buf[static_cast<size_t>(n)], '\0');
            }
            if (size >= full + 1) {
                ASSERT_EQ(n, full);
            }
            if (fn == psx_ws_backdrop_ring_json && size > 30) {
                ASSERT_EQ(buf[static_cast<size_t>(n) - 1], ']') << size;
            }
        }
    }
    ws_ui_prepass_count = 0;
    ws_ui_rankdrop_count = 0;
}

TEST_F(WsDebugJson, RecordAndUiGroupsReportAnEmptyRankAsMinusOne) {
    ws_ui_prepass_rank = 0xFFFF;
    // The configuration reset keeps the rank drops of the last prepass (only the next prepass
    // forgets them), and an earlier test of this process may have run one.
    ws_ui_rankdrop_count = 0;
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    GpuWsDebugInfo rec{};
    gpu_ws_get_debug(&rec);
    gpu_ws_get_debug(nullptr);
    EXPECT_EQ(rec.auto_ui.ot_rank, -1);
    EXPECT_EQ(rec.mode, 2);
    EXPECT_EQ(rec.nw_extra, 106);  // both 53-pixel side offsets at 16:9 native-wide
    EXPECT_EQ(rec.x_margin, 53);
    EXPECT_EQ(rec.backdrop.x[0], 0);  // no evaluation with rectangles yet
    gpu_ws_configure(4, 3, 0, 0, 0);
    char buf[4096];
    const int n = psx_ws_ui_groups_json(buf, sizeof buf);
    const std::string j(buf, static_cast<size_t>(n));
    EXPECT_NE(j.find("\"rank\":-1,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,"), std::string::npos) << j;
    const std::string tail = "\"rank_dropped\":[],\"items\":[]";
    EXPECT_EQ(j.substr(j.size() - tail.size()), tail) << j;
    ws_ui_prepass_rank = 7;
    psx_ws_ui_groups_json(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"rank\":7,"), std::string::npos);
    gpu_ws_get_debug(&rec);
    EXPECT_EQ(rec.auto_ui.ot_rank, 7);
}

}  // namespace
}  // namespace ws_test
