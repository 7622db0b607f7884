// JSON reports of the overlay loader for the debug server: candidates, the native-call ring,
// the shadow comparison and the fingerprint log. Each writes at most size - 1 characters
// (terminated) and returns the length written; a list stops at a record boundary when the
// buffer runs short, so the text stays valid JSON for any buffer of a few hundred bytes.
#pragma once
#include <cstddef>

#include "util/types.h"

extern "C" {
int overlay_loader_dump_candidates(char *buf, size_t size);
int overlay_loader_dump_candidates_at(u32 pc, char *buf, size_t size);
int overlay_loader_dump_lazy_at(u32 pc, char *buf, size_t size);
int overlay_loader_dump_native_ring(char *buf, size_t size);
int overlay_loader_dump_shadow(char *buf, size_t size);
int overlay_loader_dump_shadow_detail(char *buf, size_t size);
// Writes the fingerprint ring (the last 65,536 records, oldest first) to path as a JSON array,
// whole or not at all (platform/file_output.h); the number of records, -1 when the file cannot
// be opened for writing, or -2 when it could not be written whole (an earlier file at the path
// is then as it was). On failure why, when given, holds the reason.
int overlay_loader_write_fp_file(const char *path, char *why = nullptr, size_t why_size = 0);
}
