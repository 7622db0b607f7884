/* QuillBIOS programs: LoadTest (A0h:41h), Load (A0h:42h), LoadExec (A0h:51h) around Exec
 * (A0h:43h, k_entry.S), and the GPU helpers (A0h:46h-4Eh). */
#include "k_file.h"

/* A program header from the EXE's offset 0x10 on, as LoadTest leaves it. */
typedef struct {
    u32 pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    u32 saved[5];
} ExecHeader;

u32 k_exec(ExecHeader *hdr, u32 a0, u32 a1);
void rom_flush_cache(void);

/* Where a program's text and BSS may go, physical: above the kernel's 64 KiB, inside 2 MiB. */
#define LOAD_LO 0x00010000u
#define LOAD_HI 0x00200000u

static int loadable(u32 addr, u32 size) {
    const u32 seg = addr >> 29;
    if (seg != 0 && seg != 4 && seg != 5) return 0;
    const u32 p = addr & 0x1FFFFFFFu;
    return p >= LOAD_LO && p <= LOAD_HI && size <= LOAD_HI - p;
}

/* A CD name as the console's loader takes it: upper case after the colon, ";1" added. */
static const char *exe_name(const char *name, char *buf, u32 n) {
    if (k_strncmp(name, "cdrom", 5) != 0) return name;
    u32 i = 0;
    int colon = 0, version = 0;
    for (; name[i] && i + 3 < n; ++i) {
        buf[i] = colon ? (char)k_toupper((u8)name[i]) : name[i];
        if (name[i] == ':') colon = 1;
        if (name[i] == ';') version = 1;
    }
    if (!version) buf[i++] = ';', buf[i++] = '1';
    buf[i] = 0;
    return buf;
}

static u32 s_header[0x800 / 4] KBUF;

/* Opens the EXE and reads its header: the fd (header in s_header), or -1. */
static s32 open_exe(const char *name) {
    char buf[40];
    const s32 fd = k_open(exe_name(name, buf, sizeof buf), 1);
    if (fd < 0) return -1;
    const u8 *h = (const u8 *)s_header;
    if (k_read((u32)fd, s_header, 0x800) != 0x800 || k_memcmp(h, "PS-X EXE", 8) != 0) {
        k_close((u32)fd);
        k_errno = E_INVAL;
        return -1;
    }
    return fd;
}

/* LoadTest (A0h:41h): hdr gets the header from offset 0x10 on; pc0, or 0. */
u32 k_load_test(const char *name, ExecHeader *hdr) {
    const s32 fd = open_exe(name);
    if (fd < 0) return 0;
    k_close((u32)fd);
    k_memcpy(hdr, (const u8 *)s_header + 0x10, sizeof *hdr);
    return hdr->pc0;
}

/* Load (A0h:42h): LoadTest, then the text at its address, then FlushCache. Text or BSS that
 * would land on the kernel or past RAM is refused. 1, or 0. */
u32 k_load(const char *name, ExecHeader *hdr) {
    const s32 fd = open_exe(name);
    if (fd < 0) return 0;
    k_memcpy(hdr, (const u8 *)s_header + 0x10, sizeof *hdr);
    int ok = loadable(hdr->t_addr, hdr->t_size) && (hdr->b_size == 0 || loadable(hdr->b_addr, hdr->b_size));
    if (ok && hdr->t_size) ok = k_read((u32)fd, (void *)hdr->t_addr, hdr->t_size) == (s32)hdr->t_size;
    k_close((u32)fd);
    if (!ok) {
        k_printf("QuillBIOS: %s cannot be loaded\n", name);
        return 0;
    }
    void (*volatile flush)(void) = rom_flush_cache; /* in ROM: a jump cannot reach it */
    flush();
    return 1;
}

/* LoadExec (A0h:51h): Load, the stack given (when base is not 0), interrupts on, Exec with
 * a0 = 1 and a1 = 0. It does not return: when the program ends, so does the run. */
u32 k_load_exec(const char *name, u32 stack_base, u32 stack_offset) {
    static ExecHeader hdr;
    if (!k_load(name, &hdr)) return 0;
    if (stack_base) hdr.s_addr = stack_base, hdr.s_size = stack_offset;
    k_sr_set(k_sr_get() | 0x401u);
    k_exec(&hdr, 1, 0);
    k_halt();
}

/* ------------------------------------------------------------------------------------------
 * GPU helpers. Every wait is bounded. */

#define GPUSTAT GP1
#define DMA2_MADR IO32(0x10A0u)
#define DMA2_BCR IO32(0x10A4u)
#define DMA2_CHCR IO32(0x10A8u)
enum { GPU_WAIT = 0x100000, STAT_CMD_READY = 1u << 26, STAT_DMA_READY = 1u << 28, STAT_DMA_DIR = 3u << 29 };

static int wait_stat(u32 bit) {
    for (u32 i = 0; i < GPU_WAIT; ++i)
        if (GPUSTAT & bit) return 1;
    return 0;
}

/* gpu_sync (A0h:4Eh): 0 once the GPU can take commands (a running DMA finished first), or -1. */
s32 k_gpu_sync(void) {
    if (GPUSTAT & STAT_DMA_DIR) {
        u32 i = 0;
        while ((DMA2_CHCR & 0x01000000u) && ++i < GPU_WAIT) {
        }
        if (i >= GPU_WAIT || !wait_stat(STAT_DMA_READY)) return -1;
        GP1 = 0x04000000u;
        return 0;
    }
    return wait_stat(STAT_DMA_READY) ? 0 : -1;
}

/* GPU_dw (A0h:46h): a w x h rectangle of 16-bit pixels from src to VRAM at (x, y), by the CPU. */
u32 k_gpu_dw(u32 x, u32 y, u32 w, u32 h, const u32 *src) {
    wait_stat(STAT_CMD_READY);
    GP0 = 0xA0000000u;
    GP0 = (y << 16) | (x & 0xFFFFu);
    GP0 = (h << 16) | (w & 0xFFFFu);
    for (u32 n = (w * h + 1) / 2; n; --n) GP0 = *src++;
    return 0;
}

/* gpu_send_dma (A0h:47h): the same by DMA channel 2, in blocks of 16 words. */
u32 k_gpu_send_dma(u32 x, u32 y, u32 w, u32 h, const u32 *src) {
    k_gpu_sync();
    GP0 = 0xA0000000u;
    GP0 = (y << 16) | (x & 0xFFFFu);
    GP0 = (h << 16) | (w & 0xFFFFu);
    GP1 = 0x04000002u;
    DPCR |= 0x800u;
    DMA2_MADR = (u32)src;
    DMA2_BCR = ((w * h / 32u) << 16) | 0x10u;
    DMA2_CHCR = 0x01000201u;
    return 0x1F801810u;
}

u32 k_send_gp1(u32 v) {
    GP1 = v;
    return 0;
}

/* GPU_cw (A0h:49h). */
s32 k_gpu_cw(u32 v) {
    const s32 r = k_gpu_sync();
    GP0 = v;
    return r;
}

/* GPU_cwp (A0h:4Ah). */
u32 k_gpu_cwp(const u32 *src, u32 n) {
    k_gpu_sync();
    while (n--) GP0 = *src++;
    return 0;
}

/* send_gpu_linked_list (A0h:4Bh): the ordering table at src by DMA channel 2; no wait. */
u32 k_gpu_send_list(const u32 *src) {
    k_gpu_sync();
    GP1 = 0x04000002u;
    DPCR |= 0x800u;
    DMA2_MADR = (u32)src;
    DMA2_BCR = 0;
    DMA2_CHCR = 0x01000401u;
    return 0;
}

/* gpu_abort_dma (A0h:4Ch). */
u32 k_gpu_abort_dma(void) {
    DMA2_CHCR = 0x401u;
    GP1 = 0x04000000u;
    GP1 = 0x02000000u;
    GP1 = 0x01000000u;
    return 0;
}

u32 k_gpu_status(void) { return GPUSTAT; }
