// The program's entry: everything is the launcher's start-up, once the standard streams are
// made safe to write whatever reads them (or nothing does), before any output and any file,
// and with the report naming this program's release.
#include "diag/run_report.h"
#include "launcher/build_release.h"
#include "launcher/launcher.h"
#include "platform/process.h"
#include "platform/std_streams.h"

int main(int argc, char **argv) {
    platform_std_streams_start();
    // Before anything is written: a file that grows past the file-size limit is a failed write.
    platform_ignore_file_size_signal();
    run_report_set_build(qm_build_release());
    return launcher_main(argc, argv);
}
