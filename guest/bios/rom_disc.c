/* QuillBIOS disc boot (ROM). After the shell, a data disc in the drive is booted as the
 * console's BIOS does: SYSTEM.CNF is read from the disc's root, its BOOT, TCB, EVENT and
 * STACK lines are taken, the PS-X EXE that BOOT names is loaded (its text by CD DMA at its
 * load address, its BSS cleared) and its entry returned with the registers it starts with.
 * Every way this can fail prints one TTY line and returns 0, and the boot path goes on as
 * without a disc. CD interrupts stay masked: the drive is polled (guest/common/cd_poll.c). */
#include "cd_poll.h"
#include "iso_find.h"
#include "rom_boot.h"

/* Kernel functions, reached through pointers (a jump cannot leave the ROM's segment). */
extern int k_printf(const char *fmt, ...);
extern void k_set_conf(u32 events, u32 threads);
extern void k_cd_mark_ready(void);

/* Where an EXE's text and BSS may go, physical: above the kernel's 64 KiB and below the top
 * 8 KiB, where this boot path keeps its stack while it loads. */
#define LOAD_LO 0x00010000u
#define LOAD_HI 0x001FE000u
#define DEFAULT_STACK 0x801FFF00u

typedef struct {
    char boot[64]; /* the BOOT file's path on the disc, "DIR/NAME" form; empty without one */
    u32 tcb, event, stack;
} SystemCnf;

static int is_space(int c) { return c == ' ' || c == '\t'; }
static int is_eol(int c) { return c == '\r' || c == '\n' || c == 0; }
static int lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

static u32 rd32(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

/* The n bytes at k spell name, in any case. */
static int key_is(const u8 *k, u32 n, const char *name) {
    u32 i = 0;
    for (; i < n && name[i]; ++i)
        if (lower(k[i]) != lower(name[i])) return 0;
    return i == n && name[i] == 0;
}

static u32 parse_hex(const u8 *p, const u8 *end) {
    u32 v = 0;
    for (; p < end; ++p) {
        const int c = lower(*p);
        if (c >= '0' && c <= '9') v = (v << 4) | (u32)(c - '0');
        else if (c >= 'a' && c <= 'f') v = (v << 4) | (u32)(c - 'a' + 10);
        else break;
    }
    return v;
}

/* KEY = VALUE lines; numbers are hexadecimal, as the console reads them. BOOT's value is
 * cdrom: followed by the path, its separators \ or /, and a ;1 version. */
static void parse_system_cnf(const u8 *text, u32 n, SystemCnf *cnf) {
    u32 i = 0;
    while (i < n) {
        while (i < n && (is_space(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
        const u32 key = i;
        while (i < n && !is_space(text[i]) && text[i] != '=' && !is_eol(text[i])) ++i;
        const u32 key_len = i - key;
        while (i < n && is_space(text[i])) ++i;
        if (i < n && text[i] == '=') ++i;
        while (i < n && is_space(text[i])) ++i;
        const u32 val = i;
        while (i < n && !is_eol(text[i]) && !is_space(text[i])) ++i;
        const u8 *v = text + val, *v_end = text + i;
        while (i < n && !is_eol(text[i])) ++i;
        const u8 *k = text + key;
        if (key_is(k, key_len, "BOOT")) {
            if (v_end - v >= 6 && key_is(v, 6, "cdrom:")) {
                const u8 *p = v + 6;
                while (p < v_end && (*p == '\\' || *p == '/')) ++p;
                u32 o = 0;
                for (; p < v_end && *p != ';' && o + 1 < sizeof cnf->boot; ++p)
                    cnf->boot[o++] = *p == '\\' ? '/' : (char)*p;
                cnf->boot[o] = 0;
            }
        } else if (key_is(k, key_len, "TCB")) {
            cnf->tcb = parse_hex(v, v_end);
        } else if (key_is(k, key_len, "EVENT")) {
            cnf->event = parse_hex(v, v_end);
        } else if (key_is(k, key_len, "STACK")) {
            cnf->stack = parse_hex(v, v_end);
        }
        if (i < n) ++i; /* the line's end; a NUL counts as one, so every line moves on */
    }
}

/* [addr, addr + size) lies in main RAM between LOAD_LO and LOAD_HI, addressed through
 * KUSEG, KSEG0 or KSEG1. */
static int loadable(u32 addr, u32 size) {
    const u32 seg = addr >> 29;
    if (seg != 0 && seg != 4 && seg != 5) return 0;
    const u32 p = addr & 0x1FFFFFFFu;
    return p >= LOAD_LO && p <= LOAD_HI && size <= LOAD_HI - p;
}

static void clear_bss(u32 addr, u32 size) {
    volatile u8 *b = (volatile u8 *)(0x80000000u | (addr & 0x1FFFFFFFu));
    while (size && ((u32)b & 3u)) *b++ = 0, --size;
    volatile u32 *w = (volatile u32 *)b;
    for (; size >= 4; size -= 4) *w++ = 0;
    b = (volatile u8 *)w;
    while (size--) *b++ = 0;
}

u32 rom_disc_boot(u32 *regs, u8 *buf) {
    int (*volatile say)(const char *, ...) = k_printf;
    if (!cd_start()) return 0; /* no disc: nothing to say */

    say("QuillBIOS: reading SYSTEM.CNF\n");
    u32 lba = 0, size = 0;
    if (!iso_find("SYSTEM.CNF", &lba, &size, buf) || !cd_read(lba, 1, buf)) {
        say("QuillBIOS: no SYSTEM.CNF on the disc\n");
        return 0;
    }
    SystemCnf cnf = {{0}, 0, 0, 0};
    parse_system_cnf(buf, size < 2048u ? size : 2048u, &cnf);
    if (cnf.boot[0] == 0) {
        say("QuillBIOS: SYSTEM.CNF has no BOOT line\n");
        return 0;
    }
    void (*volatile set_conf)(u32, u32) = k_set_conf;
    set_conf(cnf.event, cnf.tcb);
    say("QuillBIOS: BOOT %s, TCB %X, EVENT %X, STACK %08X\n", cnf.boot, cnf.tcb, cnf.event, cnf.stack);

    if (!iso_find(cnf.boot, &lba, &size, buf)) {
        say("QuillBIOS: %s is not on the disc\n", cnf.boot);
        return 0;
    }
    static const char magic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
    int header_ok = size > 2048u && cd_read(lba, 1, buf);
    for (int i = 0; header_ok && i < 8; ++i) header_ok = buf[i] == (u8)magic[i];
    const u32 pc = rd32(buf + 0x10), gp = rd32(buf + 0x14), t_addr = rd32(buf + 0x18), t_size = rd32(buf + 0x1C);
    const u32 b_addr = rd32(buf + 0x28), b_size = rd32(buf + 0x2C), s_addr = rd32(buf + 0x30), s_size = rd32(buf + 0x34);
    const u32 t_phys = t_addr & 0x1FFFFFFFu;
    if (!header_ok || t_size == 0 || t_size > size - 2048u || ((pc & 0x1FFFFFFFu) - t_phys) >= t_size) {
        say("QuillBIOS: %s is not a PS-X EXE this BIOS can start\n", cnf.boot);
        return 0;
    }
    /* Text goes in whole sectors, so the range checked is the one the reads cover. */
    const u32 sectors = (t_size + 2047u) / 2048u;
    if (!loadable(t_addr, sectors * 2048u) || (b_size != 0 && !loadable(b_addr, b_size))) {
        say("QuillBIOS: %s refused: its text or BSS leaves RAM 0x%08X-0x%08X\n", cnf.boot, 0x80000000u | LOAD_LO,
            0x80000000u | LOAD_HI);
        return 0;
    }
    say("QuillBIOS: loading %s: %u bytes at 0x%08X\n", cnf.boot, t_size, t_addr);
    if (!cd_read(lba + 1, sectors, (void *)(0x80000000u | t_phys))) {
        say("QuillBIOS: reading %s failed\n", cnf.boot);
        return 0;
    }
    if (b_size != 0) clear_bss(b_addr, b_size);
    void (*volatile cd_ready)(void) = k_cd_mark_ready;
    cd_ready();
    regs[0] = s_addr != 0 ? s_addr + s_size : cnf.stack != 0 ? cnf.stack : DEFAULT_STACK;
    regs[1] = gp;
    say("QuillBIOS: starting %s at 0x%08X\n", cnf.boot, pc);
    return pc;
}
