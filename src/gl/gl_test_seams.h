// Levers for the tests of gl/: a switch read again and a reading of the HD texture cache. The
// program never calls these; they are kept out of the subsystem's own headers, which declare
// only its interface.
#pragma once

extern "C" {

// Reads PSX_GL_WIDE_QUEUE again at the next use.
void gl_wide_queue_forget_env(void);

// Rows of the HD replacement texture cache in use.
int gl_hd_cache_rows(void);

}  // extern "C"
