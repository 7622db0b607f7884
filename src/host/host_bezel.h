// Bezel artwork: an image file drawn by the OpenGL presenter around the letterboxed picture.
#pragma once

extern "C" {
// Reads the image at path (a relative path is taken from the executable's folder, found from
// argv0), decodes it to RGBA and hands it to the OpenGL renderer, printing what was loaded or
// why not. 1 when the image was decoded; nothing happens for a null or empty path.
int host_bezel_load(const char *path, const char *argv0);
}
