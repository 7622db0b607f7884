// What the GPU tells the content layer (HD texture replacement and dumping, text translation)
// about VRAM and draws: a table the GPU owns and the content layer fills as the program loads
// (content/content_gpu_hooks.cpp, pulled into every program by the link). Unarmed, no session
// is active and nothing is reported.
#pragma once
#include "util/types.h"

extern "C" {

struct GpuContentHooks {
    // ---- HD textures (content/gpu_hd_textures.h says what each event means) ----
    // 1 when a session has replacements or dumping on: only then does the GPU report VRAM events.
    int (*hd_active)(void);
    int (*hd_dump_enabled)(void);
    void (*hd_set_vram)(const u16 *vram);
    void (*hd_invalidate)(int x, int y, int w, int h);
    void (*hd_begin_upload)(int x, int y, int w, int h);
    void (*hd_track_upload)(int x, int y, int w, int h);
    void (*hd_begin_copy)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    void (*hd_end_copy)(void);
    void (*hd_observe_draw)(int texpage, int clut_x, int clut_y, const int rect[4], u32 texture_window, int semi);
    // ---- text translation ----
    // A CPU-to-VRAM upload landed (VRAM already holds its data).
    void (*text_vram_upload)(int x, int y, int w, int h);
};

// The table in force (never holds a null entry).
extern GpuContentHooks g_gpu_content;
// Copies the table in (the armed table fills every entry); null returns to the unarmed answers.
void gpu_set_content_hooks(const GpuContentHooks *hooks);

}  // extern "C"
