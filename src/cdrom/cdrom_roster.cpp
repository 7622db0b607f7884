// Multi-disc sets: the roster of up to eight image paths and the disc change. A change opens
// the lid, swaps the image and lets the lid close two seconds of guest time later, so the
// guest sees exactly what a player swapping discs would show it: the lid interrupt, a status
// with the shell-open bit while open and once more after closing.
#include <new>
#include <string>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/disc_scope.h"
#include "cdrom/iso_interface.h"
#include "devices/spu/spu.h"

namespace cdrom_detail {

namespace {

constexpr int kRosterMax = 8;
constexpr s32 kLidOpenCycles = 67737600;

// Paths of any length: a path cut or left out would shift every later disc's number.
std::string s_disc_roster[kRosterMax];
s32 s_disc_roster_count = 0;
s32 s_disc_selected = 0;

void open_lid() {
    stop_data_read();
    stop_cdda();
    xa_reset_decoder();
    spu_cd_audio_reset();
    cd.stat_reg = STAT_SHELL_OPEN | STAT_ERROR;
    cd.pending_dataready = 0;
    cd.pending_dataready_stat = 0;
    cd.pending_present_due = 0;
    cd.s_lid.close_cycle = now_cycle() + kLidOpenCycles;
    cd.s_lid.open = 1;
    cd.s_lid.shell_report = 1;
    cd.s_lid_irq_pending = 1;
    present_lid_open_irq_if_ready();
    trace_cdrom(TR_LID_OPENED, 0, kLidOpenCycles, 0);
}

}  // namespace

}  // namespace cdrom_detail

using namespace cdrom_detail;

extern "C" {

void cdrom_disc_roster_set(const char *const *paths, int count, int selected) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    s_disc_roster_count = 0;
    s_disc_selected = 0;
    if (!paths || count <= 0) return;
    const int n = count < kRosterMax ? count : kRosterMax;
    // A missing entry is left out and the roster closes up behind it; the selection follows the
    // disc in the drive to its new number (none is selected when its own entry is the missing one).
    std::string fresh[kRosterMax];
    s32 stored = 0, in_drive = 0;
    try {
        for (int i = 0; i < n; ++i) {
            const char *p = paths[i];
            if (!p) continue;
            fresh[stored] = p;
            ++stored;
            if (i + 1 == selected) in_drive = stored;
        }
    } catch (const std::bad_alloc &) {
        return;  // no memory for the paths: no roster, as for a set that was never handed over
    }
    for (int i = 0; i < kRosterMax; ++i) s_disc_roster[i] = std::move(fresh[i]);
    s_disc_roster_count = stored;
    s_disc_selected = in_drive;
}

int cdrom_disc_roster_count(void) { return s_disc_roster_count; }

const char *cdrom_disc_roster_path(int number) {
    if (number < 1 || number > s_disc_roster_count) return nullptr;
    return s_disc_roster[number - 1].c_str();
}

int cdrom_disc_selected(void) { return s_disc_selected; }

int cdrom_disc_scope(void) { return s_disc_roster_count >= 2 ? s_disc_selected : 0; }

int cdrom_disc_select(int number) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    if (number < 1 || number > s_disc_roster_count || s_disc_roster[number - 1].empty()) return 0;
    open_lid();
    if (cd.iso_handle) iso_close(cd.iso_handle);
    cd.iso_handle = iso_open(s_disc_roster[number - 1].c_str());
    if (!cd.iso_handle) {
        s_disc_selected = 0;
        return 0;
    }
    sector_ring_empty();
    cd.last_sector_lba = -1;
    cd.last_sector_size = 0;
    cd.s_setloc_lba = -1;
    warm_route_reset_arm();
    s_disc_selected = number;
    savestate_set_disc_scope(cdrom_disc_scope());
    trace_cdrom(TR_DISC_SWAPPED, number, 1, 0);
    return 1;
}

void debug_force_cd_reinsert(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    open_lid();
}

u32 cdrom_mounted_sector_count(void) { return cd.iso_handle ? iso_sector_count(cd.iso_handle) : 0; }

int cdrom_mounted_track_count(void) { return cd.iso_handle ? iso_track_count(cd.iso_handle) : 0; }

}  // extern "C"
