// Resolving the plan of 50 active packages read from a mods root: two features each with
// three options, a constraint, a dependency on the previous package for every other one, and
// four patches per package (literal, replace_from, a sparse MIPS LUI/ORI field and a
// when_integer one), so the conflict passes compare 200 writes and the identity text names
// them all.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "mods/package/mod_package_manager.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

// The manifests, the expected counts and the item rate all follow from this number. Up to 100
// packages the ids keep two digits.
constexpr int kPackages = 50;

std::string id_of(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "plan%02d", i);
    return name;
}

// Package i patches only its own 64-byte block of the executable (bytes 0-3, 8-9 and 16-23) and
// its own disc sector, so no two packages write the same byte. For i = 1 the block starts at
// 0x80010040 and the sector is 17.
std::string manifest(int i) {
    const std::string address = std::to_string(0x80010000u + 64u * static_cast<unsigned>(i));
    // The defaults satisfy the ordering constraint: low is 10 and high is 2147549184, which is
    // 0x80010000.
    std::string text =
        "format_version = 9\nid = \"" + id_of(i) + "\"\nversion = \"1.0.0\"\nname = \"Plan " + id_of(i) +
        "\"\n\n[[target]]\ngame_id = \"SLXQ-07731\"\n\n"
        "[[feature]]\nid = \"hud\"\nname = \"HUD\"\ndefault_enabled = true\n\n"
        "[[feature]]\nid = \"speed\"\nname = \"Speed\"\ndefault_enabled = true\n\n"
        "[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\nmin = 1\n"
        "max = 8\ndefault = 2\n\n"
        "[[option]]\nfeature = \"speed\"\nid = \"low\"\nlabel = \"Low\"\ntype = \"integer\"\nmin = 0\n"
        "max = 255\ndefault = 10\n\n"
        "[[option]]\nfeature = \"speed\"\nid = \"high\"\nlabel = \"High\"\ntype = \"integer\"\nmin = 0\n"
        "max = 4294967295\ndefault = 2147549184\n\n"
        "[[constraint]]\nfeature = \"speed\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
        "options = [\"low\", \"high\"]\n\n";
    // Odd packages need their even neighbour, plan01 needing plan00, so the dependencies form
    // separate pairs and not one long chain.
    if (i % 2 == 1) text += "[[dependency]]\nid = \"" + id_of(i - 1) + "\"\nversion = \">=1.0.0\"\n\n";
    // The third patch expects the little-endian words 0x3C028001 and 0x34422345, that is lui v0,
    // 0x8001 and ori v0, v0, 0x2345. The last patch applies because low defaults to 10, which is
    // at least 5; a default below 5 would drop that write and fail the count check in
    // BM_ResolvePlan.
    text += "[[patch]]\nfeature = \"hud\"\ntarget = \"main_exe\"\naddress = " + address +
            "\nexpected = \"00 00 00 00\"\nreplace = \"01 02 03 04\"\n\n"
            "[[patch]]\nfeature = \"hud\"\ntarget = \"main_exe\"\naddress = " +
            std::to_string(0x80010000u + 64u * i + 8) +
            "\nexpected = \"00 00\"\nreplace_from = { option = \"scale\", encoding = \"u16le\" }\n\n"
            "[[patch]]\nfeature = \"speed\"\ntarget = \"main_exe\"\naddress = " +
            std::to_string(0x80010000u + 64u * i + 16) +
            "\nexpected = \"01 80 02 3c 45 23 42 34\"\n"
            "fields = [{ offset = 0, option = \"high\", encoding = \"mips_lui_ori_u32\" }]\n\n"
            "[[patch]]\nfeature = \"speed\"\ntarget = \"disc_user\"\noffset = " +
            std::to_string(2048 * (16 + i)) +
            "\nexpected = \"00\"\nreplace_from = { option = \"low\", encoding = \"u8\" }\n"
            "when_integer = { option = \"low\", op = \"ge\", value = 5 }\n";
    return text;
}

struct Root {
    qmtest::TempDir dir;
    ModPackageManager manager;

    Root() {
        for (int i = 0; i < kPackages; ++i) {
            const fs::path folder = dir.path() / "bundled" / id_of(i) / "1.0.0";
            fs::create_directories(folder);
            // The temporary stream closes at the end of this statement, so each manifest is
            // complete on disk before the scan.
            std::ofstream(folder / "manifest.toml", std::ios::binary) << manifest(i);
        }
        manager.set_root(dir.path());
        manager.scan();
    }
};

void BM_ResolvePlan(benchmark::State &state) {
    // Built once, before the timed loop, even when the library calls this function again to settle
    // the iteration count.
    static const Root root;
    for (auto _ : state) {
        const ModResolution plan =
            root.manager.resolve("SLXQ-07731", std::string(64, 'e'), std::string(64, 'd'), false);
        // 50 packages with four patches each must give exactly 200 writes, so a plan that lost
        // some of its work is reported and not timed.
        if (!plan.ok || plan.packages.size() != kPackages || plan.writes.size() != 4 * kPackages) {
            state.SkipWithError(plan.errors.empty() ? "unexpected plan" : plan.errors.front().c_str());
            return;
        }
        benchmark::DoNotOptimize(plan.fingerprint);
    }
    state.SetItemsProcessed(state.iterations() * kPackages);
}

}  // namespace

BENCHMARK(BM_ResolvePlan)->Unit(benchmark::kMicrosecond);
