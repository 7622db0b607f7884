// The memory-card, dump-file, audio-event and SIO trace debug rows in process: card magic and
// buffer windows from real card files, a dump file whose path needs escaping, the audio event
// of an SPU transfer on a booted machine, and the SIO windows after a state load.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/debug_hooks.h"
#include "core/gte/gte_projection.h"
#include "core/time/cycles.h"
#include "core/trace/audio_trace.h"
#include "core/trace/gpu_timeline.h"
#include "util/debug_rings.h"
#include "devices/dma/dma.h"
#include "devices/sio/memcard.h"
#include "devices/sio/sio.h"
#include "devices/sio/sio_diag.h"
#include "diag/debug_commands.h"
#include "host/frontend_video.h"
#include "host/host_frame_telemetry.h"
#include "widescreen/ws_census.h"
#include "guest_harness/guest_harness.h"
#include "json_reader.h"
#include "support.h"

namespace {

qmtest::Json run(const std::string &line) {
    debug_reply_begin();
    debug_run_line(line.c_str());
    debug_reply_end();
    std::string joined;
    for (char c : debug_reply_text())
        if (c != '\n') joined.push_back(c);
    qmtest::Json j;
    std::string error;
    EXPECT_TRUE(qmtest::json_parse(joined, &j, &error)) << joined << ": " << error;
    return j;
}

TEST(DeviceRows, CardMagicAndBufferWindows) {
    qmtest::TempDir dir;
    std::vector<char> image(MEMCARD_BYTES, 0);
    image[0] = 'M';
    image[1] = 'C';
    image[MEMCARD_BYTES - 1] = 0x5A;
    const std::string a = (dir.path() / "a.mcd").string(), z = (dir.path() / "z.mcd").string();
    std::ofstream(a, std::ios::binary).write(image.data(), MEMCARD_BYTES);
    std::vector<char> zeros(MEMCARD_BYTES, 0);
    std::ofstream(z, std::ios::binary).write(zeros.data(), MEMCARD_BYTES);
    const MemcardSlotPaths paths{a.c_str(), 1, z.c_str(), 1};
    memcard_init_slots(dir.path().string().c_str(), &paths);

    const qmtest::Json st = run("{\"id\":1,\"cmd\":\"mc_status\"}");
    EXPECT_EQ(st["slot0"]["magic"].text, "MC");
    EXPECT_EQ(st["slot0"]["magic_hex"].text, "4D43");
    EXPECT_EQ(st["slot0"]["path"].text, a);
    EXPECT_TRUE(st["slot0"]["present"].b);
    EXPECT_EQ(st["slot1"]["magic"].text, "??");
    EXPECT_EQ(st["slot1"]["magic_hex"].text, "0000");

    const qmtest::Json tail = run("{\"id\":2,\"cmd\":\"card_buffer_dump\",\"offset\":131000,\"len\":256}");
    EXPECT_EQ(tail["len"].u64(), 72u);
    EXPECT_EQ(tail["hex"].text.size(), 144u);
    EXPECT_EQ(tail["hex"].text.substr(142), "5a");
    EXPECT_EQ(run("{\"id\":3,\"cmd\":\"card_buffer_dump\",\"len\":2}")["hex"].text, "4d43");
    EXPECT_EQ(run("{\"id\":4,\"cmd\":\"card_buffer_dump\",\"slot\":2,\"offset\":999999}")["error"].text, "bad slot");
    // Only an offset above the card is refused as such; the card itself reads nothing at its end
    // or before its start.
    for (const char *offset : {"131072", "-5"})
        EXPECT_EQ(run(std::string("{\"id\":5,\"cmd\":\"card_buffer_dump\",\"offset\":") + offset + "}")["error"].text,
                  "slot empty or read failed")
            << offset;
}

TEST(DeviceRows, DumpFilePathsAreEscaped) {
    qmtest::TempDir dir;
    // A bare value carries the quote (a quoted one would end there); the trailing backslash
    // would otherwise escape the closing quote of the reply.
    const std::string path = (dir.path() / "q\"uote\\").string();
    const qmtest::Json r = run("{\"id\":6,\"cmd\":\"dirty_block_dump_file\",\"path\":" + path + "}");
    EXPECT_TRUE(r["ok"].b);
    EXPECT_EQ(r["file"].text, path);
    EXPECT_EQ(r["entries"].u64(), 0u);
    std::ifstream in(path);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(body, "[]\n");
}

std::string raw(const std::string &line) {
    debug_reply_begin();
    debug_run_line(line.c_str());
    debug_reply_end();
    return debug_reply_text();
}

// A dump file that opens but cannot be written whole (a full disk) is answered as a failed
// write, not as written and not as a failed open.
TEST(DeviceRows, ADumpFileOnAFullDiskIsAFailedWrite) {
    for (const char *cmd : {"dirty_insn_dump_file", "dirty_block_dump_file"}) {
        const std::string reply = raw(std::string("{\"id\":7,\"cmd\":\"") + cmd + "\",\"path\":\"/dev/full\"}");
        EXPECT_EQ(reply.substr(0, reply.find('\n') + 1), "{\"id\":7,\"ok\":false,\"error\":\"write failed\"}\n") << cmd;
    }
}

// A control character in a card's path is escaped as every reply escapes it: \u00 and two
// upper-case digits.
TEST(DeviceRows, CardPathControlCharactersAreEscapedInUpperCase) {
    qmtest::TempDir dir;
    const std::string a = (dir.path() / "a\x1b\x1f.mcd").string();
    std::ofstream(a, std::ios::binary).write(std::vector<char>(MEMCARD_BYTES, 0).data(), MEMCARD_BYTES);
    const MemcardSlotPaths paths{a.c_str(), 1, nullptr, 0};
    memcard_init_slots(dir.path().string().c_str(), &paths);
    const std::string reply = raw("{\"id\":1,\"cmd\":\"mc_status\"}");
    EXPECT_NE(reply.find("a\\u001B\\u001F.mcd\""), std::string::npos) << reply;
    EXPECT_EQ(run("{\"id\":2,\"cmd\":\"mc_status\"}")["slot0"]["path"].text, a);
}

TEST(DeviceRows, ProjectionSettingsAndDebugKey) {
    EXPECT_EQ(raw("{\"id\":1,\"cmd\":\"ws_aspect\",\"num\":4,\"den\":0}"),
              "{\"id\":1,\"ok\":false,\"error\":\"need num>0 den>0 (4 3 = squash off)\"}\n");
    // The answer is the horizontal squash now in force, not the display aspect asked for.
    struct Aspect {
        const char *request;
        s32 num, den;
    };
    for (const Aspect &a : {Aspect{"\"num\":16,\"den\":9", 3, 4}, Aspect{"\"num\":21,\"den\":9", 4, 7},
                            Aspect{"\"num\":4,\"den\":3", 1, 1}}) {
        SCOPED_TRACE(a.request);
        EXPECT_EQ(raw(std::string("{\"id\":2,\"cmd\":\"ws_aspect\",") + a.request + "}"),
                  "{\"id\":2,\"ok\":true,\"num\":" + std::to_string(a.num) + ",\"den\":" + std::to_string(a.den) +
                      "}\n");
        s32 num = 0, den = 0;
        gte_get_display_ratio(&num, &den);
        EXPECT_EQ(num, a.num);
        EXPECT_EQ(den, a.den);
    }
    EXPECT_EQ(raw("{\"id\":3,\"cmd\":\"debug_key\",\"key\":5}"),
              "{\"id\":3,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}\n");
    EXPECT_EQ(raw("{\"id\":4,\"cmd\":\"debug_key\",\"key\":50}"), "{\"id\":4,\"ok\":false,\"state\":\"\"}\n");
    EXPECT_EQ(raw("{\"id\":5,\"cmd\":\"synth_recurse\"}"), "");
    EXPECT_EQ(raw("{\"id\":6,\"cmd\":\"ws_dome\"}"), "{\"id\":6,\"ok\":true,\"on\":1,\"num\":16,\"den\":9}\n");
    const qmtest::Json before = run("{\"id\":7,\"cmd\":\"scanline\",\"on\":0,\"pct\":40}");
    EXPECT_EQ(before["strength_pct"].u64(), 40u);
    const qmtest::Json after = run("{\"id\":8,\"cmd\":\"scanline\",\"on\":1,\"pct\":150}");
    EXPECT_EQ(after["scanlines"].u64(), 1u);
    EXPECT_EQ(after["strength_pct"].u64(), 40u);
    EXPECT_EQ(run("{\"id\":9,\"cmd\":\"ws_dome_probe\"}")["n"].u64(), 0u);
}

// The keys debug_key passes to the front end's toggle, noted by a link wrap on their way
// through (this program is linked with --wrap=psx_debug_toggle_key).
std::vector<int> s_toggled;

}  // namespace

extern "C" int __real_psx_debug_toggle_key(int key, char *out, int cap);
extern "C" int __wrap_psx_debug_toggle_key(int key, char *out, int cap) {
    s_toggled.push_back(key);
    return __real_psx_debug_toggle_key(key, out, cap);
}

namespace {

// Keys 0 to 9 reach the toggle as the characters "0" to "9", keys 110 to 112 as the codes 98
// to 100; any other key, or none, does not reach it and answers an empty state.
TEST(DeviceRows, DebugKeyPassesOnlyItsKeys) {
    struct Case {
        const char *key;  // the request's "key" member, or "" for none
        int passed;       // what the toggle receives, -1 for nothing
    } cases[] = {{"0", '0'}, {"9", '9'}, {"110", 98}, {"112", 100}, {"10", -1},
                 {"109", -1}, {"113", -1}, {"-1", -1}, {"", -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        s_toggled.clear();
        const std::string keys = *c.key ? std::string(",\"key\":") + c.key : "";
        const std::string reply = raw("{\"id\":3,\"cmd\":\"debug_key\"" + keys + "}");
        EXPECT_EQ(s_toggled, c.passed < 0 ? std::vector<int>{} : std::vector<int>{c.passed});
        EXPECT_EQ(reply, std::string("{\"id\":3,\"ok\":false,\"state\":\"") +
                             (c.passed < 0 ? "" : "unavailable (debug tools not built)") + "\"}\n");
    }
}

// scanline keeps the switch when "on" is negative or absent and the strength when "pct" lies
// outside 0..100, and answers the strength now in force in whole percent.
TEST(DeviceRows, ScanlineChangesOnlyWhatItIsGiven) {
    struct Case {
        const char *keys;
        int on, pct;  // what the reply and the video settings then hold
    } cases[] = {
        {"\"on\":1,\"pct\":30", 1, 30}, {"\"pct\":0", 1, 0},         {"\"on\":-1,\"pct\":100", 1, 100},
        {"\"on\":0", 0, 100},           {"\"pct\":101", 0, 100},     {"\"on\":7,\"pct\":-1", 1, 100},
        {"\"pct\":29", 1, 29},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(raw(std::string("{\"id\":7,\"cmd\":\"scanline\",") + c.keys + "}"),
                  "{\"id\":7,\"ok\":true,\"scanlines\":" + std::to_string(c.on) +
                      ",\"strength_pct\":" + std::to_string(c.pct) + "}\n");
        float strength = -1;
        EXPECT_EQ(psx_video_get_scanlines(&strength), c.on);
        EXPECT_FLOAT_EQ(strength, static_cast<float>(c.pct) / 100.0f);
    }
    psx_video_set_scanlines(0, 0.0f);
}

// ws_far_threshold sets the threshold unless "t" is absent (or -123456789), then answers the
// SZ statistics since the last read, which the read clears: min 0 while nothing was sampled.
TEST(DeviceRows, FarThresholdAnswersAndClearsTheDepthStatistics) {
    const int saved = gte_ws_get_far_threshold();
    raw("{\"id\":1,\"cmd\":\"ws_far_threshold\",\"t\":1000}");
    for (u32 sz : {500u, 1000u, 1500u, 200u}) Quillmere::GTE::ws_sz_sample(sz);
    EXPECT_EQ(raw("{\"id\":2,\"cmd\":\"ws_far_threshold\"}"),
              "{\"id\":2,\"ok\":true,\"threshold\":1000,\"sz_min\":200,\"sz_max\":1500,\"sz_n\":4,\"sz_far\":2}\n");
    EXPECT_EQ(raw("{\"id\":3,\"cmd\":\"ws_far_threshold\",\"t\":-123456789}"),
              "{\"id\":3,\"ok\":true,\"threshold\":1000,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}\n");
    // The new threshold counts the samples that follow it.
    raw("{\"id\":4,\"cmd\":\"ws_far_threshold\",\"t\":300}");
    Quillmere::GTE::ws_sz_sample(500);
    EXPECT_EQ(raw("{\"id\":5,\"cmd\":\"ws_far_threshold\",\"t\":-5}"),
              "{\"id\":5,\"ok\":true,\"threshold\":-5,\"sz_min\":500,\"sz_max\":500,\"sz_n\":1,\"sz_far\":1}\n");
    gte_ws_set_far_threshold(saved);
}

// ws_dome switches the dome expansion and sets its ratio from the terms (3w:4h when wider than
// 4:3, else 1:1); "on" is answered as 0 or 1 and the terms as given.
TEST(DeviceRows, DomeExpansionTakesItsTerms) {
    struct Case {
        const char *keys;
        int on, num, den;   // the reply
        s32 ratio_num, ratio_den;
    } cases[] = {
        {"\"on\":5,\"num\":21,\"den\":9", 1, 21, 9, 63, 36},
        {"\"on\":0,\"num\":4,\"den\":3", 0, 4, 3, 1, 1},
        {"", 1, 16, 9, 48, 36},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        const std::string keys = *c.keys ? std::string(",") + c.keys : "";
        EXPECT_EQ(raw("{\"id\":6,\"cmd\":\"ws_dome\"" + keys + "}"),
                  "{\"id\":6,\"ok\":true,\"on\":" + std::to_string(c.on) + ",\"num\":" + std::to_string(c.num) +
                      ",\"den\":" + std::to_string(c.den) + "}\n");
        EXPECT_EQ(Quillmere::GTE::s_ws_dome_on, c.on);
        EXPECT_EQ(Quillmere::GTE::s_ws_dome_num, c.ratio_num);
        EXPECT_EQ(Quillmere::GTE::s_ws_dome_den, c.ratio_den);
    }
    gte_ws_set_dome_expand(0, 0, 0);
}

// ws_dome_probe arms the probe (clearing it) and lists the call sites it saw, most hits first;
// sites with equal hits keep the probe's order. At most 48 sites are kept.
TEST(DeviceRows, DomeProbeListsSitesByHitsInAStableOrder) {
    EXPECT_EQ(raw("{\"id\":9,\"cmd\":\"ws_dome_probe\",\"on\":1,\"thr\":100}"),
              "{\"id\":9,\"ok\":true,\"n\":0,\"funcs\":[]}\n");
    const struct {
        u32 site, sz;
    } samples[] = {{0x80010000, 150}, {0x80020000, 300}, {0x80010000, 120}, {0x80030000, 100}, {0x80020000, 110},
                   {0x80040000, 99},  {0x80020000, 100}, {0x80030000, 400}, {0x80050000, 250}};
    for (const auto &s : samples) Quillmere::GTE::dome_probe_note(s.site, s.sz);
    // Hits: 0x80010000 2, 0x80020000 3, 0x80030000 2, 0x80050000 1; 0x80040000 lies below the
    // threshold.
    EXPECT_EQ(raw("{\"id\":9,\"cmd\":\"ws_dome_probe\"}"),
              "{\"id\":9,\"ok\":true,\"n\":4,\"funcs\":[{\"ra\":\"0x80020000\",\"n\":3,\"max_sz\":300},"
              "{\"ra\":\"0x80010000\",\"n\":2,\"max_sz\":150},{\"ra\":\"0x80030000\",\"n\":2,\"max_sz\":400},"
              "{\"ra\":\"0x80050000\",\"n\":1,\"max_sz\":250}]}\n");
    // Disarmed, the probe keeps its entries and counts nothing more.
    raw("{\"id\":9,\"cmd\":\"ws_dome_probe\",\"on\":0}");
    Quillmere::GTE::dome_probe_note(0x80050000, 500);
    EXPECT_EQ(run("{\"id\":9,\"cmd\":\"ws_dome_probe\"}")["funcs"][3]["n"].u64(), 1u);
    // Armed again without a threshold: cleared, the threshold kept; 49 sites fill the 48 entries.
    raw("{\"id\":9,\"cmd\":\"ws_dome_probe\",\"on\":1}");
    for (u32 i = 0; i < 49; ++i) Quillmere::GTE::dome_probe_note(0x80100000 + 4 * i, 100);
    const qmtest::Json full = run("{\"id\":9,\"cmd\":\"ws_dome_probe\"}");
    EXPECT_EQ(full["n"].u64(), 48u);
    ASSERT_EQ(full["funcs"].items.size(), 48u);
    EXPECT_EQ(full["funcs"][0]["ra"].text, "0x80100000");
    EXPECT_EQ(full["funcs"][47]["ra"].text, "0x801000BC");
    gte_dome_probe(0, 4000);
}

// ws_census: exactly "on" or "off" switches the census and answers the sequence number; any
// other action dumps the rows of frames start..end, which need both numbers.
TEST(DeviceRows, CensusSwitchesAndDumpsAFrameRange) {
    qmtest::TempDir dir;
    const u64 seq = gpu_ws_census_seq();
    EXPECT_EQ(raw("{\"id\":1,\"cmd\":\"ws_census\",\"action\":\"on\"}"),
              "{\"id\":1,\"ok\":true,\"on\":1,\"seq\":" + std::to_string(seq) + "}\n");
    EXPECT_EQ(ws_census_on, 1);
    const u64 saved_frame = s_frame_count;
    for (u64 frame : {7770001u, 7770002u, 7770003u}) {
        s_frame_count = frame;
        ws_census_record(0x20);
    }
    s_frame_count = saved_frame;
    const qmtest::Json dump =
        run("{\"id\":2,\"cmd\":\"ws_census\",\"start\":7770002,\"end\":7770003,\"out\":\"" +
            std::string((dir.path() / "census.csv").string()) + "\"}");
    EXPECT_EQ(dump["rows"].u64(), 2u);
    EXPECT_EQ(dump["path"].text, (dir.path() / "census.csv").string());
    EXPECT_EQ(dump["seq"].u64(), seq + 3);
    std::ifstream in(dir.path() / "census.csv");
    std::string header, first, second, more;
    std::getline(in, header);
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(header, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
    EXPECT_EQ(first.rfind("7770002,", 0), 0u) << first;
    EXPECT_EQ(second.rfind("7770003,", 0), 0u) << second;
    EXPECT_FALSE(std::getline(in, more));

    // "On" is not "on": a dump, here of one frame.
    EXPECT_EQ(run("{\"id\":3,\"cmd\":\"ws_census\",\"action\":\"On\",\"start\":7770001,\"end\":7770001,\"out\":\"" +
                  std::string((dir.path() / "one.csv").string()) + "\"}")["rows"].u64(),
              1u);
    const std::string missing = "{\"id\":4,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}\n";
    EXPECT_EQ(raw("{\"id\":4,\"cmd\":\"ws_census\",\"action\":\"on \"}"), missing);
    EXPECT_EQ(raw("{\"id\":4,\"cmd\":\"ws_census\",\"start\":1}"), missing);
    EXPECT_EQ(raw("{\"id\":4,\"cmd\":\"ws_census\",\"start\":1,\"end\":2,\"out\":\"" + dir.path().string() + "\"}"),
              "{\"id\":4,\"ok\":false,\"error\":\"census dump: cannot open file\"}\n");
    EXPECT_EQ(raw("{\"id\":5,\"cmd\":\"ws_census\",\"action\":\"off\"}"),
              "{\"id\":5,\"ok\":true,\"on\":0,\"seq\":" + std::to_string(seq + 3) + "}\n");
    EXPECT_EQ(ws_census_on, 0);
}

// A DMA transfer between RAM and the SPU, started by the guest's register writes, is one audio
// event with its word count and start address, whatever its length: a long upload must not
// push the rest of the event ring out.
TEST(DeviceRows, OneSpuTransferIsOneAudioEvent) {
    guest_harness::Machine m;
    m.boot();
    psx_write_word(0x1F8010F0u, psx_read_word(0x1F8010F0u) | (8u << 16));  // channel 4 on
    struct Case {
        u32 madr, bcr, chcr;
        const char *kind;
        int words;
    };
    const Case cases[] = {
        {0x10000, 0x00320010u, 0x01000201u, "DMA", 800},  // 50 blocks of 16 words to the SPU
        {0x20000, 0x00010010u, 0x01000200u, "?", 16},     // from the SPU
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const u64 before = audio_trace_events_total();
        psx_write_word(0x1F8010C0u, c.madr);
        psx_write_word(0x1F8010C4u, c.bcr);
        psx_write_word(0x1F8010C8u, c.chcr);
        EXPECT_EQ(audio_trace_events_total() - before, 1u);
        const qmtest::Json r = run("{\"id\":1,\"cmd\":\"audio_events\",\"count\":1}");
        ASSERT_EQ(r["events"].items.size(), 1u);
        const qmtest::Json &e = r["events"][0];
        EXPECT_EQ(e["kind"].text, c.kind);
        EXPECT_EQ(e["a"].text, std::to_string(c.words));
        char start[16];
        std::snprintf(start, sizeof start, "0x%X", c.madr);
        EXPECT_EQ(e["b"].text, start);
    }
}

// The GPU ordering-table rows count what their names say: nodes are the headers read, words
// the GP0 words moved (a walk of N nodes and W words makes N + W steps). So do a cancelled
// walk's record and the timeline's end-of-walk event.
TEST(DeviceRows, OrderingTableWalksCountWords) {
    guest_harness::Machine m;
    m.boot();
    gpu_timeline_set_frozen(0);
    constexpr u32 kDpcr = 0x1F8010F0u, kMadr2 = 0x1F8010A0u, kBcr2 = 0x1F8010A4u, kChcr2 = 0x1F8010A8u;
    psx_write_word(kDpcr, psx_read_word(kDpcr) | (8u << 8));  // channel 2 on
    const auto start = [&](u32 list) {
        psx_write_word(kMadr2, list);
        psx_write_word(kBcr2, 0);
        psx_write_word(kChcr2, 0x01000401u);  // linked list, from RAM, start
    };
    // Nodes of 2, 0 and 3 words (GP0 no-ops): 3 nodes, 5 words.
    const u32 list[][2] = {{0x10000, 0x02010010u}, {0x10010, 0x00010020u}, {0x10020, 0x03FFFFFFu}};
    for (const auto &node : list) {
        psx_host_write_word(0x80000000u | node[0], node[1]);
        for (u32 i = 1; i <= (node[1] >> 24); ++i) psx_host_write_word(0x80000000u | (node[0] + 4 * i), 0);
    }
    start(0x10000);
    qmtest::Json r = run("{\"id\":1,\"cmd\":\"dma_state\"}");
    EXPECT_EQ(r["gpu_ot"]["completes"].u64(), 1u);
    EXPECT_EQ(r["gpu_ot"]["nodes_last"].u64(), 3u);
    EXPECT_EQ(r["gpu_ot"]["words_last"].u64(), 5u);
    EXPECT_EQ(r["gpu_ot"]["words_max"].u64(), 5u);
    const qmtest::Json t = run("{\"id\":2,\"cmd\":\"gpu_timeline\"}");
    const qmtest::Json *end = nullptr;
    for (const qmtest::Json &e : t["events"].items)
        if (e[3].text == "ll_end") end = &e;
    ASSERT_NE(end, nullptr);
    EXPECT_EQ((*end)[4].u64(), 3u);
    EXPECT_EQ((*end)[5].u64(), 5u);

    // One node of one word: the last walk's count falls, the largest stays.
    psx_host_write_word(0x80010100u, 0x01FFFFFFu);
    psx_host_write_word(0x80010104u, 0);
    start(0x10100);
    r = run("{\"id\":3,\"cmd\":\"dma_state\"}");
    EXPECT_EQ(r["gpu_ot"]["words_last"].u64(), 1u);
    EXPECT_EQ(r["gpu_ot"]["words_max"].u64(), 5u);
    EXPECT_EQ(r["gpu_ot"]["nodes_max"].u64(), 3u);

    // A walk cancelled after its header and first word (2 cycles from the start).
    psx_host_write_word(0x80010200u, 0x04FFFFFFu);
    for (u32 i = 1; i <= 4; ++i) psx_host_write_word(0x80010200u + 4 * i, 0);
    psx_in_device_service = 1;  // a start inside a service proceeds with the service
    start(0x10200);
    psx_in_device_service = 0;
    dma_advance(2);
    psx_write_word(kChcr2, 0x00000401u);
    r = run("{\"id\":4,\"cmd\":\"dma_state\"}");
    ASSERT_EQ(r["gpu_ot_cancels"].items.size(), 1u);
    EXPECT_EQ(r["gpu_ot_cancels"][0]["nodes"].u64(), 1u);
    EXPECT_EQ(r["gpu_ot_cancels"][0]["words"].u64(), 1u);
}

// A guest store that starts a walk holds the CPU until it ends; the hold rows count the walker's
// steps (headers plus words) and, under "words", the GP0 words among them.
TEST(DeviceRows, WalkHoldsCountStepsAndWords) {
    guest_harness::Machine m;
    m.boot();
    constexpr u32 kDpcr = 0x1F8010F0u, kMadr2 = 0x1F8010A0u, kBcr2 = 0x1F8010A4u, kChcr2 = 0x1F8010A8u;
    psx_write_word(kDpcr, psx_read_word(kDpcr) | (8u << 8));  // channel 2 on
    // Nodes of 3 and 2 words (GP0 no-ops), then the end marker: 2 headers, 5 words, 7 steps.
    psx_host_write_word(0x80010000u, 0x03010020u);
    psx_host_write_word(0x80010020u, 0x02FFFFFFu);
    for (u32 i = 1; i <= 3; ++i) psx_host_write_word(0x80010000u + 4 * i, 0);
    for (u32 i = 1; i <= 2; ++i) psx_host_write_word(0x80010020u + 4 * i, 0);
    const qmtest::Json before = run("{\"id\":1,\"cmd\":\"dma_hold_stats\"}");
    psx_write_word(kMadr2, 0x10000);
    psx_write_word(kBcr2, 0);
    psx_write_word(kChcr2, 0x01000401u);  // linked list, from RAM, start
    const qmtest::Json after = run("{\"id\":2,\"cmd\":\"dma_hold_stats\"}");
    EXPECT_EQ(after["count"].u64() - before["count"].u64(), 1u);
    EXPECT_EQ(after["steps"].u64() - before["steps"].u64(), 7u);
    EXPECT_EQ(after["words"].u64() - before["words"].u64(), 5u);
    const qmtest::Json ring = run("{\"id\":3,\"cmd\":\"dma_hold_ring\",\"count\":1}");
    ASSERT_EQ(ring["entries"].items.size(), 1u);
    EXPECT_EQ(ring["entries"][0]["steps"].u64(), 7u);
    EXPECT_EQ(ring["entries"][0]["words"].u64(), 5u);
    EXPECT_EQ(ring["entries"][0]["still_active"].u64(), 0u);
}

}  // namespace

// Words the CD-ROM's data path has ready for DMA while a test offers them (-1: the drive answers).
namespace {
int s_cd_words = -1;
}
extern "C" int __real_cdrom_dma_ready(void);
extern "C" u32 __real_cdrom_dma_read(void);
extern "C" int __wrap_cdrom_dma_ready(void) { return s_cd_words < 0 ? __real_cdrom_dma_ready() : s_cd_words > 0; }
extern "C" u32 __wrap_cdrom_dma_read(void) {
    if (s_cd_words < 0) return __real_cdrom_dma_read();
    if (s_cd_words == 0) return 0;
    return 0xCD000000u | static_cast<u32>(--s_cd_words);
}

namespace {

// A CD-ROM transfer cancelled part-way shows the words it moved (here backward over the start
// of RAM); a completed one shows every word it asked for.
TEST(DeviceRows, CdromHistoryShowsTheWordsACancelledTransferMoved) {
    guest_harness::Machine m;
    m.boot();
    constexpr u32 kDpcr = 0x1F8010F0u, kMadr3 = 0x1F8010B0u, kBcr3 = 0x1F8010B4u, kChcr3 = 0x1F8010B8u;
    psx_write_word(kDpcr, psx_read_word(kDpcr) | (8u << 12));  // channel 3 on
    const struct {
        u32 madr, chcr;
        int ready;  // words the drive has for the transfer of 8
        u32 moved;
        unsigned completed;
    } cases[] = {
        {0x000004, 0x01000002u, 3, 3, 0},  // cancelled, backward over the start of RAM to its end
        {0x10000, 0x01000002u, 8, 8, 1},   // completed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.madr << " " << c.chcr);
        s_cd_words = c.ready;
        psx_write_word(kMadr3, c.madr);
        psx_write_word(kBcr3, 8);
        psx_write_word(kChcr3, c.chcr);
        dma_advance(16);
        if (c.completed == 0) psx_write_word(kChcr3, c.chcr & ~0x01000000u);  // cancelled with words still due
        s_cd_words = -1;
        const qmtest::Json r = run("{\"id\":1,\"cmd\":\"dma_cdrom_history\",\"count\":1,\"newest\":1}");
        ASSERT_EQ(r["entries"].items.size(), 1u);
        const qmtest::Json &e = r["entries"][0];
        EXPECT_EQ(e["requested_words"].u64(), 8u);
        EXPECT_EQ(e["moved_words"].u64(), c.moved);
        EXPECT_EQ(e["completed"].u64(), c.completed);
    }
}

// The present ring's ninth value is the record's fallback flag: a wide staging that fell back
// to the normal picture shows 1 beside "canonical", an ordinary normal present 0.
TEST(DeviceRows, PresentRingShowsTheWideFallback) {
    present_ring_commit(3, 320, 240, 320);
    PresentRingEntry *fell = present_ring_commit(2, 320, 240, 424);
    fell->path = 3;  // as the present path patches a wide staging that fell back
    fell->fallback = 1;
    fell->present_width = 320;
    const qmtest::Json r = run("{\"id\":1,\"cmd\":\"present_ring\",\"n\":2}");
    ASSERT_EQ(r["events"].items.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r["events"][i][2].text, "canonical");
        EXPECT_EQ(r["events"][i][8].u64(), static_cast<u64>(i)) << i;
    }
}

// A drive register read and write through the bus: the trace names the register in quoted
// hexadecimal, as it does the function and the store PC.
TEST(DeviceRows, CdromTraceNamesTheRegisterInHex) {
    guest_harness::Machine m;
    m.boot();
    psx_read_byte(0x1F801800u);
    psx_write_byte(0x1F801800u, 1);
    const qmtest::Json r = run("{\"id\":1,\"cmd\":\"cdrom_trace_dump\",\"count\":2}");
    ASSERT_EQ(r["entries"].items.size(), 2u);
    const char *kinds[] = {"read", "write"};
    for (size_t i = 0; i < 2; ++i) {
        const qmtest::Json &e = r["entries"][i];
        EXPECT_EQ(e["kind"].text, kinds[i]);
        EXPECT_EQ(e["addr"].text, "0x1F801800");
        EXPECT_EQ(e["w"].u64(), 1u);
    }
    EXPECT_EQ(r["entries"][1]["val"].text, "0x00000001");
}

constexpr u32 kSioData = 0x1F801040, kSioCtrl = 0x1F80104A;

// The ACK a byte got, taken and acknowledged as a driver does.
void take_ack() {
    sio_advance(170);
    sio_write(kSioCtrl, 0x1013);
    i_stat &= ~0x80u;
}

// One byte to the selected device: written, exchanged, and its ACK (if any) taken.
void exchange_byte(u8 byte) {
    sio_write(kSioData, byte);
    sio_advance(1088);
    sio_read(kSioData);
    take_ack();
}

// One pad poll on port 1: select, the five bytes (the first four ACKed), release.
void poll_pad() {
    sio_write(kSioCtrl, 0x1003);
    for (u8 byte : {0x01, 0x42, 0x00, 0x00, 0x00}) exchange_byte(byte);
    sio_write(kSioCtrl, 0);
}

// A card read abandoned by releasing the select line in the middle of its data: sio_state counts
// the abort with the card state it was in and the control value written.
TEST(DeviceRows, SioStateCountsAReadAbandonedByTheSelectRelease) {
    guest_harness::Machine m;
    m.boot();  // the byte records read the CPU's status register
    qmtest::TempDir dir;
    const std::string card = (dir.path() / "a.mcd").string();
    std::ofstream(card, std::ios::binary).write(std::vector<char>(MEMCARD_BYTES, 0).data(), MEMCARD_BYTES);
    const MemcardSlotPaths paths{card.c_str(), 1, nullptr, 0};
    memcard_init_slots(dir.path().string().c_str(), &paths);
    sio_init();
    i_stat = 0;
    const u64 before = run("{\"id\":1,\"cmd\":\"sio_state\"}")["mc_aborts"].u64();
    sio_write(kSioCtrl, 0x1003);
    // Read of sector 2: command, the two address bytes and the card's answer, then ten data bytes.
    for (u8 byte : {0x81, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}) exchange_byte(byte);
    for (int i = 0; i < 10; ++i) exchange_byte(0x00);
    sio_write(kSioCtrl, 0);
    const qmtest::Json st = run("{\"id\":2,\"cmd\":\"sio_state\"}");
    EXPECT_EQ(st["mc_aborts"].u64(), before + 1);
    EXPECT_EQ(st["mc_abort_state"].u64(), 10u);
    EXPECT_EQ(st["mc_abort_ctrl"].text, "0x0000");
    memcard_init_slots(nullptr, nullptr);
}

std::string seq_and_bytes(const qmtest::Json &e) { return e["seq"].text + " " + e["tx"].text + " " + e["rx"].text; }

// A save in the middle of a pad poll with an ACK still to come, polls the load then undoes
// (another button held), the load, new polls: the byte window over the newest bytes lists what
// the byte trace lists, and the interrupt window lists only the interrupts raised since the
// load, the pending ACK's among them once.
TEST(DeviceRows, SioWindowsAfterAStateLoadListTheTimelineInForce) {
    guest_harness::Machine m;
    m.boot();  // the byte records read the CPU's status register
    const int rings = g_psx_debug_rings;
    psx_debug_rings_enable(1);
    sio_init();
    i_stat = i_mask = 0;
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0xFFFFu);
    for (int i = 0; i < 4; ++i) poll_pad();
    sio_write(kSioCtrl, 0x1003);
    for (u8 byte : {0x01, 0x42, 0x00}) exchange_byte(byte);
    sio_write(kSioData, 0x00);
    sio_advance(1088);  // exchanged; its ACK comes 170 cycles later
    std::vector<u8> state(sio_snapshot_bytes());
    sio_snapshot_write(state.data());
    const u32 byte_seq_at_save = sio_get_seq();
    // The timeline the load undoes.
    take_ack();
    exchange_byte(0x00);
    sio_write(kSioCtrl, 0);
    sio_set_pad_state_slot(0, 0xFFFEu);
    for (int i = 0; i < 6; ++i) poll_pad();

    ASSERT_EQ(sio_snapshot_read(state.data(), static_cast<u32>(state.size())), 1);
    ASSERT_EQ(sio_get_seq(), byte_seq_at_save);
    const u32 irqs_at_load = sio_get_irq_ring(nullptr, nullptr);
    take_ack();
    exchange_byte(0x00);
    sio_write(kSioCtrl, 0);
    sio_set_pad_state_slot(0, 0xFFFDu);
    for (int i = 0; i < 3; ++i) poll_pad();
    const u32 total = sio_get_seq();
    ASSERT_EQ(total - byte_seq_at_save, 16u);
    ASSERT_EQ(sio_get_irq_ring(nullptr, nullptr) - irqs_at_load, 13u) << "the pending ACK, four a poll";

    const qmtest::Json list = run("{\"id\":1,\"cmd\":\"sio_trace\",\"count\":16}");
    ASSERT_EQ(list["entries"].items.size(), 16u);
    struct Case {
        u32 seq, before, after;
        size_t first, count;  // in the newest 16 the byte trace lists
    };
    for (const Case &c : {Case{total - 16, 0, 15, 0, 16}, Case{total - 1, 3, 0, 12, 4}, Case{total - 8, 0, 100, 8, 8}}) {
        SCOPED_TRACE(c.seq);
        char line[128];
        std::snprintf(line, sizeof line, "{\"id\":2,\"cmd\":\"sio_trace_window\",\"seq\":%u,\"before\":%u,\"after\":%u}",
                      c.seq, c.before, c.after);
        const qmtest::Json window = run(line);
        ASSERT_EQ(window["entries"].items.size(), c.count);
        EXPECT_EQ(window["emitted"].u64(), c.count);
        for (size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(seq_and_bytes(window["entries"][i]), seq_and_bytes(list["entries"][c.first + i]));
    }

    char line[128];
    std::snprintf(line, sizeof line, "{\"id\":3,\"cmd\":\"sio_irq_window\",\"byte_seq\":%u,\"before\":0,\"after\":100}",
                  byte_seq_at_save);
    const qmtest::Json irqs = run(line);
    EXPECT_EQ(irqs["entries"].items.size(), 13u);
    for (const qmtest::Json &e : irqs["entries"].items) EXPECT_GE(e["seq"].u64(), irqs_at_load) << e["byte_seq"].text;
    psx_debug_rings_enable(rings);
}

}  // namespace
