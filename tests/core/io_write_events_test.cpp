// A guest store to a device register that gives the device a nearer event (a root counter
// programmed, a byte the SIO shifts out, a DMA transfer started, a CD-ROM command answered, the
// MDEC's output for a waiting transfer, a video mode with a nearer vertical blank, the SPU's
// interrupt enabled) raises that event's interrupt on its own cycle, also for guest code that
// then only runs (charges cycles) without touching I/O again until the interrupt comes.
#include <gtest/gtest.h>

#include "core/bios/headless_machine.h"
#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/scheduled_events.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "support.h"

namespace {

struct Start {
    const char *what;
    void (*program)();  // stores that end with the one that schedules the event
    u32 cycles;         // from that store to the interrupt
    u32 line;
};

const Start kStarts[] = {
    {"root counter 2 reaching its target",
     [] {
         psx_write_word(0x1F801128u, 300);     // target
         psx_write_word(0x1F801124u, 0x0018u);  // reset at target, interrupt at target
         psx_write_word(0x1F801120u, 0);
     },
     300, 6},
    {"the pad's ACK of a byte the SIO sent",
     [] {
         sio_set_pad_connected(0, 1);
         psx_write_half(0x1F80104Au, 0x1003u);  // TX enable, port 1 selected, ACK interrupt
         psx_write_byte(0x1F801040u, 0x01);
     },
     1258, 7},
    {"an SPU DMA transfer completing",
     [] {
         psx_write_word(0x1F8010F0u, 0x0FFFFFFFu);  // DPCR: every channel on
         psx_write_word(0x1F8010F4u, 0x00FF0000u);  // DICR: master and channel enables
         psx_write_word(0x1F8010C0u, 0x1000u);
         psx_write_word(0x1F8010C4u, 0x00010010u);  // 16 words
         psx_write_word(0x1F8010C8u, 0x01000201u);  // to the SPU, start
     },
     16 * 48, 3},
    {"a CD-ROM command's first response",
     [] {
         psx_write_byte(0x1F801800u, 1);
         psx_write_byte(0x1F801802u, 0x1F);  // every response interrupt enabled
         psx_write_byte(0x1F801800u, 0);
         psx_write_byte(0x1F801801u, 0x01);  // Getstat
     },
     5000, 2},
    {"the MDEC's output taken by a waiting DMA transfer",
     [] {
         psx_write_word(0x1F8010F0u, 0x0FFFFFFFu);
         psx_write_word(0x1F8010F4u, 0x00FF0000u);
         psx_write_word(0x1F801824u, 0x80000000u);  // MDEC reset
         psx_write_word(0x1F801090u, 0x2000u);
         psx_write_word(0x1F801094u, 0x00010010u);  // 16 words
         psx_write_word(0x1F801098u, 0x01000200u);  // MDEC out to RAM, start: waits for output
         psx_write_word(0x1F801820u, 0x28000001u);  // decode, 8-bit monochrome, one parameter word
         psx_write_word(0x1F801820u, 0xFE000000u);  // DC 0, end of block: 64 bytes of output
     },
     16 * 14, 3},
    {"a vertical blank brought nearer by the video mode",
     [] {
         psx_write_word(0x1F801814u, 0x08000008u);  // PAL
         psx_advance_cycles(PSX_NTSC_FRAME_CYCLES - 1000);
         psx_write_word(0x1F801814u, 0x08000000u);  // NTSC: its frame ended 1000 cycles from now
     },
     1000, 0},
    {"the SPU's interrupt at its capture address",
     [] {
         psx_set_midframe_audio_pump(spu_catch_up);
         psx_write_half(0x1F801DA4u, 2);         // IRQ address 0x10: the ninth sample's capture
         psx_write_half(0x1F801DAAu, 0x8040u);  // SPU on, interrupt enabled
     },
     9 * 768, 9},  // from cycle 0 a sample every 768 cycles, each capturing at the next offset
    {"the same interrupt enabled by a word store that covers the control register",
     [] {
         psx_set_midframe_audio_pump(spu_catch_up);
         psx_write_half(0x1F801DA4u, 2);
         psx_write_word(0x1F801DA8u, 0x8040u << 16);  // an empty FIFO half, then SPU on with the interrupt
     },
     9 * 768, 9},
};

TEST(IoWriteEvents, TheInterruptAStoreSchedulesIsRaisedOnItsCycleWithoutFurtherIo) {
    for (const Start &s : kStarts) {
        SCOPED_TRACE(s.what);
        CPUState cpu{};
        qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0u; }));
        psx_headless_machine_reset(&cpu);
        s.program();
        i_stat = 0;
        const u32 bit = 1u << s.line;
        // Guest code that spins on a RAM word: cycles only, no I/O access.
        psx_advance_cycles(s.cycles - 1);
        EXPECT_EQ(i_stat & bit, 0u) << "a cycle early";
        psx_advance_cycles(1);
        EXPECT_EQ(i_stat & bit, bit) << "on its cycle";
        psx_set_midframe_audio_pump(nullptr);
    }
}

}  // namespace
