// Seeds of the state targets: save states of the targets' machine (compressed and raw, as a
// slot save and the load backup write them), every device's block as it writes it, resident
// packs from the pack writer, and ".ranges" manifests as the overlay builder writes them.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bus/bus.h"
#include "device_snapshot.h"
#include "fuzz_machine.h"
#include "mods/resident/resident_pack.h"
#include "savestate/boot_state.h"
#include "seed_common.h"

namespace qmseed {

namespace {

Bytes take_state(bool raw) {
    u8 *buf = nullptr;
    size_t len = 0;
    CPUState &cpu = qmfuzz::machine();
    const int ok = raw ? boot_state_save_buffer_raw(&cpu, qmfuzz::kStateBios, qmfuzz::kStateEntry, &buf, &len)
                       : boot_state_save_buffer(&cpu, qmfuzz::kStateBios, qmfuzz::kStateEntry, &buf, &len);
    if (!ok) throw std::runtime_error("save state writer failed");
    Bytes out(buf, buf + len);
    std::free(buf);
    return out;
}

// A pack of three files (one of two sectors), two of them stock, and a derived blob.
Bytes resident_pack_bytes() {
    PSXResidentPack pack;
    PSXResidentSink sink;
    sink.pack = &pack;
    const u32 sizes[3] = {2048, 3000, 100};
    for (u32 f = 0; f < 3; ++f) {
        Bytes file((sizes[f] + 2047) / 2048 * 2048, 0);
        for (u32 i = 0; i < sizes[f]; ++i) file[i] = static_cast<u8>(i * (f + 3));
        u32 blob = 0;
        QuillmereV4::resident::add_blob(sink, file.data(), static_cast<u32>(file.size()), blob);
        pack.files.push_back({100 + 10 * f, sizes[f], static_cast<u32>(file.size()), f != 1 ? 1u : 0u, blob});
    }
    const u8 derived[24] = {1, 2, 3, 4, 5, 6, 7, 8};
    u32 blob = 0;
    QuillmereV4::resident::add_blob(sink, derived, sizeof derived, blob);
    PSXResidentPack::DerivedRec rec;
    rec.file = 1;
    rec.value = 7;
    rec.blob = blob;
    pack.derived.push_back(rec);
    QuillmereV4::resident::PackKey key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<u8>(i * 11);
    Bytes out = QuillmereV4::resident::pack_head(pack, key);
    out.insert(out.end(), pack.data.begin(), pack.data.end());
    return out;
}

}  // namespace

void state_seeds(const Context &c) {
    // A machine with some RAM, scratchpad and registers filled, so the blocks are not all zero.
    CPUState &cpu = qmfuzz::machine();
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0x10000; i < 0x20000; i += 4) std::memcpy(ram + i, &i, 4);
    for (u32 r = 1; r < 32; ++r) cpu.gpr[r] = r * 0x01010101u;

    const Bytes compressed = take_state(false), raw = take_state(true);
    Corpus states(c, "savestate");
    states.add(compressed);
    states.add(raw);

    const Bytes pack = resident_pack_bytes();
    Corpus packs(c, "resident_pack");
    packs.add(pack);

    Corpus checksum(c, "checksum");
    for (const Bytes *b : {&compressed, &pack}) {
        Bytes seed = {static_cast<u8>(b == &pack ? 1 : 0)};
        seed.insert(seed.end(), b->begin(), b->end());
        checksum.add(seed);
    }

    Corpus raw_blocks(c, "device_snapshot_raw"), patched(c, "device_snapshot_patched"),
        counters(c, "device_snapshot_counters");
    const auto &blocks = qmfuzz::device_blocks();
    for (size_t d = 0; d < blocks.size(); ++d) {
        const u32 n = blocks[d].bytes();
        Bytes block = {static_cast<u8>(d)};
        block.resize(1 + n);
        if (n) blocks[d].write(block.data() + 1);
        raw_blocks.add(block);
        // One patch: the first byte set to what it holds.
        patched.add(Bytes{static_cast<u8>(d), 0, 0, n ? block[1] : u8{0}});
        // One counter patch: the first word set to what it holds.
        Bytes word = {static_cast<u8>(d), 0, 0, 0, 0, 0, 0};
        for (u32 k = 0; k < 4 && k < n; ++k) word[3 + k] = block[1 + k];
        counters.add(word);
    }

    // The DMA block with a GPU list walk under way (channel 2 enabled and busy in list mode, the
    // walker reading a header at RAM 0, whose empty nodes the walk counts), so the fuzzer starts
    // from counters that run on: with the empty-node count a walk starts with, and with the
    // largest, which the block's check refuses.
    for (size_t d = 0; d < blocks.size(); ++d) {
        if (std::string(blocks[d].name) != "dma") continue;
        for (u32 empty : {0xFFFFFFFFu, 0x7FFFFFFFu}) {
            Bytes walk = {static_cast<u8>(d)};
            const auto patch = [&walk](u16 off, u32 v) {
                walk.insert(walk.end(), {static_cast<u8>(off), static_cast<u8>(off >> 8), static_cast<u8>(v),
                                         static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)});
            };
            patch(32, 0x01000401u);   // channel 2: busy, linked list, from RAM
            patch(84, 0x00000800u);   // DPCR: channel 2 enabled
            patch(146, 0x00010101u);  // walker active, reading a header, node accepted
            patch(150, 0);            // start address
            patch(154, 0);            // current node
            patch(170, 1);            // countdown
            patch(178, 0x40000u);     // node limit
            patch(186, empty);        // empty-node count
            counters.add(walk);
        }
    }
    write_dict(c, "device_snapshot_counters");

    Corpus ranges(c, "ranges");
    ranges.add(std::string("# quillmere overlay provenance hosted-v1\nS 80000000\nP 0123456789ABCDEF\n"
                           "F 80010000 1A2B3C4D\nR 80010000 00000100\nF 80010100 00000000\nR 80010100 40\nR 80020000 10\n"));
    ranges.add(std::string("S 00000000\nF 00012340 DEADBEEF\nR 80012340 00000040\n"));
    write_dict(c, "ranges");
}

}  // namespace qmseed
