// Screenshot hand-off between a requester on any thread and the presenter: a request stages
// a path, the presenter takes it at its next present, writes the picture it is about to show
// and publishes the outcome with the completion sequence the requester polls.
#pragma once

extern "C" {
// Stages a request (replacing one not yet taken); 0 for a null or empty path.
int present_shot_request(const char *path);
// 1 with the staged path copied (cut to size - 1 bytes) when a request is pending, which is
// then taken; 0 when none is, or buf is null or size is 0 or less.
int present_shot_take(char *buf, int size);
// Publishes the outcome of the last taken request and advances the sequence.
void present_shot_done(int ok);
unsigned present_shot_seq(void);
unsigned present_shot_ok(void);
}
