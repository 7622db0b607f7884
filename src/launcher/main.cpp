// The program's entry: everything is the launcher's start-up, once the standard streams are
// made safe to write whatever reads them (or nothing does), before any output and any file.
#include "launcher/launcher.h"
#include "platform/std_streams.h"

int main(int argc, char **argv) {
    platform_std_streams_start();
    return launcher_main(argc, argv);
}
