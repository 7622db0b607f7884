// The development serial port's transmit register: only byte stores to 0x1F802023 reach the
// observer, and only while one is installed; the region stays quiet either way.
#include <string>

#include "io_fixture.h"

namespace {

using io_test::IoTest;

std::string s_seen;
void observe(u8 byte) { s_seen.push_back(static_cast<char>(byte)); }

TEST_F(IoTest, OnlyByteStoresToTheTransmitRegisterReachTheObserver) {
    struct Store {
        u32 width;
        u32 addr;
        u32 value;
        const char *seen;
    };
    const Store stores[] = {
        {1, 0x1F802023, 0x141, "A"},  // the byte lane only
        {1, 0x1F802022, 0x42, ""},
        {1, 0x1F802024, 0x42, ""},
        {2, 0x1F802022, 0x4242, ""},
        {4, 0x1F802020, 0x42424242, ""},
        {1, 0x1F803023, 0x42, ""},
    };
    for (bool installed : {true, false}) {
        g_mmio_exp2_tx_observer = installed ? observe : nullptr;
        for (const Store &s : stores) {
            SCOPED_TRACE(::testing::Message() << "width " << s.width << " at 0x" << std::hex << s.addr);
            s_seen.clear();
            const u64 openbus = g_io_openbus_writes;
            if (s.width == 1) mmio_write8(s.addr, s.value);
            else if (s.width == 2) mmio_write16(s.addr, s.value);
            else mmio_write32(s.addr, s.value);
            EXPECT_EQ(s_seen, installed ? s.seen : "");
            if (s.addr < 0x1F803000u && s.width != 2) {
                EXPECT_EQ(g_io_openbus_writes, openbus);
            }
        }
    }
    g_mmio_exp2_tx_observer = nullptr;
}

}  // namespace
