// The state that mods own, put back before each session's plugins are activated, so that a
// session starts from the configuration and never from what an earlier session's mods chose.
#pragma once

namespace QuillmereV4 {

struct SessionResetValues {
    bool rematch = false;                // a session after the first in this process
    bool turbo_audio_sink = false;       // game.toml's accelerated-load audio sink
    bool auto_ui_proportional = false;   // game.toml's proportional HUD sizing
};

void session_reset_mod_state(const SessionResetValues &v);

}  // namespace QuillmereV4
