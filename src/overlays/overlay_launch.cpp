#include "overlays/overlay_launch.h"

extern "C" {
void autocompile_shutdown(void) {}
const char *autocompile_degraded_reason(void) { return nullptr; }
void overlay_autocapture_shutdown(void) {}
void overlay_capture_wait_pending(void) {}
void overlay_capture_write_json(void) {}
}

namespace QuillmereV4 {
void overlay_launch_setup(const std::string &, const std::string &, const std::string &) {}
}
