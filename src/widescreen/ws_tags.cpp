// Primitive tagging.
//
// Every table is a fixed array probed eight slots deep from the key's home slot (four for the
// role table). A new tag takes the first empty slot or the slot of its own key; with all eight
// taken by other keys it evicts the farthest slot whose stamp is at least three frames old, or
// the home slot when none is. Keys come from psx_gpu_packet_key: the link-word address P for
// ws_tags and the roles, the command address P + 4 for the anchor-style tables, so lookups use
// gp0_cmd_source_addr - 4 and gp0_cmd_source_addr respectively.
#include "widescreen/ws_tags.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/bios/mod_arenas.h"
#include "core/bus/bus.h"
#include "core/debug_hooks.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "widescreen/ws_config.h"

extern "C" {
// The tables are plain shared state: taggers fill them while packets are being built, and lookups
// here and in the transforms read them while the command executes. Slot indexes are made by
// masking with the slot count minus one, so both slot counts must stay powers of two.
WsPacketTag ws_tags[WS_TAG_SLOTS];
WsAnchorTag ws_hud_anchor_tags[WS_TAG_SLOTS];
WsAnchorTag ws_background_tags[WS_TAG_SLOTS];
WsAnchorTag ws_reveal_clear_tags[WS_TAG_SLOTS];
WsAnchorTag ws_screen_mask_tags[WS_TAG_SLOTS];
WsRepeatRectTag ws_repeat_rect_tags[WS_SMALL_TAG_SLOTS];
WsRadialMaskTag ws_radial_screen_mask_tags[WS_SMALL_TAG_SLOTS];
WsPrimitiveRole ws_primitive_roles[WS_TAG_SLOTS];
WsTagStats ws_hud_tag_stats, ws_background_tag_stats;
// Becomes 1 with the first accepted background tag and stays so until a table reset. Recency is
// judged apart from it, through ws_background_tag_frame.
s32 ws_background_tags_used = 0;
u32 ws_background_tag_frame = 0;
}

namespace {

constexpr u64 kFnvBasis = 0x14650fb0739d0383ull;
constexpr u64 kFnvPrime = 0x100000001b3ull;

u32 now() { return static_cast<u32>(s_frame_count); }
// Unsigned arithmetic does both checks at once. A stamp of 10 matches in frames 10, 11 and 12 but
// not 13, and a stamp later than the frame wraps to a huge difference and counts as old.
bool fresh(u32 stamp, u32 frame) { return frame - stamp < 3u; }
bool stale_slot(u32 stamp) { return now() - stamp >= 3u; }

// True for a configured aspect wider than 4:3, compared by cross-multiplication to stay in
// integers: 16:9 gives 48 > 36, while 4:3 gives 12 > 12 and fails.
bool wide_layer() { return ws_mode == 2 && 3 * ws_cfg_num > 4 * ws_cfg_den; }
// The top word address is refused so that p + 4 cannot wrap round to 0.
bool aligned(u32 p) { return (p & 3u) == 0 && p < 0xFFFFFFFCu; }

// The packet's command words at P + 4, with their guard.
struct Packet {
    u32 words[WS_TAG_MAX_WORDS];
    u32 count;
    WsTagGuard guard;
};
bool read_packet(u32 p, Packet &pk) {
    // The guard is taken from the words as they stand in memory now, so a packet must be
    // completely written before it is tagged. Words changed afterwards make the guard fail at
    // lookup.
    if (!aligned(p) || !ws_hud_command_words(p + 4, pk.words, &pk.count)) return false;
    pk.guard = WsTagGuard{pk.count, ws_tag_guard_hash(pk.words, pk.count)};
    return true;
}

s8 sign_of(s32 v) { return static_cast<s8>(v > 0 ? 1 : (v < 0 ? -1 : 0)); }

// Tables with a used flag are judged by it alone, because gpu_ws_reset_tag_tables clears the flag
// and leaves the old key behind. WsPacketTag has no such flag, hence the specialization on key 0.
template <class T> bool slot_empty(const T &e) { return e.used == 0; }
template <> bool slot_empty(const WsPacketTag &e) { return e.key == 0; }

// The slot a new tag of key goes to (Algorithms of insertion: eight probes, stale eviction).
template <class T, int N> T &insert_slot(T (&table)[N], u32 key) {
    // Packet addresses are word aligned, so the two low bits are dropped to spread neighbouring
    // words over neighbouring slots. A key of 0x1010 has home slot 1028 in a 4096-slot table and
    // slot 4 in a 256-slot one.
    const u32 home = (key >> 2) & (N - 1);
    for (u32 i = 0; i < 8; ++i) {
        T &e = table[(home + i) & (N - 1)];
        // The resets in this file empty whole tables, not single slots, so reaching an empty slot
        // means the key is not stored farther along and no second entry for it arises.
        if (slot_empty(e) || e.key == key) return e;
    }
    // The loop does not stop at the first stale slot, so with offsets 2 and 5 stale, offset 5 is
    // chosen. If no slot after home is stale, home is given up even when its own tag is still
    // current, and that tag is lost.
    u32 victim = home;
    for (u32 i = 1; i < 8; ++i)
        if (stale_slot(table[(home + i) & (N - 1)].stamp)) victim = (home + i) & (N - 1);
    return table[victim];
}

template <class T, int N> void put_anchor(T (&table)[N], u32 p, const WsTagGuard &g, s8 side, T *&out) {
    // The key is taken from the command word's address, the form in which gp0_cmd_source_addr
    // arrives at lookup. Passing p itself would file the tag where the anchor lookups do not look.
    const u32 key = psx_gpu_packet_key(p + 4);
    out = nullptr;
    // Key 0 means the packet cannot be filed. The caller sees it as a null out and counts a
    // rejection or skips its extra field.
    if (key == 0) return;
    T &e = insert_slot(table, key);
    // The whole entry is cleared first so that a side, period or scale of an evicted tag does not
    // survive. The callers for repeat and radial tags then store their own value through out.
    e = T{};
    e.key = key;
    e.stamp = now();
    e.used = 1;
    e.guard = g;
    // WsRepeatRectTag has no side member, so the assignment is dropped at compile time for that
    // table.
    if constexpr (requires { e.side; }) e.side = side;
    out = &e;
}

WsPacketTag *put_screen(u32 p, s32 anchor, s32 period, s32 width) {
    if (ws_mode == 0) return nullptr;
    Packet pk;
    if (!read_packet(p, pk)) return nullptr;
    // Unlike put_anchor, this keys by the link word at p, which is why the screen lookups subtract
    // 4 from the command's source address.
    const u32 key = psx_gpu_packet_key(p);
    if (key == 0) return nullptr;
    WsPacketTag &e = insert_slot(ws_tags, key);
    // The values follow the declaration order of WsPacketTag, so reordering its fields would
    // silently misplace them. The four zeros leave the stretch range empty, which
    // ws_screen_transform_quad takes as a plain squeeze about the anchor.
    e = WsPacketTag{key, now(), anchor, period, width, 1, pk.guard, 0, 0, 0, 0};
    return &e;
}

void put_role(u32 p, bool world_call, s32 value) {
    // HUD side and world flag share one entry per packet, and each call writes just its own half.
    // Roles carry no guard, so a packet slot reused within the three frames still matches.
    const u32 key = psx_gpu_packet_key(p);
    if (key == 0) return;
    const u32 home = (key >> 2) & (WS_TAG_SLOTS - 1);
    WsPrimitiveRole *slot = nullptr;
    for (u32 i = 0; i < 4 && !slot; ++i) {
        WsPrimitiveRole &e = ws_primitive_roles[(home + i) & (WS_TAG_SLOTS - 1)];
        if (e.key == 0 || e.key == key) slot = &e;
    }
    if (!slot) {
        u32 victim = home;
        for (u32 i = 1; i < 4; ++i)
            if (stale_slot(ws_primitive_roles[(home + i) & (WS_TAG_SLOTS - 1)].stamp)) victim = (home + i) & (WS_TAG_SLOTS - 1);
        slot = &ws_primitive_roles[victim];
    }
    // The other half is kept only if it was written for the same key in the same frame. Side 1 and
    // then world 1 in frame 50 leave both set; a world call in frame 51 clears the side.
    if (slot->key != key || slot->stamp != now()) {
        if (world_call) slot->side = 0;
        else slot->world = 0;
    }
    slot->key = key;
    slot->stamp = now();
    if (world_call) slot->world = value != 0;
    else slot->side = sign_of(value);
}

}  // namespace

extern "C" {

u64 ws_tag_guard_hash(const u32 *words, u32 count) {
    // Bytes are taken from the low end of each word by shifting, so the result does not depend on
    // the host's byte order. Mixing in the count last separates packets that differ just in
    // length.
    u64 h = kFnvBasis;
    for (u32 i = 0; i < count; ++i)
        for (u32 b = 0; b < 4; ++b) h = (h ^ ((words[i] >> (8 * b)) & 0xFFu)) * kFnvPrime;
    return (h ^ count) * kFnvPrime;
}

u64 ws_current_command_hash(void) {
    // A negative word count hashes as an empty command, and the cap at 16 bounds the read of
    // gp0_cmd_buf. Tagged packets have at most 12 words, so the cap does not affect a real match.
    const u32 n = gp0_words_needed < 0 ? 0u : static_cast<u32>(gp0_words_needed);
    return ws_tag_guard_hash(gp0_cmd_buf, n > 16 ? 16 : n);
}

u32 ws_repeat_rect_period(u32 s) {
    const u32 key = psx_gpu_packet_key(s);
    const u32 home = (key >> 2) & (WS_SMALL_TAG_SLOTS - 1);
    const u32 frame = static_cast<u32>(s_frame_count);
    for (u32 i = 0; i < WS_SMALL_TAG_SLOTS; ++i) {
        const WsRepeatRectTag &e = ws_repeat_rect_tags[(home + i) & (WS_SMALL_TAG_SLOTS - 1)];
        // New tags take the first empty slot on the probe path, so an unused slot ends the search.
        // Without one the loop may walk the whole table, farther than the eight slots an insertion
        // can reach.
        if (!e.used) return 0;
        if (e.key != key) continue;
        // A key has one entry at most, so an old stamp or a changed command ends the lookup here
        // instead of probing on.
        if (frame - e.stamp >= 3u || e.guard.count != static_cast<u32>(gp0_words_needed) ||
            e.guard.hash != ws_current_command_hash())
            return 0;
        return e.period;
    }
    return 0;
}

int ws_hud_command_words(u32 address, u32 words[WS_TAG_MAX_WORDS], u32 *count) {
    if (address & 3u) return 0;
    // Drops the segment bits so that cached and uncached mirrors of an address compare alike
    // against the RAM size. The reads below still use the address as given.
    const u32 phys = address & 0x1FFFFFFCu;
    // The first word is checked alone because the packet's length is not known until it has been
    // read. The whole length is checked again below.
    if (phys > g_psx_ram_size - 4 && !psx_mod_gpu_dma_memory_contains(address, 4)) return 0;
    const u32 first = psx_read_word(address);
    // The signed comparison rejects two ranges at once: opcodes 0x00 to 0x1F are too small, and
    // 0x80 to 0xFF are negative. What remains is 0x20 to 0x7F, the drawing commands.
    if (static_cast<s32>(first) < 0x20000000) return 0;
    const s32 c = gp0_command_word_count(static_cast<u8>(first >> 24));
    if (c <= 0 || c > WS_TAG_MAX_WORDS) return 0;
    // Computed in 64 bits so the sum cannot wrap. A packet whose first word is in RAM but whose
    // tail runs past the end needs the arena to cover its full length.
    const u64 end = static_cast<u64>(phys) + 4u * static_cast<u32>(c);
    if (end > g_psx_ram_size && !psx_mod_gpu_dma_memory_contains(address, 4u * static_cast<u32>(c))) return 0;
    // The outputs are written after the last check, so a failed call leaves words and count
    // untouched.
    for (s32 i = 0; i < c; ++i) words[i] = psx_read_word(address + 4u * static_cast<u32>(i));
    *count = static_cast<u32>(c);
    return 1;
}

// ---- Taggers ----

void psx_ws_sprite_tag(CPUState *cpu) {
    // Runs on behalf of guest code, with the packet address in register 4, the first argument
    // register of the MIPS calling convention.
    if (ws_mode == 0 || ws_anchor_addr == 0 || !cpu) return;
    const u32 key = psx_gpu_packet_key(cpu->gpr[4]);
    if (key == 0) return;
    // The anchor is the low half of the guest word read as signed, so 0xFFF0 becomes -16.
    const s32 anchor = static_cast<s16>(cpu->read_word(ws_anchor_addr) & 0xFFFFu);
    WsPacketTag &e = insert_slot(ws_tags, key);
    // No command words are read and the guard is left as it was. Lookups accept an entry with
    // screen 0 on key and age alone, so clearing screen below is what makes the old guard
    // irrelevant.
    e.key = key;
    e.stamp = now();
    e.anchor = anchor;
    e.tile_period = e.tile_width = 0;
    e.screen = 0;
    ws_last_tag_stamp = static_cast<s32>(now());
}

void gpu_ws_tag_hud_prim(u32 p, s32 anchor) {
    ++ws_hud_tag_stats.tag_calls;
    Packet pk;
    WsAnchorTag *e = nullptr;
    // Anchors serve both modes, so besides the wide layer a projection ratio other than 1 is
    // enough. e stays null when either condition or put_anchor fails, and that is what counts as a
    // rejection.
    if ((wide_layer() || ws_xnum != ws_xden) && read_packet(p, pk)) put_anchor(ws_hud_anchor_tags, p, pk.guard, sign_of(anchor), e);
    if (!e) {
        ++ws_hud_tag_stats.tag_rejected;
        return;
    }
    ws_hud_tag_stats.last_tag_frame = now();
}

void gpu_ws_tag_background_prim(u32 p) {
    ++ws_background_tag_stats.tag_calls;
    Packet pk;
    WsAnchorTag *e = nullptr;
    // The mask keeps the command group and the semi-transparency bit, so just opaque polygons
    // pass: 0x2C is accepted, 0x2E is refused.
    if (wide_layer() && read_packet(p, pk) && (pk.words[0] & 0xE2000000u) == 0x20000000u)
        put_anchor(ws_background_tags, p, pk.guard, 0, e);
    if (!e) {
        ++ws_background_tag_stats.tag_rejected;
        return;
    }
    ws_background_tags_used = 1;
    ws_background_tag_frame = now();
    ws_background_tag_stats.last_tag_frame = now();
}

void gpu_ws_tag_black_reveal_rect(u32 p) {
    Packet pk;
    WsAnchorTag *e = nullptr;
    // Opcodes 0x64 and 0x65 are the opaque variable-size textured rectangles. The semi-transparent
    // pair 0x66 and 0x67 is left out.
    if (wide_layer() && read_packet(p, pk) && ((pk.words[0] >> 24) == 0x64 || (pk.words[0] >> 24) == 0x65))
        put_anchor(ws_reveal_clear_tags, p, pk.guard, 0, e);
}

void gpu_ws_tag_repeat_rect(u32 p, u32 period) {
    Packet pk;
    if (!wide_layer() || period < 1 || period > 4096 || !read_packet(p, pk)) return;
    if (((pk.words[0] >> 24) & 0xFEu) != 0x64u) return;
    const u32 size = pk.words[3], width = size & 0xFFFFu;
    // The size word holds the width in its low half and the height in its high half, so the two
    // bounds on the whole word limit the height to 1 to 511.
    if (width < 1 || width > 256 || size < 0x00010000u || size > 0x01FFFFFFu) return;
    // The texels must end inside the 256-wide texture page: u 32 with width 224 reaches exactly
    // 256 and passes, width 225 does not.
    if ((pk.words[2] & 0xFFu) + width > 256) return;
    WsRepeatRectTag *e = nullptr;
    put_anchor(ws_repeat_rect_tags, p, pk.guard, 0, e);
    if (e) e->period = period;
}

void gpu_ws_tag_screen_mask_quad(u32 p) {
    Packet pk;
    WsAnchorTag *e = nullptr;
    // Masking out bit 25 admits 0x28 and 0x2A, the flat quad in its opaque and semi-transparent
    // forms.
    if (wide_layer() && read_packet(p, pk) && pk.count == 5 && (pk.words[0] & 0xFD000000u) == 0x28000000u)
        put_anchor(ws_screen_mask_tags, p, pk.guard, 0, e);
}

void gpu_ws_tag_radial_screen_mask_quad(u32 p, float scale) {
    Packet pk;
    if (!wide_layer() || !read_packet(p, pk)) return;
    const u32 op = pk.words[0] >> 24;
    const bool flat = pk.count == 5 && (op & 0xFDu) == 0x28u, gouraud = pk.count == 8 && (op & 0xFDu) == 0x38u;
    // The comparisons alone would let a NaN through, since each is false for it, so isfinite is
    // needed as well.
    if (!(flat || gouraud) || !std::isfinite(scale) || scale < 1.0f || scale > 64.0f) return;
    WsRadialMaskTag *e = nullptr;
    put_anchor(ws_radial_screen_mask_tags, p, pk.guard, 0, e);
    if (e) e->scale = scale;
}

void gpu_ws_tag_screen_prim(u32 p, s32 anchor) { put_screen(p, anchor, 0, 0); }

void gpu_ws_tag_tiled_strip(u32 p, s32 anchor, s32 period, s32 width) {
    // Checked before put_screen, so a refused strip leaves an earlier tag of the same packet in
    // place.
    if (width < 1 || width > 256 || period < width || period > 4096) return;
    put_screen(p, anchor, period, width);
}

void gpu_ws_tag_stretched_prim(u32 p, s32 src_left, s32 src_right, s32 left_anchor, s32 right_anchor) {
    // The span later becomes a divisor in ws_screen_transform_quad, so an empty or reversed one is
    // not stored.
    if (src_right <= src_left) return;
    WsPacketTag *e = put_screen(p, left_anchor, 0, 0);
    if (!e) return;
    e->stretch_src_left = src_left;
    e->stretch_src_right = src_right;
    e->stretch_left_anchor = left_anchor;
    e->stretch_right_anchor = right_anchor;
}

void gpu_ws_tag_hud_primitive(u32 p, s32 side) { put_role(p, false, side); }
void gpu_ws_tag_world_primitive(u32 p, s32 world) { put_role(p, true, world); }

void psx_mod_tag_hud_primitive(u32 p, s32 side) { gpu_ws_tag_hud_primitive(p, side); }
void psx_mod_anchor_hud_primitive(u32 p, s32 anchor) { gpu_ws_tag_hud_prim(p, anchor); }
void psx_mod_tag_screen_mask_quad(u32 p) { gpu_ws_tag_screen_mask_quad(p); }
void psx_mod_tag_radial_screen_mask_quad(u32 p, float scale) { gpu_ws_tag_radial_screen_mask_quad(p, scale); }
void psx_mod_tag_world_primitive(u32 p, s32 world) { gpu_ws_tag_world_primitive(p, world); }

// ---- Lookups ----

int ws_hud_anchor_lookup_result(const WsAnchorTag *table, u32 key, u32 count, u32 frame, s32 *side_out) {
    if (!table) return 0;
    const u32 home = (key >> 2) & (WS_TAG_SLOTS - 1);
    const WsAnchorTag *e = nullptr;
    // Empty slots do not stop this probe; it looks at eight slots or until the key turns up, the
    // same reach as insert_slot.
    for (u32 i = 0; i < 8 && !e; ++i) {
        const WsAnchorTag &s = table[(home + i) & (WS_TAG_SLOTS - 1)];
        if (s.used && s.key == key) e = &s;
    }
    if (!e) return 0;
    // After the frame counter has gone back, an entry stamped later than the current frame is
    // reported as stale.
    if (frame < e->stamp || frame - e->stamp >= 3u) return -1;
    if (e->guard.count != count) return -2;
    // The hash is taken over gp0_cmd_buf, so the result means something just while the command in
    // question is in that buffer.
    if (e->guard.hash != ws_tag_guard_hash(gp0_cmd_buf, count > 16 ? 16 : count)) return -2;
    if (side_out) *side_out = e->side;
    return 1;
}

const WsPacketTag *ws_prim_tag_entry(void) {
    if (ws_mode == 0 || gp0_cmd_source_addr == GP0_SOURCE_UNKNOWN) return nullptr;
    const u32 frame = now();
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass tries the link-word address and the second the command address, because
        // psx_ws_sprite_tag files whichever address the guest passed in.
        const u32 key = psx_gpu_packet_key(pass == 0 ? gp0_cmd_source_addr - 4 : gp0_cmd_source_addr);
        if (key == 0) continue;
        const u32 home = (key >> 2) & (WS_TAG_SLOTS - 1);
        for (u32 i = 0; i < 8; ++i) {
            const WsPacketTag &e = ws_tags[(home + i) & (WS_TAG_SLOTS - 1)];
            if (e.key != key || !fresh(e.stamp, frame)) continue;
            if (e.screen == 0) return &e;
            // A screen tag counts in the first pass alone, since put_screen keys by the link word.
            // In the second pass a screen entry would belong to a different packet start.
            if (pass == 0 && ws_mode == 1 && e.guard.count == static_cast<u32>(gp0_words_needed) &&
                e.guard.hash == ws_current_command_hash())
                return &e;
        }
    }
    return nullptr;
}

int psx_ws_prim_is_tagged(void) { return ws_prim_tag_entry() != nullptr; }

const WsPrimitiveRole *ws_primitive_role(void) {
    if (gp0_cmd_source_addr == GP0_SOURCE_UNKNOWN) return nullptr;
    const u32 key = psx_gpu_packet_key(gp0_cmd_source_addr - 4);
    if (key == 0) return nullptr;
    const u32 home = (key >> 2) & (WS_TAG_SLOTS - 1);
    // Four probes, to match put_role; changing one without the other would make stored roles
    // unreachable.
    for (u32 i = 0; i < 4; ++i) {
        const WsPrimitiveRole &e = ws_primitive_roles[(home + i) & (WS_TAG_SLOTS - 1)];
        if (e.key == key && fresh(e.stamp, now())) return &e;
    }
    return nullptr;
}

int ws_tagged_world_primitive(void) {
    const WsPrimitiveRole *r = ws_primitive_role();
    return r ? r->world : 0;
}

int gpu_ws_background_stretch_active(void) {
    // Needs a background tag from the last three frames, unlike the full-composite query below,
    // which stays true after tagging stops until the tables are reset.
    return ws_background_tags_used && now() - ws_background_tag_frame < 3u && ws_mode == 2 && !gpu_ws_present_native_43();
}

int gpu_ws_background_requires_full_composite(void) {
    return ws_background_tags_used && ws_mode == 2 && 3 * ws_cfg_num > 4 * ws_cfg_den;
}

void gpu_ws_get_tag_stats(WsTagStats *hud, WsTagStats *background) {
    if (hud) *hud = ws_hud_tag_stats;
    if (background) *background = ws_background_tag_stats;
}

int gpu_last_frame_vertical_split_screen(void) { return ws_vertical_split_active(); }

void gpu_vertical_split_debug(s32 *split, s32 *left_age, s32 *right_age) {
    if (split) *split = gpu_last_frame_vertical_split_screen();
    if (left_age) *left_age = split_recent_left_age;
    if (right_age) *right_age = split_recent_right_age;
}

int gpu_ws_display_width(void) { return ws_disp_w(); }

void gpu_ws_reset_tag_tables(void) {
    // Clearing the used flags is enough to empty these tables. Sprite and screen tags, roles and
    // statistics are kept; ws_tags_reset clears those too.
    for (WsAnchorTag *t : {ws_hud_anchor_tags, ws_background_tags, ws_reveal_clear_tags, ws_screen_mask_tags})
        for (int i = 0; i < WS_TAG_SLOTS; ++i) t[i].used = 0;
    for (WsRepeatRectTag &e : ws_repeat_rect_tags) e.used = 0;
    for (WsRadialMaskTag &e : ws_radial_screen_mask_tags) e.used = 0;
    ws_background_tags_used = 0;
}
}

extern "C" {
s32 ws_nw_phase_backdrop = 0, ws_nw_textured_edges = 0, g_ws_tex_edge_pct = 0, ws_nw_hud_corners = 0,
    ws_nw_hud_tag_rects = 0;
u32 ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;
s32 ws_nw_backdrop = 0, ws_nw_flat_backdrop = 0;
// Frame -1 differs from the first frame number, so the first command noted starts a new record.
s32 s_bg_phase_frame = -1, s_bg_phase_over = 0;
s32 g_dbg_mode = 0;
u32 g_dbg_lo = 0, g_dbg_hi = 0, g_dbg_clut = 0;
u32 s_dbg_match_n = 0, s_dbg_match_tagged = 0, g_dbg_match_n = 0, g_dbg_match_tagged = 0;

void gpu_ws_set_nw_phase_backdrop(int on) { ws_nw_phase_backdrop = on != 0; }
void gpu_ws_set_nw_textured_edges(int on, int percent) {
    ws_nw_textured_edges = on != 0;
    g_ws_tex_edge_pct = percent;
}
void gpu_ws_set_nw_hud_corners(int on) { ws_nw_hud_corners = on != 0; }
void gpu_ws_set_nw_hud_tag_rects(int on) { ws_nw_hud_tag_rects = on != 0; }
void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi) {
    // Stored without segment bits because ws_nw_hud_shift compares against a masked source
    // address. The upper end is exclusive, and a range with hi not above lo matches nothing.
    ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
    ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}
void gpu_ws_set_nw_backdrop(int on) { ws_nw_backdrop = on != 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { ws_nw_flat_backdrop = on != 0; }
int gpu_ws_nw_flat_backdrop_enabled(void) { return ws_nw_flat_backdrop; }

void ws_bg_phase_note(s32 opcode) {
    const s32 f = static_cast<s32>(now());
    if (s_bg_phase_frame != f) {
        s_bg_phase_frame = f;
        s_bg_phase_over = 0;
    }
    // Opcodes 0x30 to 0x3F are the shaded polygons. The flag then holds for the rest of the frame,
    // whatever is drawn later.
    if (opcode >= 0x30 && opcode <= 0x3F) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = f;
    }
}

void psx_ws_dbg_gate_frame_snapshot(void) {
    // Publishes the finished frame's counts before zeroing the running ones; the other order would
    // publish zeros.
    g_dbg_match_n = s_dbg_match_n;
    g_dbg_match_tagged = s_dbg_match_tagged;
    s_dbg_match_n = s_dbg_match_tagged = 0;
}
}

extern "C" void ws_tags_reset(void) {
    // Zero bytes mean an empty slot in each table, through key 0 or used 0.
    std::memset(ws_tags, 0, sizeof ws_tags);
    for (WsAnchorTag *t : {ws_hud_anchor_tags, ws_background_tags, ws_reveal_clear_tags, ws_screen_mask_tags})
        std::memset(t, 0, sizeof(WsAnchorTag) * WS_TAG_SLOTS);
    std::memset(ws_repeat_rect_tags, 0, sizeof ws_repeat_rect_tags);
    std::memset(ws_radial_screen_mask_tags, 0, sizeof ws_radial_screen_mask_tags);
    std::memset(ws_primitive_roles, 0, sizeof ws_primitive_roles);
    ws_hud_tag_stats = ws_background_tag_stats = WsTagStats{};
    ws_background_tags_used = 0;
    ws_background_tag_frame = 0;
    s_bg_phase_frame = -1;
    s_bg_phase_over = 0;
}
