// The dump and refusal switches of render passes and stereo pairs (see openxr.h).
#include "framegen/openxr.h"

#include <string>

namespace {
std::string s_stereo_dump_path;
int s_stereo_dump_count = 0;
int s_pass_refuse = 0;
}  // namespace

extern "C" {

void gl_renderer_stereo_dump_arm(const char *path, int count) {
    s_stereo_dump_path = path ? path : "";
    s_stereo_dump_count = count;
}

void gl_renderer_pass_force_refuse(int on) { s_pass_refuse = on ? 1 : 0; }
int gl_renderer_pass_forced_refuse(void) { return s_pass_refuse; }

}  // extern "C"
