// Helpers shared by the GPU tests.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/recording_backend.h"
#include "gpu/renderer.h"
#include "gpu/vram_dirty.h"

namespace gputest {

// A GP0 vertex word.
inline u32 vertex(int x, int y) { return (static_cast<u32>(x) & 0x7FF) | ((static_cast<u32>(y) & 0x7FF) << 16); }

inline void gp0(std::initializer_list<u32> words) {
    for (u32 w : words) gpu_write_gp0(w);
}

inline u16 &pixel(int x, int y) { return vram[y * 1024 + x]; }

// Selects a table quietly: the renderer line goes to stdout.
inline void select_backend(int kind) {
    testing::internal::CaptureStdout();
    gr_set_backend(kind);
    testing::internal::GetCapturedStdout();
}

// The texts of the calls whose name starts with prefix.
inline std::vector<std::string> calls_starting(const std::string &prefix) {
    std::vector<std::string> out;
    for (const qmgpu::Call &c : qmgpu::g_log)
        if (c.text.compare(0, prefix.size(), prefix) == 0) out.push_back(c.text);
    return out;
}

// The GPU reset onto the recording backend offered as OpenGL, with HD inactive and dirty
// tracking off; the log starts empty.
class RecordingGpu : public ::testing::Test {
protected:
    void SetUp() override {
        qmgpu::reset();
        qmgpu::offer_opengl(qmgpu::recording_backend(false, false));
        select_backend(GPU_RENDERER_OPENGL);
        gpu_vram_dirty_set_tracking(0);
        gpu_reset_state(1);
        qmgpu::g_log.clear();
    }
    void TearDown() override {
        gpu_reset_state(1);
        select_backend(GPU_RENDERER_SOFTWARE);
        qmgpu::reset();
        gpu_vram_dirty_set_tracking(0);
    }
};

}  // namespace gputest
