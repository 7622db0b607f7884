// The disc requirements netplay may impose, checked by disc identification.
#pragma once
#include <string>

#include "util/types.h"

namespace QuillmereV4 {

struct NetplayDiscExpect {
    // The disc must be mounted through a usable multi-file .cue, not a bare image or a
    // fallback.
    bool require_full_cue = false;
    // Required track count; below 1 means any.
    s32 required_tracks = 0;
    bool check_leadout = false;
    u32 required_leadout_lba = 0;
    // Required TOC fingerprint, 64 lowercase hexadecimal digits; empty means any.
    std::string required_toc_sha256;
};

}  // namespace QuillmereV4
