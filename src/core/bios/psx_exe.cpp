/*
 * Turns a PS-X EXE into a checked header and payload, and can then shorten it for analysis. The
 * file path judges the header and the exact file size before it reads the rest, then hands
 * everything to the buffer path, which repeats these checks because it can also be called alone.
 * That path splits off the payload, decodes the guard length and ends with the BSS check. A
 * failure is an empty result or false with a message in err; err can also hold a warning after a
 * success, so callers must go by the result.
 */
#include "core/bios/psx_exe.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file_read.h"

namespace Quillmere {

namespace {

constexpr size_t k_header_bytes = 2048;
constexpr size_t k_min_file_bytes = k_header_bytes + 4;
constexpr u32 k_ram_window = 0x800000;

std::string printf_string(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Messages longer than 511 characters are cut; vsnprintf still ends them with a zero.
std::string printf_string(const char *format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// Looks at the top three address bits only, so 0x9F000000 counts as KSEG0. KSEG2 and KUSEG from
// 0x20000000 up are refused.
bool segment_ok(u32 addr) {
    const u32 seg = addr & 0xE0000000u;
    return seg == 0x00000000u || seg == 0x80000000u || seg == 0xA0000000u;
}

// Bits 23 to 28 must be clear, which limits the physical address to the 8 MiB window: 0x80010000
// passes, 0x80800000 and the scratchpad at 0x1F800000 do not.
bool in_main_ram(u32 addr) { return segment_ok(addr) && (addr & 0x1F800000u) == 0; }

const char *segment_name(u32 addr) {
    switch (addr & 0xE0000000u) {
    case 0x00000000u: return "KUSEG";
    case 0x80000000u: return "KSEG0";
    case 0xA0000000u: return "KSEG1";
    default: return "?";
    }
}

}  // namespace

// Assembles the word from bytes, so it is read as little-endian on any host and offset need not be
// aligned. offset + 4 must not pass the end of the header.
u32 PS1ExeHeader::word_at(size_t offset) const {
    const auto *b = reinterpret_cast<const u8 *>(this) + offset;
    return static_cast<u32>(b[0]) | static_cast<u32>(b[1]) << 8 | static_cast<u32>(b[2]) << 16 |
           static_cast<u32>(b[3]) << 24;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path &path, std::string &err) {
    // Opened as a file: a folder, a FIFO or a device is refused at the open (never waited on or
    // measured), as a file that cannot be opened.
    u64 measured = 0;
    std::FILE *f = platform_fopen_regular(path, ~u64{0}, nullptr, "rb", &measured);
    if (!f) {
        err = "Failed to open file: " + path.string();
        return std::nullopt;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(f, std::fclose);
    const auto size = static_cast<size_t>(measured);
    if (size < k_min_file_bytes) {
        err = printf_string("File too small: %zu bytes (minimum 2052 bytes)", size);
        return std::nullopt;
    }
    // The header is judged before the payload is read, so a wrong file (a disc image picked
    // by mistake) is refused after 2 KiB and the read never allocates more than a valid image.
    // Exactly the size measured at the open is read: a file that grows meanwhile is not followed,
    // one that shrinks fails the read.
    std::vector<u8> bytes(k_header_bytes, 0);
    if (std::fread(bytes.data(), 1, k_header_bytes, in.get()) != k_header_bytes) {
        err = "Failed to read file";
        return std::nullopt;
    }
    PS1ExeHeader h;
    std::memcpy(&h, bytes.data(), sizeof h);
    if (!validate_header(h, err)) return std::nullopt;
    const u64 total = k_header_bytes + u64{h.text_size};
    if (size != total) {
        err = printf_string("File size mismatch: header specifies %llu bytes total (2048 + %u), got %zu",
                            static_cast<unsigned long long>(total), h.text_size, size);
        return std::nullopt;
    }
    bytes.resize(size, 0);
    if (std::fread(bytes.data() + k_header_bytes, 1, size - k_header_bytes, in.get()) != size - k_header_bytes) {
        err = "Failed to read file";
        return std::nullopt;
    }
    return parse_buffer(bytes, err);
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<u8> &bytes, std::string &err) {
    if (bytes.size() < k_min_file_bytes) {
        err = printf_string("Buffer too small: %zu bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable exe;
    std::memcpy(&exe.header, bytes.data(), k_header_bytes);
    if (!validate_header(exe.header, err)) return std::nullopt;
    const u32 size = exe.header.text_size;
    const u64 total = k_header_bytes + static_cast<u64>(size);
    if (bytes.size() != total) {
        err = printf_string("File size mismatch: header specifies %llu bytes total (2048 + %u), got %zu",
                            static_cast<unsigned long long>(total), size, bytes.size());
        return std::nullopt;
    }
    exe.payload.assign(bytes.begin() + k_header_bytes, bytes.end());
    exe.guard_bytes = decode_analysis_guard_bytes(exe.header, size);
    if (!exe.validate(err)) return std::nullopt;
    return exe;
}

bool PS1ExeParser::validate_header(const PS1ExeHeader &h, std::string &err) {
    if (std::memcmp(h.magic, "PS-X EXE", 8) != 0) {
        err = printf_string("Invalid magic identifier. Expected 'PS-X EXE', got '%.8s'", h.magic);
        return false;
    }
    const u32 load = h.load_address;
    const u32 size = h.text_size;
    const u32 entry = h.initial_pc;
    if (!in_main_ram(load)) {
        err = printf_string("Invalid load address 0x%08X. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
                            "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
                            load);
        return false;
    }
    if (size == 0) {
        err = "Invalid file size: 0 bytes";
        return false;
    }
    if (size > k_ram_window) {
        err = printf_string("Suspicious file size: %u bytes (> 8 MiB main-RAM window)", size);
        return false;
    }
    // Neither term exceeds 8 MiB at this point, so the sum cannot wrap. Ending exactly at the
    // window's end is allowed: load 0x80010000 takes up to 0x7F0000 bytes.
    if ((load & 0x7FFFFFu) + size > k_ram_window) {
        err = printf_string("Load region overflows RAM: 0x%08X-0x%08X (beyond 0x%08X)", load, load + size,
                            (load & 0xE0000000u) + k_ram_window);
        return false;
    }
    if (!in_main_ram(entry)) {
        err = printf_string("Invalid entry point 0x%08X. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
        return false;
    }
    if ((entry & 0xE0000000u) != (load & 0xE0000000u)) {
        err = printf_string("Entry point 0x%08X (%s) and load address 0x%08X (%s) are in different segments; an "
                            "image has one link segment",
                            entry, segment_name(entry), load, segment_name(load));
        return false;
    }
    // Not a refusal: the text goes into err and the header still passes.
    // apply_static_analysis_bound does refuse such an entry.
    if (entry < load || entry >= load + size) {
        err = printf_string("Warning: Entry point 0x%08X is outside loaded range [0x%08X, 0x%08X). This may indicate "
                            "overlay-based loading.",
                            entry, load, load + size);
    }
    return true;
}

bool PS1Executable::validate(std::string &err) const {
    if (!PS1ExeParser::validate_header(header, err)) return false;
    if (payload.size() != header.text_size) {
        err = printf_string("Code data size mismatch: header specifies %u bytes, got %zu", header.text_size,
                            payload.size());
        return false;
    }
    if (header.bss_size == 0) return true;
    const u32 code_start = header.load_address;
    const u32 code_end = code_start + header.text_size;
    const u32 bss_start = header.bss_address;
    const u32 bss_end = bss_start + header.bss_size;
    // Compared by physical address, so that a KUSEG BSS and KSEG0 code are measured on one scale.
    const u32 p_code = code_start & 0x1FFFFFFFu;
    const u32 p_code_end = p_code + header.text_size;
    const u32 p_bss = bss_start & 0x1FFFFFFFu;
    if (p_bss >= p_code_end) return true;
    // A BSS that starts below the code is refused wherever it ends. The test also keeps p_bss -
    // p_code below from wrapping.
    if (p_bss < p_code) {
        err = printf_string("BSS section [0x%08X, 0x%08X) begins before code [0x%08X, 0x%08X)", bss_start, bss_end,
                            code_start, code_end);
        return false;
    }
    // A BSS may start inside the payload if the file holds only zeros from there on, so clearing
    // it loses nothing. With load 0x80010000, 0x1000 bytes of text and a BSS at 0x80010F00, the
    // last 0x100 bytes are tested, even when the BSS is shorter.
    const bool all_zero = std::all_of(payload.begin() + (p_bss - p_code), payload.end(), [](u8 b) { return b == 0; });
    if (!all_zero) {
        err = printf_string("BSS section [0x%08X, 0x%08X) overlaps non-zero code/data [0x%08X, 0x%08X)", bss_start,
                            bss_end, code_start, code_end);
        return false;
    }
    return true;
}

// Returns 0 for a wrong tag or a length that is not a multiple of 4 from 4 to 4,096. At least one
// instruction must remain beside the guard: 4,096 bytes of text accept 4,092 but not 4,096.
u32 decode_analysis_guard_bytes(const PS1ExeHeader &h, u32 text_size) {
    if (std::memcmp(h.guard_tag, "QLMRGRD1", 8) != 0) return 0;
    const u32 g = h.guard_bytes;
    if (g < 4 || g > 4096 || g % 4 != 0) return 0;
    if (static_cast<u64>(text_size) < static_cast<u64>(g) + 4) return 0;
    return g;
}

// Changes exe only when n is smaller than the header's text size, and only after the last check
// has passed, so a refusal leaves it intact.
bool apply_static_analysis_bound(PS1Executable &exe, u32 n, std::string &err) {
    const u32 load = exe.header.load_address;
    const u32 size = exe.header.text_size;
    const u32 entry = exe.header.initial_pc;
    if (n == 0) {
        err = "game.text_size must be nonzero";
        return false;
    }
    if (n % 4 != 0) {
        err = printf_string("game.text_size 0x%X is not instruction-aligned", n);
        return false;
    }
    if (static_cast<u64>(load & 0x1FFFFFFFu) + n > k_ram_window) {
        err = printf_string("game.text_size 0x%X extends past PS1 RAM", n);
        return false;
    }
    // The smaller length counts, since n may reach past the file's text: the entry must lie in
    // bytes the file really holds.
    if (entry < load || static_cast<u64>(entry) >= static_cast<u64>(load) + std::min(n, size)) {
        err = printf_string("game.text_size 0x%X excludes entry_pc 0x%08X", n, entry);
        return false;
    }
    if (n > size) {
        // A larger n passes only as the size rounded up to 4 KiB: 0x1800 bytes accept 0x2000, and
        // nothing is padded or changed. A size already on a page boundary accepts no larger n.
        const u64 page_rounded = (static_cast<u64>(size) + 0xFFF) & ~u64{0xFFF};
        if (n == page_rounded) return true;
        err = printf_string(
            "game.text_size 0x%X exceeds PS-X EXE size 0x%X and is not its canonical page-rounded reservation", n,
            size);
        return false;
    }
    if (n == size) return true;
    // A cut must fall on a page boundary: of 0x1800 bytes only the first 0x1000 can be kept.
    if (n % 4096 != 0) {
        err = printf_string("truncated game.text_size 0x%X must be 4 KiB page-aligned", n);
        return false;
    }
    if (exe.payload.size() != size) {
        err = printf_string("cannot apply analysis bound: EXE payload is %zu bytes, header is %u", exe.payload.size(),
                            size);
        return false;
    }
    exe.header.text_size = n;
    exe.payload.resize(n);
    // The guard length was accepted against the old text size, so it is dropped with the cut.
    exe.guard_bytes = 0;
    return true;
}

}  // namespace Quillmere
