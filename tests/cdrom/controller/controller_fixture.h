// Drives the CD-ROM controller at C level: a settable guest clock, recorders for interrupt
// raises and event-ring entries, doubles for the SPU's CD input, the DMA's transfer flag and
// the netplay bisect switch, and discs from the fixture builder.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_internal.h"
#include "util/types.h"
#include "disc/disc_builder.h"
#include "support.h"

namespace cdtest {

struct Raise {
    int line;
    int detail;
    u64 cycle;
};
struct AuxEvent {
    u16 kind;
    u8 source;
    u32 value;
    u64 cycle;
};

struct AudioEvent {
    u32 kind;
    int value;
    u32 extra;
};

// What the doubles saw.
struct Doubles {
    std::vector<Raise> raises;
    std::vector<AuxEvent> aux;
    std::vector<s16> cd_audio;       // every frame pushed into the SPU's CD input, interleaved
    std::vector<int> cd_pushes;      // frame count of each push
    std::vector<u64> cd_push_cycles; // guest cycle of each push
    std::vector<AudioEvent> audio_events;
    int spu_resets = 0;
    int dma_active = 0;     // answer of the DMA's transfer flag
    int bisect_armed = 0;   // answer of the netplay bisect switch
};
Doubles &doubles();

class Controller : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static std::string raw_disc();     // the three-track CUE (raw data track, two audio tracks)
    static std::string cooked_disc();  // a 2048-byte-sector ISO
    static std::string missing_disc();
    static const qmdisc::ThreeTrackDisc &three_track();
    static const qmdisc::IsoImage &iso();

    static constexpr u64 kStart = 1000000;  // guest cycle each test starts at

    static u64 now();
    static void set_now(u64 cycle);
    // Advances like the device service: each step ends on the controller's next event (one
    // cycle while it answers 0).
    static void run_to(u64 cycle);
    static void run(u64 cycles) { run_to(now() + cycles); }

    // Register access.
    static void write(u32 offset, u8 index, u8 value);
    static u8 read(u32 offset, u8 index);
    static u8 status();
    static u8 flag();  // the interrupt type that is set
    static void ack(u8 bits = 0x1F);
    static void command(u8 cmd, std::initializer_list<u8> params = {});
    static std::vector<u8> response();
    // Command, then its first response is read and acknowledged.
    static std::vector<u8> command_acked(u8 cmd, std::initializer_list<u8> params = {});

    // The cycle at which the n-th (0-based) interrupt of this type was set since the test
    // began; 0 when not (yet).
    static u64 set_cycle(u8 type, size_t n = 0);
    static size_t sets_of(u8 type);
    static size_t raises() { return doubles().raises.size(); }

    static std::vector<u8> dma_words_as_bytes(u32 words);
    // Starts a double-speed ReadN at 00:02:00 in the given mode and acknowledges its ACK.
    static void start_read(u8 mode = 0x80);
};

}  // namespace cdtest
