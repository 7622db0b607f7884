// Front-end video switches that the host's hotkeys and the debug server change.
#pragma once

extern "C" {
extern bool g_video_scanlines;
extern float g_video_scanline_strength;
// Scanlines on or off; the strength is kept only when it lies in 0..1.
void psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float *strength);

// The display aspect the presenter letterboxes to. Fixed: both terms 1..99 and at least 5:4
// (num x 4 >= den x 5). Adaptive: the same rule, or 0 and 0 to fit the window. 1 when taken.
int psx_debug_display_aspect(unsigned num, unsigned den, int adaptive);
void psx_video_get_display_aspect(unsigned *num, unsigned *den, int *adaptive);

// The FMV choices of the active configuration; no configuration is registered yet, so the
// path is null and the choices are the defaults.
struct PsxFmvConfig {
    const char *config_path;
    int auto_skip_fmv, fmv_skip_no_xa_hold;
    unsigned fmv_skip_total_table, fmv_skip_movie_id;
};
void debug_get_fmv_config(PsxFmvConfig *out);
}
