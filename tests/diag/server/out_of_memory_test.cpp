// Commands that run out of memory while they build their reply: each answers its row's error
// text, and the server goes on serving. The program's operator new is replaced (alloc_failure.h)
// so that a test can make every throwing allocation of the emulation thread fail (the nothrow
// forms keep working, so a handler's own checked buffers succeed and its text buffer is what
// fails).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "diag/debug_commands.h"
#include "diag/present_image_ring.h"
#include "support.h"

namespace {

// Runs one line as the poll does, with every throwing allocation of the handler failing.
std::string run_starved(const std::string &line) {
    debug_reply_begin();
    qmtest::alloc_fail_all(true);
    debug_run_line(line.c_str());
    qmtest::alloc_fail_all(false);
    debug_reply_end();
    return debug_reply_text();
}

TEST(DebugOutOfMemory, EachCommandAnswersItsRowsText) {
    struct Case {
        const char *cmd, *keys, *reply;
    };
    const Case cases[] = {
        {"mod_counters", "", "{\"id\":7,\"ok\":false,\"error\":\"alloc failed\"}\n"},
        {"host_launch_timings", "", "{\"id\":7,\"ok\":false,\"error\":\"alloc failed\"}\n"},
        {"unknown_dispatch_log", "", "{\"id\":7,\"ok\":false,\"error\":\"oom\"}\n"},
        {"hle_dump", ",\"tail\":10", "{\"id\":7,\"ok\":false,\"error\":\"oom\"}\n"},
        {"dirty_block_log", "", "{\"id\":7,\"ok\":false,\"error\":\"oom\"}\n\n"},
        {"audio_events", "", "{\"id\":7,\"ok\":false,\"err\":\"alloc\"}\n"},
        {"read_ram", ",\"addr\":\"0\",\"len\":99999999", "{\"id\":7,\"ok\":false,\"error\":\"alloc failed\"}\n"},
        // The call/return dump and the device states answer "oom", the upload history "OOM".
        {"callret_watch", "", "{\"id\":7,\"ok\":false,\"error\":\"oom\"}\n"},
        {"dma_state", "", "{\"id\":7,\"ok\":false,\"error\":\"oom\"}\n"},
        {"timers_state", "", "{\"id\":7,\"ok\":false,\"error\":\"oom\"}\n"},
        {"a0_history", "", "{\"id\":7,\"ok\":false,\"error\":\"OOM\"}\n"},
        // The host profile's text.
        {"host_profile", "", "{\"id\":7,\"ok\":false,\"error\":\"oom\"}\n"},
        // A row that names no such error answers nothing.
        {"mc_status", "", ""},
        // A thumbnail whose file name cannot be had is a write that failed (before, the
        // allocation left the writer and the row answered nothing, the thumbnail's copy lost).
        {"present_image_ring_get", ",\"frame\":7,\"path\":\"ring_out_of_memory.png\"",
         "{\"id\":7,\"ok\":false,\"error\":\"png write failed\"}\n"},
    };
    // In a child: before these answers existed, the first case ended the program.
    const qmtest::ChildResult r = qmtest::run_in_child({}, [&cases] {
        // The reply buffer starts afresh, as in a new server: no room an earlier test left.
        std::string earlier;
        debug_reply_take(earlier);
        const std::vector<u8> thumb(4 * 120, 0x80);
        present_image_ring_push(7, thumb.data(), 1, 4, 0);
        int failed = 0;
        for (const Case &c : cases) {
            const std::string got = run_starved(std::string("{\"id\":7,\"cmd\":\"") + c.cmd + "\"" + c.keys + "}");
            if (got != c.reply) {
                std::printf("%s answered [%.200s]\n", c.cmd, got.c_str());
                ++failed;
            }
        }
        // With memory again, the same command answers in full.
        debug_reply_begin();
        debug_run_line("{\"id\":8,\"cmd\":\"mod_counters\"}");
        debug_reply_end();
        if (debug_reply_text().find("{\"id\":8,\"ok\":true,") != 0) ++failed;
        return failed;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The loader's candidate, shadow, native-call ring and autocompile reports are produced into
// buffers the server keeps and written into the reply in place, so they answer in full whichever
// allocation fails (before, each call took its buffer from the heap and answered nothing without
// it; the native-call ring took its reply's text from the heap and answered "oom").
TEST(DebugOutOfMemory, OverlayReportsAnswerWithEveryAllocationFailingInTurn) {
    for (const char *cmd : {"overlay_candidates", "overlay_shadow_dump", "overlay_shadow_detail", "overlay_native_ring",
                            "autocompile_status"}) {
        SCOPED_TRACE(cmd);
        const std::string line = std::string("{\"id\":7,\"cmd\":\"") + cmd + "\"}";
        debug_reply_begin();
        debug_run_line(line.c_str());
        debug_reply_end();
        const std::string whole = debug_reply_text();
        ASSERT_EQ(whole.rfind("{\"id\":7,\"ok\":true,", 0), 0u) << whole;
        qmtest::alloc_fail_in_turn(
            [&] {
                debug_reply_begin();
                debug_run_line(line.c_str());
                debug_reply_end();
            },
            [&](bool, bool threw) {
                EXPECT_FALSE(threw);
                EXPECT_EQ(debug_reply_text(), whole);
            });
    }
}

}  // namespace
