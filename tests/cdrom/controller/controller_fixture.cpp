/*
 * Replaces the controller's neighbours with recorders and lets a test drive the controller through
 * its registers on a clock it sets itself. Calls the controller makes outward land in one shared
 * `Doubles` record, most of them stamped with the guest cycle; tests write registers, move time
 * with `run_to`, then query that record. The disc images are built once per suite, while the
 * controller and the record start afresh for each test.
 */
#include "controller_fixture.h"

#include "core/time/cycles.h"
#include "util/debug_rings.h"

// The doubles take the place of the neighbours through the linker's --wrap.
extern "C" {
void __wrap_psx_irq_raise(int line, int detail) {
    cdtest::doubles().raises.push_back({line, detail, psx_cycle_count});
}
void __wrap_event_ring_record(u16, u8) {}
void __wrap_event_ring_record_aux(u16 kind, u8 source, u32 value) {
    cdtest::doubles().aux.push_back({kind, source, value, psx_cycle_count});
}
void __wrap_spu_cd_audio_push(const s16 *frames, int count) {
    cdtest::doubles().cd_pushes.push_back(count);
    cdtest::doubles().cd_push_cycles.push_back(psx_cycle_count);
    // A frame is a left and right sample, so `count` frames are 2 * count values: 588 frames
    // append 1176. A push with null frames or no count still enters the two lists above, which
    // stay parallel.
    if (frames && count > 0) cdtest::doubles().cd_audio.insert(cdtest::doubles().cd_audio.end(), frames, frames + 2 * count);
}
void __wrap_audio_trace_event(u32 kind, int value, u32 extra) {
    cdtest::doubles().audio_events.push_back({kind, value, extra});
}
void __wrap_spu_cd_audio_reset(void) { ++cdtest::doubles().spu_resets; }
int __wrap_dma_cdrom_transfer_active(void) { return cdtest::doubles().dma_active; }
int __wrap_psx_netplay_cd_bisect_active(void) { return cdtest::doubles().bisect_armed; }
}

namespace cdtest {

namespace {
std::unique_ptr<qmtest::TempDir> s_dir;
qmdisc::ThreeTrackDisc s_disc;
qmdisc::IsoImage s_iso;
}  // namespace

Doubles &doubles() {
    static Doubles d;
    return d;
}

void Controller::SetUpTestSuite() {
    s_dir = std::make_unique<qmtest::TempDir>();
    s_disc = qmdisc::write_three_track_disc(s_dir->path(), qmdisc::ThreeTrackForm::PerTrackFiles);
    s_iso = qmdisc::build_iso();
    qmdisc::write_bytes(s_dir->path() / "cooked.iso", s_iso.bytes);
}

void Controller::TearDownTestSuite() { s_dir.reset(); }

// Some tests call this again in mid-test to start another variant, so it has to restore everything
// a run can change. The rings go on before `cdrom_init` because the reset writes a trace record of
// its own.
void Controller::SetUp() {
    // The drive's trace ring is recorded as it is while the debug server, its reader, runs.
    psx_debug_rings_enable(1);
    set_now(kStart);
    // Settings that outlive cdrom_init go back to their start-up values.
    cdrom_set_game_speed(1);
    cdrom_set_instant_rate(32);
    cdrom_disc_roster_set(nullptr, 0, 0);
    while (cdrom_savestate_boost_vblanks_remaining() > 0) cdrom_savestate_boost_vblank();
    cdrom_init(raw_disc().c_str());
    // Cleared last, so nothing recorded during the set-up counts towards a test.
    doubles() = Doubles{};
}

void Controller::TearDown() { psx_debug_rings_enable(0); }

std::string Controller::raw_disc() { return s_disc.cue.string(); }
std::string Controller::cooked_disc() { return (s_dir->path() / "cooked.iso").string(); }
std::string Controller::missing_disc() { return (s_dir->path() / "absent.cue").string(); }
const qmdisc::ThreeTrackDisc &Controller::three_track() { return s_disc; }
const qmdisc::IsoImage &Controller::iso() { return s_iso; }

u64 Controller::now() { return psx_cycle_count; }
void Controller::set_now(u64 cycle) { psx_cycle_count = cycle; }

// A target at or before the current cycle does nothing.
void Controller::run_to(u64 cycle) {
    while (psx_cycle_count < cycle) {
        const u64 left = cycle - psx_cycle_count;
        u64 step = cdrom_cycles_to_irq(0xFFFFFFFFu);
        if (step == 0) step = 1;
        if (step > left) step = left;
        // The clock moves before the drive does, so the doubles stamp what this step causes with
        // the cycle it ends on.
        psx_cycle_count += step;
        cdrom_advance(static_cast<u32>(step));
    }
}

void Controller::write(u32 offset, u8 index, u8 value) {
    cdrom_write(0x1F801800, index);
    cdrom_write(0x1F801800 + offset, value);
}

u8 Controller::read(u32 offset, u8 index) {
    cdrom_write(0x1F801800, index);
    return static_cast<u8>(cdrom_read(0x1F801800 + offset));
}

u8 Controller::status() { return static_cast<u8>(cdrom_read(0x1F801800)); }
u8 Controller::flag() { return read(3, 1) & 0x1F; }
void Controller::ack(u8 bits) { write(3, 1, bits); }

// Parameters go in first, as the write to 0x1F801801 hands over the command with whatever has been
// queued.
void Controller::command(u8 cmd, std::initializer_list<u8> params) {
    cdrom_write(0x1F801800, 0);
    for (u8 p : params) cdrom_write(0x1F801802, p);
    cdrom_write(0x1F801801, cmd);
}

std::vector<u8> Controller::response() {
    std::vector<u8> out;
    while (status() & 0x20) out.push_back(static_cast<u8>(cdrom_read(0x1F801801)));
    return out;
}

std::vector<u8> Controller::command_acked(u8 cmd, std::initializer_list<u8> params) {
    command(cmd, params);
    // Read before the acknowledge, which can let a waiting command issue. No guest time passes
    // here.
    std::vector<u8> r = response();
    ack();
    return r;
}

size_t Controller::sets_of(u8 type) {
    size_t n = 0;
    for (const AuxEvent &e : doubles().aux)
        if (e.kind == 10 && e.source == 19 && e.value == type) ++n;
    return n;
}

u64 Controller::set_cycle(u8 type, size_t n) {
    for (const AuxEvent &e : doubles().aux) {
        if (e.kind != 10 || e.source != 19 || e.value != type) continue;
        // `n` drops only on a match: with n = 1 the first match is passed over and the second
        // returned.
        if (n-- == 0) return e.cycle;
    }
    return 0;
}

std::vector<u8> Controller::dma_words_as_bytes(u32 words) {
    std::vector<u8> out;
    for (u32 i = 0; i < words; ++i) {
        const u32 w = cdrom_dma_read();
        // Lowest byte first: 0x04030201 gives 01 02 03 04, and 512 words give a 2048-byte sector.
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<u8>(w >> (8 * b)));
    }
    return out;
}

// Bit 7 of the mode selects double speed, so a mode without it reads at single speed. The clock
// stands still throughout, so `now()` afterwards is still the cycle the read began.
void Controller::start_read(u8 mode) {
    command_acked(0x0E, {mode});
    command_acked(0x02, {0x00, 0x02, 0x00});
    command_acked(0x06);
}

}  // namespace cdtest
