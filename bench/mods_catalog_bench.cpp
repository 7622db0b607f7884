// The mod catalog scan over 1,000 installed packages (manifests of about 1.5 KB with features,
// options, a constraint and a patch; 100 of them with a 4 KiB disc overlay whose payload is
// read and hashed), against parsing the same 1,000 files with toml11 alone in the same run;
// and the effective selections of a 1,000-package catalog holding 200 requirements.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <toml.hpp>

#include "mods/package/mod_package_manager.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

// Measures how the mod package manager scales to a large catalog, once from disk and once in
// memory. The disk half writes a tree of generated manifests a single time and shares it between
// the full scan and a plain TOML parse, so the difference between the two is the manager's own
// work. The in-memory half fills the catalog directly and times only the resolution of
// requirements between packages. Both manager benchmarks check their results, so a run that
// dropped packages or requirements is reported as an error and not as a fast time.
constexpr int kPackages = 1000;
// Has to divide kPackages evenly: the constructor of Root gives an overlay to every (1000 / 100) =
// 10th package, starting with 0.
constexpr int kWithOverlay = 100;

// Zero padding to four digits makes text order equal to numeric order, which the requirement
// pattern in BM_EffectiveSelections relies on.
std::string id_of(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "pkg%04d", i);
    return name;
}

// Builds one manifest that differs between packages in its id, name and patch address, and in the
// overlay if there is one. Addresses are 16 bytes apart and written in decimal: package 1 patches
// 0x80010010, package 999 patches 0x80013E70.
std::string manifest(int i, const std::string &payload_hash) {
    const std::string id = id_of(i);
    std::string text =
        "format_version = 9\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"Package " + id +
        "\"\nauthor = \"Bench Author\"\n"
        "description = \"A package of the catalog benchmark, with three features, six options, a constraint and a "
        "patch.\"\nlicense = \"MIT\"\n\n"
        "[[target]]\ngame_id = \"SLXQ-07731\"\ndisc_sha256 = \"" + std::string(64, 'a') + "\"\n\n"
        "[[feature]]\nid = \"hud\"\nname = \"HUD\"\ndescription = \"Heads-up display changes.\"\ndefault_enabled = true\n\n"
        "[[feature]]\nid = \"speed\"\nname = \"Speed\"\ngroup = \"Gameplay\"\n\n"
        "[[feature]]\nid = \"extra\"\nname = \"Extra\"\n\n"
        "[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\nmin = 1\nmax = 8\ndefault = 2\n\n"
        "[[option]]\nfeature = \"hud\"\nid = \"style\"\nlabel = \"Style\"\ntype = \"choice\"\ndefault = \"plain\"\n"
        "choice = [{ value = \"plain\", label = \"Plain\" }, { value = \"fancy\", label = \"Fancy\" }]\n\n"
        "[[option]]\nfeature = \"speed\"\nid = \"low\"\nlabel = \"Low\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 10\n\n"
        "[[option]]\nfeature = \"speed\"\nid = \"high\"\nlabel = \"High\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 200\n\n"
        "[[option]]\nfeature = \"speed\"\nid = \"turbo\"\nlabel = \"Turbo\"\ntype = \"boolean\"\n\n"
        "[[option]]\nfeature = \"extra\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 0\n\n"
        "[[constraint]]\nfeature = \"speed\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
        "options = [\"low\", \"high\"]\n\n"
        "[[patch]]\nfeature = \"speed\"\ntarget = \"main_exe\"\naddress = " + std::to_string(0x80010000 + 16 * i) +
        "\nexpected = \"00 00 00 00\"\nreplace_from = { option = \"high\", encoding = \"u32le\" }\n"
        "when_option = \"turbo\"\nwhen_value = \"true\"\n";
    // An empty hash means no overlay. Offsets are whole 2048-byte sectors: package 10 starts at
    // sector 110 and its 4096-byte payload fills two, well short of package 20 at sector 120.
    if (!payload_hash.empty()) {
        text += "\n[[overlay]]\nfeature = \"extra\"\ntarget = \"disc_user\"\noffset = " + std::to_string(2048 * (100 + i)) +
                "\nfile = \"payload.bin\"\nsha256 = \"" + payload_hash + "\"\n";
    }
    return text;
}

struct Root {
    qmtest::TempDir dir;
    // Kept so that the parse-only baseline reads exactly the files the scan finds, without walking
    // the folders itself.
    std::vector<fs::path> manifests;

    Root() {
        const std::string payload(4096, 'p');
        // One payload and one hash serve all overlays; the manifest's hash has to agree with the
        // bytes written to payload.bin.
        const std::string hash = fingerprint_text(payload);
        for (int i = 0; i < kPackages; ++i) {
            const fs::path folder = dir.path() / "installed" / id_of(i) / "1.0.0";
            fs::create_directories(folder);
            const bool overlay = i % (kPackages / kWithOverlay) == 0;
            std::ofstream(folder / "manifest.toml", std::ios::binary) << manifest(i, overlay ? hash : "");
            if (overlay) std::ofstream(folder / "payload.bin", std::ios::binary) << payload;
            manifests.push_back(folder / "manifest.toml");
        }
    }
};

const Root &root() {
    // Built on the first call, which both callers make before their timed loop, so writing the
    // files is not measured.
    static const Root r;
    return r;
}

void BM_CatalogScan(benchmark::State &state) {
    const Root &r = root();
    for (auto _ : state) {
        // A new manager for each iteration starts with an empty catalog, so every pass does the
        // full scan; its construction and destruction are part of the time.
        ModPackageManager manager(r.dir.path());
        if (!manager.scan() || manager.catalog.size() != kPackages || !manager.ignored_manifests.empty()) {
            state.SkipWithError("scan did not read every package");
            return;
        }
        benchmark::DoNotOptimize(manager.catalog);
    }
    state.SetItemsProcessed(state.iterations() * kPackages);
}

// The baseline: the same files read and parsed by toml11, nothing else.
void BM_CatalogTomlParseOnly(benchmark::State &state) {
    const Root &r = root();
    for (auto _ : state) {
        for (const fs::path &path : r.manifests) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            std::istringstream stream(text.str());
            benchmark::DoNotOptimize(toml::parse(stream, path.string()));
        }
    }
    state.SetItemsProcessed(state.iterations() * kPackages);
}

// 1,000 packages; 200 of them have an enabled feature whose requirement turns on a feature of
// another package (half of them of a package earlier in id order); a second pass confirms.
void BM_EffectiveSelections(benchmark::State &state) {
    ModPackageManager manager;
    for (int i = 0; i < kPackages; ++i) {
        ModPackage p;
        p.id = id_of(i);
        p.version = "1.0.0";
        ModFeature owner;
        owner.id = "hud";
        // Only the first 200 packages have hud on by default, and they are the same ones that
        // receive a requirement below.
        owner.default_enabled = i < 200;
        ModFeature core;
        core.id = "core";
        p.features = {owner, core};
        if (i < 200) {
            ModFeatureRequirement r;
            r.feature = "hud";
            // Even packages point forward and odd ones back: 4 requires pkg0504, 5 requires
            // pkg0004. The targets are 500 to 698 and 0 to 198, even numbers only, so no two
            // requirements share one and 200 distinct features are turned on.
            r.package = id_of(i % 2 == 0 ? i + 500 : i - 1);
            r.requires_feature = "core";
            r.version = ">=1.0.0";
            p.requirements.push_back(r);
        }
        manager.catalog[p.id].emplace(p.version, p);
    }
    std::vector<ModResolution::ImplicitFeature> implicit;
    for (auto _ : state) {
        // Cleared on each pass so that the check after the loop counts the features of a single
        // call.
        implicit.clear();
        benchmark::DoNotOptimize(manager.effective_selections(&implicit));
    }
    if (implicit.size() != 200) state.SkipWithError("not every requirement applied");
}

}  // namespace

BENCHMARK(BM_CatalogScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogTomlParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EffectiveSelections)->Unit(benchmark::kMicrosecond);
