// Steps of context creation and shutdown shared by the renderer's files.
#pragma once
#include "gl/context/gl_surface.h"

extern "C" {
// The host surface the current context was made with.
extern const GlSurfaceOps *s_surface;
// Allocates the full-VRAM surface and the copy scratch at s_hr_scale, stepping the scale
// down by one after each failure; 0 when even 1x fails.
int hr_surface_allocate(void);
// Forgets every GL name and buffer of the renderer (after its context is gone).
void gl_renderer_forget_objects(void);
}
