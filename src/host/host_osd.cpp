// The master volume and the OSD entry points: toasts and the volume bar drawn as small images
// that the presenters put over the frame. The status line has no look yet (its body is empty).
//
// A toast is the newest text pushed, in the 8 × 8 font on a slim opaque panel (the OpenGL
// swap puts it in the top-left corner, scaled with the window; over the save-state menu it
// goes to the empty rows above the menu's footer, clear of the title). It lasts its duration and at
// least as many presents as that duration holds at 60 Hz, so a slow present still shows it.
// The volume bar is a thin vertical gauge at the right edge, shown for a while after a change.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/host_osd.h"
#include "host/host_test_seams.h"
#include "host/savestate_menu_image.h"
#include "platform/clock.h"
#include "savestate/netplay/rewind.h"

namespace {
int s_volume = 100;

constexpr u32 kPanel = 0xFF14161Cu, kEdge = 0xFF5A6273u, kInk = 0xFFF2F4F8u;

// Toast: at most this many characters (longer texts are cut), 4 pixels of padding around them.
constexpr int kToastChars = 76, kToastPad = 4;
constexpr int kToastMaxW = 8 * kToastChars + 2 * kToastPad, kToastH = 8 + 2 * kToastPad;
// Volume bar: 100 rows of gauge (one per per cent) inside a frame.
constexpr int kVolW = 12, kVolH = 108, kVolShowMs = 1500;

struct Timed {
    bool live = false;
    u64 until_ms = 0;
    u32 min_shows = 0;
    u32 shows = 0;

    void start(u32 ms) {
        live = true;
        until_ms = platform_mono_ms() + ms;
        min_shows = static_cast<u32>((static_cast<u64>(ms) * 60 + 999) / 1000);
        shows = 0;
    }
    // Still to be seen: its time or its presents have not run out yet.
    bool shown() const { return live && (shows < min_shows || platform_mono_ms() < until_ms); }
    // Counts one show; false (and over) once both its time and its presents have run out.
    bool show() {
        if (!shown()) {
            live = false;
            return false;
        }
        ++shows;
        return true;
    }
};

// Pushes may come from any thread (an exit handler reporting a memory card); the images are
// made and read on the presenting thread.
std::mutex s_lock;
Timed s_toast, s_volume_shown;
char s_toast_text[kToastChars + 1];
bool s_toast_drawn = false;
u32 s_toast_px[kToastMaxW * kToastH];
int s_toast_w = 0;
int s_volume_drawn = -1;
u32 s_volume_px[kVolW * kVolH];

int no_image(const u32 **pixels, int *width, int *height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}

int give(const u32 *px, int w, int h, const u32 **pixels, int *width, int *height) {
    if (pixels) *pixels = px;
    if (width) *width = w;
    if (height) *height = h;
    return 1;
}

// A w × h panel with a one-pixel edge.
void panel(u32 *px, int w, int h) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[y * w + x] = (x == 0 || y == 0 || x == w - 1 || y == h - 1) ? kEdge : kPanel;
}

void draw_toast() {
    const int n = static_cast<int>(std::strlen(s_toast_text));
    s_toast_w = 8 * std::max(n, 1) + 2 * kToastPad;
    panel(s_toast_px, s_toast_w, kToastH);
    for (int i = 0; i < n; ++i) {
        const u8 *glyph = osd_font8_glyph(static_cast<unsigned char>(s_toast_text[i]));
        for (int r = 0; r < 8; ++r)
            for (int b = 0; b < 8; ++b)
                if (glyph[r] >> b & 1) s_toast_px[(kToastPad + r) * s_toast_w + kToastPad + 8 * i + b] = kInk;
    }
    s_toast_drawn = true;
}

void draw_volume(int percent) {
    panel(s_volume_px, kVolW, kVolH);
    for (int k = 0; k < percent; ++k) {
        const int y = kVolH - 5 - k;
        for (int x = 3; x < kVolW - 3; ++x) s_volume_px[y * kVolW + x] = kInk;
    }
    s_volume_drawn = percent;
}

// The toast image; a present counts one show of it (and is the one that finds it over).
int toast_image(bool present, const u32 **pixels, int *width, int *height) {
    std::lock_guard<std::mutex> hold(s_lock);
    if (!(present ? s_toast.show() : s_toast.shown())) return no_image(pixels, width, height);
    if (!s_toast_drawn) draw_toast();
    return give(s_toast_px, s_toast_w, kToastH, pixels, width, height);
}

}  // namespace

extern "C" {

int host_volume_get(void) { return s_volume; }
void host_volume_set(int percent) { s_volume = std::clamp(percent, 0, 100); }
void host_volume_adjust(int delta) {
    // Widened so that no delta can overflow before the clamp.
    s_volume = static_cast<int>(std::clamp(static_cast<long long>(s_volume) + delta, 0LL, 100LL));
}

void host_osd_push(const char *text, u32 ms) {
    if (!text) return;
    std::lock_guard<std::mutex> hold(s_lock);
    std::snprintf(s_toast_text, sizeof s_toast_text, "%s", text);
    s_toast_drawn = false;
    s_toast.start(ms);
}

void host_osd_set_status(const char *) {}
void host_osd_set_diagnostics(void) {}

void host_osd_show_volume(void) {
    std::lock_guard<std::mutex> hold(s_lock);
    s_volume_shown.start(kVolShowMs);
}

int host_osd_image(const u32 **pixels, int *width, int *height) { return toast_image(true, pixels, width, height); }
// A capture looks without presenting: the toast's count and its end stay with the presents,
// so the screen shows the toast as long as it would have without the capture.
int host_osd_image_shown(const u32 **pixels, int *width, int *height) {
    return toast_image(false, pixels, width, height);
}
int host_osd_volume_image(const u32 **pixels, int *width, int *height) {
    std::lock_guard<std::mutex> hold(s_lock);
    if (!s_volume_shown.show()) return no_image(pixels, width, height);
    if (s_volume_drawn != s_volume) draw_volume(s_volume);
    return give(s_volume_px, kVolW, kVolH, pixels, width, height);
}
int host_osd_menu_image(const u32 **pixels, int *width, int *height) {
    return psx_savestate_menu_overlay_image(pixels, width, height);
}
int host_osd_toast_top(int out_h, int drawn_h, int margin, int menu_shown) {
    if (!menu_shown) return margin;
    // The menu's 480 rows are stretched over the output.
    int top = 0, bottom = 0;
    psx_savestate_menu_notice_rows(&top, &bottom);
    return (top + bottom) * out_h / 960 - drawn_h / 2;
}
void host_osd_present_done(void) {}

// A toast or the volume bar asks too while it is shown (and for the present that finds it
// over, which takes it off the screen): a presenter that skips an unchanged frame would
// otherwise not show it, or leave it on screen after its time.
int host_osd_needs_present(void) {
    return psx_rewind_needs_present() != 0 || psx_savestate_menu_needs_present() != 0 || host_osd_timed_live() != 0
               ? 1
               : 0;
}

int host_osd_timed_live(void) {
    std::lock_guard<std::mutex> hold(s_lock);
    return s_toast.live || s_volume_shown.live ? 1 : 0;
}

void host_osd_clear(void) {
    std::lock_guard<std::mutex> hold(s_lock);
    s_toast = Timed{};
    s_volume_shown = Timed{};
}

}  // extern "C"
