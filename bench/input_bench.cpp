// Per-vblank pad sampling: sample_pad_into_sio for two gamepad players on SDL virtual pads
// (analogue mode, a button held and the left stick deflected), with the host hooks the
// sampling installs every frame.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <sstream>
#include <string>

#include "devices/sio/sio.h"
#include "host/input_config.h"
#include "host/pad_sampling.h"
#include "host/player_devices.h"
#include "virtual_pad.h"

namespace {

bool set_up_pads() {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return false;
    // The default map, as input.ini's template states it.
    std::istringstream in(k_input_ini_template);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == ';' || eq == std::string::npos) continue;
        apply_sources_to_map(controller_map, trim_copy(line.substr(0, eq)).c_str(), trim_copy(line.substr(eq + 1)).c_str());
    }
    for (int i = 0; i < 2; ++i) {
        SDL_Joystick *js = qmtest::attach_virtual_gamepad("Bench Pad");
        if (!js) return false;
        SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_A, 1);
        SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_LEFTX, 20000);
    }
    SDL_GameControllerUpdate();
    sio_init();
    g_players[0].kind = g_players[1].kind = 2;
    refresh_player_devices();
    return g_players[0].gamepad && g_players[1].gamepad;
}

void BM_SamplePadIntoSio(benchmark::State &state) {
    static const bool ready = set_up_pads();
    if (!ready) {
        state.SkipWithError("no virtual gamepads");
        return;
    }
    for (auto _ : state) sample_pad_into_sio();
    benchmark::DoNotOptimize(sio_get_pad_buttons_slot(0));
}
BENCHMARK(BM_SamplePadIntoSio);

}  // namespace
