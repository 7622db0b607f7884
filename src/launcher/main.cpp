// The program's entry: everything is the launcher's start-up.
#include "launcher/launcher.h"
#include "platform/process.h"

int main(int argc, char **argv) {
    // Before anything is written: a file that grows past the file-size limit is a failed write.
    platform_ignore_file_size_signal();
    return launcher_main(argc, argv);
}
