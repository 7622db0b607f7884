// Publishing PNG captures (the debug commands', the present shots, the render-pass and stereo
// dumps): a picture is written next to its path and moved over it only once complete, so a
// failed capture never leaves a truncated picture at the path nor destroys the older one there.
#pragma once
#include "util/types.h"

extern "C" {
// Writes rgb (tightly packed 8-bit RGB) to a temporary file of this writer in path's folder
// ("quillmere-<pid>-<n>.png.tmp", short enough to fit wherever path's name fits) and renames it
// to path (a device or a pipe at path is written through instead, never replaced). Null on
// success; "cannot open file: " and the reason when the file to write cannot be opened (the
// system's reason, what stands at the path, "no path given", "the path names a folder, not a
// file", or "its folder was removed" for a working folder deleted under the program); "alloc
// failed" when the names cannot be had, "png encode failed" when writing, closing or the rename
// fails (the temporary file is removed then). The text stays valid until the calling thread publishes again.
const char *debug_png_publish(const char *path, const unsigned char *rgb, unsigned width, unsigned height);
// Converts count 0x??RRGGBB words into RGB bytes.
void debug_argb_to_rgb(const u32 *pixels, size_t count, unsigned char *rgb);
}
