// Hash-named pack creation: layouts, names, index lines, failures, identity and the hashes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <set>

#include "hd_pack_fixture.h"
#include "odd_files.h"

namespace {

using namespace hdtest;

HdTexturePackInfo info_of(const HdTexturePack *p) {
    HdTexturePackInfo info;
    hd_texture_pack_get_info(p, &info);
    return info;
}

TEST(HdPackCreate, CaseVariantsOfOneKeyAreOneAmbiguousEntry) {
    qmtest::TempDir dir;
    // Letter case and leading zeros do not matter: both names parse to texture 0x1234ABCD with
    // second half 0.
    touch(dir.path() / "1234ABCD-0.png");
    touch(dir.path() / "1234abcd-00000000.PNG");
    PackPtr pack = open_pack(dir.path());
    ASSERT_TRUE(pack);
    const HdTexturePackInfo info = info_of(pack.get());
    // png_count counts files while the two counts below count keys, so two files with one key give
    // 2, 0 and 1.
    EXPECT_EQ(info.png_count, 2u);
    EXPECT_EQ(info.replacement_count, 0u);
    EXPECT_EQ(info.ambiguous_count, 1u);
    // Filled with junk so the checks below prove that an ambiguous lookup, which returns 2, clears
    // the entry.
    HdTextureEntryInfo entry{1, 1, "x", "y"};
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0x1234ABCD, 0, &entry), 2);
    EXPECT_EQ(entry.path, nullptr);
    EXPECT_EQ(entry.texture_hash, 0u);
    EXPECT_EQ(hd_texture_pack_has_texture(pack.get(), 0x1234ABCD), 1);

    // The ambiguous key still counts in the identity: same as a pack holding it once.
    qmtest::TempDir once;
    touch(once.path() / "1234abcd-0.png");
    PackPtr single = open_pack(once.path());
    EXPECT_EQ(hd_texture_pack_identity(pack.get()), hd_texture_pack_identity(single.get()));
    EXPECT_EQ(hd_texture_pack_lookup(single.get(), 0x1234ABCD, 0, &entry), 1);
    EXPECT_EQ(fs::path(entry.path), once.path() / "1234abcd-0.png");
}

TEST(HdPackCreate, OnlyNumericPngFilesAreTaken) {
    qmtest::TempDir dir;
    // These cover nine digits in a half, an extra dash, an empty half, a non-hex letter, a wrong
    // or missing extension, and the blank, 0x prefix and plus sign that a lenient number parser
    // such as strtoul could let through.
    for (const char *name : {"123456789-0.png", "abc-def-0.png", "-0.png", "0-.png", "g1-0.png", "1234-0.png.bak",
                             "1234-0.jpg", "1234-0png", ".png", "12 34-0.png", "0x12-0.png", "+1-0.png"})
        touch(dir.path() / name);
    fs::create_directories(dir.path() / "5-5.png");                    // a folder is not a file
    fs::create_symlink(dir.path() / "missing", dir.path() / "6-6.png");  // nor a broken link
    touch(dir.path() / "00001234-00000001.pNg");
    fs::create_symlink(dir.path() / "00001234-00000001.pNg", dir.path() / "7-7.png");  // a link to a file is
    PackPtr pack = open_pack(dir.path());
    ASSERT_TRUE(pack);
    // The two are the mixed-case .pNg file and the 7-7 link that leads to it; a link is keyed by
    // its own name, not its target's.
    EXPECT_EQ(info_of(pack.get()).png_count, 2u);
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0x1234, 1, nullptr), 1);
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 7, 7, nullptr), 1);
    // Both halves of the key must agree: texture 0x1234 exists with 1, not with 0.
    EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 0x1234, 0, nullptr), 0);
    // A null pack gives -1 here, distinct from the 0 for an absent key, while has_texture answers
    // 0 for both.
    EXPECT_EQ(hd_texture_pack_lookup(nullptr, 0x1234, 1, nullptr), -1);
    EXPECT_EQ(hd_texture_pack_has_texture(pack.get(), 0x1235), 0);
    EXPECT_EQ(hd_texture_pack_has_texture(nullptr, 0x1234), 0);
}

TEST(HdPackCreate, FlatRootsIgnoreSubfoldersAndFallBackToTheParentIndex) {
    qmtest::TempDir dir;
    const fs::path root = dir.path() / "pack";
    touch(root / "1-1.png");
    // The numeric PNG directly in the root makes the layout flat, so this folder is not searched
    // even though its name has the replacement suffix.
    touch(root / "x-texture-replacements" / "2-2.png");
    write_text(dir.path() / "Hashes.ini", "1-1 = from the parent\n");
    {
        PackPtr pack = open_pack(root.string() + "/");  // a trailing separator changes nothing
        ASSERT_TRUE(pack);
        const HdTexturePackInfo info = info_of(pack.get());
        EXPECT_STREQ(info.root, root.c_str());
        EXPECT_STREQ(info.image_dir, root.c_str());
        EXPECT_EQ(info.png_count, 1u);
        EXPECT_EQ(info.index_count, 1u);
        HdTextureEntryInfo entry;
        ASSERT_EQ(hd_texture_pack_lookup(pack.get(), 1, 1, &entry), 1);
        EXPECT_STREQ(entry.name, "from the parent");
        EXPECT_EQ(hd_texture_pack_lookup(pack.get(), 2, 2, nullptr), 0);
    }
    // Once the root has an index of its own, that one is used instead of the parent's.
    write_text(root / "Hashes.ini", "1-1 = own\n");
    // The path goes down into the subfolder and back up; the reported root must still come out in
    // its plain form.
    PackPtr pack = open_pack(root / "x-texture-replacements" / "..");
    HdTextureEntryInfo entry;
    ASSERT_EQ(hd_texture_pack_lookup(pack.get(), 1, 1, &entry), 1);
    EXPECT_STREQ(entry.name, "own");
    EXPECT_STREQ(info_of(pack.get()).root, root.c_str());
}

// What stands at Hashes.ini and is not a file gives no index lines and is named: never waited on
// (a FIFO), read without end (a link to /dev/zero), also when it is swapped in after a look at
// the path. Each creation runs in a child with a deadline.
TEST(HdPackCreate, AnIndexThatIsNotAFileIsNotRead) {
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        SCOPED_TRACE(odd.name);
        qmtest::TempDir dir;
        // The images sit one level below the odd Hashes.ini, so the index is reached through the
        // parent fallback.
        touch(dir.path() / "pack" / "1-1.png");
        odd.make(dir.path() / "Hashes.ini");
        const qmtest::ChildResult r = qmtest::run_in_child(
            {},
            [&] {
                PackPtr pack = open_pack(dir.path() / "pack");
                // Prints whether the pack was made and how many index lines it holds; "1 0" means
                // a bad index costs the names but not the pack.
                std::printf("%d %zu\n", pack != nullptr, pack ? info_of(pack.get()).index_count : 0);
                return 0;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(r.output, "quillmere: texture pack index '" + (dir.path() / "Hashes.ini").string() + "' " + odd.what +
                                "; no index lines were read from it\n1 0\n");
    }
    qmtest::TempDir dir;
    touch(dir.path() / "1-1.png");
    write_text(dir.path() / "real.ini", "1-1 = named\n");
    const qmtest::FlippingPath flipping(dir.path() / "Hashes.ini", dir.path() / "real.ini");
    const qmtest::ChildResult r = qmtest::run_in_child(
        {},
        [&] {
            // The result is dropped because either state of the path may be met; what matters is
            // that no creation hangs.
            for (int i = 0; i < 3000; ++i) (void)open_pack(dir.path());
            std::printf("answered every time\n");
            return 0;
        },
        std::chrono::seconds(60));
    // Searches rather than compares, since the number of warnings printed before this line depends
    // on how the swaps fall.
    EXPECT_NE(r.output.find("answered every time\n"), std::string::npos) << r.output.substr(0, 400);
}

TEST(HdPackCreate, IndexedRootsReadTheirOneReplacementFolder) {
    qmtest::TempDir dir;
    // The mixed case shows that the folder suffix is matched without regard to case; the index key
    // A-B likewise finds a-b.png.
    const fs::path images = dir.path() / "Foo-Texture-Replacements";
    write_text(dir.path() / "Hashes.ini", "A-B = named\n");
    touch(images / "a-b.png");
    touch(images / "sub" / "3-3.png");  // not recursive
    touch(dir.path() / "c-texture-replacements");  // a file, not a folder
    PackPtr pack = open_pack(dir.path());
    ASSERT_TRUE(pack);
    const HdTexturePackInfo info = info_of(pack.get());
    EXPECT_STREQ(info.image_dir, images.c_str());
    EXPECT_EQ(info.png_count, 1u);
    HdTextureEntryInfo entry;
    ASSERT_EQ(hd_texture_pack_lookup(pack.get(), 0xA, 0xB, &entry), 1);
    EXPECT_STREQ(entry.name, "named");
    EXPECT_EQ(fs::path(entry.path), images / "a-b.png");

    // A folder named exactly by the suffix counts too.
    qmtest::TempDir bare;
    // An empty index is enough to select the indexed layout; its presence counts, not its lines.
    write_text(bare.path() / "Hashes.ini", "");
    touch(bare.path() / "-texture-replacements" / "1-2.png");
    EXPECT_TRUE(open_pack(bare.path()));
}

TEST(HdPackCreate, EveryFailureHasItsMessage) {
    qmtest::TempDir dir;
    const fs::path p = dir.path();
    touch(p / "file");
    fs::create_directories(p / "empty");
    write_text(p / "two" / "Hashes.ini", "");
    fs::create_directories(p / "two" / "A-texture-replacements");
    fs::create_directories(p / "two" / "B-Texture-Replacements");
    write_text(p / "none" / "Hashes.ini", "");
    write_text(p / "nopng" / "Hashes.ini", "");
    touch(p / "nopng" / "x-texture-replacements" / "readme.txt");
    // A replacement folder whose full path is longer than the system takes: the root and its
    // "Hashes.ini" can be opened, the folder itself cannot be listed (permissions cannot
    // make that happen for a test that may run as root).
    fs::path deep = p / "deep";
    while (deep.native().size() < 3850) deep /= std::string(200, 'd');
    // The loop adds 201 characters a step and stops between 3850 and 4050, so with "/Hashes.ini"
    // the path stays below Linux's PATH_MAX of 4096.
    write_text(deep / "Hashes.ini", "");
    // The name has 230 + 21 = 251 characters, within the usual limit of 255 for one name, yet
    // root, slash and folder come to at least 3850 + 1 + 251 = 4102, above 4096.
    const std::string folder = std::string(230, 'f') + "-texture-replacements";
    // Made and removed through a descriptor of the root: the whole path is too long for a
    // plain call (and for the temporary folder's own clean-up).
    struct Folder {
        int fd;
        // A reference is enough because `folder` is declared before `made` and so outlives it.
        // `dir` is older still, so its clean-up runs after the long folder is gone.
        const std::string &name;
        ~Folder() {
            ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
            ::close(fd);
        }
    } made{::open(deep.c_str(), O_RDONLY | O_DIRECTORY), folder};
    ASSERT_GE(made.fd, 0);
    ASSERT_EQ(::mkdirat(made.fd, folder.c_str(), 0700), 0);
    // Checks the premise of the last case: if the path fitted, the folder would simply be listed
    // and a different message would come back.
    ASSERT_GT(deep.native().size() + 1 + folder.size(), size_t{PATH_MAX});
    struct Case {
        std::string root;
        const char *message;
    };
    const Case cases[] = {
        {(p / "missing").string(), "HD asset root is not a directory"},
        {(p / "file").string(), "HD asset root is not a directory"},
        {(p / "empty").string(), "no numeric PNGs or Hashes.ini + replacement directory found"},
        {(p / "two").string(), "pack root must contain exactly one *-texture-replacements directory"},
        {(p / "none").string(), "pack root must contain exactly one *-texture-replacements directory"},
        {(p / "nopng").string(), "replacement directory has no numeric PNGs"},
        {deep.string(), "failed to scan replacement directory"},
    };
    for (const Case &c : cases) EXPECT_EQ(create_error(c.root), c.message) << c.root;

    // Eight bytes hold seven characters and the terminator, so the message is cut to "out_pac" and
    // still ends properly.
    char error[8] = "stale";
    EXPECT_EQ(hd_texture_pack_create(p.c_str(), nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, "out_pac");
    error[0] = 'x';
    HdTexturePack *out = nullptr;
    EXPECT_EQ(hd_texture_pack_create((p / "missing").c_str(), &out, error, 0), 0);
    EXPECT_EQ(error[0], 'x');  // a zero-sized buffer is left alone
    // A null buffer is accepted whatever size is claimed; the call just returns 0.
    EXPECT_EQ(hd_texture_pack_create((p / "missing").c_str(), &out, nullptr, 99), 0);
}

TEST(HdPackCreate, TheRootVariableStandsInForAMissingRoot) {
    qmtest::TempDir dir;
    touch(dir.path() / "1-1.png");
    // Prints the return code and the error text for the parent to compare; a failed creation
    // leaves p null, which is then passed to destroy.
    auto open_with = [](const char *root) {
        HdTexturePack *p = nullptr;
        char error[128] = "";
        const int rc = hd_texture_pack_create(root, &p, error, sizeof error);
        std::printf("%d %s", rc, error);
        hd_texture_pack_destroy(p);
        return 0;
    };
    // The child gets the variable in its own environment, so this process and the other tests do
    // not see it.
    const auto set = qmtest::run_in_child({{"QUILLMERE_HD_TEXTURE_ROOT", dir.path().string()}},
                                          [&] { return open_with(""); });
    EXPECT_EQ(set.output, "1 ");
    // An empty variable counts as unset, and a null root falls back to the variable just as the
    // empty string above does.
    const auto unset = qmtest::run_in_child({{"QUILLMERE_HD_TEXTURE_ROOT", ""}}, [&] { return open_with(nullptr); });
    EXPECT_EQ(unset.output, "0 HD asset root is unset (QUILLMERE_HD_TEXTURE_ROOT)");
}

TEST(HdPackCreate, IndexLinesAreTrimmedFilteredAndTheLaterOneWins) {
    qmtest::TempDir dir;
    // Keys 1 to 12 (1 to C in hex) all have an image, so the lookups below succeed and the name
    // alone tells whether a line was taken.
    for (unsigned k = 1; k <= 12; ++k) touch(dir.path() / hex_name(k, k));
    write_text(dir.path() / "Hashes.ini",
               "\xEF\xBB\xBF"
               "8-8 = after a byte-order mark\n"
               "  1-1  =  spaced value \t\n"
               "# 2-2 = comment\n"
               "  [3-3] = section\n"
               "4-4 =   \n"
               "6 - 6 = blank around the dash\n"
               "7-7 = first\n"
               "7-7 = later\n"
               "9-9=a=b\n"
               "A-A no equals sign\n"
               "B-B = crlf\r\n"
               "\tc-c\t=\tx\r\r\n"
               "not-a-key = dropped\n");
    PackPtr pack = open_pack(dir.path());
    ASSERT_TRUE(pack);
    // The five are 1, 7, 9, B and C. The repeated 7-7 counts once, and 8-8 is lost because the
    // byte-order mark before it spoils its key.
    EXPECT_EQ(info_of(pack.get()).index_count, 5u);
    // A key whose line was dropped has an empty name, not a null one. 9-9 is split at its first
    // equals sign, which leaves "a=b" as the value.
    const std::pair<unsigned, const char *> names[] = {{1, "spaced value"}, {2, ""}, {3, ""},     {4, ""},
                                                  {6, ""},            {7, "later"}, {8, ""}, {9, "a=b"},
                                                  {10, ""},           {11, "crlf"}, {12, "x"}};
    for (const auto &[k, name] : names) {
        HdTextureEntryInfo entry;
        ASSERT_EQ(hd_texture_pack_lookup(pack.get(), k, k, &entry), 1) << k;
        EXPECT_STREQ(entry.name, name) << k;
    }
}

TEST(HdPackCreate, IdentityMatchesAnIndependentRecomputation) {
    qmtest::TempDir dir;
    // The fixed seed makes the same 300 names on each run, so a mismatch can be reproduced.
    std::mt19937 rng(60);
    std::set<u64> keys;
    for (int i = 0; i < 300; ++i) {
        const unsigned tex = rng() >> (rng() % 32), clut = rng() % 4 ? rng() : 0;
        char name[32];
        std::snprintf(name, sizeof name, rng() % 2 ? "%x-%x.png" : "%08X-%X.PNG", tex, clut);
        touch(dir.path() / name);
        // The texture half goes in the upper 32 bits and the other half in the lower; the set
        // keeps a repeated key once, as the sum of the two counts below does.
        keys.insert(u64{tex} << 32 | clut);
    }
    touch(dir.path() / "zz-1.png");
    PackPtr pack = open_pack(dir.path());
    ASSERT_TRUE(pack);
    EXPECT_EQ(info_of(pack.get()).replacement_count + info_of(pack.get()).ambiguous_count, keys.size());
    const std::string py = run_python("identity '" + dir.path().string() + "'");
    // Stops here when the script printed nothing, because std::stoul throws on an empty string.
    ASSERT_FALSE(py.empty());
    EXPECT_EQ(std::stoul(py), hd_texture_pack_identity(pack.get()));

    // One key whose FNV-1a comes to 0 is stored as 1; the key 0 hashes eight zero bytes.
    struct Case {
        const char *file;
        u32 identity;
    };
    // FNV-1a XORs in a byte and then multiplies by the prime; a zero byte leaves the XOR without
    // effect, so eight multiplications of the offset basis give the expected value.
    u32 zero_bytes = 0x811C9DC5u;
    for (int i = 0; i < 8; ++i) zero_bytes *= 0x01000193u;
    for (const Case &c : {Case{"63000000-01A875F0.png", 1u}, Case{"0-0.png", zero_bytes}}) {
        qmtest::TempDir one;
        touch(one.path() / c.file);
        // The temporary pack lives until the end of the full expression, long enough for the
        // identity, a plain number, to be read.
        EXPECT_EQ(hd_texture_pack_identity(open_pack(one.path()).get()), c.identity) << c.file;
    }
    EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
}

TEST(HdPackHashes, WordCrcAndClutHashFollowTheirRules) {
    const u16 word = 0x0061;
    // The low byte comes first, whatever the byte order of the machine.
    const unsigned char bytes[] = {0x61, 0x00};
    EXPECT_EQ(hd_texture_crc32_words_le(&word, 1), crc32(0, bytes, 2));
    EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 1), 0u);
    EXPECT_EQ(hd_texture_crc32_words_le(&word, 0), 0u);

    std::vector<u16> vram = random_vram(7);
    // Builds the expected hash separately: each inclusive column span of one row is written out
    // low byte first and passed to zlib.
    auto expected = [&](u32 row, std::initializer_list<std::pair<u32, u32>> spans) {
        std::vector<unsigned char> b;
        for (auto [from, to] : spans)
            for (u32 x = from; x <= to; ++x) {
                b.push_back(static_cast<unsigned char>(vram[row * 1024 + x]));
                b.push_back(static_cast<unsigned char>(vram[row * 1024 + x] >> 8));
            }
        return static_cast<u32>(crc32(0, b.data(), static_cast<uInt>(b.size())));
    };
    // Mode 0 takes 16 words and wraps within the row: four from 1020 to 1023, then twelve from 0
    // to 11 of the same row 5.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 5, 0), expected(5, {{1020, 1023}, {0, 11}}));
    // Mode 1 takes 256 words, 16 to 271, and row 519 wraps at 512 to row 7.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 16, 512 + 7, 1), expected(7, {{16, 271}}));
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 16, 7, 2), 0u);
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 16, 7, -1), 0u);
    // One word short of full video memory is refused, although row 7 itself is entirely present.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size() - 1, 16, 7, 0), 0u);
    EXPECT_EQ(hd_texture_hash_clut(nullptr, vram.size(), 16, 7, 0), 0u);
}

}  // namespace
