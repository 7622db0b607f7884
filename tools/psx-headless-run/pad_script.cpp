/*
 * Turns script text into a list of pad steps and puts one step at a time on the emulated pad. Each
 * line is cut at "#", split into words and checked by the number and button parsers before its
 * step is stored. The first bad line ends parsing, leaving the steps before it in the vector.
 */
#include "pad_script.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "devices/sio/sio.h"

namespace {

// The index is the bit number, so order matters: "cross" at 14 gives 1 << 14 = 0x4000.
constexpr const char *kButtonNames[16] = {"select", "l3",   "r3", "start", "up",       "right",  "down",  "left",
                                          "l2",     "r2",   "l1", "r1",    "triangle", "circle", "cross", "square"};

bool parse_number(const std::string &s, int base, unsigned long max, unsigned long &out) {
    // strtoul would accept a sign and wrap "-1" to a huge value.
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    char *end = nullptr;
    errno = 0;
    out = std::strtoul(s.c_str(), &end, base);
    return errno == 0 && end && *end == '\0' && out <= max;
}

bool parse_buttons(const std::string &s, u16 &out) {
    out = 0;
    if (s == "-") return true;
    unsigned long v = 0;
    if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) {
        if (!parse_number(s.substr(2), 16, 0xFFFF, v)) return false;
        out = static_cast<u16>(v);
        return true;
    }
    std::stringstream names(s);
    std::string name;
    while (std::getline(names, name, '+')) {
        bool known = false;
        // Names OR together, so "up+cross" gives 0x0010 | 0x4000 = 0x4010 and repeats are
        // harmless.
        for (int bit = 0; bit < 16; ++bit) {
            if (name == kButtonNames[bit]) {
                out = static_cast<u16>(out | (1u << bit));
                known = true;
            }
        }
        if (!known) return false;
    }
    return true;
}

}  // namespace

bool parse_pad_script(const std::string &text, std::vector<PadStep> &steps, std::string &error) {
    steps.clear();
    std::stringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::stringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        // Blank and comment-only lines are skipped but still counted in n.
        if (w.empty()) continue;
        PadStep s;
        unsigned long v = 0;
        bool ok = (w.size() == 2 || w.size() == 6) && parse_number(w[0], 10, 0xFFFFFFFFul, s.frame) &&
                  parse_buttons(w[1], s.pressed);
        if (ok && w.size() == 6) {
            s.analog = true;
            for (int k = 0; k < 4 && ok; ++k) {
                ok = parse_number(w[2 + k], 10, 255, v);
                // An out-of-range value may be truncated here, but ok is then false and the step
                // is dropped.
                s.sticks[k] = static_cast<u8>(v);
            }
        }
        // Equal frames are refused too.
        if (ok && !steps.empty() && s.frame <= steps.back().frame) {
            error = "line " + std::to_string(n) + ": frames must ascend";
            return false;
        }
        if (!ok) {
            error = "line " + std::to_string(n) + ": expected FRAME BUTTONS [LX LY RX RY]";
            return false;
        }
        steps.push_back(s);
    }
    return true;
}

void apply_pad_step(const PadStep &step) {
    sio_set_pad_type(0, step.analog ? 1 : 0, step.sticks[0], step.sticks[1], step.sticks[2], step.sticks[3]);
    // The pad state is active low: Cross alone, 0x4000, is sent as 0xBFFF.
    sio_set_pad_state_slot(0, static_cast<u16>(~step.pressed));
}
