/* Emberwatch's save on the memory card in slot 1, written through the card's serial protocol
 * as a real card file: a directory frame (state, size, next block, name, checksum) and, in
 * the file's 8 KiB block, its title frame ("SC", a one-frame icon, the title in Shift-JIS,
 * the icon's palette), the icon frame and a data frame with the game state. */
#include "sio_poll.h"
#include "title.h"

enum {
    FRAME = 128,
    BLOCK_FRAMES = 64,
    DIR_FREE = 0xA0,
    DIR_FIRST = 0x51,
    READ_BYTES = 140,  /* 81 52 00 00 msb lsb, 4 echoes, 128 data, checksum, end */
    WRITE_BYTES = 138, /* 81 57 00 00 msb lsb, 128 data, checksum, 3 trailing */
    END_GOOD = 0x47,
};

static u8 xor_of(const u8 *b, u32 n) {
    u8 x = 0;
    for (u32 i = 0; i < n; ++i) x ^= b[i];
    return x;
}

static int read_frame(u32 frame, u8 *data) {
    u8 out[READ_BYTES], in[READ_BYTES];
    for (u32 i = 0; i < READ_BYTES; ++i) out[i] = 0;
    out[0] = 0x81;
    out[1] = 0x52;
    out[4] = (u8)(frame >> 8);
    out[5] = (u8)frame;
    if (sio_exchange(0, out, in, READ_BYTES) != READ_BYTES || in[READ_BYTES - 1] != END_GOOD) return 0;
    for (u32 i = 0; i < FRAME; ++i) data[i] = in[10 + i];
    return in[10 + FRAME] == (u8)(xor_of(data, FRAME) ^ out[4] ^ out[5]);
}

static int write_frame(u32 frame, const u8 *data) {
    u8 out[WRITE_BYTES], in[WRITE_BYTES];
    out[0] = 0x81;
    out[1] = 0x57;
    out[2] = out[3] = 0;
    out[4] = (u8)(frame >> 8);
    out[5] = (u8)frame;
    for (u32 i = 0; i < FRAME; ++i) out[6 + i] = data[i];
    out[6 + FRAME] = (u8)(xor_of(data, FRAME) ^ out[4] ^ out[5]);
    out[7 + FRAME] = out[8 + FRAME] = out[9 + FRAME] = 0;
    return sio_exchange(0, out, in, WRITE_BYTES) == WRITE_BYTES && in[WRITE_BYTES - 1] == END_GOOD;
}

static u32 rd32(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }
static void wr32(u8 *p, u32 v) {
    p[0] = (u8)v, p[1] = (u8)(v >> 8), p[2] = (u8)(v >> 16), p[3] = (u8)(v >> 24);
}

static int is_ours(const u8 *dir) {
    const char *name = EW_SAVE_NAME;
    for (u32 i = 0; name[i]; ++i)
        if (dir[10 + i] != (u8)name[i]) return 0;
    return rd32(dir) == DIR_FIRST;
}

/* The card's state and, in *block, the directory slot (1-15) of our save, or else of the
 * first free one (0 when there is neither). */
static u32 find_save(u32 *block, int *found) {
    u8 f[FRAME];
    if (!read_frame(0, f)) return CARD_NONE;
    if (f[0] != 'M' || f[1] != 'C') return CARD_UNFORMATTED;
    *block = 0;
    *found = 0;
    for (u32 b = 1; b <= 15; ++b) {
        if (!read_frame(b, f)) return CARD_FAILED;
        if (is_ours(f)) {
            *block = b;
            *found = 1;
            return CARD_OK;
        }
        if (*block == 0 && rd32(f) == DIR_FREE) *block = b;
    }
    return CARD_OK;
}

static u32 checksum(const GameState *s) {
    return EW_SAVE_MAGIC ^ (u32)s->cam_x * 31u ^ (u32)s->cam_z * 17u ^ s->yaw * 7u ^ s->stage * 3u ^ s->saves;
}

u32 card_save(const GameState *s) {
    u32 block = 0;
    int found = 0;
    const u32 st = find_save(&block, &found);
    if (st != CARD_OK) return st;
    if (block == 0) return CARD_FULL;

    u8 f[FRAME];
    /* Title frame: "SC", icon flag 0x11 (one frame), one block, the title, the palette. */
    static const char title[] = "\x82\x64\x82\x6c\x82\x61\x82\x64\x82\x71\x82\x76\x82\x60\x82\x73\x82\x62\x82\x67"
                                "\x81\x40\x83\x5a\x81\x5b\x83\x75";
    for (u32 i = 0; i < FRAME; ++i) f[i] = 0;
    f[0] = 'S', f[1] = 'C', f[2] = 0x11, f[3] = 1;
    for (u32 i = 0; title[i] && i < 64; ++i) f[4 + i] = (u8)title[i];
    for (u32 i = 0; i < 16; ++i) f[0x60 + 2 * i] = (u8)g_icon_clut[i], f[0x61 + 2 * i] = (u8)(g_icon_clut[i] >> 8);
    const u32 base = block * BLOCK_FRAMES;
    if (!write_frame(base, f) || !write_frame(base + 1, g_icon_bitmap)) return CARD_FAILED;

    for (u32 i = 0; i < FRAME; ++i) f[i] = 0;
    wr32(f, EW_SAVE_MAGIC);
    wr32(f + 4, (u32)s->cam_x);
    wr32(f + 8, (u32)s->cam_z);
    wr32(f + 12, s->yaw);
    wr32(f + 16, s->stage);
    wr32(f + 20, s->saves);
    wr32(f + 24, checksum(s));
    if (!write_frame(base + 2, f)) return CARD_FAILED;

    /* The directory frame last: the file exists only once its contents are on the card. */
    for (u32 i = 0; i < FRAME; ++i) f[i] = 0;
    wr32(f, DIR_FIRST);
    wr32(f + 4, BLOCK_FRAMES * FRAME);
    f[8] = f[9] = 0xFF;
    const char *name = EW_SAVE_NAME;
    for (u32 i = 0; name[i]; ++i) f[10 + i] = (u8)name[i];
    f[FRAME - 1] = xor_of(f, FRAME - 1);
    return write_frame(block, f) ? CARD_OK : CARD_FAILED;
}

u32 card_load(GameState *s) {
    u32 block = 0;
    int found = 0;
    const u32 st = find_save(&block, &found);
    if (st != CARD_OK) return st;
    if (!found) return CARD_NO_SAVE;
    u8 f[FRAME];
    if (!read_frame(block * BLOCK_FRAMES + 2, f) || rd32(f) != EW_SAVE_MAGIC) return CARD_FAILED;
    GameState t;
    t.cam_x = (s32)rd32(f + 4);
    t.cam_z = (s32)rd32(f + 8);
    t.yaw = rd32(f + 12) & 4095u;
    t.stage = rd32(f + 16);
    t.saves = rd32(f + 20);
    if (rd32(f + 24) != checksum(&t) || (t.stage != 1 && t.stage != 2) || t.cam_x < -EW_CAMERA_RANGE ||
        t.cam_x > EW_CAMERA_RANGE || t.cam_z < -EW_CAMERA_RANGE || t.cam_z > EW_CAMERA_RANGE)
        return CARD_FAILED;
    *s = t;
    return CARD_OK;
}
