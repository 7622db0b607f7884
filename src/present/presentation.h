// Presentation of the OpenGL renderer's picture. The present paths are not built yet.
#pragma once

extern "C" {
// Forces the next presents to redraw and forgets the held frame and the blending history.
void gl_renderer_invalidate_present(void);
}
