// Seeds of the content targets: replacement images (the image fixtures of every format, the
// program's own PNG writer, the two files that broke the previous decoder), texture packs of
// both layouts with canonically named files, a pack's tracking state after uploads,
// translation tables and the built-in post-effect presets and shaders.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "content/duck/duck_texture_names.h"
#include "content/hash_pack/hd_texture_pack.h"
#include "content/png_writer.h"
#include "fixtures/image_files.h"
#include "present/postfx_preset.h"
#include "seed_common.h"
#include "support.h"

namespace fs = std::filesystem;

namespace qmseed {

namespace {

// Makes starting inputs for the fuzz targets that decode images, read texture packs, restore pack
// tracking, look up translations and parse post-effect presets. content_seeds encodes one small
// PNG and hands it to both the image and the pack group. Each group opens a Corpus per target,
// which numbers files in the order of the add calls, so reordering them renames seeds. Inputs with
// several fields go through ProviderInput, whose front fields must be appended in the order the
// target reads them. The helpers throw when a writer fails, which ends the whole run.
Bytes written_png(u32 w, u32 h, const Bytes &rgba) {
    qmtest::TempDir dir;
    const fs::path path = dir.path() / "p.png";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || png_write_channels(f, rgba.data(), w, h, 4) != 1) throw std::runtime_error("PNG writer failed");
    // Closing flushes the buffered output; read_bytes opens the file afresh and could otherwise
    // see a cut-off PNG.
    std::fclose(f);
    return read_bytes(path);
}

// Fills a key whose fields agree with each other for the format, then has the pack code spell the
// name. Format 0 packs four texels into a unit of source width and format 1 two, so 64x64 in
// format 0 gives source width 16 and palette_max 15. Format 2 has no palette, hence its zero
// palette hash and palette_max. The same arguments give the same name.
std::string duck_name(u8 texpage, u8 format, u32 w, u32 h) {
    DuckTextureKey key{};
    key.hash = 0x0123456789ABCDEFull + format;
    key.palette_hash = format == 2 ? 0 : 0xFEDCBA9876543210ull;
    key.source_width = static_cast<u16>(format == 2 ? w : w / (format == 0 ? 4 : 2));
    key.source_height = static_cast<u16>(h);
    key.width = static_cast<u16>(w);
    key.height = static_cast<u16>(h);
    key.texpage = texpage;
    key.format = format;
    key.palette_max = format == 0 ? 15 : format == 1 ? 255 : 0;
    char name[256];
    if (!duck_texture_format_name(&key, name, sizeof name)) throw std::runtime_error("duck name");
    return name;
}

void image_seeds(const Context &c, const Bytes &small_png) {
    Corpus images(c, "texture_image");
    const Bytes px = qmimage::pattern_rgba(16, 12, 3);
    images.add(small_png);
    images.add(written_png(16, 12, px));
    images.add(qmimage::jpeg_file(16, 12, px));
    images.add(qmimage::webp_file(16, 12, px));
    images.add(qmimage::animated_webp_file(8, 8, qmimage::pattern_rgba(8, 8)));
    // Indexed colour: two palette entries, one alpha value, and two rows of a filter byte plus two
    // indices, 6 bytes in all.
    images.add(qmimage::png_from_rows(2, 2, 8, 3, {1, 2, 3, 4, 5, 6}, {128}, {0, 0, 1, 0, 1, 0}));
    // 16-bit RGB takes 6 bytes a pixel, so each row is 1 + 2 * 6 = 13 bytes and the two rows need
    // 26.
    images.add(qmimage::png_from_rows(2, 2, 16, 2, {}, {}, Bytes(26, 9)));
    images.add(qmimage::png_empty_first_idat(5, 4, qmimage::pattern_rgba(5, 4), true));
    images.add(qmimage::png_empty_first_idat(5, 4, qmimage::pattern_rgba(5, 4), false));
    images.add(qmimage::jpeg_truncated_in_block());
    write_dict(c, "texture_image");
}

void pack_seeds(const Context &c, const Bytes &small_png) {
    Corpus duck(c, "duck_pack");
    // The alias key is built by the same call as the first listed file name, so the two match, and
    // its target sub/a.png is in the list too.
    const std::string config = "# pack settings\nDumpTexturePages: true\nDumpC16Textures: yes\nMaxVRAMWriteSplits: 4\n"
                               "ReplacementScaleLinearFilter: \"false\"\nAliases:\n  " +
                               duck_name(0, 0, 64, 64) + ": sub/a.png\n";
    const std::string names = duck_name(0, 0, 64, 64) + ".png\n" + duck_name(0, 1, 32, 16) + ".png\n" +
                              duck_name(1, 2, 256, 256) + ".dds\nsub/a.png\nnotes.txt";
    // The PNG has no terminator or length, so it must follow both strings and take what is left.
    duck.add(ProviderInput().string(config).string(names).bytes(small_png).finish());
    write_dict(c, "duck_pack");

    Corpus hashed(c, "hash_pack");
    const std::string index = "[Hashes]\n0000ABCD-00001234 = crate side\n0000BEEF-0 = ground ; grass\n# comment\n";
    // One hash pair appears zero-padded, without its leading zeros and in lower case, and another
    // file has an upper-case extension.
    const std::string files = "0000ABCD-00001234.png\n0000BEEF-0.PNG\nABCD-1234.png\n0000abcd-00001234.png";
    // The flag is stored as the last byte of the input, so this seed and the next differ only
    // there, 1 against 0.
    hashed.add(ProviderInput().boolean(true).string(index).string(files).bytes(small_png).finish());
    hashed.add(ProviderInput().boolean(false).string(index).string(files).bytes(small_png).finish());
    write_dict(c, "hash_pack");

    // The tracking state of a pack that saw a few uploads.
    qmtest::TempDir dir;
    // The temporary stream closes at the end of this statement, so the image is complete on disk
    // before the pack is created from the folder.
    std::ofstream(dir.path() / "0000ABCD-00001234.png", std::ios::binary)
        .write(reinterpret_cast<const char *>(small_png.data()), static_cast<std::streamsize>(small_png.size()));
    HdTexturePack *pack = nullptr;
    char error[256];
    if (!hd_texture_pack_create(dir.path().c_str(), &pack, error, sizeof error)) throw std::runtime_error(error);
    std::vector<u16> words(64 * 64);
    // The cast keeps the low 16 bits: i = 1771 gives 65527, and i = 1772 wraps to 28.
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<u16>(i * 37);
    u32 crc = 0;
    hd_texture_pack_track_upload(pack, 0, 0, 64, 64, words.data(), words.size(), &crc);
    hd_texture_pack_track_upload(pack, 512, 256, 16, 8, words.data(), words.size(), &crc);
    // This rectangle lies inside the first upload and clear of the second, so the saved state
    // follows a partial invalidation.
    hd_texture_pack_invalidate(pack, 8, 8, 4, 4);
    u8 *state = nullptr;
    size_t size = 0;
    Corpus tracking(c, "hd_tracking_state");
    // A failed save leaves this corpus without a seed but does not stop the run. The buffer
    // belongs to the caller, so it is copied before it is freed.
    if (hd_texture_pack_tracking_state_save(pack, &state, &size)) {
        tracking.add(Bytes(state, state + size));
        std::free(state);
    }
    hd_texture_pack_destroy(pack);
}

void text_seeds(const Context &c) {
    Corpus tables(c, "translation");
    const std::string table =
        "[[entry]]\nsrc_hex = \"82a082a282a4\"\nen = \"Hello\"\nterm = \"nul\"\nram_addr = 0x80010100\n"
        "[[entry]]\nsrc_hex = \"8341\"\nen = \"A\"\nterm = \"ffff\"\n"
        "[[glyph_label]]\naddr = 0x80010200\nsrc_hex = \"82a0\"\nen = \"OK\"\nwidth = 8\n"
        "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 1\nsrc_hex = \"00000000\"\nen_hex = \"ff7fff7f\"\n"
        "[[msg_sep]]\naddr = 0x80010300\n";
    // These are the bytes of the first entry's src_hex followed by a zero, so the text matches a
    // table entry from the start.
    const Bytes text = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x00};
    // The length marks where the text ends and the table begins. A range of 256 needs two bytes,
    // so length 7 ends the input as 07 00.
    tables.add(ProviderInput().integral(text.size(), 256).bytes(text).text(table).finish());
    write_dict(c, "translation");

    Corpus presets(c, "postfx_preset");
    for (const char *preset : {"bloom", "fxaa", "fxaa_hq"}) {
        const char *shader = pfx_builtin_shader(preset);
        // The shader lookup may give null, which a std::string cannot be built from.
        presets.add(ProviderInput().string(shader ? shader : "").text(pfx_builtin_preset(preset)).finish());
    }
    // Two passes, the second naming the first, glow, as an input.
    presets.add(ProviderInput()
                    .string("uniform float strength;\nvoid main() { gl_FragColor = vec4(strength); }\n")
                    .text("pfx 1\n# a user preset\npass glow\nshader a.glsl\ninput src source\nscale 0.5\nformat rgba16f\n"
                          "filter nearest\ngenerated reuse\nuniform strength 0.25 1 2 3\npass out\n"
                          "shader builtin:fxaa\ninput prev glow\ninput m mask\nblend screen\n")
                    .finish());
    write_dict(c, "postfx_preset");
}

}  // namespace

void content_seeds(const Context &c) {
    const Bytes small_png = qmimage::png_file(8, 8, qmimage::pattern_rgba(8, 8, 1));
    image_seeds(c, small_png);
    pack_seeds(c, small_png);
    text_seeds(c);
}

}  // namespace qmseed
