// Memory-card files: loading and creating the two card files, sector access for the card
// protocol, whole-file publication after every guest write, and the maintenance calls.
#include "devices/sio/memcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "util/echo_text.h"
#include "util/answer_or.h"
#include "devices/devices_test_seams.h"
#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "platform/memory_hint.h"
#include "platform/owner_lock.h"

namespace {

int sys_open(const char *path, int flags, int mode) { return ::open(path, flags, mode); }
ssize_t sys_read(int fd, void *buf, size_t n) { return ::read(fd, buf, n); }
ssize_t sys_write(int fd, const void *buf, size_t n) { return ::write(fd, buf, n); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_close(int fd) { return ::close(fd); }
int sys_rename(const char *from, const char *to) { return ::rename(from, to); }

constexpr MemcardFileOps k_system_ops = {sys_open, sys_read, sys_write, sys_fsync, sys_close, sys_rename};
MemcardFileOps g_ops = k_system_ops;

struct MemcardSlot {
    u8 image[MEMCARD_BYTES];
    std::string path;  // empty: unbound
    s32 present;
    s32 dirty;
    std::string last_failure;  // the failure last reported, so a repeating one prints once
    // The card file is held (an owner lock on "<card>.lock") while the slot is bound to it, so
    // that two copies of the program on one card never write over each other's saves. -1: not
    // held. held_elsewhere: another holds it; for this run the slot is empty (a game that saved
    // there would be told it succeeded while nothing reached the card) and the file untouched.
    int lock_fd = -1;
    std::string held_target;  // the card file whose lock lock_fd holds
    bool held_elsewhere = false;
};

MemcardSlot cards[2];

// A failed step of a file operation: which step, on which file, and errno; or, for a path that
// is no card file at all, what it is ("is a FIFO").
struct FileError {
    const char *step = nullptr;
    std::string path;
    int err = 0;
    std::string what;
};

FileError fail(const char *step, const std::string &path, int err) { return FileError{step, path, err, {}}; }

MemcardReportFn s_report_hook = nullptr;

// One stderr line per failure; a slot's failure is not repeated while it stays the same. The
// hook (a front end showing it to the player) gets the same line without its prefix, unless the
// line is a note rather than a failure.
void emit_line(int slot, const std::string &text, bool to_front_end = true) {
    // The text names the card's path as the settings gave it: a control character in it is
    // escaped, so the line stays one line.
    const std::string body =
        (slot >= 0 ? "memory card " + std::to_string(slot + 1) + ": " : std::string()) + echo_path(text).str();
    const std::string line = "quillmere: " + body;
    if (slot >= 0) {
        if (cards[slot].last_failure == line) return;
        cards[slot].last_failure = line;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    if (s_report_hook && to_front_end) s_report_hook(slot, body.c_str());
}

void report(int slot, const std::string &what, const FileError &e) {
    emit_line(slot, what + " \"" + e.path + "\" (" + (e.what.empty() ? e.step + std::string(": ") + std::strerror(e.err)
                                                                   : e.what) + ")");
}

void report_text(int slot, const std::string &text) { emit_line(slot, text); }

// The file a write to path lands in: a symlinked card is replaced at its target, so the link
// stays a link. False, with what stands there in *error, when that is no file to replace (a
// folder, a FIFO, a device) or the links loop.
bool card_target(const std::string &path, std::string &target, FileError *error) {
    std::filesystem::path found;
    PlatformReadFailure why;
    if (platform_output_target(path, found, &why)) {
        target = found.string();
        return true;
    }
    *error = fail("create", path, why.error != 0 ? why.error : EINVAL);
    error->what = why.what;
    return false;
}

std::string parent_of(const std::string &path) {
    const size_t cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

bool write_all(int fd, const u8 *data, size_t n, int *err) {
    while (n > 0) {
        const ssize_t w = g_ops.write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        if (w == 0) {
            *err = EIO;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Writes data to a temporary file of its own beside the target (a name no other writer holds),
// syncs it and renames it over the target. On any failure the temporary file is removed and the
// target is left as it was. Everything it allocates is allocated before the temporary file
// exists, so running out of memory (std::bad_alloc, which the C entries below answer) never
// leaves a file behind or interrupts a publication that already took place.
bool publish(const std::string &path, const u8 *data, size_t n, FileError *error) {
    std::string target;
    if (!card_target(path, target, error)) return false;
    const std::string folder = parent_of(target);
    std::string tmp;
    const int fd = platform_publish_create_temp(target, tmp, g_ops.open);
    if (fd < 0) {
        // Named by the card: the temporary name changes with every attempt.
        const int err = errno;
        *error = fail("create", target, err);
        return false;
    }
    struct stat old{};
    if (::stat(target.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);
    int err = 0;
    const char *step = nullptr;
    if (!write_all(fd, data, n, &err))
        step = "write";
    else if (g_ops.fsync(fd) != 0)
        step = "fsync", err = errno;
    if (g_ops.close(fd) != 0 && !step) step = "close", err = errno;
    if (!step && g_ops.rename(tmp.c_str(), target.c_str()) != 0) step = "rename", err = errno;
    if (step) {
        ::unlink(tmp.c_str());
        *error = fail(step, target, err);
        return false;
    }
    // Make the rename itself durable; the new contents are already on disk either way.
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

enum class ReadResult { Ok, Missing, Failed };

// Opens a card file for reading as a file: a FIFO, a device or a folder there is refused (with
// what it is in error->what), never waited on or read without end. ENOENT, a link that names
// nothing included, is a missing card.
int open_card_file(const std::string &path, FileError *error) {
    PlatformReadFailure why;
    // No limit on the size: a larger file is read only up to a byte past a card, and refused.
    const int fd = platform_open_regular(path, ~u64{0}, &why);
    if (fd >= 0) return fd;
    *error = fail("open", path, why.error);
    if (why.error == 0 || why.not_regular) error->what = why.what;
    return -1;
}

// Reads a whole card file into out (which is only changed on success). size receives the
// file's length as read, up to one byte past a card.
ReadResult read_card_file(const std::string &path, u8 *out, size_t *size, FileError *error) {
    *size = 0;
    const int fd = open_card_file(path, error);
    if (fd < 0) return error->err == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    std::vector<u8> buf(MEMCARD_BYTES + 1);
    size_t got = 0;
    while (got < buf.size()) {
        const ssize_t r = g_ops.read(fd, buf.data() + got, buf.size() - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            g_ops.close(fd);
            *error = fail("read", path, e);
            return ReadResult::Failed;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    g_ops.close(fd);
    *size = got;
    if (got == MEMCARD_BYTES) std::memcpy(out, buf.data(), MEMCARD_BYTES);
    return ReadResult::Ok;
}

// The folder's text as given, then "/cardN.mcd": the path that every report and the debug
// reply show is the one a reader forms from the folder setting. A folder written with a
// trailing "/" gets a second one, which names the same file.
std::string default_path(const char *dir, int slot) {
    return std::string(dir) + "/card" + std::to_string(slot + 1) + ".mcd";
}

void release_card(MemcardSlot &c) {
    platform_owner_lock_release(c.lock_fd);
    c.lock_fd = -1;
    c.held_target.clear();
    c.held_elsewhere = false;
}

// The owner lock of the file a slot's path names (links followed, so two names of one card share
// it). Taken, or refused because another copy of the program (or the other slot) holds it: then
// the slot is empty for this run, as for a card file that cannot be opened (the game finds no
// card), the file is never read or written, and the line saying so reaches the front end. Any
// other failure (a folder that cannot be written, a file system without locks) leaves the card
// as it was before there were locks. What is no card file at all (a folder, a FIFO) is never
// read or written and is not held. Answers the card file's path (links followed), empty for no
// file.
std::string hold_card(int slot) {
    MemcardSlot &c = cards[slot];
    release_card(c);
    std::string target;
    FileError ignored;
    if (!card_target(c.path, target, &ignored)) return {};
    c.lock_fd = platform_owner_lock_take((target + ".lock").c_str());
    if (c.lock_fd >= 0) c.held_target = target;
    if (c.lock_fd >= 0 || errno != EWOULDBLOCK) return target;
    c.held_elsewhere = true;
    c.present = 0;
    c.dirty = 0;
    // Both slots named one file: the card is in the other slot, not in another program.
    const MemcardSlot &other = cards[1 - slot];
    const std::string holder = other.lock_fd >= 0 && other.held_target == target
                                   ? "is the card in memory card " + std::to_string(2 - slot)
                                   : "is in use by another copy of the program";
    report_text(slot, "\"" + c.path + "\" " + holder + "; the slot stays empty and the file untouched");
    return target;
}

void clear_slot(int slot) {
    MemcardSlot &c = cards[slot];
    release_card(c);
    platform_zero_static(c.image, sizeof c.image);
    c.path.clear();
    c.present = 0;
    c.dirty = 0;
    c.last_failure.clear();
}

// Loads the bound file; a missing file (and only a missing one) becomes a new formatted card.
// A card another copy of the program holds stays out of the slot.
void load_slot_file(int slot) {
    MemcardSlot &c = cards[slot];
    const std::string target = hold_card(slot);
    if (c.held_elsewhere) return;
    if (!target.empty()) platform_publish_sweep(target);
    size_t size = 0;
    FileError e;
    switch (read_card_file(c.path, c.image, &size, &e)) {
        case ReadResult::Ok:
            c.present = size == MEMCARD_BYTES;
            if (!c.present)
                report_text(slot, "\"" + c.path + "\" is " + (size > MEMCARD_BYTES ? "larger" : "smaller") +
                                      " than a 131072-byte card image; the slot stays empty and the file untouched");
            break;
        case ReadResult::Missing:
            memcard_format(c.image);
            c.present = publish(c.path, c.image, MEMCARD_BYTES, &e) ? 1 : 0;
            if (!c.present) report(slot, "cannot create", e);
            break;
        case ReadResult::Failed:
            c.present = 0;
            if (!e.what.empty())
                report_text(slot, "\"" + c.path + "\" " + e.what + "; the slot stays empty and the file untouched");
            else
                report(slot, "cannot read", e);
            break;
    }
    c.dirty = 0;
}

// A card that cannot be loaded for want of memory is a card that could not be read: the slot
// stays empty and its file as it was (a missing one is not created, since everything the
// creation allocates comes before its file exists), with a line when one can still be made.
void load_slot(int slot) {
    MemcardSlot &c = cards[slot];
    if (answer_or(false, [&] {
            load_slot_file(slot);
            return true;
        }))
        return;
    c.present = 0;
    c.dirty = 0;
    answer_or(false, [&] {
        report_text(slot, "\"" + c.path + "\" cannot be loaded: out of memory; the slot stays empty");
        return true;
    });
}

bool valid_slot(int slot) { return slot == 0 || slot == 1; }

// The card file at the slot's path again; true when it holds a whole card, which the image
// then holds. Any failure leaves the image as it was.
bool reread_slot(MemcardSlot &c) {
    return answer_or(false, [&] {
        size_t size = 0;
        FileError e;
        return read_card_file(c.path, c.image, &size, &e) == ReadResult::Ok && size == MEMCARD_BYTES;
    });
}

// The summary of a file that could not be read: it does not exist as far as the caller knows.
void empty_summary(MemcardSummary *out) {
    std::memset(out, 0, sizeof *out);
    out->total_blocks = 15;
}

}  // namespace

extern "C" {

void memcard_format(u8 *image) {
    std::memset(image, 0, MEMCARD_BYTES);
    auto frame = [image](int n) { return image + n * MEMCARD_SECTOR_BYTES; };
    auto seal = [](u8 *f) {
        u8 x = 0;
        for (u32 i = 0; i < MEMCARD_SECTOR_BYTES - 1; ++i) x ^= f[i];
        f[MEMCARD_SECTOR_BYTES - 1] = x;
    };
    frame(0)[0] = 'M';
    frame(0)[1] = 'C';
    seal(frame(0));
    for (int n = 1; n <= 15; ++n) {
        u8 *f = frame(n);
        f[0] = 0xA0;
        f[8] = 0xFF;
        f[9] = 0xFF;
        seal(f);
    }
    for (int n = 16; n <= 35; ++n) {
        u8 *f = frame(n);
        std::memset(f, 0xFF, 4);
        f[8] = 0xFF;
        f[9] = 0xFF;
        seal(f);
    }
    std::memcpy(frame(63), frame(0), MEMCARD_SECTOR_BYTES);
    std::memset(frame(64), 0xFF, MEMCARD_BYTES - 64 * MEMCARD_SECTOR_BYTES);
}

int memcard_ensure_dir(const char *path) {
    if (!path || !*path) return 0;
    return answer_or(-1, [&] {
        std::string p(path);
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        std::error_code ec;
        std::filesystem::create_directories(p, ec);
        return std::filesystem::is_directory(p, ec) ? 0 : -1;
    });
}

void memcard_init_slots(const char *dir, const MemcardSlotPaths *paths) {
    clear_slot(0);
    clear_slot(1);
    const bool have_dir = dir && *dir;
    if (have_dir && memcard_ensure_dir(dir) != 0)
        answer_or(false, [&] {
            emit_line(-1, std::string("cannot create the memory-card folder \"") + dir + "\"");
            return true;
        });
    for (int slot = 0; slot < 2; ++slot) {
        const char *explicit_path = nullptr;
        if (paths) {
            if (!(slot == 0 ? paths->slot1_inserted : paths->slot2_inserted)) continue;
            explicit_path = slot == 0 ? paths->slot1_path : paths->slot2_path;
        }
        if (!(explicit_path && *explicit_path) && !have_dir) continue;
        // Paths are bound whole, however long: a cut path names another file, and the card
        // would be read from and written to that one. A path that cannot be copied leaves the
        // slot unbound and empty.
        const bool bound = answer_or(false, [&] {
            cards[slot].path = explicit_path && *explicit_path ? std::string(explicit_path) : default_path(dir, slot);
            return true;
        });
        if (bound) load_slot(slot);
    }
}

void memcard_init(const char *dir) { memcard_init_slots(dir, nullptr); }

int memcard_is_present(int slot) { return valid_slot(slot) ? cards[slot].present : 0; }

int memcard_read_sector(int slot, u32 sector, u8 *buf) {
    if (!valid_slot(slot) || sector >= MEMCARD_SECTORS || !cards[slot].present || !buf) return -1;
    std::memcpy(buf, cards[slot].image + sector * MEMCARD_SECTOR_BYTES, MEMCARD_SECTOR_BYTES);
    return 0;
}

int memcard_write_sector(int slot, u32 sector, const u8 *buf) {
    if (!valid_slot(slot) || sector >= MEMCARD_SECTORS || !cards[slot].present || !buf) return -1;
    std::memcpy(cards[slot].image + sector * MEMCARD_SECTOR_BYTES, buf, MEMCARD_SECTOR_BYTES);
    cards[slot].dirty = 1;
    return 0;
}

int memcard_flush(int slot) {
    if (!valid_slot(slot)) return -1;
    MemcardSlot &c = cards[slot];
    if (!c.dirty || c.path.empty()) return 0;
    // Another copy of the program holds the card: its file is that copy's to write.
    if (c.held_elsewhere) return 0;
    // A write that cannot be made for want of memory did not happen: the card stays dirty and
    // the next flush tries again.
    const bool written = answer_or(false, [&] {
        FileError e;
        if (publish(c.path, c.image, MEMCARD_BYTES, &e)) return true;
        report(slot, "cannot write", e);
        return false;
    });
    if (!written) return -1;
    c.dirty = 0;
    c.last_failure.clear();
    return 0;
}

void memcard_flush_all(void) {
    memcard_flush(0);
    memcard_flush(1);
}

int memcard_format_file(const char *path) {
    if (!path || !*path) return -1;
    return answer_or(-1, [&] {
        std::vector<u8> image(MEMCARD_BYTES);
        memcard_format(image.data());
        FileError e;
        if (publish(path, image.data(), image.size(), &e)) return 0;
        report(-1, "cannot write memory card", e);
        return -1;
    });
}

int memcard_summary_path(const char *path, MemcardSummary *out) {
    if (!out) return -1;
    empty_summary(out);
    if (!path || !*path) return 0;
    // A path that cannot be held for the open is a file that could not be opened.
    const int fd = answer_or(-1, [&] { return platform_open_regular(path, ~u64{0}, nullptr); });
    if (fd < 0) return 0;
    // A file whose bytes cannot be buffered is a file that could not be read.
    std::vector<u8> buf;
    if (!answer_or(false, [&] {
            buf.resize(MEMCARD_BYTES + 1);
            return true;
        })) {
        g_ops.close(fd);
        return 0;
    }
    out->exists = 1;
    struct stat st{};
    if (::fstat(fd, &st) == 0) out->mtime = static_cast<s64>(st.st_mtime);
    size_t got = 0;
    while (got < buf.size()) {
        const ssize_t r = g_ops.read(fd, buf.data() + got, buf.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    g_ops.close(fd);
    out->bytes_read = got;
    out->valid = got == MEMCARD_BYTES && buf[0] == 'M' && buf[1] == 'C';
    if (out->valid) {
        for (int n = 1; n <= 15; ++n) {
            const bool used = (buf[n * MEMCARD_SECTOR_BYTES] >> 4) == 0x5;
            out->used_flags[n - 1] = used ? 1 : 0;
            out->used_blocks += used ? 1 : 0;
        }
    }
    return 0;
}

int memcard_export_raw(int slot, u8 *dst) {
    if (!valid_slot(slot) || !dst || !cards[slot].present) return -1;
    std::memcpy(dst, cards[slot].image, MEMCARD_BYTES);
    return 0;
}

int memcard_import_raw(int slot, const u8 *src) {
    if (!valid_slot(slot) || !src || cards[slot].path.empty() || cards[slot].held_elsewhere) return -1;
    std::memcpy(cards[slot].image, src, MEMCARD_BYTES);
    cards[slot].present = 1;
    cards[slot].dirty = 1;
    // The card is imported either way; a write that fails leaves it dirty for the next flush.
    memcard_flush(slot);
    return 0;
}

int memcard_rebind_dir(const char *dir) {
    if (!dir || !*dir) return -1;
    return answer_or(-1, [&] {
        if (memcard_ensure_dir(dir) != 0) {
            emit_line(-1, std::string("cannot create the memory-card folder \"") + dir + "\"");
            return -1;
        }
        // Both destinations are made before any slot changes.
        std::string dest[2] = {default_path(dir, 0), default_path(dir, 1)};
        int result = 0;
        for (int slot = 0; slot < 2; ++slot) {
            MemcardSlot &c = cards[slot];
            if (c.path.empty()) continue;
            if (dest[slot] != c.path) {
                // A card is never written over a file already there: that file may be another
                // card, and replacing it would lose its saves.
                struct stat st{};
                if (c.present && ::lstat(dest[slot].c_str(), &st) == 0) {
                    report_text(slot, "\"" + dest[slot] +
                                          "\" already exists and is not replaced; the card stays at \"" + c.path + "\"");
                    result = -1;
                    continue;
                }
                c.path.swap(dest[slot]);
                hold_card(slot);
            }
            // A slot without a card holds no card image: it moves its binding, and writes
            // nothing the next start would load as a blank card. A failed write leaves the card
            // dirty for the next flush.
            if (!c.present) continue;
            c.dirty = 1;
            memcard_flush(slot);
        }
        return result;
    });
}

int memcard_rebind_paths(const char *path0, const char *path1) {
    // The card held is the one the slot is bound to.
    return answer_or(0, [&] {
        const char *given[2] = {path0, path1};
        for (int slot = 0; slot < 2; ++slot) {
            if (!given[slot] || !*given[slot]) continue;
            cards[slot].path = given[slot];
            hold_card(slot);
        }
        return 0;
    });
}

int memcard_rebind_path(int slot, const char *path) {
    if (!valid_slot(slot)) return -1;
    MemcardSlot &c = cards[slot];
    if (!path || !*path) {
        release_card(c);
        c.path.clear();
        c.present = 0;
        c.dirty = 0;
        return 0;
    }
    c.path = path;
    const size_t cut = c.path.rfind('/');
    if (cut != std::string::npos && cut > 0) memcard_ensure_dir(c.path.substr(0, cut).c_str());
    answer_or(false, [&] {
        hold_card(slot);
        return true;
    });
    return 0;
}

int memcard_reload_bound(void) {
    for (int slot = 0; slot < 2; ++slot) {
        MemcardSlot &c = cards[slot];
        c.present = 0;
        c.dirty = 0;
        if (!c.path.empty() && !c.held_elsewhere) c.present = reread_slot(c) ? 1 : 0;
    }
    return 0;
}

int memcard_debug_info(int slot, const char **out_path, u8 out_first_bytes[2], s32 *out_present, s32 *out_dirty) {
    if (!valid_slot(slot)) return -1;
    const MemcardSlot &c = cards[slot];
    if (out_path) *out_path = c.path.c_str();
    if (out_first_bytes) {
        out_first_bytes[0] = c.image[0];
        out_first_bytes[1] = c.image[1];
    }
    if (out_present) *out_present = c.present;
    if (out_dirty) *out_dirty = c.dirty;
    return 0;
}

u32 memcard_debug_read_buffer(int slot, u32 offset, u32 len, u8 *dst) {
    if (!valid_slot(slot) || !cards[slot].present || offset > 0x1FFFF || len == 0 || !dst) return 0;
    const u32 n = len < MEMCARD_BYTES - offset ? len : MEMCARD_BYTES - offset;
    std::memcpy(dst, cards[slot].image + offset, n);
    return n;
}

void memcard_set_file_ops(const MemcardFileOps *ops) { g_ops = ops ? *ops : k_system_ops; }

void memcard_set_report_hook(MemcardReportFn fn) { s_report_hook = fn; }

}  // extern "C"
