// No render thread runs yet: the context is always with the caller.
#include "gl/rthread/gl_rth.h"

extern "C" void gl_rth_acquire(const char *) {}
