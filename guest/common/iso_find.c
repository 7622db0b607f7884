/* ISO-9660 lookup: the primary volume descriptor at sector 16 names the root directory;
 * directory records never cross a sector, and a zero length byte ends a sector's records. */
#include "iso_find.h"

/* Directories longer than this are taken as damaged rather than read on and on. */
#define MAX_DIR_SECTORS 32u

static cd_u32 le32(const cd_u8 *p) {
    return (cd_u32)p[0] | ((cd_u32)p[1] << 8) | ((cd_u32)p[2] << 16) | ((cd_u32)p[3] << 24);
}

static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

/* The record's identifier (up to its ";") equals want[0..wlen) without regard to case. */
static int name_is(const cd_u8 *id, cd_u32 idlen, const char *want, cd_u32 wlen) {
    cd_u32 n = 0;
    while (n < idlen && id[n] != ';') ++n;
    if (n != wlen) return 0;
    for (cd_u32 i = 0; i < n; ++i)
        if (upper(id[i]) != upper(want[i])) return 0;
    return 1;
}

static int dir_lookup(cd_u32 dir_lba, cd_u32 dir_size, const char *name, cd_u32 nlen, int want_dir, cd_u32 *lba,
                      cd_u32 *size, cd_u8 *buf) {
    cd_u32 sectors = (dir_size + 2047u) / 2048u;
    if (sectors > MAX_DIR_SECTORS) sectors = MAX_DIR_SECTORS;
    for (cd_u32 s = 0; s < sectors; ++s) {
        if (!cd_read(dir_lba + s, 1, buf)) return 0;
        cd_u32 off = 0;
        while (off + 34u <= 2048u) {
            const cd_u32 len = buf[off];
            if (len < 34u || off + len > 2048u) break;
            const cd_u32 idlen = buf[off + 32];
            const int is_dir = (buf[off + 25] & 2) != 0;
            if (33u + idlen <= len && is_dir == want_dir && name_is(buf + off + 33, idlen, name, nlen)) {
                *lba = le32(buf + off + 2);
                *size = le32(buf + off + 10);
                return 1;
            }
            off += len;
        }
    }
    return 0;
}

int iso_find(const char *path, cd_u32 *lba, cd_u32 *size, cd_u8 *buf) {
    static const char magic[5] = {'C', 'D', '0', '0', '1'};
    if (!cd_read(16, 1, buf) || buf[0] != 1) return 0;
    for (int i = 0; i < 5; ++i)
        if (buf[1 + i] != (cd_u8)magic[i]) return 0;
    cd_u32 dir = le32(buf + 156 + 2), dir_size = le32(buf + 156 + 10);
    cd_u32 slash = 0;
    while (path[slash] && path[slash] != '/') ++slash;
    if (path[slash] == '/') {
        if (!dir_lookup(dir, dir_size, path, slash, 1, &dir, &dir_size, buf)) return 0;
        path += slash + 1;
    }
    cd_u32 n = 0;
    while (path[n]) ++n;
    return dir_lookup(dir, dir_size, path, n, 0, lba, size, buf);
}
