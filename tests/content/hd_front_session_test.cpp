// The HD texture front's session, VRAM events and residency: opening roots of both pack
// kinds, reloads that keep tracking, the uploads list, resets, note replay against direct
// calls, and the "PHDR" block.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "content/duck/duck_texture_pack_state.h"
#include "content/gpu_hd_textures_internal.h"
#include "content/hd_residency.h"
#include "gl/backend/gl_backend_ops.h"
#include "gpu/renderer.h"
#include "alloc_failure.h"
#include "fixtures/duck_pack_files.h"
#include "hd_pack_fixture.h"

namespace {

namespace fs = std::filesystem;
using hd_front::g_front;

struct Opened {
    int result;
    std::string error;
    std::string out;
};

Opened configure(const std::string *root, int replacements, int dump) {
    char error[256] = "stale";
    testing::internal::CaptureStdout();
    const int r = gpu_hd_textures_configure(root ? root->c_str() : nullptr, replacements, dump, error, sizeof error);
    return {r, error, testing::internal::GetCapturedStdout()};
}

Opened configure(const fs::path &root, int replacements = 1, int dump = 0) {
    const std::string text = root.string();
    return configure(&text, replacements, dump);
}

u32 zero_crc(size_t words) {
    const std::vector<u16> zeros(words, 0);
    return hd_texture_crc32_words_le(zeros.data(), zeros.size());
}

// A hash-named pack that knows the content of zeroed uploads of 4 x 1, 1024 x 300 and
// 1024 x 511 words, and of the 8 x 2 upload `pattern` writes.
std::vector<u16> pattern() {
    std::vector<u16> p(16);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<u16>(0x1234 + i * 77);
    return p;
}
fs::path make_hash_pack(const fs::path &root, const char *extra = nullptr) {
    for (size_t words : {size_t{4}, size_t{1024 * 300}, size_t{1024 * 511}})
        hdtest::touch(root / hdtest::hex_name(zero_crc(words), 0));
    const auto p = pattern();
    hdtest::touch(root / hdtest::hex_name(hd_texture_crc32_words_le(p.data(), p.size()), 0));
    if (extra) hdtest::touch(root / extra);
    return root;
}

hd_front::Session &session() {
    EXPECT_NE(g_front.session, nullptr);
    return *g_front.session;
}

std::vector<std::tuple<u32, u32, u32, u32, u64>> duck_uploads(const DuckTexturePack *pack) {
    std::vector<std::tuple<u32, u32, u32, u32, u64>> out;
    for (const auto &u : pack->uploads) out.emplace_back(u.x, u.y, u.w, u.h, u.source->hash);
    return out;
}

class HdFront : public ::testing::Test {
protected:
    void SetUp() override { gpu_hd_textures_set_vram(vram.data()); }
    void TearDown() override {
        gpu_hd_textures_shutdown();
        gpu_hd_textures_bind_vram(nullptr);
    }
    // Writes words into VRAM at (x, y), w wide, and reports the upload.
    void upload(int x, int y, int w, int h, const std::vector<u16> &words = {}) {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                vram[size_t((y + r) % 512) * 1024 + (x + c) % 1024] = words.empty() ? 0 : words[size_t(r) * w + c];
        gpu_hd_textures_begin_upload(x, y, w, h);
        gpu_hd_textures_track_upload(x, y, w, h);
    }
    u64 hd_uploads() { return hd_texture_pack_tracking_upload_count(session().hd.get()); }

    qmtest::TempDir dir;
    std::vector<u16> vram = std::vector<u16>(1024 * 512, 0);
};

TEST_F(HdFront, OpeningClosingAndTheirMessages) {
    const std::string empty;
    struct {
        const std::string *root;
        int replacements, dump, result;
        const char *error;
    } const closing[] = {{nullptr, 0, 0, 1, ""}, {&empty, 0, 0, 1, ""},
                         {nullptr, 1, 0, 0, "Select an external texture-pack directory."},
                         {&empty, 0, 1, 0, "Select an external texture-pack directory."}};
    for (const auto &c : closing) {
        ASSERT_EQ(configure(dir.path() / "plain").result, 1);
        const Opened o = configure(c.root, c.replacements, c.dump);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(g_front.session == nullptr, c.result == 1) << "a refusal keeps the session";
    }

    // A folder named "-texture-replacements" is hash-named without an index; one that is not
    // a pack fails with the pack's message and keeps the session in place.
    const fs::path hashed = make_hash_pack(dir.path() / "hd-texture-replacements");
    Opened o = configure(hashed);
    ASSERT_EQ(o.result, 1) << o.error;
    EXPECT_EQ(o.out, "quillmere: texture pack '" + hashed.string() + "': 4 replacements, 0 ambiguous, 0 ignored\n");
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.format, 1);
    EXPECT_EQ(d.replacement_count, 4u);
    EXPECT_STREQ(d.root, hashed.c_str());
    fs::create_directories(dir.path() / "empty-texture-replacements");
    o = configure(dir.path() / "empty-texture-replacements");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.error, "no numeric PNGs or Hashes.ini + replacement directory found");
    EXPECT_EQ(session().root, hashed.string());
    // An index beside the root makes it hash-named too.
    hdtest::touch(dir.path() / "indexed" / "Hashes.ini");
    fs::create_directories(dir.path() / "indexed" / "inner");
    EXPECT_EQ(configure(dir.path() / "indexed" / "inner").error, "no numeric PNGs or Hashes.ini + replacement directory found");

    // Folders that cannot be made: the library's message, the session kept.
    hdtest::touch(dir.path() / "a-file");
    o = configure(dir.path() / "a-file" / "pack");
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(o.error.find("a-file"), std::string::npos) << o.error;
    EXPECT_EQ(session().root, hashed.string());

    // A "replacements" root of the other layout gets its siblings under the parent.
    const fs::path base = dir.path() / "duck";
    o = configure(base / "replacements", 0, 1);
    ASSERT_EQ(o.result, 1) << o.error;
    EXPECT_TRUE(fs::is_directory(base / "replacements"));
    EXPECT_TRUE(fs::is_directory(base / "dumps"));
    EXPECT_FALSE(fs::exists(base / "replacements" / "dumps"));
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.format, 2);
    EXPECT_EQ(d.active, 1);
    EXPECT_EQ(d.replacements, 0);
    EXPECT_EQ(d.dump, 1);
    EXPECT_EQ(o.out, "quillmere: texture pack '" + (base / "replacements").string() + "': 0 replacements, 0 ambiguous, 0 ignored\n");

    // One diagnostic text is handed out once.
    GpuHdTextureDiag again;
    gpu_hd_textures_get_diag(&again);
    EXPECT_EQ(d.diagnostic, again.diagnostic);
    EXPECT_EQ(session().diagnostic_texts.size(), 1u);

    gpu_hd_textures_shutdown();
    gpu_hd_textures_get_diag(&d);
    EXPECT_STREQ(d.root, "");
    EXPECT_STREQ(d.diagnostic, "");
    char error[64];
    EXPECT_EQ(gpu_hd_textures_reload(error, sizeof error), 0);
    EXPECT_STREQ(error, "No texture-pack session is active.");
}

// A pack in a place this process cannot write (a packaged install, read-only media) opens with
// what it holds: its missing "dumps" folder, or a missing "replacements" folder, cannot be made
// there and is left out. Run as another user, since root writes any folder.
TEST_F(HdFront, APackInAReadOnlyPlaceOpensWithWhatItHolds) {
    if (::geteuid() != 0) GTEST_SKIP() << "the test switches to another user, which only root can";
    const fs::path with_images = dir.path() / "shipped", empty = dir.path() / "bare";
    qmduck::write_bytes(with_images / "replacements" / (qmduck::name_of(qmduck::c16_upload(0xABC)) + ".png"));
    fs::create_directories(empty);
    for (const fs::path &p : {with_images / "replacements", with_images, empty})
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const auto r = qmtest::run_in_child({}, [&] {
        if (!qmtest::become_user(qmtest::kOtherUser)) return 2;
        for (const fs::path &root : {with_images, with_images / "replacements", empty}) {
            for (const int dump : {0, 1}) {
                char error[256] = "";
                const int opened = gpu_hd_textures_configure(root.c_str(), 1, dump, error, sizeof error);
                std::printf("%d %s\n", opened, error);
            }
        }
        gpu_hd_textures_shutdown();
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string shipped = "quillmere: texture pack '" + with_images.string() + "': 1 replacements, 0 ambiguous, 0 ignored\n1 \n";
    const std::string inner = "quillmere: texture pack '" + (with_images / "replacements").string() +
                              "': 1 replacements, 0 ambiguous, 0 ignored\n1 \n";
    const std::string bare = "quillmere: texture pack '" + empty.string() + "': 0 replacements, 0 ambiguous, 0 ignored\n1 \n";
    EXPECT_EQ(r.output, shipped + shipped + inner + inner + bare + bare);
    EXPECT_FALSE(fs::exists(with_images / "dumps"));
    EXPECT_FALSE(fs::exists(empty / "replacements"));
}

TEST_F(HdFront, ReloadOfTheSameRootKeepsTrackingAnotherRootStartsEmpty) {
    const fs::path root = make_hash_pack(dir.path() / "a-texture-replacements");
    ASSERT_EQ(configure(root).result, 1);
    upload(100, 10, 8, 2, pattern());
    upload(0, 100, 4, 1);
    ASSERT_EQ(hd_uploads(), 2u);
    ASSERT_EQ(session().uploads.size(), 2u);
    const auto hd_state = hdtest::save_state(session().hd.get());
    const auto duck_state = duck_uploads(session().duck.get());
    ASSERT_EQ(duck_state.size(), 2u);
    const u64 generation = g_front.generation;

    char error[256];
    ASSERT_EQ(gpu_hd_textures_reload(error, sizeof error), 1) << error;
    EXPECT_EQ(g_front.generation, generation + 1);
    EXPECT_EQ(hdtest::save_state(session().hd.get()), hd_state);
    EXPECT_EQ(duck_uploads(session().duck.get()), duck_state);
    EXPECT_EQ(session().uploads.size(), 2u);

    const fs::path other = make_hash_pack(dir.path() / "b-texture-replacements");
    ASSERT_EQ(configure(other).result, 1);
    EXPECT_EQ(hd_uploads(), 0u);
    EXPECT_TRUE(session().duck->uploads.empty());
    EXPECT_TRUE(session().uploads.empty());
}

TEST_F(HdFront, UploadsListResetsAndInvalidation) {
    ASSERT_EQ(configure(make_hash_pack(dir.path() / "p-texture-replacements")).result, 1);
    // 257 known uploads: the 256 newest stay listed.
    for (int i = 0; i < 257; ++i) upload((i % 256) * 4, i / 256, 4, 1);
    ASSERT_EQ(session().uploads.size(), 256u);
    EXPECT_EQ(session().uploads.front(), (hd_front::UploadRect{4, 0, 4, 1}));
    EXPECT_EQ(session().uploads.back(), (hd_front::UploadRect{0, 1, 4, 1}));
    // Listing the same rectangle again adds nothing.
    upload(0, 1, 4, 1);
    EXPECT_EQ(session().uploads.size(), 256u);

    // Two known 1024 x 300 uploads are over the texel bound together: the newer stays.
    upload(0, 0, 1024, 300);
    upload(0, 200, 1024, 300);
    ASSERT_EQ(session().uploads.size(), 1u);
    EXPECT_EQ(session().uploads.front(), (hd_front::UploadRect{0, 200, 1024, 300}));

    struct {
        const char *name;
        int x, y, w, h;
        bool upload;  // else an invalidation
        u64 hd_after;
    } const cases[] = {{"whole VRAM upload resets", 0, 0, 1024, 512, true, 0},
                       {"1024 x 511 is tracked", 0, 0, 1024, 511, true, 1},
                       {"invalidation 1025 wide resets", 0, 0, 1025, 1, false, 0},
                       {"invalidation 0 wide does nothing", 0, 100, 0, 1, false, 2},
                       {"invalidation over one upload", 700, 100, 4, 1, false, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gpu_hd_textures_reset_tracking();
        upload(0, 100, 4, 1);
        upload(700, 100, 4, 1);
        ASSERT_EQ(hd_uploads(), 2u);
        if (c.upload)
            upload(c.x, c.y, c.w, c.h);
        else
            gpu_hd_textures_invalidate(c.x, c.y, c.w, c.h);
        EXPECT_EQ(hd_uploads(), c.hd_after);
        EXPECT_EQ(session().duck->uploads.size(), c.hd_after);
    }
    // A reset leaves the uploads list for restaging.
    EXPECT_FALSE(session().uploads.empty());
}

// Memory running out inside the front's entries: no exception leaves them. Every allocation of
// an upload and of a restage fails in turn: the upload is tracked or all tracking reset, and
// an upload tracked while its list entry could not be had is only missing from the list; a
// restage that cannot copy an upload out of VRAM leaves the tracking reset. A reload that
// cannot copy its root fails with the reason and keeps the session.
TEST_F(HdFront, EntriesOutOfMemoryThrowNothing) {
    ASSERT_EQ(configure(make_hash_pack(dir.path() / "m-texture-replacements")).result, 1);
    struct {
        const char *name;
        bool restage;  // else an upload of a known texture into an empty list
    } const cases[] = {{"upload", false}, {"restage", true}};
    const std::vector<u16> known = pattern();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int failures = 0;
        for (long n = 0;; ++n) {
            gpu_hd_textures_reset_tracking();
            std::vector<hd_front::UploadRect>().swap(session().uploads);  // its storage too
            if (c.restage) {
                upload(100, 10, 8, 2, known);
                upload(0, 100, 4, 1);
            }
            bool threw = false, spared = false;
            {
                qmtest::AllocFailAfter armed(n);
                try {
                    if (c.restage)
                        gpu_hd_textures_restage();
                    else
                        upload(100, 10, 8, 2, known);
                } catch (const std::bad_alloc &) {
                    threw = true;
                }
                spared = qmtest::alloc_fail_pending();
            }
            ASSERT_FALSE(threw) << "allocation " << n;
            if (spared) break;
            ++failures;
            const u64 tracked = hd_uploads();
            if (c.restage) {
                EXPECT_LE(tracked, 2u) << n;
            } else {
                EXPECT_LE(tracked, 1u) << n;
                EXPECT_LE(session().uploads.size(), tracked) << n;
            }
        }
        EXPECT_GT(failures, 0);
        EXPECT_EQ(hd_uploads(), c.restage ? 2u : 1u);  // with memory to spare
    }

    char error[256] = "";
    int reloaded = -1;
    bool threw = false;
    {
        qmtest::AllocFailAfter armed(0);
        try {
            reloaded = gpu_hd_textures_reload(error, sizeof error);
        } catch (const std::bad_alloc &) {
            threw = true;
        }
    }
    EXPECT_FALSE(threw);
    EXPECT_EQ(reloaded, 0);
    EXPECT_STREQ(error, "std::bad_alloc");
    EXPECT_EQ(session().root, (dir.path() / "m-texture-replacements").string());
}

// Configuring while memory runs out at each allocation in turn, onto no session and onto
// another one: 1 installs the new session, 0 leaves the one there was. The pack's counts for
// the report come after the new session is installed; a failure there may not answer 0.
TEST_F(HdFront, ConfiguringOutOfMemoryAnswersWhatItLeaves) {
    const std::string old_root = (dir.path() / "old").string(), new_root = (dir.path() / "new").string();
    qmduck::write_bytes(fs::path(new_root) / "replacements" / "texupload-x.txt");  // a note for the report
    testing::internal::CaptureStdout();  // the report of every session opened
    testing::internal::CaptureStderr();
    for (const bool onto_old : {false, true}) {
        SCOPED_TRACE(onto_old ? "onto another session" : "onto none");
        gpu_hd_textures_shutdown();
        char error[256];
        if (onto_old) {
            ASSERT_EQ(gpu_hd_textures_configure(old_root.c_str(), 0, 1, error, sizeof error), 1);
        }
        int failures = 0, result = -1;
        qmtest::alloc_fail_in_turn([&] { result = gpu_hd_textures_configure(new_root.c_str(), 0, 1, error, sizeof error); },
                                   [&](bool failed, bool threw) {
                                       ASSERT_FALSE(threw);
                                       const std::string installed = g_front.session ? g_front.session->root : "none";
                                       if (result == 1) {
                                           EXPECT_EQ(installed, new_root);
                                       } else {
                                           ++failures;
                                           EXPECT_TRUE(failed);
                                           EXPECT_STREQ(error, "std::bad_alloc");
                                           EXPECT_EQ(installed, onto_old ? old_root : "none");
                                       }
                                       // The next run starts from the same place.
                                       gpu_hd_textures_shutdown();
                                       if (onto_old) {
                                           ASSERT_EQ(gpu_hd_textures_configure(old_root.c_str(), 0, 1, error, sizeof error), 1);
                                       }
                                   });
        EXPECT_GT(failures, 10);
    }
    testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::fputs(out.c_str(), stdout);  // the failures were captured with the reports
}

// A dump failure met while memory runs out, at each allocation in turn, from each of the three
// places that record one: a draw observed for dumping, a draw acquired for replacement (both on
// the render thread), and dumping switched off with a flush that fails. Nothing is thrown;
// dumping stops (dumping stays on, marked failed) with the failure's text, or "std::bad_alloc"
// where that text could not be kept.
TEST_F(HdFront, DumpFailuresOutOfMemoryStillStopDumping) {
    const std::string failure = "cannot write texture dump PNG (the worker's text)";
    const int bounds[4] = {0, 0, 15, 15};
    constexpr u32 kC16Page0 = 2u << 7;
    struct {
        const char *name;
        void (*record)(const int *bounds);
    } const cases[] = {
        {"observed draw", [](const int *b) { gpu_hd_textures_observe_draw(kC16Page0, 0, 0, b, 0, 0); }},
        {"acquired draw",
         [](const int *b) {
             GpuHdTextureImage image{};
             gpu_hd_textures_acquire_draw(kC16Page0, 0, 0, b, 0, 0, &image);
             gpu_hd_textures_release_image(&image);
         }},
        {"dumping switched off", [](const int *) { gpu_hd_textures_set_dump_enabled(0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(configure(dir.path() / "pack", 1, 1).result, 1);
        hd_front::Session &s = session();
        {
            std::lock_guard<std::mutex> lock(s.duck->worker.mutex);
            s.duck->worker.error = failure;
        }
        bool answered = false;
        qmtest::alloc_fail_in_turn(
            [&] {
                s.dump_failed = false;
                std::string().swap(s.error_text);  // its storage too
                c.record(bounds);
            },
            [&](bool failed, bool threw) {
                ASSERT_FALSE(threw);
                EXPECT_TRUE(s.dump);
                EXPECT_TRUE(s.dump_failed);
                if (!failed) {
                    EXPECT_EQ(s.error_text, failure);
                    return;
                }
                EXPECT_TRUE(s.error_text == failure || s.error_text == "std::bad_alloc") << s.error_text;
                answered |= s.error_text == "std::bad_alloc";
            });
        EXPECT_TRUE(answered);
        GpuHdTextureDiag d;
        gpu_hd_textures_get_diag(&d);
        EXPECT_EQ(d.dump, 0);
        gpu_hd_textures_shutdown();
    }
}

// The diagnostic record while memory runs out at each allocation in turn (the pack's text and
// the session's are joined and kept): nothing is thrown, the root and the counters are whole,
// and the text is the whole one or has "std::bad_alloc" for the part that could not be had:
// the pack's part or the whole. Start-up reads this record outside any handler.
TEST_F(HdFront, DiagnosticsOutOfMemoryKeepTheirCounters) {
    qmduck::write_bytes(dir.path() / "pack" / "replacements" / "texupload-x.txt");  // a note
    ASSERT_EQ(configure(dir.path() / "pack", 1, 1).result, 1);
    hd_front::Session &s = session();
    const std::string own = "the session's own dump failure, long enough to need memory";
    s.error_text = own;
    {
        std::lock_guard<std::mutex> lock(s.duck->worker.mutex);
        s.duck->worker.error = "the worker's failure, long enough to need memory";
    }
    s.counters.draw_queries = 7;
    GpuHdTextureDiag whole{};
    gpu_hd_textures_get_diag(&whole);
    const std::string text = whole.diagnostic;
    ASSERT_NE(text.find("the worker's failure"), std::string::npos) << text;
    ASSERT_NE(text.find("the session's own"), std::string::npos) << text;
    GpuHdTextureDiag d{};
    bool answered = false;
    qmtest::alloc_fail_in_turn(
        [&] {
            s.diagnostic_texts.clear();
            s.duck->info_text.clear();
            s.duck->info_text.shrink_to_fit();
            d = GpuHdTextureDiag{};
            gpu_hd_textures_get_diag(&d);
        },
        [&](bool failed, bool threw) {
            ASSERT_FALSE(threw);
            EXPECT_STREQ(d.root, whole.root);
            EXPECT_EQ(std::tie(d.active, d.dump, d.format, d.draw_queries, d.replacement_count),
                      std::tie(whole.active, whole.dump, whole.format, whole.draw_queries, whole.replacement_count));
            if (!failed) {
                EXPECT_EQ(d.diagnostic, text);
                return;
            }
            const std::string got = d.diagnostic;
            EXPECT_TRUE(got == text || got == "std::bad_alloc" || got == "std::bad_alloc; " + own) << got;
            answered |= got != text;
        });
    EXPECT_TRUE(answered);
}

TEST_F(HdFront, NoteReplayMatchesDirectCalls) {
    // The same events, once as direct calls and once replayed from recorded notes, on two
    // copies of one pack.
    struct Event {
        int kind, a, b, c, d, e, f;
    };
    const std::vector<Event> events = {
        {GR_HD_NOTE_UPLOAD_BEGIN, 64, 0, 8, 2, 0, 0}, {GR_HD_NOTE_UPLOAD_DONE, 64, 0, 8, 2, 0, 0},
        {GR_HD_NOTE_UPLOAD_BEGIN, 0, 40, 4, 1, 0, 0}, {GR_HD_NOTE_UPLOAD_DONE, 0, 40, 4, 1, 0, 0},
        {GR_HD_NOTE_COPY_BEGIN, 300, 0, 8, 2, 64, 0}, {GR_HD_NOTE_COPY_END, 0, 0, 0, 0, 0, 0},
        {GR_HD_NOTE_INVALIDATE, 66, 1, 1, 1, 0, 0},   {GR_HD_NOTE_UPLOAD_DONE, 1020, 500, 8, 2, 0, 0},
        {9, 65, 0, 1, 1, 0, 0},  // a kind no recorder writes invalidates, as any other kind does
    };
    const auto p = pattern();
    std::vector<std::vector<u8>> hd_states;
    std::vector<std::vector<std::tuple<u32, u32, u32, u32, u64>>> duck_states;
    for (bool notes : {false, true}) {
        SCOPED_TRACE(notes ? "notes" : "direct");
        ASSERT_EQ(configure(make_hash_pack(dir.path() / (notes ? "n-texture-replacements" : "d-texture-replacements")))
                      .result,
                  1);
        std::fill(vram.begin(), vram.end(), 0);
        for (const Event &ev : events) {
            if (ev.kind == GR_HD_NOTE_UPLOAD_DONE)
                for (int r = 0; r < ev.d; ++r)
                    for (int c = 0; c < ev.c; ++c)
                        vram[size_t((ev.b + r) % 512) * 1024 + (ev.a + c) % 1024] = ev.c == 8 ? p[size_t(r) * 8 + c] : 0;
            if (ev.kind == GR_HD_NOTE_COPY_END) {  // the GPU copies between the two notes
                const Event &copy = (&ev)[-1];
                for (int r = 0; r < copy.d; ++r)
                    for (int c = 0; c < copy.c; ++c)
                        vram[size_t(copy.b + r) * 1024 + copy.a + c] = vram[size_t(copy.f + r) * 1024 + copy.e + c];
            }
            if (notes) {
                hd_note_exec(ev.kind, ev.a, ev.b, ev.c, ev.d, ev.e, ev.f);
                continue;
            }
            switch (ev.kind) {
            case GR_HD_NOTE_UPLOAD_BEGIN: gpu_hd_textures_begin_upload(ev.a, ev.b, ev.c, ev.d); break;
            case GR_HD_NOTE_UPLOAD_DONE: gpu_hd_textures_track_upload(ev.a, ev.b, ev.c, ev.d); break;
            case GR_HD_NOTE_COPY_BEGIN: gpu_hd_textures_begin_copy(ev.e, ev.f, ev.a, ev.b, ev.c, ev.d); break;
            case GR_HD_NOTE_COPY_END: gpu_hd_textures_end_copy(); break;
            default: gpu_hd_textures_invalidate(ev.a, ev.b, ev.c, ev.d); break;
            }
        }
        EXPECT_EQ(session().uploads.size(), 3u);
        hd_states.push_back(hdtest::save_state(session().hd.get()));
        duck_states.push_back(duck_uploads(session().duck.get()));
        gpu_hd_textures_shutdown();
    }
    EXPECT_EQ(hd_states[0], hd_states[1]);
    EXPECT_EQ(duck_states[0], duck_states[1]);
    EXPECT_FALSE(duck_states[0].empty());
}

std::vector<u8> residency() {
    void *block = nullptr;
    size_t size = 0;
    EXPECT_EQ(gpu_hd_textures_residency_save(&block, &size), 1);
    std::vector<u8> out(static_cast<u8 *>(block), static_cast<u8 *>(block) + size);
    std::free(block);
    return out;
}

TEST_F(HdFront, ResidencyBlockAndRestage) {
    void *block = &block;
    size_t size = 7;
    EXPECT_EQ(gpu_hd_textures_residency_save(&block, &size), 0);  // no session
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0u);

    ASSERT_EQ(configure(make_hash_pack(dir.path() / "r-texture-replacements")).result, 1);
    upload(100, 10, 8, 2, pattern());
    upload(0, 100, 4, 1);
    const auto tracked = hdtest::save_state(session().hd.get());
    const std::vector<u8> saved = residency();
    ASSERT_GT(saved.size(), 16u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "PHDR");
    EXPECT_EQ(hdtest::save_state(session().hd.get()), std::vector<u8>(saved.begin() + 16, saved.end()));

    gpu_hd_textures_reset_tracking();
    ASSERT_EQ(hd_uploads(), 0u);
    ASSERT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 1);
    EXPECT_EQ(hdtest::save_state(session().hd.get()), tracked);

    // Refusals leave the tracking as it is.
    gpu_hd_textures_reset_tracking();
    upload(0, 300, 4, 1);
    const auto before = hdtest::save_state(session().hd.get());
    std::vector<u8> version1 = saved;
    version1[4] = 1;
    std::vector<u8> bad_state = saved;
    bad_state.back() ^= 0xFF;
    EXPECT_EQ(gpu_hd_textures_residency_load(version1.data(), version1.size()), 0);
    EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), 15), 0);
    EXPECT_EQ(gpu_hd_textures_residency_load(bad_state.data(), bad_state.size()), 0);
    vram[5] = 0x7FFF;  // other VRAM content
    EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 0);
    vram[5] = 0;
    EXPECT_EQ(hdtest::save_state(session().hd.get()), before);
    // Another pack identity: the same uploads, one more file in the pack.
    ASSERT_EQ(configure(make_hash_pack(dir.path() / "s-texture-replacements", "00000001-00000000.png")).result, 1);
    const auto other_before = hdtest::save_state(session().hd.get());
    EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 0);
    EXPECT_EQ(hdtest::save_state(session().hd.get()), other_before);

    // Restage re-tracks the listed uploads whose content is still known.
    upload(100, 10, 8, 2, pattern());
    upload(0, 100, 4, 1);
    upload(0, 200, 4, 1);
    ASSERT_EQ(hd_uploads(), 3u);
    vram[size_t(200) * 1024 + 1] = 0x4321;  // changed behind the tracker's back (a state load)
    gpu_hd_textures_restage();
    EXPECT_EQ(hd_uploads(), 2u);
    EXPECT_TRUE(session().duck->uploads.empty());  // the other layout is not restaged
}

}  // namespace
