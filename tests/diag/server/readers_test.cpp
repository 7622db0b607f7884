// The command table, the request readers and the rows of the frame, RAM, recording and
// dispatch families, run in process through the line runner; the server's start from the
// environment in children.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/bus/bus.h"
#include "core/dispatch/fntrace.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers.h"
#include "diag/debug_server.h"
#include "diag/debug_server_start.h"
#include "guest_harness/guest_harness.h"
#include "json_reader.h"
#include "support.h"

using qmtest::Json;

namespace {

// Runs one line as the poll would and returns the reply text.
std::string run(const std::string &line) {
    debug_reply_begin();
    debug_run_line(line.c_str());
    debug_reply_end();
    return debug_reply_text();
}

Json run_json(const std::string &line) {
    Json j;
    std::string error;
    const std::string text = run(line);
    EXPECT_TRUE(qmtest::json_parse(text, &j, &error)) << line << " -> " << text << ": " << error;
    return j;
}

std::vector<std::string> spec_names() {
    std::vector<std::string> names;
    for (int i = 0; s_commands[i].name; ++i) names.push_back(s_commands[i].name);
    return names;
}

TEST(DebugReaders, KeysIdsAndNames) {
    char buf[64];
    struct Str {
        const char *line, *key, *want;  // want null: absent
    };
    const Str strs[] = {
        {R"({"addr":2147483648})", "addr", "0x80000000"},
        {R"({"addr":"100"})", "addr", "100"},
        {R"({"t":"a\"b"})", "t", "a\\"},
        {R"({"t": "x y"})", "t", "x y"},
        {R"({"t":abc def})", "t", "abc"},
        {R"({"t":7})", "u", nullptr},
    };
    for (const Str &s : strs) {
        SCOPED_TRACE(s.line);
        std::strcpy(buf, "untouched");
        const char *got = json_get_str(s.line, s.key, buf, sizeof buf);
        if (!s.want) {
            EXPECT_EQ(got, nullptr);
            EXPECT_STREQ(buf, "untouched");
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(buf, s.want);
        }
    }
    u32 addr = 0;
    ASSERT_TRUE(json_get_hex(R"({"addr":"100"})", "addr", &addr));
    EXPECT_EQ(addr, 0x100u);
    ASSERT_TRUE(json_get_hex(R"({"addr":2147483648})", "addr", &addr));
    EXPECT_EQ(addr, 0x80000000u);
    struct Id {
        const char *line;
        int id;
    };
    const Id ids[] = {{R"({"id":"0x10","cmd":"frame"})", 16}, {R"({"id":-1})", -1}, {R"({"cmd":"frame"})", 0},
                      {R"({"id":010})", 8}, {R"({"id":"x"})", 0}};
    for (const Id &c : ids) EXPECT_EQ(debug_request_id(c.line), c.id) << c.line;
    char name[64];
    debug_request_name("frame \r", name);
    EXPECT_STREQ(name, "frame");
    // The first quoted "cmd" is another key's value: the name is read from the text after it,
    // never from the real key.
    debug_request_name(R"({"x":"cmd","cmd":"frame"})", name);
    EXPECT_STREQ(name, "cmd");
    debug_request_name(R"({"x":"cmd",,"cmd":"frame"})", name);
    EXPECT_STREQ(name, "");
}

TEST(DebugTable, EveryNameReachesItsRowAndAliasesShareHandlers) {
    const std::vector<std::string> names = spec_names();
    ASSERT_EQ(names.size(), static_cast<size_t>(DEBUG_COMMAND_COUNT));
    for (int i = 0; i < DEBUG_COMMAND_COUNT; ++i) EXPECT_EQ(debug_command_find(names[i].c_str()), i) << names[i];
    const auto handler = [](const char *n) { return s_commands[debug_command_find(n)].handler; };
    EXPECT_EQ(handler("dump_ram"), handler("read_ram"));
    EXPECT_EQ(handler("read_ram"), &handle_read_ram);
    EXPECT_EQ(handler("wtrace_arm"), handler("wtrace_add"));
    EXPECT_EQ(handler("wtrace_disarm"), handler("wtrace_del"));
    EXPECT_EQ(handler("wtrace_reset"), handler("wtrace_clear"));
    EXPECT_EQ(handler("ping"), &handle_ping);
    EXPECT_EQ(handler("quit"), &handle_quit);
    EXPECT_EQ(std::string(s_commands[0].name), "phase_profile");
    EXPECT_EQ(std::string(s_commands[355].name), "overlay_rescan");
    EXPECT_EQ(s_commands[356].name, nullptr);

    // Unknown names: a 64-character name is cut and cannot match; a quoted "cmd" value first
    // leaves an empty name.
    const std::string long_name(64, 'f');
    EXPECT_EQ(run(R"({"id":4,"cmd":")" + long_name + R"("})"), "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(run(R"({"id":5,"x":"cmd","cmd":"frame"})"), "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(run(""), "");
    s_frame_count = 42;
    EXPECT_EQ(run("frame"), "{\"id\":0,\"ok\":true,\"frame\":42}\n");
    EXPECT_EQ(run(R"({"id":"0x10","cmd":"frame"})"), "{\"id\":16,\"ok\":true,\"frame\":42}\n");
}

TEST(DebugTable, ErrorTextsAreEscaped) {
    char out[64];
    EXPECT_STREQ(debug_json_escape("a\"b\\c\nd", out, sizeof out), "a\\\"b\\\\c\\u000Ad");
    EXPECT_STREQ(debug_json_escape("abcdef", out, 4), "abc");
}

TEST(DebugFamilies, RamRecordingAndDispatchRows) {
    // No CPU registered in this process yet: the register row says so.
    const qmtest::ChildResult before = qmtest::run_in_child({}, [] {
        const std::string r = run(R"({"id":3,"cmd":"get_registers"})");
        return r == "{\"id\":3,\"ok\":false,\"error\":\"no cpu\"}\n" ? 0 : 1;
    });
    EXPECT_EQ(before.exit_code, 0) << before.output;

    guest_harness::Machine m;
    m.boot();
    debug_server_set_cpu(&m.cpu);
    // The machine lives on this test's stack: the server lets it go when the test ends, so
    // the cases after it in the same process see no CPU rather than a dead one.
    struct Unbind {
        ~Unbind() { debug_server_set_cpu(nullptr); }
    } unbind;
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < 16; ++i) ram[0x100 + i] = static_cast<u8>(0xA0 + i);

    Json r = run_json(R"({"id":1,"cmd":"read_ram","addr":"0x80000100","len":0})");
    EXPECT_EQ(r["len"].text, "1");
    EXPECT_EQ(r["hex"].text, "a0");
    r = run_json(R"({"id":1,"cmd":"read_ram","addr":"0","len":99999999})");
    EXPECT_EQ(r["len"].u64(), g_psx_ram_size);
    EXPECT_EQ(r["hex"].text.size(), 2u * g_psx_ram_size);
    for (const char *addr : {R"("80000100")", "2147483904"}) {
        r = run_json(std::string(R"({"id":2,"cmd":"dump_ram","len":2,"addr":)") + addr + "}");
        EXPECT_EQ(r["addr"].text, "0x80000100") << addr;
        EXPECT_EQ(r["hex"].text, "a0a1");
    }
    EXPECT_EQ(run(R"({"id":3,"cmd":"write_ram","addr":"80000104","val":"1FF"})"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(ram[0x104], 0xFF);
    EXPECT_EQ(run(R"({"id":3,"cmd":"write_ram"})"), "{\"id\":3,\"ok\":false,\"error\":\"missing addr\"}\n");
    EXPECT_EQ(run(R"({"id":3,"cmd":"write_ram","addr":"0"})"), "{\"id\":3,\"ok\":false,\"error\":\"missing val\"}\n");
    EXPECT_EQ(run(R"({"id":3,"cmd":"read_ram"})"), "{\"id\":3,\"ok\":false,\"error\":\"missing addr\"}\n");

    r = run_json(R"({"id":8,"cmd":"get_registers"})");
    EXPECT_EQ(r["gpr"].items.size(), 32u);
    EXPECT_EQ(r.keys().back(), "pc");

    s_frame_count = 77;
    EXPECT_EQ(run(R"({"id":4,"cmd":"record_frame","frame":-5})"),
              "{\"id\":4,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":77}\n");
    EXPECT_EQ(run(R"({"id":4,"cmd":"record_frame"})"), "{\"id\":4,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":77}\n");
    EXPECT_EQ(run(R"({"id":4,"cmd":"record_frame","frame":90})"),
              "{\"id\":4,\"ok\":true,\"armed_frame\":90,\"cur_frame\":77}\n");
    s_rec_frame = -1;

    EXPECT_EQ(run(R"({"id":5,"cmd":"frame_fingerprint","reset_on_load":0})"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n\n");
    EXPECT_EQ(run(R"({"id":5,"cmd":"frame_fingerprint","reset_on_load":1})"), "{\"id\":5,\"ok\":true,\"armed\":1}\n");
    s_fp_reset_on_load = 0;

    psx_segment_miss_reset();
    for (u32 k = 0; k < 3; ++k) psx_segment_miss_record(0x80010000u + 4 * k, 0x10000u + 4 * k, 0, 0, k);
    r = run_json(R"({"id":6,"cmd":"segment_misses","tail":10})");
    EXPECT_EQ(r["tail"].text, "3");
    ASSERT_EQ(r["entries"].items.size(), 3u);
    EXPECT_EQ(r["entries"][0]["pc"].text, "0x80010000");
    r = run_json(R"({"id":6,"cmd":"segment_misses"})");
    EXPECT_EQ(r["summary"].items.size(), 3u);
    psx_segment_miss_reset();

    EXPECT_EQ(run(R"({"id":7,"cmd":"dispatch_check","addr":"0"})"),
              "{\"id\":7,\"ok\":true,\"addr\":\"0x00000000\",\"found\":true,\"total\":0}\n\n");
    EXPECT_EQ(run(R"({"id":7,"cmd":"dispatch_check","addr":"0x80010000"})"),
              "{\"id\":7,\"ok\":true,\"addr\":\"0x80010000\",\"found\":false,\"total\":0}\n\n");
    r = run_json(R"({"id":9,"cmd":"fn_filter","hi":"0x80020000"})");
    EXPECT_EQ(r["lo"].text, "0x00000000");
    EXPECT_EQ(r["hi"].text, "0x80020000");
    EXPECT_EQ(run_json(R"({"id":9,"cmd":"fn_stats"})")["active"].text, "1");
    EXPECT_EQ(run(R"({"id":9,"cmd":"fn_disable"})"), "{\"id\":9,\"ok\":true,\"active\":0}\n\n");
    debug_server_set_cpu(nullptr);
}

// A read watch set at the server's start records the armed frame's word reads of the range,
// and the recording commands list them.
TEST(DebugFamilies, RecordFrameListsTheWatchedReads) {
    const qmtest::ChildResult r =
        qmtest::run_in_child({{"PSX_DEBUG_SERVER", "any"}, {"PSX_READ_WATCH", "0x100,0x200"}}, [] {
            guest_harness::Machine m;
            m.boot();
            if (!debug_server_start_from_env()) return 1;
            memory_get_ram_ptr()[0x104] = 0x5A;
            s_frame_count = 9;
            run(R"({"id":1,"cmd":"record_frame","frame":9})");
            psx_read_word(0x80000104u);
            psx_read_word(0x80000200u);  // past the range
            psx_read_word(0xA0000100u);
            ++s_frame_count;
            psx_read_word(0x80000108u);  // another frame
            const std::string text = run(R"({"id":2,"cmd":"record_frame_dump"})");
            std::printf("%s", text.c_str());
            Json dump;
            if (!qmtest::json_parse(text, &dump) || dump["total"].text != "2" || dump["entries"].items.size() != 2) return 2;
            const Json &first = dump["entries"][0];
            if (first["kind"].text != "ramr" || first["addr"].text != "0x00000104" || first["val"].text != "0x0000005A")
                return 3;
            return dump["entries"][1]["addr"].text == "0x00000100" ? 0 : 4;
        });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(DebugServerStart, EnvironmentRefusals) {
    struct Case {
        std::map<std::string, std::string> env;
        const char *said;
    };
    const Case cases[] = {
        {{{"PSX_WTRACE_BOOT_RANGES", "100-200,300-2FF"}},
         "quillmere: PSX_WTRACE_BOOT_RANGES refused (range 2: hi must exceed lo (physical)); no extra write-ring "
         "ranges armed\n"},
        {{{"PSX_DEBUG_INITIAL_PAD_TYPE", "1x"}},
         "quillmere: invalid PSX_DEBUG_INITIAL_PAD_TYPE='1x' (expected 0, 1, or 2)\n"},
        {{{"PSX_DEBUG_INITIAL_PAD_TYPE", "2"}}, "quillmere: debug cold-boot pad type=2\n"},
        {{{"PSX_DEBUG_INITIAL_PAD_TYPE", "-1"}}, "quillmere: debug cold-boot pad type=-1\n"},
        {{{"PSX_CYC_WATCH", "0x80010000-0x80010100"}},
         "quillmere: cyc_watch armed from boot pc=0x80010000 end=0x80010100 n=16\n"},
    };
    for (const Case &c : cases) {
        std::map<std::string, std::string> env = c.env;
        env["PSX_DEBUG_SERVER"] = "any";
        const qmtest::ChildResult r = qmtest::run_in_child(env, [] {
            debug_server_start_from_env();
            std::fflush(stdout);
            return s_pad_type_override;
        });
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        EXPECT_EQ(r.exit_code, c.env.begin()->second == "2" ? 2 : 255) << r.output;  // -1 stays -1
    }
    const qmtest::ChildResult filter =
        qmtest::run_in_child({{"PSX_DEBUG_SERVER", "any"}, {"PSX_FN_FILTER", "0x100 ; 0x200"}}, [] {
            debug_server_start_from_env();
            return run(R"({"cmd":"fn_stats"})").find(R"("filter_lo":"0x00000100","filter_hi":"0x00000200","active":1)") !=
                           std::string::npos
                       ? 0
                       : 1;
        });
    EXPECT_EQ(filter.exit_code, 0) << filter.output;

    // A port another socket listens on: the server says so and goes no further (a later
    // switch such as the boot write ranges is not even read).
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t at_len = sizeof at;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr *>(&at), &at_len), 0);
    const std::string port = std::to_string(ntohs(at.sin_port));
    const qmtest::ChildResult busy =
        qmtest::run_in_child({{"PSX_DEBUG_SERVER", port}, {"PSX_WTRACE_BOOT_RANGES", "x"}}, [] {
            const int started = debug_server_start_from_env();
            std::fflush(stdout);
            return started;
        });
    close(taken);
    EXPECT_EQ(busy.exit_code, 0) << busy.output;
    EXPECT_NE(busy.output.find("quillmere: debug server bind(" + port + ") FAILED\n"), std::string::npos) << busy.output;
    EXPECT_EQ(busy.output.find("PSX_WTRACE_BOOT_RANGES"), std::string::npos) << busy.output;

    char error[96];
    u32 lo[8], hi[8];
    EXPECT_EQ(debug_parse_wtrace_boot_ranges("1000 - 2000, 80003000-80004000", lo, hi, 8, error, sizeof error), 2);
    EXPECT_EQ(hi[1], 0x4000u);
    EXPECT_EQ(debug_parse_wtrace_boot_ranges("1-2,x", lo, hi, 8, error, sizeof error), -1);
    EXPECT_STREQ(error, "range 2: expected hex lo-hi");
    EXPECT_EQ(debug_parse_wtrace_boot_ranges("1-2,1-2,1-2", lo, hi, 2, error, sizeof error), -1);
    EXPECT_STREQ(error, "more than 2 ranges");
    // A bound past 32 bits is refused, not cut to its low bits (1-2 here).
    EXPECT_EQ(debug_parse_wtrace_boot_ranges("100000001-100000002", lo, hi, 8, error, sizeof error), -1);
    EXPECT_STREQ(error, "range 1: expected hex lo-hi");
}

}  // namespace
