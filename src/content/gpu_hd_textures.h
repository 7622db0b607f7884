// The HD texture front: the one texture-pack session of the process, the VRAM events the GPU
// reports to it, its diagnostic record and the draw observation of the software path.
//
// The front has no lock. It runs on the emulation thread and, while the OpenGL render thread
// runs, on the render thread (replayed HD texture notes and per-draw queries); changes made
// from the emulation thread take the render thread first.
#pragma once
#include "util/types.h"

extern "C" {

// What the session asks of the renderer: the OpenGL renderer's HD texture mode and its cache
// of replacement textures (given by gl/gl_gpu_hooks.cpp as the program loads), and taking the
// render thread before a change from the emulation thread (given by present/, as the program
// loads). Unarmed, each does nothing.
struct GpuHdTextureRenderer {
    void (*set_mode)(int on);
    void (*clear_cache)(void);
};
void gpu_hd_textures_set_renderer(const GpuHdTextureRenderer *renderer);
void gpu_hd_textures_set_render_thread_sync(void (*sync)(const char *reason));

// The diagnostic record; the text pointers stay valid until the session ends.
struct GpuHdTextureDiag {
    const char *root;  // "" without a session
    s32 active;        // replacements or dumping on
    s32 replacements;
    s32 dump;          // dumping on and no dump failed
    s32 format;        // 1 hash-named pack, 2 DuckStation-layout pack only
    u64 draw_queries;
    u64 matched_draws;
    u64 ready_draws;
    u64 applied_draws;
    u64 dumped_textures;
    u64 replacement_count;
    const char *diagnostic;  // pack notes and the session's dump error; "" without a session
    u64 pending_dump_sources;
    u64 composition_hits;
    u64 composition_builds;
    u64 composition_pixels;
    u64 gl_uploads;
    u64 gl_evictions;
    u64 decoded_images;
    u64 decode_evictions;
    u64 decoded_bytes;
};

// ---- the session ----

// Opens, replaces or (root null or "" with both switches off) closes the session. 1 on
// success; 0 with the reason in error (when error and error_size allow), the old session kept.
int gpu_hd_textures_configure(const char *root, int replacements, int dump, char *error, u32 error_size);
// Closes the session.
void gpu_hd_textures_shutdown(void);
// Configures again with the session's own root and switches.
int gpu_hd_textures_reload(char *error, u32 error_size);
void gpu_hd_textures_set_dump_enabled(int enabled);
// Forgets all upload tracking of both packs and every composition.
void gpu_hd_textures_reset_tracking(void);
int gpu_hd_textures_replacements_enabled(void);
int gpu_hd_textures_dump_enabled(void);
// 1 when a session has replacements or dumping on: only then does the GPU report VRAM events.
int gpu_hd_textures_active(void);
// Fills *out (null is ignored).
void gpu_hd_textures_get_diag(GpuHdTextureDiag *out);

// ---- the VRAM image and its events (VRAM halfwords and lines) ----

// The 1x VRAM image (1024 x 512 halfwords) the front and the packs read. set_vram also resets
// the session's tracking; bind_vram only rebinds (another copy of the same content).
void gpu_hd_textures_set_vram(const u16 *vram);
void gpu_hd_textures_bind_vram(const u16 *vram);
// Set while frame generation replays draws: no dump is authored.
void gpu_hd_textures_suppress_dumps(int on);
// A rectangle of VRAM was written.
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
// Before a CPU-to-VRAM upload (the same as an invalidation of its rectangle).
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
// After a CPU-to-VRAM upload: VRAM already holds its data.
void gpu_hd_textures_track_upload(int x, int y, int w, int h);
// Brackets a VRAM-to-VRAM copy.
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy(void);
// Rebuilds the hash-named pack's tracking from VRAM after a save state was loaded.
void gpu_hd_textures_restage(void);
// A textured draw of the software path, observed for dumping only. rect is the texel bounds
// {u start, v start, u end, v end} before the texture window.
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int rect[4], u32 texture_window,
                                  int semi);
}
