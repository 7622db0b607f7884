// chdman (mame-tools) as a fixture maker: CHDs are made at test time from images the disc
// builder wrote. chdman is run from an argument vector, never through a shell, with a timeout.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "util/types.h"
#include "support.h"

namespace qmdisc {

// Whether chdman can be found on PATH.
bool chdman_available();
// Runs chdman with args; true when it exits 0. Its output goes to *output when given.
bool run_chdman(const std::vector<std::string> &args, std::string *output = nullptr);
// chdman createcd -i input -o output -f plus extra, then chdman verify (which fails on the
// unreadable files chdman sometimes writes for very small images). Throws on failure.
void make_chd(const std::filesystem::path &input, const std::filesystem::path &output,
              const std::vector<std::string> &extra = {});

}  // namespace qmdisc

// Skips the test when chdman is missing, except under CI, where a missing chdman fails it:
// there the CHD tests must run.
#define QM_REQUIRE_CHDMAN() QM_REQUIRE_TOOL(::qmdisc::chdman_available(), "chdman")
