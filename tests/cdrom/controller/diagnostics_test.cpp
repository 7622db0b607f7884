// Diagnostics: the trace ring, timing records and their summary, bursts, the last sector, and
// the environment switches and bisect lines.
#include <gmock/gmock.h>

#include <cstdlib>
#include <string>

#include "controller_fixture.h"
#include "util/debug_rings.h"
#include "diag/debug_server.h"

namespace cdtest {
namespace {

using cdrom_detail::cd;

// One sector read and delivered, then Pause: the drive reads no more.
struct Reads : Controller {
    static void deliver_one() {
        command_acked(0x02, {0x00, 0x02, 0x00});
        command_acked(0x06);
        run(451584);
        ack();
        command_acked(0x09);
    }
};

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST_F(Controller, TraceRingKeepsTheNewestRecords) {
    const CdromTraceRecord *ring = nullptr;
    ASSERT_EQ(cdrom_debug_get_trace(&ring), 1u);  // the reset's own record
    EXPECT_EQ(ring[0].kind, 'N');
    EXPECT_EQ(ring[0].b, 1);
    for (int i = 1; i < 70000; ++i) cdrom_read(0x1F801800);
    EXPECT_EQ(cdrom_debug_get_trace(&ring), 70000u);
    // 70,000 - 65,536 = 4,464 records are gone: seq 4,463's slot holds the newest.
    EXPECT_EQ(ring[4463].seq, 69999u);
    EXPECT_EQ(ring[4464].seq, 4464u);
    EXPECT_EQ(ring[4464].kind, 'R');
    EXPECT_EQ(static_cast<u32>(ring[4464].a), 0x1F801800u);
    EXPECT_EQ(ring[4464].b, 0x18);
    EXPECT_EQ(ring[4464].extra, 1);
    cdrom_debug_clear_trace();
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 0u);
}

// Without the debug server the records are not written, but the sequence still counts every
// event, so a reader started later sees how many went by and matches no stale slot.
TEST_F(Controller, TraceSequenceCountsWhileRecordsAreOff) {
    const CdromTraceRecord *ring = nullptr;
    const u64 before = cdrom_debug_get_trace(&ring);
    psx_debug_rings_enable(0);
    for (int i = 0; i < 100; ++i) cdrom_read(0x1F801800);
    psx_debug_rings_enable(1);
    EXPECT_EQ(cdrom_debug_get_trace(&ring), before + 100);
    for (u64 s = before; s < before + 100; ++s) EXPECT_NE(ring[s % CDROM_TRACE_SIZE].seq, s);
    cdrom_read(0x1F801800);
    EXPECT_EQ(ring[(before + 100) % CDROM_TRACE_SIZE].seq, before + 100);
}

TEST_F(Controller, TimingRecordsRefuseStaleSequences) {
    start_read();
    for (int i = 0; i < 4100; ++i) {
        set_now(now() + 300000);
        cdrom_advance(300000);
    }
    const u64 total = cdrom_timing_total();
    ASSERT_GT(total, 4097u);
    CdromTimingRecord r{};
    EXPECT_EQ(cdrom_timing_record(total - 1, &r), 1);
    EXPECT_EQ(r.seq, total - 1);
    EXPECT_EQ(cdrom_timing_record(total - 4096, &r), 1);
    EXPECT_EQ(cdrom_timing_record(total - 4097, &r), 0);
    EXPECT_EQ(cdrom_timing_record(total, &r), 0);
    EXPECT_EQ(cdrom_timing_record(~0ull, &r), 0);
    EXPECT_EQ(cdrom_timing_record(total - 1, nullptr), 0);
}

TEST_F(Controller, TimingSummaryOfPromptlyTakenSectors) {
    cdrom_timing_reset();
    char buf[2048];
    ASSERT_GT(cdrom_timing_stats_json(buf, sizeof buf), 0);
    EXPECT_THAT(std::string(buf), ::testing::StartsWith("\"stream_starts\":0,\"records\":0,\"dropped\":0,"));
    EXPECT_EQ(cdrom_timing_stats_json(nullptr, 100), 0);
    EXPECT_EQ(cdrom_timing_stats_json(buf, 0), 0);

    start_read();
    const u64 t = now();
    for (u64 k = 0; k < 3; ++k) {
        run_to(t + 451584 + k * 225792 + 5000);
        ack();
    }
    ASSERT_GT(cdrom_timing_stats_json(buf, sizeof buf), 0);
    const std::string json = buf;
    for (const char *member :
         {"\"stream_starts\":1,", "\"records\":3,", "\"data_sectors\":3,", "\"schedule_exact\":3,",
          "\"late_bins\":[3,0,0,0,0]", "\"irq_armed\":3,", "\"arm_delay_max\":0,", "\"intc_exposed\":3,",
          "\"exposure_delay_avg\":5000,", "\"exposure_delay_max\":5000,", "\"pended\":0,",
          "\"data_span_cycles\":451584,", "\"read_start_count\":1,", "\"read_start_cycles\":451584,",
          "\"latency_upper_cycles\":451584"})
        EXPECT_THAT(json, ::testing::HasSubstr(member));
    // A bounded print reports the length it needed.
    char small[8];
    EXPECT_EQ(cdrom_timing_stats_json(small, sizeof small), static_cast<int>(json.size()));
    EXPECT_EQ(small[7], '\0');
}

// A save state loaded from before the window began puts the guest clock behind the window's
// start and behind the records already kept; the summary's spans never wrap around.
TEST_F(Controller, TimingSummaryAfterALoadFromEarlierInTheRun) {
    set_now(kStart + 2000000);
    cdrom_timing_reset();
    start_read();
    const u64 t = now();
    run_to(t + 451584 + 225792 + 1000);  // sector 1 set and left unacknowledged, sector 2 held back
    ASSERT_EQ(cd.pending_dataready, 1);
    std::vector<u8> block(cdrom_snapshot_bytes());
    cdrom_snapshot_write(block.data());

    set_now(kStart);  // the load: the guest clock goes back
    ASSERT_EQ(cdrom_snapshot_read(block.data(), static_cast<u32>(block.size())), 1);
    ack();            // the held-back interrupt of sector 2 is set 500 cycles later
    run(500 + 5000 + 10);
    ASSERT_EQ(cd.irq_flag, 1);

    char buf[2048];
    ASSERT_GT(cdrom_timing_stats_json(buf, sizeof buf), 0);
    const std::string json = buf;
    for (const char *member : {"\"data_sectors\":2,", "\"irq_armed\":2,", "\"arm_delay_max\":0,", "\"intc_exposed\":2,",
                               "\"exposure_delay_max\":5000,", "\"window_cycles\":0,"})
        EXPECT_THAT(json, ::testing::HasSubstr(member));
}

TEST_F(Controller, BurstsAndLoadInProgress) {
    const u32 before = cdrom_get_burst_total();
    s_frame_count = 5000000;
    command_acked(0x0E, {0x80});
    Reads::deliver_one();
    EXPECT_EQ(cdrom_get_burst_total(), before + 1);
    s_frame_count += 20;
    EXPECT_EQ(cdrom_load_in_progress(), 1);  // the burst ended 20 frames ago
    Reads::deliver_one();
    EXPECT_EQ(cdrom_get_burst_total(), before + 1);
    s_frame_count += 31;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    Reads::deliver_one();
    ASSERT_EQ(cdrom_get_burst_total(), before + 2);

    CdromBurstRecord out[3] = {};
    EXPECT_EQ(cdrom_get_bursts(out, 2), 2);
    EXPECT_EQ(out[0].first_frame, 5000051u);
    EXPECT_EQ(out[0].sectors, 1u);
    EXPECT_EQ(out[1].first_frame, 5000000u);
    EXPECT_EQ(out[1].last_frame, 5000020u);
    EXPECT_EQ(out[1].sectors, 2u);
    EXPECT_EQ(out[1].divisor, 1u);
    EXPECT_EQ(out[1].rate, 32u);
    EXPECT_EQ(cdrom_get_bursts(out, 0), 0);

    command_acked(0x06);
    EXPECT_EQ(cdrom_load_in_progress(), 1);  // reading
    s_frame_count = 0;
}

// The self-check's reload sets the host frame count back to its snapshot's while the bursts
// of the frames it recorded stay: a read after it starts a burst of its own (one that ended
// before it began would count some 4 billion frames), and the load detector answers from the
// reads made by then, as it did when those frames first ran.
TEST_F(Controller, AFrameCountSetBackNeitherJoinsABurstNorSeesReadsStillToCome) {
    command_acked(0x0E, {0x80});
    s_frame_count = 6000000;
    Reads::deliver_one();
    s_frame_count = 6000100;
    Reads::deliver_one();
    const u32 before = cdrom_get_burst_total();
    struct Probe {
        u64 frame;
        int loading;
    };
    for (const Probe p : {Probe{6000020, 1}, Probe{6000031, 0}, Probe{6000050, 0}}) {
        s_frame_count = p.frame;
        EXPECT_EQ(cdrom_load_in_progress(), p.loading) << p.frame;
    }
    s_frame_count = 6000060;
    Reads::deliver_one();
    ASSERT_EQ(cdrom_get_burst_total(), before + 1);
    CdromBurstRecord newest{};
    ASSERT_EQ(cdrom_get_bursts(&newest, 1), 1);
    EXPECT_EQ(newest.first_frame, 6000060u);
    EXPECT_EQ(newest.last_frame, 6000060u);
    EXPECT_EQ(newest.sectors, 1u);
    s_frame_count = 6000080;
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    s_frame_count = 0;
}

TEST_F(Controller, LastSectorCopyIsBounded) {
    start_read();
    run(451584);
    CdromSectorInfo info{};
    u8 dst[64] = {};
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 10, dst, &info), 0);
    EXPECT_EQ(info.last_sector_lba, 0);
    EXPECT_EQ(info.last_sector_size, 2048);
    EXPECT_EQ(info.last_sector_have_raw, 1);
    EXPECT_EQ(info.last_sector_mode, 0x80);
    EXPECT_EQ(info.slot_size, 2048);
    EXPECT_EQ(cdrom_debug_copy_last_sector(2040, 64, dst, nullptr), 8);
    const auto &raw = three_track().track1;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[i], raw[24 + 2040 + static_cast<size_t>(i)]) << i;
    EXPECT_EQ(cdrom_debug_copy_last_sector(-1, 10, dst, nullptr), 0);
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 10, nullptr, &info), 0);

    const CdromSectorRecord *hist = nullptr;
    ASSERT_EQ(cdrom_debug_get_sector_history(&hist), 1u);
    EXPECT_EQ(hist[0].lba, 0);
    EXPECT_EQ(hist[0].delivered, 1);
    EXPECT_EQ(hist[0].header_mode, 2);
    EXPECT_EQ(hist[0].preview[0], raw[24]);
}

TEST_F(Controller, DmaTraceSwitch) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *value;
        int traced;  // exit code: 0 none, 1 every word
    };
    for (const Case c : {Case{"0", 0}, Case{"1", 1}}) {
        SCOPED_TRACE(c.value);
        setenv("PSX_CD_DMA_TRACE", c.value, 1);
        EXPECT_EXIT(
            {
                start_read();
                run(451584);
                write(3, 0, 0x80);
                dma_words_as_bytes(512);
                const CdromTraceRecord *ring = nullptr;
                const u64 n = cdrom_debug_get_trace(&ring);
                int words = 0;
                for (u64 i = 0; i < n; ++i) words += ring[i].kind == 'D' ? 1 : 0;
                std::exit(words == 0 ? 0 : (words == 512 ? 1 : 2));
            },
            ::testing::ExitedWithCode(c.traced), "");
        unsetenv("PSX_CD_DMA_TRACE");
    }
}

TEST_F(Controller, BisectLinePerReadStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("PSX_RB_CD_BISECT", "1", 1);
    const auto two_lines = ::testing::Truly([](const std::string &err) {
        return count_of(err, "quillmere: rb cd-bisect ReadN-arm cyc=") == 2 &&
               count_of(err, " rd0=451584 mode=80 div=1 cmd=06 lba=0 seek=00:02:00 irq_f=00 ") == 1 &&
               count_of(err, " cmd=1b lba=75 seek=00:03:00 ") == 1;
    });
    EXPECT_EXIT(
        {
            start_read();
            command_acked(0x06);  // the stream goes on: no new read start
            command_acked(0x02, {0x00, 0x03, 0x00});
            command_acked(0x1B);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), two_lines);
    unsetenv("PSX_RB_CD_BISECT");
}

TEST_F(Controller, CommandLogPrintsOnlyWhileArmed) {
    ::testing::internal::CaptureStderr();
    command_acked(0x01);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    doubles().bisect_armed = 1;
    ::testing::internal::CaptureStderr();
    command(0x14, {0xAA});
    ack();
    command(0x1A);
    ack();
    run(33868);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "quillmere: rb cd-cmd ISSUE sim=0 cyc="), 2u);
    EXPECT_EQ(count_of(err, "quillmere: rb cd-cmd DONE sim=0 cyc="), 1u);
    EXPECT_THAT(err, ::testing::HasSubstr(" cmd=14 n=1 params=aa stat=02 rn=3 resp=02,"));
    EXPECT_THAT(err, ::testing::ContainsRegex("td_lba=[0-9]+ resim=0\n"));
    EXPECT_THAT(err, ::testing::HasSubstr(" cmd=1a n=0 params=- stat=02 rn=1 resp=02 irq_f=03 "));
    EXPECT_THAT(err, ::testing::HasSubstr("DONE sim=0 cyc=1033868 "));
}

}  // namespace
}  // namespace cdtest
