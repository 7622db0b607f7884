// The program's entry: everything is the launcher's start-up.
#include "launcher/launcher.h"

int main(int argc, char **argv) { return launcher_main(argc, argv); }
