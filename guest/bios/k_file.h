/* QuillBIOS files: the file and device control blocks and the device functions the file
 * functions (k_file.c) call through them. */
#ifndef QUILLBIOS_K_FILE_H
#define QUILLBIOS_K_FILE_H

#include "k_kernel.h"

enum { FCB_COUNT = 16, DCB_COUNT = 10 };

/* Error numbers (_get_errno). */
enum {
    E_OK = 0x00, E_NOENT = 0x02, E_BADPORT = 0x06, E_BADFD = 0x09, E_IO = 0x10, E_EXIST = 0x11, E_XDEV = 0x12,
    E_NODEV = 0x13, E_INVAL = 0x16, E_NOFD = 0x18, E_NOSPC = 0x1C,
};

struct Dcb;

/* File control block (0x2C bytes). */
typedef struct {
    u32 mode;         /* 0 = free, else the open mode */
    u32 port;         /* card port, or the disc's id on the CD */
    u32 trans_addr, trans_len;
    u32 pos;
    u32 dev_flags;
    u32 error;
    struct Dcb *dcb;
    u32 size;
    u32 first;        /* CD: first sector; card: first block; a search: the next index */
    u32 number;
} Fcb;

/* Directory entry of firstfile/nextfile (0x28 bytes). */
typedef struct {
    char name[20];
    u32 attr, size, next, head;
    u8 reserved[4];
} DirEntry;

/* Device control block (0x50 bytes). The device functions return 0 or an error number (open,
 * erase, undelete, format, cd, rename), a byte count or -1 with fcb->error set (read, write),
 * or 1 for an entry found (firstfile, nextfile). */
typedef struct Dcb {
    const char *name;
    u32 flags, sector_size;
    const char *long_name;
    void *init;
    int (*open)(Fcb *f, const char *path, u32 mode);
    void *in_out;
    int (*close)(Fcb *f);
    void *ioctl;
    int (*read)(Fcb *f, void *dst, u32 len);
    int (*write)(Fcb *f, const void *src, u32 len);
    int (*erase)(Fcb *f, const char *path);
    int (*undelete)(Fcb *f, const char *path);
    int (*firstfile)(Fcb *f, const char *path, DirEntry *d);
    int (*nextfile)(Fcb *f, DirEntry *d);
    int (*format)(Fcb *f);
    int (*cd)(Fcb *f, const char *path);
    int (*rename)(Fcb *f, const char *old_path, const char *new_path);
    void *remove;
    void *testdevice;
} Dcb;

typedef char fcb_is_44_bytes[sizeof(Fcb) == 0x2C ? 1 : -1];
typedef char dcb_is_80_bytes[sizeof(Dcb) == 0x50 ? 1 : -1];
typedef char dirent_is_40_bytes[sizeof(DirEntry) == 0x28 ? 1 : -1];

extern Fcb k_fcbs[FCB_COUNT];
extern Dcb k_dcbs[DCB_COUNT];

void k_cdfs_install(Dcb *d);
void k_bufs_install(Dcb *d);

/* The file functions other kernel files use. */
s32 k_open(const char *name, u32 mode);
s32 k_read(u32 fd, void *dst, u32 len);
s32 k_close(u32 fd);

/* A file name matches a pattern: case-insensitive, '?' matches one character and a final '*'
 * any rest; a ";1" version on either side is not compared. */
int k_name_match(const char *pattern, const char *name, u32 name_len);

#endif
