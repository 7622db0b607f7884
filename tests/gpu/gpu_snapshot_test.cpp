// The GPU register snapshot: layout, resuming in-flight commands after a restore, refusal of
// damaged blocks, the pass checkpoint and the state hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gp0_commands.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_snapshot.h"
#include "gpu_test_util.h"

namespace {

using namespace gputest;
using Bytes = std::vector<u8>;
using Words = std::vector<u32>;

// Allocates exactly the size the writer fills. The check is EXPECT rather than ASSERT because
// ASSERT can't be used in a function that returns a value.
Bytes snapshot() {
    Bytes b(GPU_SNAPSHOT_BYTES);
    EXPECT_EQ(gpu_snapshot_write(b.data()), 1);
    return b;
}
std::vector<u16> vram_copy() { return std::vector<u16>(vram, vram + 1024 * 512); }
// Sends the half-open range [from, to), so a list split at one index goes out as (0, cut) and
// (cut, size) with no word lost or repeated.
void send(const Words &w, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) gpu_write_gp0(w[i]);
}

// Overwrites size bytes at a byte offset, lowest byte first, which is the order the snapshot
// stores its values in. With size 2 or 1 the neighbouring fields stay intact.
void put(Bytes &b, size_t at, u32 v, size_t size) {
    for (size_t i = 0; i < size; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
}

// The software rasteriser draws, so VRAM shows what a resumed command did.
class SoftwareGpu : public ::testing::Test {
protected:
    void SetUp() override {
        select_backend(GPU_RENDERER_SOFTWARE);
        gpu_reset_state(1);
    }
    void TearDown() override { gpu_reset_state(1); }
};

// Pins the byte offsets of the block. Each command before the snapshot leaves a distinctive value
// in one or more fields, so a field that is moved, resized or reordered reads back wrong.
TEST_F(SoftwareGpu, LayoutOffsets) {
    gpu_write_gp1(0x08000003u);                                        // hres1 3
    gpu_write_gp1(0x05000000u | 100 | 200 << 10);                      // display area
    // The word carries -3 as the 11-bit value 0x7FD. The field at offset 64 must hold it
    // sign-extended to 32 bits.
    gpu_write_gp0(0xE5000000u | (0x7FFu & static_cast<u32>(-3)));      // offset x -3
    // The last vertex is stored with the drawing offset already added: x is -7 - 3 = -10 at offset
    // 226, y is 8 + 0 at offset 230. The final word ends the polyline, so the next word starts a
    // new command.
    gp0({0x58123456u, vertex(5, 6), 0x00ABCDEFu, vertex(-7, 8), 0x55555555u});  // shaded polyline
    // Stopping after 3 words keeps the GPU collecting parameters. The words lie one after another
    // from offset 144, so the third is at 144 + 2 * 4 = 152, with the counts 3 and 12 at 208 and
    // 212.
    gp0({0x3C000000u, vertex(1, 1), 0x1111u});                         // 3 of 12 words
    const Bytes b = snapshot();
    struct Field {
        size_t offset, size;
        u32 want;
    };
    // Offsets such as 226 and 230 are not multiples of four: the block is packed, so fields have
    // to be assembled from bytes and not read through a u32 pointer.
    const Field fields[] = {
        {64, 4, static_cast<u32>(-3)}, {72, 4, 3},   {112, 4, 100},  {116, 4, 200},          {140, 4, GP0_STATE_PARAMETERS},
        {144, 4, 0x3C000000u},         {152, 4, 0x1111u}, {208, 4, 3}, {212, 4, 12},         {226, 4, static_cast<u32>(-10)},
        {230, 4, 8},                   {234, 2, gpu_color_555(0xABCDEF)}, {240, 4, 3},
    };
    for (const Field &f : fields) {
        SCOPED_TRACE(f.offset);
        u32 v = 0;
        for (size_t i = 0; i < f.size; ++i) v |= static_cast<u32>(b[f.offset + i]) << (8 * i);
        EXPECT_EQ(v, f.want);
    }
    EXPECT_EQ(gpu_snapshot_bytes(), 288u);
    EXPECT_EQ(gpu_cosim_snapshot_bytes(), 288u);
    // A null destination still reports success, so a null pointer is not treated as a failed
    // write.
    EXPECT_EQ(gpu_snapshot_write(nullptr), 1);
    // A writer with room for 2.5 fields writes the two that fit and fails.
    Bytes shortb(12, 0xAA);
    // The writer may use bytes 0 to 9 of the 12. Fields one and two take bytes 0 to 7; the third
    // would need bytes 8 to 11, so it is left out entirely. Byte 8 staying 0xAA shows that no part
    // of it was written, and byte 11 that nothing went past the limit.
    GpuSnapWriter w{shortb.data(), shortb.data() + 10, 0};
    EXPECT_EQ(gpu_snap_emit(&w), 0);
    EXPECT_TRUE(std::equal(shortb.begin(), shortb.begin() + 8, b.begin()));
    EXPECT_EQ(shortb[8], 0xAA);
    EXPECT_EQ(shortb[11], 0xAA);
}

// One GP0 command sequence and the point at which it is interrupted. The cut must fall inside the
// command, or there would be nothing in flight to resume.
struct ResumeCase {
    const char *name;
    Words words;
    size_t cut;  // words sent before the save
};

// Runs each command twice: once straight through for the reference, once with a save, reset and
// restore at the cut. VRAM and registers must come out the same, so progress that the block fails
// to carry shows up as a difference.
TEST_F(SoftwareGpu, RestoredCommandsCompleteAsIfUninterrupted) {
    const Words setup = {0xE3000000u, 0xE4000000u | (1023 | 511 << 10), 0xE1000000u | 0x10u};
    // A 5x3 upload is 15 pixels, which takes 8 data words with half of the last one spare. Cutting
    // after 5 words leaves 3 header words and 2 data words, or 4 pixels, sent, so the transfer
    // stops inside the first row and its column has to survive the restore.
    Words upload = {0xA0000000u, 10 | 20u << 16, 5 | 3u << 16};
    for (u32 k = 0; k < 8; ++k) upload.push_back(0x00010001u * (k + 1) + 0x04200420u);
    const std::vector<ResumeCase> cases = {
        {"12-word textured gouraud quad",
         {0x3C808080u, vertex(10, 10), 0x00000000u, 0x00FF0000u, vertex(60, 12), 0x00100020u, 0x0000FF00u,
          vertex(8, 50), 0x00002000u, 0x000000FFu, vertex(70, 55), 0x00002020u},
         5},
        {"upload", upload, 5},
        {"shaded polyline", {0x58FF0000u, vertex(0, 0), 0x0000FF00u, vertex(40, 5), 0x000000FFu, vertex(10, 30), 0x55555555u}, 4},
    };
    for (const ResumeCase &c : cases) {
        SCOPED_TRACE(c.name);
        gpu_reset_state(1);
        send(setup, 0, setup.size());
        send(c.words, 0, c.words.size());
        const std::vector<u16> want_vram = vram_copy();
        const Bytes want_regs = snapshot();

        gpu_reset_state(1);
        send(setup, 0, setup.size());
        send(c.words, 0, c.cut);
        const Bytes saved = snapshot();
        const std::vector<u16> saved_vram = vram_copy();
        // This reset wipes out the in-flight command, so the remaining words can only complete it
        // if the restore brings the state back.
        gpu_reset_state(1);
        // The 288-byte block holds registers only, so a full restore needs VRAM put back
        // separately. Here that supplies the pixels drawn before the cut.
        std::memcpy(vram, saved_vram.data(), saved_vram.size() * 2);
        ASSERT_EQ(gpu_snapshot_read(saved.data(), static_cast<u32>(saved.size())), 1);
        send(c.words, c.cut, c.words.size());
        EXPECT_TRUE(vram_copy() == want_vram);
        // Matching VRAM is not enough: leftover counters or a wrong command state would only do
        // harm at the next command, so the registers are compared too.
        EXPECT_EQ(snapshot(), want_regs);
    }
}

class SnapshotRenderer : public RecordingGpu {
protected:
    // The base class has already selected a table without the upload-open slot. Offering another
    // does not switch to it, so the backend is selected again. The reset then logs calls of its
    // own, which are cleared last.
    void SetUp() override {
        RecordingGpu::SetUp();
        qmgpu::offer_opengl(qmgpu::recording_backend(false, true));
        select_backend(GPU_RENDERER_OPENGL);
        gpu_reset_state(1);
        qmgpu::g_log.clear();
    }
};

// Register values alone do not configure a renderer, so the restore must also repeat the settings
// to the backend. The exact call list fixes both their values and their order.
TEST_F(SnapshotRenderer, RestoreReappliesRendererState) {
    // The expected log shows these words decoded: 0x54321 is 344865, the area corners are (4,5)
    // and (300,200), the offset is (7,0), both mask bits are on and bit 9 turns dithering on.
    gp0({0xE2000000u | 0x54321u, 0xE3000000u | (4 | 5 << 10), 0xE4000000u | (300 | 200 << 10), 0xE5000000u | 7u,
         0xE6000003u, 0xE1000200u});
    // A 2x2 upload takes two data words and only one is sent, so the saved block has an upload
    // open and row 1 still to come.
    gp0({0xA0000000u, 0, 0x00020002u, 0x12345678u});
    const Bytes uploading = snapshot();
    gpu_reset_state(1);
    qmgpu::g_log.clear();
    ASSERT_EQ(gpu_snapshot_read(uploading.data(), GPU_SNAPSHOT_BYTES), 1);
    EXPECT_EQ(qmgpu::texts(), (std::vector<std::string>{"set_texture_window(344865)", "set_draw_area(4,5,300,200)",
                                                        "set_draw_offset(7,0)", "set_mask_bits(1,1)", "set_dither(1)",
                                                        "vram_upload_open(1)", "wide_set_view(0,0,0,0)",
                                                        "wide_disable_target()"}))
        << "with widescreen off the restore drops the wide target";
    // The upload goes on where it stopped.
    gpu_write_gp0(0x9ABCDEF0u);
    // The second word uses up the transfer, which ends the command. Its low half goes to the first
    // pixel of row 1.
    EXPECT_EQ(gp0_state, GP0_STATE_IDLE);
    EXPECT_EQ(pixel(0, 1), 0xDEF0 | 0x8000);

    // A state saved while idle closes an upload the renderer has open.
    gp0({0xA0000000u, 0, 0x00020002u});
    // GP1 command 01 abandons the unfinished upload, so the block is taken in the idle state.
    const Bytes idle = [] {
        gpu_write_gp1(0x01000000u);
        return snapshot();
    }();
    qmgpu::g_log.clear();
    ASSERT_EQ(gpu_snapshot_read(idle.data(), GPU_SNAPSHOT_BYTES), 1);
    EXPECT_EQ(calls_starting("vram_upload_open"), (std::vector<std::string>{"vram_upload_open(0)"}));
}

// Each row spoils one field of an otherwise valid block, so a refusal can only come from that
// field. A refused block must change nothing: registers, VRAM and renderer stay as they were.
TEST_F(SnapshotRenderer, DamagedBlocksAreRefusedWholesale) {
    // Saved in the middle of a 12-word command and of an upload.
    gp0({0xE1000010u});
    gp0({0x3C000000u, vertex(1, 1), 0x1111u});
    const Bytes mid_command = snapshot();
    // Drops the unfinished 12-word command. Without this the upload words below would be collected
    // as its parameters.
    gpu_write_gp1(0x01000000u);
    gp0({0xA0000000u, 5 | 6u << 16, 4 | 4u << 16, 0});
    gp0({0xC0000000u, 0, 0x00020002u});
    const Bytes mid_upload = snapshot();
    gpu_write_gp1(0x01000000u);

    struct Damage {
        const char *name;
        const Bytes *base;
        size_t offset, size;
        u32 value;
    };
    // Most values sit just past a limit: 1024 for coordinates that end at 1023, column 4 of a
    // 4-wide upload, 9 words left of a 4x4 upload that has 8 in all. Others contradict a second
    // field: byte 147 is the top byte of the command word, so 0x20 there no longer agrees with the
    // stored count of 12.
    const Damage damages[] = {
        {"collected 40", &mid_command, 208, 4, 40},
        {"collected 0", &mid_command, 208, 4, 0},
        {"collected = needed", &mid_command, 208, 4, 12},
        {"needed not the opcode's", &mid_command, 212, 4, 9},
        {"needed beyond the buffer", &mid_command, 212, 4, 20},
        {"opcode with another count", &mid_command, 147, 1, 0x20},
        {"gp0_state 5", &mid_command, 140, 4, 5},
        {"gp0_state -1", &mid_command, 140, 4, 0xFFFFFFFFu},
        {"polyline phase 4", &mid_command, 240, 4, 4},
        {"hres1 7", &mid_command, 72, 4, 7},
        {"texpage_x 16", &mid_command, 0, 4, 16},
        {"draw area 1024", &mid_command, 56, 4, 1024},
        {"draw offset 1024", &mid_command, 64, 4, 1024},
        {"display y 512", &mid_command, 116, 4, 512},
        {"dma direction 4", &mid_command, 104, 4, 4},
        {"upload w 2000", &mid_upload, 248, 2, 2000},
        {"upload w 0", &mid_upload, 248, 2, 0},
        {"upload x 1024", &mid_upload, 244, 2, 1024},
        {"upload col past w", &mid_upload, 252, 2, 4},
        {"upload row past h", &mid_upload, 254, 2, 4},
        {"upload remaining 0", &mid_upload, 256, 4, 0},
        {"upload remaining too many", &mid_upload, 256, 4, 9},
        {"idle with words remaining", &mid_command, 256, 4, 3},
        {"read-out h 600", &mid_upload, 270, 2, 600},
        {"read-out row past h", &mid_upload, 274, 2, 2},
        {"read-out flag 2", &mid_upload, 260, 4, 2},
        {"24-bit span 1025", &mid_upload, 276, 4, 1025},
        {"present hold 4", &mid_upload, 280, 4, 4},
    };
    // Something to compare the GPU against: a state unlike either block.
    gpu_reset_state(1);
    gp0({0xE1000005u, 0xE3000000u | 9u});
    pixel(1, 1) = 0x4242;
    const Bytes before = snapshot();
    const std::vector<u16> vram_before = vram_copy();
    qmgpu::g_log.clear();
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        // A fresh copy for each row keeps the damage from adding up.
        Bytes b = *d.base;
        put(b, d.offset, d.value, d.size);
        EXPECT_EQ(gpu_snapshot_read(b.data(), GPU_SNAPSHOT_BYTES), 0);
        // Checked after each row, so a reader that stores fields before it has validated all of
        // them is caught at the first bad block.
        EXPECT_EQ(snapshot(), before);
    }
    // The length must be exactly 288. The buffer is resized to match the size passed, so one byte
    // short and one byte over are both tested without reading outside it.
    for (u32 size : {287u, 289u}) {
        Bytes b = mid_command;
        b.resize(size);
        EXPECT_EQ(gpu_snapshot_read(b.data(), size), 0) << size;
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(vram_copy() == vram_before);
    EXPECT_TRUE(qmgpu::g_log.empty());
    // The undamaged blocks are accepted.
    EXPECT_EQ(gpu_snapshot_read(mid_command.data(), GPU_SNAPSHOT_BYTES), 1);
    // Without these two acceptances, a reader that refused everything would pass the test.
    EXPECT_EQ(gpu_snapshot_read(mid_upload.data(), GPU_SNAPSHOT_BYTES), 1);
}

// The checkpoint covers more than the register block: the status poll count and the draw-offset
// statistics must go back as well, and the renderer must be told again. Restoring uses the
// checkpoint up.
TEST_F(SnapshotRenderer, PassCheckpointRestoresOnce) {
    gpu_vblank_tick();  // a fresh frame for the draw-offset statistics
    gpustat_poll_count = 0;
    gp0({0xE1000003u, 0xE5000000u | 5u << 11});
    for (int i = 0; i < 7; ++i) gpu_read_gpustat();
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    const Bytes saved = snapshot();
    const u64 hash = gpu_pass_state_hash();

    // Changes the texture page, offset, mask bits and poll count after the save, so the restore
    // has something to undo in each.
    gp0({0xE1000009u, 0xE5000000u | 6u << 11, 0xE6000001u});
    gpu_read_gpustat();
    EXPECT_NE(gpu_pass_state_hash(), hash);
    qmgpu::g_log.clear();
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(snapshot(), saved);
    EXPECT_EQ(gpustat_poll_count, 7u);
    EXPECT_EQ(g_doff_cnt_this, 1u);
    EXPECT_EQ(gpu_pass_state_hash(), hash);
    EXPECT_EQ(calls_starting("set_mask_bits"), (std::vector<std::string>{"set_mask_bits(0,0)"}));

    // A second restore does nothing.
    gp0({0xE1000009u});
    qmgpu::g_log.clear();
    gpu_pass_checkpoint_restore();
    // The page stays at 9 where a repeated restore would have set it back to 3.
    EXPECT_EQ(texpage_x, 9u);
    EXPECT_TRUE(qmgpu::g_log.empty());
}

// Recomputes the hash independently. The block's bytes go in by offset, then the poll count as one
// whole value and not byte by byte, so a change to the block layout changes the hash too.
TEST_F(SnapshotRenderer, StateHashIsFnv1aOverTheBlockAndPollCount) {
    gp0({0xE1000123u, 0x3C000000u, vertex(3, 4)});
    for (int i = 0; i < 3; ++i) gpu_read_gpustat();
    const Bytes b = snapshot();
    u64 h = 0x14650FB0739D0383ull;
    for (u8 byte : b) h = (h ^ byte) * 0x100000001B3ull;
    h = (h ^ 3u) * 0x100000001B3ull;
    EXPECT_EQ(gpu_pass_state_hash(), h);
}

// The dump is text of name and value pairs with values in hexadecimal: the 12 words needed appear
// as c, and vertex (3,4) as 00040003.
TEST_F(SnapshotRenderer, CosimDump) {
    gp0({0xE1000007u, 0x3C000000u, vertex(3, 4)});
    // The filler contains no zero byte, so the string below ends properly only if the dump
    // terminates its text.
    std::vector<char> buf(4096, 'x');
    gpu_cosim_dump(buf.data(), static_cast<u32>(buf.size()));
    const std::string text(buf.data());
    EXPECT_EQ(text.rfind(" texpage_x 7 texpage_y 0 ", 0), 0u) << text;
    EXPECT_NE(text.find(" gp0_state 1 gp0_cmd_buf0 3c000000 gp0_cmd_buf1 00040003 gp0_cmd_buf2 00000000"),
              std::string::npos);
    EXPECT_NE(text.find(" gp0_cmd_buf15 00000000 gp0_words_collected 2 gp0_words_needed c "), std::string::npos);
    EXPECT_EQ(text.find("s_d24"), std::string::npos);
    const std::string tail = " vram_read_col 0 vram_read_row 0\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Truncated at the buffer's size; too small a buffer is left alone.
    char small[12];
    // Twelve bytes hold 11 characters and the terminator, which is exactly the text " texpage_x ".
    std::memset(small, 'x', sizeof small);
    gpu_cosim_dump(small, sizeof small);
    EXPECT_EQ(std::string(small), std::string(" texpage_x "));
    char one[1] = {'x'};
    // With a size of 1 not even a terminator is written, so the caller must not read such a buffer
    // as a string.
    gpu_cosim_dump(one, 1);
    EXPECT_EQ(one[0], 'x');
}

}  // namespace
