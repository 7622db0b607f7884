// Emberwatch's media, synthesised: the sound effect, the XA music, the CD audio track and the
// opening movie's frames. The build encodes them onto the title's disc; the tests compare what
// the runtime plays back with these sources.
#pragma once
#include <cstddef>
#include <vector>

#include "util/types.h"
#include "movie_stream.h"

namespace qmmedia {

// The sound effect: a bell of two decaying partials, mono at kSfxRate.
constexpr u32 kSfxRate = 22050;
constexpr double kSfxHz[2] = {880.0, 1320.0};
std::vector<s16> title_sfx();

// The music: a three-note chord per channel, stereo at 37,800 Hz, seconds long.
constexpr double kMusicLeftHz[3] = {220.0, 277.0, 330.0};
constexpr double kMusicRightHz[3] = {165.0, 247.0, 294.0};
std::vector<s16> title_music(double seconds);

// The background music: channels 1 and 2 of an eight-channel XA file, each a chord of its
// own, stereo at 37,800 Hz (the other channels are silent).
constexpr double kBackgroundHz[2][3] = {{196.0, 247.0, 294.0}, {349.0, 440.0, 523.0}};
std::vector<s16> title_background(int channel, double seconds);

// The CD audio track: stereo at 44,100 Hz, a 440 Hz tone left and a 660 Hz tone right.
constexpr double kTrackLeftHz = 440.0, kTrackRightHz = 660.0;
std::vector<s16> title_track(double seconds);

// The movie (its size and length in movie_stream.h), coded at kMovieQuant.
constexpr u32 kMovieQuant = 6;
// Frame n as 8-bit RGB, row by row.
std::vector<u8> title_movie_frame(u32 n);

}  // namespace qmmedia
