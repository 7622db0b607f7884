// Levers for the tests of launcher/: replacements of the boxes, the file picker, the process exit
// and the shutdown steps, so a test can run the launcher without a desktop and see what it asked
// for. The program never calls these; they are kept out of the subsystem's own headers, which
// declare only its interface.
#pragma once
#include <cstddef>

extern "C" {

// The function every launcher box goes through (shown only when neither headless nor hidden);
// the default shows an SDL message box. Null restores the default.
typedef void (*LauncherDialogFn)(unsigned kind, const char *title, const char *text);
void launcher_set_dialog(LauncherDialogFn fn);

// The file picker: fills *out (at most out_size bytes with the NUL) and returns 1 when a file
// was chosen. The default runs zenity when it is on PATH. Null restores the default.
typedef int (*LauncherPickerFn)(const char *title, const char *filter_description, const char *pattern, char *out,
                                size_t out_size);
void launcher_set_picker(LauncherPickerFn fn);

// Process exit used where a run ends outside launcher_main's return (the fatal halt path).
typedef void (*LauncherExitFn)(int status);
void launcher_set_exit(LauncherExitFn fn);

}  // extern "C"

namespace QuillmereV4 {

// The eight steps of shutdown_runtime, replaceable (index 0..7).
typedef void (*ShutdownStepFn)(void);
void launcher_set_shutdown_step(int index, ShutdownStepFn fn);

}  // namespace QuillmereV4
