/*
 * Puts given pad words in place of the player's input, by two separate routes. The held words are
 * parsed from the environment at the first question and kept in statics, so later calls answer
 * from memory until env_pad_hold_forget makes the next one parse again. The override word is
 * written to slot 0 at once, with sticks and a pad type derived from it. The two meet in the
 * self-check note, which takes the held word when there is one.
 */
#include "host/pad_override.h"

#include <cstdio>

#include "util/echo_text.h"
#include "util/number_reader.h"
#include "devices/sio/sio.h"
#include "host/host_test_seams.h"
#include "host/player_devices.h"
#include "platform/env.h"
#include "savestate/selfcheck.h"

namespace {
int s_hold_count = -1;  // -1 unread
u16 s_hold_words[2] = {0xFFFF, 0xFFFF};
}  // namespace

extern "C" int env_pad_hold_count(void) {
    if (s_hold_count < 0) {
        // Set before parsing, so an absent or unusable variable is remembered as no words and is
        // not read again.
        s_hold_count = 0;
        u32 words[2] = {0xFFFF, 0xFFFF};
        const char *v = platform_env_get("PSX_HOLD_PADS");
        int n = 0;
        bool too_large = false;
        // "%x,%x": a hexadecimal word for slot 0, then after a comma one for slot 1 (each as
        // strtoul reads it, "-1" being 0xFFFFFFFF). A pad word has 16 bits: a word past them
        // holds nothing at all, rather than the pad its low bits would make.
        constexpr NumRule kWord{
            .base = NumBase::hex, .text = NumText::leading, .skip_space = true, .wrap_negative = true};
        // An unset variable skips the loop. "fff7,ffef" takes four characters, steps over the
        // comma and ends with n at 2; "fff7" alone ends at 1.
        for (const char *p = v; p && n < 2;) {
            const NumRead<u32> w = num_read<u32>(p, kWord, 0u, 0xFFFFu);
            if (!w.is_number()) break;
            if (w.out_of_range()) {
                too_large = true;
                break;
            }
            words[n++] = w.value;
            p += w.used;
            if (*p != ',') break;
            ++p;
        }
        if (too_large) {
            // One oversized word discards both: "fff7,12345" holds nothing, not even slot 0.
            n = 0;
            std::fprintf(stderr, "quillmere: PSX_HOLD_PADS=%s ignored (a pad word is 0 to ffff)\n",
                         echo_value(v).c_str());
        }
        if (n > 0) {
            s_hold_count = n;
            s_hold_words[0] = static_cast<u16>(words[0]);
            s_hold_words[1] = static_cast<u16>(words[1]);
            std::printf("quillmere: PSX_HOLD_PADS %d port(s)\n", n);
            std::fflush(stdout);
        }
    }
    return s_hold_count;
}

// The count is asked first because that call does the parsing; the array is not filled before it.
extern "C" u16 env_pad_hold_word(int slot, u16 word) {
    return slot >= 0 && slot < env_pad_hold_count() ? s_hold_words[slot] : word;
}

extern "C" void env_pad_hold_forget(void) {
    s_hold_count = -1;
    s_hold_words[0] = s_hold_words[1] = 0xFFFF;
}

extern "C" void apply_input_override_to_sio(int word) {
    const u16 w = static_cast<u16>(word);
    sio_set_pad_state_slot(0, w);
    const PlayerInput &p = g_players[0];
    // With no device of its own, slot 0 is taken as analogue when any-device input is on, whatever
    // mode is stored.
    int mode = p.kind == 0 && dev_any_input_enabled() ? 1 : p.mode;
    const ModControllerPolicy &pol = g_mod_controller_policy[0];
    if (pol.policy) {
        const u32 m = mode == 2 ? 2 : 1;
        // The D-pad bits are active low, so (w & 0xF0) differs from 0xF0 when a direction is
        // pressed: 0xFFEF gives 0xE0.
        const PSXModControllerPolicyQuery q{48, 1, 0, m, m, 0, (w & 0xF0) != 0xF0, w, 0x80, 0x80, 0x80, 0x80};
        const u32 r = pol.policy(&q);
        if (r == 1 || r == 2) mode = static_cast<int>(r);
        else std::fprintf(stderr, "quillmere: mod controller policy returned invalid mode %u (player %u)\n", r, 1u);
    }
    u8 lx = 0x80, ly = 0x80;
    if (mode == 1) {
        // 0x20 is right, 0x80 left, 0x40 down and 0x10 up. 0xFFDF gives lx 0xFF; with opposite
        // directions pressed, right and down win.
        lx = !(w & 0x0020) ? 0xFF : !(w & 0x0080) ? 0x00 : 0x80;
        ly = !(w & 0x0040) ? 0xFF : !(w & 0x0010) ? 0x00 : 0x80;
    }
    sio_set_pad_sticks(0, lx, ly, 0x80, 0x80);
    const u8 type = p.wheel ? 2 : mode == 1 ? 1 : 0;
    sio_request_pad_type(0, type);
    const u8 axes[4] = {lx, ly, 0x80, 0x80};
    psx_selfcheck_note_pad(0, env_pad_hold_word(0, w), axes, type);
}
