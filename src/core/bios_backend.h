// BIOS backends: the descriptor of the active BIOS image and the registry of backends.
#pragma once
#include "core/types.h"

extern "C" {
struct PSXBiosImage {
    u32 kbless_ram_lo;
    u32 kbless_ram_hi;
    u32 kbless_rom_off;
    u32 shell_entry_phys;
    u32 deliver_event_ret;
    u32 size;
    u32 crc32;  // the image's identity word
    u32 image_wordsum;
    const char *sha256;
    const char *image_id;
    u32 bundled;
};

extern PSXBiosImage psx_bios_image;  // copy of the active backend's descriptor

// CRC-32 of the SCPH-1001 image, the identity word some store filters key on.
enum : u32 { PSX_BIOS_CRC_SCPH1001 = 0x37157331u };
}
