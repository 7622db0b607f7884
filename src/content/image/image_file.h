// A replacement image file read whole, for the packs' decode workers.
#pragma once
#include <memory>
#include <vector>

#include "util/types.h"

struct DecodedTextureImage;

// Reads the whole file at path (at most kTextureImageMaxEncoded bytes) into data. Answers null,
// or why not: "cannot be opened", "not a regular file", "file size outside 1 byte to 64 MiB",
// "cannot be read". The file is opened without waiting and its type taken from the opened
// file, not the path: a pipe put in a replacement's place, even between a look at the path and
// the open, would hold the worker until a writer came. Throws std::bad_alloc when the bytes
// cannot be had.
const char *texture_image_read_file(const char *path, std::vector<u8> &data);

// Reads and decodes one replacement file (see texture_image_decode for budget); null when it
// cannot be used. With png_only, content other than PNG is refused as "not a PNG file" before
// any decoding. A refused file is named in one line on stderr with the reason ("quillmere:
// texture replacement PATH refused: WHY"), and the caller goes on without it. Never throws: the
// reasons are fixed texts, so even a refusal for want of memory can be given.
std::shared_ptr<DecodedTextureImage> texture_image_load_file(const char *path, u64 budget, bool png_only);
