// The mod runtime's calls into the machine's seams: core's dispatch, entry and instruction
// hooks, the GPU's vblank tick and texture packets, the CD-ROM's disc layer, the GL renderer's
// texture banks. Kept apart from the definitions so each slot names the runtime's C-linkage
// function as any caller would (a test's linker wrap of one lands in the slot too).
#include "cdrom/disc_mod_hooks.h"
#include "core/mod_hooks.h"
#include "gl/textured/tex_bank_hooks.h"
#include "gpu/gpu_mod_hooks.h"
#include "mods/mod_runtime_disc.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_vblank.h"
#include "mods/mod_texture_banks.h"
#include "mods/mod_texture_packets.h"
#include "savestate/netplay/netplay_profile.h"

namespace {
int netplay_requires_texture_banks() {
    return psx_mod_netplay_is_active() && psx_mod_netplay_requires_texture_banks() ? 1 : 0;
}
}  // namespace

extern "C" void mod_runtime_arm_machine_hooks(void) {
    PsxModHooks core{};
    core.dispatch_guest_function = psx_mod_dispatch_guest_function;
    core.function_entry = psx_mod_function_entry;
    core.instruction = psx_mod_instruction;
    core.function_entry_active = psx_mod_function_entry_active;
    core.entry_context_save = mod_runtime_function_entry_context_save;
    core.entry_context_restore = mod_runtime_function_entry_context_restore;
    core.on_dispatch = mod_runtime_on_dispatch;
    core.host_output_scope = psx_mod_host_output_scope;
    psx_mod_set_machine_hooks(&core);

    GpuModHooks gpu{};
    gpu.on_vblank = mod_runtime_on_vblank;
    gpu.texture_packet_bank = mod_texture_packet_bank;
    gpu.texture_packet_precision = mod_texture_packet_precision;
    gpu_set_mod_hooks(&gpu);

    CdromDiscModHooks disc{};
    disc.extent_start = mod_runtime_disc_extent_start;
    disc.sector_count = mod_runtime_disc_sector_count;
    disc.read_extent = mod_runtime_read_disc_extent;
    disc.patch_sector = mod_runtime_patch_disc_sector;
    disc.cdda_track_count = mod_runtime_cdda_track_count;
    disc.cdda_track_start = mod_runtime_cdda_track_start;
    disc.read_cdda_sector = mod_runtime_read_cdda_sector;
    cdrom_set_disc_mod_hooks(&disc);

    GlTextureBankHooks banks{};
    banks.batchable = mod_texture_bank_batchable;
    banks.pixels = mod_texture_bank_pixels;
    banks.netplay_requires_banks = netplay_requires_texture_banks;
    gl_set_texture_bank_hooks(&banks);
}
