// A replacement image file read whole, for the packs' decode workers.
#pragma once
#include <vector>

#include "core/util/types.h"

// Reads the whole file at path (at most kTextureImageMaxEncoded bytes) into data. Answers null,
// or why not: "cannot be opened", "not a regular file", "file size outside 1 byte to 64 MiB",
// "cannot be read". The file is opened without waiting and its type taken from the opened
// file, not the path: a pipe put in a replacement's place, even between a look at the path and
// the open, would hold the worker until a writer came. Throws std::bad_alloc when the bytes
// cannot be had.
const char *texture_image_read_file(const char *path, std::vector<u8> &data);
