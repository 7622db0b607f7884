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
#include "core/gte/gte_projection.h"
#include "core/trace/audio_trace.h"
#include "core/util/debug_rings.h"
#include "devices/sio/memcard.h"
#include "devices/sio/sio.h"
#include "devices/sio/sio_diag.h"
#include "diag/debug_commands.h"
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
