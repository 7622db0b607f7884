// The screenshot hand-off: a requester stages a file path in the presenter's mailbox
// (present/present_shot_mailbox.h), the next present of the active presenter reads back what it
// drew, writes the PNG and publishes the outcome with a sequence number.
#pragma once
#include "present/present_shot_mailbox.h"

struct SDL_Renderer;

extern "C" {
// Stages a request (replacing one not yet taken); 0 for a null or empty path, a headless run
// or the Vulkan presenter. The path is cut to 511 bytes.
int present_shot_request(const char *path);
// The SDL presenter's half, at every present (picture, blank display, held picture): takes a
// pending request and writes the renderer's target to it.
void present_shot_sdl(SDL_Renderer *renderer);
// Reads the renderer's whole target back and writes it as a PNG; 1 on success.
int present_shot_write_sdl(SDL_Renderer *renderer, const char *path);
}
