#include "platform/shared_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "platform/file_trust.h"
#include "util/hash.h"
#include "util/number_reader.h"

namespace {

int collect(struct dl_phdr_info *info, size_t, void *data) {
    auto *names = static_cast<std::pair<const char *, std::vector<std::string>> *>(data);
    if (info->dlpi_name && info->dlpi_name[0] && std::strstr(info->dlpi_name, names->first))
        names->second.emplace_back(info->dlpi_name);
    return 0;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Where the parts of an ELF64 object that the loader maps or reads end: the furthest byte of the
// header, the program headers, every segment's file bytes, the section table and every section
// that occupies file bytes. 0 for a file that is no ELF64 object whose tables can be read: the
// loader refuses such a file itself, with its own reason, before it maps anything.
u64 elf_extent(const std::vector<u8> &b) {
    const u64 size = b.size();
    if (size < sizeof(Elf64_Ehdr) || std::memcmp(b.data(), ELFMAG, SELFMAG) != 0) return 0;
    Elf64_Ehdr eh;
    std::memcpy(&eh, b.data(), sizeof eh);
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || (eh.e_phnum > 0 && eh.e_phentsize != sizeof(Elf64_Phdr)) ||
        (eh.e_shnum > 0 && eh.e_shentsize != sizeof(Elf64_Shdr)))
        return 0;
    // Each end is at most 2^64 - 1 plus a 16-bit count times a small size: summed as 128 bits,
    // a table or a segment that claims to lie past any file is past this one too.
    unsigned __int128 reach = sizeof(Elf64_Ehdr);
    const auto note = [&reach](u64 off, unsigned __int128 len) {
        const unsigned __int128 end = static_cast<unsigned __int128>(off) + len;
        if (end > reach) reach = end;
    };
    note(eh.e_phoff, static_cast<unsigned __int128>(eh.e_phnum) * sizeof(Elf64_Phdr));
    note(eh.e_shoff, static_cast<unsigned __int128>(eh.e_shnum) * sizeof(Elf64_Shdr));
    if (reach > size) return reach > ~u64{0} ? ~u64{0} : static_cast<u64>(reach);
    for (u32 i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, b.data() + eh.e_phoff + static_cast<u64>(i) * sizeof ph, sizeof ph);
        note(ph.p_offset, ph.p_filesz);
    }
    for (u32 i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, b.data() + eh.e_shoff + static_cast<u64>(i) * sizeof sh, sizeof sh);
        if (sh.sh_type != SHT_NOBITS && sh.sh_type != SHT_NULL) note(sh.sh_offset, sh.sh_size);
    }
    return reach > ~u64{0} ? ~u64{0} : static_cast<u64>(reach);
}

}  // namespace

int platform_keep_loaded_libraries(const char *fragment) {
    if (!fragment || !fragment[0]) return 0;
    std::pair<const char *, std::vector<std::string>> found{fragment, {}};
    dl_iterate_phdr(collect, &found);
    int kept = 0;
    for (const std::string &name : found.second) {
        // RTLD_NOLOAD only takes a reference to the library already mapped; RTLD_NODELETE stays
        // with it after that reference is dropped again.
        if (void *h = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) {
            dlclose(h);
            ++kept;
        }
    }
    return kept;
}

void *platform_loaded_library_symbol(const char *soname, const char *symbol) {
    if (!soname || !symbol) return nullptr;
    // A reference to the library already mapped, kept: the address must stay valid.
    void *h = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    return h ? dlsym(h, symbol) : nullptr;
}

std::string platform_library_record_line(const PlatformLibraryRecord &record) {
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", record.sha256[i]);
    return std::string(kPlatformLibraryRecordPrefix) + "bytes=" + std::to_string(record.size) + " sha256=" + hex;
}

bool platform_library_record_parse(std::string_view line, PlatformLibraryRecord *out) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.substr(0, kPlatformLibraryRecordPrefix.size()) != kPlatformLibraryRecordPrefix) return false;
    line.remove_prefix(kPlatformLibraryRecordPrefix.size());
    if (line.substr(0, 6) != "bytes=") return false;
    line.remove_prefix(6);
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    NumRule digits;
    digits.sign = false;
    const NumRead<u64> size = num_read<u64>(line.substr(0, blank), digits);
    if (!size.ok()) return false;
    line.remove_prefix(blank + 1);
    if (line.size() != 7 + 64 || line.substr(0, 7) != "sha256=") return false;
    line.remove_prefix(7);
    PlatformLibraryRecord r;
    r.size = size.value;
    for (int i = 0; i < 32; ++i) {
        const int hi = hex_digit(line[2 * i]), lo = hex_digit(line[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        r.sha256[i] = static_cast<u8>(hi << 4 | lo);
    }
    if (out) *out = r;
    return true;
}

PlatformLibraryRecord platform_library_record_of(const void *data, size_t size) {
    PlatformLibraryRecord r;
    r.size = size;
    psx_sha256_compute(data, size, r.sha256);
    return r;
}

PlatformLibraryCheck platform_library_check(const std::filesystem::path &path, const PlatformLibraryRecord *record,
                                            u64 max_size, std::string *why, PlatformLibraryFile *file,
                                            PlatformLibraryRecord *measured) {
    const auto answer = [why](PlatformLibraryCheck c, std::string text) {
        if (why) *why = std::move(text);
        return c;
    };
    PlatformReadFailure failure;
    u64 size = 0;
    const int fd = platform_open_regular(path, max_size, &failure, &size);
    if (fd < 0) {
        // A library larger than any that is built is not one that was published.
        if (failure.too_large)
            return answer(PlatformLibraryCheck::damaged,
                          std::to_string(failure.size) + " bytes, over the limit of " + std::to_string(max_size));
        return answer(PlatformLibraryCheck::unavailable, failure.what);
    }
    // Before anything else is judged: a planted file is neither read nor, as a damaged one would
    // be, removed.
    try {
        std::string distrust;
        if (!platform_loaded_file_trusted(fd, path, &distrust)) {
            ::close(fd);
            return answer(PlatformLibraryCheck::untrusted, std::move(distrust));
        }
    } catch (const std::bad_alloc &) {
        ::close(fd);
        return answer(PlatformLibraryCheck::unavailable, "no memory to read it");
    }
    struct stat st{};
    if (::fstat(fd, &st) == 0 && file) {
        file->size = size;
        file->device = static_cast<u64>(st.st_dev);
        file->inode = static_cast<u64>(st.st_ino);
    }
    if (record && record->size != size) {
        ::close(fd);
        return answer(PlatformLibraryCheck::damaged,
                      std::to_string(size) + " bytes where " + std::to_string(record->size) + " were published");
    }
    std::vector<u8> bytes;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc &) {
        ::close(fd);
        return answer(PlatformLibraryCheck::unavailable, "no memory to read it");
    }
    size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return answer(PlatformLibraryCheck::damaged, "unreadable: " + platform_error_text(err));
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(have);
    const u64 reach = elf_extent(bytes);
    if (reach > bytes.size())
        return answer(PlatformLibraryCheck::damaged, "cut short: " + std::to_string(bytes.size()) +
                                                         " bytes, its parts reach byte " + std::to_string(reach));
    if (!record && !measured) return PlatformLibraryCheck::whole;
    const PlatformLibraryRecord own = platform_library_record_of(bytes.data(), bytes.size());
    if (record && std::memcmp(own.sha256, record->sha256, sizeof own.sha256) != 0)
        return answer(PlatformLibraryCheck::damaged, "other bytes than were published: its SHA-256 differs");
    if (measured) *measured = own;
    return PlatformLibraryCheck::whole;
}

PlatformLibraryRemoval platform_library_remove_checked(const std::filesystem::path &path,
                                                       const PlatformLibraryFile &file) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? PlatformLibraryRemoval::replaced : PlatformLibraryRemoval::failed;
    }
    if (static_cast<u64>(st.st_dev) != file.device || static_cast<u64>(st.st_ino) != file.inode)
        return PlatformLibraryRemoval::replaced;
    return ::unlink(path.c_str()) == 0 ? PlatformLibraryRemoval::removed : PlatformLibraryRemoval::failed;
}
