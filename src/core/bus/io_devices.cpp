// The I/O seam's storage and its unarmed answers (see io_devices.h): every device absent.
#include "core/bus/io_devices.h"

namespace {

void no_init() {}
void no_init_path(const char *) {}
// A narrow store that merges into an absent register starts from this 0, and its write is then
// dropped.
u32 no_read(u32) { return 0; }
void no_write(u32, u32) {}
void no_write_masked(u32, u32, u32) {}
void no_tick(s32) {}
void no_handoff(u32, u32) {}
int no_flag() { return 0; }
void no_op() {}
u32 no_word() { return 0; }
void no_word_write(u32) {}

// An entry left out of these initialisers would be null, so a field added to a device struct needs
// a line here too.
constexpr PsxIoSio kNoSio = {
    .init = no_init, .read = no_read, .write = no_write, .tick = no_tick, .card_handoff_on_imask = no_handoff};
constexpr PsxIoDma kNoDma = {.init = no_init, .read = no_read, .write = no_write, .write_masked = no_write_masked};
constexpr PsxIoRegs kNoRegs = {.init = no_init, .read = no_read, .write = no_write};
constexpr PsxIoCdrom kNoCdrom = {
    .init = no_init_path,
    .read = no_read,
    .write = no_write,
    .load_in_progress = no_flag,
    .notify_game_started = no_op,
};
constexpr PsxIoGpu kNoGpu = {
    .init = no_init,
    .read_gpustat = no_word,
    .read_gpuread = no_word,
    .write_gp0 = no_word_write,
    .write_gp1 = no_word_write,
    .set_gp0_source = no_word_write,
};

}  // namespace

extern "C" {

// Constant initialisation fills the table before any dynamic initialiser runs, so a device
// registered during program load is not overwritten afterwards.
constinit PsxIoDevices g_psx_io = {
    .sio = kNoSio, .dma = kNoDma, .timers = kNoRegs, .mdec = kNoRegs, .spu = kNoRegs, .cdrom = kNoCdrom, .gpu = kNoGpu};

// Only the table pointer is tested: a null entry inside a given table would be copied as it stands
// and crash when called.
void psx_io_set_sio(const PsxIoSio *sio) { g_psx_io.sio = sio ? *sio : kNoSio; }
void psx_io_set_dma(const PsxIoDma *dma) { g_psx_io.dma = dma ? *dma : kNoDma; }
void psx_io_set_timers(const PsxIoRegs *timers) { g_psx_io.timers = timers ? *timers : kNoRegs; }
void psx_io_set_mdec(const PsxIoRegs *mdec) { g_psx_io.mdec = mdec ? *mdec : kNoRegs; }
void psx_io_set_spu(const PsxIoRegs *spu) { g_psx_io.spu = spu ? *spu : kNoRegs; }
void psx_io_set_cdrom(const PsxIoCdrom *cdrom) { g_psx_io.cdrom = cdrom ? *cdrom : kNoCdrom; }
// A GP0 port store calls set_gp0_source, then write_gp0; replacing the whole struct keeps the two
// paired.
void psx_io_set_gpu(const PsxIoGpu *gpu) { g_psx_io.gpu = gpu ? *gpu : kNoGpu; }
}
