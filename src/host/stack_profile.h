// The host stack profile of the emulation thread (current and deepest use, recent samples).
#pragma once

extern "C" {
// Writes the profile as one JSON object into buf and returns its length (at most size - 1);
// samples stop 48 characters before the end so that the array is closed.
int stack_profile_json(char *buf, int size);
}
