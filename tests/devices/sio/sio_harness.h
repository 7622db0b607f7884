// Drives the SIO port as the guest does: register writes, guest time through the device
// service's advance, and the interrupt line in I_STAT.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "core/bus/mmio.h"
#include "util/types.h"
#include "devices/sio/sio.h"

namespace siotest {

constexpr u32 DATA = 0x1F801040, STAT = 0x1F801044, MODE = 0x1F801048, CTRL = 0x1F80104A;
constexpr u32 CTRL_SELECT_PORT1 = 0x1003;  // TX enable, select, ACK interrupt enable
constexpr u32 CTRL_SELECT_PORT2 = 0x3003;

struct Reply {
    u8 rx;
    bool ack;
    bool operator==(const Reply &) const = default;
};

// A freshly initialised port with I_STAT and I_MASK clear.
inline void fresh_port() {
    sio_init();
    i_stat = 0;
    i_mask = 0;
}

// One byte on the paced path: written, exchanged after 1,088 cycles, and its ACK (if the
// device gave one) taken 170 cycles later and acknowledged as a driver does.
inline Reply exchange(u8 byte) {
    sio_write(DATA, byte);
    sio_advance(1088);
    const u8 rx = static_cast<u8>(sio_read(DATA));
    sio_advance(170);
    const bool ack = (sio_read(STAT) & 0x80) != 0;
    if (ack) {
        sio_write(CTRL, sio_peek_ctrl() | 0x10);
        i_stat &= ~0x80u;
    }
    return {rx, ack};
}

inline std::vector<Reply> exchange_all(const std::vector<u8> &bytes) {
    std::vector<Reply> out;
    for (u8 b : bytes) out.push_back(exchange(b));
    return out;
}

// One select period on the given port: select, the bytes, release.
inline std::vector<Reply> transaction(const std::vector<u8> &bytes, int port = 0) {
    sio_write(CTRL, port ? CTRL_SELECT_PORT2 : CTRL_SELECT_PORT1);
    std::vector<Reply> out = exchange_all(bytes);
    sio_write(CTRL, 0);
    return out;
}

inline std::vector<u8> rx_of(const std::vector<Reply> &r) {
    std::vector<u8> out;
    for (const Reply &x : r) out.push_back(x.rx);
    return out;
}

inline std::vector<int> acks_of(const std::vector<Reply> &r) {
    std::vector<int> out;
    for (const Reply &x : r) out.push_back(x.ack ? 1 : 0);
    return out;
}

}  // namespace siotest
