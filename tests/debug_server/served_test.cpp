// The debug server in psx-headless-run as a developer starts it (PSX_DEBUG_SERVER=any): a
// guest program runs while requests arrive, hostile input leaves it running, and after a
// guest fatal the server stays for post-mortem queries until quit.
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
#include "json_reader.h"
#include "support.h"

namespace fs = std::filesystem;
using qmtest::Json;

namespace {

// Both the runner and the guest programs are looked up under this directory. Without QM_BUILD_DIR
// the tests must be started from the build directory itself.
fs::path build_dir() {
    const char *b = std::getenv("QM_BUILD_DIR");
    return b ? fs::path(b) : fs::current_path();
}

// A parse failure is recorded with the first 200 characters of the text but doesn't stop the test,
// so the caller still gets a Json value to go on with.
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
        // The comparison is strict because a halted guest would keep answering with the same frame
        // number.
        if (frame_of(port) > before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The spin program, run far longer than any test needs.
qmtest::ServedProgram start_spin(const fs::path &dir) {
    // The frame limit won't end the run within a test, so the tests that use this stop the program
    // with kill_now().
    return qmtest::start_served(
        {(build_dir() / "psx-headless-run").string(), (build_dir() / "guest" / "spin.exe").string(), "--frames", "100000000"},
        dir.string());
}

TEST(DebugServed, RequestsAgainstARunningGuest) {
    qmtest::TempDir dir;
    qmtest::ServedProgram prog = start_spin(dir.path());
    ASSERT_GT(prog.port, 0) << prog.out;
    const int port = prog.port;

    // regex_match covers the whole reply, so field order, spacing and the final newline are all
    // fixed; only the frame number may vary.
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
    // Size 3 holds two hex digits and the terminator, while w moves on by 2, so each pass
    // overwrites the previous terminator. Sixteen bytes give 32 digits plus one terminator, which
    // fits in want[40].
    for (int i = 0; i < 16; ++i) w += std::snprintf(w, 3, "%02x", exe->payload[static_cast<size_t>(i)]);
    char req[128];
    // The start of the payload is expected unchanged at its load address, so the guest program
    // must not overwrite its own first 16 bytes.
    std::snprintf(req, sizeof req, "{\"id\":3,\"cmd\":\"read_ram\",\"addr\":\"%08X\",\"len\":16}\n", exe->header.load_address);
    EXPECT_EQ(parse(qmtest::debug_request(port, req).text)["hex"].text, want);

    EXPECT_EQ(qmtest::debug_request(port, "{\"id\":4,\"cmd\":\"write_ram\",\"addr\":\"801F0000\",\"val\":\"5A\"}\n").text,
              "{\"id\":4,\"ok\":true}\n");
    // With no "len" the reply holds a single byte, and its hex is lowercase although the write
    // sent "5A".
    EXPECT_EQ(parse(qmtest::debug_request(port, "{\"cmd\":\"read_ram\",\"addr\":\"801F0000\"}\n").text)["hex"].text, "5a");

    // The bare word and the JSON form of ping get different replies: only the first is checked for
    // dispatch counters, while the second, sent without an id, is answered with id 0.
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
    // Taken before any bad input, so the later frames_pass() check covers everything sent in
    // between.
    const u64 frame_before = frame_of(port);

    // A 10,000-character line without a newline: the first 8,191 characters are the request.
    std::string big = "{\"id\":31,\"cmd\":\"frame\",\"pad\":\"";
    // The opening text is 30 characters, so 9,970 x's follow. The id and command survive the cut,
    // but the closing quote and brace were never sent.
    big.append(10000 - big.size(), 'x');
    const Json cut = parse(qmtest::debug_request(port, big).text);
    EXPECT_EQ(cut["id"].text, "31");

    static const char kGarbage[] = "\x01\xff\x80{\"id\":\x00\x02zz\n";
    // The explicit length keeps the zero byte inside the text; building the string from the
    // pointer alone would stop there. The -1 drops only the literal's terminator.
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
        // These 20 bytes spell a quit command lacking its brace and newline. If the server acted
        // on the partial line, the guest would end and the frame check below would fail.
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
        // Receiving something shows the reply has begun, so the close comes with the server's
        // output already under way.
        EXPECT_GT(recv(fd, some, sizeof some, 0), 0);
        close(fd);
    }
    EXPECT_TRUE(frames_pass(port, frame_before));

    // A silent client is dropped after 5 s; the client behind it is then served.
    const int silent = qmtest::debug_connect(port);
    ASSERT_GE(silent, 0);
    // The pause gives the server time to take up the silent connection first, so that the next
    // request really waits behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = std::chrono::steady_clock::now();
    const qmtest::DebugReply behind = qmtest::debug_request(port, "{\"id\":8,\"cmd\":\"frame\"}\n", 20000);
    EXPECT_EQ(parse(behind.text)["id"].text, "8");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
    const qmtest::DebugReply dropped = qmtest::debug_read_all(silent, 2000);
    EXPECT_TRUE(dropped.closed);
    EXPECT_EQ(dropped.text, "");
    close(silent);

    // 100 clients at once: each gets its reply or a clean close.
    std::vector<std::thread> clients;
    // Sized before the threads start, so each one writes only its own element and the vector never
    // reallocates. The index is captured by value because the loop goes on changing it.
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
        // An empty reply is a clean close and is allowed, but the final count must be above zero,
        // or a server that turned everyone away would pass.
        if (r.text.empty()) continue;
        EXPECT_EQ(parse(r.text)["id"].text, std::to_string(100 + i));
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

TEST(DebugServed, PostMortemAfterAGuestFatalUntilQuit) {
    qmtest::TempDir dir;
    qmtest::ServedProgram prog = qmtest::start_served(
        {(build_dir() / "psx-headless-run").string(), (build_dir() / "guest" / "gte_bad.exe").string()}, dir.path().string());
    ASSERT_GT(prog.port, 0) << prog.out;
    // The fatal stop comes at once; its message names the port.
    std::string err;
    // Polls for up to 4 s of sleeping, rereading the whole file each time because the program may
    // still be writing it.
    for (int i = 0; i < 200 && err.find("post-mortem") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(dir.path() / "stderr.txt");
        err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The three escaped bytes are the UTF-8 form of the dash in the message.
    EXPECT_NE(err.find("FATAL: GTE: unknown command 0x02 \xE2\x80\x94 emulation halted; TCP debug server stays live on port " +
                       std::to_string(prog.port) + " for post-mortem ring queries.\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(parse(qmtest::debug_request(prog.port, "{\"id\":2,\"cmd\":\"get_registers\"}\n").text)["gpr"].items.size(), 32u);
    EXPECT_EQ(parse(qmtest::debug_request(prog.port, "{\"id\":3,\"cmd\":\"read_ram\",\"addr\":\"80098000\",\"len\":4}\n").text)["len"].text,
              "4");
    EXPECT_EQ(qmtest::debug_request(prog.port, "{\"id\":4,\"cmd\":\"quit\"}\n").text, "{\"id\":4,\"ok\":true}\n");
    // Quit is answered before the process ends, and the exit status is 0 even though the guest
    // stopped on a fatal error.
    EXPECT_EQ(prog.wait(10000), 0);
}

}  // namespace
