// Environment switches. The only reader of environment variables in the runtime: an
// override map set by the runtime itself comes first, then the process environment.
#pragma once

extern "C" {
// The value of name, or null when unset. The pointer stays valid and unchanged for the run,
// whatever is set or unset afterwards.
const char *platform_env_get(const char *name);
// Sets an override. Before any other thread exists (allow_process_env) it also changes the
// process environment, so children and libraries see it.
void platform_env_set(const char *name, const char *value, int allow_process_env);
// Tests used by the switches: first character "1"; set, non-empty and not starting "0"; on
// unless set to a value starting "0" (unset and empty are on).
int platform_env_flag_is_1(const char *name);
int platform_env_flag_on(const char *name);
int platform_env_flag_not_0(const char *name);
}

#include <string>
#include <vector>
// The environment a child gets: the process environment with the overrides laid over it
// ("NAME=value" entries).
std::vector<std::string> platform_env_snapshot();
