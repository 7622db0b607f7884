/*
 * Checks how a PS-X EXE image is accepted or refused, from a byte buffer and from a path, and pins
 * the exact message of each outcome. Images come from make_exe(load, entry, payload size), a
 * 2048-byte header plus payload, and a row then changes a field or the length so that one rule is
 * hit. Two tests go past parsing: one decodes the guard count kept in the header, the other
 * applies a bound that cuts payload and header size together. Refusals by path also have a cost
 * limit: no waiting on odd files and no reading of large ones past the header.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include "config/exe_builder.h"
#include "core/bios/psx_exe.h"
#include "odd_files.h"
#include "support.h"

using namespace Quillmere;
using qmtest::make_exe;
using qmtest::put_word;

// Text in err does not by itself mean refusal: the "entry outside" row parses and still leaves a
// warning, so outcome and text are compared separately. A load region may end exactly at the end
// of RAM: 0x807FFFFC + 4 = 0x80800000 passes, while 0x807FFFFE + 4 = 0x80800002 is refused. These
// rows move the entry point with the load address, so that no entry message gets in the way.
TEST(PsxExe, BufferValidation) {
    const struct {
        const char *what;
        std::function<void(std::vector<u8> &)> edit;
        bool ok;
        const char *err;  // expected message (ok cases: expected warning or "")
    } cases[] = {
        {"plain", [](auto &) {}, true, ""},
        {"magic", [](auto &b) { b[3] = 'Y'; }, false, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-Y EXE'"},
        {"load outside RAM", [](auto &b) { put_word(b, 0x18, 0x80800000u); }, false,
         "Invalid load address 0x80800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"load overflows", [](auto &b) { put_word(b, 0x18, 0x807FFFFCu); put_word(b, 0x10, 0x807FFFFCu); }, true, ""},
        {"load overflows by one", [](auto &b) { put_word(b, 0x18, 0x807FFFFEu); put_word(b, 0x10, 0x807FFFFEu); },
         false, "Load region overflows RAM: 0x807FFFFE-0x80800002 (beyond 0x80800000)"},
        {"segments", [](auto &b) { put_word(b, 0x10, 0xA0010000u); }, false,
         "Entry point 0xA0010000 (KSEG1) and load address 0x80010000 (KSEG0) are in different segments; an image "
         "has one link segment"},
        {"entry outside", [](auto &b) { put_word(b, 0x10, 0x80020000u); }, true,
         "Warning: Entry point 0x80020000 is outside loaded range [0x80010000, 0x80010004). This may indicate "
         "overlay-based loading."},
        {"size mismatch", [](auto &b) { put_word(b, 0x1C, 8); }, false,
         "File size mismatch: header specifies 2056 bytes total (2048 + 8), got 2052"},
        {"zero size", [](auto &b) { put_word(b, 0x1C, 0); }, false, "Invalid file size: 0 bytes"},
        {"bss over zeros", [](auto &b) { put_word(b, 0x28, 0x80010002u); put_word(b, 0x2C, 16); }, true, ""},
        {"bss over code", [](auto &b) { b[2051] = 1; put_word(b, 0x28, 0x80010002u); put_word(b, 0x2C, 16); }, false,
         "BSS section [0x80010002, 0x80010012) overlaps non-zero code/data [0x80010000, 0x80010004)"},
        {"bss before code", [](auto &b) { put_word(b, 0x28, 0x8000FFF0u); put_word(b, 0x2C, 16); }, false,
         "BSS section [0x8000FFF0, 0x80010000) begins before code [0x80010000, 0x80010004)"},
    };
    for (const auto &c : cases) {
        // The payload starts out as zeros, so BSS may lie over it: 0x80010002 + 16 = 0x80010012
        // covers the code's last two bytes and passes. Setting b[2051] puts a nonzero byte at
        // payload offset 2051 - 2048 = 3, address 0x80010003, inside that BSS range, and the image
        // is refused.
        std::vector<u8> b = make_exe(0x80010000u, 0x80010000u, 4);
        c.edit(b);
        std::string err;
        const auto exe = PS1ExeParser::parse_buffer(b, err);
        EXPECT_EQ(exe.has_value(), c.ok) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
    }
}

// err is not cleared between the calls, so each refusal has to replace the previous message, not
// append to it. A directory gets the same text as a missing file.
TEST(PsxExe, ParseFileRefusals) {
    qmtest::TempDir tmp;
    std::string err;
    EXPECT_FALSE(PS1ExeParser::parse_file(tmp.path() / "none.exe", err));
    EXPECT_EQ(err, "Failed to open file: " + (tmp.path() / "none.exe").string());
    EXPECT_FALSE(PS1ExeParser::parse_file(tmp.path(), err));
    EXPECT_EQ(err, "Failed to open file: " + tmp.path().string());

    // 2048 + 4 bytes less one is 2051, just under the minimum. The header in front stays intact
    // and still says 4 payload bytes, which is why this vector can also supply the head of big.exe
    // below.
    std::vector<u8> small = make_exe(0x80010000u, 0x80010000u, 4);
    small.pop_back();
    qmtest::write_file(tmp.path() / "small.exe", small);
    EXPECT_FALSE(PS1ExeParser::parse_file(tmp.path() / "small.exe", err));
    EXPECT_EQ(err, "File too small: 2051 bytes (minimum 2052 bytes)");

    qmtest::write_file(tmp.path() / "ok.exe", make_exe(0x80010000u, 0x80010000u, 4));
    const auto exe = PS1ExeParser::parse_file(tmp.path() / "ok.exe", err);
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->header.word_at(0x18), 0x80010000u);
    EXPECT_EQ(exe->payload.size(), 4u);

    // Far larger than any image: refused by the size check without being read whole.
    { std::ofstream(tmp.path() / "big.exe", std::ios::binary).write(reinterpret_cast<const char *>(small.data()), 2048); }
    // Growing the file is enough to make it 1 GiB: the added range reads as zeros and takes no
    // disk space where sparse files are supported.
    std::filesystem::resize_file(tmp.path() / "big.exe", 1ull << 30);
    EXPECT_FALSE(PS1ExeParser::parse_file(tmp.path() / "big.exe", err));
    EXPECT_EQ(err, "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 1073741824");
}

// What stands at the path but is not a file is refused at the open, as a file that cannot be
// opened: a FIFO is not waited on, a link to /dev/zero not read. Each runs in a child with a
// deadline.
TEST(PsxExe, WhatIsNotAFileIsRefusedAtTheOpen) {
    qmtest::TempDir tmp;
    int n = 0;
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        SCOPED_TRACE(odd.name);
        const std::filesystem::path p = tmp.path() / ("odd" + std::to_string(n++) + ".exe");
        odd.make(p);
        // The parse happens in the child, so its result comes back as printed text: 0 for refused,
        // then the message. A parse stuck until the deadline would print nothing, and the
        // comparison below would fail.
        const qmtest::ChildResult r = qmtest::run_in_child(
            {},
            [&] {
                std::string err;
                const bool parsed = PS1ExeParser::parse_file(p, err).has_value();
                std::printf("%d %s\n", parsed ? 1 : 0, err.c_str());
                return 0;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(r.output, "0 Failed to open file: " + p.string() + "\n");
    }
}

// A count is accepted only as a nonzero multiple of four that leaves at least one whole
// instruction of text: 4096 + 4 = 4100 passes, while 4099 leaves three bytes. A refused count
// reads as 0, the same as no guard. The text size is the argument, not the header's own field,
// which is 4 here.
TEST(PsxExe, AnalysisGuard) {
    const struct {
        u32 count, text_size, expected;
    } cases[] = {{4096, 4100, 4096}, {4096, 4099, 0}, {4097, 8192, 0}, {6, 64, 0}, {4, 8, 4}, {0, 64, 0}};
    for (const auto &c : cases) {
        std::vector<u8> b = make_exe(0x80010000u, 0x80010000u, 4);
        PS1ExeHeader h;
        std::memcpy(&h, b.data(), sizeof h);
        std::memcpy(h.guard_tag, "QLMRGRD1", 8);
        h.guard_bytes = c.count;
        EXPECT_EQ(decode_analysis_guard_bytes(h, c.text_size), c.expected) << c.count << "/" << c.text_size;
        // The tag has to match to its last byte: a count accepted just above now gives 0 as well.
        h.guard_tag[7] = '2';
        EXPECT_EQ(decode_analysis_guard_bytes(h, c.text_size), 0u);
    }
}

// The image has 0x1234 bytes, 0x2000 when rounded up to whole pages. Either size is accepted and
// leaves the payload alone; 0x1000 cuts it, and 0x1800, between the two, is refused. The messages
// also fix the order of the checks: 0x4 is not page-aligned either, but is reported for the entry
// point, because 0x80010000 + 4 ends before 0x80010100.
TEST(PsxExe, StaticAnalysisBound) {
    const struct {
        u32 n;
        bool ok;
        u32 payload_after;
        const char *err;
    } cases[] = {
        {0x1234, true, 0x1234, ""},
        {0x2000, true, 0x1234, ""},
        {0x1000, true, 0x1000, ""},
        {0x800, false, 0x1234, "truncated game.text_size 0x800 must be 4 KiB page-aligned"},
        {0x1800, false, 0x1234,
         "game.text_size 0x1800 exceeds PS-X EXE size 0x1234 and is not its canonical page-rounded reservation"},
        {0x3000, false, 0x1234,
         "game.text_size 0x3000 exceeds PS-X EXE size 0x1234 and is not its canonical page-rounded reservation"},
        {0, false, 0x1234, "game.text_size must be nonzero"},
        {0x1002, false, 0x1234, "game.text_size 0x1002 is not instruction-aligned"},
        {0x800000, false, 0x1234, "game.text_size 0x800000 extends past PS1 RAM"},
        {0x4, false, 0x1234, "game.text_size 0x4 excludes entry_pc 0x80010100"},
    };
    for (const auto &c : cases) {
        std::string err;
        auto exe = PS1ExeParser::parse_buffer(make_exe(0x80010000u, 0x80010100u, 0x1234), err);
        ASSERT_TRUE(exe);
        err.clear();
        EXPECT_EQ(apply_static_analysis_bound(*exe, c.n, err), c.ok) << std::hex << c.n;
        EXPECT_EQ(err, c.err);
        // A refused bound must leave the image untouched, and an accepted one must keep the
        // payload length and the header's text size equal.
        EXPECT_EQ(exe->payload.size(), c.payload_after);
        EXPECT_EQ(exe->header.text_size, c.payload_after);
    }
}

namespace {
// Bytes this process has read through read() so far.
unsigned long long bytes_read_so_far() {
    // A line here looks like "rchar: 1234", so the extracted key keeps its colon. The counter
    // includes reads served from the page cache, so a cached file does not hide a full read. If
    // the file or the key is missing, the result is 0.
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}
}  // namespace

TEST(PsxExe, WrongLargeFilesAreJudgedByTheirHeaderAlone) {
    qmtest::TempDir tmp;
    const struct {
        const char *what;
        unsigned long long size;
        u32 magic_byte3;
        const char *err;
    } cases[] = {
        {"64 MiB, header says 4", 64ull << 20, 'X',
         "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 67108864"},
        {"3 MiB, header says 4", 3ull << 20, 'X',
         "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 3145728"},
        {"64 MiB, no magic", 64ull << 20, 'Y', "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-Y EXE'"},
    };
    for (const auto &c : cases) {
        std::vector<u8> head = make_exe(0x80010000u, 0x80010000u, 4);
        head[3] = static_cast<u8>(c.magic_byte3);
        // Only the header is written; resize_file supplies the rest as zeros. The 3 MiB row would
        // fit the 8 MiB load range, so a plain cap on file size could not produce its refusal.
        head.resize(2048);
        const auto path = tmp.path() / "disc.bin";
        qmtest::write_file(path, head);
        std::filesystem::resize_file(path, c.size);
        std::string err;
        const unsigned long long before = bytes_read_so_far();
        EXPECT_FALSE(PS1ExeParser::parse_file(path, err)) << c.what;
        // The limit sits well above 2048 bytes because streams read ahead in blocks and the first
        // reading of /proc/self/io is itself counted.
        EXPECT_LT(bytes_read_so_far() - before, 64u * 1024u) << c.what << ": read beyond the header";
        EXPECT_EQ(err, c.err) << c.what;
    }
}
