// The host profiler's sampler and the host_profile row that bins its samples. The sampler of
// this system takes none; the binning is shown on samples the test serves in its place
// (host_sampler_seq and host_sampler_get are wrapped at link time, tests/diag/CMakeLists.txt).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/debug_hooks.h"
#include "diag/debug_commands.h"
#include "diag/host_sampler.h"
#include "json_reader.h"

namespace {

// Samples served in place of the sampler's while the list is not empty (sample number i is
// element i).
std::vector<HostSample> s_served;

}  // namespace

extern "C" u64 __real_host_sampler_seq(void);
extern "C" int __real_host_sampler_get(u64 seq, HostSample *out);
extern "C" u64 __wrap_host_sampler_seq(void) {
    return s_served.empty() ? __real_host_sampler_seq() : s_served.size();
}
extern "C" int __wrap_host_sampler_get(u64 seq, HostSample *out) {
    if (s_served.empty()) return __real_host_sampler_get(seq, out);
    if (!out || seq >= s_served.size()) return 0;
    *out = s_served[seq];
    return 1;
}

namespace {

qmtest::Json profile(const std::string &keys) {
    debug_reply_begin();
    debug_run_line(("{\"id\":3,\"cmd\":\"host_profile\"" + keys + "}").c_str());
    debug_reply_end();
    qmtest::Json j;
    EXPECT_TRUE(qmtest::json_parse(debug_reply_text(), &j)) << debug_reply_text();
    return j;
}

// The "top" array as address and count pairs.
std::vector<std::pair<std::string, unsigned long long>> top_of(const qmtest::Json &r) {
    std::vector<std::pair<std::string, unsigned long long>> out;
    for (const qmtest::Json &bin : r["top"].items) out.emplace_back(bin[0].text, bin[1].u64());
    return out;
}

// Serves samples in place of the sampler for one test.
struct ServedSamples {
    explicit ServedSamples(std::vector<HostSample> s) { s_served = std::move(s); }
    ~ServedSamples() { s_served.clear(); }
};

TEST(HostSampler, TakesNoSamplesAndAnswersNone) {
    host_sampler_start();
    EXPECT_EQ(host_sampler_supported(), 0);
    EXPECT_EQ(host_sampler_image_base(), 0u);
    EXPECT_EQ(__real_host_sampler_seq(), 0u);
    HostSample s{7, 8, 9};
    EXPECT_EQ(__real_host_sampler_get(0, &s), 0);
    EXPECT_EQ(s.addr, 7u);
    EXPECT_EQ(__real_host_sampler_get(0, nullptr), 0);

    const qmtest::Json r = profile("");
    EXPECT_EQ(r.keys(), (std::vector<std::string>{"id", "ok", "supported", "seq", "image_base", "samples", "unbinned", "top"}));
    EXPECT_EQ(r["supported"].u64(), 0u);
    EXPECT_EQ(r["seq"].u64(), 0u);
    EXPECT_EQ(r["image_base"].text, "0x0");
    EXPECT_EQ(r["samples"].u64(), 0u);
    EXPECT_TRUE(r["top"].items.empty());
}

TEST(HostProfile, BinsByAddressBusiestFirst) {
    // 0x30 three times, 0x10 and 0x20 twice each (0x10 opened first), 0x40 once.
    const u64 addrs[] = {0x10, 0x30, 0x20, 0x30, 0x10, 0x20, 0x30, 0x40};
    std::vector<HostSample> s;
    for (u64 a : addrs) s.push_back(HostSample{a, 5, 1});
    ServedSamples served(s);
    qmtest::Json r = profile("");
    EXPECT_EQ(r["seq"].u64(), 8u);
    EXPECT_EQ(r["samples"].u64(), 8u);
    EXPECT_EQ(r["unbinned"].u64(), 0u);
    using Top = std::vector<std::pair<std::string, unsigned long long>>;
    EXPECT_EQ(top_of(r), (Top{{"0x30", 3}, {"0x10", 2}, {"0x20", 2}, {"0x40", 1}}));
    // "top" is clamped to 1..400; "since" starts at that sample.
    EXPECT_EQ(top_of(profile(",\"top\":0")), (Top{{"0x30", 3}}));
    r = profile(",\"since\":6");
    EXPECT_EQ(r["samples"].u64(), 2u);
    EXPECT_EQ(top_of(r), (Top{{"0x30", 1}, {"0x40", 1}}));
}

TEST(HostProfile, FramesAndPassSelectSamples) {
    const u64 saved_frame = s_frame_count;
    const u64 frame = s_frame_count = 1000;
    std::vector<HostSample> s = {{0x10, static_cast<u32>(frame - 50), 0}, {0x20, static_cast<u32>(frame - 5), 0},
                                 {0x30, static_cast<u32>(frame - 5), 2}, {0x40, static_cast<u32>(frame), 2}};
    ServedSamples served(s);
    using Top = std::vector<std::pair<std::string, unsigned long long>>;
    EXPECT_EQ(top_of(profile(",\"frames\":10")), (Top{{"0x20", 1}, {"0x30", 1}, {"0x40", 1}}));
    EXPECT_EQ(top_of(profile(",\"pass\":2")), (Top{{"0x30", 1}, {"0x40", 1}}));
    const qmtest::Json r = profile(",\"frames\":10,\"pass\":0");
    EXPECT_EQ(r["samples"].u64(), 1u);
    EXPECT_EQ(top_of(r), (Top{{"0x20", 1}}));
    s_frame_count = saved_frame;
}

TEST(HostProfile, KeepsTheLastRingAndCountsAddressesPastTheBins) {
    // 70,000 samples ever taken: only the last 65,536 are held. Among them 4,100 distinct
    // addresses: the four opened last find no bin.
    std::vector<HostSample> s(70000);
    for (u64 i = 0; i < s.size(); ++i) s[i] = HostSample{i < 70000 - 65536 ? 0x999999 : 0x1000 + i % 4100, 0, 0};
    ServedSamples served(s);
    const qmtest::Json r = profile(",\"top\":1");
    EXPECT_EQ(r["seq"].u64(), 70000u);
    EXPECT_EQ(r["samples"].u64(), 65536u);
    // Every address past the first 4,096 opened goes unbinned, however often it comes.
    u64 unbinned = 0;
    for (u64 i = 70000 - 65536; i < 70000; ++i) unbinned += (i - (70000 - 65536)) % 4100 >= 4096 ? 1 : 0;
    EXPECT_EQ(r["unbinned"].u64(), unbinned);
    ASSERT_EQ(r["top"].items.size(), 1u);
    EXPECT_NE(r["top"][0][0].text, "0x999999");
}

}  // namespace
