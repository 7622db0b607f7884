// Linked into the launcher's test program with --wrap=psx_rewind_shutdown, a step of the run's
// ordered end that comes before the memory cards are flushed: with QM_TEST_CARD_AT_END set, it
// first writes the host frame count into the first 8 bytes (little endian) of the last sector of
// the card in slot 2, as a game that saved in its last frame leaves a sector that only the
// run's end writes to the card file. With QM_TEST_END_HANG set, the end then stays there for
// ever, as an end held by a disk that does not answer.
#include <unistd.h>

#include <cstdlib>

#include "core/debug_hooks.h"
#include "devices/sio/memcard.h"

extern "C" void __real_psx_rewind_shutdown(void);

extern "C" void __wrap_psx_rewind_shutdown(void) {
    if (std::getenv("QM_TEST_CARD_AT_END")) {
        u8 sector[MEMCARD_SECTOR_BYTES] = {};
        for (int i = 0; i < 8; ++i) sector[i] = static_cast<u8>(s_frame_count >> (8 * i));
        memcard_write_sector(1, MEMCARD_SECTORS - 1, sector);
    }
    if (std::getenv("QM_TEST_END_HANG"))
        for (;;) pause();
    __real_psx_rewind_shutdown();
}
