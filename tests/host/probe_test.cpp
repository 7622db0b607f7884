// The post-load probe on scripted counters: which steps print, a stall's end with its two
// histograms, the eight-entry limit, and the guest words read without touching a device.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/bus/mmio.h"
#include "diag/debug_server.h"
#include "gl/coherence/vram_coherence.h"
#include "host/host_test_seams.h"
#include "host/post_load_probe.h"

namespace {

PostLoadProbeCounters s_counters;
PostLoadProbeSnapshot s_snapshot;
void fake_reader(PostLoadProbeCounters *c, PostLoadProbeSnapshot *s) {
    *c = s_counters;
    *s = s_snapshot;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Runs the 300 steps; stalled(step) tells which steps send no GP0 words, addr(step) the
// interrupt-check address of the step.
std::vector<std::string> run(bool (*stalled)(int), u32 (*addr)(int)) {
    s_counters = PostLoadProbeCounters{};
    s_snapshot = PostLoadProbeSnapshot{};
    post_load_probe_set_reader(fake_reader);
    post_load_probe_arm();
    testing::internal::CaptureStderr();
    for (int step = 1; step <= 300; ++step) {
        if (!stalled(step)) s_counters.gp0 += 10;
        s_snapshot.irq_pc = addr(step);
        s_snapshot.live = 0x80010000u;
        post_load_probe_step(0, 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    post_load_probe_set_reader(nullptr);
    return lines_of(err);
}

std::set<int> printed_steps(const std::vector<std::string> &lines) {
    std::set<int> out;
    for (const std::string &l : lines)
        if (l.rfind("post_load_probe #", 0) == 0) out.insert(std::stoi(l.substr(17)));
    return out;
}

TEST(PostLoadProbe, WhichStepsPrintAndTheStallEnd) {
    const auto lines = run([](int step) { return step == 33 || (step >= 45 && step < 50); },
                           [](int step) { return 0x80020000u + 4u * static_cast<u32>(step % 3); });
    const std::set<int> steps = printed_steps(lines);
    for (int i = 1; i <= 32; ++i) EXPECT_TRUE(steps.count(i)) << i;
    EXPECT_TRUE(steps.count(33));   // stalled
    EXPECT_FALSE(steps.count(34));  // neither stalled nor a 30th
    EXPECT_TRUE(steps.count(60));
    EXPECT_TRUE(steps.count(300));
    EXPECT_TRUE(steps.count(47));
    EXPECT_FALSE(steps.count(50));  // the stall ended: STALL_END, not a step line
    EXPECT_FALSE(steps.count(299));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=2940");
    // The stall of steps 45..49 ends at step 50 with both histograms, then they are empty.
    size_t at = 0;
    while (at < lines.size() && lines[at].find("STALL_END at #50") == std::string::npos) ++at;
    ASSERT_LT(at + 2, lines.size());
    EXPECT_EQ(lines[at].rfind("post_load_probe STALL_END at #50 after 5 vblanks (irq_pc=0x", 0), 0u) << lines[at];
    EXPECT_EQ(lines[at + 1],
              "post_load_probe stall_pcs (end): 0x80020000\xC3\x97" "2 0x80020004\xC3\x97" "2 0x80020008\xC3\x97" "1");
    EXPECT_EQ(lines[at + 2], "post_load_probe live_pcs (end): 0x80010000\xC3\x97" "5");
    const std::string step33 = *std::find_if(lines.begin(), lines.end(),
                                             [](const std::string &l) { return l.rfind("post_load_probe #33:", 0) == 0; });
    EXPECT_NE(step33.find(" gp0=0 "), std::string::npos);
    // The first stall (step 33) ended at 34: its histogram held one address.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "post_load_probe live_pcs (end): 0x80010000\xC3\x97" "1"), lines.end());
    EXPECT_EQ(post_load_probe_active(), 0);
}

TEST(PostLoadProbe, NinthStallAddressIsDropped) {
    const auto lines = run([](int step) { return step >= 100; },
                           [](int step) { return 0x80030000u + 4u * static_cast<u32>(step % 9); });
    ASSERT_GE(lines.size(), 4u);
    // Still stalled at the end: both histograms labelled done-still-stalled, eight entries.
    const std::string &stall = lines[lines.size() - 3];
    EXPECT_EQ(stall.rfind("post_load_probe stall_pcs (done-still-stalled):", 0), 0u) << stall;
    size_t entries = 0;
    for (size_t p = stall.find(" 0x"); p != std::string::npos; p = stall.find(" 0x", p + 1)) ++entries;
    EXPECT_EQ(entries, 8u);
    // Steps 100..108 bring 0x..04, 0x..08, ..., 0x..20, then 0x..00 ninth: dropped.
    EXPECT_NE(stall.find("0x80030020"), std::string::npos);
    EXPECT_EQ(stall.find("0x80030000"), std::string::npos);
    EXPECT_EQ(lines[lines.size() - 2], "post_load_probe live_pcs (done-still-stalled): 0x80010000\xC3\x97" "201");
}

// A restore between two steps (a self-check's reload, a save-state load that does not re-arm)
// puts counters back: the step counts nothing for them instead of a wrapped difference, the
// next step counts on from the restored values, and a GP0 count put back is no stall.
TEST(PostLoadProbe, CountersARestorePutsBackCountNothingForThatStep) {
    s_counters = PostLoadProbeCounters{};
    s_snapshot = PostLoadProbeSnapshot{};
    s_counters.cycles = 9000000;
    s_counters.dirty_insns = 5000;
    s_counters.gp0 = 700;
    post_load_probe_set_reader(fake_reader);
    post_load_probe_arm();
    testing::internal::CaptureStderr();
    const struct {
        u64 cycles, dirty_insns, gp0;
    } steps[] = {
        {9564480, 5600, 710},  // #1: one frame on
        {4000000, 1200, 720},  // #2: restored to an earlier point
        {4564480, 1800, 730},  // #3: on from the restored values
        {5128960, 2400, 650},  // #4: the GP0 count put back
        {5693440, 3000, 660},  // #5
    };
    for (const auto &st : steps) {
        s_counters.cycles = st.cycles;
        s_counters.dirty_insns = st.dirty_insns;
        s_counters.gp0 = st.gp0;
        post_load_probe_step(0, 1);
    }
    const auto lines = lines_of(testing::internal::GetCapturedStderr());
    testing::internal::CaptureStderr();
    while (post_load_probe_active()) post_load_probe_step(0, 1);
    testing::internal::GetCapturedStderr();
    post_load_probe_set_reader(nullptr);
    auto step_line = [&](int n) {
        const std::string head = "post_load_probe #" + std::to_string(n) + ":";
        for (const std::string &l : lines)
            if (l.rfind(head, 0) == 0) return l;
        return std::string();
    };
    const struct {
        int step;
        const char *cyc, *dins, *gp0;
    } expect[] = {{1, " cyc=564480 ", " dins=600 ", " gp0=10 "},
                  {2, " cyc=0 ", " dins=0 ", " gp0=10 "},
                  {3, " cyc=564480 ", " dins=600 ", " gp0=10 "},
                  {4, " cyc=564480 ", " dins=600 ", " gp0=0 "},
                  {5, " cyc=564480 ", " dins=600 ", " gp0=10 "}};
    for (const auto &e : expect) {
        const std::string l = step_line(e.step);
        EXPECT_NE(l.find(e.cyc), std::string::npos) << l;
        EXPECT_NE(l.find(e.dins), std::string::npos) << l;
        EXPECT_NE(l.find(e.gp0), std::string::npos) << l;
    }
    for (const std::string &l : lines) EXPECT_EQ(l.find("STALL_END"), std::string::npos) << l;
}

// The OpenGL presenter hands over its present counts and clears them: the reader keeps the
// running totals, so that each step's difference is the presents since the last step.
TEST(PostLoadProbe, PresentCountsAddUpAcrossReads) {
    PostLoadProbeCounters c;
    PostLoadProbeSnapshot s;
    post_load_probe_read(&c, &s);
    const u64 swap0 = c.swap, dirty0 = c.dirty;
    s_probe_swap = 3;
    s_probe_dirty_marks = 2;
    post_load_probe_read(&c, &s);
    EXPECT_EQ(c.swap, swap0 + 3);
    EXPECT_EQ(c.dirty, dirty0 + 2);
    s_probe_swap = 1;
    post_load_probe_read(&c, &s);
    EXPECT_EQ(c.swap, swap0 + 4);
    EXPECT_EQ(c.dirty, dirty0 + 2);
    EXPECT_EQ(s_probe_swap, 0u);
}

TEST(PostLoadProbe, GuestWordsInIoSpaceReadAsZero) {
    CPUState cpu{};
    cpu.gpr[28] = 0x1F801070u - 0x9F8u;  // gp + 0x9F8 is I_STAT
    static int s_bus_reads = 0;
    cpu.read_word = [](u32) -> u32 {
        ++s_bus_reads;
        return 0;
    };
    CPUState *const saved = debug_cpu_ptr;
    debug_cpu_ptr = &cpu;
    const u32 stat = i_stat;
    i_stat = 5;
    PostLoadProbeCounters c;
    PostLoadProbeSnapshot s;
    post_load_probe_read(&c, &s);
    EXPECT_EQ(s.gp9f8, 0);
    EXPECT_EQ(s.gpA48, 0);
    EXPECT_EQ(s.istat, 5u);
    EXPECT_EQ(i_stat, 5u);
    // Only the thread-block lookup reads through the bus (kernel RAM); the gp words do not.
    EXPECT_EQ(s_bus_reads, 1);
    i_stat = stat;
    debug_cpu_ptr = saved;
}

}  // namespace
