// Seeds of the mod targets: the committed kitchen-sink manifests, state.toml as the mod manager
// writes it, package archives made by the tests' ZIP writer (stored and deflated entries,
// folders, a link), and raw DEFLATE streams of the project's sources at every zlib level and
// strategy.
#include <zlib.h>

#include <fstream>

#include "deflate_corpus.h"
#include "mods/package/mod_package_manager.h"
#include "seed_common.h"
#include "support.h"
#include "zip_writer.h"

namespace fs = std::filesystem;

namespace qmseed {

// Makes starting inputs for the fuzz targets that read mod manifests, manager state, ZIP archives
// and raw DEFLATE data. The two manifests are read first because they serve again later: the
// legacy one is installed for the manager to produce a state file, and both are packed into
// archives. Each Corpus numbers its files in the order of the add calls. The DEFLATE part
// compresses prefixes of one block of source text with varied settings.
void mod_seeds(const Context &c) {
    const std::string features = read_text(c.source / "tests/mods/data/kitchen_sink/features/manifest.toml");
    const std::string legacy = read_text(c.source / "tests/mods/data/kitchen_sink/legacy/manifest.toml");
    Corpus manifests(c, "mod_manifest");
    manifests.add(features);
    manifests.add(legacy);
    write_dict(c, "mod_manifest");

    // state.toml from the writer: the legacy package enabled with an option set.
    Corpus states(c, "mod_state");
    {
        qmtest::TempDir dir;
        // The folder names repeat the package id used in the manager calls below, then a version.
        const fs::path folder = dir.path() / "installed" / "old-disc" / "1.0.0";
        fs::create_directories(folder);
        std::ofstream(folder / "manifest.toml", std::ios::binary) << legacy;
        QuillmereV4::ModPackageManager manager(dir.path());
        std::string error;
        // The order matters: the scan has to find the package before it can be changed, and saving
        // comes last. A failure at any step skips this seed without stopping the run.
        if (manager.scan(&error) && manager.set_enabled("old-disc", true, &error) &&
            manager.set_option("old-disc", "lang", "fr", &error) && manager.save_state(&error))
            states.add(read_bytes(dir.path() / "state.toml"));
    }
    states.add(std::string("format_version = 2\n\n[[package]]\nid = \"pkg\"\nversion = \"1.0.0\"\nenabled = true\n"
                           "[package.values]\nlevel = 2\n\n[[feature]]\npackage_id = \"pkg\"\nid = \"speed\"\n"
                           "enabled = true\n[feature.values]\nlow = 4\n\n[[source_binding]]\nid = \"disc\"\npath = \"d.bin\"\n"));
    states.add(std::string("format_version = 1\n[[package]]\nid = \"pkg\"\nenabled = false\n"));
    write_dict(c, "mod_state");

    Corpus archives(c, "zip");
    {
        qmtest::ZipWriter zip;
        zip.add("manifest.toml", legacy, true);
        zip.add("docs/", std::string());
        zip.add("docs/manual.txt", std::string("Read me.\n"), false);
        archives.add(zip.finish().bytes);
    }
    {
        qmtest::ZipWriter zip;
        zip.add("manifest.toml", features, false);
        zip.add("skins/default/a.png", Bytes(300, 7), true);
        // The link's target path is stored as the entry's content; the attributes mark it as a
        // link.
        zip.add("link", std::string("manifest.toml"), false, qmtest::kZipSymlinkAttributes);
        archives.add(zip.finish("a comment").bytes);
    }

    Corpus streams(c, "deflate");
    const Bytes source = qmtest::source_tree_bytes(c.source, 20000);
    for (int level : {0, 1, 6, 9})
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
            // Level 0 only stores, so other strategies would add nothing; 1 + 3 * 5 = 16 seeds
            // result.
            if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
            // Prefix lengths are 2000, 6000, 10000 and 6000 bytes for levels 0, 1, 6 and 9, so the
            // source must hold at least 10000.
            const Bytes part(source.begin(), source.begin() + 2000 + 4000 * (level % 4));
            // The uncompressed length comes first in three bytes, lowest first: 6000 is 0x1770,
            // stored as 70 17 00.
            Bytes seed = {static_cast<u8>(part.size()), static_cast<u8>(part.size() >> 8), static_cast<u8>(part.size() >> 16)};
            const Bytes stream = qmtest::raw_deflate(part, level, strategy);
            seed.insert(seed.end(), stream.begin(), stream.end());
            streams.add(seed);
        }
}

}  // namespace qmseed
