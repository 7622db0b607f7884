// The backdrop-extension detector on its grid, and the primitive census with its CSV dump.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/bus/bus.h"
#include "core/check/lockstep.h"
#include "util/debug_rings.h"
#include "gpu/gpu.h"
#include "widescreen/ws_bdx.h"
#include "widescreen/ws_census.h"
#include "support.h"
#include "ws_test_util.h"

namespace ws_test {
namespace {

class WsBdx : public WsTest {
protected:
    void SetUp() override {
        WsTest::SetUp();
        gpu_ws_configure(16, 9, 0, 0, 2);
        gp0_cmd_source_addr = GP0_SOURCE_UNKNOWN;
    }
    // A textured sprite fed as the GPU core's command step feeds it.
    static void sprite(s32 x, s32 y, s32 w, s32 h) {
        gp0_cmd_buf[0] = 0x64808080u;
        gp0_cmd_buf[1] = static_cast<u32>(y) << 16 | (static_cast<u32>(x) & 0xFFFFu);
        gp0_cmd_buf[2] = 0;
        gp0_cmd_buf[3] = static_cast<u32>(h) << 16 | static_cast<u32>(w);
        gp0_words_needed = 4;
        ws_bdx_command(0x64);
    }
    // The frame's first polygon ends its rectangle phase.
    static void polygon() {
        gp0_cmd_buf[0] = 0x20000000u;
        ws_bdx_command(0x20);
    }
    // One frame whose sprites cover the 4:3 area and nothing of the margins.
    static void short_frame(u64 f) {
        frame(f);
        sprite(0, 0, 320, 240);
        polygon();
    }
};

TEST_F(WsBdx, GridOfTheWideScreen) {
    sprite(0, 0, 4, 10);
    const WsBdxRecord &b = ws_bdx;
    EXPECT_EQ(b.origin, -53);
    EXPECT_EQ(b.columns, 54);
    EXPECT_EQ(b.row_height, 8);
    EXPECT_EQ(b.rows, 30);
    EXPECT_EQ(b.rect_count, 1u) << "x 0 to 4 covers no column centre but counts";
    EXPECT_EQ(b.xmin, 0);
    EXPECT_EQ(b.xmax, 4);
    for (s32 c = 0; c < b.columns; ++c) EXPECT_EQ(b.column_masks[c], 0u) << c;
    sprite(0, 0, 320, 240);
    for (s32 c = 0; c < b.columns; ++c) EXPECT_EQ(b.column_masks[c] != 0, c >= 7 && c <= 46) << "column " << c;
    polygon();
    EXPECT_EQ(b.canon_pct, 100u);
    EXPECT_EQ(b.full, 1);
    EXPECT_EQ(b.short_, 1) << "margins empty";
    EXPECT_EQ(b.left_pct, 0u);
}

TEST_F(WsBdx, EightyNinePercentIsNeitherFullNorShort) {
    sprite(0, 0, 320, 26 * 8);           // rows 0-25 of the 4:3 columns
    sprite(0, 26 * 8, 28 * 8, 8);        // 28 of the 40 columns of row 26
    polygon();
    EXPECT_EQ(ws_bdx.canon_pct, 89u);
    EXPECT_EQ(ws_bdx.full, 0);
    EXPECT_EQ(ws_bdx.short_, 0);
    EXPECT_EQ(ws_bdx.evaluations, 1u);
}

TEST_F(WsBdx, WideCoverageIsNotShort) {
    sprite(-60, 0, 440, 240);  // past both wide edges (the last column centre lies at x 375)
    polygon();
    EXPECT_EQ(ws_bdx.full, 1);
    EXPECT_EQ(ws_bdx.short_, 0);
    EXPECT_EQ(ws_bdx.left_pct, 100u);
}

TEST_F(WsBdx, ShortFramesSixApartConfirm) {
    short_frame(10);
    short_frame(16);
    EXPECT_EQ(ws_bdx.confirmed, 1);
    EXPECT_EQ(ws_bdx.confirmed_frame, 16u);
    EXPECT_EQ(ws_bdx_scene_confirmed(), 1);
    frame(23);
    EXPECT_EQ(ws_bdx_scene_confirmed(), 0) << "seven frames later the confirmation is stale";

    short_frame(12);  // the frame number went backwards
    EXPECT_EQ(ws_bdx.evaluations, 1u) << "earlier results were cleared first";
    EXPECT_EQ(ws_bdx.confirmed, 0);

    ws_bdx_reset();
    short_frame(10);
    short_frame(17);
    EXPECT_EQ(ws_bdx.confirmed, 0);
    EXPECT_EQ(ws_bdx.last_short, 17u);
}

TEST_F(WsBdx, ConfirmedBackdropPresentsNative43) {
    frame(30);
    ws_last_tag_stamp = 30;     // game mode from a fresh sprite tag
    ws_sust_ovh_stamp = 30;     // overhang keeps the 2D latch on widescreen
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    short_frame(30);
    short_frame(31);
    ws_last_tag_stamp = ws_sust_ovh_stamp = 31;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(ws_nw_extra(), 0);
}

TEST_F(WsTest, CensusRecordsAndDumpsFrameRanges) {
    EXPECT_EQ(ws_census_on, 1) << "the census is on from start";
    psx_debug_rings_enable(1);  // it records while its reader, the debug server, runs
    const u64 before = ws_census_seq;
    // The ring lasts for the process: the test draws in frames that no earlier row carries.
    u32 f = 40;
    for (u64 i = 0; ws_census && i < std::min<u64>(before, WS_CENSUS_ROWS); ++i)
        f = std::max(f, ws_census[i].frame + 1);
    const auto row = [](u32 fr, const char *rest) { return "\n" + std::to_string(fr) + rest; };
    frame(f);
    gpu_set_gp0_source(0x80060000u);
    for (u32 w : {0x20000000u, 0x0009FFF9u, 0x00000001u, 0x00010000u}) gpu_write_gp0(w);
    ASSERT_NE(ws_census, nullptr);
    ASSERT_EQ(ws_census_seq, before + 1) << (before == 0 ? "the first drawing command is row 0" : "");
    frame(f + 1);
    gpu_set_gp0_source(0x80060010u);
    for (u32 w : {0x60112233u, 0x00050006u, 0x00020003u}) gpu_write_gp0(w);
    // A polyline is one command: one row, at its first vertex.
    frame(f + 2);
    gpu_set_gp0_source(0x80060020u);
    for (u32 w : {0x48112233u, 0x00080007u, 0x00080014u, 0x000A0014u, 0x55555555u}) gpu_write_gp0(w);

    const std::filesystem::path out = std::filesystem::temp_directory_path() / ("ws_census_" + std::to_string(getpid()) + ".csv");
    const std::string header = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
    const auto read = [&] {
        std::ifstream f(out);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    EXPECT_EQ(gpu_ws_census_dump(f + 1, f + 1, out.c_str()), 1);
    const std::string csv = read();
    EXPECT_EQ(csv.rfind(header, 0), 0u);
    EXPECT_NE(csv.find(row(f + 1, ",0x80060010,")), std::string::npos) << csv;
    EXPECT_NE(csv.find(",6,5,"), std::string::npos) << "x 6, y 5: " << csv;
    EXPECT_NE(csv.find(",0x60,0\n"), std::string::npos) << csv;
    EXPECT_EQ(gpu_ws_census_dump(f, f + 1, out.c_str()), 2);
    EXPECT_EQ(gpu_ws_census_dump(f + 2, f + 2, out.c_str()), 1);
    const std::string polyline = read();
    EXPECT_NE(polyline.find(row(f + 2, ",0x80060020,")), std::string::npos) << polyline;
    EXPECT_NE(polyline.find(",7,8,7,7,"), std::string::npos) << "x 7, y 8: " << polyline;
    EXPECT_NE(polyline.find(",0x48,0\n"), std::string::npos) << polyline;
    EXPECT_EQ(gpu_ws_census_dump(f + 90000, f + 90001, out.c_str()), 0);
    EXPECT_EQ(read(), header);
    EXPECT_EQ(gpu_ws_census_dump(f, f + 1, "/nonexistent-dir/census.csv"), -1);
    std::filesystem::remove(out);
}

// The dump's path comes from a debug client. What cannot take the file answers at once: a FIFO
// nobody reads (an ordinary open would wait for a reader, holding the emulation thread and every
// later request) and a folder with -1, a file that cannot be written whole (a full disk), which
// would otherwise answer with the count of rows it lost, with -2.
TEST_F(WsTest, CensusDumpsToWhatIsNoFileAnswerMinusOne) {
    psx_debug_rings_enable(1);
    frame(7);
    gpu_set_gp0_source(0x80060000u);
    for (u32 w : {0x20000000u, 0x0009FFF9u, 0x00000001u, 0x00010000u}) gpu_write_gp0(w);
    ASSERT_NE(ws_census, nullptr);
    qmtest::TempDir dir;
    const std::filesystem::path fifo = dir.path() / "census.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, fifo.c_str()), -1);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, dir.path().c_str()), -1);
    // A device that takes nothing (a full disk) is opened but not written whole.
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, "/dev/full"), -2);
    // A file is written as before.
    EXPECT_GE(gpu_ws_census_dump(0, 0xFFFFFFFFu, (dir.path() / "census.csv").c_str()), 1);
}

// The census's camera columns are the scratchpad halfwords at 0x1F800176 and 0x1F800186, read as
// a diagnostics read: a lockstep recording running while a primitive is counted logs none of them
// (with the census on in one pass and off in the other, the passes would otherwise differ).
TEST_F(WsTest, CensusReadsTheCameraOutsideTheLockstepRecord) {
    u8 *pad = memory_get_scratchpad_ptr();
    ASSERT_NE(pad, nullptr);
    pad[0x176] = 0x34;
    pad[0x177] = 0xFF;  // -204
    pad[0x186] = 0x78;
    pad[0x187] = 0x00;  // 120
    gp0_cmd_buf[0] = 0x20000000u;
    gp0_cmd_buf[1] = 0x00050006u;
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ws_census_record(0x20);
    u32 logged = 99;
    ls_shadow_record_end(&logged, nullptr);
    EXPECT_EQ(logged, 0u) << "the census's reads are not the guest's";
    ASSERT_NE(ws_census, nullptr);
    const WsCensusRow &r = ws_census[(ws_census_seq - 1) & (WS_CENSUS_ROWS - 1)];
    EXPECT_EQ(r.cam_x, -204);
    EXPECT_EQ(r.cam_y, 120);
    EXPECT_EQ(r.x, 6);
    EXPECT_EQ(r.y, 5);
}

}  // namespace
}  // namespace ws_test
