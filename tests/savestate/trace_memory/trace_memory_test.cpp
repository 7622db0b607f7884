// Trace rings whose memory cannot be had. A trace stays off when its rings cannot be
// allocated, whole: an armed parity trace with one of its two rings would write through the
// missing one at the first watched read. The program is its own so that no earlier test has
// armed (and allocated) the rings already.
#include <gtest/gtest.h>

#include <vector>

#include "alloc_failure.h"
#include "core/check/device_trace.h"
#include "core/check/parity_trace.h"

namespace {

constexpr u32 kWatch = 0x80030000u;
u32 read_word(CPUState *, u32) { return 0; }

}  // namespace

TEST(TraceMemory, ATraceWhoseRingsCannotBeHadStaysOffAndArmsLater) {
    const u32 watches[] = {kWatch};
    parity_trace_config(0, 0, 0x88, 0, watches, 1);
    const struct {
        const char *name;
        long allocation;  // the one made to fail
        void (*arm)(int);
        int (*armed)(void);
    } traces[] = {
        // The second of the two parity rings: the first is had, and must not stay alone.
        {"parity, second ring", 1, parity_trace_arm, parity_trace_is_armed},
        {"device", 0, device_trace_arm, device_trace_is_armed},
    };
    for (const auto &t : traces) {
        SCOPED_TRACE(t.name);
        bool failed;
        {
            qmtest::AllocFailAfter armed(t.allocation);
            t.arm(1);
            failed = !qmtest::alloc_fail_pending();
        }
        ASSERT_TRUE(failed) << "the rings were had before the test";
        EXPECT_EQ(t.armed(), 0);
        t.arm(1);  // with memory to spare
        EXPECT_EQ(t.armed(), 1);
    }

    // Both parity rings work: an event and a watched read are recorded.
    parity_trace_reset();
    parity_trace_record(0, 0x80050000u, 0, 0, 0x80050000u, read_word, nullptr);
    parity_trace_note_read(kWatch, 0x80001234u, 7);
    std::vector<ParityRecord> out(4);
    EXPECT_EQ(parity_trace_get(out.data(), 4), 1u);
    EXPECT_EQ(parity_trace_reads_get(out.data(), 4), 1u);
    EXPECT_EQ(out[0].pc, 0x80001234u);
    device_trace_note(1, 5);
    std::vector<DeviceRecord> dev(2);
    EXPECT_EQ(device_trace_get(dev.data(), 2), 1u);
}
