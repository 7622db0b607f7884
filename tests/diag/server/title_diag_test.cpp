// The stand-in title served over loopback: a fresh client stays served beside silent and
// slow clients, the PC probe armed from the environment counts its hits, the cycle watch and the
// dirty break see the title's dispatches, a census dump to a FIFO is refused while the title
// plays on, and in a window the latency ring and video_info answer from the running program.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "elf_symbols.h"
#include "json_reader.h"
#include "launcher_runner.h"

using qmtest::Json;

namespace {

Json ask(int port, const std::string &line, unsigned timeout_ms = 40000) {
    const qmtest::DebugReply r = qmtest::debug_request(port, line, timeout_ms);
    Json j;
    std::string error;
    EXPECT_TRUE(qmtest::json_parse(r.text, &j, &error)) << r.text.substr(0, 300) << ": " << error;
    return j;
}

u64 frame_of(int port) { return ask(port, "{\"id\":1,\"cmd\":\"frame\"}\n")["frame"].u64(); }

// Waits (up to five minutes) until the title has run past frame `frames`. The opening movie
// alone takes a sanitizer build on a busy machine over a minute; the loop ends as soon as the
// frame is passed, and the bound only stops a run that never gets there.
bool run_past(int port, u64 frames) {
    for (int i = 0; i < 3000; ++i) {
        if (frame_of(port) > frames) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A connect that does not wait: the socket, or -1.
int connect_nowait(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// One request whose connect, send and whole reply (up to the server's close) take at most
// ms; the reply text, or "" when anything took longer or failed.
std::string request_within(int port, const std::string &line, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const auto left = [&] {
        const auto l = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        return l > 0 ? static_cast<int>(l) : 0;
    };
    const int fd = connect_nowait(port);
    if (fd < 0) return "";
    std::string reply;
    bool closed = false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, left()) == 1 && (p.revents & POLLOUT) &&
        send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        char buf[4096];
        for (;;) {
            pollfd r{fd, POLLIN, 0};
            if (poll(&r, 1, left()) != 1) break;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = n == 0;
                break;
            }
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return closed ? reply : "";
}

// Clients that connect and never finish a line: `silent` ones send nothing, `slow` ones one
// byte a second. Each is connected again when the server drops it, so the pressure lasts.
class Loiterers {
public:
    Loiterers(int port, int silent, int slow) : port_(port), silent_(silent, -1), slow_(slow, -1) {
        for (int &fd : silent_) fd = connect_nowait(port_);
        for (int &fd : slow_) fd = connect_nowait(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~Loiterers() {
        stop_ = true;
        thread_.join();
        for (int fd : silent_) close(fd);
        for (int fd : slow_) close(fd);
    }

private:
    // Closed by the server (or failed); a connect still in progress is not.
    static bool dropped(int fd) {
        if (fd < 0) return true;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return false;
        if (p.revents & (POLLERR | POLLHUP)) return true;
        char c;
        return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }
    void reconnect(int &fd) {
        if (fd >= 0) close(fd);
        fd = connect_nowait(port_);
    }
    void run() {
        auto last_byte = std::chrono::steady_clock::now();
        while (!stop_) {
            // At most 10 reconnections a round: steady pressure rather than a connect flood.
            int budget = 10;
            for (int &fd : silent_)
                if (budget > 0 && dropped(fd)) {
                    reconnect(fd);
                    --budget;
                }
            const bool tick = std::chrono::steady_clock::now() - last_byte >= std::chrono::seconds(1);
            for (int &fd : slow_) {
                if (dropped(fd)) reconnect(fd);
                // A connect still in progress takes the byte at the next tick.
                if (tick && fd >= 0 && send(fd, "{", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1 && errno != EAGAIN &&
                    errno != EWOULDBLOCK && errno != ENOTCONN)
                    reconnect(fd);
            }
            if (tick) last_byte = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }

    int port_;
    std::vector<int> silent_, slow_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(DebugServedTitle, SilentAndSlowClientsCostAFreshClientNothing) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
    qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string());
    ASSERT_GT(prog.port, 0) << prog.out;
    const int port = prog.port;
    ASSERT_TRUE(run_past(port, 10));

    Loiterers loiter(port, 200, 4);
    // The first burst of connects settles before the clock starts.
    ASSERT_FALSE(request_within(port, "{\"cmd\":\"ping\"}\n", 10000).empty());
    u64 first_frame = 0, last_frame = 0;
    for (int i = 0; i < 100; ++i) {
        const bool ping = i % 2 == 0;
        const std::string line = ping ? "{\"cmd\":\"ping\"}\n" : "{\"id\":" + std::to_string(i) + ",\"cmd\":\"frame\"}\n";
        // Each request is connected, answered and its connection ended within a second.
        const std::string reply = request_within(port, line, 1000);
        ASSERT_FALSE(reply.empty()) << "request " << i << " not answered within 1 s";
        Json j;
        ASSERT_TRUE(qmtest::json_parse(reply, &j)) << reply;
        if (ping) {
            EXPECT_TRUE(j["pong"].b);
            continue;
        }
        EXPECT_EQ(j["id"].text, std::to_string(i));
        const u64 frame = j["frame"].u64();
        if (first_frame == 0) first_frame = frame;
        EXPECT_GE(frame, last_frame);
        last_frame = frame;
        // Spread over a second or more, so that the game has frames to show between them.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The game kept running meanwhile, and still does.
    EXPECT_GT(last_frame, first_frame);
    EXPECT_TRUE(run_past(port, last_frame));
    prog.kill_now();
}

TEST(DebugServedTitle, PcProbeArmedFromTheEnvironmentCountsItsHits) {
    const auto syms = test_support::read_elf_symbols(QM_TITLE_ELF);
    ASSERT_TRUE(syms.count("gpu_show"));
    const u32 pc = syms.at("gpu_show") & 0x1FFFFFFFu;
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
    char list[32];
    std::snprintf(list, sizeof list, "0x%X", syms.at("gpu_show"));
    qmtest::ServedProgram prog =
        qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string(), {{"PSX_PC_PROBE", list}});
    ASSERT_GT(prog.port, 0) << prog.out;
    EXPECT_NE(prog.out.find("quillmere: pc_probe armed (1 pcs)\n"), std::string::npos) << prog.out;
    const auto dump = [&] {
        const std::string text = qmtest::debug_request(prog.port, "{\"id\":2,\"cmd\":\"pc_probe_dump\"}\n").text;
        std::string joined;
        for (char c : text)
            if (c != '\n') joined.push_back(c);
        Json j;
        EXPECT_TRUE(qmtest::json_parse(joined, &j)) << text;
        return j;
    };
    // The title's loop shows a picture every pass once its opening movie is over.
    ASSERT_TRUE(run_past(prog.port, qmtest::kTitleBootFrames));
    const Json early = dump();
    const u64 later_frame = frame_of(prog.port) + 60;
    ASSERT_TRUE(run_past(prog.port, later_frame));
    const Json j = dump();
    EXPECT_EQ(j["armed"].text, "1");
    EXPECT_EQ(j["sample_max"].text, "48");
    ASSERT_EQ(j["slots"].items.size(), 1u);
    const Json &slot = j["slots"][0];
    char want[16];
    std::snprintf(want, sizeof want, "0x%08X", pc);
    EXPECT_EQ(slot["pc"].text, want);
    EXPECT_GE(slot["count"].u64(), early["slots"][0]["count"].u64() + 10) << early["slots"][0]["count"].text;
    EXPECT_GE(slot["last_frame"].u64(), later_frame - 10);
    EXPECT_EQ(slot["count"].u64(), slot["t0_zero"].u64() + slot["t0_nonzero"].u64());
    prog.kill_now();
}

// The cycle watch and the dirty break armed by request on the function the title calls every
// pass: the watch keeps one hit per dispatch up to its count and then disarms; the break fires
// once, keeps the address that hit, and counts on across arms.
TEST(DebugServedTitle, CycleWatchAndDirtyBreakSeeTheTitlesDispatches) {
    const auto syms = test_support::read_elf_symbols(QM_TITLE_ELF);
    ASSERT_TRUE(syms.count("gpu_show"));
    const u32 fn = syms.at("gpu_show");
    char fn_hex[16], phys_hex[16], past_hex[16];
    std::snprintf(fn_hex, sizeof fn_hex, "0x%08X", fn);
    std::snprintf(phys_hex, sizeof phys_hex, "0x%08X", fn & 0x1FFFFFFFu);
    std::snprintf(past_hex, sizeof past_hex, "0x%08X", fn + 4);
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
    qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string());
    ASSERT_GT(prog.port, 0) << prog.out;
    const int port = prog.port;
    const auto ask_lines = [&](const std::string &line) {
        std::string joined;
        for (char c : qmtest::debug_request(port, line).text)
            if (c != '\n') joined.push_back(c);
        Json j;
        EXPECT_TRUE(qmtest::json_parse(joined, &j)) << joined;
        return j;
    };
    const std::string break_range =
        std::string("{\"id\":4,\"cmd\":\"dirty_break_range\",\"lo\":\"") + fn_hex + "\",\"hi\":\"" + past_hex + "\"}\n";
    ASSERT_TRUE(run_past(port, qmtest::kTitleBootFrames));

    const Json armed = ask(port, std::string("{\"id\":3,\"cmd\":\"cyc_watch\",\"pc\":\"") + fn_hex + "\",\"n\":4}\n");
    EXPECT_EQ(armed["anchor_phys"].text, phys_hex);
    EXPECT_EQ(armed["region"].u64(), 0u);
    // The frame is read before the break is armed: the break may fire before a later read.
    const u64 armed_frame = frame_of(port);
    EXPECT_TRUE(ask(port, break_range)["active"].b);
    ASSERT_TRUE(run_past(port, armed_frame + 30));

    const Json watch = ask_lines("{\"id\":5,\"cmd\":\"cyc_watch_dump\"}\n");
    EXPECT_EQ(watch["armed"].u64(), 0u);
    EXPECT_EQ(watch["hits"].u64(), 4u);
    ASSERT_EQ(watch["entries"].items.size(), 4u);
    u64 prev = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const Json &h = watch["entries"][i];
        EXPECT_EQ(h["hit_index"].u64(), i);
        EXPECT_EQ(h["pc"].text, phys_hex);
        EXPECT_GT(h["cycles"].u64(), prev);
        prev = h["cycles"].u64();
    }

    Json st = ask(port, "{\"id\":6,\"cmd\":\"dirty_break_state\"}\n");
    EXPECT_FALSE(st["active"].b);
    EXPECT_EQ(st["hits"].u64(), 1u);
    EXPECT_EQ(st["target"].text, fn_hex);
    EXPECT_NE(st["ra"].text, "0x00000000");
    EXPECT_NE(st["sp"].text, "0x00000000");
    EXPECT_GE(st["frame"].u64(), armed_frame);
    EXPECT_FALSE(st["paused"].b);

    // Armed again, the break fires again and its count goes on from the first.
    EXPECT_TRUE(ask(port, break_range)["active"].b);
    ASSERT_TRUE(run_past(port, frame_of(port) + 30));
    st = ask(port, "{\"id\":7,\"cmd\":\"dirty_break_state\"}\n");
    EXPECT_FALSE(st["active"].b);
    EXPECT_EQ(st["hits"].u64(), 2u);
    EXPECT_EQ(st["target"].text, fn_hex);
    prog.kill_now();
}

// The primitive census dumped to what cannot take it, while the title plays: a FIFO nobody
// reads and a folder get the command's own error, the title goes on answering and drawing, and
// a file takes the rows.
TEST(DebugServedTitle, ACensusDumpToAFifoIsRefusedAndTheTitlePlaysOn) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
    qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string());
    ASSERT_GT(prog.port, 0) << prog.out;
    const int port = prog.port;
    // Until the title has drawn (up to five minutes, as run_past): the census is on from start,
    // and "on" answers its row count.
    u64 rows = 0;
    for (int i = 0; i < 3000 && rows == 0; ++i) {
        rows = ask(port, "{\"id\":6,\"cmd\":\"ws_census\",\"action\":\"on\"}\n")["seq"].u64();
        if (rows == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GT(rows, 0u);
    const std::string fifo = (inst.dir() / "census.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &out : {fifo, inst.dir().string()}) {
        const std::string line = "{\"id\":7,\"cmd\":\"ws_census\",\"start\":0,\"end\":100000,\"out\":\"" + out + "\"}\n";
        EXPECT_EQ(qmtest::debug_request(port, line, 10000).text,
                  "{\"id\":7,\"ok\":false,\"error\":\"census dump: cannot open file\"}\n")
            << out;
    }
    const u64 after = frame_of(port);
    EXPECT_TRUE(run_past(port, after + 10)) << "the title plays on";
    const Json dumped =
        ask(port, "{\"id\":8,\"cmd\":\"ws_census\",\"start\":0,\"end\":100000,\"out\":\"census.csv\"}\n");
    EXPECT_GT(dumped["rows"].u64(), 0u);
    EXPECT_TRUE(std::filesystem::is_regular_file(inst.dir() / "census.csv"));
    prog.kill_now();
}

// In an OpenGL window (paced and presented) the latency ring has every stage, and video_info
// answers from the window, the GL renderer's scale report and the resolution settings.
TEST(DebugServedTitle, LatencyAndVideoInfoFromAWindow) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
    qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--renderer", "opengl"}, inst.dir().string(),
                                                      {{"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}});
    ASSERT_GT(prog.port, 0) << prog.out;
    ASSERT_TRUE(run_past(prog.port, 300));

    const Json lat = ask(prog.port, "{\"id\":4,\"cmd\":\"latency\"}\n");
    const Json &s = lat["summary"];
    EXPECT_EQ(s["backend"].text, "opengl");
    EXPECT_GE(s["frames"].u64(), 100u);
    // Every vblank is paced; pictures are presented fewer times while the title loads from its
    // disc (accelerated loading shows one vblank in 30).
    EXPECT_GE(s["frame_period"]["n"].u64(), 100u);
    for (const char *stage : {"frame_period", "input_to_swap", "swap_block"}) {
        EXPECT_GT(s[stage]["n"].u64(), 0u) << stage;
        EXPECT_GT(s[stage]["mean_us"].num(), 0.0) << stage;
    }
    EXPECT_GT(s["frame_period"]["mean_us"].num(), 1000.0);
    // Late input (on by default) samples the pads again after the pacing wait and stamps the
    // frame's input there: a presented frame's paced stamp lies before its input, so it counts
    // for input_to_swap (from the late sample to the swap) and not for input_to_paced.
    EXPECT_LT(s["input_to_paced"]["n"].u64(), s["input_to_swap"]["n"].u64());

    const Json v = ask(prog.port, "{\"id\":5,\"cmd\":\"video_info\"}\n");
    EXPECT_EQ(v["backend"].text, "opengl");
    EXPECT_EQ(v["gl"].text, "1");
    for (const char *key : {"requested_scale", "reference_lines", "effective_scale", "gl_max_dim", "gl_max_scale",
                            "gl_budget_mib", "fbo_w", "fbo_h", "window_w", "window_h", "drawable_w", "drawable_h",
                            "display_w", "display_h", "hr_scale", "internal_lines"})
        EXPECT_GT(std::stol(v[key].text), 0) << key;
    prog.kill_now();
}

}  // namespace
