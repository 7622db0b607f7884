/* QuillBIOS files: the file functions of the B0h table (open, lseek, read, write, close,
 * isatty, getc, putc, putchar, cd, format, firstfile, nextfile, rename, erase, undelete,
 * _get_errno, _get_error, exit) over 16 file control blocks (FCBs, published at 0x140) and
 * the device control blocks (DCBs, published at 0x150) of the three devices: "cdrom" (the
 * CD, k_cdfs.c), "bu" (the memory cards, k_bufs.c) and "tty" (the TTY; fd 0 and 1 are open on
 * it from the start).
 *
 * A name is "device[port]:path": a lowercase device name, an optional hexadecimal port, a
 * colon. Errors leave their number for _get_errno (and in the FCB for _get_error) and
 * return -1 (open, read, write, lseek, close) or 0 (the name functions). */
#include "k_kernel.h"
#include "k_file.h"

Fcb k_fcbs[FCB_COUNT];
Dcb k_dcbs[DCB_COUNT];
u32 k_errno;

static int tty_write(Fcb *f, const void *src, u32 len) {
    (void)f;
    k_tty_write(src, len);
    return (int)len;
}

static int tty_read(Fcb *f, void *dst, u32 len) {
    (void)f, (void)dst, (void)len;
    return 0;
}

static int tty_open(Fcb *f, const char *path, u32 mode) {
    (void)f, (void)path, (void)mode;
    return 0;
}

void k_files_init(void) {
    KWORD(0x80000140u) = KSEG0(k_fcbs);
    KWORD(0x80000144u) = sizeof k_fcbs;
    KWORD(0x80000150u) = KSEG0(k_dcbs);
    KWORD(0x80000154u) = sizeof k_dcbs;
    for (u32 i = 0; i < FCB_COUNT; ++i) k_fcbs[i].number = i;
    static const char tty_name[] = "tty", tty_long[] = "CONSOLE";
    Dcb *t = &k_dcbs[0];
    t->name = tty_name;
    t->flags = 3;
    t->sector_size = 1;
    t->long_name = tty_long;
    t->open = tty_open;
    t->read = tty_read;
    t->write = tty_write;
    k_cdfs_install(&k_dcbs[1]);
    k_bufs_install(&k_dcbs[2]);
    for (u32 fd = 0; fd < 2; ++fd) {
        k_fcbs[fd].mode = fd == 0 ? 1 : 2;
        k_fcbs[fd].dcb = t;
        k_fcbs[fd].dev_flags = t->flags;
    }
}

/* ------------------------------------------------------------------------------------------
 * Names */

static int is_hex(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
static u32 hex_value(int c) { return c <= '9' ? (u32)(c - '0') : (u32)((c | 0x20) - 'a' + 10); }

/* The device of a name, its port and the path after the colon; 0 (errno set) when the name
 * has no known device. */
static Dcb *parse_name(const char *name, u32 *port, const char **path) {
    if (!name) {
        k_errno = E_NODEV;
        return 0;
    }
    u32 n = 0;
    while (name[n] && name[n] != ':' && n < 16) ++n;
    if (name[n] != ':') {
        k_errno = E_NODEV;
        return 0;
    }
    u32 dev_len = n;
    while (dev_len > 0 && is_hex((u8)name[dev_len - 1])) --dev_len;
    /* A device name never ends in a hex digit: what follows it is the port. */
    u32 p = 0;
    for (u32 i = dev_len; i < n; ++i) p = (p << 4) | hex_value((u8)name[i]);
    for (u32 i = 0; i < DCB_COUNT; ++i) {
        const Dcb *d = &k_dcbs[i];
        if (d->name && k_strlen(d->name) == dev_len && k_strncmp(d->name, name, dev_len) == 0) {
            *port = p;
            *path = name + n + 1;
            return &k_dcbs[i];
        }
    }
    k_errno = E_NODEV;
    return 0;
}

static Fcb *free_fcb(void) {
    for (u32 i = 2; i < FCB_COUNT; ++i)
        if (k_fcbs[i].mode == 0) return &k_fcbs[i];
    k_errno = E_NOFD;
    return 0;
}

static Fcb *fcb_of(u32 fd) {
    if (fd >= FCB_COUNT || k_fcbs[fd].mode == 0) {
        k_errno = E_BADFD;
        return 0;
    }
    return &k_fcbs[fd];
}

/* Starts an FCB for dcb; the caller gives it back with fcb->mode = 0 when it is done. */
static void fcb_start(Fcb *f, Dcb *d, u32 port, u32 mode) {
    const u32 n = f->number;
    k_memset(f, 0, sizeof *f);
    f->number = n;
    f->mode = mode;
    f->port = port;
    f->dcb = d;
    f->dev_flags = d->flags;
}

/* ------------------------------------------------------------------------------------------
 * The file functions */

s32 k_open(const char *name, u32 mode) {
    u32 port;
    const char *path;
    Dcb *d = parse_name(name, &port, &path);
    if (!d) return -1;
    if (!(mode & 3u)) {
        k_errno = E_INVAL;
        return -1;
    }
    Fcb *f = free_fcb();
    if (!f) return -1;
    fcb_start(f, d, port, mode);
    const int err = d->open ? d->open(f, path, mode) : E_INVAL;
    if (err) {
        f->mode = 0;
        k_errno = (u32)err;
        return -1;
    }
    return (s32)f->number;
}

s32 k_lseek(u32 fd, s32 off, u32 whence) {
    Fcb *f = fcb_of(fd);
    if (!f) return -1;
    u32 base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = f->pos; break;
    case 2: base = f->size; break;
    default: f->error = k_errno = E_INVAL; return -1;
    }
    const s32 pos = (s32)base + off;
    if (pos < 0) {
        f->error = k_errno = E_INVAL;
        return -1;
    }
    f->pos = (u32)pos;
    return pos;
}

s32 k_read(u32 fd, void *dst, u32 len) {
    Fcb *f = fcb_of(fd);
    if (!f) return -1;
    if (!(f->mode & 1u) || !f->dcb->read || len == 0 || !dst) {
        f->error = k_errno = E_INVAL;
        return -1;
    }
    const int n = f->dcb->read(f, dst, len);
    if (n < 0) k_errno = f->error;
    return n;
}

s32 k_write(u32 fd, const void *src, u32 len) {
    Fcb *f = fcb_of(fd);
    if (!f) return -1;
    if (!(f->mode & 2u) || !f->dcb->write || !src) {
        f->error = k_errno = E_INVAL;
        return -1;
    }
    const int n = f->dcb->write(f, src, len);
    if (n < 0) k_errno = f->error;
    return n;
}

s32 k_close(u32 fd) {
    Fcb *f = fcb_of(fd);
    if (!f) return -1;
    if (f->dcb->close) f->dcb->close(f);
    if (fd >= 2) f->mode = 0;
    return (s32)fd;
}

u32 k_isatty(u32 fd) {
    const Fcb *f = fcb_of(fd);
    return f && (f->dev_flags & 2u) ? 1 : 0;
}

s32 k_getc(u32 fd) {
    u8 c;
    return k_read(fd, &c, 1) == 1 ? (s32)(signed char)c : -1;
}

s32 k_putc(u32 c, u32 fd) {
    const u8 b = (u8)c;
    return k_write(fd, &b, 1) == 1 ? 1 : -1;
}

/* The name functions take an FCB of their own for the call. */
typedef struct {
    Dcb *d;
    Fcb *f;
    const char *path;
} NameCall;

static int name_call(const char *name, NameCall *c) {
    u32 port;
    c->d = parse_name(name, &port, &c->path);
    if (!c->d) return 0;
    c->f = free_fcb();
    if (!c->f) return 0;
    fcb_start(c->f, c->d, port, 1);
    return 1;
}

static u32 name_result(NameCall *c, int err) {
    c->f->mode = 0;
    if (err) {
        k_errno = (u32)err;
        return 0;
    }
    return 1;
}

u32 k_cd(const char *name) {
    NameCall c;
    if (!name_call(name, &c)) return 0;
    return name_result(&c, c.d->cd ? c.d->cd(c.f, c.path) : E_INVAL);
}

u32 k_format(const char *name) {
    NameCall c;
    if (!name_call(name, &c)) return 0;
    return name_result(&c, c.d->format ? c.d->format(c.f) : E_INVAL);
}

u32 k_erase(const char *name) {
    NameCall c;
    if (!name_call(name, &c)) return 0;
    return name_result(&c, c.d->erase ? c.d->erase(c.f, c.path) : E_INVAL);
}

u32 k_undelete(const char *name) {
    NameCall c;
    if (!name_call(name, &c)) return 0;
    return name_result(&c, c.d->undelete ? c.d->undelete(c.f, c.path) : E_INVAL);
}

u32 k_rename(const char *old_name, const char *new_name) {
    NameCall a, b;
    if (!name_call(old_name, &a)) return 0;
    u32 port;
    b.d = parse_name(new_name, &port, &b.path);
    if (!b.d) return name_result(&a, (int)k_errno);
    if (b.d != a.d || port != a.f->port) return name_result(&a, E_XDEV);
    return name_result(&a, a.d->rename ? a.d->rename(a.f, a.path, b.path) : E_INVAL);
}

/* firstfile (B0h:42h) and nextfile (B0h:43h): the search's state stays in a kernel FCB of its
 * own between the calls. */
static Fcb s_search;

DirEntry *k_firstfile(const char *pattern, DirEntry *dirent) {
    u32 port;
    const char *path;
    Dcb *d = parse_name(pattern, &port, &path);
    if (!d || !dirent || !d->firstfile) return 0;
    fcb_start(&s_search, d, port, 1);
    return d->firstfile(&s_search, path, dirent) ? dirent : 0;
}

DirEntry *k_nextfile(DirEntry *dirent) {
    Dcb *d = s_search.dcb;
    if (!d || !dirent || !d->nextfile) return 0;
    return d->nextfile(&s_search, dirent) ? dirent : 0;
}

u32 k_get_errno(void) { return k_errno; }

s32 k_get_error(u32 fd) { return fd < FCB_COUNT && k_fcbs[fd].mode ? (s32)k_fcbs[fd].error : -1; }

int k_name_match(const char *pattern, const char *name, u32 name_len) {
    u32 n = 0;
    while (n < name_len && name[n] && name[n] != ';') ++n;
    for (u32 i = 0, j = 0;; ++i, ++j) {
        const char p = pattern[i];
        if (p == 0 || p == ';') return j == n;
        if (p == '*' && (pattern[i + 1] == 0 || pattern[i + 1] == ';')) return 1;
        if (j == n) return 0;
        if (p != '?' && k_toupper((u8)p) != k_toupper((u8)name[j])) return 0;
    }
}

/* InstallDevices (C0h:12h): the devices and the two TTY files set up again. */
u32 k_install_devices(void) {
    k_files_init();
    return 0;
}

/* PrintInstalledDevices (B0h:49h). */
u32 k_print_devices(void) {
    for (u32 i = 0; i < DCB_COUNT; ++i)
        if (k_dcbs[i].name) k_printf("\t%s:\t%s\n", k_dcbs[i].name, k_dcbs[i].long_name);
    return 0;
}
