// Arms the device clock's CD-ROM entries (core/time/device_clock_hooks.h) as the program loads:
// the drive is advanced in programs that never run start-up, so cmake/Subsystems.cmake names
// cdrom_arm_clock_hooks to the linker. A file of its own, so that a test's link-time wrap of
// cdrom_advance or cdrom_cycles_to_irq still takes effect.
#include "cdrom/cdrom.h"
#include "core/time/device_clock_hooks.h"

extern "C" void cdrom_arm_clock_hooks(void) {
    static const PsxLazyDeviceClock kDrive = {.advance = cdrom_advance, .cycles_to_irq = cdrom_cycles_to_irq};
    psx_device_clock_set_lazy(PSX_LAZY_CDROM, &kDrive);
}

namespace {
[[maybe_unused]] const bool s_clock_hooks_armed = (cdrom_arm_clock_hooks(), true);
}  // namespace
