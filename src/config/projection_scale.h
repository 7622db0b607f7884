// The field-of-view scale from the game configuration's [video] table, which start-up hands to
// the GTE's projection (gte_set_fov_scale).
#pragma once
#include <filesystem>

// 1.0 when the key is absent or unusable (the reason is printed).
double psx_projection_scale_load_config(const std::filesystem::path &path);
