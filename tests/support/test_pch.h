// What nearly every test file reads first, compiled once per build and read by every test file
// ahead of its own text (tests/CMakeLists.txt).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_path.h"
