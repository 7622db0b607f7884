// The display menu: a chain of message boxes over kestrix-port.ini. The window mode and the
// image fit apply at once (the fit through the presentation's environment switches, exported
// into the runtime's own overrides since other threads run by now); resolution, refresh rate
// and picture quality apply at the next launch. Every screen returns to the main screen, which
// "Back" or closing the box leaves.
#include <SDL2/SDL.h>

#include <string>

#include "config/port_ini.h"
#include "host/host_frontend.h"
#include "host/host_window.h"
#include "host/message_menus.h"
#include "platform/env.h"

namespace {

// The button count comes from the array's type, so it cannot drift from the list. The result is
// the index of the chosen button, and each caller tests it against fixed numbers: a button added
// or moved means changing those tests too.
template <int N>
int ask(const char *title, const char *message, const char *const (&buttons)[N]) {
    return kestrix_dialog(title, message, buttons, N);
}

void resolution_preset() {
    static const char *const b[] = {"1080p 16:9", "1440p 16:9", "1440p 21:9", "4K 16:9", "Cancel"};
    struct Preset {
        const char *resolution, *width, *height, *aspect;
    };
    // Rows stand in the order of the first four buttons, since the button index picks the row.
    // "Cancel", index 4, has none and must be turned away before the lookup.
    static const Preset presets[] = {{"1080p", "1920", "1080", "16:9"},
                                     {"1440p", "2560", "1440", "16:9"},
                                     {"1440p", "3440", "1440", "21:9"},
                                     {"4k", "3840", "2160", "16:9"}};
    const int r = ask("Resolution preset", "Choose render resolution and presentation ratio. Applies next launch.", b);
    if (r < 0 || r > 3) return;
    // The four keys describe one preset and are stored together; button 2 gives 1440p, 3440, 1440
    // and 21:9.
    kestrix_port.assign({{"resolution", presets[r].resolution},
                         {"width", presets[r].width},
                         {"height", presets[r].height},
                         {"aspect", presets[r].aspect}});
    kestrix_port_environment_in_process();
    // True goes with the screens whose choice waits for the next launch, false with those that act
    // at once.
    kestrix_saved(true);
}

void screen_mode() {
    static const char *const b[] = {"Windowed", "Borderless fullscreen", "Exclusive fullscreen", "Cancel"};
    const int r = ask("Screen mode", "Choose screen mode", b);
    if (r < 0 || r > 2) return;
    // The window changes first and the choice is stored only when that succeeded, so a mode the
    // display refused is not kept for the next launch. The button index is itself the mode number:
    // 0 windowed, 1 borderless, 2 exclusive.
    if (psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, r) != 0) {
        kestrix_notice(SDL_GetError());
        return;
    }
    g_fullscreen = r;
    kestrix_port.assign({{"fullscreen", std::to_string(r)}});
    kestrix_saved(false);
}

void image_fit() {
    static const char *const b[] = {"Fill Screen", "Original proportions", "Fit 16:9", "Fit 21:9", "Cancel"};
    // Entry 0 is null because Fill Screen stores no aspect; the table is read only for r above 0.
    static const char *const aspects[] = {nullptr, "native", "16:9", "21:9"};
    const int r = ask("Image fit",
                      "Fill Screen covers the full window and can stretch the picture.\nAspect fit preserves the "
                      "selected presentation ratio.\nThese choices apply immediately.",
                      b);
    if (r < 0 || r > 3) return;
    // An aspect fit must also clear "fill". Fill Screen sets that key alone, so the aspect chosen
    // earlier stays in the settings.
    if (r > 0)
        kestrix_port.assign({{"fill", "0"}, {"aspect", aspects[r]}});
    else
        kestrix_port.assign({{"fill", "1"}});
    kestrix_port_environment_in_process();
    kestrix_saved(false);
}

void refresh_rate() {
    static const char *const b[] = {"Desktop", "60 Hz",  "120 Hz", "144 Hz", "165 Hz",
                                    "180 Hz",  "200 Hz", "240 Hz", "Cancel"};
    // Parallel to the buttons, with "0" standing for the desktop's own rate.
    static const char *const rates[] = {"0", "60", "120", "144", "165", "180", "200", "240"};
    const int r = ask("Refresh rate",
                      "Custom rates require exclusive fullscreen. Unsupported modes fall back to desktop refresh. "
                      "Applies next launch.",
                      b);
    if (r < 0 || r > 7) return;
    // A custom rate works only in exclusive fullscreen, so mode 2 is stored with it: button 3
    // saves refresh 144 and fullscreen 2. Going back to "Desktop" leaves the stored window mode
    // alone.
    if (r > 0)
        kestrix_port.assign({{"refresh", rates[r]}, {"fullscreen", "2"}});
    else
        kestrix_port.assign({{"refresh", rates[r]}});
    kestrix_saved(true);
}

// One picture setting: button i stores values[i] under key, for i below count. The button at index
// count is "Cancel" and has no value.
struct QualityScreen {
    const char *title, *key;
    int count;
    const char *buttons[4];  // the choices, then "Cancel"
    const char *values[3];
};

// Rows follow the first five buttons of picture_quality, whose index selects the row. A stored
// value need not equal its button index: xBR is button 2 but stores "3", and Adaptive stores "-1".
// Color style has two choices, so its trailing nulls are never shown or stored.
const QualityScreen k_quality[] = {
    {"Antialiasing", "aa", 3, {"Off", "FXAA", "FXAA high quality", "Cancel"}, {"off", "fxaa", "fxaa_hq"}},
    {"Texture filtering", "filter", 3, {"Nearest", "Bilinear", "xBR", "Cancel"}, {"0", "1", "3"}},
    {"VSync", "vsync", 3, {"Off", "On", "Adaptive", "Cancel"}, {"0", "1", "-1"}},
    {"Color style", "style", 2, {"Neutral", "Crisp and vibrant", "Cancel", nullptr}, {"neutral", "vibrant", nullptr}},
    {"Bloom", "bloom", 3, {"Off", "Subtle", "Medium", "Cancel"}, {"0", "0.1", "0.25"}},
};

void picture_quality() {
    static const char *const b[] = {"Antialiasing", "Texture filtering", "VSync", "Color style", "Bloom", "Back"};
    const int r = ask("Picture quality", "These settings apply next launch.", b);
    if (r < 0 || r > 4) return;
    const QualityScreen &q = k_quality[r];
    // The extra one shows "Cancel"; for Color style that makes 3 buttons and stops before the null
    // entry.
    const int c = kestrix_dialog(q.title, "Choose", q.buttons, q.count + 1);
    if (c < 0 || c >= q.count) return;
    kestrix_port.assign({{q.key, q.values[c]}});
    kestrix_saved(true);
}

void display_menu() {
    static const char *const b[] = {"Resolution preset", "Screen mode",     "Image fit",
                                    "Refresh rate",      "Picture quality", "Back"};
    for (;;) {
        // Read again on each pass, so the heading follows a change just made in image_fit. An
        // unset variable, or one that does not begin with '1', shows as Off.
        const char *fill = platform_env_get("PS1_KESTRIX_FILL_SCREEN");
        std::string message = std::string("Fill Screen: ") + (fill && fill[0] == '1' ? "On" : "Off") +
                              "\nFill Screen stretches the active image to the entire window.\nAspect fit can leave "
                              "bars. Resolution does not change the game camera.";
        switch (ask("Display settings", message.c_str(), b)) {
        case 0: resolution_preset(); break;
        case 1: screen_mode(); break;
        case 2: image_fit(); break;
        case 3: refresh_rate(); break;
        case 4: picture_quality(); break;
        // "Back" is index 5; it and any value outside the cases, negative ones included, end the
        // loop.
        default: return;
        }
    }
}

}  // namespace

extern "C" void kestrix_display_menu(void) { kestrix_run_menu(display_menu); }
