// Multi-disc sets: the roster, the lid sequence a disc change shows the guest, the save-state
// disc scope, and images that cannot be opened.
#include <string>

#include "alloc_failure.h"
#include "cdrom/disc_scope.h"
#include "controller_fixture.h"

namespace cdtest {
namespace {

using cdrom_detail::cd;

constexpr u64 kLidOpen = 67737600;

// The roster keeps the first eight paths whole, however long: a path left out would move every
// later disc to another number.
TEST_F(Controller, RosterKeepsTheFirstEightPathsOfAnyLength) {
    const std::string long_path(4096, 'x');
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back("disc" + std::to_string(i) + ".cue");
    names[2] = long_path;
    std::vector<const char *> paths;
    for (const auto &n : names) paths.push_back(n.c_str());

    cdrom_disc_roster_set(paths.data(), 10, 7);
    ASSERT_EQ(cdrom_disc_roster_count(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(cdrom_disc_roster_path(i + 1), names[i].c_str()) << i;
    EXPECT_EQ(cdrom_disc_roster_path(0), nullptr);
    EXPECT_EQ(cdrom_disc_roster_path(9), nullptr);
    EXPECT_EQ(cdrom_disc_selected(), 7);
    EXPECT_EQ(cdrom_disc_scope(), 7);
    cdrom_disc_roster_set(nullptr, 4, 1);
    EXPECT_EQ(cdrom_disc_roster_count(), 0);

    // Memory for the paths running out leaves no roster (nothing thrown into start-up), or the
    // whole one.
    int empty = 0;
    qmtest::alloc_fail_in_turn([&] { cdrom_disc_roster_set(paths.data(), 10, 7); }, [&](bool failed, bool threw) {
        ASSERT_FALSE(threw);
        if (failed) {
            ++empty;
            EXPECT_EQ(cdrom_disc_roster_count(), 0);
            EXPECT_EQ(cdrom_disc_selected(), 0);
            return;
        }
        EXPECT_EQ(cdrom_disc_roster_count(), 8);
        EXPECT_STREQ(cdrom_disc_roster_path(3), long_path.c_str());
        EXPECT_EQ(cdrom_disc_selected(), 7);
    });
    EXPECT_GT(empty, 0);
}

// A missing entry is left out and the roster closes up; the disc in the drive keeps its own
// path under its new number, and none is in the drive when its own entry was the missing one.
TEST_F(Controller, TheDiscInTheDriveFollowsItsPathWhenTheRosterClosesUp) {
    const char *const with_gap[] = {"a.cue", nullptr, "c.cue", "d.cue"};
    struct Case {
        int count;
        int selected;  // the caller's number: the position among the paths handed over
        int stored;
        const char *in_drive;  // null: no disc selected
    };
    for (const Case c : {Case{4, 1, 3, "a.cue"}, Case{4, 3, 3, "c.cue"}, Case{4, 4, 3, "d.cue"},
                         Case{4, 2, 3, nullptr}, Case{4, 5, 3, nullptr}, Case{2, 1, 1, "a.cue"},
                         Case{2, 2, 1, nullptr}, Case{0, 1, 0, nullptr}, Case{-3, 1, 0, nullptr}}) {
        cdrom_disc_roster_set(with_gap, c.count, c.selected);
        EXPECT_EQ(cdrom_disc_roster_count(), c.stored) << c.count << " " << c.selected;
        const char *got = cdrom_disc_roster_path(cdrom_disc_selected());
        if (c.in_drive) EXPECT_STREQ(got, c.in_drive) << c.count << " " << c.selected;
        else EXPECT_EQ(cdrom_disc_selected(), 0) << c.count << " " << c.selected;
    }
}

class DiscChange : public Controller {
protected:
    void SetUp() override {
        Controller::SetUp();
        set_roster({raw_disc(), cooked_disc()});
    }
    void set_roster(const std::vector<std::string> &discs) {
        names_ = discs;
        std::vector<const char *> p;
        for (const auto &n : names_) p.push_back(n.c_str());
        cdrom_disc_roster_set(p.data(), static_cast<int>(p.size()), 1);
    }
    std::vector<std::string> names_;
};

TEST_F(DiscChange, TheGuestSeesTheLidOpenAndCloseAroundTheSwap) {
    struct Case {
        const char *name;
        bool interrupt_set;  // a Getstat answer is still unacknowledged
    };
    for (const Case c : {Case{"latch free", false}, Case{"latch busy", true}}) {
        SCOPED_TRACE(c.name);
        cdrom_init(raw_disc().c_str());
        doubles() = Doubles{};
        if (c.interrupt_set) {
            command(0x01);
            response();
        }
        const u64 t = now();
        ASSERT_EQ(cdrom_disc_select(2), 1);
        EXPECT_EQ(cd.stat_reg, 0x11);
        EXPECT_EQ(cdrom_has_disc(), 0);
        if (c.interrupt_set) {
            EXPECT_EQ(flag(), 3);
            run(100000);
            EXPECT_EQ(flag(), 3);
            EXPECT_EQ(cd.stat_reg, 0x11);
            ack();
        }
        EXPECT_EQ(flag(), 5);
        EXPECT_EQ(response(), (std::vector<u8>{0x11, 0x08}));
        ack();
        run_to(t + kLidOpen - 1);
        EXPECT_EQ(cd.stat_reg, 0x11);
        run_to(t + kLidOpen);
        EXPECT_EQ(cd.stat_reg, 0x12);
        EXPECT_EQ(cdrom_has_disc(), 1);
        EXPECT_EQ(command_acked(0x01), std::vector<u8>{0x12});
        EXPECT_EQ(command_acked(0x01), std::vector<u8>{0x02});
        EXPECT_EQ(cdrom_disc_selected(), 2);
        EXPECT_EQ(cdrom_mounted_sector_count(), iso().sectors());
    }
}

TEST_F(DiscChange, SwapStopsTheReadAndForgetsTheOldDisc) {
    start_read();
    run(451584);
    ASSERT_EQ(cd.last_sector_lba, 0);
    ASSERT_EQ(cdrom_disc_select(2), 1);
    EXPECT_EQ(cd.reading, 0);
    EXPECT_EQ(cd.last_sector_lba, -1);
    EXPECT_EQ(cd.s_setloc_lba, -1);
    EXPECT_EQ(cd.request_reg & 0x80, 0);
    for (const auto &slot : cd.s_sector_ring) EXPECT_EQ(slot.size, 0);
    EXPECT_GT(doubles().spu_resets, 0);
}

TEST_F(DiscChange, DiscScopeNamesTheDiscOnlyForMultiDiscSets) {
    ASSERT_EQ(cdrom_disc_select(2), 1);
    EXPECT_EQ(savestate_disc_scope(), 2);
    ASSERT_EQ(cdrom_disc_select(1), 1);
    EXPECT_EQ(savestate_disc_scope(), 1);
    set_roster({raw_disc()});
    ASSERT_EQ(cdrom_disc_select(1), 1);
    EXPECT_EQ(savestate_disc_scope(), 0);
}

TEST_F(DiscChange, InvalidNumbersChangeNothing) {
    for (int n : {0, 3, -1}) {
        EXPECT_EQ(cdrom_disc_select(n), 0) << n;
        EXPECT_EQ(cd.s_lid.open, 0);
        EXPECT_EQ(cd.stat_reg, 0x02);
        EXPECT_EQ(cdrom_disc_selected(), 1);
    }
}

TEST_F(DiscChange, AnImageThatCannotBeOpenedLeavesTheDriveEmpty) {
    set_roster({raw_disc(), missing_disc()});
    const u64 t = now();
    EXPECT_EQ(cdrom_disc_select(2), 0);
    EXPECT_EQ(cdrom_disc_selected(), 0);
    EXPECT_EQ(cd.iso_handle, nullptr);
    EXPECT_EQ(cdrom_mounted_sector_count(), 0u);
    EXPECT_EQ(cdrom_mounted_track_count(), 0);
    ack();
    run_to(t + kLidOpen);
    EXPECT_EQ(cd.stat_reg, 0x10);
    EXPECT_EQ(cdrom_has_disc(), 0);
}

// A disc change that runs out of memory while opening the image is an image that cannot be
// opened: the drive is left empty, never holding the handle it closed, and nothing is thrown
// into the hotkey or debug command that asked for it.
TEST_F(DiscChange, ChangeThatRunsOutOfMemoryLeavesTheDriveEmpty) {
    // The recorders standing in for the drive's neighbours get their room beforehand, so only
    // the drive's own allocations fail.
    auto room = [] {
        doubles().raises.reserve(doubles().raises.size() + 64);
        doubles().aux.reserve(doubles().aux.size() + 64);
        doubles().audio_events.reserve(doubles().audio_events.size() + 64);
    };
    room();
    int result = -1, emptied = 0;
    qmtest::alloc_fail_in_turn([&] { result = cdrom_disc_select(2); }, [&](bool failed, bool threw) {
        room();
        ASSERT_FALSE(threw);
        if (result == 1) {
            EXPECT_EQ(cdrom_disc_selected(), 2);
            EXPECT_EQ(cdrom_mounted_sector_count(), iso().sectors());
            return;
        }
        EXPECT_TRUE(failed);
        ++emptied;
        EXPECT_EQ(cdrom_disc_selected(), 0);
        EXPECT_EQ(cd.iso_handle, nullptr);
        EXPECT_EQ(cdrom_mounted_track_count(), 0);
    });
    EXPECT_EQ(result, 1);
    EXPECT_GT(emptied, 0);
}

TEST_F(DiscChange, ForcedReinsertKeepsTheDisc) {
    PS1::ISOReader *before = cd.iso_handle;
    const u64 t = now();
    debug_force_cd_reinsert();
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(cd.iso_handle, before);
    ack();
    run_to(t + kLidOpen);
    EXPECT_EQ(cd.stat_reg, 0x12);
    EXPECT_EQ(cdrom_disc_selected(), 1);
    EXPECT_EQ(cdrom_mounted_track_count(), 3);
}

// The lid closes two seconds after it was last opened even while the guest leaves an interrupt
// unacknowledged (a guest that masks the CD-ROM line while it does not read): the drive has its
// disc again, and the guest's next command, once it acknowledges what is set, gets its own
// answer with the shell-open bit that tells it the lid was opened.
TEST_F(DiscChange, TheLidClosesOnTimeWhileTheGuestLeavesAnInterruptSet) {
    struct Case {
        const char *name;
        bool getstat_left;  // a Getstat answer set before the lid opens, else the first reinsert's lid interrupt
    };
    for (const Case c : {Case{"a second reinsert behind the first one's lid interrupt", false},
                         Case{"a reinsert behind a Getstat answer", true}}) {
        SCOPED_TRACE(c.name);
        cdrom_init(raw_disc().c_str());
        doubles() = Doubles{};
        if (c.getstat_left) {
            command(0x01);
            response();
        } else {
            debug_force_cd_reinsert();
            run(1000);
        }
        const u8 left = c.getstat_left ? 3 : 5;
        EXPECT_EQ(flag(), left);
        const u64 t = now();
        debug_force_cd_reinsert();
        EXPECT_EQ(flag(), left) << "the latch still holds what the guest left";
        run_to(t + kLidOpen - 1);
        EXPECT_EQ(cdrom_has_disc(), 0);
        run_to(t + kLidOpen);
        EXPECT_EQ(cdrom_has_disc(), 1);
        EXPECT_EQ(cd.stat_reg, 0x12);
        run(10000000);
        EXPECT_EQ(flag(), left);
        ack();
        run(1000);
        EXPECT_EQ(flag(), 0) << "no lid interrupt after the lid closed";
        EXPECT_EQ(command_acked(0x01), std::vector<u8>{0x12});
        EXPECT_EQ(command_acked(0x01), std::vector<u8>{0x02});
    }
}

}  // namespace
}  // namespace cdtest
