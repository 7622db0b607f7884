// A pack whose worker thread cannot be started answers at once and never waits for it.
#include <gtest/gtest.h>

#include "content/duck/duck_texture_pack_state.h"
#include "fixtures/duck_draws.h"
#include "support.h"

using namespace qmduck;

TEST(DuckWorkerStart, RefusedThreadIsReportedNotWaitedFor) {
    qmtest::TempDir dir;
    write_bytes(dir.path() / "replacements" / (name_of(c16_upload(1)) + ".png"));
    Pack pack = open_pack(dir.path());
    ASSERT_TRUE(pack);
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 1), -1);
    EXPECT_EQ(message(pack.get()), "cannot start texture worker");
    // Asking again tries again, and fails the same way; no decode entry is left behind.
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 1), -1);
    EXPECT_TRUE(pack->worker.decodes.empty());
    EXPECT_TRUE(pack->worker.requests.empty());

    auto image = std::make_shared<duck_texture::Image>();
    image->width = image->height = 1;
    image->pixels.assign(4, 255);
    std::string why;
    EXPECT_FALSE(duck_texture::worker_queue_dump(*pack, {pack->dumps_dir / "x.png", image}, why));
    EXPECT_EQ(why, "cannot start texture worker");
    EXPECT_TRUE(pack->worker.dumps.empty());
    EXPECT_TRUE(duck_texture::worker_wait_idle(*pack));
    pack.reset();  // destruction joins nothing
}

TEST(DuckWorkerStart, DumpAuthoringFailsInsteadOfWaiting) {
    qmtest::TempDir dir;
    Vram vram;
    Pack pack = pack_with_config(dir.path(), "DumpC16Textures: true\n");
    track(*pack, vram, 0, 0, 16, 16);
    ASSERT_EQ(dump(*pack, draw_query(vram, 0, 0, 2, 0, 15, 0, 15)), 1);
    std::string error;
    EXPECT_EQ(flush(*pack, &error), -1);
    EXPECT_EQ(error, "cannot start texture worker");
    EXPECT_EQ(dump(*pack, draw_query(vram, 0, 0, 2, 0, 15, 0, 15), 0, &error), -1);
    EXPECT_EQ(error, "cannot start texture worker");
    EXPECT_EQ(info(pack.get()).pending_observations, 1u);  // kept for a later try
    duck_texture_pack_reset_tracking(pack.get());         // returns: nothing to wait for
    EXPECT_EQ(pack->source_queue.size(), 1u);
}
