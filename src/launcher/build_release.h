// The release this program is, as its run report names it: the project's version and, when it
// was built from a checkout, the commit ("0.1.0 (821de14d)"). Defined by a source the build
// generates (cmake/BuildRelease.cmake) and compiled into the programs alone, so that a new
// commit recompiles that one file.
#pragma once

extern "C" const char *qm_build_release(void);
