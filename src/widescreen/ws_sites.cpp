// Guest code-site tables: where the interpreter replaces an instruction's result with a
// widened one.
//
// A site is one guest instruction, kept as its 29-bit physical address, so the cached and
// uncached views of a RAM word are one site. Address families are sorted and searched by
// binary search; record families (expected instruction word plus fields) are small and
// searched in order, first match wins. Start-up fills every table once before the guest runs.
// Games whose lists are incomplete can let the interpreter find screen-cull sites itself: a
// routine that compares against both a screen-width and a screen-height immediate is a
// screen-cull routine; the verdict per address is cached and goes stale by itself when the
// code guard's generation or the word at the address changes.
//
// Every lookup first asks a 64 Kbit pre-filter shared by all families, so an interpreted
// instruction that is no site pays one bit test however many sites are configured.
#include "widescreen/ws_sites.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "util/echo_text.h"
#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "core/trace/fatal.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/pgxp.h"
#include "widescreen/ws_aspect_cone.h"
#include "widescreen/ws_config.h"

extern "C" {

// Site setters mask their addresses, store them, mark each in the shared filter and then recompute
// the one flag that tells the interpreter to ask at all. A lookup tests the filter bit first and
// then searches its table or record list, so an entry whose bit was not marked is never found.
// Automatic detection bypasses the filter: it reads the guest words around a pc, looks for the
// configured width and height immediates and caches the verdict. Setters replace lists but only
// add filter bits; ws_sites_reset clears tables, filter and verdict caches together.
WsSiteTable ws_site_tables[WS_SITE_FAMILIES];
s32 ws_clip_edge_width = 320;

// Entry i of the address array pairs with entry i of the expected words. Entries at or past the
// count are not live and may still hold values from a longer earlier list.
s32 ws_signed_bound_count = 0;
u32 ws_signed_bound_addr[WS_SIGNED_BOUND_CAP], ws_signed_bound_expected[WS_SIGNED_BOUND_CAP];
s32 ws_masked_reject_n = 0;
WsMaskedRejectSite ws_masked_reject_sites[WS_SITE_CAP];
s32 ws_cull_keep_n = 0;
WsCullKeepSite ws_cull_keep_sites[WS_SITE_CAP];
s32 ws_cull_scale_n = 0;
WsCullScaleSite ws_cull_scale_sites[WS_SITE_CAP];
s32 ws_angle_n = 0;
WsAngleSite ws_angle_sites[WS_SITE_CAP];
s32 ws_nclip_site_count = 0;
WsNclipSite ws_nclip_sites[WS_SITE_CAP];
// Runs parallel to ws_nclip_sites: index i is 1 once the previous-site call has named site i.
u8 ws_nclip_previous[WS_SITE_CAP];
u64 ws_nclip_rescues = 0;
s32 ws_backdrop_site_n = 0;
u32 ws_backdrop_sites[WS_BACKDROP_SITE_CAP];
// The defaults fill two of the eight slots. The zero slots behind them go unread because searches
// stop at the counts below; a count too high would make an immediate of 0 match.
u32 ws_cull_w_imms[8] = {320, 321}, ws_cull_h_imms[8] = {224, 241};
s32 ws_cull_w_n = 2, ws_cull_h_n = 2;
s32 ws_auto_backdrop_on_cfg = 0;
}

namespace {

// Drops the top three address bits: 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr u32 kPhysMask = 0x1FFFFFFFu;
// Must stay a power of two, since detect picks a slot by masking with this value less one.
constexpr int kCacheEntries = 8192;
constexpr int kWindowWords = 257;

// One slot of a direct-mapped verdict cache. The address is the full pc, unmasked, and used
// separates a zeroed slot from a real verdict for address, generation and word all 0.
struct DetectEntry {
    u32 addr;
    u32 gen;
    u32 word;
    u8 verdict;
    u8 used;
};
DetectEntry s_cull_cache[kCacheEntries];
// Kept apart from s_cull_cache because the same pc can have a different verdict for each question.
DetectEntry s_bltz_cache[kCacheEntries];

// The guest words around p and p's index among them; the window ends at the RAM size.
struct Window {
    u32 words[kWindowWords];
    int count;
    int index;
};

// Masking wraps the address into RAM and aligns it to a word, so the copy stays inside the buffer
// for any input. The caller makes sure that the RAM pointer is not null.
u32 ram_word(u32 phys) {
    u32 w;
    std::memcpy(&w, memory_get_ram_ptr() + (phys & g_psx_ram_mask & ~3u), sizeof w);
    return w;
}

// Takes up to 512 bytes on either side of p. For p = 0x10000 that is 0xFE00 up to but excluding
// 0x10200, which gives 256 words with p at index 128. For p = 0x100 the start is held at 0, so p
// sits at index 64 of 192 words.
void read_window(u32 p, Window &win) {
    const u32 start = p < 512 ? 0 : p - 512;
    const u32 end = std::min<u32>(p + 512, g_psx_ram_size);
    win.count = 0;
    win.index = static_cast<int>((p - start) / 4);
    for (u32 a = start; a + 4 <= end && win.count < kWindowWords; a += 4) {
        win.words[win.count++] = ram_word(a);
        if (a + 8 > end) break;
    }
}

bool imm_in(u32 imm, const u32 *list, s32 n) {
    for (s32 i = 0; i < n; ++i)
        if (list[i] == imm) return true;
    return false;
}

// Opcodes 10 and 11 are SLTI and SLTIU. The word 0x28420140 has opcode 10 and a low half of 0x140,
// a compare against 320.
bool is_slti_any(u32 w) {
    const u32 op = w >> 26;
    return op == 10 || op == 11;
}

bool slti_width(u32 w) { return is_slti_any(w) && imm_in(w & 0xFFFFu, ws_cull_w_imms, ws_cull_w_n); }

// Shared body of both automatic tests: it returns the cached verdict while the slot still fits and
// otherwise judges a fresh window. The verdict must depend on the window and the immediate lists
// alone; the lists are not part of the key, so they have to be settled before the first call.
template <class Verdict> int detect(DetectEntry *cache, u32 pc, Verdict verdict) {
    const u32 p = pc & kPhysMask;
    // Code outside RAM, or a call before RAM exists, gets 0 and leaves the cache untouched.
    if (p >= g_psx_ram_size || !memory_get_ram_ptr()) return 0;
    // Addresses 32 KB apart share a slot, for example 0x80010000 and 0x80018000, and evict each
    // other; the address compare below keeps one from taking the other's verdict.
    DetectEntry &e = cache[(pc >> 2) & (kCacheEntries - 1)];
    const u32 now = ram_word(p);
    // The word compare covers only the instruction itself. A change elsewhere in the window is
    // noticed through the generation alone.
    if (e.used && e.addr == pc && e.gen == g_dirty_ram_code_gen && e.word == now) return e.verdict;
    // Static to keep about 1 KB off the stack on this path, which makes detect unfit for
    // concurrent or nested use.
    static Window win;
    read_window(p, win);
    e.addr = pc;
    e.gen = g_dirty_ram_code_gen;
    e.word = now;
    e.verdict = verdict(win) ? 1 : 0;
    e.used = 1;
    return e.verdict;
}

// The record searches: masked address and expected word both equal.
template <class T> const T *find_record(const T *sites, s32 n, u32 pc, u32 word) {
    // The word compare keeps a site from applying when other guest code has been loaded at its
    // address. The sorted address families have no such check.
    const u32 p = pc & kPhysMask;
    for (s32 i = 0; i < n; ++i)
        if (sites[i].addr == p && sites[i].expected == word) return &sites[i];
    return nullptr;
}

int store_family(WsSiteFamily f, const u32 *values, int count, const char *name) {
    const int n = ws_explicit_store(&ws_site_tables[f], values, count, name);
    // The flag is recomputed from all state, so storing an empty list can also switch the hooks
    // off.
    ws_refresh_interp_hooks();
    return n;
}

}  // namespace

extern "C" {

// Uses address bits 2 to 17, so marking a raw or a masked address sets the same bit. Addresses 256
// KB apart share one, which is why a hit still needs the exact search.
void ws_site_filter_mark(u32 pc) {
    const u32 i = (pc >> 2) & 0xFFFFu;
    ws_site_filter[i >> 6] |= 1ull << (i & 63u);
}

// Replaces the whole table; a null list or a negative count empties it. A null name truncates
// without a message.
int ws_explicit_store(WsSiteTable *table, const u32 *values, int count, const char *name) {
    int n = (!values || count < 0) ? 0 : count;
    if (n > WS_SITE_CAP) {
        if (name)
            std::fprintf(stderr,
                         "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay "
                         "vanilla in interpreted code\n",
                         echo_value(name).c_str(), n, static_cast<int>(WS_SITE_CAP));
        // The cut comes before sorting and collapsing, so the first 256 values in the caller's
        // order survive and duplicates among them use up room.
        n = WS_SITE_CAP;
    }
    for (int i = 0; i < n; ++i) table->addr[i] = values[i] & kPhysMask;
    // One ordering for every site table: the unsigned three-way compare the transforms share.
    std::sort(table->addr, table->addr + n, [](u32 a, u32 b) { return ws_explicit_cmp_u32(&a, &b) < 0; });
    // Collapsing needs the sorted order, and masking must come before both: two views of one word
    // become equal only once masked.
    table->n = static_cast<s32>(std::unique(table->addr, table->addr + n) - table->addr);
    for (s32 i = 0; i < table->n; ++i) ws_site_filter_mark(table->addr[i]);
    return table->n;
}

// Lower-bound search: lo ends at the first entry not below p, or at n when there is none, hence
// the range test before the final compare. An empty table returns 0 without reading an entry.
int ws_site_table_has(const WsSiteTable *table, u32 pc) {
    const u32 p = pc & kPhysMask;
    u32 lo = 0, hi = static_cast<u32>(table->n);
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        if (table->addr[mid] < p) lo = mid + 1;
        else hi = mid;
    }
    return lo < static_cast<u32>(table->n) && table->addr[lo] == p;
}

// ---- Setters ----

int gpu_ws_set_explicit_cull_sites(const u32 *bias, int bias_n, const u32 *slti, int slti_n, const u32 *range,
                                   int range_n) {
    store_family(WS_SITES_BIAS, bias, bias_n, "bias_sites");
    store_family(WS_SITES_SLTI, slti, slti_n, "slti_sites");
    // Only the range count is returned; the stored counts of the other two lists are in their
    // tables.
    return store_family(WS_SITES_RANGE, range, range_n, "range_sites");
}
int gpu_ws_set_bias_lower_cull_sites(const u32 *s, int n) { return store_family(WS_SITES_BIAS_LOWER, s, n, nullptr); }
int gpu_ws_set_slti_lower_cull_sites(const u32 *s, int n) {
    return store_family(WS_SITES_SLTI_LOWER, s, n, "slti_lower_sites");
}
int gpu_ws_set_negsub_cull_sites(const u32 *s, int n) { return store_family(WS_SITES_NEGSUB, s, n, "negsub_sites"); }
int gpu_ws_set_vxrange_cull_sites(const u32 *s, int n) { return store_family(WS_SITES_VXRANGE, s, n, "vxrange_sites"); }
int gpu_ws_set_depth_cull_sites(const u32 *s, int n) { return store_family(WS_SITES_DEPTH, s, n, "depth_sites"); }
int gpu_ws_set_plane_nx_sites(const u32 *s, int n) { return store_family(WS_SITES_PLANE_NX, s, n, "plane_nx_sites"); }
int gpu_ws_set_xclip_load_sites(const u32 *s, int n) {
    return store_family(WS_SITES_XCLIP_LOAD, s, n, "xclip_load_sites");
}
void gpu_ws_set_branch_cull_sites(const u32 *bltz, int bltz_n, const u32 *bgez, int bgez_n, const u32 *keep,
                                  int keep_n) {
    store_family(WS_SITES_BLTZ, bltz, bltz_n, "bltz_sites");
    store_family(WS_SITES_BGEZ, bgez, bgez_n, "bgez_sites");
    store_family(WS_SITES_BRANCH_KEEP, keep, keep_n, "branch_keep_sites");
}
int gpu_ws_set_clip_edge_x_load_sites(const u32 *s, int n, int width) {
    store_family(WS_SITES_CLIP_EDGE_X_LOAD, s, n, "clip_edge_x_load_sites");
    // A width of 0 selects the default of 320; other values are taken as they are.
    ws_clip_edge_width = width != 0 ? width : 320;
    return ws_clip_edge_width;
}

void gpu_ws_set_signed_x_bound_sites(const u32 *addrs, const u32 *expected, int count) {
    // A missing array or a negative count empties the list, and entries past the cap are dropped
    // silently.
    const int n = (addrs && expected) ? std::clamp(count, 0, static_cast<int>(WS_SIGNED_BOUND_CAP)) : 0;
    for (int i = 0; i < n; ++i) {
        ws_signed_bound_addr[i] = addrs[i] & kPhysMask;
        ws_signed_bound_expected[i] = expected[i];
        ws_site_filter_mark(addrs[i]);
    }
    ws_signed_bound_count = n;
    ws_refresh_interp_hooks();
}

// More than 256 records is a broken configuration (the reader refuses it); the run ends
// through the fatal halt so the run report and the memory cards are still written.
void gpu_ws_set_masked_reject_sites(const u32 *addrs, const u32 *expected, const u32 *masks, u32 count) {
    // The count is unsigned, so a negative value converted by a caller lands here too and is
    // printed as signed again.
    if (count > WS_SITE_CAP) {
        char line[96];
        std::snprintf(line, sizeof line, "quillmere: invalid masked reject site count %d", static_cast<int>(count));
        std::fprintf(stderr, "%s\n", line);
        psx_fatal_halt(line);
    }
    const u32 n = (addrs && expected && masks) ? count : 0;
    for (u32 i = 0; i < n; ++i) {
        ws_masked_reject_sites[i] = WsMaskedRejectSite{addrs[i] & kPhysMask, expected[i], masks[i]};
        ws_site_filter_mark(addrs[i]);
    }
    ws_masked_reject_n = static_cast<s32>(n);
    ws_refresh_interp_hooks();
}

void gpu_ws_set_cull_keep_sites(const u32 *addrs, const u32 *expected, const u32 *results, int count) {
    const int n = (addrs && expected && results) ? std::clamp(count, 0, static_cast<int>(WS_SITE_CAP)) : 0;
    for (int i = 0; i < n; ++i) {
        // The result is reduced to 0 or 1, so a configured 5 is stored as 1.
        ws_cull_keep_sites[i] = WsCullKeepSite{addrs[i] & kPhysMask, expected[i], static_cast<u8>(results[i] != 0)};
        ws_site_filter_mark(addrs[i]);
    }
    ws_cull_keep_n = n;
    ws_refresh_interp_hooks();
}

void gpu_ws_set_cull_scale_sites(const u32 *addrs, const u32 *expected, const u32 *operands, const u32 *half_extents,
                                 int count) {
    const int n =
        (addrs && expected && operands && half_extents) ? std::clamp(count, 0, static_cast<int>(WS_SITE_CAP)) : 0;
    for (int i = 0; i < n; ++i) {
        // Any non-zero operand means rt. The half extent keeps its bit pattern, so 0xFFFFFFF6 is
        // stored as -10.
        ws_cull_scale_sites[i] = WsCullScaleSite{addrs[i] & kPhysMask, expected[i], static_cast<u8>(operands[i] != 0),
                                                 static_cast<s32>(half_extents[i])};
        ws_site_filter_mark(addrs[i]);
    }
    ws_cull_scale_n = n;
    ws_refresh_interp_hooks();
}

void gpu_ws_set_angle_sites(const u32 *addrs, const u32 *expected, int count) {
    const int n = (addrs && expected) ? std::clamp(count, 0, static_cast<int>(WS_SITE_CAP)) : 0;
    for (int i = 0; i < n; ++i) {
        ws_angle_sites[i] = WsAngleSite{addrs[i] & kPhysMask, expected[i]};
        ws_site_filter_mark(addrs[i]);
    }
    ws_angle_n = n;
    ws_refresh_interp_hooks();
}

// A null or empty list leaves that dimension's immediates unchanged, so one can be replaced
// without the other. Values past the eighth are ignored.
void gpu_ws_set_cull_imms(const u32 *w, int w_n, const u32 *h, int h_n) {
    if (w && w_n > 0) {
        ws_cull_w_n = std::min(w_n, 8);
        for (int i = 0; i < ws_cull_w_n; ++i) ws_cull_w_imms[i] = w[i];
    }
    if (h && h_n > 0) {
        ws_cull_h_n = std::min(h_n, 8);
        for (int i = 0; i < ws_cull_h_n; ++i) ws_cull_h_imms[i] = h[i];
    }
}

void gpu_ws_set_auto_hooks(int cull, int backdrop) {
    ws_auto_cull_on_cfg = cull != 0;
    ws_auto_backdrop_on_cfg = backdrop != 0;
    ws_refresh_interp_hooks();
}

void psx_ws_set_backdrop_sites(const u32 *sites, int count) {
    const int n = (!sites || count <= 0) ? 0 : std::min(count, static_cast<int>(WS_BACKDROP_SITE_CAP));
    for (int i = 0; i < n; ++i) {
        ws_backdrop_sites[i] = sites[i] & kPhysMask;
        ws_site_filter_mark(sites[i]);
    }
    ws_backdrop_site_n = n;
    ws_refresh_interp_hooks();
}

// Mod-facing: a call that breaks the preconditions (too many sites, an instruction that is
// no BLTZ, BGEZ, BLEZ or BGTZ) stores nothing.
void psx_mod_set_native_wide_nclip_sites(const u32 *addrs, const u32 *insns, int count) {
    // Count 0 passes even with null arrays and clears the list.
    if (count < 0 || count > WS_SITE_CAP || (count > 0 && (!addrs || !insns))) return;
    // Every instruction is checked before the first store, so a rejected call leaves the earlier
    // list whole.
    for (int i = 0; i < count; ++i) {
        const u32 w = insns[i], op = w >> 26, rt = (w >> 16) & 31u;
        // Opcode 1 covers several branches told apart by the rt field: 0 is BLTZ and 1 is BGEZ.
        const bool regimm = op == 1 && (rt == 0 || rt == 1);
        const bool blez_bgtz = (op == 6 || op == 7) && rt == 0;
        if (!regimm && !blez_bgtz) return;
    }
    for (int i = 0; i < count; ++i) {
        ws_nclip_sites[i] = WsNclipSite{addrs[i] & kPhysMask, insns[i]};
        // Installing a list drops earlier marks, so previous sites must be named after this call.
        ws_nclip_previous[i] = 0;
        ws_site_filter_mark(addrs[i]);
    }
    ws_nclip_site_count = count;
    ws_nclip_rescues = 0;
    ws_refresh_interp_hooks();
}

// Marks the first installed site with this address and instruction; a pair that is not installed
// is ignored.
void psx_mod_set_native_wide_nclip_previous_site(u32 addr, u32 insn) {
    const u32 p = addr & kPhysMask;
    for (s32 i = 0; i < ws_nclip_site_count; ++i)
        if (ws_nclip_sites[i].addr == p && ws_nclip_sites[i].insn == insn) {
            ws_nclip_previous[i] = 1;
            return;
        }
}

// ---- Lookups ----

#define WS_SORTED_LOOKUP(fn, family) \
    int fn(u32 pc) { return ws_site_filter_hit(pc) && ws_site_table_has(&ws_site_tables[family], pc); }
// The filter test short-circuits the binary search, so the common miss never touches the table.
WS_SORTED_LOOKUP(psx_ws_is_cull_bias_site, WS_SITES_BIAS)
WS_SORTED_LOOKUP(psx_ws_is_cull_bias_lower_site, WS_SITES_BIAS_LOWER)
WS_SORTED_LOOKUP(psx_ws_is_cull_range_site, WS_SITES_RANGE)
WS_SORTED_LOOKUP(psx_ws_is_cull_slti_site, WS_SITES_SLTI)
WS_SORTED_LOOKUP(psx_ws_is_cull_slti_lower_site, WS_SITES_SLTI_LOWER)
WS_SORTED_LOOKUP(psx_ws_is_cull_negsub_site, WS_SITES_NEGSUB)
WS_SORTED_LOOKUP(psx_ws_is_cull_vxrange_site, WS_SITES_VXRANGE)
WS_SORTED_LOOKUP(psx_ws_is_cull_depth_site, WS_SITES_DEPTH)
WS_SORTED_LOOKUP(psx_ws_is_cull_plane_nx_site, WS_SITES_PLANE_NX)
WS_SORTED_LOOKUP(psx_ws_is_cull_xclip_load_site, WS_SITES_XCLIP_LOAD)
WS_SORTED_LOOKUP(psx_ws_is_cull_bltz_site, WS_SITES_BLTZ)
WS_SORTED_LOOKUP(psx_ws_is_cull_bgez_site, WS_SITES_BGEZ)
WS_SORTED_LOOKUP(psx_ws_is_cull_branch_keep_site, WS_SITES_BRANCH_KEEP)
WS_SORTED_LOOKUP(psx_ws_is_cull_clip_edge_x_load_site, WS_SITES_CLIP_EDGE_X_LOAD)
#undef WS_SORTED_LOOKUP

int psx_ws_is_signed_x_bound_site(u32 pc, u32 word) {
    if (!ws_site_filter_hit(pc)) return 0;
    const u32 p = pc & kPhysMask;
    for (s32 i = 0; i < ws_signed_bound_count; ++i)
        if (ws_signed_bound_addr[i] == p && ws_signed_bound_expected[i] == word) return 1;
    return 0;
}

int psx_ws_is_backdrop_site(u32 pc) {
    if (!ws_site_filter_hit(pc)) return 0;
    const u32 p = pc & kPhysMask;
    for (s32 i = 0; i < ws_backdrop_site_n; ++i)
        if (ws_backdrop_sites[i] == p) return 1;
    return 0;
}

int psx_ws_is_cull_w_imm(u32 imm) { return imm_in(imm, ws_cull_w_imms, ws_cull_w_n) ? 1 : 0; }
int psx_ws_auto_cull_on(void) { return ws_auto_cull_on_cfg; }

const WsMaskedRejectSite *ws_find_masked_reject(u32 pc, u32 word) {
    return ws_site_filter_hit(pc) ? find_record(ws_masked_reject_sites, ws_masked_reject_n, pc, word) : nullptr;
}
const WsCullKeepSite *ws_find_cull_keep(u32 pc, u32 word) {
    return ws_site_filter_hit(pc) ? find_record(ws_cull_keep_sites, ws_cull_keep_n, pc, word) : nullptr;
}
const WsCullScaleSite *ws_find_cull_scale(u32 pc, u32 word) {
    return ws_site_filter_hit(pc) ? find_record(ws_cull_scale_sites, ws_cull_scale_n, pc, word) : nullptr;
}
const WsAngleSite *ws_find_angle(u32 pc, u32 word) {
    return ws_site_filter_hit(pc) ? find_record(ws_angle_sites, ws_angle_n, pc, word) : nullptr;
}

// ---- Automatic screen-cull detection ----

int psx_ws_func_has_screen_cull(const u32 *words, int count) {
    // Both dimensions must turn up, in either order, because a single compare against 320 is too
    // weak a sign. An immediate present in both lists counts as a width.
    bool w_seen = false, h_seen = false;
    for (int i = 0; i < count; ++i) {
        if (!is_slti_any(words[i])) continue;
        const u32 imm = words[i] & 0xFFFFu;
        if (imm_in(imm, ws_cull_w_imms, ws_cull_w_n)) w_seen = true;
        else if (imm_in(imm, ws_cull_h_imms, ws_cull_h_n)) h_seen = true;
        if (w_seen && h_seen) return 1;
    }
    return 0;
}

// Recognises a left-edge test that belongs to a screen-width test, in one of two shapes: a width
// compare directly after the BLTZ, or a sum tested for negative followed by the matching
// difference compared with the width.
int psx_ws_cull_bltz_at(const u32 *words, int count, int index) {
    if (index < 0 || index >= count) return 0;
    const u32 b = words[index];
    // The mask keeps the opcode and rt fields, leaving BLTZ with any register and any offset.
    if ((b & 0xFC1F0000u) != 0x04000000u) return 0;
    if (index + 1 < count && slti_width(words[index + 1])) return 1;
    if (index < 1) return 0;
    const u32 add = words[index - 1];
    // The preceding word must be an ADDU whose destination is the register the branch tests. With
    // 0x02114021 (addu t0,s0,s1) before bltz t0, both fields are 8.
    if ((add & 0xFC00003Fu) != 0x21u || ((add >> 11) & 31u) != ((b >> 21) & 31u)) return 0;
    for (int j = index + 1; j <= index + 4 && j < count; ++j) {
        // Wants a SUBU with the same two source registers in the same order. The upper half holds
        // them: 0x02114823 (subu t1,s0,s1) shares 0x0211 with the ADDU above.
        if ((words[j] & 0xFC00003Fu) != 0x23u || (words[j] >> 16) != (add >> 16)) continue;
        // The width compare may follow the SUBU at once or after one other instruction.
        if ((j + 1 < count && slti_width(words[j + 1])) || (j + 2 < count && slti_width(words[j + 2]))) return 1;
    }
    return 0;
}

int ws_cull_site(u32 pc) {
    // The window stands in for the routine, so compares in a neighbouring routine within 512 bytes
    // count as well.
    return detect(s_cull_cache, pc, [](const Window &w) { return psx_ws_func_has_screen_cull(w.words, w.count); });
}

int ws_cull_bltz_site(u32 pc) {
    return detect(s_bltz_cache, pc, [](const Window &w) {
        return psx_ws_func_has_screen_cull(w.words, w.count) && psx_ws_cull_bltz_at(w.words, w.count, w.index);
    });
}

// ---- Bookkeeping ----

int ws_sites_any(void) {
    // The sorted tables come first, then the record lists, whose counts live outside them.
    for (const WsSiteTable &t : ws_site_tables)
        if (t.n) return 1;
    return ws_signed_bound_count || ws_masked_reject_n || ws_cull_keep_n || ws_cull_scale_n || ws_angle_n ||
           ws_nclip_site_count || ws_backdrop_site_n || ws_aspect_cone_n;
}

// The flag is a snapshot: a change to any of these inputs reaches the interpreter only after this
// runs again.
void ws_refresh_interp_hooks(void) {
    g_ws_interp_hooks_active =
        (ws_sites_any() || ws_local_width_count || ws_auto_cull_on_cfg || ws_auto_backdrop_on_cfg || g_pgxp_active)
            ? 1
            : 0;
}

void ws_sites_reset(void) {
    for (WsSiteTable &t : ws_site_tables) t.n = 0;
    ws_clip_edge_width = 320;
    ws_signed_bound_count = ws_masked_reject_n = ws_cull_keep_n = ws_cull_scale_n = ws_angle_n = 0;
    ws_nclip_site_count = ws_backdrop_site_n = 0;
    ws_nclip_rescues = 0;
    const u32 w[] = {320, 321}, h[] = {224, 241};
    gpu_ws_set_cull_imms(w, 2, h, 2);
    ws_auto_cull_on_cfg = ws_auto_backdrop_on_cfg = 0;
    // Cached verdicts were reached with the old immediates, which the cache key does not record,
    // so they go when the lists are restored.
    std::memset(s_cull_cache, 0, sizeof s_cull_cache);
    std::memset(s_bltz_cache, 0, sizeof s_bltz_cache);
    // Clearing the filter is sound only because the site lists are emptied too; a list left filled
    // would lose its lookups.
    std::memset(ws_site_filter, 0, sizeof ws_site_filter);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr,
                           nullptr, nullptr);
    // Comes last because the flag depends on every count and switch set above.
    ws_refresh_interp_hooks();
}

// The backdrop hooks themselves live in ws_backdrop_sites.
}
