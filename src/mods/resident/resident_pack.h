// The resident pack in memory, the sink that fills it, and the ".pack" file layout (shared by
// the preparation, the queries and their tests).
//
// A ".pack" file is little-endian throughout:
//   header (64): "PSXRES01", version 1, F, D, B (u32 each), the 32-byte pack key, data size (u64)
//   tables:      F file records (20 bytes), D derived records (28), B blob records (48)
//   digest (32): SHA-256 of the header and the tables
//   data:        the blobs, each at a 16-byte aligned offset, zero bytes between them
// so its size is 96 + 20·F + 28·D + 48·B + data size, at most 2 GiB.
#pragma once
#include <sys/mman.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "util/types.h"
#include "mods/resident/psx_resident.h"

// The allocator of a pack's data: elements are not zero-filled when the vector grows (the
// reader overwrites them at once), and large blocks ask for transparent huge pages, since a
// 64 MiB pack is otherwise 16,384 page faults before its first byte is read.
template <class T>
struct ResidentDataAllocator {
    using value_type = T;
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    ResidentDataAllocator() = default;
    template <class U>
    ResidentDataAllocator(const ResidentDataAllocator<U> &) {}

    T *allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        void *p = nullptr;
        if (bytes >= 2 * kHugePage) {
            p = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
            if (p != nullptr) (void)::madvise(p, (bytes + kHugePage - 1) / kHugePage * kHugePage, MADV_HUGEPAGE);
        } else {
            p = std::malloc(bytes != 0 ? bytes : 1);
        }
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, std::size_t) { std::free(p); }
    template <class U, class... Args>
    void construct(U *p, Args &&...args) {
        if constexpr (sizeof...(Args) == 0) {
            ::new (static_cast<void *>(p)) U;
        } else {
            ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
        }
    }
    template <class U>
    bool operator==(const ResidentDataAllocator<U> &) const {
        return true;
    }
};

struct PSXResidentPack {
    struct FileRec {
        u32 lba = 0;     // first LBA on the disc as the mod disc layer presents it
        u32 bytes = 0;   // the file's size
        u32 padded = 0;  // its whole 2048-byte sectors
        u32 stock = 0;   // 1 when it matched the expected SHA-256
        u32 blob = 0;
    };
    struct DerivedRec {
        u32 file = 0;
        u32 value = 0;
        std::array<u8, 16> tag{};
        u32 blob = 0;
    };
    struct Blob {
        u64 offset = 0;
        u32 size = 0;
        std::array<u8, 32> sha256{};
    };

    std::vector<u8, ResidentDataAllocator<u8>> data;
    std::vector<FileRec> files;
    std::vector<DerivedRec> derived;
    std::vector<Blob> blobs;
    std::vector<u32> lba_index;  // file record indexes by ascending lba
    u32 modified = 0;            // file records whose stock flag is 0
};

struct PSXResidentSink {
    PSXResidentPack *pack = nullptr;
    std::map<std::array<u8, 32>, u32> index;  // blob hash -> blob index
    u32 file_count = 0;
    std::string error;
};

namespace QuillmereV4::resident {

inline constexpr u64 kPackSizeLimit = 2147483648ull;  // 2 GiB
inline constexpr u64 kHeaderBytes = 64;
inline constexpr u64 kDigestBytes = 32;
inline constexpr u64 kFileRecBytes = 20;
inline constexpr u64 kDerivedRecBytes = 28;
inline constexpr u64 kBlobRecBytes = 48;

using PackKey = std::array<u8, 32>;

// Where a blob stored after data_size bytes starts, and whether one of length bytes there
// still ends within the size limit.
inline u64 blob_offset(u64 data_size) { return (data_size + 15) & ~u64{15}; }
inline bool blob_fits(u64 data_size, u64 length) { return blob_offset(data_size) + length <= kPackSizeLimit; }

// Stores the bytes once: an equal blob already stored gives its index. False with the sink's
// error "pack size limit" when the blob would end past 2 GiB, or "out of memory" when its
// storage cannot be had (the pack is then as it was); never throws.
bool add_blob(PSXResidentSink &sink, const void *data, u32 length, u32 &index);

void put32(std::vector<u8> &bytes, u32 value);
void put64(std::vector<u8> &bytes, u64 value);

// The file's header, tables and table digest (everything before the data).
std::vector<u8> pack_head(const PSXResidentPack &pack, const PackKey &key);
// Reads and checks a ".pack" file for the key and the request's file count; builds the lba
// index. False with a reason; *exists tells a missing file from a rejected one, and *unreadable
// a file the file system would not read (the reason then names the path and the system's
// message) from one whose contents failed a check. A file that may not be trusted (file_trust.h:
// it or its folder someone else's, or open to others' writes) is not read: the reason is "not
// trusted" and *distrust says why, ready to follow "it".
bool read_pack(const std::filesystem::path &path, const PackKey &key, u32 file_count, PSXResidentPack &out,
               std::string &reason, bool *exists = nullptr, bool *unreadable = nullptr,
               std::string *distrust = nullptr);
// Sorts the lba index and counts the modified files.
void index_lba(PSXResidentPack &pack);

}  // namespace QuillmereV4::resident
