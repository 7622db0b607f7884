// Arms the drive's entries of the machine's I/O seam (core/bus/io_devices.h) as the program
// loads: the bus reaches the drive's ports, the headless machine brings it up and the
// vsync-query shortcut and function tracing ask it, in programs that never run start-up, so
// cmake/Subsystems.cmake names cdrom_arm_io_hooks to the linker. A file of its own, so that a
// test's link-time wrap of a function handed over here still takes effect.
#include "cdrom/cdrom.h"
#include "core/bus/io_devices.h"

extern "C" void cdrom_arm_io_hooks(void) {
    static const PsxIoCdrom kCdrom = {
        .init = cdrom_init,
        .read = cdrom_read,
        .write = cdrom_write,
        .load_in_progress = cdrom_load_in_progress,
        .notify_game_started = cdrom_notify_game_started,
    };
    psx_io_set_cdrom(&kCdrom);
}

namespace {
[[maybe_unused]] const bool s_io_hooks_armed = (cdrom_arm_io_hooks(), true);
}  // namespace
