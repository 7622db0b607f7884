// The screenshot hand-off: a requester stages a file path, the next present of the active
// presenter reads back what it drew, writes the PNG and publishes the outcome with a
// sequence number.
#pragma once

struct SDL_Renderer;

extern "C" {
// Stages a request (replacing one not yet taken); 0 for a null or empty path, a headless run
// or the Vulkan presenter. The path is cut to 511 bytes.
int present_shot_request(const char *path);
// Present side: 1 with the staged path copied into buf (cut to size - 1) and the request
// taken; 0 when none is pending, buf is null or size <= 0.
int present_shot_take(char *buf, int size);
// Publishes the outcome of a taken request: ok, then one more in the sequence.
void present_shot_done(int ok);
unsigned present_shot_seq(void);
unsigned present_shot_ok(void);
// The SDL presenter's half: takes a pending request and writes the renderer's target to it.
void present_shot_sdl(SDL_Renderer *renderer);
// Reads the renderer's whole target back and writes it as a PNG; 1 on success.
int present_shot_write_sdl(SDL_Renderer *renderer, const char *path);
}
