// The screenshot mailbox: a requester posts a file path, the next present of the active presenter
// takes it, reads back what it drew, writes the PNG and publishes the outcome with a sequence
// number. The presenter owns it, so a presenter serves requests whoever posts them; the host's
// present_shot_request (host/present_shot.h) decides whether a run can take a shot at all.
#pragma once

extern "C" {
// Posts a request (replacing one not yet taken); 0 for a null or empty path. The path is cut to
// 511 bytes.
int present_shot_post(const char *path);
// Present side: 1 with the posted path copied into buf (cut to size - 1) and the request taken;
// 0 when none is pending, buf is null or size <= 0.
int present_shot_take(char *buf, int size);
// Publishes the outcome of a taken request: ok, then one more in the sequence.
void present_shot_done(int ok);
unsigned present_shot_seq(void);
unsigned present_shot_ok(void);
}
