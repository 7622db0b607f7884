// kestrix-port.ini: the file loaded as start-up loads it, its keys exported into the runtime's
// overrides as the display menu exports them, and its player keys applied to the pads and
// controller maps.
#include "config/port_ini.h"
#include "fuzz_machine.h"
#include "fuzz_support.h"
#include "host/input_config.h"

QM_FUZZ_TARGET(port_ini) {
    (void)qmfuzz::machine();  // the players' pads go to its serial port
    const std::filesystem::path path = qmfuzz::fresh_dir("port") / "kestrix-port.ini";
    qmfuzz::write_file(path, data, size);
    // The maps of an earlier input are not this input's (start-up reads the file once).
    controller_maps_by_guid.clear();
    kestrix_port.load(path);
    (void)kestrix_port.get("resolution", "");
    (void)kestrix_port.number("width", -1);
    kestrix_port_environment_in_process();
    (void)kestrix_apply_players();
}
