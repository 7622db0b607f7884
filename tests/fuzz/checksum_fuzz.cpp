// The checksum checks themselves: save states (the integrity section) and resident packs (blob
// hashes and the table digest) read without any repair. Whatever else the bytes hold, a
// container whose checksum does not hold must be refused.
#include "fuzz_machine.h"
#include "fuzz_support.h"
#include "savestate/boot_state.h"
#include "savestate/savestate_test_seams.h"
#include "state_checksums.h"

QM_FUZZ_TARGET(checksum) {
    if (size < 1) return;
    const qmfuzz::Bytes bytes(data + 1, data + size);
    if ((data[0] & 1) == 0) {
        (void)qmfuzz::machine();  // the container's sizes are checked against it
        const int accepted = boot_state_validate_buffer(bytes.data(), bytes.size(), qmfuzz::kStateBios, qmfuzz::kStateEntry);
        if (accepted)
            qmfuzz::expect(qmfuzz::savestate_integrity_holds(bytes), "checksum",
                           "a save state with a wrong integrity CRC was accepted");
        return;
    }
    if (bytes.size() < 64) return;
    PSXResidentPack pack;
    if (qmfuzz::read_resident_pack(bytes, qmfuzz::work_dir() / "unrepaired.pack", pack))
        qmfuzz::expect(qmfuzz::resident_digests_hold(bytes), "checksum", "a resident pack with a wrong digest was read");
}
