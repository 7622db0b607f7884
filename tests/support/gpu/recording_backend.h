// A renderer backend whose slots log their calls, fake answers of the HD texture layer
// that log the notices they receive into the same log, and backend getters that offer the
// recording table as the OpenGL or Vulkan renderer. Linked into a test in place of the
// product's placeholders; reset() returns to "nothing offered, HD inactive".
#pragma once
#include <string>
#include <vector>

#include "gpu/renderer.h"

namespace qmgpu {

struct Call {
    std::string text;         // "name(a,b,...)"
    std::vector<u16> pixels;  // vram_transfer_in: the block passed
};

// Every backend slot call and HD notice, in order.
extern std::vector<Call> g_log;

struct FakeHd {
    int active = 0;
    int dump = 0;
};
extern FakeHd g_hd;

// The recording table; slots 41 (hd_texture_note) and 42 (vram_upload_open) only when
// asked for. vram_read answers from the image bound by init.
const GpuRendererBackend *recording_backend(bool hd_note, bool upload_open);

// What gl_backend_get and vk_backend_get answer (null by default).
void offer_opengl(const GpuRendererBackend *table);
void offer_vulkan(const GpuRendererBackend *table);

void reset();

// The log's texts, leaving out the calls whose name is in skip.
std::vector<std::string> texts(const std::vector<std::string> &skip = {"vram_read", "get_draw_area"});
// The calls whose name is name.
std::vector<Call> calls_named(const std::string &name);

}  // namespace qmgpu
