// Save states: a ".pst" container loaded into the running machine as a slot load loads it. The
// integrity section (the CRC-32 of every byte before it) is set right after the mutation, so
// the fuzzer reaches the section checks, the inflation and the devices' own checks behind it;
// the checksum target fuzzes the check itself.
#include <cstring>

#include "core/cpu/exceptions.h"
#include "core/time/cycles.h"
#include "fuzz_machine.h"
#include "fuzz_support.h"
#include "savestate/boot_state.h"
#include "savestate/savestate_test_seams.h"
#include "state_checksums.h"

QM_FUZZ_TARGET(savestate) {
    CPUState &cpu = qmfuzz::machine();
    qmfuzz::Bytes state(data, data + size);
    qmfuzz::fix_savestate_integrity(state);
    (void)boot_state_validate_buffer(state.data(), state.size(), qmfuzz::kStateBios, qmfuzz::kStateEntry);
    if (boot_state_load_buffer(state.data(), state.size(), qmfuzz::kStateBios, qmfuzz::kStateEntry, &cpu)) {
        // What a slot load does after a successful load.
        psx_cycles_resync_after_restore(&cpu);
        interrupts_resync_after_restore();
    }
}
