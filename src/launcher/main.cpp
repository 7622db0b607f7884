// The program's entry: everything is the launcher's start-up, with the report naming this
// program's release.
#include "diag/run_report.h"
#include "launcher/build_release.h"
#include "launcher/launcher.h"

int main(int argc, char **argv) {
    run_report_set_build(qm_build_release());
    return launcher_main(argc, argv);
}
