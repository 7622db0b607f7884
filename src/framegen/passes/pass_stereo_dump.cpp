// PNG dumps of published stereo pairs: each eye read back as RGB rows and written on its own,
// then both side by side (left eye in the left half), through the debug PNG publisher (a
// temporary file moved into place once complete).
#include "framegen/passes/pass_stereo_dump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "util/echo_text.h"
#include "content/debug_png.h"
#include "gl/context/gl_api.h"
#include "gl/rthread/gl_rth.h"

namespace {

constexpr int kMaxDumps = 100;
constexpr int kMaxRecords = 100;

char s_stereo_dump_dir[400] = {};
int s_stereo_dump_left = 0;
int s_stereo_capture_count = 0;
PSXStereoCaptureRecord s_stereo_captures[kMaxRecords] = {};
// Read-back rows of the left eye, the right eye and the side-by-side picture; kept between dumps.
std::vector<unsigned char> s_dump_rgb;

// Reads an eye target's colour as tightly packed RGB rows (row 0 is VRAM's top row).
void read_eye(u32 framebuffer, int w, int h, unsigned char *rgb) {
    GLint read_fb = 0, align = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_read_pixels_finished(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    glPixelStorei(GL_PACK_ALIGNMENT, align);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
}

// False only when the publisher could not have the memory for the file's names: the dump is then
// skipped as a whole. Other failures are reported and the dump counts as made.
bool write_png(u64 pair_id, const char *name, const unsigned char *rgb, int w, int h) {
    char path[512];
    std::snprintf(path, sizeof path, "%s/p%06llu_%s.png", s_stereo_dump_dir, static_cast<unsigned long long>(pair_id),
                  name);
    const char *err = debug_png_publish(path, rgb, static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (!err) return true;
    if (std::strcmp(err, "alloc failed") == 0) return false;
    std::fprintf(stderr, "quillmere: stereo dump %s not written (%s)\n", echo_path(path).c_str(), err);
    return true;
}

}  // namespace

void stereo_dump_pair(const StereoPair &pair) {
    if (s_stereo_dump_left <= 0) return;
    const int w = pair.width[0], h = pair.height[0];
    if (w < 1 || h < 1 || !pair.framebuffer[0] || !pair.framebuffer[1]) return;
    const size_t eye_bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
    try {
        if (s_dump_rgb.size() < 4 * eye_bytes) s_dump_rgb.resize(4 * eye_bytes);
    } catch (const std::bad_alloc &) {
        return;  // no dump this time; the pair stays published
    }
    unsigned char *left = s_dump_rgb.data();
    unsigned char *right = left + eye_bytes;
    unsigned char *sbs = right + eye_bytes;
    read_eye(pair.framebuffer[0], w, h, left);
    read_eye(pair.framebuffer[1], w, h, right);
    const size_t row = static_cast<size_t>(w) * 3;
    for (int y = 0; y < h; ++y) {
        std::memcpy(sbs + 2 * row * y, left + row * y, row);
        std::memcpy(sbs + 2 * row * y + row, right + row * y, row);
    }
    if (!write_png(pair.pair_id, "left", left, w, h) || !write_png(pair.pair_id, "right", right, w, h) ||
        !write_png(pair.pair_id, "sbs", sbs, 2 * w, h))
        return;  // the publisher's file names could not be had: no dump this time either
    if (s_stereo_capture_count < kMaxRecords) {
        PSXStereoCaptureRecord &r = s_stereo_captures[s_stereo_capture_count++];
        r.pair_id = pair.pair_id;
        r.guest_cycle = pair.guest_cycle;
        r.width = static_cast<u32>(w);
        r.height = static_cast<u32>(h);
        std::memcpy(r.view_offset, pair.eye_view, sizeof r.view_offset);
    }
    --s_stereo_dump_left;
}

void stereo_dump_reset() {
    s_stereo_dump_dir[0] = '\0';
    s_stereo_dump_left = 0;
    s_stereo_capture_count = 0;
}

extern "C" {

int gl_renderer_stereo_dump_arm(const char *dir, int count) {
    gl_rth_acquire("stereo_dump_arm");
    if (!dir || !dir[0] || count < 1) {
        s_stereo_dump_dir[0] = '\0';
        s_stereo_dump_left = 0;
        return 0;
    }
    if (std::strlen(dir) >= sizeof s_stereo_dump_dir) {
        std::fprintf(stderr, "quillmere: stereo dump folder longer than %zu characters; dumps off\n",
                     sizeof s_stereo_dump_dir - 1);
        s_stereo_dump_dir[0] = '\0';
        s_stereo_dump_left = 0;
        return 0;
    }
    std::snprintf(s_stereo_dump_dir, sizeof s_stereo_dump_dir, "%s", dir);
    s_stereo_dump_left = std::min(count, kMaxDumps);
    s_stereo_capture_count = 0;
    return s_stereo_dump_left;
}

int gl_renderer_stereo_capture_records(PSXStereoCaptureRecord *out, int max) {
    if (!out || max < 1) return 0;
    const int n = std::min(max, s_stereo_capture_count);
    std::memcpy(out, s_stereo_captures, sizeof(PSXStereoCaptureRecord) * static_cast<size_t>(n));
    return n;
}

}  // extern "C"
