// Linked into the launcher's test program with --wrap=psx_rewind_shutdown, a step of the run's
// ordered end that comes before the memory cards are flushed: with QM_TEST_CARD_AT_END set, it
// first writes the host frame count into the first 8 bytes (little endian) of the last sector of
// the card in slot 2, as a game that saved in its last frame leaves a sector that only the
// run's end writes to the card file. With QM_TEST_END_HANG=step, the end then stays there for
// ever, as an end held by a disk that does not answer; with QM_TEST_END_HANG=exit, it stays
// instead in an exit handler that runs after the one that writes the run report, as an exit held
// by a stream or a destructor.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/debug_hooks.h"
#include "devices/sio/memcard.h"

namespace {

bool end_hang_is(const char *where) {
    const char *v = std::getenv("QM_TEST_END_HANG");
    return v && std::strcmp(v, where) == 0;
}

void hang_in_exit() {
    if (end_hang_is("exit"))
        for (;;) pause();
}

// Registered before main, so it runs after every exit handler the program registers.
[[maybe_unused]] const int s_exit_hang_registered = std::atexit(hang_in_exit);

}  // namespace

extern "C" void __real_psx_rewind_shutdown(void);

extern "C" void __wrap_psx_rewind_shutdown(void) {
    if (std::getenv("QM_TEST_CARD_AT_END")) {
        u8 sector[MEMCARD_SECTOR_BYTES] = {};
        for (int i = 0; i < 8; ++i) sector[i] = static_cast<u8>(s_frame_count >> (8 * i));
        memcard_write_sector(1, MEMCARD_SECTORS - 1, sector);
    }
    if (end_hang_is("step"))
        for (;;) pause();
    __real_psx_rewind_shutdown();
}
