// In-game text translation.
//
// Tables: every "*.toml" directly inside the translations folder, read in sorted name order
// (so "later file wins" does not depend on the file system). Four arrays of tables:
// "entry" (translations keyed by the FNV hash of the source bytes), "glyph_label",
// "vram_patch" and "msg_sep". One mutex guards every table, list and capture record; the
// dispatch hook tests two flags before anything else.
//
// Guest memory: an address is in RAM when bits 23..28 are clear; its host offset is
// (addr & 0x7FFFFF) & g_psx_ram_mask. A range is accepted only when it lies contiguously
// inside the host RAM buffer after masking its start (64-bit arithmetic), so a range
// starting in RAM and running into a mirror, or past the buffer, is never written.
#include "content/text_xlate.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <toml.hpp>

#include "config/toml_input.h"
#include "core/bus/bus.h"
#include "core/debug_hooks.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/fntrace.h"
#include "util/echo_text.h"
#include "util/answer_or.h"
#include "util/json_out.h"
#include "util/number_reader.h"
#include "gpu/renderer.h"
#include "platform/dir_reader.h"
#include "platform/env.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<u8>;

// The scan buffer, the terminator search and the size of a translated string in apply all share
// this limit. The scratch window tested in candidate is derived from it as well, so changing the
// value means changing that test too.
constexpr u32 kMaxString = 512;     // terminator within the first 512 bytes
constexpr size_t kMaxCapture = 60000;
constexpr u32 kRegA0 = 4, kRegSp = 29, kRegRa = 31;

// The terminator of an entry keyed by hash. When apply redirects a pointer, 1 means "end the way
// the source ended", so a source closed by 0xFFFF keeps that ending, while 0 and 2 override what
// the scan found.
struct TableEntry {
    std::string text;
    int term = 1;  // 0 none, 1 NUL, 2 0xFFFF
};
// A fixed-width field in guest RAM that is overwritten where it lies. Loading guarantees that src
// is not empty and not longer than width, and patched stays set until the tables are loaded again,
// so one field is written at most once per load.
struct GlyphLabel {
    u32 addr = 0, width = 0;
    Bytes src;
    std::string text;
    bool patched = false;
};
// A message overwritten at its own address, made from an entry that carries ram_addr. Unlike
// TableEntry, term 1 here writes a literal NUL, because no scan of the source takes place that
// could supply the ending.
struct MsgInplace {
    u32 addr = 0;
    Bytes src;
    std::string text;
    int term = 1;
    bool patched = false;
};
// A rectangle of VRAM halfwords, with src and dst both holding exactly w * h values in row order.
// It has no "done" flag: the game may upload the same picture again, and each upload that brings
// back src is patched anew.
struct VramPatch {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<u16> src, dst;
    u64 applied = 0;
};
struct NulSep {
    u32 addr = 0;
    bool done = false;
};
// What is known of one captured string. Only the first 96 bytes are kept, while len holds the full
// scanned length; frame belongs to the first sighting, and addr, pc and ra to the latest.
struct CaptureRecord {
    u8 bytes[96];
    u8 stored;
    u16 len;
    u32 addr, pc, ra, frame;
    u64 count;
    int term;
    bool translated;
};

// Functions whose names end in _locked, and the loaders they call, expect the caller to hold this
// mutex. It is not recursive, so none of them may take it again.
std::mutex g_mtx;
std::unordered_map<u64, TableEntry> g_table;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgInplace> g_msg_inplace;
std::vector<NulSep> g_msg_seps;
// Keyed by the same source_hash as g_table, which is why one lookup by key tells whether a
// captured string has a translation. Captures survive a reload; only their translated flag is
// worked out again.
std::unordered_map<u64, CaptureRecord> g_inv;
std::string g_lang = "en";
std::string g_dir;
// These two flags are atomic because the dispatch and upload entry points read them before taking
// the mutex, so that a switched-off translator costs no lock.
std::atomic<bool> g_capture_on{false};
std::atomic<bool> g_apply_armed{false};

// The dispatcher looks at each dispatch for text only while translation applies or captures.
void arm_dispatch_hook() {
    // The hook follows both flags but does not watch them, so a change to either takes effect in
    // the dispatcher only after this has run. Loading ends with it on every path, including the
    // one without a folder.
    const bool on = g_apply_armed.load() || g_capture_on.load();
    fntrace_set_text_hook(on ? text_xlate_on_dispatch : nullptr);
}
// Number of items each pass still has to write, set when loading and recomputed at the end of a
// pass. A pass cut short by an exception leaves the old count standing, so it is run again.
int g_glyph_pending = 0, g_msg_inplace_pending = 0, g_msg_sep_pending = 0, g_vram_patch_n = 0;

std::atomic<u64> g_calls{0}, g_hits{0};
// The latest 32 addresses at which apply placed translated text. They let candidate recognise a
// pointer to our own output; a slot not used yet holds 0.
std::atomic<u32> g_scratch_ring[32];
std::atomic<u32> g_scratch_pos{0};
bool g_allow_nul = false, g_little_endian = false, g_switches_read = false;

// Only the first character counts, so "1" and "10" both switch on, while an unset or empty
// variable does not.
bool env_starts_with_1(const char *name) {
    const char *v = platform_env_get(name);
    return v && v[0] == '1';
}

void read_switches() {
    g_allow_nul = env_starts_with_1("PSX_XLATE_ALLOW_NUL");
    g_little_endian = env_starts_with_1("PSX_XLATE_LE");
    g_switches_read = true;
}

// ---- guest memory --------------------------------------------------------------------

bool in_ram(u32 addr) { return ((addr >> 23) & 0x3Fu) == 0; }
u32 ram_off(u32 addr) { return (addr & 0x7FFFFFu) & g_psx_ram_mask; }

// Host offset of [addr, addr + len) when the whole range lies in the host RAM buffer.
bool ram_range(u32 addr, u64 len, u32 *off) {
    if (!in_ram(addr)) return false;
    const u64 size = u64{g_psx_ram_mask} + 1;
    const u32 o = ram_off(addr);
    if (u64{o} + len > size) return false;
    *off = o;
    return true;
}

// Compares without a bounds check of its own: the caller must already have passed a range of at
// least src.size() bytes through ram_range.
bool ram_holds(const u8 *ram, u32 off, const Bytes &src) {
    return src.empty() || std::memcmp(ram + off, src.data(), src.size()) == 0;
}

// The passes over RAM write through here, so that each change is followed by a
// dirty_ram_text_bless call for the same offset. The call comes after the copy because it is
// handed the new bytes.
void write_blessed(u8 *ram, u32 off, const Bytes &data, u32 report_len) {
    std::memcpy(ram + off, data.data(), data.size());
    dirty_ram_text_bless(off, ram + off, report_len);
}

// ---- helpers shared by loading and the run time --------------------------------------

u64 source_hash(const u8 *p, size_t n) {
    u64 h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// One bad pair discards the whole string, and the loaders treat the empty result as a reason to
// skip the element. A single digit left over at the end is ignored: "41424" gives the two bytes
// 0x41 and 0x42.
Bytes hex_to_bytes(const std::string &s) {
    Bytes out;
    if (s.size() < 2) return out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        // Each byte two bare hexadecimal digits (no sign, no "0x").
        const NumRead<u8> byte = num_read<u8>(std::string_view(s).substr(i, 2), kNumBareHex);
        if (!byte.ok()) return {};
        out.push_back(byte.value);
    }
    return out;
}

// Pairs are joined low byte first, so "4081" becomes 0x8140. An odd number of bytes gives an empty
// result, which load_vpatch then rejects by its size check.
std::vector<u16> hex_to_halfwords(const std::string &s) {
    const Bytes b = hex_to_bytes(s);
    std::vector<u16> out;
    if (b.empty() || b.size() % 2) return out;
    for (size_t i = 0; i < b.size(); i += 2) out.push_back(static_cast<u16>(b[i] | b[i + 1] << 8));
    return out;
}

// Reads the next character of UTF-8 text at *i: a byte below 0x80, a two- or three-byte
// sequence (continuation bytes unchecked); any other byte reads as a space.
u32 next_char(const std::string &t, size_t *i) {
    const u8 b = static_cast<u8>(t[*i]);
    const size_t left = t.size() - *i - 1;
    if (b < 0x80) {
        *i += 1;
        return b;
    }
    if ((b & 0xE0) == 0xC0 && left >= 1) {
        const u32 c = (b & 0x1Fu) << 6 | (static_cast<u8>(t[*i + 1]) & 0x3Fu);
        *i += 2;
        return c;
    }
    if ((b & 0xF0) == 0xE0 && left >= 2) {
        const u32 c = (b & 0x0Fu) << 12 | (static_cast<u8>(t[*i + 1]) & 0x3Fu) << 6 | (static_cast<u8>(t[*i + 2]) & 0x3Fu);
        *i += 3;
        return c;
    }
    *i += 1;
    return ' ';
}

// The full-width Shift-JIS code of a character (full-width forms fold to ASCII first).
u16 sjis_for_char(u32 c) {
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    else if (c == 0x3000 || c >= 0x7F) c = ' ';
    return fw_sjis_for_ascii(c);
}

// Low byte first stores the space 0x8140 as 40 81, high byte first as 81 40. The passes over RAM
// use the first form throughout, while apply chooses by g_little_endian.
void put16(Bytes &out, u16 code, bool low_first) {
    if (low_first) {
        out.push_back(static_cast<u8>(code));
        out.push_back(static_cast<u8>(code >> 8));
    } else {
        out.push_back(static_cast<u8>(code >> 8));
        out.push_back(static_cast<u8>(code));
    }
}

// ---- loading -------------------------------------------------------------------------

bool is_native(const std::string &lang) { return lang.empty() || lang == "off" || lang == "jp"; }

// A key present with another TOML type counts as its default.
bool has(const toml::value &t, const char *key) { return t.contains(key); }
std::string str_or(const toml::value &t, const std::string &key, const std::string &def) {
    if (!t.contains(key)) return def;
    const toml::value &v = t.at(key);
    return v.is_string() ? v.as_string().str : def;
}
s64 int_or(const toml::value &t, const char *key, s64 def) {
    if (!t.contains(key)) return def;
    const toml::value &v = t.at(key);
    // The value is cut to 32 bits and read as signed, so 0xFFFFFFFF becomes -1. Returning it as
    // s64 lets load_vpatch add a position and a size without overflow.
    return v.is_integer() ? static_cast<s64>(static_cast<s32>(static_cast<u32>(v.as_integer()))) : def;
}
u32 u32_or(const toml::value &t, const char *key, u32 def) {
    if (!t.contains(key)) return def;
    const toml::value &v = t.at(key);
    return v.is_integer() ? static_cast<u32>(v.as_integer()) : def;
}
std::string lang_text(const toml::value &t) {
    // English stands in only when the key of the chosen language is absent. A key that is present
    // but empty or not a string gives an empty text, and the element is then skipped.
    if (t.contains(g_lang)) return str_or(t, g_lang, "");
    return str_or(t, "en", "");
}
int term_of(const toml::value &t) {
    const std::string s = str_or(t, "term", "nul");
    if (s == "ffff" || s == "FFFF") return 2;
    if (s == "none") return 0;
    return 1;
}

struct LoadCounts {
    size_t entries = 0, glyphs = 0, vpatches = 0, files = 0;
};

void load_entry(const toml::value &e, LoadCounts &n) {
    if (!has(e, "src_hex")) return;
    const Bytes src = hex_to_bytes(str_or(e, "src_hex", ""));
    if (src.empty()) return;
    std::string text = lang_text(e);
    if (text.empty()) return;
    const int term = term_of(e);
    const u32 ram_addr = u32_or(e, "ram_addr", 0);
    // The in-place list takes its own copy of the text here, which has to happen before the next
    // statement moves the text into the table.
    if (ram_addr != 0) g_msg_inplace.push_back({ram_addr, src, text, term, false});
    // A repeated source replaces the earlier translation, which is how a later file wins. The
    // entry counter still goes up, so the logged number can exceed the size of the table.
    g_table[source_hash(src.data(), src.size())] = {std::move(text), term};
    ++n.entries;
}

void load_glyph(const toml::value &e, LoadCounts &n) {
    if (!has(e, "addr") || !has(e, "src_hex")) return;
    Bytes src = hex_to_bytes(str_or(e, "src_hex", ""));
    if (src.empty()) return;
    std::string text = lang_text(e);
    if (text.empty()) return;
    const u32 addr = u32_or(e, "addr", 0);
    const u32 width = u32_or(e, "width", static_cast<u32>(src.size()));
    // A source longer than its field is refused here, so a range check over width also covers the
    // comparison with src in glyph_pass_locked.
    if (addr != 0 && width != 0 && src.size() <= width) {
        g_glyph_labels.push_back({addr, width, std::move(src), std::move(text), false});
        ++n.glyphs;
    }
}

void load_vpatch(const toml::value &e, LoadCounts &n) {
    if (!has(e, "src_hex")) return;
    const s64 x = int_or(e, "x", -1), y = int_or(e, "y", -1), w = int_or(e, "w", 0), h = int_or(e, "h", 0);
    // The rectangle must lie wholly inside 1024 by 512 halfwords: x = 1000 with w = 24 just fits,
    // w = 25 does not. The check also bounds w * h below.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512) return;
    VramPatch p;
    p.x = static_cast<int>(x), p.y = static_cast<int>(y), p.w = static_cast<int>(w), p.h = static_cast<int>(h);
    p.src = hex_to_halfwords(str_or(e, "src_hex", ""));
    const std::string lang_key = g_lang + "_hex";
    // As with texts, the key of the chosen language hides "en_hex" once it is present, even if its
    // digits are unusable; the patch then fails the size check and is dropped.
    if (has(e, lang_key.c_str())) p.dst = hex_to_halfwords(str_or(e, lang_key, ""));
    else if (has(e, "en_hex")) p.dst = hex_to_halfwords(str_or(e, "en_hex", ""));
    const size_t px = static_cast<size_t>(w * h);
    if (p.src.size() != px || p.dst.size() != px) return;
    g_vram_patches.push_back(std::move(p));
    ++n.vpatches;
}

void load_sep(const toml::value &e, LoadCounts &) {
    const u32 addr = u32_or(e, "addr", 0);
    if (addr != 0) g_msg_seps.push_back({addr, false});
}

// Walks one top-level array; an element that is not a table is skipped with one line.
void load_array(const toml::value &root, const char *name, const std::string &file,
                void (*load)(const toml::value &, LoadCounts &), LoadCounts &n) {
    if (!root.contains(name) || !root.at(name).is_array()) return;
    const auto &items = root.at(name).as_array();
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].is_table()) {
            std::fprintf(stderr, "[xlate] %s: %s element %zu is not a table, skipped\n", echo_path(file).c_str(),
                         echo_value(name).c_str(), i + 1);
            continue;
        }
        // An exception costs only the element it came from. Running out of memory is caught first,
        // since bad_alloc is itself a std::exception and would otherwise be logged as one skipped
        // element, leaving half a table.
        try {
            load(items[i], n);
        } catch (const std::bad_alloc &) {
            throw;  // the whole load fails
        } catch (const std::exception &ex) {
            std::fprintf(stderr, "[xlate] %s: %s element %zu skipped: %s\n", echo_path(file).c_str(),
                         echo_value(name).c_str(), i + 1, echo_path(ex.what()).c_str());
        }
    }
}

void clear_tables_locked() {
    g_table.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_glyph_pending = g_msg_inplace_pending = g_msg_sep_pending = g_vram_patch_n = 0;
    // The records themselves stay. Their flags are cleared because the table they referred to is
    // now empty; a successful load sets them again.
    for (auto &kv : g_inv) kv.second.translated = false;
}

// The table files: regular files (links followed) directly inside the folder whose extension
// is exactly ".toml", in name order. The folder is read with the platform's reader: the
// standard directory iterator ends the program when its own memory runs out.
std::vector<fs::path> table_files(const fs::path &dir) {
    std::vector<fs::path> files;
    PlatformDirEntry e;
    for (PlatformDirReader listing(dir.c_str()); listing.next(e);) {
        fs::path file = dir / e.name;
        if (file.extension() == ".toml" && platform_entry_kind(file.c_str(), e.kind, true) == PlatformEntryKind::regular)
            files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The parsed table file; nothing when it cannot be read or parsed. (An empty toml::value is
// never made here: its constructor allocates and may not throw, so it ends the program when
// memory runs out.)
std::optional<toml::value> parse_table(const fs::path &file) {
    try {
        return QuillmereV4::cfg::parse_toml_file(file);
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void load_tables_from_locked(const fs::path &dir) {
    // Labels, VRAM patches and separators serve only to change the game, so they are not read for
    // a native language. Entries are, because capture compares against them.
    const bool native = is_native(g_lang);
    LoadCounts n;
    for (const fs::path &file : table_files(dir)) {
        const std::optional<toml::value> parsed = parse_table(file);
        if (!parsed || !parsed->is_table()) continue;  // an unreadable or unparsable table is not counted
        const toml::value &root = *parsed;
        const std::string name = file.filename().string();
        load_array(root, "entry", name, load_entry, n);
        if (!native) {
            load_array(root, "glyph_label", name, load_glyph, n);
            load_array(root, "vram_patch", name, load_vpatch, n);
            load_array(root, "msg_sep", name, load_sep, n);
        }
        ++n.files;
    }
    g_glyph_pending = static_cast<int>(g_glyph_labels.size());
    g_vram_patch_n = static_cast<int>(g_vram_patches.size());
    g_msg_inplace_pending = static_cast<int>(g_msg_inplace.size());
    g_msg_sep_pending = static_cast<int>(g_msg_seps.size());
    const bool any = !g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                     !g_msg_inplace.empty() || !g_msg_seps.empty();
    // Set only after the tables and pending counts are complete. With a native language or nothing
    // loaded it stays off, and dispatches do no translation work.
    g_apply_armed.store(!native && any);
    arm_dispatch_hook();
    for (auto &kv : g_inv) kv.second.translated = g_table.count(kv.first) != 0;
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu "
                 "file(s) in %s (lang=%s apply=%s)\n",
                 n.entries, n.glyphs, n.vpatches, g_msg_inplace.size(), n.files, echo_path(g_dir).c_str(),
                 echo_value(g_lang).c_str(), g_apply_armed.load() ? "on" : "off");
}

// A load that runs out of memory loads nothing: a part of the tables would translate some of
// the game's strings and not others, and nothing may leave the C entries.
void load_tables_locked() {
    // Also empties the tables when the folder turns out to be missing, so a reload after the
    // folder is removed ends with no translations instead of the old ones.
    clear_tables_locked();
    g_apply_armed.store(false);
    try {
        std::error_code ec;
        const fs::path dir = fs::u8path(g_dir);
        if (!g_dir.empty() && fs::is_directory(dir, ec)) load_tables_from_locked(dir);
    } catch (const std::bad_alloc &) {
        clear_tables_locked();
        g_apply_armed.store(false);
        std::fprintf(stderr, "[xlate] tables in %s not loaded: out of memory\n", echo_path(g_dir).c_str());
    }
    arm_dispatch_hook();
}

// ---- passes over RAM -----------------------------------------------------------------

void glyph_pass_locked(u8 *ram) {
    int pending = 0;
    for (GlyphLabel &g : g_glyph_labels) {
        if (g.patched || g.text.empty() || g.width == 0) continue;
        u32 off = 0;
        // The label is written only while RAM still holds its source bytes. The game may not have
        // loaded that data yet, so a mismatch leaves the item pending for a later pass.
        if (g.src.size() > g.width || !ram_range(g.addr, g.width, &off) ||
            !ram_holds(ram, off, g.src)) {
            ++pending;
            continue;
        }
        // Rounded down to whole two-byte characters: a width of 7 gives 6 bytes, room for three.
        // Text beyond that is cut, and shorter text is padded with full-width spaces so that
        // nothing of the source shows behind it.
        const u32 budget = g.width & ~1u;
        Bytes out;
        for (size_t i = 0; i < g.text.size();) {
            if (out.size() + 2 > budget) break;
            put16(out, sjis_for_char(next_char(g.text, &i)), true);
        }
        while (out.size() + 2 <= budget) put16(out, 0x8140, true);
        if (out.empty()) {
            ++pending;
            continue;
        }
        write_blessed(ram, off, out, static_cast<u32>(out.size()));
        g.patched = true;
    }
    g_glyph_pending = pending;
}

void inplace_pass_locked(u8 *ram) {
    int pending = 0;
    for (MsgInplace &m : g_msg_inplace) {
        if (m.patched || m.text.empty() || m.src.empty()) continue;
        u32 off = 0;
        // Checked against the source length first, because that is what gets compared; the range
        // is checked again below, once the length including the terminator is known.
        if (!ram_range(m.addr, m.src.size(), &off) || !ram_holds(ram, off, m.src)) {
            ++pending;
            continue;
        }
        // Three control characters have two-byte codes of their own and everything else becomes
        // one two-byte character. The output length is therefore always even, which the cutting
        // step below relies on.
        Bytes out;
        for (size_t i = 0; i < m.text.size();) {
            const u32 c = next_char(m.text, &i);
            if (c == 0x0D) out.insert(out.end(), {0x10, 0xFC});
            else if (c == 0x0C) out.insert(out.end(), {0x30, 0xFC});
            else if (c == 0x0A) out.insert(out.end(), {0xFE, 0xFF});
            else put16(out, sjis_for_char(c), true);
        }
        while (out.size() > m.src.size()) out.resize(out.size() - 2);
        if (!out.empty()) {
            // Padding puts the terminator right behind the old text. A 6-byte source with "HI"
            // gives 4 bytes of text, 2 of space and a NUL at offset 6. With term 0 nothing is
            // padded, and the rest of the source stays in RAM.
            if (m.term != 0)
                while (out.size() + 2 <= m.src.size()) put16(out, 0x8140, true);
            if (m.term == 1) out.push_back(0x00);
            if (m.term == 2) out.insert(out.end(), {0xFF, 0xFF});
            // The terminator must land inside the buffer too; otherwise the message waits.
            if (!ram_range(m.addr, out.size(), &off)) {
                ++pending;
                continue;
            }
            write_blessed(ram, off, out, static_cast<u32>(out.size()));
        }
        // Also reached when cutting left no bytes at all, as with a one-byte source. Nothing is
        // written then, but the item must not be tried again on every pass.
        m.patched = true;
    }
    g_msg_inplace_pending = pending;
}

void msg_seps_patch_locked(u8 *ram) {
    int pending = 0;
    for (NulSep &s : g_msg_seps) {
        if (s.done) continue;
        u32 off = 0;
        // Replaces a separator only where RAM holds 40 81, the full-width space stored low byte
        // first. Until that appears the address stays pending.
        if (!ram_range(s.addr, 2, &off) || ram[off] != 0x40 || ram[off + 1] != 0x81) {
            ++pending;
            continue;
        }
        write_blessed(ram, off, Bytes{0xFF, 0xFF}, 2);
        s.done = true;
    }
    g_msg_sep_pending = pending;
}

int vram_patches_apply_locked(s64 x, s64 y, s64 w, s64 h, bool all) {
    int written = 0;
    for (VramPatch &p : g_vram_patches) {
        // The upload must cover the whole patch, since a partial one may leave old pixels in the
        // rest. An upload of 64 by 32 at 0,0 covers a 16 by 16 patch at 8,8, because 64 and 32
        // both reach 24. With all set, the rectangle is ignored.
        if (!all && !(p.x >= x && p.y >= y && x + w >= p.x + p.w && y + h >= p.y + p.h)) continue;
        // All pixels are compared before the first one is written, so a different picture at the
        // same place is left alone and a patch is never half applied.
        bool same = true;
        for (int r = 0; r < p.h && same; ++r)
            for (int c = 0; c < p.w; ++c)
                if (gr_vram_read(p.x + c, p.y + r) != p.src[static_cast<size_t>(r * p.w + c)]) {
                    same = false;
                    break;
                }
        if (!same) continue;
        for (int r = 0; r < p.h; ++r)
            for (int c = 0; c < p.w; ++c) gr_vram_write(p.x + c, p.y + r, p.dst[static_cast<size_t>(r * p.w + c)]);
        ++p.applied;
        ++written;
    }
    return written;
}

// ---- candidates at dispatch ----------------------------------------------------------

inline bool first_byte_ok(u8 b) {
    return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF) || (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
inline bool is_lead(u8 b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool is_trail(u8 b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

struct Scan {
    u8 bytes[kMaxString];
    u32 len = 0;
    int term = 1;
};

// Scans the string at h; false when it has no terminator within the first 512 bytes or
// does not look like text.
bool scan_string(const u8 *ram, u32 h, Scan &s) {
    // dbl counts two-byte characters, and chars counts those plus printable single bytes. Two of
    // the former or three of the latter are enough to pass as text; other single bytes are stored
    // but not counted.
    u32 dbl = 0, chars = 0, i = 0;
    for (;;) {
        if (i >= kMaxString) return false;
        const u32 a = h + i;
        // Running out of the RAM window ends the string as a NUL would, with term left at 1.
        if (!in_ram(a)) break;
        const u8 b = ram[ram_off(a)];
        if (b == 0x00) break;
        const bool next_in = in_ram(a + 1);
        const u8 nb = next_in ? ram[ram_off(a + 1)] : 0;
        // This test has to precede the storing of single bytes, or the 0xFFFF terminator would end
        // up in the text and in its hash. A lone 0xFF is kept as an ordinary byte.
        if (b == 0xFF && next_in && nb == 0xFF) {
            s.term = 2;
            break;
        }
        if (is_lead(b) && next_in && is_trail(nb)) {
            if (i + 2 >= kMaxString) return false;  // the terminator would lie past 512 bytes
            s.bytes[i] = b, s.bytes[i + 1] = nb;
            i += 2, ++dbl, ++chars;
            continue;
        }
        s.bytes[i++] = b;
        if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) ++chars;
    }
    s.len = i;
    return dbl >= 2 || chars >= 3;
}

// Of the two-byte characters (d), at least four fifths must have a lead byte in the accepted
// ranges (j), and 4 * j must reach the byte length, so those pairs fill at least half the string.
// Four such pairs in 8 bytes pass with 20 >= 16 and 16 >= 8, provided two of them also count in k.
bool looks_japanese(const Scan &s) {
    u32 d = 0, j = 0, k = 0;
    for (u32 i = 0; i < s.len;) {
        const u8 b = s.bytes[i];
        if (i + 1 < s.len && is_lead(b) && is_trail(s.bytes[i + 1])) {
            const u8 t = s.bytes[i + 1];
            ++d;
            if ((b >= 0x81 && b <= 0x83) || (b >= 0x88 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA)) ++j;
            if (b == 0x83 || (b == 0x82 && t >= 0x4F)) ++k;
            i += 2;
        } else {
            ++i;
        }
    }
    return k >= 2 && d >= 1 && 5 * j >= 4 * d && 4 * j >= s.len;
}

void capture(const u8 *ram, CPUState *cpu, u32 pc, u32 h, const Scan &s, u64 hash) {
    // Takes a string only at its start: the byte before it is outside RAM or a NUL, or the two
    // bytes before it are 0xFFFF. Pointers into the middle of a message would otherwise fill the
    // list with its tails.
    const bool boundary = !in_ram(h - 1) || ram[ram_off(h - 1)] == 0x00 ||
                          (in_ram(h - 2) && ram[ram_off(h - 1)] == 0xFF && ram[ram_off(h - 2)] == 0xFF);
    if (!boundary || s.len < 4 || !looks_japanese(s)) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    auto it = g_inv.find(hash);
    if (it != g_inv.end()) {
        ++it->second.count;
        it->second.addr = h, it->second.pc = pc, it->second.ra = cpu->gpr[kRegRa];
        return;
    }
    // The limit stops new strings only. Those already recorded were handled above and keep
    // counting.
    if (g_inv.size() >= kMaxCapture) return;
    CaptureRecord r{};
    r.stored = static_cast<u8>(std::min<u32>(s.len, 96));
    std::memcpy(r.bytes, s.bytes, r.stored);
    r.len = static_cast<u16>(s.len);
    r.addr = h, r.pc = pc, r.ra = cpu->gpr[kRegRa];
    r.frame = static_cast<u32>(s_frame_count);
    r.count = 1;
    r.term = s.term;
    r.translated = g_table.count(hash) != 0;
    g_inv.emplace(hash, r);
}

void apply(u8 *ram, CPUState *cpu, u32 reg, const Scan &s, u64 hash) {
    std::string text;
    int term;
    {
        // The text is copied out under the lock, because a reload may clear the table as soon as
        // the lock is released and the iterator would then dangle.
        std::lock_guard<std::mutex> lock(g_mtx);
        auto it = g_table.find(hash);
        if (it == g_table.end()) return;
        text = it->second.text;
        term = it->second.term;
    }
    // A NUL-ended string with control bytes other than 0x0A and 0x10 is left alone unless
    // PSX_XLATE_ALLOW_NUL is set. Two-byte characters are stepped over as a whole, so only single
    // bytes are judged.
    if (s.term != 2 && !g_allow_nul) {
        for (u32 i = 0; i < s.len;) {
            const u8 b = s.bytes[i];
            if (i + 1 < s.len && is_lead(b) && is_trail(s.bytes[i + 1])) {
                i += 2;
                continue;
            }
            if (b != 0x0A && b != 0x10 && b < 0x20) return;
            ++i;
        }
    }
    // An entry with term 1 takes over the ending found in the source. Term 0 does not mean an open
    // end here: anything but 2 is closed with a NUL below.
    const int eff = term == 1 ? s.term : term;
    Bytes out;
    for (size_t i = 0; i < text.size();) {
        const u32 c = next_char(text, &i);
        if (c == 0x0A) {
            // A line break exists only in strings ended by 0xFFFF; in the others the character is
            // dropped and the lines run together.
            if (eff == 2) out.insert(out.end(), {0xFE, 0xFF});
        } else if (c == 0x0D) {
            out.insert(out.end(), {0x10, 0xFC});
        } else if (c == 0x0C) {
            out.insert(out.end(), {0x30, 0xFC});
        } else {
            put16(out, sjis_for_char(c), g_little_endian);
        }
        if (out.size() > kMaxString) return;
    }
    const u32 sp = cpu->gpr[kRegSp];
    // The lower bound keeps the subtraction below inside the segment: the smallest stack pointer
    // accepted, 0x80001000, gives 0x80000700.
    if (out.empty() || sp < 0x80001000u) return;
    // The text goes into guest RAM below the stack, aligned to 8 bytes: sp 0x801FFF00 gives
    // 0x801FF600. The longest result is 512 bytes plus 2 for the terminator, so it ends at least
    // 1790 bytes below the aligned stack pointer.
    const u32 s_addr = (sp & ~7u) - 0x900u;
    const u32 tlen = eff == 2 ? 2 : 1;
    u32 off = 0;
    if (!ram_range(s_addr, u64{out.size()} + tlen, &off) || (s_addr & 0x7FFFFFu) + out.size() + 2 >= 0x800000u) return;
    std::memcpy(ram + off, out.data(), out.size());
    if (eff == 2) ram[off + out.size()] = 0xFF, ram[off + out.size() + 1] = 0xFF;
    else ram[off + out.size()] = 0x00;
    g_scratch_ring[g_scratch_pos.fetch_add(1) % 32].store(s_addr, std::memory_order_relaxed);
    // The source string is not changed; only the argument register now points at the copy, so just
    // the function being dispatched sees the translation.
    cpu->gpr[reg] = s_addr;
    g_hits.fetch_add(1, std::memory_order_relaxed);
}

void candidate(u8 *ram, CPUState *cpu, u32 pc, u32 reg, bool apply_on) {
    const u32 h = cpu->gpr[reg];
    if (!in_ram(h) || !first_byte_ok(ram[ram_off(h)])) return;
    for (const auto &r : g_scratch_ring) {
        const u32 v = r.load(std::memory_order_relaxed);
        // A pointer into text we wrote must not be scanned, captured or translated again. The
        // longest result takes 514 bytes, offsets 0 to 513, which the window of 0x203 (515)
        // covers. Unused slots hold 0 and so also rule out addresses 0 to 0x203.
        if (h >= v && h - v <= 0x203) return;
    }
    Scan s;
    if (!scan_string(ram, h, s)) return;
    const u64 hash = source_hash(s.bytes, s.len);
    // Capture and apply each take the mutex and release it before returning. Holding it around
    // both calls would deadlock.
    if (g_capture_on.load(std::memory_order_relaxed)) capture(ram, cpu, pc, h, s, hash);
    if (apply_on) apply(ram, cpu, reg, s, hash);
}

// ---- debug replies -------------------------------------------------------------------

// A reply written straight into the caller's buffer, so that answering needs no memory. It
// counts the whole reply's length (the limits below are read against it) and keeps what fits
// before the terminating NUL; a reply cut short keeps its last character, the closing
// bracket or brace.
struct Reply {
    // The buffer must have room for cap + 1 characters, since finish writes the NUL at index cap
    // when the reply fills it.
    char *buf;
    size_t cap;  // characters that fit before the NUL
    size_t len = 0;
    char last = 0;

    size_t size() const { return len; }
    void put(char c) {
        if (len < cap) buf[len] = c;
        ++len;
        last = c;
    }
    void put(const char *s, size_t n) {
        for (size_t i = 0; i < n; ++i) put(s[i]);
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    // Terminates the buffer; the number of characters written.
    size_t finish() {
        const size_t n = len < cap ? len : cap;
        // With a 8-byte buffer cap is 7: a reply of 10 characters keeps its first 6, gets its
        // closing character at index 6 and the NUL at index 7, and 7 is returned.
        if (len > cap && n > 0) buf[n - 1] = last;
        buf[n] = '\0';
        return n;
    }
};

void json_str(Reply &o, const std::string &s) {
    o.put('"');
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
    char piece[8];
    // Each call turns the next bytes of the text into one escaped piece and reports in used how
    // many it consumed, which is what moves the loop on.
    for (size_t i = 0, used = 0; i < s.size(); i += used) o.put(piece, json_escape_next(p + i, s.size() - i, piece, &used));
    o.put('"');
}

template <typename... A>
void fmt(Reply &o, const char *f, A... a) {
    // One call adds at most 511 characters and anything longer is cut. Texts of unknown length
    // therefore go through json_str instead.
    char b[512];
    const int n = std::snprintf(b, sizeof b, f, a...);
    if (n > 0) o.put(b, static_cast<size_t>(std::min(n, static_cast<int>(sizeof b) - 1)));
}

const char *tf(bool b) { return b ? "true" : "false"; }

void reply_locked(Reply &o, const char *cmd, size_t sz) {
    if (std::strcmp(cmd, "stats") == 0) {
        size_t gp = 0, mp = 0;
        u64 va = 0;
        for (const auto &g : g_glyph_labels) gp += g.patched;
        for (const auto &m : g_msg_inplace) mp += m.patched;
        for (const auto &v : g_vram_patches) va += v.applied;
        o.put("{\"lang\":");
        json_str(o, g_lang);
        fmt(o,
            ",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
            "\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
            "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
            tf(g_apply_armed.load()), tf(g_capture_on.load()), g_table.size(), g_inv.size(),
            static_cast<unsigned long long>(g_calls.load()), static_cast<unsigned long long>(g_hits.load()),
            g_glyph_labels.size(), gp, g_glyph_pending, g_vram_patches.size(), static_cast<unsigned long long>(va),
            g_msg_inplace.size(), mp, g_msg_inplace_pending);
        return;
    }
    if (std::strcmp(cmd, "glyph") == 0) {
        o.put('[');
        bool first = true;
        for (const auto &g : g_glyph_labels) {
            // Stops while there is still room for another entry, so that a long list normally ends
            // between entries and not inside one. The other lists do the same with a reserve to
            // suit their entries.
            if (o.size() + 256 > sz) break;
            if (!first) o.put(',');
            first = false;
            fmt(o, "{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":", g.addr, g.width, tf(g.patched));
            json_str(o, g.text);
            o.put('}');
        }
        o.put(']');
        return;
    }
    if (std::strcmp(cmd, "reload") == 0) {
        // The mutex is already held here, so the tables are replaced before any other thread can
        // look at them.
        load_tables_locked();
        fmt(o, "{\"reloaded\":true,\"entries\":%zu}", g_table.size());
        return;
    }
    if (std::strcmp(cmd, "vpatch") == 0) {
        // Tries every patch against the present VRAM without waiting for an upload, but only while
        // translation applies.
        const int now = g_apply_armed.load() ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
        fmt(o, "{\"applied_now\":%d,\"patches\":[", now);
        bool first = true;
        for (const auto &p : g_vram_patches) {
            if (o.size() + 160 > sz) break;
            if (!first) o.put(',');
            first = false;
            fmt(o, "{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", p.x, p.y, p.w, p.h,
                static_cast<unsigned long long>(p.applied));
        }
        o.put("]}");
        return;
    }
    const bool todo = std::strcmp(cmd, "todo") == 0;
    o.put('[');
    bool first = true;
    for (const auto &kv : g_inv) {
        const CaptureRecord &r = kv.second;
        if (todo && r.translated) continue;
        if (o.size() + 512 > sz) break;
        if (!first) o.put(',');
        first = false;
        fmt(o,
            "{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
            "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
            static_cast<unsigned long long>(kv.first), r.addr, r.pc, r.ra, static_cast<unsigned>(r.len),
            static_cast<unsigned long long>(r.count), r.term == 2 ? "ffff" : "nul", tf(r.translated));
        for (u32 i = 0; i < r.stored && o.size() + 4 < sz; ++i) fmt(o, "%02x", r.bytes[i]);
        o.put("\"}");
    }
    o.put(']');
}

}  // namespace

extern "C" u16 fw_sjis_for_ascii(u32 c) {
    // Digits and capitals share one offset and small letters need one more: '0' gives 0x824F, 'A'
    // gives 0x8260 and 'a' gives 0x8281. Characters without a case below become the full-width
    // space 0x8140.
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<u16>(c + 0x821F);
    if (c >= 'a' && c <= 'z') return static_cast<u16>(c + 0x8220);
    switch (c) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x8151;
    default: return 0x8140;
    }
}

extern "C" void text_xlate_init(const char *base, const char *lang) {
    std::lock_guard<std::mutex> lock(g_mtx);
    const char *env = platform_env_get("PSX_LANG");
    try {
        // PSX_LANG comes before the caller's language, and if both are missing or empty the
        // earlier value stays, "en" at the start. An empty base leaves the folder unset.
        if (env && *env) g_lang = env;
        else if (lang && *lang) g_lang = lang;
        if (base && *base) g_dir = (fs::u8path(base) / "translations").string();
    } catch (const std::bad_alloc &) {
        // Without its folder nothing is loaded below: the game runs untranslated.
        std::fprintf(stderr, "[xlate] translations not set up: out of memory\n");
    }
    const char *cap = platform_env_get("PSX_XLATE_CAPTURE");
    if (cap && cap[0] == '1') g_capture_on.store(true);
    else if (cap && cap[0] == '0') g_capture_on.store(false);
    // Switches and the capture flag are settled before loading, because loading ends by installing
    // or removing the dispatch hook according to that flag.
    read_switches();
    load_tables_locked();
}

extern "C" void text_xlate_set_language(const char *lang) {
    const char *env = platform_env_get("PSX_LANG");
    // PSX_LANG outranks this call as well, so with it set the tables are reloaded only if the
    // current language differs from it. A null language becomes the empty one, which turns
    // translation off.
    const char *want = (env && *env) ? env : (lang ? lang : "");
    std::lock_guard<std::mutex> lock(g_mtx);
    // An unchanged language returns early; a reload would forget which items were already patched
    // and read all files again.
    if (g_lang == want) return;
    try {
        g_lang = want;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "[xlate] language %s not taken: out of memory\n", echo_value(want).c_str());
        return;
    }
    load_tables_locked();
}

extern "C" void text_xlate_vram_upload(int x, int y, int w, int h) {
    if (!g_apply_armed.load(std::memory_order_relaxed)) return;
    // The GPU's rectangles never are negative; one that started left of or above VRAM would
    // still count the patches in its part inside VRAM as covered.
    if (x < 0 || y < 0 || w < 0 || h < 0) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    if (g_vram_patch_n > 0) vram_patches_apply_locked(x, y, w, h, false);
}

extern "C" void text_xlate_on_dispatch(CPUState *cpu, u32 target) {
    const bool apply_on = g_apply_armed.load(std::memory_order_relaxed);
    if (!apply_on && !g_capture_on.load(std::memory_order_relaxed)) return;
    u8 *ram = memory_get_ram_ptr();
    if (!ram) return;
    // Covers a dispatch that comes before text_xlate_init has read the switches.
    if (!g_switches_read) read_switches();
    // Only the emulation thread counts; a plain load and store avoids a locked add per call.
    const u64 n = g_calls.load(std::memory_order_relaxed);
    g_calls.store(n + 1, std::memory_order_relaxed);
    // The hook runs inside the dispatcher, which takes no exception. Each pass and each
    // candidate writes RAM only once its bytes are built, so one that runs out of memory is
    // left as it was: an item stays pending for the next pass, a string untranslated and
    // uncaptured, and the other registers are still looked at.
    if (apply_on && n % 512 == 0) {
        answer_or(false, [ram] {
            std::lock_guard<std::mutex> lock(g_mtx);
            if (g_glyph_pending > 0) glyph_pass_locked(ram);
            if (g_msg_inplace_pending > 0) inplace_pass_locked(ram);
            if (g_msg_sep_pending > 0) msg_seps_patch_locked(ram);
            return true;
        });
    }
    // Looks at the four argument registers, a0 to a3 (numbers 4 to 7), since any of them may carry
    // a string pointer. Each has its own guard, so a failure in one does not keep the others from
    // being tried.
    for (u32 reg = kRegA0; reg < kRegA0 + 4; ++reg)
        answer_or(false, [&] {
            candidate(ram, cpu, target, reg, apply_on);
            return true;
        });
}

extern "C" int text_xlate_debug_json(const char *cmd, char *buf, int size) {
    if (!buf || size < 1) return 0;
    // One byte is held back for the NUL, so a size of 1 yields an empty string and a return value
    // of 0.
    Reply o{buf, static_cast<size_t>(size) - 1};
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        reply_locked(o, cmd ? cmd : "stats", static_cast<size_t>(size));
    }
    return static_cast<int>(o.finish());
}
