/* Calls into the BIOS kernel (guest/common/kernel_calls.S): the A0h, B0h and C0h functions by
 * their documented names, with bios_ before them, and the system calls. */
#ifndef GUEST_KERNEL_CALLS_H
#define GUEST_KERNEL_CALLS_H

/* Declares the C interface to the kernel's library, program loading, GPU, CD, event, thread, pad,
   file and memory-card calls. Several work only in sequence: OpenEvent's handle is enabled before
   it is waited on and closed last, InitPAD comes before StartPAD, and Load fills the header that
   Exec takes. The structures are shared with the kernel, so their field order and sizes must stay
   as they are. */
typedef unsigned int bios_u32;

/* setjmp's buffer, also HookEntryInt's exit context: ra, sp, fp, s0-s7, gp. */
typedef bios_u32 bios_jmp_buf[12];

/* A program header from the EXE's offset 0x10 on, as LoadTest fills it. */
typedef struct {
    /* Ten words that follow the file's layout: pc0 comes from file offset 0x10, t_addr from 0x18
       and s_size from 0x34, so a field inserted here would shift those after it. */
    bios_u32 pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    bios_u32 saved[5];
} bios_exec_header;

/* firstfile/nextfile's directory entry. */
typedef struct {
    /* Twenty name bytes put attr at offset 20 and reserved at 36, 40 bytes in all without padding. */
    char name[20];
    bios_u32 attr, size, next, head;
    unsigned char reserved[4];
} bios_direntry;

/* An entry of an interrupt priority chain: the next entry (the kernel's), then the function
 * called when the first one returns non-zero, then the first one. */
typedef struct bios_int_entry {
    /* The chain runs through this field, so an entry must stay in memory until SysDeqIntRP has
       taken it out. */
    struct bios_int_entry *next;
    void (*second)(bios_u32);
    bios_u32 (*first)(void);
    bios_u32 unused;
} bios_int_entry;

int bios_todigit(int c);
long bios_strtol(const char *s, char **end, int base);
int bios_abs(int v);
int bios_atoi(const char *s);
/* Returns 0 when called directly, then longjmp's value when control comes back; buf is usable only
   until the calling function returns. */
int bios_setjmp(bios_jmp_buf buf);
void bios_longjmp(bios_jmp_buf buf, int value);
char *bios_strcat(char *d, const char *s);
char *bios_strncat(char *d, const char *s, bios_u32 n);
int bios_strcmp(const char *a, const char *b);
int bios_strncmp(const char *a, const char *b, bios_u32 n);
char *bios_strcpy(char *d, const char *s);
char *bios_strncpy(char *d, const char *s, bios_u32 n);
bios_u32 bios_strlen(const char *s);
char *bios_strchr(const char *s, int c);
char *bios_strrchr(const char *s, int c);
char *bios_strpbrk(const char *s, const char *set);
bios_u32 bios_strspn(const char *s, const char *set);
bios_u32 bios_strcspn(const char *s, const char *set);
char *bios_strtok(char *s, const char *sep);
char *bios_strstr(const char *s, const char *want);
int bios_toupper(int c);
int bios_tolower(int c);
/* Source comes first here, the reverse of memcpy and memmove. */
void *bios_bcopy(const void *src, void *dst, bios_u32 n);
void *bios_bzero(void *dst, bios_u32 n);
void *bios_memcpy(void *d, const void *s, bios_u32 n);
void *bios_memset(void *d, int c, bios_u32 n);
void *bios_memmove(void *d, const void *s, bios_u32 n);
int bios_memcmp(const void *a, const void *b, bios_u32 n);
void *bios_memchr(const void *s, int c, bios_u32 n);
int bios_rand(void);
void bios_srand(bios_u32 seed);
void bios_qsort(void *base, bios_u32 n, bios_u32 w, int (*cmp)(const void *, const void *));
void *bios_malloc(bios_u32 size);
void bios_free(void *p);
void *bios_bsearch(const void *key, const void *base, bios_u32 n, bios_u32 w, int (*cmp)(const void *, const void *));
void *bios_calloc(bios_u32 n, bios_u32 size);
void *bios_realloc(void *p, bios_u32 size);
/* Must run before malloc, calloc or realloc, which take their blocks from this area. */
void bios_InitHeap(void *addr, bios_u32 size);
int bios_putchar(int c);
int bios_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
bios_u32 bios_LoadTest(const char *name, bios_exec_header *hdr);
int bios_Load(const char *name, bios_exec_header *hdr);
int bios_Exec(bios_exec_header *hdr, bios_u32 a0, bios_u32 a1);
void bios_FlushCache(void);
void bios_GPU_dw(int x, int y, int w, int h, const void *src);
int bios_GPU_cw(bios_u32 word);
void bios_GPU_cwp(const bios_u32 *src, bios_u32 n);
bios_u32 bios_GetGPUStatus(void);
int bios_gpu_sync(void);
void bios__96_init(void);
void bios__96_remove(void);
/* Only starts the seek; its end is reported through an event, not by the return value. */
int bios_CdAsyncSeekL(const unsigned char *msf);
int bios_CdAsyncGetStatus(unsigned char *status);
int bios_CdAsyncReadSector(int count, void *dst, int mode);
void bios_SetMem(int mb);
int bios_CdGetLbn(const char *name);
int bios_CdReadSector(int count, int lba, void *dst);
int bios_CdGetStatus(void);
int bios__card_info(int port);
int bios__card_load(int port);
bios_u32 bios_GetSystemInfo(int index);
int bios_SetRCnt(int counter, bios_u32 target, bios_u32 flags);
bios_u32 bios_GetRCnt(int counter);
int bios_StartRCnt(int counter);
int bios_StopRCnt(int counter);
int bios_ResetRCnt(int counter);
void bios_DeliverEvent(bios_u32 cls, bios_u32 spec);
bios_u32 bios_OpenEvent(bios_u32 cls, bios_u32 spec, bios_u32 mode, void (*handler)(void));
int bios_CloseEvent(bios_u32 ev);
/* Blocks until the event is ready, while TestEvent just asks; either one takes the ready state
   away, so one delivery satisfies one call. */
int bios_WaitEvent(bios_u32 ev);
int bios_TestEvent(bios_u32 ev);
int bios_EnableEvent(bios_u32 ev);
int bios_DisableEvent(bios_u32 ev);
bios_u32 bios_OpenTh(void (*pc)(void), bios_u32 sp, bios_u32 gp);
int bios_CloseTh(bios_u32 th);
int bios_ChangeTh(bios_u32 th);
/* The kernel writes both buffers during later vertical blanks, so they must outlive this call and
   last until StopPAD. */
int bios_InitPAD(void *buf1, bios_u32 size1, void *buf2, bios_u32 size2);
int bios_StartPAD(void);
int bios_StopPAD(void);
int bios_PAD_init(bios_u32 type, bios_u32 *dest);
bios_u32 bios_PAD_dr(void);
void bios_ReturnFromException(void) __attribute__((noreturn));
bios_u32 bios_ResetEntryInt(void);
/* The kernel leaves interrupt handling through buf, so it must stay intact until ResetEntryInt
   restores the default exit. */
void bios_HookEntryInt(bios_jmp_buf buf);
void bios_UnDeliverEvent(bios_u32 cls, bios_u32 spec);
int bios_open(const char *name, bios_u32 mode);
int bios_lseek(int fd, int offset, int whence);
int bios_read(int fd, void *dst, bios_u32 len);
int bios_write(int fd, const void *src, bios_u32 len);
int bios_close(int fd);
void bios_exit(int code);
int bios_puts(const char *s);
int bios_cd(const char *path);
int bios_format(const char *device);
/* Fills the caller's d and returns it, or null when nothing matches; nextfile continues from the
   same d. */
bios_direntry *bios_firstfile(const char *pattern, bios_direntry *d);
bios_direntry *bios_nextfile(bios_direntry *d);
int bios_rename(const char *old_name, const char *new_name);
int bios_erase(const char *name);
void bios_InitCARD(int pad_enable);
void bios_StartCARD(void);
void bios_StopCARD(void);
int bios__card_write(int port, int sector, void *buf);
int bios__card_read(int port, int sector, void *buf);
void bios__new_card(void);
int bios__get_errno(void);
bios_u32 *bios_GetC0Table(void);
bios_u32 *bios_GetB0Table(void);
void bios_ChangeClearPad(int flag);
int bios__card_status(int slot);
int bios__card_wait(int slot);
int bios_SysEnqIntRP(int prio, bios_int_entry *entry);
int bios_SysDeqIntRP(int prio, bios_int_entry *entry);
int bios_ChangeClearRCnt(int counter, int flag);

/* Any function by table (0xA0, 0xB0, 0xC0) and number, with up to two arguments. */
bios_u32 bios_call_raw(bios_u32 vector, bios_u32 number, bios_u32 a0, bios_u32 a1);

/* 1 when interrupts were enabled before. */
bios_u32 bios_EnterCriticalSection(void);
/* Enables interrupts whatever they were before, so nested code calls it only if
   EnterCriticalSection returned 1. */
void bios_ExitCriticalSection(void);
/* Any system call: a0 = its number. */
bios_u32 bios_syscall(bios_u32 number, bios_u32 a1);

#endif
