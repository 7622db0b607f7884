/*
 * Matches a BIOS image to a registered backend, boots the windowless machine and mounts a disc.
 * Mounting fills the drive first, then opens the same resolved path as an ISO filesystem to find
 * the boot EXE. That EXE's header sets the text guard, the trace range and the overlay bounds,
 * which are globals left untouched when no EXE parses.
 */
#include "host/headless_boot.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/disc_path.h"
#include "cdrom/iso_reader.h"
#include "core/bios/headless_machine.h"
#include "core/bios/psx_exe.h"
#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/fntrace.h"
#include "util/echo_text.h"
#include "util/hash.h"
#include "host/text_image_guard.h"

extern "C" const PSXBiosBackend *headless_backend_for_image(const u8 *data, size_t size) {
    // The size test comes first, so a null or wrongly sized image is never hashed.
    if (data == nullptr || size != PSX_BIOS_ROM_BYTES) return nullptr;
    const u32 crc = crc32_compute(data, size);
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const PSXBiosBackend *b = psx_bios_registry[i];
        if (b && b->image && b->image->size == size && b->image->crc32 == crc) return b;
    }
    return nullptr;
}

extern "C" void headless_boot(CPUState *cpu, const char *bios_path, const PSXBiosBackend *backend) {
    psx_headless_machine_boot(cpu, bios_path, backend);
}

extern "C" int headless_mount_disc(const char *path) {
    const QuillmereV4::DiscPathResolution r = QuillmereV4::resolve_disc_path(path);
    if (!r.message.empty()) std::fprintf(stderr, "quillmere: %s\n", echo_path(r.message).c_str());
    const std::string mount = r.mount_path.string();
    cdrom_init(mount.c_str());
    if (!cdrom_has_disc()) {
        std::fprintf(stderr, "quillmere: cannot open the disc image %s\n", echo_path(path).c_str());
        return 0;
    }
    if (const char *note = cdrom_disc_truncation_note())
        std::fprintf(stderr, "quillmere: %s\n", echo_path(note).c_str());
    PS1::ISOReader iso;
    std::vector<u8> file;
    if (iso.Open(mount)) {
        std::string cnf(2047, '\0');
        // Shrinks the buffer to the count read, so the boot name is not parsed out of zero
        // padding.
        cnf.resize(iso.ReadFile("SYSTEM.CNF", reinterpret_cast<u8 *>(cnf.data()), cnf.size()));
        const std::string boot = QuillmereV4::system_cnf_boot_name(cnf);
        if (!boot.empty()) {
            file.resize(iso.GetFileSize(boot));
            file.resize(iso.ReadFile(boot, file.data(), file.size()));
        }
    }
    std::string err;
    const auto exe = file.empty() ? std::nullopt : Quillmere::PS1ExeParser::parse_buffer(file, err);
    // The disc is already in the drive here, so a missing or unparsable EXE still counts as
    // success.
    if (!exe) return 1;
    const Quillmere::PS1ExeHeader &h = exe->header;
    QuillmereV4::arm_text_image_guard("", h.load_address, mount);
    fntrace_set_game_range(h.initial_pc);
    // The mask drops the segment bits and the text rounds up to 4 KiB: load address 0x80010000
    // with text size 0x12345 gives 0x10000 + 0x13000, a floor of 0x23000.
    const u32 base = h.load_address & 0x1FFFFFFFu, text = (h.text_size + 0xFFFu) & ~0xFFFu;
    if (base + text > 0x10000u) g_overlay_region_floor = base + text;
    if (base > 0x10000u && base < g_overlay_region_floor) g_text_image_lo = base;
    return 1;
}
