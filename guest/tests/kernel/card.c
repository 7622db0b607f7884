/* A save and a load on the memory card in slot 1 through the file functions, the way SDK
 * programs' card code does it: the card service started (InitCARD, StartCARD, _bu_init), the
 * card formatted, a one-block save file created and written (title frame, then the data),
 * read back whole and from an offset, listed with firstfile/nextfile beside a second file,
 * renamed and the second erased, read once more in asynchronous mode with its event; then the
 * card at sector level (_card_info, _card_read, _card_status and _card_wait). The host test
 * reads the card file afterwards. */
#include "kernel_test.h"

#define SAVE "bu00:BESLXQ-07731KERNEL"
#define SAVE2 "bu00:BESLXQ-07731SECOND"
#define RENAMED "bu00:BESLXQ-07731RENAMED"
#define O_READ 0x0001u
#define O_WRITE 0x0002u
#define O_CREATE 0x0200u
#define O_ASYNC 0x8000u

static u8 s_data[8192], s_back[8192];

static void fill_save(void) {
    for (u32 i = 0; i < sizeof s_data; ++i) s_data[i] = (u8)(i * 7 + 3);
    /* The title frame: "SC", one icon frame, one block, a title. */
    s_data[0] = 'S', s_data[1] = 'C', s_data[2] = 0x11, s_data[3] = 1;
    bios_memset(s_data + 4, 0, 64);
    bios_strcpy((char *)s_data + 4, "KERNEL TEST");
}

static int same(const u8 *a, const u8 *b, u32 n) { return bios_memcmp(a, b, n) == 0; }

static void list(const char *when) {
    bios_direntry d;
    bios_printf("card: files %s:", when);
    for (bios_direntry *p = bios_firstfile("bu00:*", &d); p; p = bios_nextfile(&d))
        bios_printf(" %s (%u bytes)", d.name, d.size);
    bios_printf("\n");
}

int main(void) {
    bios_InitCARD(1);
    bios_StartCARD();
    bios_call_raw(0xA0, 0x55, 0, 0); /* _bu_init */
    bios_printf("card: format %d\n", bios_format("bu00:"));
    list("after format");

    const int fd = bios_open(SAVE, O_WRITE | O_CREATE | (1u << 16));
    bios_printf("card: created as fd %d, close %d\n", fd, bios_close(fd));
    fill_save();
    const int w = bios_open(SAVE, O_WRITE);
    const int written = bios_write(w, s_data, sizeof s_data);
    bios_close(w);
    const int r = bios_open(SAVE, O_READ);
    const int got = bios_read(r, s_back, sizeof s_back);
    bios_printf("card: wrote %d bytes, read %d back, the same: %s\n", written, got,
                same(s_data, s_back, sizeof s_data) ? "yes" : "no");
    bios_lseek(r, 0x80 * 5, 0);
    const int part = bios_read(r, s_back, 0x100);
    const int past = bios_read(r, s_back, 0x80 * 70);
    bios_printf("card: from frame 5: %d bytes, the same: %s; then %d to the end\n", part,
                same(s_data + 0x280, s_back, 0x100) ? "yes" : "no", past);
    bios_lseek(r, 0, 0);
    const int odd = bios_read(r, s_back, 100);
    bios_printf("card: a read of 100 bytes: %d, error %x\n", odd, bios__get_errno());
    bios_close(r);

    bios_printf("card: open a missing file %d (error %x), create an existing one %d (error %x)\n",
                bios_open("bu00:NOPE", O_READ), bios__get_errno(), bios_open(SAVE, O_WRITE | O_CREATE | (1u << 16)),
                bios__get_errno());
    const int fd2 = bios_open(SAVE2, O_WRITE | O_CREATE | (2u << 16));
    bios_close(fd2);
    list("with two");
    bios_printf("card: rename %d, erase %d, open the old name %d\n", bios_rename(SAVE, RENAMED), bios_erase(SAVE2),
                bios_open(SAVE, O_READ));
    list("after rename and erase");

    const u32 done = bios_OpenEvent(CLASS_CARD, SPEC_IO_END, MODE_MARK, 0);
    bios_EnableEvent(done);
    const int a = bios_open(RENAMED, O_READ | O_ASYNC);
    bios_memset(s_back, 0, sizeof s_back);
    const int async_read = bios_read(a, s_back, 0x200);
    bios_printf("card: asynchronous read %d, its event %d, the same: %s\n", async_read, bios_TestEvent(done),
                same(s_data, s_back, 0x200) ? "yes" : "no");
    bios_close(a);
    bios_CloseEvent(done);

    /* Sector level: the card answers, sector 0 is the header, sector 0x400 does not exist. */
    const u32 low = bios_OpenEvent(CLASS_CARD_LOW, SPEC_IO_END, MODE_MARK, 0);
    bios_EnableEvent(low);
    bios__card_info(0x00);
    const int info = bios__card_wait(0);
    const u32 info_event = bios_TestEvent(low);
    bios_memset(s_back, 0, 128);
    const int started = bios__card_read(0x00, 0, s_back);
    const int status = bios__card_wait(0);
    bios_printf("card: _card_info %d (event %u), _card_read %d status %d event %u: %c%c, sector 0x400 %d\n", info,
                info_event, started, status, bios_TestEvent(low), s_back[0], s_back[1],
                bios__card_read(0x00, 0x400, s_back));
    bios_CloseEvent(low);
    bios_StopCARD();
    bios_puts("card: done");
    return 0;
}
