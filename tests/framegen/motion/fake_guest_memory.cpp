/*
 * Routes the four mod memory services to a byte array while a fake is installed, and to the real
 * services otherwise. The __wrap_ functions receive the calls through the linker's symbol wrapping
 * and find the fake through one shared pointer, which the constructor sets. Their accesses count
 * strays and written bytes, while the test's own accessors bypass those counts.
 */
#include "fake_guest_memory.h"

extern "C" {
u32 __real_psx_mod_read_half(u32 address);
u32 __real_psx_mod_read_word(u32 address);
void __real_psx_mod_write_half(u32 address, u32 value);
void __real_psx_mod_write_word(u32 address, u32 value);
}

namespace motiontest {
namespace {
// Not an owner. The newest fake replaces an earlier one, which is not reinstated later.
FakeGuestMemory *s_installed = nullptr;
}

FakeGuestMemory::FakeGuestMemory(u32 base, u32 size) : base_(base), bytes_(size, 0) { s_installed = this; }
FakeGuestMemory::~FakeGuestMemory() {
    // Destroying an older fake must not uninstall a newer one.
    if (s_installed == this) s_installed = nullptr;
}

bool FakeGuestMemory::read(u32 address, u32 width, u32 *value) {
    // The value is zeroed because the read wrappers ignore the result and return it regardless.
    if (!inside(address, width)) return ++strays_, *value = 0, false;
    u32 v = 0;
    for (u32 k = 0; k < width; ++k) v |= static_cast<u32>(bytes_[address - base_ + k]) << (8 * k);
    *value = v;
    return true;
}

bool FakeGuestMemory::write(u32 address, u32 width, u32 value) {
    if (!inside(address, width)) return ++strays_, false;
    for (u32 k = 0; k < width; ++k) bytes_[address - base_ + k] = static_cast<u8>(value >> (8 * k));
    written_ += width;
    return true;
}

// A wrong address in a test throws through at() instead of counting as a stray.
u32 FakeGuestMemory::half(u32 address) const {
    return bytes_.at(address - base_) | (static_cast<u32>(bytes_.at(address - base_ + 1)) << 8);
}
u32 FakeGuestMemory::word(u32 address) const { return half(address) | (half(address + 2) << 16); }
void FakeGuestMemory::set_half(u32 address, u32 value) {
    bytes_.at(address - base_) = static_cast<u8>(value);
    bytes_.at(address - base_ + 1) = static_cast<u8>(value >> 8);
}
void FakeGuestMemory::set_word(u32 address, u32 value) {
    set_half(address, value & 0xFFFFu);
    set_half(address + 2, value >> 16);
}

}  // namespace motiontest

using motiontest::s_installed;

extern "C" {
u32 __wrap_psx_mod_read_half(u32 address) {
    if (!s_installed) return __real_psx_mod_read_half(address);
    u32 v;
    s_installed->read(address, 2, &v);
    return v;
}
u32 __wrap_psx_mod_read_word(u32 address) {
    if (!s_installed) return __real_psx_mod_read_word(address);
    u32 v;
    s_installed->read(address, 4, &v);
    return v;
}
void __wrap_psx_mod_write_half(u32 address, u32 value) {
    if (!s_installed) return __real_psx_mod_write_half(address, value);
    s_installed->write(address, 2, value & 0xFFFFu);
}
void __wrap_psx_mod_write_word(u32 address, u32 value) {
    if (!s_installed) return __real_psx_mod_write_word(address, value);
    s_installed->write(address, 4, value);
}
}
