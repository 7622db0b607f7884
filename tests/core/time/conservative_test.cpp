// Exact ("conservative") mode: every charged cycle steps every device by one cycle in the
// service order, with the scheduled events serviced before and after each step. The switch
// is read once per process, so each value runs in its own child.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "device_recorder.h"
#include "support.h"

namespace {

std::string stepped(int cycles) {
    std::string s = "E";
    for (int i = 0; i < cycles; ++i) s += "SCDTIPE";
    return s;
}

TEST(ConservativeMode, EverySwitchValueStepsOrBatchesAsItSays) {
    const struct {
        const char *value;  // null: unset
        bool exact;
    } rows[] = {{"1", true}, {"1 please", true}, {"0", false}, {"yes", false}, {nullptr, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        std::map<std::string, std::string> env;
        if (r.value) env["PSX_EVENT_STEP_CONSERVATIVE"] = r.value;
        const std::string wanted = r.exact ? stepped(10) : "";
        const auto result = qmtest::run_in_child(env, [&] {
            if (!r.value) unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
            psx_cycles_reset_for_boot();
            psx_cycle_count = 500;
            psx_next_service_cycle = 100000;  // no deadline in reach
            psx_event_step_conservative_env_init();
            device_recorder::clear();
            psx_cyc_charge(10);
            psx_cyc_batch_flush();
            const bool ok = device_recorder::log() == wanted && device_recorder::multi_cycle_advances() == 0 &&
                            psx_cycle_count == 510 && (!r.exact || (s_devices_synced_cycle == 510 && psx_next_service_cycle == 0));
            std::printf("log %s count %llu synced %llu deadline %llu\n", device_recorder::log().c_str(),
                        static_cast<unsigned long long>(psx_cycle_count),
                        static_cast<unsigned long long>(s_devices_synced_cycle),
                        static_cast<unsigned long long>(psx_next_service_cycle));
            return ok ? 0 : 1;
        });
        EXPECT_EQ(result.exit_code, 0) << "wanted log " << wanted << "\n" << result.output;
    }
}

}  // namespace
