// The decode cache of the hash-named pack: matched PNGs are decoded into RGBA on one worker
// thread, kept within a byte budget with least-recently-used eviction, and lent to draws
// through holders that keep the pixels alive whatever the cache does meanwhile.
//
// The draw path never waits: a key not decoded yet answers "pending" and the draw uses the
// texture VRAM holds until a later draw finds the image ready.

#include "content/hash_pack/hd_texture_pack_internal.h"
#include "content/image/image_file.h"
#include "util/answer_or.h"
#include "platform/thread.h"

namespace hd_pack {
namespace {

constexpr size_t kMaxWaiting = 32;

struct PixelHolder {
    std::shared_ptr<const DecodedImage> image;
};

// Drops the least recently used ready images until `needed` more bytes fit the budget or no
// ready image is left. Called under the lock.
void evict(DecodeCache &c, u64 needed) {
    while (c.budget < needed + c.cached_bytes) {
        auto victim = c.items.end();
        for (auto it = c.items.begin(); it != c.items.end(); ++it)
            if (it->second.state == kReady && (victim == c.items.end() || it->second.last_use < victim->second.last_use))
                victim = it;
        if (victim == c.items.end()) return;
        c.cached_bytes -= victim->second.bytes;
        c.items.erase(victim);
    }
}

void decode_worker(DecodeCache *cache) {
    DecodeCache &c = *cache;
    platform_thread_set_name("hd-tex-decode");
    platform_thread_lower_priority();
    std::unique_lock<std::mutex> lk(c.lock);
    for (;;) {
        c.wake.wait(lk, [&] { return c.stop || !c.queue.empty(); });
        if (c.stop) return;
        const u64 key = c.queue.front();
        c.queue.pop_front();
        auto it = c.items.find(key);
        if (it == c.items.end()) continue;
        it->second.state = kDecoding;
        // A path that cannot be copied fails the entry as any decode failure does; nothing may
        // leave the worker's thread.
        std::string path;
        if (!answer_or(false, [&] {
                path = it->second.path;
                return true;
            })) {
            it->second.state = kFailed;
            continue;
        }
        const u64 budget = c.budget;
        lk.unlock();
        if (auto hook = decode_test_hooks().before_decode.load()) hook(key);
        // Only PNG content is taken: these files are PNGs by name.
        std::shared_ptr<DecodedImage> image = texture_image_load_file(path.c_str(), budget, true);
        lk.lock();
        it = c.items.find(key);  // the map may have grown meanwhile
        if (it == c.items.end()) continue;
        DecodeItem &item = it->second;
        const u64 bytes = image ? u64{image->width} * image->height * 4 : 0;
        if (image && bytes <= c.budget) evict(c, bytes);
        if (image && c.cached_bytes + bytes <= c.budget) {
            item.image = std::move(image);
            item.bytes = bytes;
            item.last_use = ++c.use_clock;
            item.state = kReady;
            c.cached_bytes += bytes;
        } else {
            item.state = kFailed;
        }
    }
}

// Starts the worker on the first queued key. When the system cannot start a thread, every
// queued key fails at once instead of waiting for ever, and a later new key tries again.
bool ensure_worker(DecodeCache &c) {
    if (c.worker_started) return true;
    bool started = false;
    static bool said = false;
    try {
        started = !decode_test_hooks().fail_worker_start.load() &&
                  platform_thread_start_named(c.worker, "texture decode", [&c] { decode_worker(&c); }, &said);
    } catch (const std::exception &) {
        started = false;
    }
    if (started) {
        c.worker_started = true;
        return true;
    }
    for (u64 key : c.queue) {
        auto it = c.items.find(key);
        if (it != c.items.end() && it->second.state == kQueued) it->second.state = kFailed;
    }
    c.queue.clear();
    return false;
}

int request_decode(HdTexturePack &pack, u32 texture_hash, u32 clut_hash) {
    const u64 key = make_key(texture_hash, clut_hash);
    const auto entry = pack.entries.find(key);
    if (entry == pack.entries.end() || entry->second.ambiguous) return -1;
    DecodeCache &c = pack.decode;
    std::lock_guard<std::mutex> g(c.lock);
    if (const auto it = c.items.find(key); it != c.items.end()) {
        switch (it->second.state) {
        case kReady:
            it->second.last_use = ++c.use_clock;
            return 1;
        case kFailed:
            return -1;
        default:
            return 0;
        }
    }
    if (c.budget == 0) return -1;
    if (c.queue.size() >= kMaxWaiting) return 0;
    try {
        DecodeItem &item = c.items[key];
        item.path = entry->second.path;
        c.queue.push_back(key);
    } catch (const std::exception &) {
        c.items.erase(key);  // the key never reached the queue
        return -1;
    }
    if (!ensure_worker(c)) return -1;
    c.wake.notify_one();
    return 0;
}

int acquire_decoded(HdTexturePack &pack, u32 texture_hash, u32 clut_hash, HdTexturePixels &out) {
    DecodeCache &c = pack.decode;
    std::lock_guard<std::mutex> g(c.lock);
    const auto it = c.items.find(make_key(texture_hash, clut_hash));
    if (it == c.items.end()) return 0;
    DecodeItem &item = it->second;
    if (item.state == kFailed) return -1;
    if (item.state != kReady || !item.image) return 0;
    std::unique_ptr<PixelHolder> holder;
    try {
        holder = std::make_unique<PixelHolder>(PixelHolder{item.image});
    } catch (const std::exception &) {
        return -1;
    }
    item.last_use = ++c.use_clock;
    const DecodedImage &image = *item.image;
    out.pixels = image.pixels.data();
    out.width = image.width;
    out.height = image.height;
    out.stride = image.width * 4;
    out.holder = holder.release();
    return 1;
}

}  // namespace

DecodeCache::~DecodeCache() {
    {
        std::lock_guard<std::mutex> g(lock);
        stop = true;
    }
    wake.notify_all();
    if (worker.joinable()) worker.join();
}

DecodeTestHooks &decode_test_hooks() {
    static DecodeTestHooks hooks;
    return hooks;
}

}  // namespace hd_pack

using namespace hd_pack;

extern "C" {

int hd_texture_pack_request_decode(HdTexturePack *pack, u32 texture_hash, u32 clut_hash) {
    return pack ? request_decode(*pack, texture_hash, clut_hash) : -1;
}

int hd_texture_pack_acquire_decoded(HdTexturePack *pack, u32 texture_hash, u32 clut_hash, HdTexturePixels *out) {
    if (!out) return -1;
    *out = HdTexturePixels{};
    return pack ? acquire_decoded(*pack, texture_hash, clut_hash, *out) : -1;
}

void hd_texture_pixels_release(HdTexturePixels *pixels) {
    if (!pixels) return;
    std::unique_ptr<PixelHolder> holder(static_cast<PixelHolder *>(pixels->holder));
    *pixels = HdTexturePixels{};
}

void hd_texture_pack_set_decode_budget(HdTexturePack *pack, u64 budget) {
    if (!pack) return;
    std::lock_guard<std::mutex> g(pack->decode.lock);
    pack->decode.budget = budget;
    evict(pack->decode, 0);
}

}  // extern "C"
