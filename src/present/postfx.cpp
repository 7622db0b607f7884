// Post effects are not built yet: no chain is ever active.
#include "present/postfx.h"

extern "C" {
float s_bloom = 0.0f;
s32 s_post_aa = 0;
int postfx_wanted(void) { return 0; }
int postfx_present(int, int, int, int, int, int) { return 0; }
void postfx_note_source(GLuint, GLuint, float, float, int, int, int, int) {}
void postfx_note_center(GLuint, GLuint, float, float, int, int, int, int, int, int) {}
}
