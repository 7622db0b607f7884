// The software presenter's present shot: the picture is published as every capture is,
// complete at its path or not at all.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "content/content_test_seams.h"
#include "content/png_writer.h"
#include "headless_tool.h"
#include "host/present_shot.h"
#include "support.h"

namespace {

std::string file_text(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A shot that cannot be written fails and leaves the picture already at its path as it was,
// with no temporary file beside it; the next one replaces it.
TEST(PresentShotSdl, AShotThatCannotBeWrittenLeavesTheOlderPictureAsItWas) {
    qmtest::TempDir dir;
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, 16, 8, 32, SDL_PIXELFORMAT_RGBA8888);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    SDL_Renderer *renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    SDL_SetRenderDrawColor(renderer, 255, 0, 0, 255);
    SDL_RenderClear(renderer);
    const std::filesystem::path path = dir.path() / "shot.png";
    std::ofstream(path, std::ios::binary) << "older picture";

    png_writer_set_test_failure(1);
    EXPECT_EQ(present_shot_write_sdl(renderer, path.c_str()), 0);
    png_writer_set_test_failure(0);
    EXPECT_EQ(file_text(path), "older picture");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "shot.png.tmp"));

    EXPECT_EQ(present_shot_write_sdl(renderer, path.c_str()), 1);
    const qmtest::Picture png = qmtest::read_png(path);
    EXPECT_EQ(png.w, 16);
    EXPECT_EQ(png.rgb_at(3, 3), 0xFF0000u);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}

}  // namespace
