// The end of a run: the exit-trace file written when the guest scheduler returns, and the
// ordered shutdown shared by every normal end (the window closed, a pause loop's quit, the
// scheduler's return). Capture writers are waited for before the capture JSON is written,
// and the audio device is closed before the resampler's buffers go.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "core/dispatch/fntrace.h"
#include "devices/sio/memcard.h"
#include "diag/launch_services.h"
#include "host/host_audio.h"
#include "host/host_frontend.h"
#include "host/player_devices.h"
#include "launcher/launcher.h"
#include "launcher/launcher_test_seams.h"
#include "overlays/overlay_launch.h"
#include "platform/file_output.h"
#include "savestate/launch_services.h"
#include "util/echo_text.h"
#include "util/debug_text.h"

namespace {

void step_mouse() { psx_local_mouse_clear(); }
void step_netplay() {
    psx_netplay_shutdown();
    psx_rewind_shutdown();
}
void step_memcards() { memcard_flush_all(); }
void step_overlays() {
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
}
void step_audio() { host_audio_close(); }
void step_resampler() { host_resampler_free(); }
void step_controller() { close_controller(); }
void step_debug_server() { debug_server_shutdown(); }

QuillmereV4::ShutdownStepFn s_steps[8] = {step_mouse,    step_netplay,   step_memcards,   step_overlays,
                                          step_audio,    step_resampler, step_controller, step_debug_server};
const QuillmereV4::ShutdownStepFn k_default_steps[8] = {step_mouse,    step_netplay,   step_memcards,
                                                       step_overlays, step_audio,     step_resampler,
                                                       step_controller, step_debug_server};

}  // namespace

extern "C" void shutdown_runtime(void) {
    // A console signal's forced end may be running the exit handlers already; this one waits
    // for the process to end instead of flushing and stopping beside it.
    if (!psx_crash_trace_claim_exit())
        for (;;) pause();
    for (QuillmereV4::ShutdownStepFn step : s_steps) step();
}

namespace QuillmereV4 {

void launcher_set_shutdown_step(int index, ShutdownStepFn fn) {
    if (index < 0 || index >= 8) return;
    s_steps[index] = fn ? fn : k_default_steps[index];
}

bool write_exit_trace(const char *path, const CPUState *cpu) {
    PlatformWriteFailure failure;
    try {
        // Built whole first: the file is published complete or not at all, so a full disk
        // leaves the last run's trace as it was.
        std::string text;
        const u64 seq = g_fntrace_seq;
        debug_text_appendf(text,
                           "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
                           "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
                           cpu->pc, cpu->gpr[31], cpu->gpr[29], static_cast<unsigned long long>(seq));
        // The ring is allocated on the first record; without it there is no tail to show.
        const u64 tail_max = PSX_DISP_TAIL_RECORDS;
        const u64 count = g_fntrace_ring ? std::min(seq, tail_max) : 0;
        for (u64 n = seq - count; n < seq; ++n) {
            const FnTraceRecord &r = g_fntrace_ring[n & (PSX_FNTRACE_RING_RECORDS - 1)];
            debug_text_appendf(text,
                               "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                               "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                               static_cast<unsigned long long>(n), r.frame, r.target, r.ra, r.sp, r.a0, r.a1,
                               n + 1 < seq ? "," : "");
        }
        text += "  ],\n  \"stack\": [\n";
        const u32 base = (cpu->gpr[29] & ~3u) - 64u;
        for (u32 i = 0; i < 40; ++i) {
            const u32 addr = base + 4u * i;
            const u32 val = cpu->read_word ? cpu->read_word(addr) : 0u;
            debug_text_appendf(text, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val, i + 1 < 40 ? "," : "");
        }
        text += "  ]\n}\n";
        if (platform_write_output(path, text, &failure)) return true;
    } catch (const std::bad_alloc &) {
        failure = {true, ENOMEM, "was not written: no memory for its text"};
    }
    std::fprintf(stderr, "quillmere: exit trace not written: %s\n",
                 echo_path(platform_write_failure_text(path, failure)).c_str());
    return false;
}

}  // namespace QuillmereV4
