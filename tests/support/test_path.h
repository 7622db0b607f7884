// A fixture path compiled into a test program, looked up by the name of its definition: the
// build turns QM_TITLE_DIR="<build>/title" into QM_TITLE_DIR=qm_test_path("QM_TITLE_DIR"), and
// a file generated for each program holds the paths (tests/CMakeLists.txt says why).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

const char *qm_test_path(const char *name);

#ifdef __cplusplus
}
#endif
