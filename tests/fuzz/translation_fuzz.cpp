// Translation tables: a table in <base>/translations read as start-up reads the tables for a
// non-native language; the first bytes of the input become guest RAM text that dispatched
// calls point at, so the tables' in-place messages, labels and separators are applied (the
// passes run once in 512 dispatches) and VRAM patches meet an upload.
#include <cstring>

#include "content/text_xlate.h"
#include "core/bus/bus.h"
#include "fuzz_machine.h"
#include "fuzz_support.h"

QM_FUZZ_TARGET(translation) {
    FuzzedDataProvider in(data, size);
    CPUState &cpu = qmfuzz::machine();
    const std::vector<u8> text = in.ConsumeBytes<u8>(in.ConsumeIntegralInRange<size_t>(0, 256));
    const std::filesystem::path base = qmfuzz::fresh_dir("xlate");
    std::filesystem::create_directories(base / "translations");
    qmfuzz::write_file(base / "translations" / "table.toml", in.ConsumeRemainingBytes<u8>());
    text_xlate_init(base.c_str(), "en");
    u8 *ram = memory_get_ram_ptr();
    std::memset(ram + 0x10000, 0, 512);
    if (!text.empty()) std::memcpy(ram + 0x10000, text.data(), text.size());
    for (u32 reg = 4; reg < 8; ++reg) cpu.gpr[reg] = 0x80010000u + (reg - 4) * 16;
    for (int call = 0; call < 512; ++call) text_xlate_on_dispatch(&cpu, 0x80020000u);
    text_xlate_vram_upload(0, 0, 1024, 512);
    char reply[4096];
    for (const char *cmd : {"stats", "glyph", "vpatch", "todo"}) (void)text_xlate_debug_json(cmd, reply, sizeof reply);
}
