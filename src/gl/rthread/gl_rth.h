// The public-entry rule: before a public GL entry touches GL state from the emulation thread
// while the render thread runs, it takes the context back. The render thread is not built
// yet, so the context never leaves the caller and taking it back is a no-op.
#pragma once

extern "C" {
// Takes the GL context from a running render thread, naming the reason.
void gl_rth_acquire(const char *label);
}
