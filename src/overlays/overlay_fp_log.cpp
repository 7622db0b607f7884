// Overlay fingerprints (PSX_OVERLAY_FP_LOG): one record per candidate call, interpreted or
// native, with the registers going in and coming out and their CRCs, kept in a ring of the last
// 65,536 calls and written as JSON on request. The ring (about 19 MB) is a fixed table whose
// pages cost nothing until written, so a record never allocates: a call in the dispatcher
// cannot fail for want of memory.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/time/cycles.h"
#include "core/trace/ring_storage.h"
#include "util/hash.h"
#include "overlays/overlay_dumps.h"
#include "overlays/overlay_loader.h"
#include "platform/env.h"
#include "platform/file_output.h"
#include "util/debug_text.h"

namespace {

constexpr u64 kRing = 65536;

struct FpRecord {
    u64 seq, cycle;
    u32 pc, in_crc, out_crc;
    s32 native;
    u32 in_regs[34], out_regs[34];
};

RingStorage<FpRecord, kRing> s_fp;
u64 s_fp_seq = 0;

void regs_of(u32 out[34], const u32 gpr[32], u32 hi, u32 lo) {
    std::memcpy(out, gpr, 32 * sizeof(u32));
    out[32] = hi;
    out[33] = lo;
}

// CRC-32 over r1..r31, HI and LO.
u32 regs_crc(const u32 regs[34]) { return crc32_compute(regs + 1, 33 * sizeof(u32)); }

void write_regs(std::string &out, const u32 regs[34]) {
    char text[34 * 13 + 1];
    size_t n = 0;
    for (int i = 0; i < 34; ++i)
        n += static_cast<size_t>(std::snprintf(text + n, sizeof text - n, "%s\"0x%08X\"", i == 0 ? "" : ",", regs[i]));
    out.append(text, n);
}

}  // namespace

extern "C" {

int overlay_fp_enabled(void) {
    static const int enabled = [] {
        const char *v = platform_env_get("PSX_OVERLAY_FP_LOG");
        return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0 ? 1 : 0;
    }();
    return enabled;
}

u32 overlay_fp_log(u32 target, const OverlayRegsSnapshot *snap, CPUState *cpu, int handled) {
    if (snap == nullptr || cpu == nullptr) return 0;
    FpRecord &r = s_fp[s_fp_seq % kRing];
    r.seq = s_fp_seq++;
    r.cycle = psx_get_cycle_count();
    r.pc = target & 0x1FFFFFFFu;
    r.native = handled ? 1 : 0;
    regs_of(r.in_regs, snap->gpr, snap->hi, snap->lo);
    regs_of(r.out_regs, cpu->gpr, cpu->hi, cpu->lo);
    r.in_crc = regs_crc(r.in_regs);
    r.out_crc = regs_crc(r.out_regs);
    return r.out_crc;
}

u32 overlay_regs_crc(const CPUState *cpu) {
    if (cpu == nullptr) return 0;
    u32 regs[34];
    regs_of(regs, cpu->gpr, cpu->hi, cpu->lo);
    return regs_crc(regs);
}

int overlay_loader_write_fp_file(const char *path, char *why, size_t why_size) {
    if (path == nullptr) return -1;
    const u64 count = s_fp_seq < kRing ? s_fp_seq : kRing;
    PlatformWriteFailure failure;
    try {
        // Built whole first: the file is published complete or not at all.
        std::string text;
        text.reserve(static_cast<size_t>(count) * 1040 + 4);
        text += "[";
        for (u64 i = 0; i < count; ++i) {
            const FpRecord &r = s_fp[(s_fp_seq - count + i) % kRing];
            debug_text_appendf(text,
                               "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                               "\"native\":%d,\"in_regs\":[",
                               i == 0 ? "" : ",\n", static_cast<unsigned long long>(r.seq),
                               static_cast<unsigned long long>(r.cycle), r.pc, r.in_crc, r.out_crc, r.native);
            write_regs(text, r.in_regs);
            text += "],\"out_regs\":[";
            write_regs(text, r.out_regs);
            text += "]}";
        }
        text += "]\n";
        if (platform_write_output(path, text, &failure)) return static_cast<int>(count);
    } catch (const std::bad_alloc &) {
        failure = {true, ENOMEM, "was not written: no memory for its text"};
    }
    if (why && why_size > 0) std::snprintf(why, why_size, "%s", platform_write_failure_text(path, failure).c_str());
    return failure.opened ? -2 : -1;
}

}  // extern "C"
