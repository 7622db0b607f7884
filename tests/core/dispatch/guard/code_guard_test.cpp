// The code guard: the dirty bitmap fed by stores and ranges, the text-image guard with its
// modified and diverged pages, and the overlay watch.
#include <vector>

#include "core/core_test_seams.h"
#include "core/dispatch/ram_dispatch.h"
#include "guard_fixture.h"

namespace {

using namespace guard_test;

u32 page_bit(u32 (*word)(u32), u32 page) { return (word(page >> 5) >> (page & 31)) & 1u; }

TEST_F(GuardTest, BeforeAnyDmaOnlyTheRegionsOutsideTheGameImageAreDirty) {
    struct Case {
        u32 addr;
        int dirty;
    };
    const Case defaults[] = {
        {0x00010000u, 0}, {0x80012000u, 0}, {0x00097FFCu, 0},  // the game image
        {0x00098000u, 1}, {0x801FFFFCu, 1},                     // overlays load from the floor up
        {0x00000F00u, 0},                                       // kernel area, untouched
        {0x80212000u, 0},                                       // a mirror of the image (2 MiB)
        {0xBFC00000u, 0}, {0x1F800000u, 0}, {0x1F801070u, 0},   // ROM, scratchpad, I/O
    };
    for (const Case &c : defaults) {
        SCOPED_TRACE(c.addr);
        EXPECT_EQ(dirty_ram_is_dirty(c.addr), c.dirty);
    }
    // Between the kernel area and a game image that starts higher up.
    g_text_image_lo = 0x20000u;
    EXPECT_EQ(dirty_ram_is_dirty(0x1FFFCu), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0xFFFCu), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0x20000u), 0);
}

TEST_F(GuardTest, KernelAreaStoreMarksItsPageAndRaisesTheGenerationOnce) {
    const u32 gen = g_dirty_ram_code_gen;
    psx_write_word(0x80000F00u, 1);
    EXPECT_EQ(dirty_ram_get_bitmap(), 1u);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    EXPECT_EQ(dirty_ram_is_dirty(0xF00u), 1);
    psx_write_byte(0x00000F04u, 2);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    // Stores above the kernel area mark nothing.
    psx_write_word(0x80020000u, 1);
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 1u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 0u);
}

TEST_F(GuardTest, StoresOfOtherBytesMarkTheTextPageModifiedOfEveryWidth) {
    register_game_text();
    const u32 page = 0x13000u >> 12;
    const u32 ref = ram_word(0x13000u);
    struct Case {
        int width;
        u32 value;
        int modified;
    };
    const Case cases[] = {
        {4, ref, 0}, {2, ref & 0xFFFFu, 0}, {1, ref & 0xFFu, 0},
        {4, ref ^ 0x80000000u, 1}, {2, (ref ^ 0x8000u) & 0xFFFFu, 1}, {1, (ref ^ 0x80u) & 0xFFu, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " value " << c.value);
        dirty_ram_register_text_image(kImageBase, image().data(), kImageBytes);  // clears the marks
        load_image_into_ram();
        if (c.width == 4) psx_write_word(0x80013000u, c.value);
        else if (c.width == 2) psx_write_half(0x80013000u, c.value);
        else psx_write_byte(0x80013000u, c.value);
        EXPECT_EQ(page_bit(dirty_ram_text_modified_bitmap_word, page), static_cast<u32>(c.modified));
    }
    // A word store that reaches past the end of the image is not the guard's business.
    dirty_ram_register_text_image(kImageBase, image().data(), 8);
    psx_write_word(0x800120B8u, 0xFFFFFFFFu);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
}

TEST_F(GuardTest, ModifiedTextIsComparedAtDispatchAndStaysDivergedUntilBlessed) {
    register_game_text();
    const u32 at = 0x13100u;
    const u32 page = at >> 12;
    const u32 changed = ram_word(at + 0x40) ^ 0x00FF0000u;
    psx_write_word(0x80000000u | (at + 0x40), changed);
    ASSERT_EQ(page_bit(dirty_ram_text_modified_bitmap_word, page), 1u);

    // The comparison covers 256 bytes from the entry: an entry past the change still runs.
    EXPECT_EQ(dirty_ram_text_native_ok(at + 0x44), 1);
    EXPECT_EQ(dirty_ram_text_native_ok(at - 0xC0), 1);  // 256 bytes end just before the change
    EXPECT_EQ(g_text_diverged_pages, 0u);

    const u64 blocked = g_text_native_blocked;
    EXPECT_EQ(dirty_ram_text_native_ok(at), 0);
    EXPECT_EQ(page_bit(dirty_ram_text_diverged_bitmap_word, page), 1u);
    EXPECT_EQ(g_text_diverged_pages, 1u);
    EXPECT_EQ(g_text_native_blocked, blocked + 1);
    // Diverged is sticky for the whole page, even where the bytes still match.
    EXPECT_EQ(dirty_ram_text_native_ok(at + 0x44), 0);
    EXPECT_EQ(g_text_native_blocked, blocked + 2);

    // Blessing bytes that already match the reference changes nothing.
    dirty_ram_text_bless(at, image().data() + (at - kImageBase), 4);
    EXPECT_EQ(page_bit(dirty_ram_text_diverged_bitmap_word, page), 1u);

    // Accepting the live bytes as the new reference lets the page run again; it stays modified.
    dirty_ram_text_bless(at + 0x40, memory_get_ram_ptr() + at + 0x40, 4);
    EXPECT_EQ(page_bit(dirty_ram_text_diverged_bitmap_word, page), 0u);
    EXPECT_EQ(page_bit(dirty_ram_text_modified_bitmap_word, page), 1u);
    EXPECT_EQ(dirty_ram_text_native_ok(at), 1);
}

// Once a text page is marked written, its later stores need no note (the mark cannot change):
// they take the bus's plain path, and what they write is still compared before native code runs.
// The diagnostics hook, which sees every store that changes text, puts the page back.
TEST_F(GuardTest, AWrittenTextPageLeavesTheObservedListUntilTheWriteHookWantsIt) {
    register_game_text();
    const u32 at = 0x13100u;
    const u32 page = at >> 12;
    ASSERT_NE(g_psx_store_watch_pages[page], 0);
    psx_write_word(0x80000000u | (at + 0x80), ram_word(at + 0x80) ^ 1u);
    ASSERT_EQ(page_bit(dirty_ram_text_modified_bitmap_word, page), 1u);
    EXPECT_EQ(g_psx_store_watch_pages[page], 0);
    EXPECT_NE(g_psx_store_watch_pages[page - 1], 0);  // a text page not yet written stays observed

    const u64 stores = g_guest_store_count;
    psx_write_word(0x80000000u | at, ram_word(at) ^ 0x00FF0000u);
    EXPECT_EQ(g_guest_store_count, stores + 1);
    EXPECT_EQ(dirty_ram_text_native_ok(at), 0);

    static std::vector<u32> seen;
    seen.clear();
    dirty_ram_set_write_hook([](u32 phys) { seen.push_back(phys); });
    EXPECT_NE(g_psx_store_watch_pages[page], 0);
    psx_write_word(0x80000000u | (at + 8), ram_word(at + 8) ^ 2u);
    dirty_ram_set_write_hook(nullptr);
    EXPECT_EQ(seen, std::vector<u32>{at + 8});
    EXPECT_EQ(g_psx_store_watch_pages[page], 0);

    // A new registration forgets the marks: the page is observed again.
    dirty_ram_register_text_image(kImageBase, image().data(), kImageBytes);
    EXPECT_NE(g_psx_store_watch_pages[page], 0);
}

TEST_F(GuardTest, BlessTakesTheSourceFromWhereTheClipStarts) {
    register_game_text();
    // Eight bytes before the image, eight inside it: only the second half is reference text.
    const u8 src[16] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 1, 2, 3, 4, 5, 6, 7, 8};
    dirty_ram_text_bless(kImageBase - 8, src, sizeof src);
    EXPECT_EQ(0, std::memcmp(image().data(), src + 8, 8));
    // Past the end: clipped at the image's end, nothing written beyond it.
    const u8 tail[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    dirty_ram_text_bless(kImageBase + kImageBytes - 4, tail, sizeof tail);
    EXPECT_EQ(0, std::memcmp(image().data() + kImageBytes - 4, tail, 4));
    // Outside the image altogether, and empty: nothing.
    dirty_ram_text_bless(0x20000u, tail, sizeof tail);
    dirty_ram_text_bless(kImageBase, tail, 0);
    EXPECT_EQ(0, std::memcmp(image().data(), src + 8, 8));
}

TEST_F(GuardTest, RangePairsThatDoNotFitTheImageAreRefusedAndCounted) {
    register_game_text();
    const u32 rows[][2] = {
        {0x800120B0u, 0},                      // length 0
        {0x80011000u, 0x20},                   // before the image
        {0x80013FF0u, 0x20},                   // runs past its end
        {0x80014000u, 4},                      // after it
    };
    for (const auto &pair : rows) {
        SCOPED_TRACE(pair[0]);
        const u64 blocked = g_text_native_blocked;
        EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(pair, 1), 0);
        EXPECT_EQ(g_text_native_blocked, blocked + 1);
    }
    const u32 good[2] = {0x800120B0u, 0x20};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(good, 0), 0);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(nullptr, 1), 0);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(good, 1), 1);
}

TEST_F(GuardTest, RangePairsAreComparedOnlyWhenAPageIsModifiedOrDirty) {
    register_game_text();
    const u32 pairs[2][2] = {{0x800120B0u, 0x20}, {0x80013F00u, 0x100}};
    // RAM differs behind the guard's back: clean pages are trusted without a comparison.
    memory_get_ram_ptr()[0x13F10] ^= 0x01;
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(&pairs[0][0], 2), 1);

    // Once the page is marked dirty the pair is compared whole and the first difference noted.
    dirty_ram_mark_executable_range(0x13F80u, 4);
    u64 before = 0;
    dirty_ram_text_exact_mismatch_stats(&before, nullptr);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(&pairs[0][0], 2), 0);
    u64 count = 0;
    u32 last[5] = {};
    dirty_ram_text_exact_mismatch_stats(&count, last);
    EXPECT_EQ(count, before + 1);
    EXPECT_EQ(last[0], 0x13F00u);
    EXPECT_EQ(last[1], 0x100u);
    EXPECT_EQ(last[2], 0x13F10u);
    EXPECT_EQ(last[3], static_cast<u32>(image()[0x13F10 - kImageBase] ^ 0x01));
    EXPECT_EQ(last[4], static_cast<u32>(image()[0x13F10 - kImageBase]));
    // Unlike the entry check, the range check marks nothing diverged.
    EXPECT_EQ(g_text_diverged_pages, 0u);

    // Put back, the same pair passes although its page stays dirty.
    memory_get_ram_ptr()[0x13F10] ^= 0x01;
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(&pairs[0][0], 2), 1);
}

// An answer that found every page of the pairs untouched is kept for the next dispatch; whatever
// makes one of those pages touched has the pairs compared again.
TEST_F(GuardTest, AnUntouchedAnswerIsAskedAgainOnceAPageIsTouched) {
    const struct {
        const char *what;
        void (*touch)();
    } rows[] = {
        {"a store changing the text", [] { psx_write_byte(0x80013F20u, memory_get_ram_ptr()[0x13F20] ^ 0x02); }},
        {"the page marked dirty", [] { dirty_ram_mark_executable_range(0x13F80u, 4); }},
        {"the overlay floor moved below it", [] { g_overlay_region_floor = 0x13000u; }},
        {"the image start moved above it", [] { g_text_image_lo = 0x14000u; }},
    };
    const u32 pairs[2][2] = {{0x800120B0u, 0x20}, {0x80013F00u, 0x100}};
    const u32 floor = g_overlay_region_floor, image_lo = g_text_image_lo;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        register_game_text();
        memory_get_ram_ptr()[0x13F10] ^= 0x01;  // behind the guard's back
        EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(&pairs[0][0], 2), 1);
        EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(&pairs[0][0], 2), 1);
        r.touch();
        EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(&pairs[0][0], 2), 0);
        g_overlay_region_floor = floor;
        g_text_image_lo = image_lo;
        dirty_ram_reset_for_boot();
    }
}

TEST_F(GuardTest, ExecutableRangesAreCutAtTheEndOfRam) {
    struct Case {
        u32 phys, len;
        u32 word, bits;  // the one bitmap word expected non-zero afterwards (bits 0: none)
    };
    const Case cases[] = {
        {0x1FF000u, 0x10000u, 15, 0x80000000u},  // 2 MiB: only page 511
        {0x1FFFFFu, 0xFFFFFFFFu, 15, 0x80000000u},  // the end wraps around 2^32
        {0x20000u, 0x1001u, 1, 0x3u},            // pages 32 and 33
        {0x20000u, 0, 0, 0},                     // empty
        {0x200000u, 0x10u, 0, 0},                // beyond 2 MiB of RAM
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.phys << "+" << c.len);
        dirty_ram_set_bitmap_words(nullptr, 0);
        const u32 gen = g_dirty_ram_code_gen;
        dirty_ram_mark_executable_range(c.phys, c.len);
        for (u32 w = 0; w < 64; ++w) EXPECT_EQ(dirty_ram_get_bitmap_word(w), w == c.word ? c.bits : 0u) << w;
        EXPECT_EQ(g_dirty_ram_code_gen, gen + (c.bits ? 1 : 0));
    }
    EXPECT_EQ(dirty_ram_get_bitmap_word(64), 0u);
}

TEST_F(GuardTest, BitmapRestoreTakesOnlyTheWordsThatRamHas) {
    ASSERT_EQ(dirty_ram_get_bitmap_word_count(), 16u);  // 2 MiB
    u32 words[64];
    for (u32 &w : words) w = 0xFFFFFFFFu;
    const u32 gen = g_dirty_ram_code_gen;
    dirty_ram_set_bitmap_words(words, 64);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0xFFFFFFFFu);
    EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);
    EXPECT_EQ(dirty_ram_is_dirty(0x12000u), 1);
    // The game start cleans the game image only.
    EXPECT_EQ(dirty_ram_clear_image_baseline(), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x12000u), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0x97FFCu), 0);
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0x0000FFFFu);  // the kernel area stays
    EXPECT_EQ(dirty_ram_get_bitmap_word(4), 0xFF000000u);  // pages from 0x98000 stay
}

TEST_F(GuardTest, StoresIntoWatchedPagesRaiseTheirGenerationAndTellTheLoader) {
    overlay_watch_set_range(0x100000u, 0x2000u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x100000u, 0x2000u), 0u);
    psx_write_half(0x80101002u, 7);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x101000u, 4), 1u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x100000u, 0x2000u), 1u);
    EXPECT_EQ(gd::names({"overlay_loader_note_code_write", "overlay_loader_active_write_check"}),
              (std::vector<std::string>{"overlay_loader_note_code_write", "overlay_loader_active_write_check"}));
    EXPECT_EQ(gd::calls().back(), (gd::Call{"overlay_loader_active_write_check", 0x101002u, 2}));

    gd::reset();
    psx_write_word(0x80102000u, 7);  // the next page is not watched
    overlay_watch_clear_range(0x100000u, 0x1000u);
    psx_write_word(0x80100000u, 7);
    EXPECT_EQ(gd::count("overlay_loader_note_code_write"), 0);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x100000u, 0x2000u), 1u);
}

TEST_F(GuardTest, StoresForgetTheExecutedMarksOfTheirPage) {
    const u32 page = 0x40000u >> 12;
    const u32 row = page * 32;
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
    g_psx_store_watch_pages[page] = 1;  // as the interpreter marks a page it runs code from
    g_dirty_ram_exec_pc_bitmap[row + 3] = 0xF0u;
    g_dirty_ram_dispatch_pc_bitmap[row + 31] = 1;
    g_dirty_ram_dispatch_seg_bitmap[2][row] = 1;
    g_dirty_ram_exec_pc_bitmap[row + 32] = 5;  // the next page keeps its marks
    psx_write_byte(0x80040FFFu, 1);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[page >> 5] & (1u << (page & 31)), 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[row + 3], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[row + 31], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[2][row], 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[row + 32], 5u);
    dirty_ram_reset_for_boot();
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[row + 32], 0u);
}

TEST_F(GuardTest, RamRestoreResynchronisesTheTextGuardAndTheWatch) {
    register_game_text();
    psx_write_word(0x80012100u, ram_word(0x12100u) ^ 1);  // page 0x12 modified
    ASSERT_EQ(dirty_ram_text_native_ok(0x12100u), 0);     // and diverged
    overlay_watch_set_range(0x50000u, 0x1000u);
    const u32 gen = overlay_watch_pagegen_sum(0x50000u, 0x1000u);
    // The restored RAM holds the reference in page 0x12 but differs in page 0x13.
    load_image_into_ram();
    memory_get_ram_ptr()[0x13004] ^= 0x10;
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x13);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), 0u);
    EXPECT_EQ(g_text_diverged_pages, 0u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x50000u, 0x1000u), gen + 1);
    EXPECT_EQ(gd::names({"overlay_loader_note_code_write", "overlay_loader_resync_validation_after_restore"}),
              (std::vector<std::string>{"overlay_loader_note_code_write",
                                        "overlay_loader_resync_validation_after_restore"}));
    EXPECT_EQ(dirty_ram_text_native_ok(0x12100u), 1);
}

TEST_F(GuardTest, SwitchesMakeRamDirtyAndKeepTextFromRunningNatively) {
    struct Case {
        const char *var;
        u32 addr;
        int dirty;
    };
    const Case cases[] = {
        {"PSX_FORCE_INTERP", 0x00010000u, 1}, {"PSX_FORCE_INTERP", 0x80012000u, 1},
        {"PSX_FORCE_INTERP", 0xA01FFFFCu, 1}, {"PSX_FORCE_INTERP", 0x0000FFFCu, 0},
        {"PSX_FORCE_INTERP", 0xBFC00000u, 0}, {"PSX_FORCE_INTERP", 0x1F800000u, 0},
        {"PSX_SHELLWIN_INTERP", 0x80030000u, 1}, {"PSX_SHELLWIN_INTERP", 0x0005AFFCu, 1},
        {"PSX_SHELLWIN_INTERP", 0x0005B000u, 0}, {"PSX_SHELLWIN_INTERP", 0x0002FFFCu, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.var << " " << std::hex << c.addr);
        const auto r = qmtest::run_in_child({{c.var, "1"}}, [&] {
            g_dirty_ram_force_interp = -1;
            g_dirty_ram_shellwin_interp = -1;
            return dirty_ram_is_dirty(c.addr) == c.dirty ? 0 : 1;
        });
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
    // Forced interpretation also refuses every text entry and range, however clean.
    const auto r = qmtest::run_in_child({{"PSX_FORCE_INTERP", "1"}}, [&] {
        g_dirty_ram_force_interp = -1;
        register_game_text();
        const u32 pair[2] = {0x800120B0u, 0x20};
        const bool refused = dirty_ram_text_native_ok(0x120B0u) == 0 && dirty_ram_text_native_ok_ranges_from(pair, 1) == 0;
        setenv("PSX_FORCE_INTERP", "0", 1);  // read once: still on
        return refused && dirty_ram_is_dirty(0x12000u) == 1 ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // "0" and empty leave it off.
    for (const char *off : {"0", ""}) {
        const auto q = qmtest::run_in_child({{"PSX_FORCE_INTERP", off}}, [&] {
            g_dirty_ram_force_interp = -1;
            return dirty_ram_is_dirty(0x12000u) == 0 ? 0 : 1;
        });
        EXPECT_EQ(q.exit_code, 0) << off << q.output;
    }
}

}  // namespace
