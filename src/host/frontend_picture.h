// The picture and presentation values of the start-up: what game.toml and settings.toml ask
// for, the environment switches over them, and the picture set-up that hands them to the
// renderer, the precision-geometry session and the GPU, with the lines the player and an
// outside launcher read.
#pragma once
#include "config/game_config.h"
#include "config/user_settings.h"

extern "C" {
// Texture filter (0 nearest, 1 bilinear, 3 xBR) and screen colour model (0 none, 1 crt,
// 2 composite, 3 trinitron).
extern int g_video_texfilter, g_video_screen;
// Precision geometry as configured (the session may turn them on or off; see
// psx_pgxp_session_arm).
extern int g_video_geometry_correction, g_video_perspective_texturing, g_video_pgxp_cpu_mode;
extern float g_video_pgxp_tolerance;
extern int g_video_pgxp_tolerance_set, g_video_pgxp_position_fallback, g_video_pgxp_position_fallback_set;
extern int g_video_pgxp_preserve_projection, g_video_pgxp_mod_only;
// OpenGL picture options.
extern int g_video_pgxp_depth, g_video_pgxp_color, g_video_pgxp_seam;
extern float g_video_pgxp_depth_threshold;
extern int g_video_fmv_chroma, g_video_texture_lod, g_video_aniso, g_video_accurate_blending, g_video_dithering;
extern int g_video_texwin_batch;
}

namespace QuillmereV4 {

// game.toml's video, presentation and widescreen-line values.
void push_game_picture(const GameConfig &game);
// settings.toml's video and presentation values that are present.
void push_settings_picture(const UserSettings &s);
// The presentation switches of the environment (vsync, smoothing, frame interpolation).
void read_presentation_env();
// The picture set-up: the environment's picture switches, the scale, the texture filter, the
// precision-geometry session with its machine line, the renderer options, the display aspect
// and screen colour model, and the summary lines. aspect_num:aspect_den is the display aspect
// in force. In a netplay run the scale is OpenGL's present under dual raster and 1 for the
// software renderer.
void picture_setup(bool netplay, int aspect_num, int aspect_den);
// The texture filter the renderer is to use: a mod's choice over the configured one.
int picture_texture_filter();
// The internal resolution's line, once the renderer that draws has granted its scale: the scale
// the internal resolution asked for (before any renderer's cap) and the one granted. Nothing
// without an internal resolution. The software renderer grants at the picture set-up; OpenGL
// when its context starts (and the software renderer again when OpenGL falls back to it).
void picture_report_internal_resolution(int granted);
// The supersampling line with the scale granted, said where the internal resolution's is (the
// software renderer's scale is not OpenGL's): nothing at 1x with the texture filter off.
void picture_report_supersampling(int granted);
// The scale the internal resolution asks for when it matches the display, measured once the
// window exists.
void picture_set_internal_resolution_asked(int scale);

}  // namespace QuillmereV4
