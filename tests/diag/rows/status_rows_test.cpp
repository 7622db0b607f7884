// The host, mod, netplay and capture status rows, and the disc and loading rows, in process:
// a mod-runtime commit over a temporary mods root with a stand-in disc feeds the mod counters
// and the launch timings; the rest report the inert or empty services of this build.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "../watch/run_line.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "cdrom/disc_scope.h"
#include "disc/disc_builder.h"
#include "mods/resident/psx_resident.h"
#include "mods/resident/resident_status.h"
#include "rows.h"
#include "runtime_fixture.h"
#include "support.h"

using dbgtest::err;
using dbgtest::run;
using dbgtest::run_json;
using qmtest::Json;

namespace {

TEST(StatusRows, ModCountersAndLaunchTimingsAfterACommit) {
    qmtest::TempDir dir;
    modtest::StockDiscs discs{dir.path()};
    modtest::ModsRoot root;
    modtest::init_runtime(root);
    std::string error;
    ASSERT_TRUE(QuillmereV4::mod_runtime_commit(discs.cue, &error, true)) << error;

    const Json c = run_json("{\"id\":1,\"cmd\":\"mod_counters\"}");
    ASSERT_TRUE(c["ok"].b);
    bool found = false;
    for (const Json &e : c["counters"].items)
        if (e["name"].text == "startup.disc_hash") found = e["count"].u64() == 1;
    EXPECT_TRUE(found);
    EXPECT_EQ(c["overflow"].u64(), 0u);

    const Json t = run_json("{\"id\":2,\"cmd\":\"host_launch_timings\",\"count\":1000}");
    ASSERT_TRUE(t["ok"].b);
    EXPECT_EQ(t["clock"].text, "steady_us");
    EXPECT_EQ(t["capacity"].u64(), 256u);
    EXPECT_LE(t["entries"].items.size(), 256u);
    std::set<std::string> stages;
    for (const Json &e : t["entries"].items) stages.insert(e["stage"].text);
    EXPECT_TRUE(stages.count("commit"));
    EXPECT_TRUE(stages.count("resolve"));
}

TEST(StatusRows, InertServicesAnswerTheirEmptyForms) {
    EXPECT_EQ(run("{\"id\":3,\"cmd\":\"resident_status\"}"), "{\"id\":3,\"ok\":true,\"packs\":[]}\n");
    EXPECT_EQ(run("{\"id\":3,\"cmd\":\"resident_events\",\"count\":0}"), err(3, "count must be positive"));
    EXPECT_TRUE(run_json("{\"id\":3,\"cmd\":\"resident_events\",\"count\":\"abc\"}")["ok"].b);
    const Json n = run_json("{\"id\":4,\"cmd\":\"netplay_status\"}");
    EXPECT_EQ(n["active"].u64(), 0u);
    EXPECT_EQ(n["players"].u64(), 0u);
    EXPECT_EQ(n["architecture"].text, "off");
    EXPECT_EQ(n["stall"].text, "off");
    // The render thread is not running here: its status says so, with the present thread's member last.
    const std::string rt = run("{\"id\":5,\"cmd\":\"render_thread\"}");
    EXPECT_EQ(rt.rfind("{\"id\":5,\"ok\":true,\"active\":0,", 0), 0u) << rt;
    EXPECT_NE(rt.find(",\"present_thread\":{\"active\":0,"), std::string::npos) << rt;
    EXPECT_EQ(rt.substr(rt.size() > 3 ? rt.size() - 3 : 0), "}}\n") << rt;
    // Frame generation is off and idle: its full status with zero counts.
    const std::string fg = run("{\"id\":5,\"cmd\":\"frame_gen\"}");
    EXPECT_EQ(fg.rfind("{\"id\":5,\"ok\":true,\"enabled\":0,\"active\":0,\"forced\":0,\"generated\":0,\"real\":0,", 0), 0u)
        << fg;
    EXPECT_EQ(fg.substr(fg.size() > 2 ? fg.size() - 2 : 0), "}\n") << fg;
    EXPECT_NE(fg.find(",\"refresh_hz\":0.0,"), std::string::npos) << fg;  // no display rate given yet
}

// The resident pack reports write a control byte as \u00xx with lower-case digits, unlike the
// server's own replies; quote and backslash take a backslash. The record is taken away again,
// so the status list stays as the other tests find it.
TEST(StatusRows, ResidentReportsEscapeControlBytesInLowerCase) {
    auto &records = QuillmereV4::resident::records();
    QuillmereV4::resident::Record failed;
    failed.title = "t\x1b";
    failed.format = "f";
    failed.state = "failed";
    failed.error = "N\x1fO\"\\.BIN: not found on the disc";
    failed.path = "/p\x01";
    records.push_back(std::move(failed));
    const std::string status = run("{\"id\":6,\"cmd\":\"resident_status\"}");
    records.pop_back();
    EXPECT_EQ(status.rfind("{\"id\":6,\"ok\":true,\"packs\":[{\"title\":\"t\\u001b\",\"format\":\"f\",\"state\":\"failed\","
                           "\"error\":\"N\\u001fO\\\"\\\\.BIN: not found on the disc\",\"path\":\"/p\\u0001\",\"files\":0,",
                           0),
              0u)
        << status;

    psx_resident_record("rd\x1a\x1f", 3, 22, 2048, 1);
    const std::string events = run("{\"id\":7,\"cmd\":\"resident_events\",\"count\":1}");
    EXPECT_NE(events.find(",\"op\":\"rd\\u001a\\u001f\",\"file\":3,\"lba\":22,\"bytes\":2048,\"served\":1}]}\n"),
              std::string::npos)
        << events;
    EXPECT_EQ(run_json("{\"id\":7,\"cmd\":\"resident_events\",\"count\":1}")["entries"][0]["op"].text, "rd\x1a\x1f");
}

TEST(StatusRows, CaptureMarkAndPresentedImageRing) {
    const Json st = run_json("{\"id\":1,\"cmd\":\"capture_mark\"}");
    ASSERT_TRUE(st["ok"].b);
    EXPECT_EQ(st["frozen"].u64(), 0u);
    EXPECT_EQ(st["display_ring"].items.size(), 2u);
    EXPECT_EQ(st["gp0_ring"][1].u64(), 0u);
    for (const char *op : {"Mark", "marks", "release "})
        EXPECT_EQ(run(std::string("{\"id\":2,\"cmd\":\"capture_mark\",\"op\":\"") + op + "\"}"),
                  err(2, "op must be status|mark|release"))
            << op;
    EXPECT_TRUE(run_json("{\"id\":3,\"cmd\":\"capture_mark\",\"op\":\"release\"}")["ok"].b);
    EXPECT_EQ(run("{\"id\":4,\"cmd\":\"present_image_ring_stats\"}"),
              "{\"id\":4,\"ok\":true,\"oldest\":0,\"newest\":0,\"count\":0,\"oldest_sequence\":0,\"newest_sequence\":0,"
              "\"frozen\":0,\"capacity\":600,\"height\":120}\n");
    EXPECT_EQ(run("{\"id\":5,\"cmd\":\"present_image_ring_get\",\"path\":\"/tmp/x.png\"}"),
              err(5, "need frame or sequence and path"));
    EXPECT_EQ(run("{\"id\":5,\"cmd\":\"present_image_ring_get\",\"frame\":3}"), err(5, "need frame or sequence and path"));
    EXPECT_EQ(run("{\"id\":5,\"cmd\":\"present_image_ring_get\",\"frame\":3,\"path\":\"/tmp/x.png\"}"),
              err(5, "image not in presented-image ring"));
}

TEST(StatusRows, DiscAndLoadingRowsWithoutActivity) {
    EXPECT_EQ(run("{\"id\":1,\"cmd\":\"disc_select\",\"n\":1}"), err(1, "no multi-disc roster registered"));
    const std::string bursts = run("{\"id\":2,\"cmd\":\"cdrom_bursts\",\"count\":500}");
    Json b;
    ASSERT_TRUE(qmtest::json_parse(bursts, &b)) << bursts;
    EXPECT_EQ(bursts.substr(bursts.size() - 4), "]}\n\n");
    EXPECT_TRUE(b["bursts"].items.empty());
    const std::string lt = run("{\"id\":3,\"cmd\":\"load_transitions\",\"count\":1000}");
    Json l;
    ASSERT_TRUE(qmtest::json_parse(lt, &l)) << lt;
    EXPECT_LE(l["edges"].items.size(), 512u);
    const int before = static_cast<int>(run_json("{\"id\":4,\"cmd\":\"turbo_loads\"}")["enabled"].u64());
    EXPECT_EQ(run_json("{\"id\":4,\"cmd\":\"turbo_loads\",\"n\":2}")["enabled"].u64(), static_cast<u64>(before));
    EXPECT_EQ(run_json("{\"id\":4,\"cmd\":\"turbo_loads\",\"n\":1}")["enabled"].u64(), 1u);
    EXPECT_EQ(run_json("{\"id\":4,\"cmd\":\"turbo_loads\",\"n\":0}")["enabled"].u64(), 0u);
    EXPECT_EQ(run_json("{\"id\":5,\"cmd\":\"turbo_audio_sink\",\"n\":1}")["enabled"].u64(), 1u);
    EXPECT_TRUE(run_json("{\"id\":6,\"cmd\":\"cdrom_timing\",\"reset\":1}")["ok"].b);
    EXPECT_EQ(run("{\"id\":7,\"cmd\":\"cd_overwrite\"}"),
              "{\"id\":7,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
              "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n\n");
}

// A swap to a roster disc whose image will not open: the lid cycles, the disc that was in the
// drive is gone, nothing is mounted, no roster disc is selected, the save states keep their
// disc scope and the reply says "ok":false with the roster as it stands. A later swap to a disc
// that opens mounts it again.
TEST(StatusRows, ASwapToAnImageThatWillNotOpenLeavesTheDriveEmpty) {
    const qmtest::TempDir tmp;
    const std::string good = (tmp.path() / "disc1.iso").string(), bad = (tmp.path() / "disc2.iso").string();
    const qmdisc::IsoImage iso = qmdisc::build_iso();
    qmdisc::write_bytes(good, iso.bytes);
    std::filesystem::create_directory(bad);  // a folder where the second image should be
    cdrom_init(good.c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    const char *paths[2] = {good.c_str(), bad.c_str()};
    cdrom_disc_roster_set(paths, 2, 1);
    savestate_set_disc_scope(1);

    const std::string discs = "\"discs\":[\"" + good + "\",\"" + bad + "\"]";
    EXPECT_EQ(run("{\"id\":12,\"cmd\":\"disc_select\",\"n\":2}"),
              "{\"id\":12,\"ok\":false,\"count\":2,\"selected\":0," + discs +
                  ",\"has_disc\":false,\"sectors\":0,\"tracks\":0}\n");
    EXPECT_EQ(cdrom_disc_selected(), 0);
    EXPECT_EQ(savestate_disc_scope(), 1) << "a failed swap tells the save states nothing";

    const Json back = run_json("{\"id\":13,\"cmd\":\"disc_select\",\"n\":1}");
    EXPECT_TRUE(back["ok"].b);
    EXPECT_EQ(back["selected"].u64(), 1u);
    EXPECT_FALSE(back["has_disc"].b) << "the lid is still open";
    EXPECT_EQ(back["sectors"].u64(), cdrom_mounted_sector_count());
    EXPECT_GT(cdrom_mounted_sector_count(), 0u);

    // Nothing of this test stays mounted for the next.
    cdrom_disc_roster_set(nullptr, 0, 0);
    savestate_set_disc_scope(0);
    cdrom_init(bad.c_str());
}

// cd_overwrite answers what the interrupt-overwrite counters hold (the drive leaves them at 0).
TEST(StatusRows, OverwriteCountersAreWhatTheCommandAnswers) {
    g_cd_overwrite_count = 7;
    g_cd_overwrite_first_prev = 1;
    g_cd_overwrite_first_new = 3;
    g_cd_overwrite_first_frame = 120;
    g_cd_overwrite_last_prev = 2;
    g_cd_overwrite_last_new = 5;
    g_cd_overwrite_last_frame = 4000;
    const std::string reply = run("{\"id\":8,\"cmd\":\"cd_overwrite\"}");
    g_cd_overwrite_count = g_cd_overwrite_first_frame = g_cd_overwrite_last_frame = 0;
    g_cd_overwrite_first_prev = g_cd_overwrite_first_new = g_cd_overwrite_last_prev = g_cd_overwrite_last_new = 0;
    EXPECT_EQ(reply, "{\"id\":8,\"ok\":true,\"overwrites\":7,\"first\":{\"prev_int\":1,\"new_int\":3,\"frame\":120},"
                     "\"last\":{\"prev_int\":2,\"new_int\":5,\"frame\":4000}}\n\n");
}

}  // namespace
