// Texture banks: blocks of 16-bit pixels a plugin defines once under a 16-bit bank id, which
// the OpenGL renderer binds for packets naming them. A bank never changes once defined, so
// readers need no lock; all banks together stay within 256 MiB. A resolver may define a
// missing bank on demand; it is never re-entered.
#include "mods/mod_texture_banks.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

struct Bank {
    std::unique_ptr<u16[]> pixels;
    u32 width = 0;
    u32 height = 0;
};

constexpr u64 kBankBudget = 0x10000000u;

// A static table rather than one made at first use: a definition then allocates only its
// pixels, with the form that answers null, so memory that runs out refuses it instead of
// throwing out of the first definition or lookup.
Bank g_banks[65536];
Bank &bank_slot(u32 bank) { return g_banks[bank & 0xFFFFu]; }
u64 bank_bytes = 0;
void (*resolve_bank)(u64, s32 *, s32 *) = nullptr;
bool resolving = false;
bool bank_batching = false;

}  // namespace

extern "C" {

int psx_mod_define_texture_bank(u32 bank, u32 width, u32 height, const void *pixels) {
    if (height == 0 || height > 512 || width == 0 || width > 1024 || (bank & 0xFFFFu) == 0 || pixels == nullptr)
        return 0;
    Bank &slot = bank_slot(bank);
    const u64 bytes = static_cast<u64>(width) * height * 2;
    if (slot.pixels) {
        return (slot.width == width && slot.height == height && std::memcmp(slot.pixels.get(), pixels, bytes) == 0)
                   ? 1
                   : 0;
    }
    if (kBankBudget - bank_bytes < bytes) return 0;
    std::unique_ptr<u16[]> copy(new (std::nothrow) u16[bytes / 2]);
    if (!copy) return 0;
    std::memcpy(copy.get(), pixels, bytes);
    slot.pixels = std::move(copy);
    slot.width = width;
    slot.height = height;
    bank_bytes += bytes;
    return 1;
}

void psx_mod_set_texture_bank_resolver(void (*resolver)(u64 bank, s32 *width, s32 *height)) { resolve_bank = resolver; }
void psx_mod_set_texture_bank_batching(int enabled) { bank_batching = enabled != 0; }

const u16 *mod_texture_bank_pixels(u32 bank, int *width, int *height) {
    if (width == nullptr || height == nullptr || (bank & 0xFFFFu) == 0) return nullptr;
    Bank &slot = bank_slot(bank);
    if (!slot.pixels && resolve_bank != nullptr && !resolving) {
        resolving = true;
        s32 w = 0, h = 0;
        resolve_bank(bank, &w, &h);
        resolving = false;
    }
    *width = static_cast<int>(slot.pixels ? slot.width : 0);
    *height = static_cast<int>(slot.pixels ? slot.height : 0);
    return slot.pixels.get();
}

int mod_texture_bank_batchable(int bank_selected, int mask_check, unsigned semi) {
    return (bank_selected != 0 && mask_check == 0 && bank_batching && (semi == 0 || semi == 1 || semi == 3)) ? 1 : 0;
}

}  // extern "C"
