// The debug server in psx-headless-run as a developer starts it (PSX_DEBUG_SERVER=any): a
// guest program runs while requests arrive, hostile input leaves it running, and after a
// guest fatal, or one a command raises, the server stays for post-mortem queries until quit ends
// the run with status 1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "core/bios/psx_exe.h"
#include "debug_client.h"
#include "elf_symbols.h"
#include "json_reader.h"
#include "support.h"

namespace fs = std::filesystem;
using qmtest::Json;

namespace {

fs::path build_dir() {
    const char *b = std::getenv("QM_BUILD_DIR");
    return b ? fs::path(b) : fs::current_path();
}

Json parse(const std::string &text) {
    Json j;
    std::string error;
    EXPECT_TRUE(qmtest::json_parse(text, &j, &error)) << text.substr(0, 200) << ": " << error;
    return j;
}

u64 frame_of(int port) {
    const qmtest::DebugReply r = qmtest::debug_request(port, "{\"id\":1,\"cmd\":\"frame\"}\n");
    return parse(r.text)["frame"].u64();
}

// Whether the guest's frame counter passes `before` within 10 s (it keeps running).
bool frames_pass(int port, u64 before) {
    for (int i = 0; i < 200; ++i) {
        if (frame_of(port) > before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The spin program, run far longer than any test needs.
qmtest::ServedProgram start_spin(const fs::path &dir) {
    return qmtest::start_served(
        {(build_dir() / "psx-headless-run").string(), (build_dir() / "guest" / "spin.exe").string(), "--frames", "100000000"},
        dir.string());
}

TEST(DebugServed, RequestsAgainstARunningGuest) {
    qmtest::TempDir dir;
    qmtest::ServedProgram prog = start_spin(dir.path());
    ASSERT_GT(prog.port, 0) << prog.out;
    const int port = prog.port;

    EXPECT_TRUE(std::regex_match(qmtest::debug_request(port, "{\"id\":7,\"cmd\":\"frame\"}\n").text,
                                 std::regex(R"(\{"id":7,"ok":true,"frame":\d+\}\n)")));
    const Json regs = parse(qmtest::debug_request(port, "{\"id\":2,\"cmd\":\"get_registers\"}\n").text);
    EXPECT_EQ(regs["gpr"].items.size(), 32u);
    EXPECT_EQ(regs["pc"].kind, Json::String);

    std::string err;
    const auto exe = Quillmere::PS1ExeParser::parse_file((build_dir() / "guest" / "spin.exe").string(), err);
    ASSERT_TRUE(exe.has_value()) << err;
    char want[40];
    char *w = want;
    for (int i = 0; i < 16; ++i) w += std::snprintf(w, 3, "%02x", exe->payload[static_cast<size_t>(i)]);
    char req[128];
    std::snprintf(req, sizeof req, "{\"id\":3,\"cmd\":\"read_ram\",\"addr\":\"%08X\",\"len\":16}\n", exe->header.load_address);
    EXPECT_EQ(parse(qmtest::debug_request(port, req).text)["hex"].text, want);

    EXPECT_EQ(qmtest::debug_request(port, "{\"id\":4,\"cmd\":\"write_ram\",\"addr\":\"801F0000\",\"val\":\"5A\"}\n").text,
              "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(parse(qmtest::debug_request(port, "{\"cmd\":\"read_ram\",\"addr\":\"801F0000\"}\n").text)["hex"].text, "5a");

    const Json row10 = parse(qmtest::debug_request(port, "ping\n").text);
    EXPECT_NE(row10.find("dispatch_miss_total"), nullptr);
    const qmtest::DebugReply io = qmtest::debug_request(port, "{\"cmd\":\"ping\"}\n");
    EXPECT_EQ(io.text, "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    EXPECT_EQ(io.text.size(), 48u);
    EXPECT_EQ(qmtest::debug_request(port, "{\"id\":9,\"cmd\":\"no_such\"}\n").text,
              "{\"id\":9,\"ok\":false,\"error\":\"unknown command\"}\n");
    prog.kill_now();
}

TEST(DebugServed, HostileInputLeavesTheGuestRunning) {
    qmtest::TempDir dir;
    qmtest::ServedProgram prog = start_spin(dir.path());
    ASSERT_GT(prog.port, 0) << prog.out;
    const int port = prog.port;
    const u64 frame_before = frame_of(port);

    // A 10,000-character line without a newline: the first 8,191 characters are the request.
    std::string big = "{\"id\":31,\"cmd\":\"frame\",\"pad\":\"";
    big.append(10000 - big.size(), 'x');
    const Json cut = parse(qmtest::debug_request(port, big).text);
    EXPECT_EQ(cut["id"].text, "31");

    static const char kGarbage[] = "\x01\xff\x80{\"id\":\x00\x02zz\n";
    const std::string garbage(kGarbage, sizeof kGarbage - 1);
    for (const std::string &line : {std::string("{\"cmd\":\n"), garbage}) {
        const qmtest::DebugReply r = qmtest::debug_request(port, line);
        EXPECT_NE(r.text.find("\"ok\":false,\"error\":\"unknown command\"}"), std::string::npos) << r.text;
    }
    const qmtest::DebugReply empty = qmtest::debug_request(port, "\n");
    EXPECT_TRUE(empty.closed);
    EXPECT_EQ(empty.text, "");

    // A client gone before its newline.
    {
        const int fd = qmtest::debug_connect(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, "{\"id\":5,\"cmd\":\"quit\"", 20, MSG_NOSIGNAL), 20);
        close(fd);
    }
    // A client that stops reading a 4 MiB reply (all of RAM as hex) after its first bytes.
    {
        const int fd = qmtest::debug_connect(port);
        ASSERT_GE(fd, 0);
        const std::string req = "{\"id\":6,\"cmd\":\"read_ram\",\"addr\":\"0\",\"len\":4194304}\n";
        ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
        char some[1024];
        EXPECT_GT(recv(fd, some, sizeof some, 0), 0);
        close(fd);
    }
    EXPECT_TRUE(frames_pass(port, frame_before));

    // A client behind a silent one is served at once; the silent one is dropped without a
    // reply when its 5 s for a line have passed.
    const int silent = qmtest::debug_connect(port);
    ASSERT_GE(silent, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const qmtest::DebugReply behind = qmtest::debug_request(port, "{\"id\":8,\"cmd\":\"frame\"}\n", 2000);
    EXPECT_TRUE(behind.closed);
    EXPECT_EQ(parse(behind.text)["id"].text, "8");
    const qmtest::DebugReply dropped = qmtest::debug_read_all(silent, 10000);
    EXPECT_TRUE(dropped.closed);
    EXPECT_EQ(dropped.text, "");
    close(silent);

    // 100 clients at once: each gets its reply, the busy reply (more requests wait than the
    // server queues, or the emulation thread answered none in time) or a clean close.
    std::vector<std::thread> clients;
    std::vector<qmtest::DebugReply> replies(100);
    for (int i = 0; i < 100; ++i)
        clients.emplace_back([&, i] {
            replies[static_cast<size_t>(i)] =
                qmtest::debug_request(port, "{\"id\":" + std::to_string(100 + i) + ",\"cmd\":\"frame\"}\n", 30000);
        });
    for (std::thread &t : clients) t.join();
    int answered = 0;
    for (int i = 0; i < 100; ++i) {
        const qmtest::DebugReply &r = replies[static_cast<size_t>(i)];
        EXPECT_TRUE(r.connected && r.closed) << i;
        if (r.text.empty() || r.text == "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n") continue;
        EXPECT_EQ(parse(r.text)["id"].text, std::to_string(100 + i)) << r.text;
        ++answered;
    }
    EXPECT_GT(answered, 0);

    // Listening on the loopback address only.
    std::ifstream tcp("/proc/net/tcp");
    const std::string table((std::istreambuf_iterator<char>(tcp)), std::istreambuf_iterator<char>());
    char local[32];
    std::snprintf(local, sizeof local, ":%04X ", port);
    size_t at = table.find(local);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(table.substr(at - 8, 8), "0100007F");

    EXPECT_TRUE(frames_pass(port, frame_of(port)));
    prog.kill_now();
}

// A path in a request is a JSON string: each escape an encoder writes names the file it names,
// the reply echoes that name as JSON (UTF-8 as it stands, a byte that is none as \u00XX), a
// string that is no JSON is refused with nothing written, a path longer than the command holds
// is refused with its length, and a picture whose name takes all 255 bytes a name may is
// written there.
TEST(DebugServed, RequestPathsNameTheFileTheyName) {
    qmtest::TempDir dir;
    qmtest::ServedProgram prog = start_spin(dir.path());
    ASSERT_GT(prog.port, 0) << prog.out;
    const int port = prog.port;
    const fs::path out = dir.path() / "out";
    fs::create_directories(out / "sub");
    const std::string at = out.string() + "/";
    struct Case {
        std::string sent;  // the path's text in the request, escapes and all
        std::string file;  // the name written in out/
        std::string echo;  // the reply's "file", as a JSON reader decodes it
    };
    const Case cases[] = {
        {R"(q\"t.json)", "q\"t.json", "q\"t.json"},
        {R"(back\\slash.json)", "back\\slash.json", "back\\slash.json"},
        {R"(new\nline.json)", "new\nline.json", "new\nline.json"},
        {R"(sub\/x.json)", "sub/x.json", "sub/x.json"},
        {R"(\u00e9\u65e5\u672c.json)", "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC.json", "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC.json"},
        {R"(\ud83d\ude00.json)", "\xF0\x9F\x98\x80.json", "\xF0\x9F\x98\x80.json"},
        {"\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC-raw.json", "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC-raw.json",
         "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC-raw.json"},
        // A byte that is no UTF-8 is sent as it stands and comes back as \u00FF: U+00FF to a reader.
        {"f\xFF.json", "f\xFF.json", "f\xC3\xBF.json"},
    };
    int id = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        const std::string reply =
            qmtest::debug_request(port, "{\"id\":" + std::to_string(++id) + ",\"cmd\":\"event_ring_dump\",\"path\":\"" + at +
                                            c.sent + "\"}\n")
                .text;
        const Json j = parse(reply);
        EXPECT_TRUE(j["ok"].b) << reply;
        EXPECT_EQ(j["file"].text, at + c.echo);
        EXPECT_TRUE(fs::is_regular_file(out / c.file)) << reply;
    }
    EXPECT_NE(qmtest::debug_request(port, "{\"id\":1,\"cmd\":\"event_ring_dump\",\"path\":\"" + at + "f\xFF.json\"}\n")
                  .text.find("f\\u00FF.json"),
              std::string::npos);
    size_t written = 0;
    for (const auto &e : fs::recursive_directory_iterator(out)) written += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(written, std::size(cases));

    // No JSON string: refused, and nothing written under any name.
    for (const char *bad : {R"(bad\x.json)", R"(bad\u12.json)", R"(bad\ud800.json)", R"(bad\u0000.json)", "bad\ttab.json"}) {
        SCOPED_TRACE(bad);
        const Json j = parse(qmtest::debug_request(port, "{\"id\":2,\"cmd\":\"event_ring_dump\",\"path\":\"" + at + bad +
                                                             "\"}\n")
                                 .text);
        EXPECT_FALSE(j["ok"].b);
        EXPECT_NE(j["error"].text.find("path is not a valid JSON string"), std::string::npos) << j["error"].text;
    }
    written = 0;
    for (const auto &e : fs::recursive_directory_iterator(out)) written += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(written, std::size(cases));

    // Longer than the command holds (255 bytes for the event ring's file, 511 for a picture's):
    // refused with the length, never cut to a name in a folder above.
    const std::string long_ring = at + std::string(300 - at.size(), 'r');
    const Json ring = parse(
        qmtest::debug_request(port, "{\"id\":3,\"cmd\":\"event_ring_dump\",\"path\":\"" + long_ring + "\"}\n").text);
    EXPECT_FALSE(ring["ok"].b);
    EXPECT_EQ(ring["error"].text, "path is 300 bytes long, over this command's limit of 255 bytes");
    std::string deep = at;
    while (deep.size() < 4000) deep += std::string(200, 'd') + "/";
    deep += "shot.png";
    const Json shot =
        parse(qmtest::debug_request(port, "{\"id\":4,\"cmd\":\"dump_buffer\",\"path\":\"" + deep + "\"}\n").text);
    EXPECT_FALSE(shot["ok"].b);
    EXPECT_EQ(shot["error"].text,
              "path is " + std::to_string(deep.size()) + " bytes long, over this command's limit of 511 bytes");

    // A picture named with all 255 bytes a name may hold is written there, and nothing beside it.
    const std::string name = std::string(251, 'n') + ".png";
    const Json full =
        parse(qmtest::debug_request(port, "{\"id\":5,\"cmd\":\"dump_buffer\",\"path\":\"" + at + name + "\"}\n").text);
    EXPECT_TRUE(full["ok"].b) << full["error"].text;
    EXPECT_TRUE(fs::is_regular_file(out / name));
    written = 0;
    for (const auto &e : fs::recursive_directory_iterator(out)) written += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(written, std::size(cases) + 1);
    prog.kill_now();
}

// A guest loop runs interpreted from RAM with known registers. With the instruction-log gate
// around its store the instruction log holds that store: its word, its address, s0 before and
// after, the registers; the flow log holds the loop's branch back; the block log holds the
// entries of RAM code dispatch.
TEST(DebugServed, InterpreterLogsHoldTheGuestLoop) {
    const auto syms = test_support::read_elf_symbols(build_dir() / "guest" / "dirty_write.elf");
    ASSERT_TRUE(syms.count("main") && syms.count("dirty_store") && syms.count("patch_slot"));
    const u32 main_pc = syms.at("main"), store = syms.at("dirty_store"), slot = syms.at("patch_slot");
    qmtest::TempDir dir;
    qmtest::ServedProgram prog = qmtest::start_served(
        {(build_dir() / "psx-headless-run").string(), (build_dir() / "guest" / "dirty_write.exe").string(), "--frames",
         "100000000"},
        dir.path().string());
    ASSERT_GT(prog.port, 0) << prog.out;
    const auto hex = [](u32 v) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08X", v);
        return std::string(b);
    };
    // Asks until the reply lists its one record (200 tries, 50 ms apart).
    const auto until_emitted = [&](const std::string &req) {
        Json j;
        for (int i = 0; i < 200; ++i) {
            j = parse(qmtest::debug_request(prog.port, req).text);
            if (j["emitted"].text == "1") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return j;
    };
    char req[200];

    // Nothing is logged outside the gate; the gate covers the store alone.
    EXPECT_EQ(parse(qmtest::debug_request(prog.port, "{\"id\":4,\"cmd\":\"dirty_insn_log\"}\n").text)["total"].text, "0");
    std::snprintf(req, sizeof req, "{\"id\":4,\"cmd\":\"dirty_insn_gate\",\"lo\":\"%08X\",\"hi\":\"%08X\"}\n", store,
                  store + 4);
    EXPECT_EQ(parse(qmtest::debug_request(prog.port, req).text)["gate_lo"].text, hex(store));
    std::snprintf(req, sizeof req, "{\"id\":5,\"cmd\":\"dirty_insn_log\",\"pc_lo\":\"%08X\",\"pc_hi\":\"%08X\"}\n", store,
                  store + 4);
    const Json insn = until_emitted(req);
    ASSERT_EQ(insn["emitted"].text, "1") << prog.out;
    const Json &e = insn["entries"].items.at(0);
    EXPECT_EQ(e["pc"].text, hex(store));
    EXPECT_EQ(e["next_pc"].text, hex(store + 4));
    EXPECT_EQ(e["insn"].text, hex(0xAD620000u));  // sw $v0, 0($t3)
    EXPECT_EQ(e["target"].text, hex(slot));
    EXPECT_EQ(e["transferred"].text, "0");
    const std::pair<const char *, u32> regs[] = {{"at", 1},  {"v0", 2},  {"v1", 3},  {"a0", 4},  {"a1", 5},
                                                 {"a2", 6},  {"a3", 7},  {"t0", 8},  {"t1", 9},  {"t2", 10},
                                                 {"before_s0", 16}, {"after_s0", 16}, {"ra", 31}};
    for (const auto &[key, n] : regs) EXPECT_EQ(e[key].text, hex(0x5EED0000u | n)) << key;
    EXPECT_NE(e["sp"].text, hex(0));
    // Every record is the store: the count goes on while the gate is open.
    const Json status = parse(qmtest::debug_request(prog.port, "{\"id\":6,\"cmd\":\"insn_freeze_status\"}\n").text);
    EXPECT_GE(status["insn_log_seq"].u64(), insn["total"].u64());
    // A store leaves s0 as it was: nothing changed, nothing listed.
    std::snprintf(req, sizeof req, "{\"id\":6,\"cmd\":\"dirty_insn_log\",\"pc_lo\":\"%08X\",\"pc_hi\":\"%08X\",\"changed_only\":1}\n",
                  store, store + 4);
    EXPECT_EQ(parse(qmtest::debug_request(prog.port, req).text)["emitted"].text, "0");
    qmtest::debug_request(prog.port, "{\"id\":6,\"cmd\":\"dirty_insn_gate\",\"lo\":\"0\",\"hi\":\"0\"}\n");

    // The flow: the branch after the store, back to the loop's head (inside main), with the
    // loop's registers.
    std::snprintf(req, sizeof req, "{\"id\":7,\"cmd\":\"dirty_flow_log\",\"target_lo\":\"%08X\",\"target_hi\":\"%08X\"}\n",
                  main_pc, store);
    const Json flow = until_emitted(req);
    ASSERT_EQ(flow["emitted"].text, "1");
    const Json &f = flow["entries"].items.at(0);
    EXPECT_EQ(f["pc"].text, hex(store + 4));
    EXPECT_EQ(f["ra"].text, hex(0x5EED001Fu));
    EXPECT_EQ(f["a0"].text, hex(0x5EED0004u));
    EXPECT_EQ(f["a3"].text, hex(0x5EED0007u));

    // Blocks were entered: the interrupted loop comes back through RAM code dispatch.
    std::snprintf(req, sizeof req, "{\"id\":8,\"cmd\":\"dirty_block_log\",\"target_lo\":\"%08X\",\"target_hi\":\"%08X\"}\n",
                  main_pc, slot);
    const Json block = until_emitted(req);
    ASSERT_EQ(block["emitted"].text, "1");
    EXPECT_GT(block["total"].u64(), 0u);
    EXPECT_EQ(block["entries"].items.at(0)["seq"].u64(), block["total"].u64() - 1);
    prog.kill_now();
}

TEST(DebugServed, PostMortemAfterAGuestFatalUntilQuit) {
    qmtest::TempDir dir;
    qmtest::ServedProgram prog = qmtest::start_served(
        {(build_dir() / "psx-headless-run").string(), (build_dir() / "guest" / "gte_bad.exe").string()}, dir.path().string());
    ASSERT_GT(prog.port, 0) << prog.out;
    // The fatal stop comes at once; its message names the port.
    std::string err;
    for (int i = 0; i < 200 && err.find("post-mortem") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(dir.path() / "stderr.txt");
        err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(err.find("FATAL: GTE: unknown command 0x02 \xE2\x80\x94 emulation halted; TCP debug server stays live on port " +
                       std::to_string(prog.port) + " for post-mortem ring queries.\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(parse(qmtest::debug_request(prog.port, "{\"id\":2,\"cmd\":\"get_registers\"}\n").text)["gpr"].items.size(), 32u);
    EXPECT_EQ(parse(qmtest::debug_request(prog.port, "{\"id\":3,\"cmd\":\"read_ram\",\"addr\":\"80098000\",\"len\":4}\n").text)["len"].text,
              "4");
    EXPECT_EQ(qmtest::debug_request(prog.port, "{\"id\":4,\"cmd\":\"quit\"}\n").text, "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(prog.wait(10000), 1) << "a run that halted ends with status 1, after its post-mortem too";
}

// A fatal halt raised inside a command: write_ram starts DMA channel 4 with a block count far
// beyond any transfer (BCR 0xFFFFFFFF in sync mode 1). That command gets its answer, the halt's
// error reply; requests after it are served from the post-mortem loop, until quit.
TEST(DebugServed, AFatalRaisedByACommandAnswersItAndServesTheNextOnes) {
    qmtest::TempDir dir;
    qmtest::ServedProgram prog = start_spin(dir.path());
    ASSERT_GT(prog.port, 0) << prog.out;
    const int port = prog.port;
    auto poke = [port](int id, u32 addr, u32 val) {
        char req[128];
        std::snprintf(req, sizeof req, "{\"id\":%d,\"cmd\":\"write_ram\",\"addr\":\"%08X\",\"val\":\"%02X\"}\n", id, addr,
                      val);
        return qmtest::debug_request(port, req).text;
    };
    // Channel 4 enabled in DPCR (bits 16-19: priority 5 and the enable bit), its BCR all ones,
    // CHCR sync mode 1; each an ordinary command with its ordinary reply.
    const std::pair<u32, u32> setup[] = {{0x1F8010F2u, 0x0Du}, {0x1F8010C4u, 0xFFu}, {0x1F8010C5u, 0xFFu},
                                         {0x1F8010C6u, 0xFFu}, {0x1F8010C7u, 0xFFu}, {0x1F8010C9u, 0x02u}};
    int id = 10;
    for (const auto &[addr, val] : setup) {
        EXPECT_EQ(poke(id, addr, val), "{\"id\":" + std::to_string(id) + ",\"ok\":true}\n");
        ++id;
    }
    // The start bit: the command halts the run from inside its handler.
    const std::string halted = poke(30, 0x1F8010CBu, 0x01u);
    EXPECT_EQ(halted,
              "{\"id\":30,\"ok\":false,\"error\":\"fatal halt: DMA ch4 insane transfer length 0xFFFE0001 words "
              "(MADR=0x00000000 BCR=0xFFFFFFFF CHCR=0x01000200)\"}\n");
    // Every later request is served.
    EXPECT_TRUE(std::regex_match(qmtest::debug_request(port, "{\"id\":31,\"cmd\":\"frame\"}\n").text,
                                 std::regex(R"(\{"id":31,"ok":true,"frame":\d+\}\n)")));
    EXPECT_EQ(parse(qmtest::debug_request(port, "{\"id\":32,\"cmd\":\"get_registers\"}\n").text)["gpr"].items.size(), 32u);
    EXPECT_EQ(parse(qmtest::debug_request(port, "{\"id\":33,\"cmd\":\"read_ram\",\"addr\":\"1F8010C4\",\"len\":4}\n").text)["len"].text,
              "4");
    std::ifstream in(dir.path() / "stderr.txt");
    const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(err.find("FATAL: DMA ch4 insane transfer length"), std::string::npos) << err;

    EXPECT_EQ(qmtest::debug_request(port, "{\"id\":34,\"cmd\":\"quit\"}\n").text, "{\"id\":34,\"ok\":true}\n");
    EXPECT_EQ(prog.wait(10000), 1);
}

}  // namespace
