#include "host/text_image_guard.h"

#include <cctype>
#include <cstdio>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "util/echo_text.h"
#include "cdrom/iso_reader.h"
#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "platform/file_read.h"

namespace QuillmereV4 {

namespace {

constexpr size_t kHeaderBytes = 2048;
constexpr u64 kCnfMax = 2047;
constexpr size_t kNameMax = 64;

// A program image never exceeds guest RAM plus its header; a larger file is not one, and is
// refused before it is read.
u64 max_image_bytes() {
    const u32 ram = memory_get_ram_bytes();
    return static_cast<u64>(ram != 0 ? ram : 2u * 1024u * 1024u) + kHeaderBytes;
}

// The registered block: the code guard keeps reading (and blessing into) it for the rest of the
// run. A later registration replaces it only after the guard has let go of it.
std::unique_ptr<u8[]> s_reference;

std::string file_name_of(const std::string &path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The core keeps the block only when the load address lies in guest RAM; a refused block is
// freed here, and the reference the guard already holds stays alive.
bool register_block(std::unique_ptr<u8[]> block, size_t n, u32 load_address) {
    if (!dirty_ram_register_text_image(load_address & 0x1FFFFFFFu, block.get(), static_cast<u32>(n))) return false;
    s_reference = std::move(block);
    return true;
}

// The bytes were found but the core took none of them: the same address would refuse every
// other source too.
bool refused(u32 load_address) {
    std::printf("quillmere: WARNING: text image guard NOT armed (load address 0x%08X lies outside guest RAM) "
                "\xE2\x80\x94 native text dispatch will be conservative\n",
                load_address);
    return false;
}

// The local executable's text, read straight into the block the guard keeps; 0 bytes when the
// file is not there, is not a regular file (a FIFO is refused, never waited on), holds no more
// than its header or cannot be read whole.
size_t read_local_text(const std::string &path, std::unique_ptr<u8[]> &block) {
    u64 size = 0;
    std::FILE *f = platform_fopen_regular(path, max_image_bytes(), nullptr, "rb", &size);
    if (!f) return 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(f, std::fclose);
    if (size <= kHeaderBytes) return 0;
    const size_t n = static_cast<size_t>(size) - kHeaderBytes;
    block = std::make_unique<u8[]>(n);
    if (std::fseek(in.get(), static_cast<long>(kHeaderBytes), SEEK_SET) != 0) return 0;
    return std::fread(block.get(), 1, n, in.get()) == n ? n : 0;
}

// The disc's executable: the file of the local path's name, else the boot file SYSTEM.CNF
// names. Its text goes into a new block; 0 bytes when there is none.
size_t read_disc_text(const std::string &disc_path, const std::string &local_exe, std::string &name,
                      std::unique_ptr<u8[]> &block) {
    PS1::ISOReader iso;
    if (!iso.Open(disc_path)) return 0;
    PS1::ISOFileEntry entry;
    name = file_name_of(local_exe);
    if (name.empty() || !iso.FindFile(name, entry)) {
        name.clear();
        std::vector<u8> cnf(kCnfMax);
        const u64 n = iso.ReadFile("SYSTEM.CNF", cnf.data(), kCnfMax);
        const std::string boot = system_cnf_boot_name(std::string(cnf.begin(), cnf.begin() + static_cast<long>(n)));
        if (!boot.empty() && iso.FindFile(boot, entry)) name = boot;
    }
    if (name.empty() || entry.size <= kHeaderBytes || entry.size > max_image_bytes()) return 0;
    std::vector<u8> file(entry.size);
    file.resize(iso.ReadFile(name, file.data(), file.size()));
    if (file.size() <= kHeaderBytes) return 0;
    const size_t n = file.size() - kHeaderBytes;
    block = std::make_unique<u8[]>(n);
    std::copy(file.begin() + kHeaderBytes, file.end(), block.get());
    return n;
}

// A source whose bytes cannot be had for want of memory is skipped like one that has none.
template <typename Read>
size_t from_source(Read &&read) {
    try {
        return read();
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

}  // namespace

std::string system_cnf_boot_name(const std::string &text) {
    std::string lower = text;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("cdrom:");
    if (at == std::string::npos) return {};
    size_t i = at + 6;
    while (i < text.size() && (text[i] == '\\' || text[i] == '/')) ++i;
    std::string name;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        if (name.size() > kNameMax) break;
        name += c;
    }
    return file_name_of(name);
}

bool arm_text_image_guard(const std::string &local_exe, u32 load_address, const std::string &disc_path) {
    std::unique_ptr<u8[]> block;
    if (!local_exe.empty()) {
        if (const size_t n = from_source([&] { return read_local_text(local_exe, block); })) {
            if (!register_block(std::move(block), n, load_address)) return refused(load_address);
            std::printf("quillmere: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address,
                        load_address + static_cast<u32>(n));
            return true;
        }
    }
    if (!disc_path.empty()) {
        std::string name;
        if (const size_t n = from_source([&] { return read_disc_text(disc_path, local_exe, name, block); })) {
            if (!register_block(std::move(block), n, load_address)) return refused(load_address);
            std::printf("quillmere: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address,
                        load_address + static_cast<u32>(n), echo_path(name).c_str());
            return true;
        }
    }
    std::printf("quillmere: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native "
                "text dispatch will be conservative\n");
    return false;
}

}  // namespace QuillmereV4
