// The host stack profile of the emulation thread (deepest use and where it happened).
#pragma once

extern "C" {
// Writes the profile as one JSON object into buf; returns its length, 0 when there is none
// (never in this build: nothing profiles the stack yet).
int stack_profile_json(char *buf, int size);
}
