// The display a window goes to: whether there is one at all before anything of the run is taken,
// and the note that the run ended because it went away.
#pragma once

extern "C" {

// Whether a window of this run would be seen: SDL's video comes up and the driver it chose is
// asked for. 0 when that driver draws nowhere ("offscreen", "dummy": what SDL falls back to
// without a display) and the player did not ask for it (SDL_VIDEODRIVER naming it is asking), or
// when no driver comes up at all; 1 otherwise. The video stays up for the window (the front end's
// start takes it as it is): connected once, the display is not given up and asked for again.
int host_display_present(void);

// Once the window's video is up: where it is an X server, the loss of the connection (the server
// ended, the player logged out) notes the exit origin "display_lost" before the process ends by
// Xlib's own handler, as it did.
void host_display_watch_loss(void);
}
