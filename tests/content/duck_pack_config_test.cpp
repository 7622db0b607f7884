// config.yaml of DuckStation-layout packs: settings, limits, notes and aliases.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "content/duck/duck_texture_pack_state.h"
#include "fixtures/duck_pack_files.h"
#include "support.h"

using namespace qmduck;

namespace {

// One row of a table test. The check returns void, so an ASSERT inside it leaves that lambda
// alone: the loop still goes on to the Python comparison for the same row.
struct Case {
    const char *name;
    // An empty string here makes the settings test write no config.yaml at all, which is not the
    // same input as an empty file.
    std::string yaml;
    // Compared as one exact string, so the wording, the order and the number of the notes all
    // count. Notes are joined with "; ", and a repeated fault repeats its note.
    std::string notes;  // the pack's message afterwards
    std::function<void(DuckTexturePack &)> check;
};

// Reads the settings through the pack's getter. The hash cache limit and the two byte budgets are
// checked on the pack's own fields instead.
DuckTexturePackConfig config_of(DuckTexturePack &p) {
    DuckTexturePackConfig c;
    duck_texture_pack_get_config(&p, &c);
    return c;
}

// Stem of the single image that the alias tests place in the replacements folder, without an
// extension. An alias with this key therefore competes with a real file.
const std::string kFileName = name_of(c16_upload(0x2222));

// What the pack made of config.yaml, in the form duck_config_check.py prints: the settings
// and cache limits, the notes, and the aliases (the entries after the first `files`).
std::string pack_reading(DuckTexturePack &p, size_t files) {
    // The first part of the reading is the settings. Flags and thresholds are widened to u64 so
    // that one map can hold them and every value prints as a plain number, a flag as 0 or 1.
    const DuckTexturePackConfig c = config_of(p);
    // The map sorts by name, so the printed order does not depend on the order of this list.
    // Capitals sort before small letters, which puts authoring_budget, decode_budget and
    // hash_cache_limit last. The Python output must use the same order, because the two texts are
    // compared whole.
    const std::map<std::string, u64> settings = {
        {"MaxVRAMWriteSplits", c.MaxVRAMWriteSplits},
        {"MaxVRAMWriteCoalesceWidth", c.MaxVRAMWriteCoalesceWidth},
        {"MaxVRAMWriteCoalesceHeight", c.MaxVRAMWriteCoalesceHeight},
        {"DumpTextureWidthThreshold", c.DumpTextureWidthThreshold},
        {"DumpTextureHeightThreshold", c.DumpTextureHeightThreshold},
        {"DumpVRAMWriteWidthThreshold", c.DumpVRAMWriteWidthThreshold},
        {"DumpVRAMWriteHeightThreshold", c.DumpVRAMWriteHeightThreshold},
        {"DumpTexturePages", c.DumpTexturePages},
        {"DumpFullTexturePages", c.DumpFullTexturePages},
        {"DumpTextureForceAlphaChannel", c.DumpTextureForceAlphaChannel},
        {"DumpVRAMWriteForceAlphaChannel", c.DumpVRAMWriteForceAlphaChannel},
        {"DumpC16Textures", c.DumpC16Textures},
        {"ReducePaletteRange", c.ReducePaletteRange},
        {"ConvertCopiesToWrites", c.ConvertCopiesToWrites},
        {"ReplacementScaleLinearFilter", c.ReplacementScaleLinearFilter},
        {"hash_cache_limit", p.hash_cache_limit},
        {"authoring_budget", p.authoring_budget},
        {"decode_budget", p.worker.decode_budget},
    };
    std::ostringstream out;
    for (const auto &[name, value] : settings) out << "setting " << name << " " << value << "\n";
    const std::string notes = message(&p);
    // Splits the joined message back into single notes. For "a; b" the first pass finds the
    // separator at 1, prints "a" and moves to 3; the second finds none, prints the rest and
    // breaks. The condition does not change inside the loop: it is there so that an empty message
    // prints no note line.
    for (size_t at = 0; !notes.empty();) {
        const size_t end = notes.find("; ", at);
        out << "note " << notes.substr(at, end - at) << "\n";
        if (end == std::string::npos) break;
        at = end + 2;
    }
    // Alias paths are printed relative to this folder. The cut is made by length alone, so it
    // relies on each alias path starting with exactly this text; substr throws if the path is
    // shorter.
    const std::string folder = p.replacements_dir.string() + "/";
    // Relies on aliases being stored after the scanned files. With a wrong count, a scanned file
    // would be printed as an alias or an alias would be left out.
    for (size_t i = files; i < p.entries.size(); ++i)
        out << "alias " << duck_texture::stem(p.entries[i].key) << " " << p.entries[i].path.substr(folder.size()) << "\n";
    return out.str();
}

// The same file read by the independent Python reader gives the same settings, notes and
// aliases.
void agrees_with_python(DuckTexturePack &p, const fs::path &root, size_t files) {
    // Argument order: interpreter, script, config file, replacements folder, then the stems of the
    // scanned files.
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(QM_CONTENT_TEST_DIR) + "/duck_config_check.py",
                                     (root / "config.yaml").string(), p.replacements_dir.string()};
    // The reader is told which names already exist as files, since an alias of such a name makes
    // no entry.
    for (size_t i = 0; i < files; ++i) argv.push_back(duck_texture::stem(p.entries[i].key));
    std::string out;
    // A failed run ends this helper and not the test that called it. The captured output is added
    // to the failure text.
    ASSERT_TRUE(qmtest::run_program(argv, &out)) << out;
    EXPECT_EQ(out, pack_reading(p, files));
}

// Tests the same path that is used as the first argument above, so a python3 elsewhere on the
// system does not count.
bool python_available() { return fs::exists("/usr/bin/python3"); }

}  // namespace

TEST(DuckPackConfig, SettingsAndNotes) {
    QM_REQUIRE_TOOL(python_available(), "the system python3");
    // One character over the longest accepted line of 4096. A comment of this length is skipped
    // without a note.
    const std::string comment(4097, '#');
    // The setting text is 21 characters long, so the padding brings the line to 4097. Together
    // with the long comment it must give a single "oversized" note, and the setting must not
    // apply.
    const std::string long_setting = "DumpC16Textures: true" + std::string(4097 - 21, ' ');
    const Case cases[] = {
        {"defaults", "", "",
         [](DuckTexturePack &p) {
             const DuckTexturePackConfig c = config_of(p);
             EXPECT_EQ(c.MaxVRAMWriteSplits, 0);
             EXPECT_EQ(c.DumpTextureWidthThreshold, 16);
             EXPECT_EQ(c.DumpTextureHeightThreshold, 16);
             EXPECT_EQ(c.DumpVRAMWriteWidthThreshold, 128);
             EXPECT_EQ(c.DumpVRAMWriteHeightThreshold, 128);
             EXPECT_TRUE(c.DumpVRAMWriteForceAlphaChannel);
             EXPECT_TRUE(c.ReducePaletteRange);
             EXPECT_FALSE(c.DumpC16Textures || c.DumpTexturePages || c.ConvertCopiesToWrites);
             EXPECT_EQ(p.hash_cache_limit, 256u);
             // 67108864 is 64 MiB, the default of both byte budgets.
             EXPECT_EQ(p.authoring_budget, 67108864u);
             EXPECT_EQ(p.worker.decode_budget, 67108864u);
             EXPECT_EQ(duck_texture_pack_linear_filter(&p), 0);
         }},
        {"cache limits", "MaxHashCacheEntries: 100000\nMaxReplacementCacheVRAMUsage: 0\nMaxHashCacheVRAMUsageMB: 65\n", "",
         [](DuckTexturePack &p) {
             // A value that is readable but too high is lowered to the maximum, without a note:
             // 100000 becomes 4096, and 65 MB becomes 64 MB below. Zero is kept as it is.
             EXPECT_EQ(p.hash_cache_limit, 4096u);
             EXPECT_EQ(p.worker.decode_budget, 0u);
             EXPECT_EQ(p.authoring_budget, 64u * 1048576);
         }},
        {"cache limit out of range", "MaxHashCacheEntries: 4294967296\nMaxHashCacheVRAMUsageMB: 1\n",
         "invalid config.yaml cache limit: MaxHashCacheEntries",
         [](DuckTexturePack &p) {
             // 4294967296 is 2^32, one more than 32 bits hold. It is refused with a note and the
             // default stays, unlike 100000 above, which is lowered to 4096. The next line of the
             // file still applies.
             EXPECT_EQ(p.hash_cache_limit, 256u);
             EXPECT_EQ(p.authoring_budget, 1048576u);
         }},
        {"booleans", "DumpC16Textures: YES\nDumpTexturePages: y\nConvertCopiesToWrites: On\nReducePaletteRange: 0\n",
         "invalid config.yaml boolean: DumpTexturePages",
         [](DuckTexturePack &p) {
             const DuckTexturePackConfig c = config_of(p);
             EXPECT_TRUE(c.DumpC16Textures);
             // The default is false and "y" would mean true, so false here shows that the refused
             // value left the setting alone.
             EXPECT_FALSE(c.DumpTexturePages);
             EXPECT_TRUE(c.ConvertCopiesToWrites);
             EXPECT_FALSE(c.ReducePaletteRange);
         }},
        {"a one-letter boolean", "DumpC16Textures: y\n", "invalid config.yaml boolean: DumpC16Textures",
         [](DuckTexturePack &p) { EXPECT_FALSE(config_of(p).DumpC16Textures); }},
        {"integers", "MaxVRAMWriteSplits: 65536\nMaxVRAMWriteSplits: -1\nMaxVRAMWriteSplits: 0x10\nMaxVRAMWriteSplits:\n"
                     "MaxVRAMWriteCoalesceWidth: 0065535\n",
         "invalid config.yaml integer: MaxVRAMWriteSplits; invalid config.yaml integer: MaxVRAMWriteSplits; "
         "invalid config.yaml integer: MaxVRAMWriteSplits; invalid config.yaml integer: MaxVRAMWriteSplits",
         [](DuckTexturePack &p) {
             // One above the 16-bit range, negative, hexadecimal and empty: each of the four lines
             // adds its own note and none changes the default.
             EXPECT_EQ(config_of(p).MaxVRAMWriteSplits, 0);
             // Leading zeros are read as decimal. As octal, 0065535 would come out as 27485.
             EXPECT_EQ(config_of(p).MaxVRAMWriteCoalesceWidth, 65535);
         }},
        {"later wins, case matters", "MaxVRAMWriteSplits: 3\nMaxVRAMWriteSplits: 5\nmaxvramwritesplits: 9\n",
         "unsupported config.yaml option: maxvramwritesplits",
         [](DuckTexturePack &p) { EXPECT_EQ(config_of(p).MaxVRAMWriteSplits, 5); }},
        {"nested outside aliases", "  MaxVRAMWriteSplits: 4\n\tDumpC16Textures: true\n",
         "unsupported nested config.yaml option: MaxVRAMWriteSplits; "
         "unsupported nested config.yaml option: DumpC16Textures",
         [](DuckTexturePack &p) {
             // Both a space and a tab at the start of a line make it nested, and outside an alias
             // block a nested setting is refused.
             EXPECT_EQ(config_of(p).MaxVRAMWriteSplits, 0);
             EXPECT_FALSE(config_of(p).DumpC16Textures);
         }},
        {"nested setting inside aliases", "Aliases:\n  MaxVRAMWriteSplits: 4\n", "invalid alias key",
         [](DuckTexturePack &p) { EXPECT_EQ(config_of(p).MaxVRAMWriteSplits, 0); }},
        {"quotes and comments",
         "\"MaxVRAMWriteSplits\": \"7\"\nDumpTextureWidthThreshold: \"8\" # quoted, then a comment\n"
         "DumpTextureHeightThreshold: 9 # a comment\nDumpVRAMWriteWidthThreshold: 10#no space\n"
         "'DumpC16Textures': 'true'\n",
         "invalid config.yaml integer: DumpTextureWidthThreshold; "
         "invalid config.yaml integer: DumpVRAMWriteWidthThreshold",
         [](DuckTexturePack &p) {
             // Quotes may surround a key or a value, but a quoted number followed by a comment is
             // refused. A comment after an unquoted value needs a space before its #: "9 # a
             // comment" gives 9, while "10#no space" is no integer and leaves 128.
             const DuckTexturePackConfig c = config_of(p);
             EXPECT_EQ(c.MaxVRAMWriteSplits, 7);
             EXPECT_EQ(c.DumpTextureWidthThreshold, 16);
             EXPECT_EQ(c.DumpTextureHeightThreshold, 9);
             EXPECT_EQ(c.DumpVRAMWriteWidthThreshold, 128);
             EXPECT_TRUE(c.DumpC16Textures);
         }},
        {"long lines", comment + "\n" + long_setting + "\n# comment\n\r\nno colon here\n",
         "oversized config.yaml line; unsupported config.yaml syntax",
         [](DuckTexturePack &p) { EXPECT_FALSE(config_of(p).DumpC16Textures); }},
        {"line of exactly 4096 characters", "DumpC16Textures: true" + std::string(4096 - 21, ' ') + "\n", "",
         [](DuckTexturePack &p) { EXPECT_TRUE(config_of(p).DumpC16Textures); }},
        {"windows line ends", "DumpC16Textures: true\r\nMaxVRAMWriteSplits: 2\r\n", "",
         [](DuckTexturePack &p) {
             EXPECT_TRUE(config_of(p).DumpC16Textures);
             // A carriage return left on the value would make this an invalid integer.
             EXPECT_EQ(config_of(p).MaxVRAMWriteSplits, 2);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qmtest::TempDir dir;
        // Rows with no text leave the folder without a config.yaml, so "defaults" covers the
        // absent file.
        if (!c.yaml.empty()) write_text(dir.path() / "config.yaml", c.yaml);
        Pack pack = open_pack(dir.path());
        ASSERT_TRUE(pack);
        EXPECT_EQ(message(pack.get()), c.notes);
        c.check(*pack);
        // No images exist in this folder, so the count is 0 and any entry at all would be printed
        // as an alias.
        agrees_with_python(*pack, dir.path(), 0);
    }
}

TEST(DuckPackConfig, SizeLimit) {
    QM_REQUIRE_TOOL(python_available(), "the system python3");
    qmtest::TempDir dir;
    // Exactly 1 MiB is read: padding comments, then the setting on the last line.
    std::string yaml(1048576 - 22, '#');
    // Turns the last # into a line end, so that the setting starts its own line. What precedes it
    // is a single comment of 1048553 characters, far over the line limit, and it must still give
    // no note.
    yaml[yaml.size() - 1] = '\n';
    yaml += "DumpC16Textures: true\n";
    ASSERT_EQ(yaml.size(), 1048576u);
    write_text(dir.path() / "config.yaml", yaml);
    Pack pack = open_pack(dir.path());
    EXPECT_TRUE(config_of(*pack).DumpC16Textures);
    EXPECT_EQ(message(pack.get()), "");
    agrees_with_python(*pack, dir.path(), 0);

    // One more line end makes 1048577 bytes. The setting itself still lies within the first 1 MiB,
    // so its absence below shows that the whole file is refused and not just cut short.
    write_text(dir.path() / "config.yaml", yaml + "\n");
    pack = open_pack(dir.path());
    EXPECT_FALSE(config_of(*pack).DumpC16Textures);
    EXPECT_EQ(message(pack.get()), "config.yaml exceeds 1 MiB");

    // What is not a file is named for what it is, never taken for a large file, waited on (a
    // FIFO nobody writes) or read without end (a link to /dev/zero); a link that names nothing
    // is no file, as an absent one is.
    const struct {
        const char *name;
        std::function<void(const fs::path &)> make;
        // An empty note means that nothing is reported, and the ignored count is then expected to
        // be 0 instead of 1.
        const char *note;
    } kinds[] = {
        {"folder", [](const fs::path &p) { fs::create_directories(p); }, "config.yaml is a directory"},
        {"fifo", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "config.yaml is a FIFO"},
        {"zero", [](const fs::path &p) { fs::create_symlink("/dev/zero", p); }, "config.yaml is a device"},
        {"dangling", [](const fs::path &p) { fs::create_symlink(p.parent_path() / "gone", p); }, ""},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        // Clears what the previous round left, first the regular file and then a folder, a FIFO or
        // a link. mkfifo and create_symlink fail if the name is taken. A link is removed itself,
        // not what it points to.
        fs::remove_all(dir.path() / "config.yaml");
        k.make(dir.path() / "config.yaml");
        pack = open_pack(dir.path());
        EXPECT_EQ(message(pack.get()), k.note);
        EXPECT_EQ(info(pack.get()).ignored, k.note[0] ? 1u : 0u);
        agrees_with_python(*pack, dir.path(), 0);
    }

    DuckTexturePackConfig zero;
    // A value that must be overwritten: a null pack still fills the output, with zeros.
    // ReducePaletteRange is then false, although it is true by default in an opened pack.
    zero.MaxVRAMWriteSplits = 9;
    duck_texture_pack_get_config(nullptr, &zero);
    EXPECT_EQ(zero.MaxVRAMWriteSplits, 0);
    EXPECT_FALSE(zero.ReducePaletteRange);
}

TEST(DuckPackConfig, Aliases) {
    QM_REQUIRE_TOOL(python_available(), "the system python3");
    const std::string alias_key = name_of(c16_upload(0x3333));
    const std::string alias_key2 = name_of(c16_upload(0x4444));
    const Case cases[] = {
        {"alias into a subfolder", "Aliases:\n  " + alias_key + ": sub/art.png\n", "",
         [&](DuckTexturePack &p) {
             // Entry 0 is the scanned image and accepted aliases follow it, so throughout this
             // table a size of 1 means that no alias was taken.
             ASSERT_EQ(p.entries.size(), 2u);
             EXPECT_EQ(p.entries[1].key.hash, 0x3333u);
             EXPECT_EQ(p.entries[1].path, (p.replacements_dir / "sub" / "art.png").string());
         }},
        {"an extension on the key is allowed", "Aliases:\n  " + alias_key + ".webp: sub/art.png\n", "",
         [](DuckTexturePack &p) { EXPECT_EQ(p.entries.size(), 2u); }},
        {"block values", "Aliases:\n  " + alias_key + ": |\n    sub/art.png\n  " + alias_key2 +
                             ": >-\n  sub/art.png\n",
         "unsupported alias block",
         [](DuckTexturePack &p) {
             // The first alias takes its path from the line below, which is indented deeper than
             // its key. The second, marked ">-" with a line below that is no deeper, gives the one
             // note; that line adds no syntax note of its own.
             ASSERT_EQ(p.entries.size(), 2u);
             EXPECT_EQ(p.entries[1].key.hash, 0x3333u);
         }},
        {"block at the end of the file", "Aliases:\n  " + alias_key + ": |", "unsupported alias block",
         [](DuckTexturePack &p) { EXPECT_EQ(p.entries.size(), 1u); }},
        {"an invalid key does not take the next line",
         "Aliases:\n  texupload-nonsense: |\n  " + alias_key + ": sub/art.png\n", "invalid alias key",
         [](DuckTexturePack &p) { EXPECT_EQ(p.entries.size(), 2u); }},
        {"bad paths",
         "Aliases:\n  " + alias_key + ": ../" + kFileName + ".png\n  " + alias_key + ": /etc/passwd.png\n  " +
             alias_key + ": sub/x.txt\n  " + alias_key + ": \"\"\n  " + alias_key + ": sub/../sub/art.png\n",
         "unsupported alias path; unsupported alias path; unsupported alias path; unsupported alias path; "
         "unsupported alias path",
         [](DuckTexturePack &p) { EXPECT_EQ(p.entries.size(), 1u); }},
        // The Windows forms are refused here too, whether or not a file of that name exists.
        {"Windows paths",
         "Aliases:\n  " + alias_key + ": C:art.png\n  " + alias_key + ": \\lead.png\n  " + alias_key +
             ": ..\\up.png\n  " + alias_key + ": sub\\..\\sub\\art.png\n  " + alias_key + ": \\\\server\\art.png\n",
         "unsupported alias path; unsupported alias path; unsupported alias path; unsupported alias path; "
         "unsupported alias path",
         [](DuckTexturePack &p) { EXPECT_EQ(p.entries.size(), 1u); }},
        {"a backslash is part of a file name", "Aliases:\n  " + alias_key + ": sub\\art.png\n",
         "alias target missing", [](DuckTexturePack &p) { EXPECT_EQ(p.entries.size(), 1u); }},
        {"missing target and a folder target",
         "Aliases:\n  " + alias_key + ": sub/none.png\n  " + alias_key + ": folder.png\n",
         "alias target missing; alias target missing", [](DuckTexturePack &p) { EXPECT_EQ(p.entries.size(), 1u); }},
        {"shadowed by a file, and a second alias of one name",
         "Aliases:\n  " + kFileName + ": sub/art.png\n  " + alias_key + ": sub/art.png\n  " + alias_key + ": " + kFileName + ".png\n",
         "",
         [&](DuckTexturePack &p) {
             // The alias named like the scanned image makes no entry. Of the two aliases with one
             // key the first stays, the opposite of settings, where the later line wins. Neither
             // case is noted or counted as ambiguous.
             ASSERT_EQ(p.entries.size(), 2u);
             EXPECT_EQ(info(&p).ambiguous, 0u);
             EXPECT_EQ(p.entries[1].path, (p.replacements_dir / "sub" / "art.png").string());
         }},
        {"a top-level line ends the block, a line without a colon does not",
         "Aliases:\n  " + alias_key + ": sub/art.png\nno colon\n  " + alias_key2 + ": sub/art.png\nDumpC16Textures: true\n  " + alias_key2 + ": sub/art.png\n",
         "unsupported config.yaml syntax; unsupported nested config.yaml option: " + alias_key2,
         [](DuckTexturePack &p) {
             // The image and two aliases. "no colon" is noted but leaves the block open, so the
             // alias after it counts; DumpC16Textures closes the block, and the repeated alias
             // below it is reported as a nested option.
             EXPECT_EQ(p.entries.size(), 3u);
             EXPECT_TRUE(config_of(p).DumpC16Textures);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qmtest::TempDir dir;
        write_bytes(dir.path() / "replacements" / (kFileName + ".png"));
        // Not a replacement name, so the scan makes no entry for it and an alias is the way to
        // reach it.
        write_bytes(dir.path() / "replacements" / "sub" / "art.png");
        write_bytes(dir.path() / "replacements" / "C:art.png");  // a file name on this system
        // A folder with an image's name: the scan makes no entry of it, and an alias to it is
        // reported as a missing target.
        fs::create_directories(dir.path() / "replacements" / "folder.png");
        write_text(dir.path() / "config.yaml", c.yaml);
        Pack pack = open_pack(dir.path());
        ASSERT_TRUE(pack);
        EXPECT_EQ(message(pack.get()), c.notes);
        c.check(*pack);
        // One scanned image comes first, so the comparison of aliases starts at entry 1.
        agrees_with_python(*pack, dir.path(), 1);
    }
}
