// Gamepad button maps: how host gamepad buttons and axes press the 24 PlayStation inputs of a
// player. One default map and one map per controller GUID, filled from input.ini beside the
// executable and from the per-player keys of the port ini; the two player slots they serve.
#pragma once
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/types.h"

struct _SDL_GameController;
typedef struct _SDL_GameController SDL_GameController;

// One host input that can press a PSX input: a gamepad button (kind 1) or an axis read in its
// positive (2) or negative (3) direction. Numbers are SDL's gamepad button and axis numbers.
enum : u32 { SOURCE_BUTTON = 1, SOURCE_AXIS_POSITIVE = 2, SOURCE_AXIS_NEGATIVE = 3 };
struct ControllerSource {
    u32 kind;
    u32 index;
};

// One row of a map: the pad-word bit it presses (0 for stick rows), its key text, its sources
// (any active one presses the row) and the D-pad bit it also presses in digital mode.
struct PsxButtonMap {
    u16 mask;
    const char *name;
    std::vector<ControllerSource> sources;
    u16 digital_direction;
};
using ControllerMap = std::array<PsxButtonMap, 24>;

// Pad-row numbers shared with the keybinds table.
enum : int {
    ROW_UP = 0, ROW_DOWN, ROW_LEFT, ROW_RIGHT, ROW_CROSS, ROW_CIRCLE, ROW_SQUARE, ROW_TRIANGLE,
    ROW_L1, ROW_R1, ROW_L2, ROW_R2, ROW_L3, ROW_R3, ROW_START, ROW_SELECT,
    ROW_LS_UP, ROW_LS_DOWN, ROW_LS_LEFT, ROW_LS_RIGHT, ROW_RS_UP, ROW_RS_DOWN, ROW_RS_LEFT, ROW_RS_RIGHT,
    ROW_COUNT
};

// A player slot: device kind (0 none, 1 keyboard, 2 gamepad), the configured or last opened
// controller GUID (empty: any controller), mode (1 analogue, 2 digital), own dead zone (0 or
// less: the global one), the open gamepad with its joystick instance, the instance last
// opened for the slot, the rumble bytes last sent and the wheel flag.
struct PlayerInput {
    s32 kind;
    char guid[40];
    s32 mode;
    s32 deadzone;
    SDL_GameController *gamepad;
    s32 instance;
    s32 remembered_instance;
    u8 rumble_low, rumble_high;
    u8 rumble_state[2];
    u8 wheel;
};

extern PlayerInput g_players[2];
extern ControllerMap controller_map;
extern std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
// Global stick dead zone (3277 at start) and anti-dead zone (0), 0..32767.
extern int controller_deadzone;
extern int controller_anti_deadzone;

std::vector<ControllerSource> parse_source_list(const std::string &text);
// Replaces the sources of the row called name; an unknown name changes nothing.
void apply_sources_to_map(ControllerMap &map, const char *name, const char *text);
// The player's GUID map when it has one, else the default map.
const ControllerMap &controller_map_for(const PlayerInput &player);
std::string trim_copy(const std::string &text);
// The text input.ini is created with when it is missing.
extern const char k_input_ini_template[];

extern "C" {
// Resets the maps and reads input.ini beside the executable (written from the template when
// missing), then loads the keyboard bindings.
void load_input_config(const char *argv0);
// Applies the per-player keys of the port ini ("player0.kind", "map.<guid>.<row>", ...) and
// reopens the players' devices.
int kestrix_apply_players(void);
}
