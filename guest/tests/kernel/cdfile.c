/* A file read from the CD through open/read, the way programs load their data: a whole file
 * in one read, a piece from an unaligned offset into an unaligned buffer, the end; a missing
 * file; the folder listed with firstfile; a relative name after cd; the file's first sector
 * from CdGetLbn read with CdReadSector, and again with CdAsyncSeekL and CdAsyncReadSector; then
 * a second program on the disc loaded with Load and run with Exec, which comes back. The disc
 * is the host test's: DATA/FILE.BIN holds byte i = i mod 251 for 5,000 bytes. */
#include "kernel_test.h"

#define SIZE 5000u
static u8 s_file[SIZE + 48] __attribute__((aligned(4)));
static u8 s_sector[2048] __attribute__((aligned(4)));

static int pattern(const u8 *p, u32 from, u32 n) {
    for (u32 i = 0; i < n; ++i)
        if (p[i] != (u8)((from + i) % 251u)) return 0;
    return 1;
}

int main(void) {
    const int fd = bios_open("cdrom:\\DATA\\FILE.BIN;1", 1);
    const int got = bios_read(fd, s_file, SIZE);
    bios_printf("cd file: fd %d read %d bytes, the pattern: %s\n", fd, got, pattern(s_file, 0, SIZE) ? "yes" : "no");
    bios_lseek(fd, 2040, 0);
    const int piece = bios_read(fd, s_file + 1, 20);
    const int end = bios_lseek(fd, 0, 2);
    const int past = bios_read(fd, s_file, 16);
    bios_printf("cd file: 20 bytes from 2040: %d, the pattern: %s; the end at %d, a read there %d\n", piece,
                pattern(s_file + 1, 2040, 20) ? "yes" : "no", end, past);
    bios_close(fd);
    bios_printf("cd file: a missing file %d, error %x\n", bios_open("cdrom:\\NOPE.BIN;1", 1), bios__get_errno());

    bios_direntry d;
    bios_direntry *p = bios_firstfile("cdrom:\\DATA\\*", &d);
    bios_printf("cd file: listed %s, %u bytes; more: %s\n", p ? d.name : "nothing", p ? d.size : 0,
                p && bios_nextfile(&d) ? d.name : "none");
    const u32 head = p ? d.head : 0;

    const int cd = bios_cd("cdrom:\\DATA");
    const int rel = bios_open("cdrom:FILE.BIN", 1);
    const int rel_got = bios_read(rel, s_file, 100);
    bios_close(rel);
    bios_printf("cd file: cd %d, then by its bare name: %d bytes, the pattern: %s\n", cd, rel_got,
                pattern(s_file, 0, 100) ? "yes" : "no");

    const int lbn = bios_CdGetLbn("\\DATA\\FILE.BIN;1");
    const int sectors = bios_CdReadSector(1, lbn, s_sector);
    bios_printf("cd file: CdGetLbn %s the listing's, CdReadSector %d, the pattern: %s, status %s\n",
                (u32)lbn == head ? "matches" : "differs from", sectors, pattern(s_sector, 0, 2048) ? "yes" : "no",
                bios_CdGetStatus() >= 0 ? "read" : "missing");

    /* The asynchronous calls: a seek to the file's first sector (minute, second, frame in BCD)
     * and a read there; their events have come by the time they return. */
    const u32 done = bios_OpenEvent(0xF0000003u, 0x0020, MODE_MARK, 0);
    bios_EnableEvent(done);
    const u32 t = (u32)lbn + 150u;
    const u8 msf[3] = {(u8)(((t / 4500u) / 10u) << 4 | (t / 4500u) % 10u),
                       (u8)((((t / 75u) % 60u) / 10u) << 4 | ((t / 75u) % 60u) % 10u),
                       (u8)(((t % 75u) / 10u) << 4 | (t % 75u) % 10u)};
    const int seek = bios_CdAsyncSeekL(msf);
    const u32 seek_event = bios_TestEvent(done);
    bios_memset(s_sector, 0, sizeof s_sector);
    const int read = bios_CdAsyncReadSector(1, s_sector, 0x80);
    const u32 read_event = bios_TestEvent(done);
    u8 status = 0;
    const int got_status = bios_CdAsyncGetStatus(&status);
    bios_printf("cd file: CdAsyncSeekL %d (event %u), CdAsyncReadSector %d (event %u), the pattern: %s, "
                "CdAsyncGetStatus %d (event %u)\n",
                seek, seek_event, read, read_event, pattern(s_sector, 0, 2048) ? "yes" : "no", got_status,
                bios_TestEvent(done));
    bios_CloseEvent(done);

    bios_exec_header h;
    const int loaded = bios_Load("cdrom:\\CHILD.EXE", &h);
    bios_printf("cd file: Load %d, entry %08x\n", loaded, h.pc0);
    const int back = bios_Exec(&h, 1, 0);
    /* The child's start-up code keeps its return address in s7 without saving ours (as every
     * test program's does): s7 is declared lost here, so main saves it for its own return. */
    __asm__ volatile("" ::: "s7");
    bios_printf("cd file: Exec returned %d\n", back);
    bios_puts("cd file: done");
    return 0;
}
