// What start-up asks of SDL before it creates the game window, so that the window's pixel
// format carries what the renderer's context needs.
#pragma once

extern "C" {
// OpenGL 3.3 core, double-buffered, 8-bit stencil. Call before creating an OpenGL window.
void gl_sdl_request_attributes(void);
}
