// The pack's worker thread: decodes requested replacement images into an LRU budget and
// writes handed-over dumps as PNG files, dumps first. A dump file is always complete: it is
// written under a temporary name, then moved to its final name, never over an existing file.
#include <atomic>
#include <cstdio>
#include <limits>

#include "content/duck/duck_texture_pack_state.h"
#include "content/image/image_file.h"
#include "content/png_writer.h"
#include "util/answer_or.h"
#include "platform/clock.h"
#include "platform/file_publish.h"
#include "platform/thread.h"

namespace fs = std::filesystem;

namespace duck_texture {

namespace {

// Failed and waiting entries count towards this limit too, not just decoded images.
constexpr size_t kMaxDecodes = 512;
constexpr size_t kMaxWaitingRequests = 32;
constexpr size_t kMaxQueuedDumps = 8;
constexpr u64 kMaxQueuedDumpBytes = 33554432;  // 32 MiB

// Serialises PNG writing among all packs' writers.
std::mutex png_writer_mutex;

// Widening to 64 bits before multiplying keeps large sizes from wrapping; four bytes per pixel
// match the RGBA layout.
u64 image_bytes(const Image &image) { return u64{image.width} * image.height * 4; }

// Temporary names differ between runs: the counter starts at the monotonic clock.
u64 next_dump_sequence() {
    static std::atomic<u64> dump_sequence{platform_mono_ns()};
    return dump_sequence.fetch_add(1) + 1;
}

// Erases the ready (or, with failed_too, failed) entry used longest ago; false when none.
bool erase_least_recent(Worker &w, bool failed_too) {
    auto victim = w.decodes.end();
    for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it) {
        // Waiting and decoding entries are passed over, because the worker still has to find them
        // by key.
        const bool candidate = it->second.state == kReady || (failed_too && it->second.state == kFailed);
        if (candidate && (victim == w.decodes.end() || it->second.last_use < victim->second.last_use)) victim = it;
    }
    if (victim == w.decodes.end()) return false;
    // Failed entries hold no image and so give back no bytes. An image still held by a view leaves
    // the count here, but its memory lives until the view is released.
    if (victim->second.image) w.resident_bytes -= image_bytes(*victim->second.image);
    w.decodes.erase(victim);
    return true;
}

// Writes one dump; "" on success (also when the file was already there), else the failure.
std::string write_dump(const Dump &dump) {
    const fs::path &final_path = dump.path;
    const fs::path temp_path = final_path.string() + ".partial-" + std::to_string(next_dump_sequence());
    std::error_code ec;
    fs::create_directories(final_path.parent_path(), ec);
    if (ec) return "cannot create texture dump directory: " + platform_error_text(ec.value());
    // Looking at the link itself makes even a dangling symlink count as an existing file. This
    // early test just saves the encoding; the move below is what prevents overwriting.
    if (fs::exists(fs::symlink_status(final_path, ec))) return "";
    std::FILE *file = platform_create_exclusive(temp_path.c_str());
    if (!file) return "cannot create temporary texture dump PNG";
    int written;
    {
        std::lock_guard<std::mutex> lock(png_writer_mutex);
        written = png_write_channels(file, dump.image->pixels.data(), dump.image->width, dump.image->height, 4);
    }
    // The file is closed even after a failed write, and the result matters because buffered data
    // may reach the disk only now.
    const bool closed = std::fclose(file) == 0;
    std::string failure;
    if (!written || !closed) {
        failure = "cannot write texture dump PNG";
    } else {
        // A third outcome, neither moved nor failed, leaves failure empty: the temporary file is
        // removed and the dump counts as written.
        const PublishResult moved = platform_move_noreplace(temp_path.c_str(), final_path.c_str());
        if (moved == PublishResult::moved) return "";
        if (moved == PublishResult::failed) failure = "cannot publish texture dump PNG";
    }
    // Passing an error code keeps a failed removal from throwing and hiding the real result.
    fs::remove(temp_path, ec);
    return failure;
}

// Expects the lock held and a dump waiting, and returns with the lock held again. The slow write
// runs unlocked so that other threads can go on queueing.
void take_dump(Worker &w, std::unique_lock<std::mutex> &lock) {
    Dump dump = std::move(w.dumps.front());
    w.dumps.pop_front();
    // Set under the same lock as the pop, so worker_wait_idle can't mistake an empty queue for a
    // finished write.
    w.busy = true;
    // The pop freed a queue slot, which a thread blocked in worker_queue_dump may be waiting for.
    w.condition.notify_all();
    lock.unlock();
    std::string failure;
    // An exception leaving the thread would end the process, so it becomes an error text instead.
    try {
        failure = write_dump(dump);
    } catch (const std::exception &e) {
        failure = e.what();
    } catch (...) {
        failure = "texture dump allocation failed";
    }
    lock.lock();
    // Moved, not copied: storing the text needs no memory, so no failure leaves the worker.
    if (!failure.empty()) w.error = std::move(failure);
    // The bytes are returned after the write, so the image being written still counts against the
    // 32 MiB limit.
    w.queued_dump_bytes -= image_bytes(*dump.image);
    w.busy = false;
    lock.unlock();
    // Waiters differ, some wanting queue room and others an idle worker, so all are woken to test
    // their own condition.
    w.condition.notify_all();
    lock.lock();
}

void take_request(Worker &w, std::unique_lock<std::mutex> &lock) {
    const u64 key = w.requests.front();
    w.requests.pop_front();
    auto it = w.decodes.find(key);
    if (it == w.decodes.end()) return;
    it->second.state = kDecoding;
    // A path that cannot be copied fails the entry as any decode failure does; nothing may
    // leave the worker's thread.
    std::string path;
    if (!answer_or(false, [&] {
            path = it->second.path;
            return true;
        })) {
        it->second.state = kFailed;
        return;
    }
    // The budget is read under the lock for the loader's use; it may change during the load, so
    // the final check reads it again.
    const u64 budget = w.decode_budget;
    lock.unlock();
    if (auto hook = g_worker_before_decode.load()) hook(key);
    std::shared_ptr<Image> image = texture_image_load_file(path.c_str(), budget, false);
    lock.lock();
    // The map may have changed while unlocked, so the old iterator can't be trusted.
    it = w.decodes.find(key);
    if (it == w.decodes.end()) return;
    if (!image) {
        it->second.state = kFailed;
        return;
    }
    const u64 bytes = image_bytes(*image);
    // Ready images make way, oldest use first: with a budget of 64 MiB and 60 resident, an 8 MiB
    // image needs them cut to 56. This entry is still decoding, so it can't evict itself.
    while (w.resident_bytes + bytes > w.decode_budget) {
        if (!erase_least_recent(w, false)) break;
        ++w.decode_evictions;
    }
    // Evictions may have rehashed the map.
    it = w.decodes.find(key);
    // Reached when evicting every ready image was not enough, or when the budget has shrunk below
    // this one image.
    if (w.resident_bytes + bytes > w.decode_budget) {
        it->second.state = kFailed;
        return;
    }
    w.resident_bytes += bytes;
    it->second.image = std::move(image);
    it->second.state = kReady;
    ++w.use_clock;
    ++w.decoded_images;
    it->second.last_use = w.use_clock;
}

// The lock is held here except while waiting and inside the two steps, which release it for slow
// work.
void worker_main(Worker &w) {
    platform_thread_lower_priority();
    platform_thread_set_name("qm-duck-tex");
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        if (!w.stop) w.condition.wait(lock, [&] { return w.stop || !w.requests.empty() || !w.dumps.empty(); });
        // On stop the queued dumps are still written, but waiting decode requests are abandoned.
        if (w.stop && w.dumps.empty()) return;
        if (!w.dumps.empty())
            take_dump(w, lock);
        else
            take_request(w, lock);
    }
}

}  // namespace

// When set, this is called on the worker's thread with the key, without the lock, just before the
// image file is loaded.
std::atomic<void (*)(u64 key)> g_worker_before_decode{nullptr};

// Both callers hold the worker's mutex, which keeps a pack from starting its thread twice. A new
// thread waits for that mutex before it looks at the queues.
bool worker_ensure_running(DuckTexturePack &pack) {
    Worker &w = pack.worker;
    if (w.thread.joinable()) return true;
    static bool said = false;
    if (platform_thread_start_named(w.thread, "texture worker", [&w] { worker_main(w); }, &said)) return true;
    w.error = "cannot start texture worker";
    return false;
}

bool worker_queue_dump(DuckTexturePack &pack, Dump dump, std::string &why) {
    Worker &w = pack.worker;
    std::unique_lock<std::mutex> lock(w.mutex);
    if (!worker_ensure_running(pack)) {
        why = w.error;
        return false;
    }
    const u64 bytes = image_bytes(*dump.image);
    // Blocks the caller while the queue is full. A stored error also ends the wait, so a failed
    // write turns later dumps away.
    w.condition.wait(lock, [&] {
        return !w.error.empty() ||
               (w.dumps.size() < kMaxQueuedDumps && w.queued_dump_bytes + bytes <= kMaxQueuedDumpBytes);
    });
    if (!w.error.empty()) {
        why = w.error;
        return false;
    }
    w.queued_dump_bytes += bytes;
    w.dumps.push_back(std::move(dump));
    w.condition.notify_one();
    return true;
}

bool worker_wait_idle(DuckTexturePack &pack) {
    Worker &w = pack.worker;
    std::unique_lock<std::mutex> lock(w.mutex);
    // Decode requests are ignored; idle means that no dump is queued or being written.
    if (w.dumps.empty() && !w.busy) return true;
    // With no thread to empty the queue the wait would not end, so this reports false.
    if (!w.thread.joinable()) return false;
    w.condition.wait(lock, [&] { return w.dumps.empty() && !w.busy; });
    return true;
}

void worker_stop(Worker &w) {
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // Changing the flag under the mutex keeps the worker from missing it between testing its
        // condition and going to sleep.
        w.stop = true;
    }
    w.condition.notify_all();
    if (w.thread.joinable()) w.thread.join();
}

std::string worker_error(Worker &w) {
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.error;
}

}  // namespace duck_texture

using namespace duck_texture;

extern "C" int duck_texture_pack_request_decode(DuckTexturePack *pack, u64 key) {
    // Keys count from 1, so key 1 means entries[0], and 0 is not a valid key.
    if (!pack || key == 0 || key > pack->entries.size() || pack->entries[key - 1].ambiguous) return -1;
    Worker &w = pack->worker;
    try {
        std::unique_lock<std::mutex> lock(w.mutex);
        const auto found = w.decodes.find(key);
        if (found != w.decodes.end()) {
            // Asking again renews the last use, which protects a wanted image from being evicted
            // next.
            found->second.last_use = ++w.use_clock;
            return found->second.state == kReady ? 1 : found->second.state == kFailed ? -1 : 0;
        }
        if (w.decode_budget == 0) return -1;
        // This 0 looks like a pending decode but records nothing, so the caller has to ask again.
        if (w.requests.size() >= kMaxWaitingRequests) return 0;
        // Failed entries may go as well, and a key dropped this way can be tried afresh.
        if (w.decodes.size() >= kMaxDecodes && !erase_least_recent(w, true)) return 0;
        if (!worker_ensure_running(*pack)) return -1;
        Decode decode;
        // The path is copied, so the worker's thread has no need to read the pack's entries.
        decode.path = pack->entries[key - 1].path;
        const auto entry = w.decodes.emplace(key, std::move(decode)).first;
        try {
            w.requests.push_back(key);
        } catch (...) {
            // An entry the worker was never asked for would stay queued for ever.
            w.decodes.erase(entry);
            throw;
        }
        lock.unlock();
        w.condition.notify_one();
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" int duck_texture_pack_acquire_decoded(DuckTexturePack *pack, u64 key, DuckTexturePixels *view) {
    if (!view) return -1;
    *view = DuckTexturePixels{};
    if (!pack) return -1;
    Worker &w = pack->worker;
    try {
        std::lock_guard<std::mutex> lock(w.mutex);
        const auto found = w.decodes.find(key);
        if (found == w.decodes.end()) return 0;
        Decode &d = found->second;
        if (d.state == kFailed) return -1;
        if (d.state != kReady) return 0;
        // The extra shared reference keeps the pixels valid after an eviction, until
        // duck_texture_pixels_release. It is allocated before the view is filled, so a failure
        // leaves the view empty.
        auto holder = std::make_unique<std::shared_ptr<const Image>>(d.image);
        d.last_use = ++w.use_clock;
        view->pixels = d.image->pixels.data();
        view->width = d.image->width;
        view->height = d.image->height;
        // The stride is in bytes: a width of 256 gives 1024.
        view->stride = d.image->width * 4;
        view->holder = holder.release();
        return 1;
    } catch (...) {
        return -1;
    }
}

extern "C" void duck_texture_pixels_release(DuckTexturePixels *view) {
    if (!view) return;
    // Takes the reference back and drops it on return. The view is cleared meanwhile, so releasing
    // it twice, or after a failed acquire, does nothing.
    std::unique_ptr<std::shared_ptr<const Image>> holder(static_cast<std::shared_ptr<const Image> *>(view->holder));
    *view = DuckTexturePixels{};
}

extern "C" void duck_texture_pack_set_decode_budget(DuckTexturePack *pack, u64 bytes) {
    if (!pack) return;
    Worker &w = pack->worker;
    std::lock_guard<std::mutex> lock(w.mutex);
    // A smaller budget takes effect at once through the loop below, and with 0 new keys are
    // refused by the request function.
    w.decode_budget = bytes;
    while (w.resident_bytes > w.decode_budget && erase_least_recent(w, false)) ++w.decode_evictions;
}
