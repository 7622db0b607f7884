// I/O routing: every width and direction reaches the owning device (or the bus's own
// registers) with the right address, lane and value, and unclaimed accesses are counted.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/bus/bus.h"
#include "core/bus/io_devices.h"
#include "core/core_test_seams.h"
#include "core/dispatch/dispatch.h"
#include "io_fixture.h"

namespace {

using io_test::IoTest;

struct Expect {
    const char *fn;
    u32 addr;
    u32 value;  // ignored for reads
};

struct Row {
    u32 width;
    bool write;
    u32 addr;
    u32 value;   // written value, or the expected read result
    u64 openbus; // open-bus count the access adds
    std::vector<Expect> calls;
};

void script_registers() {
    auto &reg = dev_doubles::script().reg;
    reg[dev_doubles::SIO] = 0x1234ABCDu;
    reg[dev_doubles::DMA] = 0xA1B2C3D4u;
    reg[dev_doubles::TIMERS] = 0x0000F00Du;
    reg[dev_doubles::MDEC] = 0x11112222u;
    reg[dev_doubles::SPU] = 0xBEEFu;
    reg[dev_doubles::CDROM] = 0x5Au;
    reg[dev_doubles::GPU] = 0x1C000000u;
}

bool is_register_call(std::string_view fn) {
    static const std::set<std::string_view> fns = {
        "sio_read",   "sio_write",   "sio_tick",        "dma_read",         "dma_write",       "dma_write_masked",
        "timers_read", "timers_write", "mdec_read",      "mdec_write",       "spu_read",        "spu_write",
        "cdrom_read", "cdrom_write", "gpu_read_gpustat", "gpu_read_gpuread", "gpu_write_gp0",   "gpu_write_gp1",
        "gpu_set_gp0_source"};
    return fns.count(fn) != 0;
}

std::vector<dev_doubles::Call> register_calls() {
    std::vector<dev_doubles::Call> out;
    for (const auto &c : dev_doubles::calls())
        if (is_register_call(c.fn)) out.push_back(c);
    return out;
}

u32 access(u32 width, bool write, u32 addr, u32 value) {
    if (write) {
        if (width == 4) mmio_write32(addr, value);
        else if (width == 2) mmio_write16(addr, value);
        else mmio_write8(addr, value);
        return 0;
    }
    return width == 4 ? mmio_read32(addr) : width == 2 ? mmio_read16(addr) : mmio_read8(addr);
}

TEST_F(IoTest, AccessesReachTheirDevicesByWidth) {
    const Row rows[] = {
        // Byte reads of the SIO see the low byte of the register at the word address.
        {1, false, 0x1F801044, 0xCD, 0, {{"sio_read", 0x1F801044, 0}}},
        {1, false, 0x1F801045, 0xCD, 0, {{"sio_read", 0x1F801044, 0}}},
        {1, false, 0x1F801056, 0, 1, {}},
        {2, false, 0x1F80104A, 0xABCD, 0, {{"sio_read", 0x1F80104A, 0}}},
        // GPU and CD-ROM decode no halfwords; the 0x1F802xxx window is quiet for words.
        {2, false, 0x1F801814, 0, 1, {}},
        {2, false, 0x1F801800, 0, 1, {}},
        {4, false, 0x1F802040, 0, 0, {}},
        {2, false, 0x1F802040, 0, 1, {}},
        {1, false, 0x1F802040, 0, 0, {}},
        {4, false, 0x1F801814, 0x1C000000, 0, {{"gpu_read_gpustat", 0x1F801814, 0}}},
        {4, false, 0x1F801810, 0x1C000000, 0, {{"gpu_read_gpuread", 0x1F801810, 0}}},
        {1, false, 0x1F801801, 0x5A, 0, {{"cdrom_read", 0x1F801801, 0}}},
        // Lanes of 32-bit device registers.
        {2, false, 0x1F801082, 0xA1B2, 0, {{"dma_read", 0x1F801080, 0}}},
        {1, false, 0x1F801083, 0xA1, 0, {{"dma_read", 0x1F801080, 0}}},
        {2, false, 0x1F801826, 0x1111, 0, {{"mdec_read", 0x1F801824, 0}}},
        {1, false, 0x1F801821, 0x22, 0, {{"mdec_read", 0x1F801820, 0}}},
        {4, false, 0x1F801104, 0xF00D, 0, {{"timers_read", 0x1F801104, 0}}},
        {1, false, 0x1F801104, 0, 1, {}},
        // The SPU is 16 bits wide: a word read is its two halfwords.
        {4, false, 0x1F801C04, 0xBEEFBEEF, 0, {{"spu_read", 0x1F801C04, 0}, {"spu_read", 0x1F801C06, 0}}},
        {2, false, 0x1F801C04, 0xBEEF, 0, {{"spu_read", 0x1F801C04, 0}}},
        {1, false, 0x1F801C04, 0, 1, {}},
        {4, false, 0x1F801064, 0, 1, {}},

        {2, true, 0x1F801822, 0xABCD, 0, {{"mdec_read", 0x1F801820, 0}, {"mdec_write", 0x1F801820, 0xABCD2222}}},
        {2, true, 0x1F801820, 0xABCD, 0, {{"mdec_read", 0x1F801820, 0}, {"mdec_write", 0x1F801820, 0x1111ABCD}}},
        {1, true, 0x1F801826, 0x77, 0, {{"mdec_read", 0x1F801824, 0}, {"mdec_write", 0x1F801824, 0x11772222}}},
        {4, true, 0x1F801824, 0x80000000, 0, {{"mdec_write", 0x1F801824, 0x80000000}}},
        {1, true, 0x1F801105, 0x12, 0, {{"timers_read", 0x1F801104, 0}, {"timers_write", 0x1F801104, 0x120D}}},
        {1, true, 0x1F80112E, 0x34, 0, {{"timers_read", 0x1F80112C, 0}, {"timers_write", 0x1F80112C, 0x0034F00D}}},
        {2, true, 0x1F801106, 0x0155, 0, {{"timers_write", 0x1F801106, 0x0155}}},
        {1, true, 0x1F801086, 0x05, 0, {{"dma_write_masked", 0x1F801084, 0x00050000}}},
        {2, true, 0x1F8010F6, 0x8000, 0, {{"dma_write_masked", 0x1F8010F4, 0x80000000}}},
        {4, true, 0x1F8010F4, 0x00FF803F, 0, {{"dma_write", 0x1F8010F4, 0x00FF803F}}},
        {1, true, 0x1F801047, 0x99, 0, {{"sio_write", 0x1F801044, 0x99}}},
        {2, true, 0x1F80104E, 0x1234, 0, {{"sio_write", 0x1F80104E, 0x1234}}},
        // A word store to the SPU is two halfword stores, low half first.
        {4, true, 0x1F801D88, 0x00FF00AA, 0, {{"spu_write", 0x1F801D88, 0x00AA}, {"spu_write", 0x1F801D8A, 0x00FF}}},
        {2, true, 0x1F801D88, 0x1234, 0, {{"spu_write", 0x1F801D88, 0x1234}}},
        {1, true, 0x1F801D88, 0x12, 1, {}},
        {2, true, 0x1F801800, 0x12, 1, {}},
        {1, true, 0x1F801802, 0x1F, 0, {{"cdrom_write", 0x1F801802, 0x1F}}},
        {4, true, 0x1F801814, 0x08000001, 0, {{"gpu_write_gp1", 0x1F801814, 0x08000001}}},
        {4, true, 0x1F801810, 0xE1000000, 0, {{"gpu_set_gp0_source", 0x1F801810, 0}, {"gpu_write_gp0", 0x1F801810, 0xE1000000}}},
        {2, true, 0x1F801810, 0x1234, 1, {}},
        {4, true, 0x1F802041, 0x1, 0, {}},
        {1, true, 0x1F802041, 0x1, 0, {}},
        {2, true, 0x1F802041, 0x1, 1, {}},
    };
    script_registers();
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << (r.write ? "write" : "read") << std::dec << r.width * 8
                                          << " 0x" << std::hex << r.addr);
        dev_doubles::clear_calls();
        const u64 accesses = g_mmio_access_count;
        const u64 openbus = r.write ? g_io_openbus_writes : g_io_openbus_reads;
        const u32 got = access(r.width, r.write, r.addr, r.value);
        if (!r.write) {
            EXPECT_EQ(got, r.value);
        }
        EXPECT_EQ(g_mmio_access_count - accesses, 1u);
        EXPECT_EQ((r.write ? g_io_openbus_writes : g_io_openbus_reads) - openbus, r.openbus);
        const auto made = register_calls();
        ASSERT_EQ(made.size(), r.calls.size());
        for (size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(made[i].fn, r.calls[i].fn) << i;
            EXPECT_EQ(made[i].addr, r.calls[i].addr) << i;
            if (r.write && made[i].fn.find("write") != std::string_view::npos) {
                EXPECT_EQ(made[i].value, r.calls[i].value) << i;
            }
        }
        // The DMA's masked writes carry the lanes written.
        if (!made.empty() && made.back().fn == "dma_write_masked") {
            EXPECT_EQ(made.back().width, (r.width == 1 ? 0xFFu : 0xFFFFu) << ((r.addr & (r.width == 1 ? 3u : 2u)) * 8));
        }
    }
}

TEST_F(IoTest, BusRegistersKeepLanes) {
    mmio_write32(0x1F801024, 0x11223344u);
    mmio_write16(0x1F801026, 0xAABBu);
    mmio_write8(0x1F801024, 0xCCu);
    EXPECT_EQ(mem_ctrl[9], 0xAABB33CCu);
    EXPECT_EQ(mmio_read16(0x1F801026), 0xAABBu);
    EXPECT_EQ(mmio_read8(0x1F801025), 0x33u);
    mmio_write32(0x1F801060, 0x00000B88u);
    mmio_write8(0x1F801063, 0x7Fu);
    EXPECT_EQ(mmio_read32(0x1F801060), 0x7F000B88u);
    EXPECT_EQ(mmio_read16(0x1F801062), 0x7F00u);

    // I_STAT reads give the SIO its countdown step, whatever the width.
    i_stat = 0x0485u;
    dev_doubles::clear_calls();
    EXPECT_EQ(mmio_read32(0x1F801070), 0x0485u);
    EXPECT_EQ(mmio_read16(0x1F801072), 0u);
    EXPECT_EQ(mmio_read8(0x1F801071), 0x04u);
    EXPECT_EQ(dev_doubles::calls_of("sio_tick").size(), 3u);
}

// The routing tables row by row, as the bus's own documentation of them lists them (and not as
// the code's table holds them): both ends of every row reach its owner, and the addresses just
// outside a row that no row of the same table holds are open bus. The bus's own registers are
// checked by value: a read gives the lane of the register, a write merges the lane (I_MASK keeps
// bits 0-10, an I_STAT acknowledge clears only the zero bits of its lane).
enum class Owner { mem_ctrl, ram_size, i_stat, i_mask, sio, dma, timers, cdrom, gpu, mdec, spu, quiet };

struct PartRow {
    u32 lo, hi;
    Owner owner;
};

const std::vector<PartRow> &part_rows(u32 width, bool write) {
    using O = Owner;
    static const std::vector<PartRow> r32 = {
        {0x1F801000, 0x1F80103C, O::mem_ctrl}, {0x1F801040, 0x1F80105F, O::sio},    {0x1F801074, 0x1F801074, O::i_mask},
        {0x1F801070, 0x1F801070, O::i_stat},   {0x1F801060, 0x1F801060, O::ram_size}, {0x1F801080, 0x1F8010FF, O::dma},
        {0x1F801100, 0x1F80112F, O::timers},   {0x1F801800, 0x1F801803, O::cdrom},  {0x1F801814, 0x1F801814, O::gpu},
        {0x1F801810, 0x1F801810, O::gpu},      {0x1F801820, 0x1F801820, O::mdec},   {0x1F801824, 0x1F801824, O::mdec},
        {0x1F801C00, 0x1F801FFF, O::spu},      {0x1F802000, 0x1F802FFF, O::quiet}};
    static const std::vector<PartRow> r16 = {
        {0x1F801000, 0x1F80103F, O::mem_ctrl}, {0x1F801060, 0x1F801063, O::ram_size}, {0x1F801040, 0x1F80105F, O::sio},
        {0x1F801070, 0x1F801072, O::i_stat},   {0x1F801074, 0x1F801076, O::i_mask},   {0x1F801100, 0x1F80112F, O::timers},
        {0x1F801080, 0x1F8010FF, O::dma},      {0x1F801820, 0x1F801827, O::mdec},     {0x1F801C00, 0x1F801FFF, O::spu}};
    static const std::vector<PartRow> r8_read = {
        {0x1F801000, 0x1F80103F, O::mem_ctrl}, {0x1F801060, 0x1F801063, O::ram_size}, {0x1F801070, 0x1F801073, O::i_stat},
        {0x1F801074, 0x1F801077, O::i_mask},   {0x1F801040, 0x1F80104F, O::sio},      {0x1F801080, 0x1F8010FF, O::dma},
        {0x1F801820, 0x1F801827, O::mdec},     {0x1F801800, 0x1F801803, O::cdrom},    {0x1F802000, 0x1F802FFF, O::quiet}};
    static const std::vector<PartRow> r8_write = {
        {0x1F801000, 0x1F80103F, O::mem_ctrl}, {0x1F801074, 0x1F801077, O::i_mask},   {0x1F801070, 0x1F801073, O::i_stat},
        {0x1F801060, 0x1F801063, O::ram_size}, {0x1F801040, 0x1F80105F, O::sio},      {0x1F801080, 0x1F8010FF, O::dma},
        {0x1F801100, 0x1F80112F, O::timers},   {0x1F801820, 0x1F801827, O::mdec},     {0x1F801800, 0x1F801803, O::cdrom},
        {0x1F802000, 0x1F802FFF, O::quiet}};
    if (width == 4) return r32;
    if (width == 2) return r16;
    return write ? r8_write : r8_read;
}

const char *device_prefix(Owner o) {
    switch (o) {
    case Owner::i_stat: return "sio_";  // a read gives the SIO its countdown step
    case Owner::sio: return "sio_";
    case Owner::dma: return "dma_";
    case Owner::timers: return "timers_";
    case Owner::cdrom: return "cdrom_";
    case Owner::gpu: return "gpu_";
    case Owner::mdec: return "mdec_";
    case Owner::spu: return "spu_";
    case Owner::mem_ctrl:
    case Owner::ram_size:
    case Owner::i_mask:
    case Owner::quiet: return "";
    }
    return "";
}

TEST_F(IoTest, EveryRouteRowIsReachedAndGapsAreOpenBus) {
    script_registers();
    constexpr u32 kOld = 0xA5C3F00Fu;  // every bus register before each access
    for (u32 width : {1u, 2u, 4u}) {
        const u32 lane = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
        for (int write : {0, 1}) {
            const std::vector<PartRow> &rows = part_rows(width, write != 0);
            const auto held = [&](u32 a) {
                for (const PartRow &r : rows)
                    if (a >= r.lo && a <= r.hi) return true;
                return false;
            };
            for (size_t i = 0; i < rows.size(); ++i) {
                const PartRow &row = rows[i];
                for (u32 a : {row.lo, row.hi}) {
                    SCOPED_TRACE(::testing::Message() << (write ? "write" : "read") << width * 8 << " 0x" << std::hex << a);
                    const u32 s = width == 4 ? 0 : width == 2 ? (a & 2u) * 8 : (a & 3u) * 8;
                    const u32 v = 0x5AA55AA5u & lane;
                    for (u32 &w : mem_ctrl) w = kOld;
                    ram_size_reg = kOld;
                    i_mask = kOld & 0x7FFu;
                    i_stat = kOld & 0x7FFu;
                    dev_doubles::clear_calls();
                    const u64 ob = g_io_openbus_reads + g_io_openbus_writes;
                    const u32 got = access(width, write != 0, a, v);
                    EXPECT_EQ(g_io_openbus_reads + g_io_openbus_writes, ob);
                    const u32 word = (a - 0x1F801000u) / 4;
                    const u32 merged = (kOld & ~(lane << s)) | (v << s);
                    switch (row.owner) {
                    case Owner::mem_ctrl:
                        if (write) EXPECT_EQ(mem_ctrl[word], merged);
                        else EXPECT_EQ(got, (kOld >> s) & lane);
                        break;
                    case Owner::ram_size:
                        if (write) EXPECT_EQ(ram_size_reg, merged);
                        else EXPECT_EQ(got, (kOld >> s) & lane);
                        break;
                    case Owner::i_mask:
                        if (write) EXPECT_EQ(i_mask, merged & 0x7FFu);
                        else EXPECT_EQ(got, ((kOld & 0x7FFu) >> s) & lane);
                        break;
                    case Owner::i_stat:
                        if (write) EXPECT_EQ(i_stat, (kOld & 0x7FFu) & ((v << s) | ~(lane << s) | 0xFFFFF800u));
                        else EXPECT_EQ(got, ((kOld & 0x7FFu) >> s) & lane);
                        break;
                    case Owner::quiet:
                        EXPECT_EQ(got, 0u);
                        break;
                    default:
                        break;
                    }
                    const std::string prefix = device_prefix(row.owner);
                    const auto calls = register_calls();
                    if (prefix.empty() || (row.owner == Owner::i_stat && write)) {
                        EXPECT_TRUE(calls.empty()) << calls.front().fn;
                    } else {
                        EXPECT_FALSE(calls.empty());
                        for (const auto &c : calls) EXPECT_EQ(c.fn.substr(0, prefix.size()), prefix);
                    }
                }
                for (u32 a : {row.lo - 1, row.hi + 1}) {
                    if (held(a)) continue;
                    const u64 ob = write ? g_io_openbus_writes : g_io_openbus_reads;
                    dev_doubles::clear_calls();
                    EXPECT_EQ(access(width, write != 0, a, 0), 0u) << std::hex << a;
                    EXPECT_EQ((write ? g_io_openbus_writes : g_io_openbus_reads) - ob, 1u) << std::hex << a;
                    EXPECT_TRUE(register_calls().empty()) << std::hex << a;
                }
            }
        }
    }
    i_mask = 0;
    i_stat = 0;
}

// With the device table unarmed (a program that links no device library) every routed access
// still lands on its row, reads 0 and reaches nothing, while the bus's own registers keep working.
TEST_F(IoTest, UnarmedDevicesAnswerAsAbsent) {
    const PsxIoDevices armed = g_psx_io;
    psx_io_set_sio(nullptr);
    psx_io_set_dma(nullptr);
    psx_io_set_timers(nullptr);
    psx_io_set_mdec(nullptr);
    psx_io_set_spu(nullptr);
    psx_io_set_cdrom(nullptr);
    psx_io_set_gpu(nullptr);
    script_registers();
    dev_doubles::clear_calls();
    const u64 openbus = g_io_openbus_reads + g_io_openbus_writes;
    for (u32 width : {1u, 2u, 4u}) {
        for (int write : {1, 0}) {
            u32 n = 0;
            const MmioRoute *rows = mmio_route_table(width, write, &n);
            for (u32 i = 0; i < n; ++i) {
                if (rows[i].target == MMIO_MEM_CTRL || rows[i].target == MMIO_RAM_SIZE || rows[i].target == MMIO_I_STAT ||
                    rows[i].target == MMIO_I_MASK)
                    continue;
                for (u32 a : {rows[i].lo, rows[i].hi}) {
                    const u32 got = access(width, write != 0, a, 0xFFFFFFFFu);
                    if (!write) {
                        EXPECT_EQ(got, 0u) << width * 8 << " 0x" << std::hex << a;
                    }
                }
            }
        }
    }
    i_stat = 0x0485u;
    EXPECT_EQ(mmio_read32(0x1F801070), 0x0485u);
    mmio_write32(0x1F801074, 0x0Du);
    EXPECT_EQ(i_mask, 0x0Du);
    EXPECT_EQ(g_psx_io.cdrom.load_in_progress(), 0);
    g_psx_io = armed;
    EXPECT_EQ(g_io_openbus_reads + g_io_openbus_writes, openbus);
    EXPECT_TRUE(register_calls().empty());
    EXPECT_TRUE(dev_doubles::calls_of("sio_card_handoff_on_imask").empty());
    i_mask = 0;
    i_stat = 0;
}

TEST_F(IoTest, RefusedRenderPassReadIsNotServicedOrCounted) {
    psx_cycle_count = 5000;  // devices behind: an allowed access would service them
    g_psx_render_pass_active = 1;
    dev_doubles::script().render_pass_allows = 0;
    dev_doubles::script().reg[dev_doubles::CDROM] = 0x77;
    const u64 accesses = g_mmio_access_count;
    EXPECT_EQ(mmio_read8(0x1F801800), 0u);
    EXPECT_EQ(g_mmio_access_count, accesses);
    EXPECT_TRUE(dev_doubles::advance_letters().empty());
    EXPECT_TRUE(dev_doubles::calls_of("cdrom_read").empty());
    const auto asked = dev_doubles::calls_of("render_pass_mmio_read_allowed");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].addr, 0x1F801800u);
    EXPECT_EQ(asked[0].width, 1u);

    // Allowed during a pass: the read is served, but I_STAT reads leave the SIO alone.
    dev_doubles::script().render_pass_allows = 1;
    i_stat = 5;
    EXPECT_EQ(mmio_read8(0x1F801800), 0x77u);
    EXPECT_EQ(mmio_read32(0x1F801070), 5u);
    EXPECT_TRUE(dev_doubles::calls_of("sio_tick").empty());
    g_psx_render_pass_active = 0;
    i_stat = 0;
    EXPECT_EQ(g_mmio_access_count, accesses + 2);
}

// A GP0 word stored by the SCPH-1001 shell's relocated writer names the packet in memory.
TEST_F(IoTest, Gp0SourceIsThePacketWhenTheShellWriterStoresIt) {
    CPUState &cpu = io_test::machine();
    const PSXBiosImage saved_image = psx_bios_image;
    const u32 saved_a0 = cpu.gpr[4];
    const u32 shell_word = io_test::rom_word(0x38B1Cu / 4);
    u8 *ram = memory_get_ram_ptr();
    const struct {
        const char *what;
        u32 crc;
        u32 store_pc;
        u32 ram_word;
        bool cpu_set;
        u32 source;
    } rows[] = {
        {"all hold", PSX_BIOS_CRC_SCPH1001, 0x80050B1Cu, shell_word, true, 0x00123454u},
        {"another BIOS", 0x12345678u, 0x80050B1Cu, shell_word, true, 0x1F801810u},
        {"another store PC", PSX_BIOS_CRC_SCPH1001, 0x80050B20u, shell_word, true, 0x1F801810u},
        {"shell code replaced", PSX_BIOS_CRC_SCPH1001, 0x80050B1Cu, ~shell_word, true, 0x1F801810u},
        {"no diagnostics CPU", PSX_BIOS_CRC_SCPH1001, 0x80050B1Cu, shell_word, false, 0x1F801810u},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        psx_bios_image.crc32 = r.crc;
        g_debug_last_store_pc = r.store_pc;
        std::memcpy(ram + 0x50B1Cu, &r.ram_word, 4);
        debug_cpu_ptr = r.cpu_set ? &cpu : nullptr;
        cpu.gpr[4] = 0x80123458u;
        dev_doubles::clear_calls();
        mmio_write32(0x1F801810, 0x01000000u);
        const auto src = dev_doubles::calls_of("gpu_set_gp0_source");
        ASSERT_EQ(src.size(), 1u);
        EXPECT_EQ(src[0].addr, r.source);
        ASSERT_EQ(dev_doubles::calls_of("gpu_write_gp0").size(), 1u);
    }
    psx_bios_image = saved_image;
    debug_cpu_ptr = &cpu;
    cpu.gpr[4] = saved_a0;
    g_debug_last_store_pc = 0;
}

}  // namespace
