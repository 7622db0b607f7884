// The 22 commands, bit for bit: every case lists the registers it writes; every other
// register must come out as it went in. Expected values are worked out by hand from the
// published descriptions of the GTE's arithmetic.
#include <bit>
#include <string>
#include <vector>

#include "core/gte_state.h"
#include "gte_test_util.h"

namespace gtetest {
namespace {

// One register to load or to expect. Both banks are numbered from 0 to 31, so ctrl is needed to
// tell them apart. The value is the raw 32-bit word, with packed 16-bit pairs already combined.
struct Reg {
    bool ctrl;
    u32 n;
    u32 v;
};
Reg D(u32 n, u32 v) { return {false, n, v}; }
Reg C(u32 n, u32 v) { return {true, n, v}; }

// One run of one command: load the inputs, execute, compare. Registers missing from the output
// list are expected to keep their value, so a row must name each data register the command
// changes, even in rows where the new value is zero.
struct Vector {
    std::string name;
    // The low six bits select the operation. SF, LM and the MVMVA selectors are ORed in above
    // them, so 0x01 | SF and 0x01 | LM are the same operation with different scaling and clamping.
    u32 command;
    std::vector<Reg> in;
    std::vector<Reg> out;  // data registers written by the command
    // The whole FLAG word after the command. Bit 31 summarises bits 30 to 23 and 18 to 13 only, so
    // colour clamps and a saturated IR3 leave it clear: SQR sf1 expects 0x00400000, while RTPS sf0
    // lm1, which also clamps IR1, IR2 and SX, expects 0x81804000.
    u32 flag;
};

// Matrix elements have 12 fraction bits, so 0x1000 is 1.0. Two elements share a word with the
// first in the low half: 0x1000 in RT11RT12 means RT11 = 1.0 and RT12 = 0. The elements not listed
// rely on the fixture starting from zero.
const std::vector<Reg> kIdentityRt = {C(RT11RT12, 0x1000), C(RT22RT23, 0x1000), C(RT33, 0x1000)};
const std::vector<Reg> kIdentityL = {C(L11L12, 0x1000), C(L22L23, 0x1000), C(L33, 0x1000)};
const std::vector<Reg> kIdentityLr = {C(LR1LR2, 0x1000), C(LG2LG3, 0x1000), C(LB3, 0x1000)};

// Concatenates the parts in order. The test applies entries one after another, so if a register
// appears twice the later entry wins, both for inputs and for expectations. That lets a row put
// its own values after a shared list.
std::vector<Reg> join(std::initializer_list<std::vector<Reg>> parts) {
    std::vector<Reg> r;
    for (const auto &p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// Builds the table anew on each call. Most operations appear with sf1 and with sf0 lm1: sf1 shifts
// results right by 12, sf0 keeps the raw product, and lm1 makes the lower IR limit 0 instead of
// -0x8000. SQR shows the shift: 0x1000 squared is 0x1000000, stored as 0x1000 with sf1, while with
// sf0 an input of 3 simply gives 9.
std::vector<Vector> vectors() {
    // With sf1 the vertex (0x100, -0x80, 0x400) plus the translation gives (0x110, -0x60, 0x600).
    // H / SZ3 is 0x200 / 0x600, or 0x5555 with 16 fraction bits. SX is (0xA00000 + 0x110 * 0x5555)
    // >> 16 = 0xFA, and SY is (0x780000 - 0x60 * 0x5555) >> 16 = 0x58. Depth cueing gives MAC0 =
    // 0x1000000 - 0x100 * 0x5555 = 0xAAAB00, and IR0 is that shifted right by 12, 0xAAA.
    const std::vector<Reg> rtps_in = join(
        {kIdentityRt,
         {C(TRX, 0x10), C(TRY, 0x20), C(TRZ, 0x200), D(VXY0, pair(0x100, -0x80)), D(VZ0, 0x400), C(H, 0x200),
          C(OFX, 0xA00000), C(OFY, 0x780000), C(DQA, 0xFF00), C(DQB, 0x1000000), D(SZ1, 1), D(SZ2, 2), D(SZ3, 3),
          D(SXY0, 0x11), D(SXY1, 0x22), D(SXY2, 0x33)}});
    // Both FIFOs move down one place: depths 1, 2, 3 land in SZ0 to SZ2 and the new 0x600 enters
    // at SZ3. The sf0 row shares this list because the depth pushed is always the sum shifted by
    // 12, whatever sf says. SXY2 is left to each row, since clamping changes it.
    const std::vector<Reg> rtps_fifo = {D(SZ0, 1), D(SZ1, 2), D(SZ2, 3), D(SZ3, 0x600), D(SXY0, 0x22), D(SXY1, 0x33)};
    // The diagonal is 1.0, 0.5 and -1.0, so the three channels differ in scale and sign. With sf1
    // the first stage gives 0x110, 0x100 and -0x300. Multiplying by the colour bytes 0x80, 0x40
    // and 0x20 then gives 0x88, 0x40 and -0x60. The FIFO takes these divided by 16, so red is 8,
    // green is 4 and blue clamps to 0, which sets bit 19.
    const std::vector<Reg> cc_in = {C(RBK, 0x10), C(LR1LR2, 0x1000), C(LG2LG3, 0x800), C(LB3, 0xF000),
                                    D(IR1, 0x100), D(IR2, 0x200), D(IR3, 0x300), D(RGBC, 0x99204080)};
    // Three distinct colours make a missing or doubled push visible. In GPF sf1, IR0 = 0x800
    // halves the inputs to 0x800, -0x100 and 0x3FFF. Divided by 16 and clamped to a byte they
    // become 0x80, 0 and 0xFF, and the top byte of RGBC is carried over: RGB2 = 0x30FF0080.
    const std::vector<Reg> fifo3 = {D(RGB0, 0x01010101), D(RGB1, 0x02020202), D(RGB2, 0x03030303)};
    // The state after one push, without RGB2: each row supplies the new colour itself.
    const std::vector<Reg> fifo3_shifted = {D(RGB0, 0x02020202), D(RGB1, 0x03030303)};
    // Green is taken from the first light at half strength (LG1 = 0.5) and not from the second, so
    // swapped rows and columns would show. In NCS sf1 the lights are 0x1000, 0x800 and -0x800.
    // Green is therefore 0x200 + 0x1000 / 2 = 0xA00, and the second light reaches no channel.
    const std::vector<Reg> ncs_lr = {C(LR1LR2, 0x1000), C(LR3LG1, pair(0, 0x800)), C(LB3, 0x1000)};
    // OP uses only the diagonal, here 1.0, 2.0 and 3.0, as the vector crossed with IR = (0x100,
    // -0x200, 0x40). Its first result is 0x40 * 0x2000 + 0x200 * 0x3000 = 0x680000, which sf1
    // reduces to 0x680. Different diagonal values expose a swapped operand or sign.
    const std::vector<Reg> oprt = {C(RT11RT12, 0x1000), C(RT22RT23, 0x2000), C(RT33, 0x3000), D(IR1, 0x100),
                                   D(IR2, 0xFE00), D(IR3, 0x40)};

    // MAC1 to MAC3 add up in 44 bits and keep the low 32. In the row with BBK = 0x7FFFFFFF, the
    // constant shifted left by 12 plus 0x7FFF passes 2^43: FLAG gets bit 28 and MAC3 is 0x6FFF.
    // MAC0 is checked against 32 bits instead, as in the NCLIP rows beyond 2^31. With the far
    // colour selected, MVMVA keeps only the last two columns, so MAC1 is 0x20, without the 0x10 of
    // the first column or the 0x100 of RFC.
    return {
        // ---- RTPS ----
        {"RTPS sf1", 0x01 | SF, rtps_in,
         join({rtps_fifo,
               {D(MAC1, 0x110), D(MAC2, 0xFFFFFFA0), D(MAC3, 0x600), D(IR1, 0x110), D(IR2, 0xFFFFFFA0), D(IR3, 0x600),
                D(SXY2, 0x005800FA), D(MAC0, 0xAAAB00), D(IR0, 0xAAA)}}),
         0},
        {"RTPS sf0 lm1 saturates IR and SX", 0x01 | LM, rtps_in,
         join({rtps_fifo,
               {D(MAC1, 0x110000), D(MAC2, 0xFFFA0000), D(MAC3, 0x600000), D(IR1, 0x7FFF), D(IR2, 0), D(IR3, 0x7FFF),
                D(SXY2, 0x007803FF), D(MAC0, 0xAAAB00), D(IR0, 0xAAA)}}),
         0x81804000},
        {"RTPS H 0x100 SZ3 0x80 overflows the division", 0x01 | SF,
         join({kIdentityRt, {C(TRZ, 0x80), C(H, 0x100), C(DQA, 0x7FFF)}}),
         {D(MAC3, 0x80), D(IR3, 0x80), D(SZ3, 0x80), D(MAC0, 0xFFFD8001), D(IR0, 0x1000)}, 0x80031000},
        {"RTPS SZ3 0 overflows the division", 0x01 | LM, join({kIdentityRt, {C(H, 0x100), C(DQA, 0x8000)}}),
         {D(MAC0, 0x8000), D(IR0, 0)}, 0x80029000},
        {"RTPS lm1 MAC3 -5: IR3 0 without bit 22", 0x01 | SF | LM, join({kIdentityRt, {C(TRZ, 0xFFFFFFFB)}}),
         {D(MAC3, 0xFFFFFFFB), D(IR3, 0)}, 0x80060000},
        {"RTPS lm1 MAC3 -0x9000: IR3 0 with bit 22", 0x01 | SF | LM, join({kIdentityRt, {C(TRZ, 0xFFFF7000)}}),
         {D(MAC3, 0xFFFF7000), D(IR3, 0)}, 0x80460000},

        // ---- RTPT ----
        {"RTPT sf1", 0x30 | SF,
         join({kIdentityRt,
               {C(H, 0x100), C(DQA, 0x100), D(VXY0, pair(0x10, 0x20)), D(VZ0, 0x100), D(VXY1, pair(-0x10, 0x40)),
                D(VZ1, 0x200), D(VXY2, pair(0x200, -0x400)), D(VZ2, 0x100), D(SZ3, 7)}}),
         {D(SXY0, 0x00200010), D(SXY1, 0x0020FFF8), D(SXY2, 0xFC000200), D(SZ0, 7), D(SZ1, 0x100), D(SZ2, 0x200),
          D(SZ3, 0x100), D(MAC1, 0x200), D(MAC2, 0xFFFFFC00), D(MAC3, 0x100), D(IR1, 0x200), D(IR2, 0xFFFFFC00),
          D(IR3, 0x100), D(MAC0, 0x1000000), D(IR0, 0x1000)},
         0},
        {"RTPT sf0 lm1 MAC, screen and depth limits", 0x30 | LM,
         join({kIdentityRt,
               {C(TRX, 0x7FFFFFFF), C(H, 0x10), C(OFX, 0xF8000000), C(OFY, 0x10000), C(DQA, 1), C(DQB, 0x1000),
                D(VXY0, pair(1, 0)), D(VZ0, 0x10), D(VXY1, pair(-1, 0x7FFF)), D(VZ1, 0x10), D(VZ2, 0xFFF0),
                D(SZ3, 5)}}),
         {D(SXY0, 0x0001FC00), D(SXY1, 0x03FFFC00), D(SXY2, 0x0001FC00), D(SZ0, 5), D(SZ1, 0x10), D(SZ2, 0x10),
          D(SZ3, 0), D(MAC1, 0xFFFFF000), D(MAC2, 0), D(MAC3, 0xFFFF0000), D(IR1, 0), D(IR2, 0), D(IR3, 0),
          D(MAC0, 0x20FFF), D(IR0, 0x20)},
         0xC1876000},

        // ---- NCLIP ----
        {"NCLIP ignores sf and lm", 0x06 | SF | LM, {D(SXY1, pair(10, 0)), D(SXY2, pair(0, 10))}, {D(MAC0, 100)}, 0},
        {"NCLIP above 2^31", 0x06, {D(SXY0, 0x7FFF7FFF), D(SXY1, 0x7FFF8000), D(SXY2, 0x80000005)},
         {D(MAC0, 0xFFFE0001)}, 0x80010000},
        {"NCLIP below -2^31", 0x06 | SF, {D(SXY0, 0x7FFF7FFF), D(SXY1, 0x80000005), D(SXY2, 0x7FFF8000)},
         {D(MAC0, 0x0001FFFF)}, 0x80008000},

        // ---- AVSZ3 / AVSZ4 ----
        {"AVSZ3", 0x2D | SF, {C(ZSF3, 0x155), D(SZ0, 0x999), D(SZ1, 0x100), D(SZ2, 0x200), D(SZ3, 0x300)},
         {D(MAC0, 0x7FE00), D(OTZ, 0x7F)}, 0},
        {"AVSZ3 negative ZSF3 gives OTZ 0", 0x2D | LM, {C(ZSF3, 0xFFFF), D(SZ1, 0x100), D(SZ2, 0x200), D(SZ3, 0x300)},
         {D(MAC0, 0xFFFFFA00), D(OTZ, 0)}, 0x80040000},
        {"AVSZ3 saturates OTZ and MAC0", 0x2D, {C(ZSF3, 0x7FFF), D(SZ1, 0xFFFF), D(SZ2, 0xFFFF), D(SZ3, 0xFFFF)},
         {D(MAC0, 0x7FFB8003), D(OTZ, 0xFFFF)}, 0x80050000},
        {"AVSZ4", 0x2E, {C(ZSF4, 0x100), D(SZ0, 0x1000), D(SZ1, 0x2000), D(SZ2, 0x3000), D(SZ3, 0x4000)},
         {D(MAC0, 0xA00000), D(OTZ, 0xA00)}, 0},
        {"AVSZ4 below -2^31", 0x2E | SF | LM,
         {C(ZSF4, 0x8000), D(SZ0, 0xFFFF), D(SZ1, 0xFFFF), D(SZ2, 0xFFFF), D(SZ3, 0xFFFF)},
         {D(MAC0, 0x00020000), D(OTZ, 0)}, 0x80048000},

        // ---- SQR / OP ----
        {"SQR sf1", 0x28 | SF, {D(IR1, 0x1000), D(IR2, 0xF800), D(IR3, 0x7FFF)},
         {D(MAC1, 0x1000), D(MAC2, 0x400), D(MAC3, 0x3FFF0), D(IR1, 0x1000), D(IR2, 0x400), D(IR3, 0x7FFF)},
         0x00400000},
        {"SQR sf0 lm1", 0x28 | LM, {D(IR1, 3), D(IR2, 0xFFFC), D(IR3, 0x100)},
         {D(MAC1, 9), D(MAC2, 16), D(MAC3, 0x10000), D(IR1, 9), D(IR2, 16), D(IR3, 0x7FFF)}, 0x00400000},
        {"OP sf1", 0x0C | SF, oprt,
         {D(MAC1, 0x680), D(MAC2, 0x2C0), D(MAC3, 0xFFFFFC00), D(IR1, 0x680), D(IR2, 0x2C0), D(IR3, 0xFFFFFC00)}, 0},
        {"OP sf0 lm1", 0x0C | LM, oprt,
         {D(MAC1, 0x680000), D(MAC2, 0x2C0000), D(MAC3, 0xFFC00000), D(IR1, 0x7FFF), D(IR2, 0x7FFF), D(IR3, 0)},
         0x81C00000},

        // ---- GPF / GPL ----
        {"GPF sf1", 0x3D | SF,
         join({fifo3, {D(IR0, 0x800), D(IR1, 0x1000), D(IR2, 0xFE00), D(IR3, 0x7FFF), D(RGBC, 0x30000000)}}),
         join({fifo3_shifted,
               {D(MAC1, 0x800), D(MAC2, 0xFFFFFF00), D(MAC3, 0x3FFF), D(IR1, 0x800), D(IR2, 0xFFFFFF00),
                D(IR3, 0x3FFF), D(RGB2, 0x30FF0080)}}),
         0x00180000},
        {"GPF sf0 lm1", 0x3D | LM,
         join({fifo3, {D(IR0, 2), D(IR1, 0x100), D(IR2, 0xFFFD), D(IR3, 0x4000), D(RGBC, 0x30000000)}}),
         join({fifo3_shifted,
               {D(MAC1, 0x200), D(MAC2, 0xFFFFFFFA), D(MAC3, 0x8000), D(IR1, 0x200), D(IR2, 0), D(IR3, 0x7FFF),
                D(RGB2, 0x30FF0020)}}),
         0x80D80000},
        {"GPL sf1", 0x3E | SF,
         {D(MAC1, 0x100), D(MAC2, 0xFFFFFFC0), D(MAC3, 0x7FF0), D(IR0, 0x1000), D(IR1, 0x10), D(IR2, 0x20),
          D(IR3, 0x30), D(RGBC, 0x30000000)},
         {D(MAC1, 0x110), D(MAC2, 0xFFFFFFE0), D(MAC3, 0x8020), D(IR1, 0x110), D(IR2, 0xFFFFFFE0), D(IR3, 0x7FFF),
          D(RGB2, 0x30FF0011)},
         0x00580000},
        {"GPL sf1 lm1 accumulator passes 2^43", 0x3E | SF | LM,
         {D(MAC1, 0x7FFFFFFF), D(MAC2, 0x80000000), D(MAC3, 0x7FFFFFFF), D(IR0, 0x7FFF), D(IR1, 0x7FFF),
          D(IR2, 0x8000), D(IR3, 0x7FFF), D(RGBC, 0x30000000)},
         {D(MAC1, 0x8003FFEF), D(MAC2, 0x7FFC0008), D(MAC3, 0x8003FFEF), D(IR1, 0), D(IR2, 0x7FFF), D(IR3, 0),
          D(RGB2, 0x3000FF00)},
         0xD5F80000},
        {"GPL sf0", 0x3E,
         {D(MAC1, 5), D(MAC2, 0xFFFFFF9C), D(MAC3, 0x1000), D(IR0, 2), D(IR1, 3), D(IR2, 10), D(IR3, 0xFFF0),
          D(RGBC, 0x30000000)},
         {D(MAC1, 11), D(MAC2, 0xFFFFFFB0), D(MAC3, 0xFE0), D(IR1, 11), D(IR2, 0xFFFFFFB0), D(IR3, 0xFE0),
          D(RGB2, 0x30FE0000)},
         0x00100000},

        // ---- Depth cueing ----
        {"DPCS sf1", 0x10 | SF, {D(RGBC, 0x22104080), D(IR0, 0x800), C(RFC, 0x1000), C(BFC, 0x10000)},
         {D(MAC1, 0xC00), D(MAC2, 0x200), D(MAC3, 0x40FF), D(IR1, 0xC00), D(IR2, 0x200), D(IR3, 0x40FF),
          D(RGB2, 0x22FF20C0)},
         0x00480000},
        {"DPCS sf0 lm1", 0x10 | LM, {D(RGBC, 0x05000201), D(IR0, 0x1000), C(GFC, 0x10), C(BFC, 0xFFFFFFFF)},
         {D(MAC1, 0xF8010000), D(MAC2, 0xF8020000), D(MAC3, 0xFF000000), D(IR1, 0), D(IR2, 0), D(IR3, 0),
          D(RGB2, 0x05000000)},
         0x81F80000},
        {"INTPL sf1", 0x11 | SF,
         {D(IR1, 0x100), D(IR2, 0xFF00), D(IR3, 0x7FFF), D(IR0, 0x400), C(RFC, 0x20), C(BFC, 0x10),
          D(RGBC, 0x11000000)},
         {D(MAC1, 0xC8), D(MAC2, 0xFFFFFF40), D(MAC3, 0x6003), D(IR1, 0xC8), D(IR2, 0xFFFFFF40), D(IR3, 0x6003),
          D(RGB2, 0x11FF000C)},
         0x00180000},
        {"INTPL sf0 lm1", 0x11 | LM, {D(IR1, 1), D(IR2, 2), D(IR3, 3), D(RGBC, 0x11000000)},
         {D(MAC1, 0x1000), D(MAC2, 0x2000), D(MAC3, 0x3000), D(IR1, 0x1000), D(IR2, 0x2000), D(IR3, 0x3000),
          D(RGB2, 0x11FFFFFF)},
         0x00380000},
        {"DPCL sf1", 0x29 | SF,
         {D(RGBC, 0x40808080), D(IR1, 0x1000), D(IR2, 0x800), D(IR0, 0x1000), C(RFC, 0x10), C(GFC, 0x20),
          C(BFC, 0x30)},
         {D(MAC1, 0x10), D(MAC2, 0x20), D(MAC3, 0x30), D(IR1, 0x10), D(IR2, 0x20), D(IR3, 0x30),
          D(RGB2, 0x40030201)},
         0},
        {"DPCL sf0 lm1", 0x29 | LM, {D(RGBC, 0x00FF0001), D(IR1, 2), D(IR2, 5), D(IR3, 0xFFFF)},
         {D(MAC1, 0x20), D(MAC2, 0), D(MAC3, 0xFFFFF010), D(IR1, 0x20), D(IR2, 0), D(IR3, 0), D(RGB2, 0x00000002)},
         0x00480000},
        {"DPCT sf1 leaves three results in the FIFO", 0x2A | SF,
         {D(RGB0, 0x01302010), D(RGB1, 0x02605040), D(RGB2, 0x03908070), D(IR0, 0x800), D(RGBC, 0x77000000)},
         {D(RGB0, 0x77181008), D(RGB1, 0x77302820), D(RGB2, 0x77484038), D(MAC1, 0x380), D(MAC2, 0x400),
          D(MAC3, 0x480), D(IR1, 0x380), D(IR2, 0x400), D(IR3, 0x480)},
         0},
        {"DPCT sf0 lm1", 0x2A | LM, {D(RGB0, 0x00000001), D(RGB1, 0x00000100), D(RGB2, 0x00010000)},
         {D(RGB0, 0x000000FF), D(RGB1, 0x0000FF00), D(RGB2, 0x00FF0000), D(MAC1, 0), D(MAC2, 0), D(MAC3, 0x10000),
          D(IR1, 0), D(IR2, 0), D(IR3, 0x7FFF)},
         0x81F80000},

        // ---- Colour ----
        {"CC sf1", 0x1C | SF, cc_in,
         {D(MAC1, 0x88), D(MAC2, 0x40), D(MAC3, 0xFFFFFFA0), D(IR1, 0x88), D(IR2, 0x40), D(IR3, 0xFFFFFFA0),
          D(RGB2, 0x99000408)},
         0x00080000},
        {"CC sf0 lm1", 0x1C | LM, cc_in,
         {D(MAC1, 0x3FFF800), D(MAC2, 0x1FFFC00), D(MAC3, 0), D(IR1, 0x7FFF), D(IR2, 0x7FFF), D(IR3, 0),
          D(RGB2, 0x9900FFFF)},
         0x81F00000},
        {"CDP sf1", 0x14 | SF,
         join({kIdentityLr, {D(IR1, 0x800), D(IR2, 0x400), D(IR3, 0x200), D(RGBC, 0x2C808080)}}),
         {D(MAC1, 0x400), D(MAC2, 0x200), D(MAC3, 0x100), D(IR1, 0x400), D(IR2, 0x200), D(IR3, 0x100),
          D(RGB2, 0x2C102040)},
         0},
        {"CDP sf0 lm1", 0x14 | LM,
         join({kIdentityLr, {D(IR1, 1), D(IR3, 0xFFFF), D(RGBC, 0x00010101), D(IR0, 0x1000), C(RFC, 1)}}),
         {D(MAC1, 0xF8010000), D(MAC2, 0), D(MAC3, 0), D(IR1, 0), D(IR2, 0), D(IR3, 0), D(RGB2, 0)}, 0x81600000},

        // ---- Normal colour ----
        {"NCS sf1", 0x1E | SF,
         join({kIdentityL, ncs_lr,
               {D(VXY0, pair(0x1000, 0x800)), D(VZ0, 0xF800), C(RBK, 0x100), C(GBK, 0x200), C(BBK, 0x300),
                D(RGBC, 0x55000000)}}),
         {D(MAC1, 0x1100), D(MAC2, 0xA00), D(MAC3, 0xFFFFFB00), D(IR1, 0x1100), D(IR2, 0xA00), D(IR3, 0xFFFFFB00),
          D(RGB2, 0x5500A0FF)},
         0x00280000},
        {"NCS sf0 lm1", 0x1E | LM, join({kIdentityL, ncs_lr, {D(VXY0, pair(1, -1)), D(RGBC, 0x55000000)}}),
         {D(MAC1, 0x1000000), D(MAC2, 0x800000), D(MAC3, 0), D(IR1, 0x7FFF), D(IR2, 0x7FFF), D(IR3, 0),
          D(RGB2, 0x5500FFFF)},
         0x81B00000},
        {"NCT sf1", 0x20 | SF,
         join({kIdentityL, kIdentityLr,
               {D(RGBC, 0x66000000), D(VXY0, pair(0x100, 0x200)), D(VZ0, 0x300), D(VXY1, pair(0x400, 0x500)),
                D(VZ1, 0x600), D(VXY2, pair(0xFF0, 0)), D(VZ2, 0xFFF0)}}),
         {D(RGB0, 0x66302010), D(RGB1, 0x66605040), D(RGB2, 0x660000FF), D(MAC1, 0xFF0), D(MAC2, 0),
          D(MAC3, 0xFFFFFFF0), D(IR1, 0xFF0), D(IR2, 0), D(IR3, 0xFFFFFFF0)},
         0x00080000},
        {"NCT sf0 lm1", 0x20 | LM, {C(RBK, 1), C(GBK, 2), C(BBK, 3), D(RGBC, 0x66000000)},
         {D(RGB0, 0x66FFFFFF), D(RGB1, 0x66FFFFFF), D(RGB2, 0x66FFFFFF), D(MAC1, 0x1000), D(MAC2, 0x2000),
          D(MAC3, 0x3000), D(IR1, 0x1000), D(IR2, 0x2000), D(IR3, 0x3000)},
         0x00380000},
        {"NCCS sf1", 0x1B | SF,
         join({kIdentityL, kIdentityLr, {D(VXY0, pair(0x800, 0x1000)), D(VZ0, 0x400), D(RGBC, 0x33FF4080)}}),
         {D(MAC1, 0x400), D(MAC2, 0x400), D(MAC3, 0x3FC), D(IR1, 0x400), D(IR2, 0x400), D(IR3, 0x3FC),
          D(RGB2, 0x333F4040)},
         0},
        {"NCCS sf0 lm1", 0x1B | LM, join({kIdentityL, kIdentityLr, {D(VXY0, pair(-1, 2)), D(RGBC, 0x33FF4080)}}),
         {D(MAC1, 0), D(MAC2, 0x1FFFC00), D(MAC3, 0), D(IR1, 0), D(IR2, 0x7FFF), D(IR3, 0), D(RGB2, 0x3300FF00)},
         0x81900000},
        {"NCCT sf1", 0x3F | SF,
         join({kIdentityL, kIdentityLr,
               {D(RGBC, 0x44402010), D(VXY0, pair(0x1000, 0x1000)), D(VZ0, 0x1000), D(VXY1, pair(0x800, 0x800)),
                D(VZ1, 0x800), D(VXY2, pair(0, -0x1000)), D(VZ2, 0x2000)}}),
         {D(RGB0, 0x44402010), D(RGB1, 0x44201008), D(RGB2, 0x44800000), D(MAC1, 0), D(MAC2, 0xFFFFFE00),
          D(MAC3, 0x800), D(IR1, 0), D(IR2, 0xFFFFFE00), D(IR3, 0x800)},
         0x00100000},
        {"NCCT sf0 lm1", 0x3F | LM, {C(RBK, 1), D(RGBC, 0x44000010)},
         {D(RGB0, 0x440000FF), D(RGB1, 0x440000FF), D(RGB2, 0x440000FF), D(MAC1, 0x100000), D(MAC2, 0), D(MAC3, 0),
          D(IR1, 0x7FFF), D(IR2, 0), D(IR3, 0)},
         0x81200000},
        {"NCDS sf1", 0x13 | SF,
         join({kIdentityL, kIdentityLr,
               {D(VXY0, pair(0x1000, 0x800)), D(VZ0, 0x400), D(RGBC, 0x13808080), D(IR0, 0x1000), C(RFC, 0x100),
                C(GFC, 0x200), C(BFC, 0x300)}}),
         {D(MAC1, 0x100), D(MAC2, 0x200), D(MAC3, 0x300), D(IR1, 0x100), D(IR2, 0x200), D(IR3, 0x300),
          D(RGB2, 0x13302010)},
         0},
        {"NCDS sf0 lm1 far colour below -2^43", 0x13 | LM,
         join({kIdentityLr, {C(GBK, 1), D(RGBC, 0x13000100), C(GFC, 0x80000000)}}),
         {D(MAC1, 0), D(MAC2, 0x10000), D(MAC3, 0), D(IR1, 0), D(IR2, 0x7FFF), D(IR3, 0), D(RGB2, 0x1300FF00)},
         0x84900000},
        {"NCDT sf1", 0x16 | SF,
         join({kIdentityL, kIdentityLr,
               {D(RGBC, 0x16FFFFFF), D(IR0, 0x800), D(VXY0, pair(0x1000, 0)), D(VXY1, pair(0, 0x800)),
                D(VZ2, 0x2000)}}),
         {D(RGB0, 0x1600007F), D(RGB1, 0x16003F00), D(RGB2, 0x16FF0000), D(MAC1, 0), D(MAC2, 0), D(MAC3, 0xFF0),
          D(IR1, 0), D(IR2, 0), D(IR3, 0xFF0)},
         0},
        {"NCDT sf0 lm1 far colour below -2^43", 0x16 | LM,
         join({kIdentityLr, {C(BBK, 1), D(RGBC, 0x16010000), C(BFC, 0x80000000)}}),
         {D(RGB0, 0x16FF0000), D(RGB1, 0x16FF0000), D(RGB2, 0x16FF0000), D(MAC1, 0), D(MAC2, 0), D(MAC3, 0x10000),
          D(IR1, 0), D(IR2, 0), D(IR3, 0x7FFF)},
         0x82480000},

        // ---- MVMVA ----
        {"MVMVA RT*V0+TR sf1", mvmva(0, 0, 0) | SF,
         {C(RT11RT12, 0x1000), C(RT22RT23, pair(0, 0x1000)), C(RT31RT32, pair(0, -0x1000)), C(TRX, 1), C(TRY, 2),
          C(TRZ, 3), D(VXY0, pair(0x100, 0x200)), D(VZ0, 0x300)},
         {D(MAC1, 0x101), D(MAC2, 0x302), D(MAC3, 0xFFFFFE03), D(IR1, 0x101), D(IR2, 0x302), D(IR3, 0xFFFFFE03)}, 0},
        {"MVMVA mixed matrix * IR sf1 lm1", mvmva(3, 3, 3) | SF | LM,
         {D(RGBC, 0x10), D(IR0, 0x1000), C(RT13RT21, 0x800), C(RT22RT23, 0xF000), D(IR1, 0x100), D(IR2, 0x200),
          D(IR3, 0x300)},
         {D(MAC1, 0x310), D(MAC2, 0x300), D(MAC3, 0xFFFFFA00), D(IR1, 0x310), D(IR2, 0x300), D(IR3, 0)}, 0x00400000},
        {"MVMVA L*V1+BK sf0 partial sums wrap at 44 bits", mvmva(1, 1, 1),
         {C(L11L12, 1), C(L22L23, 1), C(L33, 1), D(VXY1, pair(0x10, -0x20)), D(VZ1, 0x7FFF), C(GBK, 0x80000000),
          C(BBK, 0x7FFFFFFF)},
         {D(MAC1, 0x10), D(MAC2, 0xFFFFFFE0), D(MAC3, 0x6FFF), D(IR1, 0x10), D(IR2, 0xFFFFFFE0), D(IR3, 0x6FFF)},
         0x94000000},
        {"MVMVA LR*V2+FC drops the first column and the far colour", mvmva(2, 2, 2) | SF,
         {C(LR1LR2, pair(0x1000, 0x1000)), C(LR3LG1, pair(0, 0x800)), C(LG2LG3, pair(0, 0x1000)),
          D(VXY2, pair(0x10, 0x20)), D(VZ2, 0x30), C(RFC, 0x100), C(GFC, 0x7FFFFFFF)},
         {D(MAC1, 0x20), D(MAC2, 0x30), D(MAC3, 0), D(IR1, 0x20), D(IR2, 0x30), D(IR3, 0)}, 0xA0800000},
        {"MVMVA RT*V0+TR sf0 lm1 below -2^43", mvmva(0, 0, 0) | LM,
         join({kIdentityRt, {C(TRX, 0x80000000), D(VXY0, pair(-1, -1)), D(VZ0, 0x10)}}),
         {D(MAC1, 0xFFFFF000), D(MAC2, 0xFFFFF000), D(MAC3, 0x10000), D(IR1, 0), D(IR2, 0), D(IR3, 0x7FFF)},
         0x89C00000},
    };
}

class CommandVectors : public GteTest {};

// Runs the table row by row, then checks that the table itself still covers the 22 operations and
// the FLAG bits. Mismatches are reported without stopping, so one run shows the full set of wrong
// registers for a row.
TEST_F(CommandVectors, EveryCommandGivesTheConsoleResults) {
    u32 opcodes_seen = 0;
    u64 opcode_bits = 0;
    u32 flags_seen = 0;
    for (const Vector &v : vectors()) {
        // The framework calls this once per test, not once per row. Without the extra call,
        // registers left by one row would become inputs of the next.
        SetUp();
        for (const Reg &r : v.in) (r.ctrl ? c(r.n, r.v) : d(r.n, r.v));
        u32 expect_d[32], expect_c[32];
        // The starting state is read back after loading instead of being taken from the row,
        // because some registers read differently from how they were written; a negative IR, for
        // instance, comes back sign-extended. This must happen before the command runs.
        for (u32 n = 0; n < 32; ++n) {
            expect_d[n] = rd(n);
            expect_c[n] = rc(n);
        }
        for (const Reg &r : v.out) expect_d[r.n] = r.v;
        // SXYP reads as a mirror of SXY2, so rows list only SXY2. This has to follow the loop
        // above, or the mirror would hold the old value.
        expect_d[SXYP] = expect_d[SXY2];
        // FLAG is set even when a row expects 0, so a command that failed to clear old bits would
        // be caught.
        expect_c[FLAG] = v.flag;

        run(v.command);

        for (u32 n = 0; n < 32; ++n) {
            if (n == IRGB || n == ORGB) continue;  // derived from IR, checked on their own
            EXPECT_EQ(rd(n), expect_d[n]) << v.name << ": data register " << n << std::hex << " got 0x" << rd(n)
                                          << " want 0x" << expect_d[n];
            EXPECT_EQ(rc(n), expect_c[n]) << v.name << ": control register " << n << std::hex << " got 0x" << rc(n)
                                          << " want 0x" << expect_c[n];
        }
        // The mask drops SF, LM and the MVMVA selectors, so variants of one operation share a bit.
        // The index can reach 63, which is why the shifted one must be 64 bits wide.
        opcode_bits |= u64{1} << (v.command & 0x3F);
        // Collects the expected flags, not the ones read, so it measures the table and not the
        // emulator.
        flags_seen |= v.flag;
        ++opcodes_seen;
    }
    // Adding a second row for an operation does not change this count; dropping the last row of
    // one does.
    EXPECT_EQ(std::popcount(opcode_bits), 22);
    // Bits 12 to 31 must each be expected somewhere. Some hang on a single row: bit 29 on the
    // MVMVA row with the far colour, bit 27 on the last MVMVA row. Removing such a row fails here.
    EXPECT_EQ(flags_seen, 0xFFFFF000u) << std::hex << "FLAG bits never expected: 0x" << (~flags_seen & 0xFFFFF000u);
}

// The record must describe the same sum the command computed: 3 * 4096 + 0x1000 * 0x20 = 0x23000,
// which shifted by 12 gives 0x23. The result is small enough that MAC and IR agree.
TEST_F(CommandVectors, MvmvaHandsItsResultToThePrecisionLayer) {
    c(TRX, 3);
    c(L11L12, 0x1000);
    d(VXY0, pair(0x20, 0));
    run(mvmva(1, 0, 0) | SF);
    const PgxpMvmvaRecord &r = gtedouble::pgxp.last_mvmva;
    // An exact count of 1 depends on the double's counters being zero when the test starts.
    EXPECT_EQ(gtedouble::pgxp.mvmva, 1);
    EXPECT_EQ(r.mx, 1);
    EXPECT_EQ(r.cv, 0);
    EXPECT_EQ(r.shift, 12);
    EXPECT_EQ(r.matrix[0], 0x1000);
    EXPECT_EQ(r.vector[0], 0x20);
    // The translation is handed over already multiplied by 4096, on the same scale as the matrix
    // products, so the layer must not scale it again.
    EXPECT_EQ(r.translation[0], 3 * 4096);
    EXPECT_EQ(r.mac[0], 0x23);
    EXPECT_EQ(r.ir[0], 0x23);
}

// ---- Division ----

TEST(GteDivision, ReciprocalTable) {
    const u8 *t = Quillmere::GTE::gte_div_table();
    const u8 head[16] = {0xFF, 0xFD, 0xFB, 0xF9, 0xF7, 0xF5, 0xF3, 0xF1,
                         0xEF, 0xEE, 0xEC, 0xEA, 0xE8, 0xE6, 0xE4, 0xE3};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(t[i], head[i]) << i;
    // Index 0x100 is a valid entry, so the table holds at least 257 bytes, one more than a byte
    // index could reach.
    EXPECT_EQ(t[0x100], 0x00);
    EXPECT_EQ(t[0xFF], 0x00);
    EXPECT_EQ(t[0x80], 0x54);
}

// The quotient is H / SZ3 with 16 fraction bits: equal values give 0x10000, and 0x100 / 0x81 gives
// 0x1FC08. In each case H is below twice SZ3, so none of them reaches the overflow limit, which
// the next test covers.
TEST(GteDivision, Quotients) {
    const struct {
        u32 h, sz3, n;
    } cases[] = {{0x100, 0x100, 0x10000}, {0x100, 0x81, 0x1FC08}, {0x100, 0xFFFF, 0x100},
                 {0x200, 0x600, 0x5555},  {0x1FF, 0x100, 0x1FF00}, {0x100, 0x200, 0x8000}};
    for (const auto &c : cases)
        EXPECT_EQ(Quillmere::GTE::gte_divide(c.h, c.sz3), c.n) << std::hex << c.h << "/" << c.sz3;
}

// The vertex stays at the origin, so the depth is TRZ alone. With DQA = 1 and DQB left at zero,
// MAC0 shows the quotient directly.
TEST_F(GteTest, DivisionOverflowsFromTwiceTheDepth) {
    identity_rt();
    c(TRZ, 0x100);  // SZ3 = 0x100
    c(DQA, 1);      // MAC0 = n
    // The two values sit on either side of the limit 2 * SZ3 = 0x200. 0x1FF still divides, giving
    // 0x1FF00. 0x200 is already too large, so the quotient saturates at 0x1FFFF and FLAG bit 17 is
    // set.
    for (u32 h : {0x1FFu, 0x200u}) {
        c(H, h);
        run(0x01 | SF);
        const bool overflow = h == 0x200;
        EXPECT_EQ(rd(MAC0), overflow ? 0x1FFFFu : 0x1FF00u) << h;
        EXPECT_EQ((rc(FLAG) >> 17) & 1u, overflow ? 1u : 0u) << h;
    }
}

}  // namespace
}  // namespace gtetest
