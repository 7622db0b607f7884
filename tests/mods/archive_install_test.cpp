// Installing package versions from ZIP archives made here: a complete archive published
// into the installed root and the catalog, and hostile archives that must be refused with
// their exact message while the mods root, the catalog and an installed version stay as
// they were.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "catalog_fixture.h"
#include "package_dump.h"
#include "tree_snapshot.h"
#include "zip_writer.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using Bytes = std::vector<std::uint8_t>;
using qmtest::ZipImage;
using qmtest::ZipWriter;

namespace {

// The same 268,435,456 bytes bound two things: the length of the archive file and the sum of the
// uncompressed sizes its entries declare. The rows below stand on the edge of each, since a sum of
// exactly kLimit installs and one byte more is refused.
constexpr std::uint32_t kLimit = std::uint32_t{1} << 28;  // 256 MiB

// A sandbox folder around a mods root holding an installed demo 1.0.0, scanned; the archive
// lies outside the sandbox.
struct Sandbox {
    // Members are built in this order and each path derives from one above it, with manager taking
    // root last, so the declarations cannot be reordered. The archive lies beside the sandbox
    // folder, so writing it never shows in a snapshot of the sandbox.
    qmtest::TempDir dir;
    fs::path sandbox = dir.path() / "sandbox";
    fs::path root = sandbox / "mods";
    fs::path archive = dir.path() / "package.zip";
    ModPackageManager manager{root};

    Sandbox() {
        // Version 1.0.0 must be on disk before the scan, for the scan is what puts it in the
        // catalog. Later checks count on it: an install of 2.0.0 leaves two versions of demo.
        modtest::write_version(root / "installed", "demo", "1.0.0", modtest::package_text("demo", "1.0.0"));
        std::string error;
        EXPECT_TRUE(manager.scan(&error)) << error;
    }
    void write(const Bytes &bytes) const {
        // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
        // before staging() or install_archive reads the file. A second write replaces the first.
        std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
    }
    void write(const ZipImage &image) const { write(image.bytes); }
    // Where this archive is unpacked.
    fs::path staging() const {
        // The folder's name comes from the archive's content, "install-" and the CRC-32 of the
        // whole file in decimal, so a setup must write the archive before it asks for this path.
        std::ifstream in(archive, std::ios::binary);
        const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return root / ".staging" / ("install-" + std::to_string(::crc32(0, b.data(), static_cast<uInt>(b.size()))));
    }
    fs::path target(const std::string &version = "2.0.0") const { return root / "installed" / "demo" / version; }
};

// One string for the whole catalog, so that two catalogs, or one before and after a call, compare
// with a single EXPECT_EQ and a failure prints the packages that differ.
std::string catalog_dump(const ModCatalog &catalog) {
    std::string text;
    for (const auto &[id, versions] : catalog) {
        for (const auto &[version, package] : versions) text += modtest::dump_package(package) + "\n";
    }
    return text;
}

// A file that cannot be opened reads as empty text, so comparing with text that isn't empty also
// proves that the file is there.
std::string read_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The install-* folders in the staging root.
std::vector<std::string> staging_folders(const fs::path &root) {
    std::vector<std::string> names;
    std::error_code ec;
    // Entries of any kind are listed, a dangling link included. When .staging is missing or is a
    // regular file the iterator sets ec and the list is empty. Nothing is sorted, which suits
    // comparison as long as a row leaves at most one entry here.
    for (fs::directory_iterator it(root / ".staging", ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

std::string manifest(const std::string &version = "2.0.0") { return modtest::package_text("demo", version); }

Bytes pattern(std::size_t n) {
    Bytes b(n);
    // Bytes that repeat but not exactly: a 19-character text, shifted by 0, 1 or 2 in turn for
    // each run of 97 bytes. At i = 97 the letter is index 2, 'd', plus 1, so 'e'. The same n gives
    // the same bytes, so a test can make the expected content again instead of keeping it.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>("mods unpacked here "[i % 19] + (i / 97) % 3);
    return b;
}

// manifest.toml (stored), data/x.bin (deflated) and readme.txt (stored), in that order.
ZipWriter base(const std::string &version = "2.0.0") {
    // The order is relied on by index: the rows below patch central[1] for the deflated entry and
    // central[2] for the stored readme, and whatever is added next becomes central[3].
    ZipWriter w;
    w.add("manifest.toml", manifest(version));
    w.add("data/x.bin", pattern(5000), true);
    w.add("readme.txt", "hello");
    return w;
}

// The extra entries come after three good ones, so a refusal over an extra must also leave nothing
// behind from the entries ahead of it.
ZipImage with(std::initializer_list<std::pair<std::string, std::string>> extra) {
    ZipWriter w = base();
    for (const auto &[name, text] : extra) w.add(name, text);
    return w.finish();
}

std::uint32_t u32(const ZipImage &image, std::size_t at) {
    // ZIP numbers are little-endian. The top byte is widened to 32 bits unsigned before its shift,
    // because as a promoted int a byte of 0x80 or more would be shifted into the sign bit.
    return image.bytes[at] | image.bytes[at + 1] << 8 | image.bytes[at + 2] << 16 | std::uint32_t{image.bytes[at + 3]} << 24;
}

// The declared uncompressed sizes of every entry but one.
std::uint32_t others(const ZipImage &image, std::size_t except) {
    std::uint32_t sum = 0;
    // Offset 24 of a central directory record holds the entry's uncompressed size.
    for (std::size_t i = 0; i < image.central.size(); ++i) sum += i == except ? 0 : u32(image, image.central[i] + 24);
    return sum;
}

TEST(ArchiveInstall, PublishesACompleteArchiveIntoTheInstalledRootAndTheCatalog) {
    Sandbox s;
    const std::string payload = "overlay payload bytes";
    // The overlay's sha256 is computed from the payload that goes into the archive, so the
    // manifest and the file agree.
    const std::string text = modtest::manifest_text(
        {{"version", "\"2.0.0\""}, {"target", "[{ game_id = \"SLXQ-07731\", disc_sha256 = \"" + std::string(64, '1') + "\" }]"}},
        modtest::feature("main") + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\n"
                                   "file = \"payload/over.bin\"\nsha256 = \"" + fingerprint_text(payload) + "\"\n");
    ZipWriter w;
    w.add("manifest.toml", text);
    w.add("data/x.bin", pattern(70000), true);
    w.add("empty\\", "");  // a final backslash makes a directory too
    // Backslashes count as separators: this entry must come out as readme.txt inside a folder
    // docs, not as a file with a backslash in its name.
    w.add("docs\\readme.txt", "read me");
    w.add("payload/over.bin", payload, true);
    s.write(w.finish());
    const modtest::TreeSnapshot before = modtest::snapshot_tree(s.sandbox, "mods/.staging");

    // error starts with a marker text to show that a successful install leaves the caller's string
    // alone.
    std::string id, version, error = "untouched";
    ASSERT_TRUE(s.manager.install_archive(s.archive, &id, &version, &error)) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(id, "demo");
    EXPECT_EQ(version, "2.0.0");

    const fs::path target = s.target();
    EXPECT_EQ(read_text(target / "manifest.toml"), text);
    const Bytes x = pattern(70000);
    EXPECT_EQ(read_text(target / "data" / "x.bin"), std::string(x.begin(), x.end()));
    EXPECT_EQ(read_text(target / "docs" / "readme.txt"), "read me");
    EXPECT_EQ(read_text(target / "payload" / "over.bin"), payload);
    EXPECT_TRUE(fs::is_directory(target / "empty"));
    EXPECT_TRUE(staging_folders(s.root).empty());

    // Only the new version was added; version 1.0.0 is as it was.
    EXPECT_EQ(modtest::tree_diff(before, modtest::snapshot_tree(s.sandbox, "mods/.staging")),
              "+ mods/installed/demo/2.0.0 folder\n"
              "+ mods/installed/demo/2.0.0/data folder\n"
              "+ mods/installed/demo/2.0.0/data/x.bin file\n"
              "+ mods/installed/demo/2.0.0/docs folder\n"
              "+ mods/installed/demo/2.0.0/docs/readme.txt file\n"
              "+ mods/installed/demo/2.0.0/empty folder\n"
              "+ mods/installed/demo/2.0.0/manifest.toml file\n"
              "+ mods/installed/demo/2.0.0/payload folder\n"
              "+ mods/installed/demo/2.0.0/payload/over.bin file\n");

    // The catalog holds the version at once, exactly as a new scan finds it, its overlay
    // pointing into the published folder rather than the staging folder it was read from.
    const ModPackage &installed = s.manager.catalog.at("demo").at("2.0.0");
    EXPECT_EQ(installed.directory, target);
    EXPECT_EQ(installed.origin, ModPackageOrigin::Installed);
    ASSERT_EQ(installed.overlays.size(), 1u);
    EXPECT_EQ(installed.overlays[0].file, target / "payload" / "over.bin");
    EXPECT_TRUE(fs::is_regular_file(installed.overlays[0].file));
    // A second manager on the same root knows just what is on disk, so equal dumps show that the
    // entry added in memory matches what the next start would load.
    ModPackageManager rescanned(s.root);
    ASSERT_TRUE(rescanned.scan());
    EXPECT_EQ(catalog_dump(s.manager.catalog), catalog_dump(rescanned.catalog));
    // Installing a version does not select it.
    EXPECT_TRUE(s.manager.selections.empty());
}

TEST(ArchiveInstall, LegacyDerivedDiscPatchPointsIntoThePublishedFolder) {
    Sandbox s;
    const std::string hash(64, 'a');
    ZipWriter w;
    w.add("manifest.toml", modtest::manifest_text({{"version", "\"2.0.0\""}},
                                                  "[[derived_disc]]\npatch = \"d/disc.vcdiff\"\npatch_sha256 = \"" + hash +
                                                      "\"\noutput_size = 10\noutput_sha256 = \"" + hash + "\"\n"));
    w.add("d/disc.vcdiff", "patch", true);
    s.write(w.finish());
    std::string error;
    // The caller may pass null for the id and version it doesn't want.
    ASSERT_TRUE(s.manager.install_archive(s.archive, nullptr, nullptr, &error)) << error;
    const ModPackage &installed = s.manager.catalog.at("demo").at("2.0.0");
    ASSERT_EQ(installed.derived_discs.size(), 1u);
    EXPECT_EQ(installed.derived_discs[0].patch, s.target() / "d" / "disc.vcdiff");
}

// One archive (or sandbox state) per row. A row with a message is refused with exactly that
// message ("<staging>" stands for the archive's staging folder); the others install 2.0.0
// and may check more.
struct Row {
    // Must be a string literal, as the rows outlive the function that builds them.
    const char *what;
    // Runs on a fresh sandbox before the snapshots are taken, so whatever it plants or removes
    // belongs to the state that has to be kept.
    std::function<void(Sandbox &)> setup;
    // Empty means that the install must succeed.
    std::string message;
    // Runs last, after the common checks, for refused rows as well as installed ones.
    std::function<void(Sandbox &)> check = {};
};

std::vector<Row> hostile_rows() {
    std::vector<Row> rows;
    // The image is captured by value, because the setup runs long after the row was made.
    auto archive = [](ZipImage image) { return [image](Sandbox &s) { s.write(image); }; };
    // Patches the finished image, so everything but the changed field stays as the writer made it
    // and the refusal can be pinned to that field. The patch runs once, while the row is being
    // built; the setup just writes the result.
    auto patched = [](std::function<void(ZipImage &)> patch, ZipWriter w = base()) {
        ZipImage image = w.finish();
        patch(image);
        return [image](Sandbox &s) { s.write(image); };
    };

    // Size and end record.
    rows.push_back({"256 MiB and one byte", [](Sandbox &s) {
                        // resize_file needs an existing file, so one byte is written first. The
                        // rest is a hole that takes no disk space.
                        std::ofstream(s.archive, std::ios::binary).put('P');
                        fs::resize_file(s.archive, kLimit + std::uint64_t{1});  // sparse
                    },
                    "archive is too large"});
    // A ZIP end record without a comment is 22 bytes, so 21 cannot hold one.
    rows.push_back({"21 bytes", [](Sandbox &s) { s.write(Bytes(21, 'P')); }, "not a ZIP archive"});
    // 65,535 is the most the 16-bit comment length can state. It puts the end record 22 + 65,535 =
    // 65,557 bytes before the end of the file, the farthest a search has to look back, and the
    // archive still installs.
    rows.push_back({"65,535-byte comment", archive(base().finish(std::string(65535, 'c'))), ""});
    {
        ZipImage image = base().finish(std::string(65535, 'c'));
        // One more byte moves the end record to 65,558 bytes before the end, past the reach of the
        // search.
        image.bytes.push_back('c');
        rows.push_back({"end record followed by 65,536 bytes", archive(image), "ZIP end record is missing"});
    }

    // Central directory.
    for (const int entries : {4096, 4097}) {
        ZipWriter w;
        w.add("manifest.toml", manifest());
        const std::size_t shared = w.add("d/0", "one local record");
        // The manifest and d/0 make two entries and the loop adds entries - 2 more. For 4,096 that
        // is d/1 to d/4094, hence the last name read back below. The aliases share one local
        // record, so each file's name has to come from the central directory.
        for (int i = 1; i < entries - 1; ++i) w.alias(shared, "d/" + std::to_string(i));
        if (entries == 4096) {
            rows.push_back({"4,096 entries sharing one local record", archive(w.finish()), "", [](Sandbox &s) {
                                EXPECT_EQ(read_text(s.target() / "d" / "4094"), "one local record");
                            }});
        } else {
            rows.push_back({"4,097 entries", archive(w.finish()), "ZIP central directory is invalid"});
        }
    }
    rows.push_back({"central directory past the end",
                    patched([](ZipImage &z) {
                        // The end record holds the directory's size at 12 and its offset at 16.
                        // The offset is set so that offset + size is the file's length plus one,
                        // the smallest overrun.
                        z.put32(z.end + 16, static_cast<std::uint32_t>(z.bytes.size()) - u32(z, z.end + 12) + 1);
                    }),
                    "ZIP central directory is invalid"});
    rows.push_back({"more entries declared than present", patched([](ZipImage &z) {
                        // Offsets 8 and 10 are the entry counts for this disk and in total. Both
                        // say 4, so they agree with each other, and the reader fails when it looks
                        // for a fourth record after the three that exist.
                        z.put16(z.end + 10, 4);
                        z.put16(z.end + 8, 4);
                    }),
                    "ZIP entry record is invalid"});
    rows.push_back({"method 12", patched([](ZipImage &z) { z.put16(z.central[1] + 10, 12); }),
                    "ZIP compression method is not supported"});
    rows.push_back({"flag bit 0", patched([](ZipImage &z) { z.put16(z.central[1] + 8, 1); }),
                    "encrypted ZIP entries are not supported"});
    rows.push_back({"name length past the end", patched([](ZipImage &z) { z.put16(z.central[0] + 28, 0xFFFF); }),
                    "ZIP entry name is truncated"});

    // Names.
    const std::pair<std::string, std::string> unsafe[] = {
        {"../x.txt", "../x.txt"},   {"/x.txt", "/x.txt"},       {"\\x.txt", "/x.txt"},
        {"C:/x.txt", "C:/x.txt"},   {"a\\..\\..\\x", "a/../../x"}, {"..", ".."},
        {"/", "/"},                 {std::string("a\0b.txt", 7), "a\\x00b.txt"}, {"a\x1b/b.txt", "a\\x1b/b.txt"},
        {std::string(513, 'n'), std::string(513, 'n')},
    };
    // Each pair is the raw name and the form the message shows: backslashes turned to slashes,
    // control bytes written as \x00 or \x1b. The name with a NUL is built with its length, 7,
    // since a plain literal would stop at the NUL. The last name is refused for its length alone.
    for (const auto &[name, shown] : unsafe) {
        rows.push_back({"unsafe name", archive(with({{name, "x"}})), "unsafe ZIP path: " + shown});
    }

    // Declared sizes: a directory entry carries most of the 256 MiB.
    for (const std::uint32_t over : {0u, 1u}) {
        // The folder entry is central[3] and has no data, so its declared size can fill the total
        // up to kLimit + over without the test writing 256 MiB.
        ZipWriter w = base();
        w.add("big/", "");
        rows.push_back({over == 0 ? "declared sizes of 256 MiB" : "declared sizes of 256 MiB and one byte",
                        patched([over](ZipImage &z) { z.put32(z.central[3] + 24, kLimit - others(z, 3) + over); }, w),
                        over == 0 ? "" : "expanded archive exceeds the size limit"});
    }
    // A total kept in 32 bits would wrap here: 5,000 + 4,294,967,295 comes out as 4,999, well
    // under the limit.
    rows.push_back({"one entry declaring 0xFFFFFFFF", patched([](ZipImage &z) { z.put32(z.central[2] + 24, 0xFFFFFFFF); }),
                    "expanded archive exceeds the size limit"});

    // Entry data.
    {
        ZipWriter w = base();
        w.add("zeros.bin", Bytes(1 << 20), true);
        // The stream yields far more than it declares, so inflating has to stop at the declared
        // size rather than run to the stream's end.
        rows.push_back({"1 MiB of zeros declared as 1 KiB", patched([](ZipImage &z) { z.put32(z.central[3] + 24, 1024); }, w),
                        "cannot inflate ZIP entry: zeros.bin"});
    }
    // Here the stream ends properly after 5,000 bytes while 5,001 are declared.
    rows.push_back({"a stream one byte short of its size",
                    patched([](ZipImage &z) { z.put32(z.central[1] + 24, u32(z, z.central[1] + 24) + 1); }),
                    "cannot inflate ZIP entry: data/x.bin"});
    // Offset 20 is the compressed size: the input runs out before the deflate stream is complete.
    rows.push_back({"a stream cut by one byte",
                    patched([](ZipImage &z) { z.put32(z.central[1] + 20, u32(z, z.central[1] + 20) - 1); }),
                    "cannot inflate ZIP entry: data/x.bin"});
    // Flipping one bit makes the CRC certain to differ. This row covers the deflated entry and the
    // next one the stored entry.
    rows.push_back({"wrong CRC-32", patched([](ZipImage &z) { z.put32(z.central[1] + 16, u32(z, z.central[1] + 16) ^ 1); }),
                    "ZIP entry checksum failed: data/x.bin"});
    rows.push_back({"stored entry checksum", patched([](ZipImage &z) { z.put32(z.central[2] + 16, 0); }),
                    "ZIP entry checksum failed: readme.txt"});
    // Offset 42 points to the entry's local header; set to the file's length, it leaves no byte to
    // read there.
    rows.push_back({"local header offset past the end",
                    patched([](ZipImage &z) { z.put32(z.central[1] + 42, static_cast<std::uint32_t>(z.bytes.size())); }),
                    "ZIP local entry is invalid"});
    // An entry's data begins after the name and extra field of its local header, so this length
    // pushes the start of the data beyond the file.
    rows.push_back({"local extra length past the end", patched([](ZipImage &z) { z.put16(z.local[1] + 28, 0xFFFF); }),
                    "ZIP entry payload is invalid"});
    // The readme has 5 bytes and its compressed size still says so. Stored data is not compressed,
    // so the two sizes must be equal.
    rows.push_back({"stored entry with unequal sizes", patched([](ZipImage &z) { z.put32(z.central[2] + 24, 6); }),
                    "stored ZIP entry has inconsistent size"});
    // Order matters in this pair. Here x is already a file when x/y needs it as a folder; in the
    // next row x is already a folder when a file has to be opened in its place.
    rows.push_back({"a file x then x/y", archive(with({{"x", "file"}, {"x/y", "below a file"}})),
                    "cannot create archive parent directory: Not a directory"});
    rows.push_back({"a folder x/ then a file x", archive(with({{"x/", ""}, {"x", "file"}})),
                    "cannot extract archive entry: x"});

    // Where the manifest is, and which one.
    {
        ZipWriter w;
        w.add("manifest.toml/", "");
        w.add("readme.txt", "hello");
        rows.push_back({"only manifest.toml/", archive(w.finish()), "archive root does not contain manifest.toml"});
        ZipWriter nested;
        nested.add("pkg/manifest.toml", manifest());
        rows.push_back({"only pkg/manifest.toml", archive(nested.finish()), "archive root does not contain manifest.toml"});
        // An archive with no entries is still well formed, so it gets as far as the search for the
        // manifest.
        rows.push_back({"no entries", archive(ZipWriter().finish()), "archive root does not contain manifest.toml"});
    }
    {
        ZipWriter w = base();
        w.add("link", "manifest.toml", false, qmtest::kZipSymlinkAttributes);
        rows.push_back({"a symbolic link entry", archive(w.finish()), "", [](Sandbox &s) {
                            // symlink_status does not follow links, so this tells a real file from
                            // a link to one. The link's target text becomes the file's content.
                            EXPECT_EQ(fs::symlink_status(s.target() / "link").type(), fs::file_type::regular);
                            EXPECT_EQ(read_text(s.target() / "link"), "manifest.toml");
                        }});
    }
    {
        // The first manifest, were it used, would name the version already installed.
        ZipWriter w;
        // The later entry wins, both for the version that is installed and for the file left on
        // disk. Had the first been used, the install would be refused as already installed.
        w.add("manifest.toml", manifest("1.0.0"));
        w.add("manifest.toml", manifest("2.0.0"));
        rows.push_back({"duplicate manifest.toml", archive(w.finish()), "", [](Sandbox &s) {
                            EXPECT_EQ(read_text(s.target() / "manifest.toml"), manifest("2.0.0"));
                        }});
    }
    rows.push_back({"the same version again", archive(base("1.0.0").finish()), "package version is already installed"});
    // The version names a folder, so it has to be checked before a path is made of it. Under
    // installed/demo this one would resolve to sandbox/t, outside the mods root but still inside
    // the snapshot, where a stray write would show in the diff.
    rows.push_back({"a version that climbs out", archive(base("1.0.0-x/../../../../t").finish()),
                    "<staging>/manifest.toml: invalid semantic version"});

    // The staging folder.
    rows.push_back({"a leftover staging folder", [](Sandbox &s) {
                        // The archive comes first, because staging() is named after its checksum.
                        s.write(base().finish());
                        fs::create_directories(s.staging());
                        std::ofstream(s.staging() / "kept.txt") << "left by an interrupted run";
                    },
                    "install staging path already exists; remove <staging>", [](Sandbox &s) {
                        EXPECT_EQ(read_text(s.staging() / "kept.txt"), "left by an interrupted run");
                    }});
    rows.push_back({"a dangling link at the staging folder", [](Sandbox &s) {
                        s.write(base().finish());
                        fs::create_directories(s.staging().parent_path());
                        // The link leads nowhere, so a test that follows links would report the
                        // path as free. The refusal depends on seeing the link itself, and the
                        // link must survive it.
                        fs::create_symlink("nowhere", s.staging());
                    },
                    "install staging path already exists; remove <staging>", [](Sandbox &s) {
                        EXPECT_EQ(fs::read_symlink(s.staging()), "nowhere");
                    }});
    rows.push_back({".staging a regular file", [](Sandbox &s) {
                        s.write(base().finish());
                        // staging_folders finds nothing either before or after here, so the row's
                        // own check is what shows that the file was kept.
                        std::ofstream(s.root / ".staging") << "in the way";
                    },
                    "cannot create install staging root: Not a directory", [](Sandbox &s) {
                        EXPECT_EQ(read_text(s.root / ".staging"), "in the way");
                    }});

    // The target.
    rows.push_back({"a dangling link at the target", [](Sandbox &s) {
                        s.write(base().finish());
                        // The parent installed/demo exists from version 1.0.0. As with the staging
                        // folder, a link to nowhere counts as taken.
                        fs::create_symlink("nowhere", s.target());
                    },
                    "package version is already installed"});
    rows.push_back({"the installed root a regular file", [](Sandbox &s) {
                        s.write(base().finish());
                        // The folder goes after the scan, so the catalog in memory still lists
                        // 1.0.0 and must go on doing so after the refusal.
                        fs::remove_all(s.root / "installed");
                        std::ofstream(s.root / "installed") << "in the way";
                    },
                    "cannot create package directory: Not a directory"});
    return rows;
}

TEST(ArchiveInstall, HostileArchivesAreRefusedAndLeaveEverythingAsItWas) {
    for (const Row &row : hostile_rows()) {
        SCOPED_TRACE(row.what);
        Sandbox s;
        row.setup(s);
        // Taken after the setup, so the diff shows the work of install_archive alone.
        const modtest::TreeSnapshot before = modtest::snapshot_tree(s.sandbox, "mods/.staging");
        const std::string catalog_before = catalog_dump(s.manager.catalog);
        const std::vector<std::string> staging_before = staging_folders(s.root);

        // id and version start with marker values, to show that a refusal leaves the caller's
        // strings untouched.
        std::string id = "id", version = "version", error;
        const bool ok = s.manager.install_archive(s.archive, &id, &version, &error);
        const std::string diff = modtest::tree_diff(before, modtest::snapshot_tree(s.sandbox, "mods/.staging"));
        if (row.message.empty()) {
            // A failure here ends the whole test, leaving the later rows unrun; a failed EXPECT
            // lets the loop go on.
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(version, "2.0.0");
            EXPECT_EQ(s.manager.catalog.at("demo").size(), 2u);
            // rfind from position 0 asks whether the diff starts with this line. With that
            // settled, a search for a line break before "- " or "~ " is enough to find a removed
            // or changed path.
            EXPECT_EQ(diff.rfind("+ mods/installed/demo/2.0.0 folder\n", 0), 0u) << diff;
            EXPECT_EQ(diff.find("\n- "), std::string::npos) << diff;
            EXPECT_EQ(diff.find("\n~ "), std::string::npos) << diff;
        } else {
            std::string expected = row.message;
            if (const auto at = expected.find("<staging>"); at != std::string::npos) {
                // 9 is the length of "<staging>". The path can be filled in here and not in the
                // table, as each sandbox has a folder of its own.
                expected.replace(at, 9, s.staging().string());
            }
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, expected);
            EXPECT_EQ(id, "id");
            EXPECT_EQ(version, "version");
            EXPECT_EQ(catalog_dump(s.manager.catalog), catalog_before);
            EXPECT_EQ(diff, "");
        }
        // Holds for both outcomes: an install clears its own staging folder, a refusal leaves
        // none, and one planted by the setup is still there.
        EXPECT_EQ(staging_folders(s.root), staging_before);
        if (row.check) row.check(s);
    }
}

}  // namespace
