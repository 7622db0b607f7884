// The handlers of the GPU, renderer, screenshot, widescreen, GTE, MDEC, OpenXR, host status and
// disc rows of the debug command table.
#pragma once

extern "C" {

// Screenshots and video reports.
void handle_screenshot_file(int id, const char *line);
// For a command that takes a file name, debug_request_path has no id to answer with: it only fills
// error, and the handler must send that text itself. Its limit counts bytes, so a name with
// characters outside ASCII reaches it sooner than its character count suggests.
void handle_wide_shot(int id, const char *line);
void handle_present_screenshot(int id, const char *line);
void handle_screenshot_hires(int id, const char *line);
void handle_present_shot(int id, const char *line);
void handle_present_shot_seq(int id, const char *line);
void handle_host_osd_shot(int id, const char *line);
void handle_display_ring_get(int id, const char *line);
void handle_display_ring_aux(int id, const char *line);
void handle_display_ring_stats(int id, const char *line);
void handle_dump_buffer(int id, const char *line);
void handle_wide_full(int id, const char *line);
void handle_screenshot_wide_hires(int id, const char *line);
void handle_video_info(int id, const char *line);
void handle_hd_textures(int id, const char *line);
void handle_dynres(int id, const char *line);
// A real value read with debug_read_real needs its result checked, since 1e39 is past a float's
// range and leaves the output untouched. Text with no number, such as abc, is not refused: it
// answers 1 with the output set to 0.
void handle_dynres_force(int id, const char *line);
void handle_dynres_check(int id, const char *line);

// Renderer telemetry and switches.
void handle_mem_words(int id, const char *line);
// Testing json_get_hex for non-zero is not enough when the address is going to be used. The hex
// text 100000000 needs 33 bits, so it gives 0xFFFFFFFF with DEBUG_WORD_PAST, which is also
// non-zero; compare with DEBUG_WORD_OK to accept just the number asked.
void handle_vram_peek(int id, const char *line);
void handle_gl_fbo_peek(int id, const char *line);
void handle_gl_vram_diff(int id, const char *line);
void handle_gl_coh_ring(int id, const char *line);
void handle_gl_present_ring(int id, const char *line);
void handle_present_ring(int id, const char *line);
void handle_gpu_timeline(int id, const char *line);
void handle_nclip_stats(int id, const char *line);
void handle_frame_perf(int id, const char *line);
void handle_batch_sites(int id, const char *line);
void handle_post_aa(int id, const char *line);
// json_get_int gives def both for an absent key and for text that is not a number, so a switch
// that can be queried as well as set needs a def outside its valid settings. With def at 0, a
// query would look the same as a request for 0.
void handle_fmv_chroma(int id, const char *line);
void handle_accurate_blending(int id, const char *line);
void handle_texture_filter(int id, const char *line);
void handle_dithering(int id, const char *line);
void handle_gl_ws_ablate(int id, const char *line);
void handle_gl_texwin_batch(int id, const char *line);
void handle_texture_lod(int id, const char *line);
void handle_bloom(int id, const char *line);
void handle_gl_interp(int id, const char *line);

// GPU, PGXP, widescreen sites, GP0 and GTE rings, MDEC.
void handle_gpu_state(int id, const char *line);
void handle_geom_correction(int id, const char *line);
void handle_pgxp(int id, const char *line);
void handle_pgxp_tri_ring(int id, const char *line);
void handle_pgxp_store_ring(int id, const char *line);
void handle_pgxp_shadow(int id, const char *line);
void handle_pgxp_miss_ring(int id, const char *line);
void handle_host_profile(int id, const char *line);
void handle_ws_aspect_cone_site(int id, const char *line);
void handle_ws_margin(int id, const char *line);
void handle_ws_hud_mode(int id, const char *line);
void handle_ws_tag_stats(int id, const char *line);
void handle_ws_nw(int id, const char *line);
void handle_ws_backdrop_stretch(int id, const char *line);
void handle_ws_dbg_stretch(int id, const char *line);
void handle_vessat_freshfix(int id, const char *line);
void handle_display_aspect(int id, const char *line);
void handle_window_size(int id, const char *line);
void handle_ws_backdrop_ring(int id, const char *line);
void handle_ws_ui_groups(int id, const char *line);
void handle_ws_backdrop_margin(int id, const char *line);
void handle_ws_census(int id, const char *line);
// A handler that fills lines in place through debug_reply_space must test the pointer before
// writing, as null means the line was dropped. The n it passes excludes the newline, for which the
// call makes room itself.
void handle_gp1_dump(int id, const char *line);
void handle_mdec_state(int id, const char *line);
void handle_mdec_trace(int id, const char *line);
void handle_mdec_trace_clear(int id, const char *line);
void handle_fmv_state(int id, const char *line);
void handle_gpu_opcodes(int id, const char *line);
void handle_gpu_ring_stats(int id, const char *line);
// Request lines run on the emulation thread, so that thread does not advance the guest while a
// handler is building its reply. A long listing therefore holds emulation up for as long as it
// takes.
void handle_gpu_frame_dump(int id, const char *line);
void handle_a0_history(int id, const char *line);
void handle_c0_history(int id, const char *line);
void handle_capture_quads(int id, const char *line);
void handle_get_quads(int id, const char *line);
void handle_gte_state(int id, const char *line);
// Ready-made text belongs in debug_server_send_line: passed as the format of
// debug_server_send_fmt, a percent sign in it would be taken as a conversion. The format attribute
// lets the compiler check argument types, so a 64-bit counter needs a 64-bit conversion.
void handle_gte_ring_dump(int id, const char *line);
void handle_gte_intpl_dump(int id, const char *line);
void handle_gte_frame_stats(int id, const char *line);
void handle_gte_latch_dump(int id, const char *line);

// OpenXR, stereo and render-pass switches.
void handle_openxr_stats(int id, const char *line);
// json_get_str leaves the buffer untouched when the key is absent, so the returned pointer must be
// tested before the buffer is read. A malformed quoted value gives a non-null result with empty
// text; debug_request_text tells that case apart from a value that is really empty.
void handle_openxr_control(int id, const char *line);
void handle_openxr_views(int id, const char *line);
void handle_openxr_input(int id, const char *line);
void handle_openxr_hands(int id, const char *line);
void handle_stereo_dump(int id, const char *line);
void handle_render_pass_dump(int id, const char *line);
void handle_render_pass_refuse(int id, const char *line);
void handle_render_pass_stats(int id, const char *line);
void handle_stereo_stats(int id, const char *line);
void handle_gl_wide_fast(int id, const char *line);

// Host, mod and netplay status; capture mark; disc, CD-ROM and loading.
void handle_mod_counters(int id, const char *line);
void handle_host_launch_timings(int id, const char *line);
void handle_resident_status(int id, const char *line);
void handle_resident_events(int id, const char *line);
void handle_netplay_status(int id, const char *line);
void handle_capture_mark(int id, const char *line);
void handle_present_image_ring_stats(int id, const char *line);
void handle_present_image_ring_get(int id, const char *line);
void handle_render_thread(int id, const char *line);
void handle_frame_gen(int id, const char *line);
void handle_kernel_bless(int id, const char *line);
void handle_disc_select(int id, const char *line);
void handle_cd_reinsert(int id, const char *line);
void handle_cd_overwrite(int id, const char *line);
void handle_cdrom_bursts(int id, const char *line);
void handle_cdrom_timing(int id, const char *line);
// A number taken as text should come through json_get_str_fit. With an 8-byte buffer, the quoted
// value "123456789" is stored as 1234567 and fit becomes 0; without that flag the shortened number
// would pass for the one requested.
void handle_turbo_loads(int id, const char *line);
void handle_turbo_audio_sink(int id, const char *line);
void handle_load_transitions(int id, const char *line);
}
