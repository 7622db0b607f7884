// The overlay subsystem's start-up and shutdown services as the launcher calls them. Inert in
// this build: no shard cache is set up, nothing is captured or compiled.
#pragma once
#include <string>

extern "C" {
void autocompile_shutdown(void);
// Why the autocompile pipeline runs degraded, or null while it is not (never in this build).
const char *autocompile_degraded_reason(void);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);
void overlay_capture_write_json(void);
}

namespace QuillmereV4 {
// The overlay set-up run on the launch thread; throws std::runtime_error on failure.
void overlay_launch_setup(const std::string &cache_root, const std::string &game_id, const std::string &config_hash);
}
