// BIOS modules: loading and checking a module, and acquiring one for an image from the cache
// or through the build script beside the executable. Fake toolchains are shell scripts; the
// modules are the fixture libraries. Registrations last for the process, so every case runs
// in a child of its own.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "alloc_failure.h"
#include "bios_fixture/bios_fixture.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/bios/bios_module.h"
#include "core/bios/bios_module_abi.h"
#include "core/bus/bus.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/fntrace.h"
#include "overlays/overlay_callbacks.h"
#include "overlays/overlays_test_seams.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// Each name is a prebuilt shared library, and most of them are wrong in one particular way.
std::string fixture(const char *name) { return std::string(QM_MODULE_FIXTURE_DIR) + "/" + name + ".so"; }

// Runs body in a child with env; its EXPECT failures fail the case here. The child's output
// (including what the module loader printed) is returned.
std::string in_fresh_process(const std::function<void()> &body, const std::map<std::string, std::string> &env = {}) {
    // The child starts with the parent's globals, so an active backend is cleared before the body
    // runs. A failed ASSERT in the body only leaves the body; HasFailure then still turns it into
    // exit code 1, which is how the parent learns of it.
    const qmtest::ChildResult r = qmtest::run_in_child(env, [&] {
        psx_bios_active = nullptr;
        autocompile_toolchain_forget();  // a fresh process looks for its compiler on its own PATH
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
}

// Loads a module that must be refused and returns the reason. The buffer starts as "untouched", so
// a refusal that writes no message is seen as such.
std::string load_error(const std::string &path) {
    char err[256] = "untouched";
    EXPECT_EQ(psx_bios_module_load(path.c_str(), err, sizeof err), nullptr) << path;
    return err;
}

// RTLD_NOLOAD maps nothing: it yields a handle only if the library is already in the process. That
// handle counts as one more reference, so it is closed again to leave the count as it was.
bool still_loaded(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

TEST(BiosModuleLoad, EachWayAModuleCanBeWrongHasItsMessage) {
    in_fresh_process([] {
        qmtest::TempDir tmp;
        qmtest::write_file(tmp.path() / "text.so", {'n', 'o', 't', '\n'});
        // Every message is compared whole, including the tag or hash found and the one expected. A
        // directory counts as a missing file, just like a path that does not exist.
        const struct {
            std::string path;
            std::string err;
        } rows[] = {
            {"", "module file missing"},
            {(tmp.path() / "none.so").string(), "module file missing"},
            {tmp.path().string(), "module file missing"},
            {fixture("noexport"), "not a BIOS module (exports missing)"},
            {fixture("abi1"), "ABI tag 00020001 != host 00020002"},
            {fixture("hash"), "codegen hash 12345678 != host 0bea7896"},
            // A module built before the context-restore marking: rebuilt, never used as it is.
            {fixture("prerestore"), "codegen hash 0bea7895 != host 0bea7896"},
            {fixture("init0"), "module init refused the callback tables"},
            {fixture("incomplete"), "module descriptor incomplete"},
            {fixture("window"), "module descriptor incomplete"},
        };
        for (const auto &r : rows) {
            EXPECT_EQ(load_error(r.path), r.err);
            // The empty path is left out because dlopen takes it as the main program, which is
            // always loaded and would look like a leak.
            if (!r.path.empty()) {
                EXPECT_FALSE(still_loaded(r.path)) << r.path << " stays loaded after its failure";
            }
        }
        const std::string text = (tmp.path() / "text.so").string();
        // A file that is there but is no shared library gets as far as the system loader. Its
        // wording varies between systems, so only the prefix and the path inside it are checked.
        const std::string err = load_error(text);
        EXPECT_EQ(err.rfind("LoadLibrary failed (", 0), 0u) << err;
        EXPECT_NE(err.find(text), std::string::npos) << "the loader's own reason is kept: " << err;
        // None of the refused modules may have left a registration behind.
        EXPECT_EQ(psx_bios_has_selectable(), 0);

        // Eight bytes hold seven characters of "module file missing" and the terminator, hence
        // "module " with its space. A null buffer of size 0 is accepted as well and simply gets no
        // message.
        char tiny[8];
        EXPECT_EQ(psx_bios_module_load("", tiny, sizeof tiny), nullptr);
        EXPECT_STREQ(tiny, "module ") << "messages are cut to the buffer";
        EXPECT_EQ(psx_bios_module_load("", nullptr, 0), nullptr);
    });
}

TEST(BiosModuleLoad, AFullRegistryRefusesTheModule) {
    in_fresh_process([] {
        // The backends are static because the registry keeps working with them after the loop;
        // they must live as long as their registrations.
        static PSXBiosImage image = FixtureBIOS_psx_bios_image;
        static PSXBiosBackend others[PSX_BIOS_REGISTRY_MAX];
        for (auto &b : others) {
            b = FixtureBIOS_psx_bios_backend;
            b.image = &image;
            psx_bios_register(&b);
        }
        // The refusal below only means something if the registry really is full at this point.
        ASSERT_EQ(psx_bios_registry_count, PSX_BIOS_REGISTRY_MAX);
        EXPECT_EQ(load_error(fixture("good")), "backend registry full");
        // The module was opened before it could be registered, so this failure too has to unload
        // it.
        EXPECT_FALSE(still_loaded(fixture("good")));
    });
}

TEST(BiosModuleLoad, AGoodModuleIsRegisteredAndRuns) {
    const std::string out = in_fresh_process([] {
        const std::string path = fixture("good");
        char err[256] = "";
        // Nothing can be selected before the load, so the 1 after it comes from this module.
        EXPECT_EQ(psx_bios_has_selectable(), 0);
        const PSXBiosBackend *b = psx_bios_module_load(path.c_str(), err, sizeof err);
        ASSERT_NE(b, nullptr) << err;
        EXPECT_EQ(psx_bios_has_selectable(), 1);
        EXPECT_EQ(psx_bios_find("SCPH-1001 module"), b);
        EXPECT_EQ(std::string(psx_bios_module_last_message()), "loaded " + path + " (SCPH-1001 module, CRC 37157331)");

        // What the module was handed at init.
        void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        // The handle leads to the copy the loader mapped, and its two exported functions give back
        // the tables it received at init. Closing it drops only this extra reference; the loader's
        // own keeps the module mapped, so both tables can still be read.
        ASSERT_NE(lib, nullptr);
        using Tables = const qm_module_abi::PSXBiosModuleCallbacks *(*)();
        using Overlay = const qm_module_abi::OverlayCallbacks *(*)();
        const auto *t = reinterpret_cast<Tables>(dlsym(lib, "fixture_module_callbacks"))();
        const auto *o = reinterpret_cast<Overlay>(dlsym(lib, "fixture_overlay_callbacks"))();
        dlclose(lib);
        EXPECT_EQ(t->size, 192u);
        // The module gets the address of the hook variable, not the hook's value at load time, so
        // a hook configured later is seen by the module too. The depth, mask and bail fields below
        // are addresses of host variables for the same reason.
        EXPECT_EQ(reinterpret_cast<const void *>(t->bios_hle_hook), reinterpret_cast<const void *>(&g_psx_bios_hle_hook));
        EXPECT_EQ(t->dispatch_depth, &g_psx_dispatch_depth);
        EXPECT_EQ(t->ram_mask, &g_psx_ram_mask);
        EXPECT_EQ(reinterpret_cast<void *>(t->fntrace_is_game_started), reinterpret_cast<void *>(fntrace_is_game_started));
        EXPECT_EQ(o, overlay_loader_callbacks());
        EXPECT_EQ(o->call_bail, &g_psx_call_bail);
        EXPECT_EQ(o->debug_last_store_pc, &g_debug_last_store_pc);

        // Activated, it answers dispatches with its own code.
        ASSERT_EQ(psx_bios_activate(b), 1);
        CPUState cpu{};
        // The result in v0 can only come from the module's code at this address, which proves that
        // dispatches reach it and not just that it is registered.
        psx_dispatch(&cpu, 0xBFC00180u);
        EXPECT_EQ(cpu.gpr[2], 0x600D0180u);
    });
    EXPECT_NE(out.find("psx_bios_module: loaded "), std::string::npos) << out;
}

// A 512 KiB image whose CRC-32 is crc: the last word is solved, since over a fixed length the
// CRC is affine in the bits of that word.
std::vector<unsigned char> image_with_crc(u32 crc) {
    // The fill is an arbitrary pattern that depends only on the index, so each run builds the same
    // image for a given CRC.
    std::vector<unsigned char> img(524288);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<unsigned char>(i * 7 + (i >> 9));
    // zlib inverts the CRC register on entry and on exit. Undoing both leaves the bare register
    // step, which is linear: a zero word on a zero register gives 0, and the result for a ^ b is
    // the xor of the results for a and b.
    const auto raw = [](const unsigned char *p, size_t n, u32 reg) {
        return static_cast<u32>(::crc32(reg ^ 0xFFFFFFFFu, p, static_cast<uInt>(n))) ^ 0xFFFFFFFFu;
    };
    // With the last word zero, the xor of the CRC now and the CRC wanted is exactly what that word
    // has to contribute.
    std::fill(img.end() - 4, img.end(), 0);
    u32 want = static_cast<u32>(::crc32(0, img.data(), static_cast<uInt>(img.size()))) ^ crc;
    std::array<std::pair<u32, u32>, 32> basis{};  // by leading bit: (image of the word, word)
    for (u32 bit = 0; bit < 32; ++bit) {
        const unsigned char word[4] = {static_cast<unsigned char>((1u << bit) & 0xFF),
                                       static_cast<unsigned char>((1u << bit) >> 8 & 0xFF),
                                       static_cast<unsigned char>((1u << bit) >> 16 & 0xFF),
                                       static_cast<unsigned char>((1u << bit) >> 24)};
        // Each single-bit word is paired with its effect on the CRC and reduced by the pairs
        // already kept, as in Gaussian elimination. What is left is stored under its highest set
        // bit. The four CRC bytes map one to one to the last four data bytes, so all 32 slots get
        // filled.
        std::pair<u32, u32> v{raw(word, 4, 0), 1u << bit};
        for (int b = 31; b >= 0 && v.first; --b) {
            if (!(v.first >> b & 1)) continue;
            if (!basis[b].first) {
                basis[b] = v;
                break;
            }
            // Effect and word are combined together, so in every pair the first is still the
            // effect of the second.
            v.first ^= basis[b].first;
            v.second ^= basis[b].second;
        }
    }
    u32 x = 0;
    // Working down from the top bit, each set bit is cleared with the pair that leads with it, and
    // the words of the pairs used are gathered in x. When want reaches 0, x has exactly the effect
    // that was asked for.
    for (int b = 31; b >= 0; --b)
        if (want >> b & 1) {
            want ^= basis[b].first;
            x ^= basis[b].second;
        }
    // Stored low byte first, the same order in which the single-bit words were fed to the CRC
    // above.
    for (int i = 0; i < 4; ++i) img[img.size() - 4 + i] = static_cast<unsigned char>(x >> (8 * i));
    return img;
}

void write_text(const fs::path &p, const std::string &text, bool exec = false) {
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is made executable or run.
    std::ofstream(p) << text;
    if (exec) chmod(p.c_str(), 0755);
}

// An executable folder with a BIOS image and, on request, a fake toolchain whose build script
// runs `script` (a shell fragment; $out is the --out path) after recording its arguments.
struct BuildSite {
    // The other paths are built from this member by their initializers, so it has to stay first.
    // Two of the names contain a space on purpose, so a command line that is split or quoted
    // wrongly fails.
    qmtest::TempDir tmp;
    fs::path exe = tmp.path() / "exe dir";
    fs::path tc = exe / "overlay_toolchain";
    fs::path bios = tmp.path() / "bios image.bin";
    fs::path args = tmp.path() / "args.txt";

    // The default CRC belongs to a known profile, the one with the stem SCPH1001; any other value
    // makes an image the code may not recognise.
    explicit BuildSite(u32 crc = 0x37157331u) {
        fs::create_directories(exe);
        qmtest::write_file(bios, image_with_crc(crc));
    }
    void toolchain(const std::string &script) {
        write_text(tc / "python" / "python3", "#!/bin/sh\nexec /bin/sh \"$@\"\n", true);
        write_text(tc / "quillmere-bios", "");
        write_text(tc / "bios_module_build.py",
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args.string() +
                       "'\nwhile [ $# -gt 0 ]; do [ \"$1\" = --out ] && out=\"$2\"; shift; done\n" + script + "\n");
    }
    // Where the module must end up. The folder name carries the codegen hash 0bea7896 and the
    // flavor, the file name the stem and the image's CRC.
    fs::path module() const { return exe / "cache/bios/linux-x64/bm2_0bea7896_f2/SCPH1001_37157331.so"; }
    // Every call also checks the rule that a message is given exactly when no backend is returned,
    // so an empty string stands for success.
    std::string acquire(int allow_build, const PSXBiosBackend **out = nullptr) {
        char err[512] = "";
        const PSXBiosBackend *b = psx_bios_module_acquire(bios.c_str(), exe.c_str(), allow_build, err, sizeof err);
        if (out) *out = b;
        EXPECT_EQ(b == nullptr, err[0] != '\0') << err;
        return err;
    }
};

// Acquiring needs a backend registered beforehand and refuses without one. The ASSERT returns from
// this helper only, so the calling body goes on after a failure, though the case still fails.
void with_bundled_backend() { ASSERT_EQ(psx_bios_register(&FixtureBIOS_psx_bios_backend), 1); }

// cp is named by its full path because some cases set PATH to a folder that does not exist.
const std::string kGood = "/bin/cp '" + fixture("good") + "' \"$out\"";

TEST(BiosModuleAcquire, RefusalsBeforeAnyBuild) {
    in_fresh_process([] {
        // This refusal can be seen only before anything is registered, and only in a build without
        // built-in backends, so it comes first and under a condition.
        if (psx_bios_builtin_registry_count == 0) {
            BuildSite s;
            EXPECT_EQ(s.acquire(1), "no bundled backend (setup host)");
        }
        with_bundled_backend();
        {
            BuildSite s(0x12345678u);
            // A working toolchain is present, so the image alone is the reason for the refusal.
            s.toolchain(kGood);
            EXPECT_EQ(s.acquire(1), "no shipped profile matches this image (size/CRC)");
            EXPECT_FALSE(fs::exists(s.exe / "cache")) << "nothing is created for an unknown image";
            EXPECT_FALSE(fs::exists(s.args)) << "the builder never ran";
        }
        {
            BuildSite s;
            fs::remove(s.bios);
            EXPECT_EQ(s.acquire(1), "cannot read the BIOS file");
        }
        {
            BuildSite s;
            s.toolchain(kGood);
            EXPECT_EQ(psx_bios_module_is_cached(s.bios.c_str(), s.exe.c_str()), 0);
            // Everything needed for a build is there; only the caller's allow_build of 0 holds it
            // back, and neither the builder nor the cache may be touched.
            EXPECT_EQ(s.acquire(0), "not built yet");
            EXPECT_FALSE(fs::exists(s.args));
            EXPECT_FALSE(fs::exists(s.module()));
        }
        {
            BuildSite s;
            EXPECT_EQ(psx_bios_module_supported(s.exe.c_str()), 0);
            EXPECT_EQ(s.acquire(1), "no overlay toolchain beside the executable (or no compiler)");
        }
        // A profile is found by CRC and size together: one byte more with the same CRC is no
        // match.
        EXPECT_STREQ(psx_bios_module_known_id(0xD786F0B9u, 524288), "SCPH-5552");
        EXPECT_EQ(psx_bios_module_known_id(0xD786F0B9u, 524289), nullptr);
    });
}

// The callback is a plain function and records into this global. It is filled and compared inside
// the child, so the parent's copy stays empty.
std::vector<std::pair<float, std::string>> s_progress;
void record_progress(void *, float fraction, const char *text) { s_progress.emplace_back(fraction, text); }

TEST(BiosModuleAcquire, GccTierBuildsRegistersAndReportsProgress) {
    BuildSite s;
    write_text(s.tc / "bin" / "gcc-12", "");
    // The path is followed by a space and a Windows line ending. Both must be trimmed, since the
    // --gcc argument is compared without them further down.
    write_text(s.tc / "compiler.txt", (s.tc / "bin" / "gcc-12").string() + " \r\n");
    // A line longer than 1,023 characters is cut into pieces of 1,023 wherever the pipe's reads
    // end: the piece after the first 1,023 is a line of its own.
    s.toolchain("echo '  dump: x'\necho 'compile: y'\necho 'emit opcode 0x2F skipped'\necho other\n"
                "head -c 1023 /dev/zero | tr '\\0' z; echo 'dump: cut'\n" + kGood +
                "\necho PSX_BIOS_MODULE_PUBLISHED");
    const std::string out = in_fresh_process([&] {
        with_bundled_backend();
        // The callback has to be set before the request, as the first entry is reported when the
        // build starts.
        psx_bios_module_set_progress(record_progress, nullptr);
        EXPECT_EQ(psx_bios_module_supported(s.exe.c_str()), 1);
        const PSXBiosBackend *b = nullptr;
        EXPECT_EQ(s.acquire(1, &b), "");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->image->crc32, 0x37157331u);
        EXPECT_EQ(psx_bios_has_selectable(), 1);
        EXPECT_EQ(psx_bios_module_is_cached(s.bios.c_str(), s.exe.c_str()), 1);
        // Lines that start with dump or compile set a fixed fraction, once leading spaces are
        // removed. An unknown line is passed on as text with -1, meaning no new position. The
        // skipped-opcode line and the published marker add no entry. The cut-off piece "dump: cut"
        // is recognised like any other dump line, which is why the fraction goes back to 0.05.
        const std::vector<std::pair<float, std::string>> expected = {
            {0.02f, "Starting the BIOS build\u2026"},
            {0.05f, "dump: x"},
            {0.30f, "Compiling the BIOS backend (this is the long step)\u2026"},
            {-1.0f, "other"},
            {-1.0f, std::string(199, 'z')},  // the piece, as long as a progress text may be
            {0.05f, "dump: cut"},
            {1.0f, "BIOS backend ready."},
        };
        EXPECT_EQ(s_progress, expected);

        // The builder got exactly the pieces, spaces and all.
        std::ifstream in(s.args);
        std::vector<std::string> argv;
        for (std::string a; std::getline(in, a);) argv.push_back(a);
        // The script's own name is not among its recorded arguments, so the list starts at --dump.
        // A path split at its space would show up as two entries.
        const std::vector<std::string> want = {
            "--dump", s.bios.string(), "--toolchain", s.tc.string(), "--stem", "SCPH1001",
            "--out", s.module().string(), "--flavor", "2", "--arch-abi", "linux-x64", "--compiler", "gcc",
            "--gcc", (s.tc / "bin" / "gcc-12").string()};
        EXPECT_EQ(argv, want);

        // A second request is answered from the registry: no file is looked at.
        fs::remove_all(s.exe / "cache");
        fs::remove_all(s.tc);
        const PSXBiosBackend *again = nullptr;
        EXPECT_EQ(s.acquire(1, &again), "");
        EXPECT_EQ(again, b);
    });
    const std::string q = "\"";
    // The log shows the command with its paths in quotes and the plain words without.
    const std::string line = "psx_bios_module: " + q + (s.tc / "python/python3").string() + q + " " + q +
                             (s.tc / "bios_module_build.py").string() + q + " --dump " + q + s.bios.string() + q +
                             " --toolchain " + q + s.tc.string() + q + " --stem SCPH1001 --out " + q +
                             s.module().string() + q + " --flavor 2 --arch-abi linux-x64 --compiler gcc --gcc " + q +
                             (s.tc / "bin/gcc-12").string() + q + "\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find("psx_bios_module: building SCPH1001 backend from " + s.bios.string() +
                       " with gcc (one-time; this can take a while)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  dump: x\ncompile: y\n"), std::string::npos) << "the builder's output is echoed";
}

TEST(BiosModuleAcquire, TccTierWhenNoGccIsFound) {
    BuildSite s;
    // compiler.txt names a file that does not exist and PATH leads nowhere, so neither source
    // yields a gcc.
    write_text(s.tc / "compiler.txt", (s.tc / "missing-gcc").string() + "\n");
    s.toolchain(kGood);
    const std::map<std::string, std::string> no_gcc = {{"PATH", (s.tmp.path() / "empty").string()}};
    in_fresh_process(
        [&] {
            with_bundled_backend();
            EXPECT_EQ(s.acquire(1), "no overlay toolchain beside the executable (or no compiler)");
        },
        no_gcc);
    // The found compiler is remembered per process, so the same site is tried again in a new child
    // now that tcc is there.
    write_text(s.tc / "tcc" / "tcc", "");
    const std::string out = in_fresh_process(
        [&] {
            with_bundled_backend();
            EXPECT_EQ(s.acquire(1), "");
        },
        no_gcc);
    EXPECT_NE(out.find(" --compiler tcc --tcc \"" + (s.tc / "tcc/tcc").string() + "\"\n"), std::string::npos) << out;
}

// The BIOS path is the player's and compiler.txt lies in a folder the player can fill: a FIFO at
// either is refused at once, never waited on for a writer that does not come.
TEST(BiosModuleAcquire, AFifoForTheBiosOrForCompilerTxtIsNeverWaitedOn) {
    BuildSite s;
    s.toolchain(kGood);
    write_text(s.tc / "tcc" / "tcc", "");
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a plain open would hang this case instead of failing it.
    ASSERT_EQ(::mkfifo((s.tc / "compiler.txt").c_str(), 0600), 0);
    const fs::path fifo_bios = s.tmp.path() / "bios fifo.bin";
    ASSERT_EQ(::mkfifo(fifo_bios.c_str(), 0600), 0);
    const std::map<std::string, std::string> no_gcc = {{"PATH", (s.tmp.path() / "empty").string()}};
    const std::string out = in_fresh_process(
        [&] {
            with_bundled_backend();
            char err[256] = "";
            // The toolchain is complete, so the answer concerns the BIOS path alone. The later
            // calls use the regular image and meet only the FIFO at compiler.txt.
            EXPECT_EQ(psx_bios_module_acquire(fifo_bios.c_str(), s.exe.c_str(), 1, err, sizeof err), nullptr);
            EXPECT_STREQ(err, "cannot read the BIOS file");
            EXPECT_EQ(psx_bios_module_is_cached(fifo_bios.c_str(), s.exe.c_str()), 0);
            // A compiler.txt that cannot be read names no gcc: tcc builds the module.
            EXPECT_EQ(psx_bios_module_supported(s.exe.c_str()), 1);
            EXPECT_EQ(s.acquire(1), "");
        },
        no_gcc);
    EXPECT_NE(out.find(" --compiler tcc --tcc \"" + (s.tc / "tcc/tcc").string() + "\"\n"), std::string::npos) << out;
}

TEST(BiosModuleAcquire, BuilderFailuresAreReported) {
    const std::string copy_fixture = std::string("/bin/cp '") + QM_MODULE_FIXTURE_DIR + "/init0.so' \"$out\"";
    // The exit status alone is not believed: a builder that exits 0 without writing the file has
    // failed too. A builder ended by a signal is reported as 128 plus its number, so signal 9
    // gives 137; the fake python3 uses exec, so $$ is the process being waited for. A module that
    // was written but fails to load gets the loader's reason after a prefix.
    const struct {
        const char *script;
        const char *err;
    } rows[] = {
        {"exit 0", "builder reported success but wrote no module"},
        {"exit 3", "bios_module_build.py exited 3 (see log above)"},
        {"kill -9 $$", "bios_module_build.py exited 137 (see log above)"},
        {copy_fixture.c_str(),
         "freshly built module rejected: module init refused the callback tables"},
    };
    for (const auto &r : rows) {
        // A new site for each row, so no module left in the cache by one row can answer the next.
        BuildSite s;
        write_text(s.tc / "tcc" / "tcc", "");
        s.toolchain(r.script);
        in_fresh_process([&] {
            with_bundled_backend();
            EXPECT_EQ(s.acquire(1), r.err) << r.script;
        });
    }
}

// Out of memory, each step answers as the failure it is: the image's identity is taken without
// allocating, and a builder that cannot be prepared or run is one that could not be started.
TEST(BiosModuleAcquire, OutOfMemoryGivesEachStepsOwnAnswer) {
    // The unknown image is still recognised as unknown, which shows that the CRC check came
    // through without memory. The known one gets as far as starting the builder, where -1 stands
    // for a builder that never ran.
    const struct {
        u32 crc;
        const char *err;
    } rows[] = {
        {0x12345678u, "no shipped profile matches this image (size/CRC)"},
        {0x37157331u, "bios_module_build.py exited -1 (see log above)"},
    };
    for (const auto &r : rows) {
        BuildSite s(r.crc);
        s.toolchain(kGood);
        in_fresh_process([&] {
            with_bundled_backend();
            char err[128] = "";
            int cached = -1;
            const PSXBiosBackend *b = nullptr;
            {
                // The guard ends the failing allocations when the block closes, so the checks,
                // which allocate themselves, have to stay outside it. For the same reason the
                // module functions are called directly with a stack buffer, not through s.acquire,
                // which returns a string.
                qmtest::AllocFailAfter disarm_at_end(-1);
                qmtest::alloc_fail_all(true);
                cached = psx_bios_module_is_cached(s.bios.c_str(), s.exe.c_str());
                b = psx_bios_module_acquire(s.bios.c_str(), s.exe.c_str(), 1, err, sizeof err);
            }
            EXPECT_EQ(cached, 0);
            EXPECT_EQ(b, nullptr);
            EXPECT_STREQ(err, r.err);
        });
        EXPECT_FALSE(fs::exists(s.args)) << "the builder never ran";
        EXPECT_FALSE(fs::exists(s.module()));
    }
}

TEST(BiosModuleAcquire, TheBuilderReadsOurStdin) {
    BuildSite s;
    write_text(s.tc / "tcc" / "tcc", "");
    const fs::path seen = s.tmp.path() / "stdin.txt";
    s.toolchain("read line; printf '%s' \"$line\" > '" + seen.string() + "'\n" + kGood);
    in_fresh_process([&] {
        with_bundled_backend();
        // The child's standard input is replaced by a pipe that already holds one line. The write
        // end is closed first, so that a reader who goes on after the line gets end of input
        // instead of waiting.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], "typed\n", 6), 6);
        close(fds[1]);
        ASSERT_EQ(dup2(fds[0], 0), 0);
        close(fds[0]);
        EXPECT_EQ(s.acquire(1), "");
    });
    // The site belongs to the parent, so the file the builder wrote is still there once the child
    // has ended.
    std::ifstream in(seen);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "typed");
}

// Run from a terminal, the builder is in a background group there. Reading our stdin, it and
// what it starts read end of input instead of being stopped for good; opening the terminal
// itself, it is stopped by it, and the build fails with a line saying so.
TEST(BiosModuleAcquire, OnATerminalTheBuilderIsNeverLeftStopped) {
    qmtest::TempDir tmp;
    // Kept apart from the sites, which are made anew for each row, so it can be read after the
    // loop.
    const fs::path seen = tmp.path() / "stdin.txt";
    // In the first row the shell's read and then cat, a process of its own, both get end of input,
    // so the line is empty and the build goes on. In the second, reading /dev/tty from a
    // background group raises SIGTTIN, which stops the process; it is then killed, and 128 + 9
    // gives the 137.
    const struct {
        std::string script;
        std::string err;
        std::string line;
    } rows[] = {
        {"read line; printf '[%s]' \"$line\" > '" + seen.string() + "'; cat\n" + kGood, "", ""},
        {"read line < /dev/tty", "bios_module_build.py exited 137 (see log above)",
         "psx_bios_module: bios_module_build.py stopped on the terminal (SIGTTIN) and was ended\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.script);
        BuildSite s;
        write_text(s.tc / "tcc" / "tcc", "");
        s.toolchain(r.script);
        const std::string out = in_fresh_process([&] {
            with_bundled_backend();
            // This must happen in the child and before the request, so that the builder starts in
            // a session with a controlling terminal.
            ASSERT_GE(qmtest::take_new_terminal(), 0);
            EXPECT_EQ(s.acquire(1), r.err);
        });
        if (!r.line.empty()) {
            EXPECT_NE(out.find(r.line), std::string::npos) << out;
        }
    }
    // Only the first row's script writes this file; the brackets tell an empty line from a script
    // that never got that far.
    std::ifstream in(seen);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[]");
}

TEST(BiosModuleAcquire, AStaleCachedModuleIsDeletedAndRebuilt) {
    BuildSite s;
    write_text(s.tc / "tcc" / "tcc", "");
    s.toolchain(kGood);
    fs::create_directories(s.module().parent_path());
    // A module with the wrong ABI tag at the very path the cache uses, so it is found and then
    // refused.
    fs::copy_file(fixture("abi1"), s.module());
    const std::string out = in_fresh_process([&] {
        with_bundled_backend();
        // Without permission to build, the stale file is deleted all the same, and the answer is
        // that of an empty cache.
        EXPECT_EQ(s.acquire(0), "not built yet");
        EXPECT_FALSE(fs::exists(s.module())) << "the rejected module is deleted";
        // The first request removed the file, so it is put back for the request that may build.
        fs::copy_file(fixture("abi1"), s.module());
        const PSXBiosBackend *b = nullptr;
        EXPECT_EQ(s.acquire(1, &b), "");
        ASSERT_NE(b, nullptr);
        // This name tells the freshly built module from the bundled backend registered above.
        EXPECT_EQ(std::string(b->image->image_id), "SCPH-1001 module");
    });
    EXPECT_NE(out.find("psx_bios_module: cached module " + s.module().string() +
                       " rejected: ABI tag 00020001 != host 00020002 (rebuilding)\n"),
              std::string::npos)
        << out;
}

TEST(BiosModuleAcquire, CachedGoodModuleLoadsWithoutBuilding) {
    BuildSite s;
    // No toolchain is set up and building is not allowed, so the cached file is the only way this
    // can succeed.
    fs::create_directories(s.module().parent_path());
    fs::copy_file(fixture("good"), s.module());
    in_fresh_process([&] {
        with_bundled_backend();
        const PSXBiosBackend *b = nullptr;
        EXPECT_EQ(s.acquire(0, &b), "");
        EXPECT_NE(b, nullptr);
    });
}

TEST(BiosModuleAcquire, CachePathFitsOrIsRefused) {
    char buf[1400];
    ASSERT_EQ(psx_bios_module_cache_path("/x", "SCPH5501", 0x8D8CB7E4u, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "/x/cache/bios/linux-x64/bm2_0bea7896_f2/SCPH5501_8D8CB7E4.so");
    // The path has 60 characters and needs 61 bytes with its terminator: a buffer of 60 is refused
    // whole, not filled with a cut path, and 61 is just enough.
    const size_t len = std::strlen(buf);
    EXPECT_EQ(psx_bios_module_cache_path("/x", "SCPH5501", 0x8D8CB7E4u, buf, len), 0);
    EXPECT_EQ(psx_bios_module_cache_path("/x", "SCPH5501", 0x8D8CB7E4u, buf, len + 1), 1);
    in_fresh_process([] {
        with_bundled_backend();
        BuildSite s;
        // The folder is never created. The image is a known one and a backend is registered, so
        // the length of the path is what decides.
        const std::string deep = s.exe.string() + "/" + std::string(1400, 'd');
        char err[64];
        EXPECT_EQ(psx_bios_module_acquire(s.bios.c_str(), deep.c_str(), 1, err, sizeof err), nullptr);
        EXPECT_STREQ(err, "cache path too long");
    });
}

}  // namespace
