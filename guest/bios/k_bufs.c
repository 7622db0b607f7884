/* QuillBIOS memory-card files: the "bu" device ("bu00:" slot 1, "bu10:" slot 2) of the file
 * functions, and _card_load (A0h:ACh).
 *
 * A card is 16 blocks of 8 KiB (64 frames of 128 bytes). Block 0 holds the "MC" header frame,
 * one directory frame per block (state 0x51 first, 0x52 middle, 0x53 last block of a file,
 * 0xA0 free, 0xA1-0xA3 deleted; the file's size and name in its first block's frame; the next
 * block, or 0xFFFF), the broken-sector list and a copy of the header in frame 63; every frame
 * ends in the XOR of its other bytes. A file is created by open with mode bit 9 and its
 * number of blocks in bits 16-31; reads and writes go in whole frames. The directory is read
 * again by every open, search and name function, so a card swapped in between is seen. In
 * asynchronous mode (open mode bit 15) read and write deliver their events (class 0xF4000001,
 * and the class of the fd, spec 0x0004 when done) before they return. */
#include "k_file.h"

enum {
    FRAME = 128, BLOCK = 0x2000, BLOCKS = 16, FRAMES_PER_BLOCK = 64,
    DIR_FIRST = 0x51, DIR_MIDDLE = 0x52, DIR_LAST = 0x53, DIR_FREE = 0xA0, DIR_DELETED = 0xA0,
    NO_NEXT = 0xFFFF, NAME_MAX = 20,
    MODE_CREATE = 0x200, MODE_ASYNC = 0x8000,
};

/* The directory frames of one card as read last (index 1-15 = blocks 1-15). */
typedef struct {
    u32 state, size;
    u16 next;
    char name[NAME_MAX + 1];
} DirSlot;

static DirSlot s_dirs[2][BLOCKS];
#define DIR_OF(port) s_dirs[((port) >> 4) & 1u]
static u8 s_frame[FRAME];
static char s_pattern[NAME_MAX + 4];
static u32 s_find_mode; /* set_card_find_mode: 1 = searches find deleted files */

static u32 rd32(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }
static void wr32(u8 *p, u32 v) {
    p[0] = (u8)v, p[1] = (u8)(v >> 8), p[2] = (u8)(v >> 16), p[3] = (u8)(v >> 24);
}

static void checksum(u8 *f) {
    u8 x = 0;
    for (u32 i = 0; i < FRAME - 1; ++i) x ^= f[i];
    f[FRAME - 1] = x;
}

static int port_ok(u32 port) { return port == 0x00 || port == 0x10; }

static int bu_format(Fcb *f);

/* Reads the header and the directory; 0 or an error number (no card, not formatted). A card
 * without the header is formatted first when _card_auto asked for that. */
static int load_dir(u32 port) {
    const u32 r = k_card_sector(port, 0, 0, s_frame);
    if (r != CARD_OK) return E_IO;
    if (s_frame[0] != 'M' || s_frame[1] != 'C') {
        Fcb f;
        f.port = port;
        if (!k_card_auto_format() || bu_format(&f)) return E_IO;
    }
    for (u32 b = 1; b < BLOCKS; ++b) {
        if (k_card_sector(port, 0, b, s_frame) != CARD_OK) return E_IO;
        DirSlot *d = &DIR_OF(port)[b];
        d->state = rd32(s_frame);
        d->size = rd32(s_frame + 4);
        d->next = (u16)(s_frame[8] | (s_frame[9] << 8));
        k_memcpy(d->name, s_frame + 10, NAME_MAX);
        d->name[NAME_MAX] = 0;
    }
    return 0;
}

static int store_dir(u32 port, u32 b) {
    const DirSlot *d = &DIR_OF(port)[b];
    k_memset(s_frame, 0, FRAME);
    wr32(s_frame, d->state);
    wr32(s_frame + 4, d->size);
    s_frame[8] = (u8)d->next, s_frame[9] = (u8)(d->next >> 8);
    k_memcpy(s_frame + 10, d->name, k_strlen(d->name));
    checksum(s_frame);
    return k_card_sector(port, 1, b, s_frame) == CARD_OK ? 0 : E_IO;
}

/* The first block of the file named path (a pattern) on the card at port, from block from on;
 * 0 when none. */
static u32 find_file(u32 port, const char *path, u32 from, u32 state) {
    const DirSlot *dir = DIR_OF(port);
    for (u32 b = from; b < BLOCKS; ++b)
        if (dir[b].state == state && k_name_match(path, dir[b].name, NAME_MAX)) return b;
    return 0;
}

static int valid_name(const char *path) {
    const u32 n = k_strlen(path);
    if (n == 0 || n > NAME_MAX) return 0;
    for (u32 i = 0; i < n; ++i)
        if (path[i] == '?' || path[i] == '*' || (u8)path[i] < 0x20) return 0;
    return 1;
}

/* The block holding the file's byte offset pos (a directory's next field counts from 0 for
 * block 1); 0 when the chain breaks off. */
static u32 block_at(const Fcb *f, u32 pos) {
    const DirSlot *dir = DIR_OF(f->port);
    u32 b = f->first;
    for (u32 k = pos / BLOCK; k; --k) {
        if (b == 0 || b >= BLOCKS || dir[b].next >= BLOCKS - 1) return 0;
        b = dir[b].next + 1u;
    }
    return b;
}

/* ------------------------------------------------------------------------------------------
 * The device */

static int bu_open(Fcb *f, const char *path, u32 mode) {
    if (!port_ok(f->port)) return E_BADPORT;
    int err = load_dir(f->port);
    if (err) return err;
    DirSlot *dir = DIR_OF(f->port);
    const u32 found = find_file(f->port, path, 1, DIR_FIRST);
    if (mode & MODE_CREATE) {
        if (found) return E_EXIST;
        if (!valid_name(path)) return E_INVAL;
        u32 want = mode >> 16;
        if (want == 0) want = 1;
        u32 blocks[BLOCKS], n = 0;
        for (u32 b = 1; b < BLOCKS && n < want; ++b)
            if ((dir[b].state & 0xF0u) == DIR_DELETED) blocks[n++] = b;
        if (n < want) return E_NOSPC;
        /* The frames that follow the first first, so the file appears only once complete. */
        for (u32 i = n; i-- > 0;) {
            DirSlot *d = &dir[blocks[i]];
            k_memset(d, 0, sizeof *d);
            d->state = i == 0 ? DIR_FIRST : i + 1 == n ? DIR_LAST : DIR_MIDDLE;
            d->next = i + 1 < n ? (u16)(blocks[i + 1] - 1) : NO_NEXT;
            if (i == 0) {
                d->size = n * BLOCK;
                k_strcpy(d->name, path);
            }
            if ((err = store_dir(f->port, blocks[i])) != 0) return err;
        }
        f->first = blocks[0];
        f->size = n * BLOCK;
    } else {
        if (!found) return E_NOENT;
        f->first = found;
        f->size = dir[found].size;
    }
    f->pos = 0;
    return 0;
}

static void async_events(const Fcb *f, int ok) {
    if (!(f->mode & MODE_ASYNC)) return;
    k_deliver_event(CLASS_CARD, ok ? SPEC_IO_END : SPEC_ERROR);
    if (ok) k_deliver_event(f->number, SPEC_IO_END);
}

static int transfer(Fcb *f, u8 *buf, u32 len, u32 write) {
    if ((f->pos | len) % FRAME || f->pos >= f->size) {
        f->error = E_INVAL;
        async_events(f, 0);
        return -1;
    }
    if (len > f->size - f->pos) len = f->size - f->pos;
    for (u32 done = 0; done < len; done += FRAME, f->pos += FRAME) {
        const u32 b = block_at(f, f->pos);
        if (b == 0 || b >= BLOCKS || k_card_sector(f->port, write, b * FRAMES_PER_BLOCK + (f->pos % BLOCK) / FRAME,
                                                   buf + done) != CARD_OK) {
            f->error = E_IO;
            async_events(f, 0);
            return -1;
        }
    }
    async_events(f, 1);
    return (int)len;
}

static int bu_read(Fcb *f, void *dst, u32 len) { return transfer(f, dst, len, 0); }
static int bu_write(Fcb *f, const void *src, u32 len) { return transfer(f, (u8 *)src, len, 1); }

/* The blocks of a file from its first one, marked with state (deleted or in use again). */
static int mark_file(u32 port, u32 first, int deleted) {
    u32 b = first;
    for (u32 k = 0; k < BLOCKS && b > 0 && b < BLOCKS; ++k) {
        DirSlot *d = &DIR_OF(port)[b];
        d->state = deleted ? (d->state & 0x0Fu) | 0xA0u : (d->state & 0x0Fu) | 0x50u;
        const int err = store_dir(port, b);
        if (err) return err;
        if (d->next == NO_NEXT) break;
        b = d->next + 1u;
    }
    return 0;
}

static int bu_erase(Fcb *f, const char *path) {
    if (!port_ok(f->port)) return E_BADPORT;
    int err = load_dir(f->port);
    if (err) return err;
    const u32 b = find_file(f->port, path, 1, DIR_FIRST);
    return b ? mark_file(f->port, b, 1) : E_NOENT;
}

static int bu_undelete(Fcb *f, const char *path) {
    if (!port_ok(f->port)) return E_BADPORT;
    int err = load_dir(f->port);
    if (err) return err;
    const u32 b = find_file(f->port, path, 1, DIR_DELETED | 1u);
    if (!b) return E_NOENT;
    if (find_file(f->port, DIR_OF(f->port)[b].name, 1, DIR_FIRST)) return E_EXIST;
    return mark_file(f->port, b, 0);
}

static int bu_rename(Fcb *f, const char *old_path, const char *new_path) {
    if (!port_ok(f->port)) return E_BADPORT;
    int err = load_dir(f->port);
    if (err) return err;
    const u32 b = find_file(f->port, old_path, 1, DIR_FIRST);
    if (!b) return E_NOENT;
    if (!valid_name(new_path)) return E_INVAL;
    if (find_file(f->port, new_path, 1, DIR_FIRST)) return E_EXIST;
    DirSlot *d = &DIR_OF(f->port)[b];
    k_memset(d->name, 0, sizeof d->name);
    k_strcpy(d->name, new_path);
    return store_dir(f->port, b);
}

/* A search keeps the next block to look at in first. */
static int bu_nextfile(Fcb *f, DirEntry *d) {
    const u32 b = find_file(f->port, s_pattern, f->first, s_find_mode ? DIR_DELETED | 1u : DIR_FIRST);
    if (!b) return 0;
    f->first = b + 1;
    const DirSlot *e = &DIR_OF(f->port)[b];
    k_memset(d, 0, sizeof *d);
    k_memcpy(d->name, e->name, sizeof d->name - 1);
    d->attr = s_find_mode ? 0xA0 : 0x50;
    d->size = e->size;
    d->head = b * FRAMES_PER_BLOCK;
    return 1;
}

static int bu_firstfile(Fcb *f, const char *path, DirEntry *d) {
    if (!port_ok(f->port) || load_dir(f->port)) return 0;
    k_strncpy(s_pattern, *path ? path : "*", sizeof s_pattern - 1);
    f->first = 1;
    return bu_nextfile(f, d);
}

/* format (B0h:41h): the header, an empty directory, an empty broken-sector list, unused
 * frames and the header's copy in frame 63. */
static int bu_format(Fcb *f) {
    if (!port_ok(f->port)) return E_BADPORT;
    for (u32 n = 0; n < FRAMES_PER_BLOCK; ++n) {
        k_memset(s_frame, 0, FRAME);
        if (n == 0 || n == 63) {
            s_frame[0] = 'M', s_frame[1] = 'C';
        } else if (n < BLOCKS) {
            wr32(s_frame, DIR_FREE);
            s_frame[8] = s_frame[9] = 0xFF;
        } else if (n < 36) {
            wr32(s_frame, 0xFFFFFFFFu);
            s_frame[8] = s_frame[9] = 0xFF;
        }
        checksum(s_frame);
        if (k_card_sector(f->port, 1, n, s_frame) != CARD_OK) return E_IO;
    }
    return 0;
}

void k_bufs_install(Dcb *d) {
    static const char name[] = "bu", long_name[] = "MEMORY CARD";
    d->name = name;
    d->flags = 0x14;
    d->sector_size = FRAME;
    d->long_name = long_name;
    d->open = bu_open;
    d->read = bu_read;
    d->write = bu_write;
    d->erase = bu_erase;
    d->undelete = bu_undelete;
    d->firstfile = bu_firstfile;
    d->nextfile = bu_nextfile;
    d->format = bu_format;
    d->rename = bu_rename;
}

/* _card_load (A0h:ACh): the card's directory read; an event of class 0xF4000001 says how it
 * went (0x0004 read, 0x0100 no card, 0x2000 not formatted). */
u32 k_card_load(u32 port) {
    u32 spec = SPEC_IO_END;
    if (!port_ok(port)) return 0;
    const u32 r = k_card_sector(port, 0, 0, s_frame);
    if (r == CARD_NONE) spec = SPEC_TIMEOUT;
    else if (r != CARD_OK || s_frame[0] != 'M' || s_frame[1] != 'C') spec = SPEC_NEW_DEVICE;
    else if (load_dir(port)) spec = SPEC_ERROR;
    k_deliver_event(CLASS_CARD, spec);
    return 1;
}

/* set_card_find_mode (C0h:1Ah) and get_card_find_mode (C0h:1Dh). */
u32 k_set_card_find_mode(u32 mode) {
    s_find_mode = mode != 0;
    return 0;
}

u32 k_get_card_find_mode(void) { return s_find_mode; }
