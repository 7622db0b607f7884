// Guest access guards during a render pass: the store router (checkpointed memory lands,
// checkpointed GPU/DMA/interrupt registers reach their devices, everything else is dropped
// and counted by class) and the CPU side of the VRAM journal (regions written outside the
// pass rectangle are saved first and put back, oldest pixels winning, at the end of the pass).
#include <cstdlib>
#include <cstring>

#include "framegen/passes/render_pass_tx.h"
#include "framegen/render_pass.h"

namespace {

enum : int { kHandled = -1, kSpu = 0, kCd = 1, kTimer = 2, kDma = 3, kGpu = 4, kOther = 5 };
constexpr u32 kScratchpad = 0x1F800000u;
constexpr u32 kIoFirst = 0x1F801000u, kIoLast = 0x1F803FFFu;
constexpr u32 kGp0 = 0x1F801810u, kGp1 = 0x1F801814u;
constexpr u32 kEightMiB = 0x00800000u;
constexpr s32 kJournalEntries = 64;

bool in(u32 a, u32 lo, u32 hi) { return a >= lo && a <= hi; }

// The forwarded registers other than GP0/GP1: interrupt controller, DPCR/DICR, DMA channels 2
// (GPU) and 6 (ordering-table clear).
bool forwarded(u32 phys) {
    return in(phys, 0x1F801070u, 0x1F801077u) || in(phys, 0x1F8010F0u, 0x1F8010F7u) ||
           in(phys, 0x1F8010A0u, 0x1F8010AFu) || in(phys, 0x1F8010E0u, 0x1F8010EFu);
}

// The class of a store into the I/O page; forward tells whether it reaches the device.
int io_class(u32 phys, u32 value, u32 width, bool *forward) {
    *forward = false;
    if (phys == kGp1) {
        const u32 cmd = value >> 24;
        if (width == 4 && (cmd == 0x04 || cmd == 0x10)) {
            *forward = true;
            return kHandled;
        }
        return kGpu;
    }
    if (phys == kGp0) {
        if (width == 4) {
            *forward = true;
            return kHandled;
        }
        return kGpu;
    }
    if (forwarded(phys)) {
        *forward = true;
        return kHandled;
    }
    if (in(phys, 0x1F801080u, 0x1F8010FFu)) return kDma;
    if (in(phys, 0x1F801C00u, 0x1F801FFFu)) return kSpu;
    if (in(phys, 0x1F801800u, 0x1F801803u)) return kCd;
    if (in(phys, 0x1F801100u, 0x1F80112Fu)) return kTimer;
    return kOther;
}

}  // namespace

extern "C" {

int render_pass_store_to(const RenderPassStoreContext *ctx, u32 address, u32 value, u32 width) {
    if (address > 0xBFFFFFFFu) return kOther;
    if (ctx->cache_isolated) return kHandled;
    u32 phys = address & 0x1FFFFFFFu;
    // RAM mirrors below 8 MiB fold onto the installed RAM (a power of two).
    if (phys < kEightMiB && ctx->ram_size != 0) phys &= ctx->ram_size - 1u;
    if (phys < ctx->ram_size) {
        for (u32 i = 0; i < width && phys + i < ctx->ram_size; ++i) ctx->ram[phys + i] = static_cast<u8>(value >> (8 * i));
        return kHandled;
    }
    if (phys < kScratchpad) return kOther;
    if (phys < kScratchpad + ctx->scratchpad_size) {
        const u32 off = phys - kScratchpad;
        for (u32 i = 0; i < width && off + i < ctx->scratchpad_size; ++i)
            ctx->scratchpad[off + i] = static_cast<u8>(value >> (8 * i));
        return kHandled;
    }
    if (phys < kIoFirst || phys > kIoLast) return kOther;
    bool forward = false;
    const int cls = io_class(phys, value, width, &forward);
    // The device is addressed physically, whichever segment the guest stored through.
    if (forward && ctx->mmio_write) ctx->mmio_write(phys, value, width);
    return cls;
}

int render_pass_mmio_class(u32 address, u32 value, u32 width) {
    const u32 phys = address & 0x1FFFFFFFu;
    if (address > 0xBFFFFFFFu || phys < kIoFirst || phys > kIoLast) return kOther;
    bool forward = false;
    return io_class(phys, value, width, &forward);
}

int render_pass_vram_policy(const RenderPassJournal *journal, s32 px, s32 py, s32 pw, s32 ph, s32 surface_w,
                            s32 surface_h, int journal_allowed, s32 *x, s32 *y, s32 *w, s32 *h) {
    if (*w <= 0 || *h <= 0) return 0;
    if (*x < 0) {
        *w += *x;
        *x = 0;
    }
    if (*y < 0) {
        *h += *y;
        *y = 0;
    }
    if (*x + *w > surface_w) *w = surface_w - *x;
    if (*y + *h > surface_h) *h = surface_h - *y;
    if (*w <= 0 || *h <= 0) return 0;
    const auto inside = [&](s32 rx, s32 ry, s32 rw, s32 rh) {
        return *x >= rx && *y >= ry && *x + *w <= rx + rw && *y + *h <= ry + rh;
    };
    if (inside(px, py, pw, ph)) return 0;
    if (!journal_allowed || !journal) return 2;
    for (s32 i = 0; i < journal->count; ++i) {
        const RenderPassJournalEntry &e = journal->entries[i];
        if (inside(e.x, e.y, e.w, e.h)) return 0;
    }
    if (journal->count >= kJournalEntries) return 2;
    if (journal->count == kJournalEntries - 1) {
        // The last entry saves the whole surface, so everything after it is covered.
        *x = 0;
        *y = 0;
        *w = surface_w;
        *h = surface_h;
    }
    return 1;
}

int render_pass_journal_add(RenderPassJournal *j, const u16 *pixels, s32 stride, s32 x, s32 y, s32 w, s32 h) {
    if (!j || !pixels || w <= 0 || h <= 0 || j->count >= kJournalEntries) return -1;
    RenderPassJournalEntry &e = j->entries[j->count];
    const size_t need = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (e.capacity < need) {
        u16 *grown = static_cast<u16 *>(std::realloc(e.pixels, need * sizeof(u16)));
        if (!grown) return -1;
        e.pixels = grown;
        e.capacity = need;
    }
    for (s32 r = 0; r < h; ++r)
        std::memcpy(e.pixels + static_cast<size_t>(r) * w, pixels + static_cast<size_t>(y + r) * stride + x,
                    static_cast<size_t>(w) * sizeof(u16));
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    return j->count++;
}

void render_pass_journal_rollback(RenderPassJournal *j, u16 *pixels, s32 stride) {
    if (!j) return;
    for (s32 i = j->count - 1; i >= 0 && pixels; --i) {
        const RenderPassJournalEntry &e = j->entries[i];
        if (e.h <= 0 || e.w <= 0) continue;
        for (s32 r = 0; r < e.h; ++r)
            std::memcpy(pixels + static_cast<size_t>(e.y + r) * stride + e.x, e.pixels + static_cast<size_t>(r) * e.w,
                        static_cast<size_t>(e.w) * sizeof(u16));
    }
    j->count = 0;
}

void render_pass_journal_free(RenderPassJournal *j) {
    if (!j) return;
    for (RenderPassJournalEntry &e : j->entries) {
        std::free(e.pixels);
        e.pixels = nullptr;
        e.capacity = 0;
    }
    j->count = 0;
}
}
