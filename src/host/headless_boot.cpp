#include "host/headless_boot.h"

#include "core/bios/headless_machine.h"
#include "core/bus/bus.h"
#include "core/util/hash.h"

extern "C" const PSXBiosBackend *headless_backend_for_image(const u8 *data, size_t size) {
    if (data == nullptr || size != PSX_BIOS_ROM_BYTES) return nullptr;
    const u32 crc = crc32_compute(data, size);
    psx_bios_registry_ctor();
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const PSXBiosBackend *b = psx_bios_registry[i];
        if (b && b->image && b->image->size == size && b->image->crc32 == crc) return b;
    }
    return nullptr;
}

extern "C" void headless_boot(CPUState *cpu, const char *bios_path, const PSXBiosBackend *backend) {
    psx_cpu_state_reset_for_boot(cpu);
    memory_init(bios_path);
    psx_cpu_state_bind(cpu, memory_get_bios_checksum(), 0);
    psx_headless_machine_reset(cpu);
    psx_bios_activate(backend);
}
