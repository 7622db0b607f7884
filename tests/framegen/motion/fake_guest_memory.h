// A fake guest memory for code that reaches the guest through the mod memory services: while
// one is installed, psx_mod_read_half/word and psx_mod_write_half/word answer from its bytes
// (little-endian) instead of the bus; accesses outside it are counted as strays.
#pragma once
#include <vector>

#include "util/types.h"

namespace motiontest {

class FakeGuestMemory {
public:
    FakeGuestMemory(u32 base, u32 size);
    ~FakeGuestMemory();
    FakeGuestMemory(const FakeGuestMemory &) = delete;
    FakeGuestMemory &operator=(const FakeGuestMemory &) = delete;

    u32 half(u32 address) const;
    u32 word(u32 address) const;
    void set_half(u32 address, u32 value);
    void set_word(u32 address, u32 value);
    // Every byte written through the services since installation or the last reset.
    u32 bytes_written() const { return written_; }
    u32 strays() const { return strays_; }
    void reset_counts() { written_ = strays_ = 0; }

    // Used by the wrapped services.
    bool read(u32 address, u32 width, u32 *value);
    bool write(u32 address, u32 width, u32 value);

private:
    bool inside(u32 address, u32 width) const { return address >= base_ && address - base_ + width <= bytes_.size(); }
    u32 base_;
    std::vector<u8> bytes_;
    u32 written_ = 0, strays_ = 0;
};

}  // namespace motiontest
