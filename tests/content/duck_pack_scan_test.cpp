// Opening DuckStation-layout packs: folders, the bounded scan, load order, ambiguity and notes.
#include <gtest/gtest.h>

#include <cerrno>

#include "content/duck/duck_texture_pack_state.h"
#include "fixtures/duck_pack_files.h"
#include "pack_create_memory.h"
#include "platform/file_publish.h"
#include "support.h"

using namespace qmduck;

namespace {

const std::string kName = name_of(c16_upload(0xABC));

}  // namespace

TEST(DuckPackScan, FoldersFromTheRoot) {
    qmtest::TempDir dir;
    const fs::path base = dir.path() / "pack";
    write_bytes(base / "Replacements" / (kName + ".png"));
    write_text(base / "config.yaml", "ReplacementScaleLinearFilter: true\n");

    // The replacements folder itself, in any letter case: its parent is the base.
    Pack pack = open_pack(base / "Replacements");
    ASSERT_TRUE(pack);
    EXPECT_EQ(info(pack.get()).replacements, 1u);
    EXPECT_EQ(std::string(info(pack.get()).root), base.string());
    EXPECT_EQ(pack->dumps_dir, base / "dumps");
    EXPECT_EQ(duck_texture_pack_linear_filter(pack.get()), 1);

    // A trailing separator leaves an empty file name: the root is then the base.
    Pack trailing = open_pack((base / "Replacements").string() + "/");
    ASSERT_TRUE(trailing);
    EXPECT_EQ(info(trailing.get()).replacements, 0u);
    EXPECT_EQ(trailing->replacements_dir, base / "Replacements" / "" / "replacements");
    EXPECT_EQ(duck_texture_pack_linear_filter(trailing.get()), 0);

    // The base given with "..": normalised.
    Pack dotted = open_pack(base / "Replacements" / "..");
    ASSERT_TRUE(dotted);
    EXPECT_EQ(std::string(info(dotted.get()).root), base.string() + "/");

    // A root that does not exist is an empty pack, no error.
    std::string error;
    Pack missing = open_pack(dir.path() / "nothing" / "here", &error);
    ASSERT_TRUE(missing);
    EXPECT_EQ(info(missing.get()).replacements, 0u);
    EXPECT_EQ(message(missing.get()), "");
    EXPECT_EQ(error, "");

    // A "replacements" that is a file: no images, no error.
    write_bytes(dir.path() / "filepack" / "replacements");
    Pack file_pack = open_pack(dir.path() / "filepack");
    ASSERT_TRUE(file_pack);
    EXPECT_EQ(info(file_pack.get()).replacements, 0u);
}

TEST(DuckPackScan, CreationFailures) {
    qmtest::TempDir dir;
    write_bytes(dir.path() / "plain.txt");
    fs::create_directories(dir.path() / "loop");
    fs::create_symlink("replacements", dir.path() / "loop" / "replacements");
    struct Case {
        const char *name;
        std::string root;
        std::string error;
    } cases[] = {
        {"empty root", "", "texture pack root is unset"},
        {"root is a file", (dir.path() / "plain.txt").string(), "texture pack root is not a directory"},
        {"unreadable replacements status", (dir.path() / "loop").string(),
         "cannot inspect replacement directory: " + platform_error_text(ELOOP)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DuckTexturePack *pack = reinterpret_cast<DuckTexturePack *>(&dir);
        char error[128] = "";
        EXPECT_EQ(duck_texture_pack_create(c.root.c_str(), &pack, error, sizeof error), 0);
        EXPECT_EQ(pack, nullptr);
        EXPECT_EQ(std::string(error), c.error);
    }
    // A null root or output; the text is cut to the buffer.
    char small[8] = "";
    DuckTexturePack *pack = nullptr;
    EXPECT_EQ(duck_texture_pack_create(nullptr, &pack, small, sizeof small), 0);
    EXPECT_EQ(std::string(small), "texture");
    EXPECT_EQ(duck_texture_pack_create("x", nullptr, nullptr, 0), 0);
}

TEST(DuckPackScan, LoadOrderAmbiguityAndNotes) {
    qmtest::TempDir dir;
    const fs::path repl = dir.path() / "replacements";
    // The same canonical name three times: in two folders, and as .webp beside a .png (with a
    // non-canonical spelling of the same key).
    write_bytes(repl / "b" / (kName + ".png"));
    write_bytes(repl / "a" / (kName + ".webp"));
    std::string lower = kName;
    lower.replace(lower.find("0000000000000ABC"), 16, "0000000000000abc");
    write_bytes(repl / "a" / (lower + ".png"));
    const std::string other = name_of(c16_upload(0xDEF, 8, 8));
    write_bytes(repl / (other + ".jpg"));
    write_bytes(repl / (other + ".txt"));                 // text extension: noted
    write_bytes(repl / "readme.png");                      // not a replacement name: silent
    write_bytes(repl / "vram-write-0123.png");             // never parses
    write_bytes(repl / "texupload-C16-broken.png");        // does not parse
    fs::create_directories(repl / "texpage-empty-folder.png");  // not a file: silent

    Pack pack = open_pack(dir.path());
    ASSERT_TRUE(pack);
    const DuckTexturePackInfo i = info(pack.get());
    EXPECT_EQ(i.replacements, 2u);
    EXPECT_EQ(i.ambiguous, 1u);
    EXPECT_EQ(i.ignored, 3u);
    EXPECT_EQ(std::string(i.message),
              "unsupported replacement image format; invalid or unsupported replacement filename; "
              "invalid or unsupported replacement filename");
    // Path order, element by element and byte by byte: "a/<upper-case hex>.webp", then
    // "a/<lower-case hex>.png", then "b/...", then the top-level file.
    ASSERT_EQ(pack->entries.size(), 2u);
    EXPECT_EQ(pack->entries[0].path, (repl / "a" / (kName + ".webp")).string());
    EXPECT_TRUE(pack->entries[0].ambiguous);
    EXPECT_EQ(pack->entries[1].path, (repl / (other + ".jpg")).string());
    EXPECT_FALSE(pack->entries[1].ambiguous);
    ASSERT_EQ(pack->upload_index[2].count(0xABC), 1u);
    EXPECT_EQ(pack->upload_index[2].at(0xABC), std::vector<u32>{0});
}

TEST(DuckPackScan, NestingLimit) {
    qmtest::TempDir dir;
    fs::path folder = dir.path() / "replacements";
    for (int depth = 0; depth < 16; ++depth) folder /= "d";
    // Folder depth 15 holds entries of depth 16: a file there is loaded (with a note), a
    // folder there is noted and not entered.
    write_bytes(folder / (kName + ".png"));
    write_bytes(folder / "deeper" / (name_of(c16_upload(0x777)) + ".png"));
    Pack pack = open_pack(dir.path());
    ASSERT_TRUE(pack);
    const DuckTexturePackInfo i = info(pack.get());
    EXPECT_EQ(i.replacements, 1u);
    EXPECT_EQ(i.ignored, 2u);
    EXPECT_EQ(std::string(i.message), "replacement nesting exceeds 16 levels; replacement nesting exceeds 16 levels");
    EXPECT_EQ(pack->entries[0].key.hash, 0xABCu);
}

TEST(DuckPackScan, NotesAreCountedPastTheirStoredLength) {
    qmtest::TempDir dir;
    // 100 notes of 43 characters and a separator each: storage stops once past 2,047.
    for (int n = 0; n < 100; ++n) write_bytes(dir.path() / "replacements" / ("texupload-" + std::to_string(n) + ".png"));
    Pack pack = open_pack(dir.path());
    ASSERT_TRUE(pack);
    EXPECT_EQ(info(pack.get()).ignored, 100u);
    const std::string text = message(pack.get());
    EXPECT_GT(text.size(), 2047u);
    EXPECT_LT(text.size(), 2047u + 2 + 43);

    // A dump error alone: no leading separator.
    Pack empty = open_pack(dir.path() / "none");
    empty->dump_error = "palette record budget exhausted";
    EXPECT_EQ(message(empty.get()), "palette record budget exhausted");
    DuckTexturePackInfo zero;
    zero.replacements = 5;
    duck_texture_pack_get_info(nullptr, &zero);
    EXPECT_EQ(zero.replacements, 0u);
    EXPECT_EQ(zero.root, nullptr);
    duck_texture_pack_get_info(empty.get(), nullptr);
}

TEST(DuckPackScan, CreationThatRunsOutOfMemoryFailsWithTheExceptionsText) {
    // Every allocation of a creation fails in turn: nested folders, a noted file, an alias.
    qmtest::TempDir dir;
    const fs::path repl = dir.path() / "replacements";
    write_bytes(repl / (kName + ".png"));
    write_bytes(repl / "a" / "b" / (name_of(c16_upload(0x111)) + ".png"));
    write_bytes(repl / "a" / (name_of(c16_upload(0x222)) + ".txt"));
    write_text(dir.path() / "config.yaml", "Aliases:\n  " + name_of(c16_upload(0x333)) + ": " + kName + ".png\n");
    contenttest::creation_fails_in_turn<Pack>(
        [&](DuckTexturePack **p, char *error, size_t size) {
            return duck_texture_pack_create(dir.path().c_str(), p, error, size);
        },
        [](DuckTexturePack *pack) {
            EXPECT_EQ(info(pack).replacements, 3u);
            EXPECT_EQ(info(pack).ignored, 1u);
        });
}
