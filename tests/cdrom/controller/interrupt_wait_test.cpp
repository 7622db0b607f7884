// While a presented interrupt waits for the guest's acknowledge the drive answers the distance
// to its next own event instead of stepping the machine one cycle at a time. The guest sees
// the same drive: every interrupt reaches the line, and every acknowledge lands, on the cycle
// it does under one-cycle steps.
#include <algorithm>
#include <functional>

#include "controller_fixture.h"
#include "core/time/cycles.h"

namespace cdtest {
namespace {

using cdrom_detail::cd;

struct Trace {
    std::vector<u64> raises;  // cycle and type of each line-2 raise, interleaved
    std::vector<u64> acks;
    u64 waiting_steps = 0;  // device steps taken while a presented interrupt waited
};

class InterruptWait : public Controller {
protected:
    static constexpr u64 kOtherEvents = 20000;

    // A read (or play) answered by a slow guest: each interrupt is taken some cycles after it
    // reached the line, its response read and acknowledged. With one_cycle the
    // drive is stepped cycle by cycle while an interrupt waits, as the device service did
    // when the drive answered 0 then.
    static Trace run_guest(bool one_cycle, const std::function<void()> &start, u64 cycles) {
        Controller::set_now(kStart);
        cdrom_init(raw_disc().c_str());
        doubles() = Doubles{};
        start();
        Trace t;
        size_t seen = doubles().raises.size();
        u64 ack_at = 0;
        const u64 end = now() + cycles;
        while (now() < end) {
            const bool waiting = cdrom_irq_waits_for_ack() != 0;
            u64 step = cdrom_cycles_to_irq(0xFFFFFFFFu);
            if (one_cycle && waiting) step = 1;
            // Other devices' events end the service's stretches too; CD audio plays on them.
            step = std::clamp<u64>(step, 1, kOtherEvents);
            step = std::min(step, end - now());
            if (ack_at != 0) step = std::min(step, ack_at - now());
            if (waiting) ++t.waiting_steps;
            set_now(now() + step);
            cdrom_advance(static_cast<u32>(step));
            for (; seen < doubles().raises.size(); ++seen) {
                const Raise &r = doubles().raises[seen];
                if (r.line != 2) continue;
                t.raises.push_back(r.cycle);
                t.raises.push_back(static_cast<u64>(r.detail));
                // Mostly short waits; every fifth outlasts a sector, so sectors are held back
                // or lost meanwhile.
                const u64 n = t.raises.size() / 2;
                ack_at = r.cycle + (n % 5 == 4 ? 250000u : 1500u + (n * 7919u) % 20000u);
            }
            if (ack_at != 0 && now() == ack_at) {
                response();
                ack();
                t.acks.push_back(now());
                ack_at = 0;
            }
        }
        return t;
    }
};

TEST_F(InterruptWait, InterruptsAndAcknowledgesLandOnTheirCyclesWithLongSteps) {
    const struct {
        const char *name;
        std::function<void()> start;
        u64 cycles = 6000000;
    } cases[] = {
        {"double-speed read", [] { start_read(0x80); }},
        {"single-speed read", [] { start_read(0x00); }},
        {"read on a drive twice as fast",
         [] {
             cdrom_set_game_speed(2);
             cdrom_notify_game_started();
             start_read(0x80);
         }},
        {"CD audio with reports",
         [] {
             command_acked(0x0E, {0x04});
             command_acked(0x03, {0x02});
         },
         60000000},
    };
    for (const auto &c : cases) {
        const Trace stepped = run_guest(true, c.start, c.cycles);
        const Trace answered = run_guest(false, c.start, c.cycles);
        cdrom_set_game_speed(1);
        cdrom_notify_game_started();
        EXPECT_GE(stepped.raises.size(), 2 * 6u) << c.name;
        EXPECT_EQ(answered.raises, stepped.raises) << c.name;
        EXPECT_EQ(answered.acks, stepped.acks) << c.name;
        EXPECT_GE(stepped.waiting_steps, 100000u) << c.name;
        // The drive's own events and the other devices' stretches, not one step per cycle.
        EXPECT_LT(answered.waiting_steps * 100, stepped.waiting_steps) << c.name;
    }
}

}  // namespace
}  // namespace cdtest
