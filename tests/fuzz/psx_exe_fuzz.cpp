// PS-X EXE files: the bytes as the headless start-up parses a boot executable, as the game
// configuration parses the file it names, and once more with the header's text size set to
// the bytes that follow it (so the fuzzer reaches what lies behind the size check); a parsed
// executable then takes the analysis bounds a game.toml can give.
#include <cstring>

#include "core/bios/psx_exe.h"
#include "fuzz_support.h"

namespace {

void use(const std::optional<Quillmere::PS1Executable> &parsed, u32 bound) {
    if (!parsed) return;
    Quillmere::PS1Executable exe = *parsed;
    std::string err;
    (void)exe.validate(err);
    (void)Quillmere::decode_analysis_guard_bytes(exe.header, exe.header.text_size);
    for (u32 n : {bound, exe.header.text_size, (exe.header.text_size + 0xFFFu) & ~0xFFFu, exe.header.text_size & ~0xFFFu})
        (void)Quillmere::apply_static_analysis_bound(exe, n, err);
}

}  // namespace

QM_FUZZ_TARGET(psx_exe) {
    std::vector<u8> bytes(data, data + size);
    u32 bound = 0;
    if (size >= 4) std::memcpy(&bound, data + size - 4, 4);
    std::string err;
    use(Quillmere::PS1ExeParser::parse_buffer(bytes, err), bound);
    const std::filesystem::path path = qmfuzz::work_dir() / "boot.exe";
    qmfuzz::write_file(path, bytes);
    use(Quillmere::PS1ExeParser::parse_file(path, err), bound);
    if (bytes.size() >= 2048) {
        const u32 text = static_cast<u32>(bytes.size() - 2048);
        std::memcpy(bytes.data() + 0x1C, &text, 4);
        use(Quillmere::PS1ExeParser::parse_buffer(bytes, err), bound);
    }
}
