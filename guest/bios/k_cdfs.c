/* QuillBIOS CD: the "cdrom" device of the file functions (ISO-9660 files, read only, always
 * synchronous) and the CD functions of the A0h table: _96_init, _96_remove, CdGetLbn,
 * CdReadSector, CdGetStatus and the CdAsync* calls.
 *
 * The drive is driven by polling (guest/common/cd_poll.c, built in here under kernel names):
 * the CD interrupt line stays masked, so a program that drives the drive itself, by polling
 * or through a handler of its own, never meets the kernel there. The CdAsync* calls therefore
 * complete before they return, and deliver their events (class 0xF0000003) then. */
#include "k_file.h"

#define cd_command k_cdp_command
#define cd_poll_interrupt k_cdp_poll_interrupt
#define cd_take_sector k_cdp_take_sector
#define cd_start k_cdp_start
#define cd_read k_cdp_read
#include "cd_poll.c"

#define CLASS_CD CLASS_HW(3)
enum { SECTOR = 2048, MAX_DIR_SECTORS = 16, CMD_GETSTAT = 0x01, CMD_READS = 0x1B, CMD_DEMUTE = 0x0C };

static u32 s_ready;
static u32 s_root_lba, s_root_size;
static u32 s_cur_lba, s_cur_size;
static u32 s_sector[SECTOR / 4] KBUF;
static char s_pattern[24];

u32 k_cd_ready(void) { return s_ready; }

/* The boot path started the drive (Init, GetID, double speed). */
void k_cd_mark_ready(void) {
    s_ready = 1;
    s_root_lba = 0;
}

static int ensure_ready(void) {
    if (!s_ready) {
        s_ready = (u32)cd_start();
        s_root_lba = 0;
    }
    return (int)s_ready;
}

static u32 le32(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

/* count sectors from lba to dst; a destination that is not word aligned goes through the
 * kernel's sector buffer. */
int k_cd_read_sectors(u32 lba, u32 count, void *dst) {
    if (!ensure_ready()) return 0;
    if (((u32)dst & 3u) == 0) return cd_read(lba, count, dst);
    u8 *d = dst;
    for (u32 k = 0; k < count; ++k, d += SECTOR) {
        if (!cd_read(lba + k, 1, s_sector)) return 0;
        k_memcpy(d, s_sector, SECTOR);
    }
    return 1;
}

/* The root directory from the primary volume descriptor. */
static int root_dir(void) {
    if (s_root_lba) return 1;
    const u8 *b = (const u8 *)s_sector;
    if (!k_cd_read_sectors(16, 1, s_sector) || b[0] != 1 || b[1] != 'C' || b[2] != 'D' || b[3] != '0' || b[4] != '0' ||
        b[5] != '1')
        return 0;
    s_root_lba = le32(b + 156 + 2);
    s_root_size = le32(b + 156 + 10);
    if (!s_cur_lba) s_cur_lba = s_root_lba, s_cur_size = s_root_size;
    return 1;
}

/* Walks the directory's records from record number *index on: the next one whose name
 * matches the pattern (pattern_len characters of it) and whose kind is want_dir (-1: any).
 * 1 with its sector, size and identifier (id, idlen point into the sector buffer). */
typedef struct {
    u32 lba, size, is_dir, idlen;
    const char *id;
} Record;

static int dir_next(u32 dir_lba, u32 dir_size, const char *pattern, int want_dir, u32 *index, Record *r) {
    u32 sectors = (dir_size + SECTOR - 1) / SECTOR;
    if (sectors > MAX_DIR_SECTORS) sectors = MAX_DIR_SECTORS;
    const u8 *b = (const u8 *)s_sector;
    u32 n = 0;
    for (u32 s = 0; s < sectors; ++s) {
        if (!k_cd_read_sectors(dir_lba + s, 1, s_sector)) return 0;
        for (u32 off = 0; off + 34u <= SECTOR;) {
            const u32 len = b[off];
            if (len < 34u || off + len > SECTOR) break;
            const u32 idlen = b[off + 32];
            const int is_dir = (b[off + 25] & 2) != 0;
            const char *id = (const char *)b + off + 33;
            const int special = idlen == 1 && (id[0] == 0 || id[0] == 1);
            if (n++ >= *index && 33u + idlen <= len && !special && (want_dir < 0 || is_dir == want_dir) &&
                k_name_match(pattern, id, idlen)) {
                *index = n;
                r->lba = le32(b + off + 2);
                r->size = le32(b + off + 10);
                r->is_dir = (u32)is_dir;
                r->idlen = idlen;
                r->id = id;
                return 1;
            }
            off += len;
        }
    }
    return 0;
}

static int is_sep(char c) { return c == '\\' || c == '/'; }

/* The directory a path's last component lies in (1 with its sector and size), and where that
 * component starts. */
static int walk_dirs(const char *path, u32 *dir_lba, u32 *dir_size, const char **last) {
    if (!root_dir()) return 0;
    u32 lba = s_cur_lba, size = s_cur_size;
    if (is_sep(*path)) lba = s_root_lba, size = s_root_size;
    for (;;) {
        while (is_sep(*path)) ++path;
        u32 n = 0;
        while (path[n] && !is_sep(path[n])) ++n;
        if (!path[n]) break;
        char part[24];
        if (n >= sizeof part) return 0;
        k_memcpy(part, path, n);
        part[n] = 0;
        u32 index = 0;
        Record r;
        if (!dir_next(lba, size, part, 1, &index, &r)) return 0;
        lba = r.lba, size = r.size;
        path += n;
    }
    *dir_lba = lba, *dir_size = size;
    *last = path;
    return 1;
}

/* A file's first sector and size from its path ("\DIR\NAME.EXT;1", separators \ or /,
 * relative to the current directory unless it starts with one). */
u32 k_cd_lookup(const char *path, u32 *lba, u32 *size) {
    u32 dir_lba, dir_size, index = 0;
    const char *last;
    Record r;
    if (!path || !walk_dirs(path, &dir_lba, &dir_size, &last) || !*last ||
        !dir_next(dir_lba, dir_size, last, 0, &index, &r))
        return 0;
    *lba = r.lba, *size = r.size;
    return 1;
}

/* ------------------------------------------------------------------------------------------
 * The device */

static int cdfs_open(Fcb *f, const char *path, u32 mode) {
    (void)mode;
    if (!ensure_ready()) return E_IO;
    u32 lba, size;
    if (!k_cd_lookup(path, &lba, &size)) return E_NOENT;
    f->first = lba;
    f->size = size;
    f->pos = 0;
    return 0;
}

static int cdfs_read(Fcb *f, void *dst, u32 len) {
    if (f->pos >= f->size) {
        f->error = E_INVAL;
        return -1;
    }
    u32 n = f->size - f->pos < len ? f->size - f->pos : len;
    u8 *d = dst;
    const u32 total = n;
    while (n) {
        const u32 lba = f->first + f->pos / SECTOR, off = f->pos % SECTOR;
        u32 chunk;
        if (off == 0 && n >= SECTOR && ((u32)d & 3u) == 0) {
            chunk = n - n % SECTOR;
            if (!cd_read(lba, chunk / SECTOR, d)) break;
        } else {
            chunk = SECTOR - off < n ? SECTOR - off : n;
            if (!cd_read(lba, 1, s_sector)) break;
            k_memcpy(d, (const u8 *)s_sector + off, chunk);
        }
        d += chunk, f->pos += chunk, n -= chunk;
    }
    if (n) {
        f->error = E_IO;
        return -1;
    }
    return (int)total;
}

/* Nothing is written to a CD. */
static int cdfs_write(Fcb *f, const void *src, u32 len) {
    (void)f, (void)src, (void)len;
    return 0;
}

static void fill_dirent(DirEntry *d, const Record *r) {
    k_memset(d, 0, sizeof *d);
    const u32 n = r->idlen < sizeof d->name - 1 ? r->idlen : sizeof d->name - 1;
    k_memcpy(d->name, r->id, n);
    d->size = r->size;
    d->head = r->lba;
}

/* A search keeps its directory in trans_addr/trans_len and the next record's number in first. */
static int cdfs_nextfile(Fcb *f, DirEntry *d) {
    Record r;
    if (!dir_next(f->trans_addr, f->trans_len, s_pattern, -1, &f->first, &r)) return 0;
    fill_dirent(d, &r);
    return 1;
}

static int cdfs_firstfile(Fcb *f, const char *path, DirEntry *d) {
    u32 dir_lba, dir_size;
    const char *last;
    if (!ensure_ready() || !walk_dirs(path, &dir_lba, &dir_size, &last)) return 0;
    k_strncpy(s_pattern, *last ? last : "*", sizeof s_pattern - 1);
    f->trans_addr = dir_lba;
    f->trans_len = dir_size;
    f->first = 0;
    return cdfs_nextfile(f, d);
}

/* cd (B0h:40h): a directory that exists becomes the current one. */
static int cdfs_cd(Fcb *f, const char *path) {
    (void)f;
    u32 dir_lba, dir_size, index = 0;
    const char *last;
    Record r;
    if (!ensure_ready() || !walk_dirs(path, &dir_lba, &dir_size, &last)) return E_NOENT;
    if (*last) {
        if (!dir_next(dir_lba, dir_size, last, 1, &index, &r)) return E_NOENT;
        dir_lba = r.lba, dir_size = r.size;
    }
    s_cur_lba = dir_lba, s_cur_size = dir_size;
    return 0;
}

void k_cdfs_install(Dcb *d) {
    static const char name[] = "cdrom", long_name[] = "CD-ROM";
    d->name = name;
    d->flags = 0x14;
    d->sector_size = SECTOR;
    d->long_name = long_name;
    d->open = cdfs_open;
    d->read = cdfs_read;
    d->write = cdfs_write;
    d->firstfile = cdfs_firstfile;
    d->nextfile = cdfs_nextfile;
    d->cd = cdfs_cd;
}

/* ------------------------------------------------------------------------------------------
 * The A0h CD functions */

/* _96_init (A0h:54h, 71h): the drive started at double speed with 2,048-byte sectors, and
 * its audio output on. */
u32 k_96_init(void) {
    s_ready = (u32)cd_start();
    s_root_lba = 0;
    if (s_ready) cd_command(CMD_DEMUTE, 0, 0, 0, 0);
    return 0;
}

/* _96_remove (A0h:56h, 72h): the kernel keeps no CD handler queued. */
u32 k_96_remove(void) { return 0; }

/* CdGetLbn (A0h:A4h): a file's first sector, or -1. */
s32 k_cd_get_lbn(const char *name) {
    u32 lba, size;
    if (!name) return -1;
    if (k_strncmp(name, "cdrom:", 6) == 0) name += 6;
    return ensure_ready() && k_cd_lookup(name, &lba, &size) ? (s32)lba : -1;
}

/* CdReadSector (A0h:A5h): count 2,048-byte sectors from lba; count, or -1. */
s32 k_cd_read_sector(u32 count, u32 lba, void *dst) {
    return dst && k_cd_read_sectors(lba, count, dst) ? (s32)count : -1;
}

/* CdGetStatus (A0h:A6h): the drive's status byte, or -1. */
s32 k_cd_get_status(void) {
    CdReply a;
    if (!ensure_ready() || !cd_command(CMD_GETSTAT, 0, 0, &a, 0) || a.n == 0) return -1;
    return a.resp[0];
}

static u32 async_done(int ok) {
    k_deliver_event(CLASS_CD, ok ? SPEC_COMPLETE : SPEC_ERROR);
    return 1;
}

/* CdAsyncSeekL (A0h:78h): msf points at minute, second and frame (BCD). */
u32 k_cd_async_seekl(const u8 *msf) {
    if (!msf || !ensure_ready()) return 0;
    CdReply a, b;
    if (!cd_command(CMD_SETLOC, msf, 3, 0, 0)) return 0;
    return async_done(cd_command(CMD_SEEKL, 0, 0, &a, &b));
}

/* CdAsyncGetStatus (A0h:7Ch): the status byte at dst. */
u32 k_cd_async_get_status(u8 *dst) {
    CdReply a;
    if (!ensure_ready() || !cd_command(CMD_GETSTAT, 0, 0, &a, 0)) return 0;
    if (dst && a.n) *dst = a.resp[0];
    return async_done(1);
}

/* CdAsyncSetMode (A0h:81h). */
u32 k_cd_async_set_mode(u32 mode) {
    const u8 m = (u8)mode;
    if (!ensure_ready()) return 0;
    return async_done(cd_command(CMD_SETMODE, &m, 1, 0, 0));
}

/* CdAsyncReadSector (A0h:7Eh): count sectors from the position set by the last seek, in the
 * mode given (bit 8: ReadS; the DMA size 0x918 bytes with bit 4, 0x924 with bit 5, else
 * 0x800), to dst; then the drive pauses. Events 0x10 (all data moved) and 0x20, or 0x8000. */
u32 k_cd_async_read_sector(u32 count, void *dst, u32 mode) {
    if (!dst || ((u32)dst & 3u) || !ensure_ready()) return 0;
    const u8 m = (u8)mode;
    const u32 words = (mode & 0x10u) ? 0x918u / 4 : (mode & 0x20u) ? 0x924u / 4 : 0x200u;
    if (!cd_command(CMD_SETMODE, &m, 1, 0, 0) || !cd_command((mode & 0x100u) ? CMD_READS : CMD_READN, 0, 0, 0, 0))
        return 0;
    u32 to = (u32)dst;
    int ok = 1;
    for (u32 k = 0; k < count && ok; ++k, to += 4 * words) {
        CdReply r;
        ok = wait_answer(&r) == CD_INT_DATA_READY;
        if (!ok) break;
        CD_STATUS = 0;
        CD_REG3 = REQUEST_DATA;
        DMA_DPCR |= DPCR_CD_ENABLE;
        DMA3_MADR = to & 0x00FFFFFCu;
        DMA3_BCR = words;
        DMA3_CHCR = CHCR_TO_RAM_START;
        u32 i = 0;
        while ((DMA3_CHCR & CHCR_BUSY) && ++i < CD_POLLS) {
        }
        CD_STATUS = 0;
        CD_REG3 = 0;
        ok = i < CD_POLLS;
    }
    CdReply a, b;
    const int paused = cd_command(CMD_PAUSE, 0, 0, &a, &b);
    if (ok) k_deliver_event(CLASS_CD, 0x10);
    return async_done(ok && paused);
}
