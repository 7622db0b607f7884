/*
 * Checks the launch timing scopes and the ring of records they leave: ids, parent links, label
 * cutting, overwriting, exceptions, threads and stage names. Apart from the stage-name table, each
 * test opens scopes inside a child process and then reads the records back through the snapshot
 * helper. A scope takes its id when it opens but writes its record, with the next sequence number,
 * when it closes, so nested scopes appear in the ring in closing order. The expected ids and
 * totals are absolute numbers counted from 1, which holds only while the ring starts untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/launch_timing.h"
#include "support.h"

using namespace QuillmereV4;

namespace {

// The ring lives for the whole process, so every test runs in a forked child whose ring
// has never been touched. The child's failures are printed and turn into its exit code.
void in_fresh_process(const std::function<void()> &body) {
    // A failed expectation in the child is recorded in the child's copy of the test state, which
    // the parent can't see, so it has to travel back as the exit code. A failed ASSERT only
    // returns from the body, and the check after it still reports 1.
    const qmtest::ChildResult r = qmtest::run_in_child({}, [&] {
        body();
        return testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A capacity of 0 still allocates one element, so the call gets a real array together with a zero
// capacity, a different case from passing a null array.
std::vector<HostLaunchTimingRecord> snapshot(u32 capacity, u64 *total = nullptr, u64 *overwritten = nullptr) {
    std::vector<HostLaunchTimingRecord> out(capacity ? capacity : 1);
    // The vector is first sized for the most that was asked for, then cut to the number of records
    // actually copied.
    out.resize(host_launch_timing_snapshot(out.data(), capacity, total, overwritten));
    return out;
}

}  // namespace

TEST(LaunchTiming, IdsSequenceAndNesting) {
    in_fresh_process([] {
        // Starts at a value no scope here would report, so the later check for 0 also proves that
        // the worker ran and stored its parent.
        u64 thread_parent = 99;
        {
            HostLaunchTimingScope outer(k_launch_stage_commit, "pkg", "feat");
            EXPECT_EQ(outer.scope_id(), 1u);
            EXPECT_EQ(outer.parent_id(), 0u);
            {
                HostLaunchTimingScope inner(k_launch_stage_resolve);
                inner.set_ok();
                EXPECT_EQ(inner.parent_id(), 1u);
            }
            {
                // Closed without set_ok(), so its record is expected to carry ok 0, as are those
                // of the worker and the later scope.
                HostLaunchTimingScope sibling(k_launch_stage_disc_hash);
                EXPECT_EQ(sibling.parent_id(), 1u);
            }
            // Nesting is per thread: a worker's scope has no parent while this one is open.
            std::thread([&] {
                HostLaunchTimingScope worker(k_launch_stage_overlay_worker);
                thread_parent = worker.parent_id();
            }).join();
            outer.set_ok();
        }
        EXPECT_EQ(thread_parent, 0u);
        {
            HostLaunchTimingScope later(k_launch_stage_overlay_join);
            EXPECT_EQ(later.parent_id(), 0u) << "the thread's current scope is restored on close";
        }

        // The nonzero start shows that the call itself writes 0 when nothing has been overwritten.
        u64 total = 0, overwritten = 7;
        const auto recs = snapshot(256, &total, &overwritten);
        EXPECT_EQ(total, 5u);
        EXPECT_EQ(overwritten, 0u);
        ASSERT_EQ(recs.size(), 5u);
        struct Expect {
            u64 scope_id, parent_id;
            u32 stage, ok;
        };
        // Records are written as scopes end: inner ones before their parent.
        const Expect expect[] = {{2, 1, k_launch_stage_resolve, 1},  {3, 1, k_launch_stage_disc_hash, 0},
                                 {4, 0, k_launch_stage_overlay_worker, 0}, {1, 0, k_launch_stage_commit, 1},
                                 {5, 0, k_launch_stage_overlay_join, 0}};
        for (size_t i = 0; i < recs.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(recs[i].seq, i + 1);
            EXPECT_EQ(recs[i].scope_id, expect[i].scope_id);
            EXPECT_EQ(recs[i].parent_id, expect[i].parent_id);
            EXPECT_EQ(recs[i].stage, expect[i].stage);
            EXPECT_EQ(recs[i].ok, expect[i].ok);
        }
        EXPECT_STREQ(recs[3].package, "pkg");
        EXPECT_STREQ(recs[3].feature, "feat");
        EXPECT_STREQ(recs[0].package, "");
        EXPECT_STREQ(recs[0].feature, "");
        // The parent opened first and closed last, so its span covers the child's.
        EXPECT_LE(recs[3].start_us, recs[0].start_us);
        // Start plus duration is the end of a span; the outer scope's end must not come before
        // that of the inner one.
        EXPECT_GE(recs[3].start_us + recs[3].duration_us, recs[0].start_us + recs[0].duration_us);
    });
}

TEST(LaunchTiming, LabelsAreCutAt63Bytes) {
    in_fresh_process([] {
        const std::string l63(63, 'a'), l64(64, 'b'), l70(70, 'c');
        struct Case {
            const char *package;
            const char *feature;
            const std::string package_kept, feature_kept;
            u32 truncated;
        };
        // One flag covers both labels: 63 characters fit whole, while 64 or 70 in either label
        // keep the first 63 and set it.
        const Case cases[] = {
            {l63.c_str(), nullptr, l63, "", 0},
            {l64.c_str(), "f", l64.substr(0, 63), "f", 1},
            {"p", l70.c_str(), "p", l70.substr(0, 63), 1},
        };
        for (const Case &c : cases) {
            { HostLaunchTimingScope scope(k_launch_stage_plugin_callback, c.package, c.feature); }
            // With room for one record the snapshot returns the newest, which is the scope just
            // closed, so earlier cases don't get in the way.
            const auto recs = snapshot(1);
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_EQ(std::string(recs[0].package), c.package_kept);
            EXPECT_EQ(std::string(recs[0].feature), c.feature_kept);
            EXPECT_EQ(recs[0].labels_truncated, c.truncated);
        }
    });
}

TEST(LaunchTiming, RingKeepsTheNewest256) {
    in_fresh_process([] {
        for (int i = 0; i < 300; ++i) {
            HostLaunchTimingScope scope(static_cast<u32>(i % 16));
        }
        u64 total = 0, overwritten = 0;
        auto recs = snapshot(256, &total, &overwritten);
        EXPECT_EQ(total, 300u);
        // 300 scopes in a ring of 256 lose the oldest 300 - 256 = 44, so the first record left has
        // sequence number 45.
        EXPECT_EQ(overwritten, 44u);
        ASSERT_EQ(recs.size(), 256u);
        for (size_t i = 0; i < recs.size(); ++i) {
            ASSERT_EQ(recs[i].seq, 45 + i);
            ASSERT_EQ(recs[i].scope_id, recs[i].seq);  // unnested: closing order is opening order
            // Sequence numbers start at 1 and the loop counter at 0: record 45 came from i = 44,
            // whose stage is 44 % 16 = 12.
            ASSERT_EQ(recs[i].stage, (recs[i].seq - 1) % 16);
        }
        // Capacities beyond the ring are clamped.
        EXPECT_EQ(snapshot(1000).size(), 256u);

        recs = snapshot(1);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].seq, 300u);
        // A small capacity selects the newest records but still lists them oldest first: 298, 299,
        // 300.
        recs = snapshot(3);
        ASSERT_EQ(recs.size(), 3u);
        EXPECT_EQ(recs[0].seq, 298u);
        EXPECT_EQ(recs[2].seq, 300u);

        // Without an array nothing is copied but the totals are still reported.
        total = overwritten = 0;
        EXPECT_EQ(host_launch_timing_snapshot(nullptr, 256, &total, &overwritten), 0u);
        EXPECT_EQ(total, 300u);
        EXPECT_EQ(overwritten, 44u);
        EXPECT_EQ(host_launch_timing_snapshot(nullptr, 0, nullptr, nullptr), 0u);
        EXPECT_EQ(snapshot(0).size(), 0u);
    });
}

TEST(LaunchTiming, StageLeftByAnExceptionIsRecorded) {
    in_fresh_process([] {
        try {
            HostLaunchTimingScope outer(k_launch_stage_derived_disc);
            HostLaunchTimingScope inner(k_launch_stage_build_disc_index);
            // Unwinding destroys the inner scope before the outer one, so the inner record comes
            // first, and neither scope reached set_ok().
            throw std::runtime_error("disk full");
        } catch (const std::runtime_error &) {
        }
        u64 total = 0;
        const auto recs = snapshot(256, &total);
        ASSERT_EQ(total, 2u);
        EXPECT_EQ(recs[0].stage, static_cast<u32>(k_launch_stage_build_disc_index));
        EXPECT_EQ(recs[1].stage, static_cast<u32>(k_launch_stage_derived_disc));
        EXPECT_EQ(recs[0].ok, 0u);
        EXPECT_EQ(recs[1].ok, 0u);
        HostLaunchTimingScope after(k_launch_stage_save_state);
        EXPECT_EQ(after.parent_id(), 0u) << "unwinding restored the thread's current scope";
    });
}

TEST(LaunchTiming, ConcurrentScopesGetDistinctIds) {
    in_fresh_process([] {
        std::vector<u64> ids[2];
        std::vector<u64> parents[2];
        // Each thread appends only to the vectors at its own index, and they are read after both
        // joins, so no lock is needed.
        auto work = [&](int t) {
            for (int i = 0; i < 1000; ++i) {
                HostLaunchTimingScope scope(k_launch_stage_media_provider);
                ids[t].push_back(scope.scope_id());
                parents[t].push_back(scope.parent_id());
            }
        };
        std::thread a(work, 0), b(work, 1);
        a.join();
        b.join();
        std::set<u64> all(ids[0].begin(), ids[0].end());
        all.insert(ids[1].begin(), ids[1].end());
        // 2000 distinct ids with lowest 1 and highest 2000 leave no gap and no repeat across the
        // two threads.
        EXPECT_EQ(all.size(), 2000u);
        EXPECT_EQ(*all.begin(), 1u);
        EXPECT_EQ(*all.rbegin(), 2000u);
        for (const auto &p : parents) EXPECT_EQ(std::set<u64>(p.begin(), p.end()), std::set<u64>{0});
        u64 total = 0;
        const auto recs = snapshot(256, &total);
        EXPECT_EQ(total, 2000u);
        // The 256 newest of 2000 records begin at 2000 - 256 + 1 = 1745, and the sequence has no
        // holes even with two writers.
        for (size_t i = 0; i < recs.size(); ++i) ASSERT_EQ(recs[i].seq, 1745 + i);
    });
}

TEST(LaunchTiming, StageNames) {
    const char *const names[] = {"provider_commit",  "runtime_commit",   "commit",          "disc_hash",
                                 "prepare_resources", "media_provider",  "resolve",         "overlay_verify",
                                 "derived_disc",     "save_state",       "build_disc_index", "overlay_worker",
                                 "overlay_join",     "plugin_activation", "plugin_callback", "provider_netplay_commit"};
    // The table's order is the numeric order of the stages, so a reordered or inserted stage fails
    // here; 16 is the first value without a name.
    for (u32 i = 0; i < 16; ++i) EXPECT_STREQ(host_launch_timing_stage_name(i), names[i]) << i;
    for (u32 i : {16u, 1000u, 0xFFFFFFFFu}) EXPECT_STREQ(host_launch_timing_stage_name(i), "unknown") << i;
}
