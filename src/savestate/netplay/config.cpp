// Netplay configuration, texts, BIOS agreement, transport decision, seat mapping and the
// Start-button diagnostics. Everything here is pure or prints; nothing needs the engine.
#include "savestate/netplay/config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "core/bios/bios_module.h"
#include "core/cpu/host_time.h"
#include "util/echo_text.h"
#include "util/number_reader.h"
#include "platform/env.h"
#include "savestate/netplay/netplay_profile.h"
#include "savestate/netplay/put_text.h"
#include "savestate/savestate_test_seams.h"

using netplay_inert::put_text;

namespace {

// An empty value counts as unset, so "PSX_NET_SLOT=" changes nothing. Callers may read v[0] of a
// non-null result without a further check.
const char *env_set(const char *name) {
    const char *v = platform_env_get(name);
    return (v && v[0]) ? v : nullptr;
}

// Text beyond 63 characters is cut, and the field is terminated either way.
void copy_field(char (&dst)[64], const char *src) { std::snprintf(dst, sizeof dst, "%s", src); }

// A decimal number (C's reading: blanks before it, text after it ignored) within the field's
// type replaces the field. Anything else leaves it with a line naming the variable: a number
// past the type is never its low bits (4294967297 is not slot 1), and a session id is never a
// negative number turned unsigned.
template <class T>
void env_number(const char *name, T *field) {
    const char *v = env_set(name);
    if (!v) return;
    const NumRead<T> r = num_read<T>(v, kNumCDec);
    // Three outcomes: a value that fits is stored, a number outside T is reported with T's range,
    // and text that is no number is reported without one.
    if (r.ok()) {
        *field = r.value;
    } else if (r.is_number()) {
        // The limits go through long long so that one format serves both the s32 fields and the
        // u32 session id, whose range prints as 0..4294967295.
        std::fprintf(stderr, "quillmere: %s=%s ignored (%s %lld..%lld)\n", name, echo_value(v).c_str(),
                     num_status_text(r.status), static_cast<long long>(std::numeric_limits<T>::min()),
                     static_cast<long long>(std::numeric_limits<T>::max()));
    } else {
        std::fprintf(stderr, "quillmere: %s=%s ignored (%s)\n", name, echo_value(v).c_str(), num_status_text(r.status));
    }
}

// Accepts 1 to 80 characters from 0x20 to 0x7E. A null, empty or longer text, or one with a
// control or non-ASCII byte, is refused, and the failure message then shows the error number
// alone.
bool printable_ascii(const char *text) {
    if (!text || !text[0]) return false;
    size_t n = 0;
    for (const char *p = text; *p; ++p, ++n)
        if (n >= 80 || static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) > 0x7E) return false;
    return true;
}

// Splits "host:port" at its last colon; both empty without a colon or with a host above 63
// characters; an empty host reads "0.0.0.0".
void split_bind(const char *bind, char (&host)[64], char (&port)[64]) {
    host[0] = port[0] = '\0';
    // The last colon is taken so that a host may hold colons itself: "[::1]:7777" gives "[::1]"
    // and "7777".
    const char *colon = bind ? std::strrchr(bind, ':') : nullptr;
    if (!colon) return;
    const size_t host_len = static_cast<size_t>(colon - bind);
    // 63 characters and the terminator fill host exactly. Returning here keeps both outputs empty,
    // as they were set above.
    if (host_len > 63) return;
    std::memcpy(host, bind, host_len);
    host[host_len] = '\0';
    std::snprintf(port, sizeof port, "%s", colon + 1);
    if (!host[0]) std::snprintf(host, sizeof host, "0.0.0.0");
}

// ---- Start-button diagnostics ------------------------------------------------------------------

struct Switch {
    // One on/off switch read lazily from the environment. The value is cached after the first
    // get(), so a later change of the variable has no effect until psx_start_diag_reset sets it
    // back to -1.
    const char *name;
    const char *announce;
    int value = -1;  // -1 unread
    int get() {
        if (value < 0) {
            const char *v = platform_env_get(name);
            // Only the exact text "1" turns a switch on; "true", "01" or an unset variable store
            // 0, which also counts as read.
            value = (v && std::strcmp(v, "1") == 0) ? 1 : 0;
            // Printed inside the first-read branch, so the notice appears once per reading of the
            // variable and not on every query.
            if (value && announce) {
                std::fputs(announce, stderr);
                std::fflush(stderr);
            }
        }
        return value;
    }
};

Switch s_bisect{"PSX_START_BISECT",
                "quillmere: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; hold Start 1s "
                "offline + online; compare streams)\n"};
Switch s_no_gc{"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
               "quillmere: start-bisect NO GameControllerUpdate in admit spin\n"};
Switch s_no_tiphold{"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "quillmere: start-bisect NO TipHold capture refresh\n"};
Switch s_no_catchup{"PSX_START_BISECT_NO_CATCHUP", "quillmere: start-bisect NO catch-up budget\n"};
Switch s_no_replay{"PSX_START_BISECT_NO_REPLAY_PRODUCE", "quillmere: start-bisect NO Replay tip produce\n"};
// With no announcement text this switch turns on silently.
Switch s_spin{"PSX_START_BISECT_SPIN", nullptr};
Switch s_consumer{"PSX_START_CONSUMER",
                  "quillmere: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO apply; hold Start "
                  "offline + online; compare game-visible timelines)\n"};

u32 s_bisect_n = 0, s_consumer_n = 0, s_offline_frame = 0;
// Last Start state seen per port, -1 before the first sample, and the sim number it was printed
// for. Together they let psx_start_consumer_note drop repeats.
int s_consumer_pressed[3] = {-1, -1, -1};
u32 s_consumer_sim[3] = {0, 0, 0};

// A negative sample prints as "na", which keeps a stage that was not sampled apart from one that
// read 0.
const char *reading(int v) { return v < 0 ? "na" : v ? "1" : "0"; }

}  // namespace

extern "C" {

void psx_netplay_config_defaults(PsxNetplayConfig *c) {
    if (!c) return;
    // Zeroing first settles everything not named below: netplay off, slot 0, transport none, delay
    // mode, and empty peer and content_fp texts.
    std::memset(c, 0, sizeof *c);
    c->slots = 2;
    c->input_player = -1;
    c->input_delay = 2;
    c->prediction = 4;
    c->session_id = 1;
    copy_field(c->bind, "0.0.0.0:7777");
}

// Lays the environment over whatever the record already holds, so defaults must be filled in
// before this call. A variable that is unset or not understood leaves its field as it was.
void psx_netplay_apply_env(PsxNetplayConfig *c) {
    if (!c) return;
    // Looks at the first character only: "0" and "0x1" give 0, while anything else, "off" and "no"
    // included, gives 1.
    const auto flag = [](const char *v) { return v[0] == '0' ? 0 : 1; };
    if (const char *v = env_set("PSX_NETPLAY")) c->enabled = flag(v);
    env_number("PSX_NET_SLOT", &c->slot);
    env_number("PSX_NET_SLOTS", &c->slots);
    env_number("PSX_NET_INPUT_PLAYER", &c->input_player);
    env_number("PSX_NET_DELAY", &c->input_delay);
    env_number("PSX_NET_PREDICTION", &c->prediction);
    env_number("PSX_NET_SESSION_ID", &c->session_id);
    if (const char *v = env_set("PSX_NET_BIND")) copy_field(c->bind, v);
    if (const char *v = env_set("PSX_NET_PEER")) copy_field(c->peer, v);
    if (const char *v = env_set("PSX_NET_TRANSPORT")) {
        // Only the all-lower and all-upper spellings match; "Ice" keeps the transport already in
        // the record.
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) c->transport = 1;
        else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) c->transport = 2;
    }
    if (const char *v = env_set("PSX_NET_FORCE_TURN")) c->force_turn = flag(v);
    if (const char *v = env_set("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) c->mode = 1;
        else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) c->mode = 0;
    }
    if (const char *v = env_set("PSX_NET_GUEST_MEMCARD")) c->guest_memcard = flag(v);
    if (const char *v = env_set("PSX_NET_HOST_SPECTATES")) c->host_spectates = flag(v);
    // Must come after PSX_NET_MODE is read: it overrides a rollback request, or a rollback mode
    // already in the record, when rollback is not supported.
    if (!psx_mod_netplay_rollback_supported()) c->mode = 0;
}

// Tokens must match exactly. The result points at static text, which the caller must not free.
const char *netplay_exit_reason_text(const char *token) {
    static const struct {
        const char *token, *text;
    } rows[] = {
        {"netplay_boot_mismatch",
         "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
        {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
        {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
        {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
        {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
        {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
    };
    if (!token) return nullptr;
    for (const auto &r : rows)
        if (!std::strcmp(token, r.token)) return r.text;
    return nullptr;
}

int bind_error_kind(int e) {
    // Literal numbers instead of errno macros, since those carry just the building platform's
    // values. Here 98 (Linux) and 10048 (Windows) both give 1 wherever the code runs.
    switch (e) {
    case 48: case 98: case 10048: return 1;
    case 13: case 10013: return 2;
    case 49: case 99: case 10049: return 3;
    default: return 0;
    }
}

// Picks the message from the outside in: a missing library wins over every code, -4 has its own
// sentence, and other codes are simply quoted. Only -3 goes on to kind, sys and the addresses.
void netplay_start_failure_text(int code, int library_present, const char *bind, const char *peer, int kind,
                                int sys, const char *sys_text, char *buf, size_t size) {
    if (!buf || size == 0) return;
    if (!library_present) return put_text(buf, size, "This build has no netplay: it was built without the netplay library.");
    // The formats below print both with %s, which must not get a null pointer.
    if (!bind) bind = "";
    if (!peer) peer = "";
    if (code == -4) return put_text(buf, size, "Netplay could not start the online connection.");
    if (code != -3) {
        std::snprintf(buf, size, "Netplay could not start (code %d).", code);
        return;
    }
    // The suffix cannot be cut: 14 characters of "(system error ", up to 11 for the number, 2 for
    // ": ", up to 80 of checked text and the closing bracket make 108.
    char host[64], port[64], suffix[128];
    split_bind(bind, host, port);
    if (printable_ascii(sys_text))
        std::snprintf(suffix, sizeof suffix, "(system error %d: %s)", sys, sys_text);
    else
        std::snprintf(suffix, sizeof suffix, "(system error %d)", sys);
    switch (kind) {
    case 1:
        // The three known causes get advice of their own and show only the number; an unknown one
        // falls back to the suffix with the system's text. The precisions fit the longest port,
        // 65535, and the longest dotted IPv4 address, 15 characters.
        switch (bind_error_kind(sys)) {
        case 2:
            std::snprintf(buf, size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system does not "
                          "allow this port. Choose another port and start again.",
                          port, host, sys);
            return;
        case 1:
            std::snprintf(buf, size,
                          "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or the "
                          "operating system holds that port. Choose another port and start again.",
                          port, host, sys);
            return;
        case 3:
            std::snprintf(buf, size,
                          "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                          "computer's addresses. Check the listen address and start again.",
                          host, sys);
            return;
        default: std::snprintf(buf, size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, suffix); return;
        }
    case 2:
        // Quotes the whole bind text, because split_bind leaves host and port empty when there is
        // no colon to split at.
        std::snprintf(buf, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.", bind);
        return;
    case 3: std::snprintf(buf, size, "Netplay could not open a network socket %s.", suffix); return;
    case 4:
        std::snprintf(buf, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.", peer);
        return;
    default: std::snprintf(buf, size, "Netplay could not start its connection on %.60s.", bind); return;
    }
}

int netplay_boot_mismatch_final(double start_ms, double now_ms, double window_ms) {
    // A start of 0 means no mismatch is being timed. With a start of 1000 and a window of 5000,
    // 5999 still gives 0 and 6000 gives 1.
    return start_ms > 0.0 && now_ms - start_ms >= window_ms ? 1 : 0;
}

// Looks for one dump shared by all seats and keeps OpenBIOS as the fallback. With dump checksums
// 0x11, 0x11 and 0x22 the dumps disagree: if every seat has OpenBIOS the outcome is 0, otherwise
// it is 2 with first 0 and second 2.
void netplay_bios_settle(NetplayBiosSettlement *out, const NetplayBiosOffer *offers, int count) {
    if (!out) return;
    *out = {0, 0, -1, -1};
    if (!offers || count <= 0) return;
    bool failed = false, all_openbios = true, any_a = false, b_without_a = false;
    s32 first = -1, second = -1, ref_seat = -1;
    u32 ref_crc = 0;
    for (int i = 0; i < count; ++i) {
        const NetplayBiosOffer &o = offers[i];
        // An absent seat is left out of these tallies, so it does not rule out OpenBIOS, yet it
        // still fails the dump test below.
        if (o.present) {
            all_openbios = all_openbios && o.has_openbios;
            any_a = any_a || o.flag_a;
        }
        if (!o.present || !o.has_dump || o.dump_crc == 0) {
            // Only the earliest failure is recorded. For a missing dump second stays -1, and
            // netplay_bios_describe_refusal tells the two kinds of refusal apart by that.
            if (!failed) {
                failed = true;
                first = i;
            }
            continue;
        }
        if (o.flag_b && !o.flag_a) b_without_a = true;
        // The first usable dump becomes the reference for every later seat, so a mismatch names
        // the reference seat and the first seat that differs.
        if (ref_seat < 0) {
            ref_seat = i;
            ref_crc = o.dump_crc;
        } else if (o.dump_crc != ref_crc && !failed) {
            failed = true;
            first = ref_seat;
            second = i;
        }
    }
    if (!failed) {
        // Even with equal dumps OpenBIOS is chosen if every present seat has it, at least one sets
        // flag_a, and no seat with a usable dump sets flag_b without flag_a. Otherwise the shared
        // dump is used.
        if (!b_without_a && any_a && all_openbios) return;
        out->outcome = 1;
        out->crc = ref_crc;
        return;
    }
    // Leaves the outcome at 0 from the initial fill: the dumps failed, but OpenBIOS is common to
    // the present seats.
    if (all_openbios) return;
    out->outcome = 2;
    out->first = first;
    out->second = second;
}

const char *netplay_bios_token(int which) { return which == 0 ? "openbios" : which == 1 ? "scph1001" : ""; }

void netplay_bios_format_crc(u32 crc, char *buf, size_t size) {
    if (!buf || size == 0) return;
    // 0 stands for "no dump", as in netplay_bios_settle, and is written as an empty text, which
    // netplay_bios_parse_crc turns back into 0.
    if (crc == 0) {
        buf[0] = '\0';
        return;
    }
    // The zero padding matters: the parser takes exactly eight digits. A buffer under 9 bytes
    // would cut the number.
    std::snprintf(buf, size, "%08x", crc);
}

// Bad text and a real "00000000" both return 0, the value for no dump. " 00c0ffee" followed by a
// newline gives 0x00c0ffee, while "c0ffee" gives 0 for having six digits.
u32 netplay_bios_parse_crc(const char *text) {
    if (!text) return 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t') ++p;
    // Exactly eight bare hexadecimal digits.
    const NumRead<u32> r = num_read<u32>(p, kNumBareHexLeading);
    if (!r.ok() || r.used != 8) return 0;
    p += r.used;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    // Only blanks and line ends may follow the digits; any other character voids the whole value.
    return *p ? 0 : r.value;
}

void netplay_bios_describe_crc(u32 crc, char *buf, size_t size) {
    if (!buf || size == 0) return;
    for (const PSXKnownBiosImage &k : psx_known_bios_images)
        if (k.crc32 == crc) return put_text(buf, size, k.model_id);
    // A checksum outside the known table is still shown, so that players can compare their dumps.
    std::snprintf(buf, size, "BIOS %08x", crc);
}

void netplay_bios_describe_refusal(const NetplayBiosSettlement *r, const NetplayBiosOffer *offers, int count, char *buf,
                                   size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (!r || r->outcome != 2) return;
    // Two valid indexes mean two differing dumps, which can both be named. The bounds guard the
    // reads of offers; a second of -1 leads to the general sentence below.
    if (offers && r->first >= 0 && r->second >= 0 && r->first < count && r->second < count) {
        char a[32], b[32];
        netplay_bios_describe_crc(offers[r->first].dump_crc, a, sizeof a);
        netplay_bios_describe_crc(offers[r->second].dump_crc, b, sizeof b);
        std::snprintf(buf, size,
                      "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same BIOS "
                      "dump.",
                      a, b);
        return;
    }
    put_text(buf, size, "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
}

// The first matching rule wins, so the order matters. With t and v at 1 and the rest 0 the result
// is 1; setting p as well turns it into 2, and setting q instead turns it into 0.
int psx_transport_decide(int t, int p, int q, int r, int s, int u, int v) {
    if (p) return (t != 2 && v) ? 2 : -1;
    if (q || t == 2) return 0;
    if (r || s) return u == 0 ? -1 : 0;
    return (t == 1 && v) ? 1 : 0;
}

int psx_ice_hub_map_seats(const int *ids, int use_ids, int connections, int offset, const int *seats, int seat_count,
                          int *map, int *error) {
    // Lets the code below write the error without a test when the caller passes null.
    int dummy = 0;
    if (!error) error = &dummy;
    *error = 0;
    const auto fail = [&](int e) {
        *error = e;
        return -1;
    };
    // The limit of 32 connections matches the size of taken, and at least 2 are needed because
    // connection 0 never serves a seat.
    if (connections < 2 || connections > 32 || seat_count < 1 || seat_count > 8 || !seats || !map ||
        (use_ids && !ids))
        return fail(1);
    bool taken[32] = {};
    for (int i = 0; i < seat_count; ++i) {
        const int value = seats[i];
        if (value < 0) return fail(2);
        for (int j = 0; j < i; ++j)
            if (seats[j] == value) return fail(3);
        // Worked in 64 bits: the largest seat value's slot is one past the int range.
        long long slot = -1;
        // With ids, the slot is the index of the connection whose id equals the seat; the search
        // starts at 1, so entry 0 cannot match. A seat without a match keeps -1 and is refused
        // below.
        if (use_ids) {
            for (int c = 1; c < connections; ++c)
                if (ids[c] == value) {
                    slot = c;
                    break;
                }
        } else {
            // With offset, seat 0 takes slot 1. Without it the seat number is the slot, so seat 0
            // is refused with error 2.
            slot = offset ? value + 1LL : value;
        }
        // Has to come before taken[slot], which it keeps inside the array.
        if (slot < 1 || slot >= connections) return fail(2);
        if (taken[slot]) return fail(3);
        taken[slot] = true;
        // Entries are written as seats are accepted, so after a failure map may be partly filled
        // and must not be used.
        map[i] = static_cast<int>(slot);
    }
    // Every slot from 1 up needs a seat. With 3 connections and offset set, seats {1, 0} map to
    // {2, 1}, while seat {0} alone leaves slot 2 open and gives error 4.
    for (int c = 1; c < connections; ++c)
        if (!taken[c]) return fail(4);
    return 0;
}

const char *psx_ice_hub_map_error_text(int error) {
    switch (error) {
    case 0: return "ok";
    case 1: return "bad arguments";
    case 2: return "a connected seat holds no session slot";
    case 3: return "two connections for one seat";
    case 4: return "a session slot has no connection";
    default: return "unknown";
    }
}

int psx_start_bisect_enabled(void) { return s_bisect.get(); }
int psx_start_bisect_no_gc_update_in_admit(void) { return s_no_gc.get(); }
int psx_start_bisect_no_tiphold_capture(void) { return s_no_tiphold.get(); }
int psx_start_bisect_no_catchup(void) { return s_no_catchup.get(); }
int psx_start_bisect_no_replay_produce(void) { return s_no_replay.get(); }
int psx_start_bisect_spin(void) { return s_spin.get(); }

void psx_start_bisect_log(const char *path, u32 sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim) {
    // Returns before s_bisect_n is raised, so n numbers the printed lines without gaps.
    if (!psx_start_bisect_enabled()) return;
    std::fprintf(stderr,
                 "quillmere: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
                 "tip_hold=%d resim=%d\n",
                 ++s_bisect_n, "offline", path ? path : "", static_cast<u32>(psx_host_mono_ms()), sim, reading(sdl),
                 reading(cap), reading(deb), reading(sio), latch, tip_hold, resim);
}

int psx_start_consumer_enabled(void) { return s_consumer.get(); }
// Each call uses up a number, starting at 1, so it is not a plain getter and should be called once
// per frame.
u32 psx_start_consumer_offline_frame(void) { return ++s_offline_frame; }

void psx_start_consumer_note(int port, u32 sim, u16 buttons) {
    // Ports 0 to 2 match the three-entry history arrays; others are ignored before the switch is
    // even read.
    if (port < 0 || port > 2 || !psx_start_consumer_enabled()) return;
    // Buttons are active low, Start being bit 3: 0xFFF7 means pressed and 0xFFFF released.
    const int pressed = (buttons & 0x0008u) ? 0 : 1;
    const int before = s_consumer_pressed[port];
    // Skips a repeat within the same sim. An unchanged state in a new sim is still printed, with
    // edge "-", so a hold shows as an unbroken run of lines.
    if (before == pressed && s_consumer_sim[port] == sim) return;
    // A first sample that is already pressed counts as a press and one that is released as no
    // edge; after that, only a change gives an arrow.
    const char *edge = before == pressed || before < 0 ? (before < 0 && pressed ? "↓" : "-") : pressed ? "↓" : "↑";
    s_consumer_pressed[port] = pressed;
    s_consumer_sim[port] = sim;
    std::fprintf(stderr,
                 "quillmere: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 ++s_consumer_n, "offline", sim, port, pressed, edge, buttons, static_cast<u32>(psx_host_mono_ms()), 0);
}

// Returns the diagnostics to their unread state: the next query reads the environment and prints
// its notice again, and the line and frame counts restart at 1.
void psx_start_diag_reset(void) {
    for (Switch *s : {&s_bisect, &s_no_gc, &s_no_tiphold, &s_no_catchup, &s_no_replay, &s_spin, &s_consumer})
        s->value = -1;
    s_bisect_n = s_consumer_n = s_offline_frame = 0;
    for (int i = 0; i < 3; ++i) {
        s_consumer_pressed[i] = -1;
        s_consumer_sim[i] = 0;
    }
}
}
