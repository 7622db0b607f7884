// The fast native-wide compositing switch (stored; the compositor has one path in this build).
#pragma once

extern "C" {
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
}
