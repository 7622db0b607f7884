/* Emberwatch's own disc access: files found in the ISO-9660 directory and read by the polling
 * CD-ROM driver, and the stage overlays read straight into the overlay address. */
#include "cd_poll.h"
#include "iso_find.h"
#include "title.h"

static u8 s_sector[2048] __attribute__((aligned(4)));

u32 file_read(const char *path, void *dst, u32 max) {
    u32 lba = 0, size = 0;
    if (!iso_find(path, &lba, &size, s_sector) || size == 0) return 0;
    const u32 sectors = (size + 2047u) / 2048u;
    if (sectors * 2048u > max || !cd_read(lba, sectors, dst)) return 0;
    return size;
}

const OverlayHeader *overlay_load(u32 stage) {
    const char *path = stage == 1 ? "OVL/STAGE1.BIN" : "OVL/STAGE2.BIN";
    const u32 size = file_read(path, (void *)EW_OVERLAY_ADDR, EW_OVERLAY_MAX);
    const OverlayHeader *h = (const OverlayHeader *)EW_OVERLAY_ADDR;
    if (size < sizeof *h || h->magic != EW_OVERLAY_MAGIC || h->stage != stage) {
        say("EMBERWATCH: %s cannot be loaded\n", path);
        return 0;
    }
    say("EMBERWATCH: overlay %s (%u bytes) at 0x%08X\n", path, size, EW_OVERLAY_ADDR);
    return h;
}
