// The native-wide and backdrop switches, the PGXP rows before the engine was armed, the
// blending, render-pass and stereo reports and the HD texture session row, in process without
// a window or GL context.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../watch/run_line.h"
#include "content/gpu_hd_textures.h"
#include "gpu/backdrop_stretch.h"
#include "host/frontend_interface.h"
#include "rows.h"
#include "support.h"
#include "widescreen/pgxp.h"
#include "widescreen/ws_tags.h"

using dbgtest::err;
using dbgtest::run;
using dbgtest::run_json;
using qmtest::Json;
namespace fs = std::filesystem;

namespace {

// The pointer returned by the ring query decides whether the test applies: null means nothing has
// armed the engine yet. GoogleTest runs the tests of a file in the order they are defined unless
// shuffled, so moving this test below the native-wide one would turn it into a skip.
TEST(PgxpRows, BeforeTheEngineWasArmed) {
    // Native-wide rendering arms the engine (below): this runs first.
    PGXPStoreRecord *ring = nullptr;
    pgxp_store_ring(&ring, nullptr);
    if (ring) GTEST_SKIP() << "the engine was armed earlier in this process";
    // Only the store ring is refused while unarmed. The triangle and miss rings answer "ok":true
    // with empty lists, so a client cannot use them to tell an unarmed engine from an idle one.
    EXPECT_EQ(run("{\"id\":9,\"cmd\":\"pgxp_store_ring\"}"), err(9, "pgxp store ring not allocated (engine never armed)"));
    EXPECT_EQ(run("{\"id\":9,\"cmd\":\"pgxp_tri_ring\"}"), "{\"id\":9,\"ok\":true,\"total\":0,\"count\":0,\"tris\":[]}\n");
    EXPECT_EQ(run("{\"id\":9,\"cmd\":\"pgxp_miss_ring\"}"), "{\"id\":9,\"ok\":true,\"total\":0,\"entries\":[]}\n");
    // Memory shadows need the engine's tables: none is read.
    EXPECT_EQ(run("{\"id\":9,\"cmd\":\"pgxp_shadow\",\"addr\":\"80010000\"}"), "{\"id\":9,\"ok\":true,\"slots\":[]}\n");
}

TEST(WideRows, BackdropAndDebugStretchWriteTheirSettings) {
    const Json bd = run_json("{\"id\":1,\"cmd\":\"ws_backdrop_stretch\",\"on\":1,\"pct\":150,\"thresh\":8,\"mode\":0}");
    // The names are compared as an ordered list, so this fixes the order of the reply's members as
    // well as their presence.
    EXPECT_EQ(bd.keys(), (std::vector<std::string>{"id", "ok", "on", "pct", "thresh", "mode", "dbg"}));
    EXPECT_EQ(bd["pct"].u64(), 150u);
    EXPECT_EQ(g_ws_bd_stretch_pct, 150);
    EXPECT_EQ(g_ws_bd_phase_thresh, 8);
    EXPECT_EQ(bd["dbg"].keys(), (std::vector<std::string>{"applied", "prims", "wide_cur", "base", "wide_w", "off", "bd_lo",
                                                          "bd_hi", "src_lo", "src_hi"}));
    // Only the width is checked: an address is written as eight digits, with leading zeros.
    EXPECT_EQ(bd["dbg"]["bd_lo"].text.size(), 8u);
    // Negative values keep what is set.
    EXPECT_EQ(run_json("{\"id\":1,\"cmd\":\"ws_backdrop_stretch\",\"pct\":-1,\"on\":0}")["pct"].u64(), 150u);

    // Addresses are read as hex with or without the 0x prefix and lose their segment bits:
    // 0x80010000 becomes 0x00010000 and 0xA0020000 becomes 0x00020000. The clut is hex too and
    // keeps its low 16 bits, so 0x12345 comes back as 2345.
    const Json dbg = run_json("{\"id\":2,\"cmd\":\"ws_dbg_stretch\",\"mode\":2,\"lo\":\"80010000\",\"hi\":\"0xA0020000\","
                              "\"clut\":\"12345\"}");
    EXPECT_EQ(dbg["lo"].text, "00010000");
    EXPECT_EQ(dbg["hi"].text, "00020000");
    EXPECT_EQ(dbg["clut"].text, "2345");
    EXPECT_EQ(dbg["on"].u64(), 1u);  // a mode switches the stretch and the phase mode on
    EXPECT_EQ(g_ws_bd_phase_mode, 1);
    EXPECT_EQ(g_dbg_lo, 0x00010000u);
    // An address past 32 bits reads as the last one, then cut to its physical part.
    EXPECT_EQ(run_json("{\"id\":2,\"cmd\":\"ws_dbg_stretch\",\"hi\":\"0x100000000\"}")["hi"].text, "1fffffff");
    EXPECT_EQ(dbg.keys(), (std::vector<std::string>{"id", "ok", "mode", "on", "pct", "lo", "hi", "clut", "matched",
                                                    "matched_tagged", "applied"}));
    // These switches are globals of the process, so a stretch left on here would carry over into
    // the tests that follow.
    g_dbg_mode = 0;
    g_ws_bd_stretch_on = 0;
    g_ws_bd_phase_mode = 0;
    g_ws_bd_stretch_pct = 0;
}

// Each switch is set and cleared through the command, and the last check reads native-wide back
// through its own getter, so the reply is not the only witness that it is off.
TEST(WideRows, NativeWideAndFreshFix) {
    const Json on = run_json("{\"id\":1,\"cmd\":\"ws_nw\",\"on\":1,\"projection_correction\":1}");
    EXPECT_EQ(on["native_wide"].u64(), 1u);
    EXPECT_EQ(on["projection_correction"].u64(), 1u);
    EXPECT_EQ(on.keys(), (std::vector<std::string>{"id", "ok", "native_wide", "mode", "nw_extra", "projection_correction",
                                                   "projection_vertices", "nclip_rescues", "oversize_triangles"}));
    const Json off = run_json("{\"id\":1,\"cmd\":\"ws_nw\",\"on\":0,\"projection_correction\":0}");
    EXPECT_EQ(off["native_wide"].u64(), 0u);
    EXPECT_EQ(off["projection_correction"].u64(), 0u);
    EXPECT_EQ(psx_ws_get_native_wide(), 0);

    EXPECT_EQ(run_json("{\"id\":2,\"cmd\":\"vessat_freshfix\",\"on\":1}")["freshfix"].u64(), 1u);
    const Json plain = run_json("{\"id\":2,\"cmd\":\"vessat_freshfix\",\"on\":0}");
    EXPECT_EQ(plain["freshfix"].u64(), 0u);
    // The two values keep "not checked" apart from "checked and equal": without a validate request
    // the bad count is -1, while a check that finds no difference gives 0. They are compared as
    // text because -1 has no unsigned form.
    EXPECT_EQ(plain["validate_total"].text, "0");
    EXPECT_EQ(plain["validate_bad"].text, "-1");
    // Without a background arena nothing is checked and nothing differs.
    const Json checked = run_json("{\"id\":2,\"cmd\":\"vessat_freshfix\",\"validate\":1,\"on\":1}");
    EXPECT_EQ(checked["validate_bad"].text, "0");
    EXPECT_EQ(checked["freshfix"].u64(), 1u);
}

TEST(ReportRows, BlendingRenderPassAndStereoReports) {
    // The whole line is compared, which also fixes the number formats: rates carry three decimals,
    // counts none.
    EXPECT_EQ(run("{\"id\":1,\"cmd\":\"gl_interp\"}"),
              "{\"id\":1,\"ok\":true,\"enabled\":0,\"suspended\":0,\"history\":0,\"host_hz\":0.000,\"target_hz\":0.000,"
              "\"swaps\":0,\"source\":\"vblank\",\"flip_period\":1,\"captures\":0,\"duplicates\":0}\n");

    const Json rp = run_json("{\"id\":2,\"cmd\":\"render_pass_stats\"}");
    ASSERT_TRUE(rp["ok"].b) << run("{\"id\":2,\"cmd\":\"render_pass_stats\"}");
    const std::vector<std::string> keys = rp.keys();
    const std::vector<std::string> want_tail = {"local_status", "admission", "last_failure", "last_abort_detail", "span_fail"};
    // The tail comparison below steps back five places from the end, so a shorter list has to stop
    // the test here; it also makes keys[2] a valid index.
    ASSERT_GE(keys.size(), want_tail.size());
    EXPECT_EQ(std::vector<std::string>(keys.end() - static_cast<long>(want_tail.size()), keys.end()), want_tail);
    // Index 2 is the row's first member of its own, after "id" and "ok".
    EXPECT_EQ(keys[2], "plans");
    // With no failure recorded the member is still present, as a JSON null and not as an empty
    // string.
    EXPECT_EQ(rp["last_failure"].kind, Json::Null);
    EXPECT_EQ(rp["dropped"].keys(), (std::vector<std::string>{"spu", "cd", "timer", "dma", "gpu", "other"}));
    EXPECT_EQ(rp["admission"].keys().size(), 13u);
    EXPECT_EQ(rp["span_fail"].keys(), (std::vector<std::string>{"reason", "pc", "start", "stop", "ra", "after", "insns"}));
    // Both commands must report the same status; the second is sent with "on":0 so that it does
    // not ask for refusal.
    EXPECT_EQ(rp["status"].text, run_json("{\"id\":3,\"cmd\":\"render_pass_refuse\",\"on\":0}")["status"].text);

    const Json st = run_json("{\"id\":4,\"cmd\":\"stereo_stats\"}");
    ASSERT_TRUE(st["ok"].b) << run("{\"id\":4,\"cmd\":\"stereo_stats\"}");
    // -1 stands for no eye so far, since 0 would read as an eye index. The hashes are padded to
    // sixteen digits even when zero.
    EXPECT_EQ(st["last_eye"].text, "-1");
    EXPECT_EQ(st["eye_hashes"][0].text, "0000000000000000");
    EXPECT_EQ(st["published"].keys(), (std::vector<std::string>{"valid", "pair_id", "guest_cycle", "width", "height",
                                                                "staged_mask", "mode", "presents"}));
    EXPECT_TRUE(st["captures"].items.empty());
    EXPECT_EQ(st.keys().back(), "captures");
}

TEST(ReportRows, HdTextureSessionRow) {
    // The session belongs to the process, so whatever an earlier test configured is closed before
    // the idle form is read.
    gpu_hd_textures_shutdown();
    const Json idle = run_json("{\"id\":1,\"cmd\":\"hd_textures\"}");
    EXPECT_EQ(idle["root"].text, "");
    EXPECT_FALSE(idle["active"].b);
    EXPECT_EQ(idle["backend"].text, "software");
    EXPECT_FALSE(idle["replacement_backend_supported"].b);
    EXPECT_EQ(idle.keys().back(), "diagnostic");
    // The range check comes before the check for a pack: with none configured, a value of 2 gets
    // the range error, while the valid value 1 in the next request gets the missing-pack error.
    EXPECT_EQ(run("{\"id\":2,\"cmd\":\"hd_textures\",\"replacements\":2}"), err(2, "replacements and dump must be 0 or 1"));
    EXPECT_EQ(run("{\"id\":2,\"cmd\":\"hd_textures\",\"dump\":1}"),
              err(2, "no texture pack is configured; enable the mod and click Play"));
    // -1 counts as not given: only a report.
    EXPECT_TRUE(run_json("{\"id\":2,\"cmd\":\"hd_textures\",\"reload\":-1,\"dump\":-1}")["ok"].b);

    // A pack root whose name holds a quote and a backslash comes back as it is.
    const qmtest::TempDir tmp;
    const fs::path root = tmp.path() / "pack \"one\" \\ x";
    fs::create_directories(root);
    char error[256] = "";
    ASSERT_EQ(gpu_hd_textures_configure(root.string().c_str(), 0, 0, error, sizeof error), 1) << error;
    const Json cfg = run_json("{\"id\":3,\"cmd\":\"hd_textures\"}");
    EXPECT_EQ(cfg["root"].text, root.string());
    // Only one switch is given, and dump must still read false afterwards: a key left out does not
    // change its setting.
    const Json rep = run_json("{\"id\":4,\"cmd\":\"hd_textures\",\"replacements\":1}");
    ASSERT_TRUE(rep["ok"].b) << run("{\"id\":4,\"cmd\":\"hd_textures\"}");
    EXPECT_TRUE(rep["replacements"].b);
    EXPECT_TRUE(rep["active"].b);
    EXPECT_FALSE(rep["dump"].b);
    EXPECT_EQ(rep["root"].text, root.string());
    EXPECT_TRUE(run_json("{\"id\":5,\"cmd\":\"hd_textures\",\"dump\":1}")["dump"].b);
    EXPECT_FALSE(run_json("{\"id\":5,\"cmd\":\"hd_textures\",\"dump\":0}")["dump"].b);

    // A reload that fails answers the session's own reason and keeps the session.
    fs::remove_all(root);
    const Json bad = run_json("{\"id\":6,\"cmd\":\"hd_textures\",\"reload\":1}");
    // Either outcome of the reload is accepted. Only a refusal is examined further: it must carry
    // a reason, and the row must still name the old root although the folder is gone.
    if (!bad["ok"].b) {
        EXPECT_FALSE(bad["error"].text.empty());
        EXPECT_EQ(run_json("{\"id\":7,\"cmd\":\"hd_textures\"}")["root"].text, root.string());
    }
    // Closed before the temporary directory goes out of scope, so no later test finds a session
    // pointing at a deleted path.
    gpu_hd_textures_shutdown();
}

}  // namespace
