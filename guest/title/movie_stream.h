/* Emberwatch's opening movie as its disc holds it, shared by the title, the media builder and
 * the tests (plain C). The stream file MOVIE.STR is read at double speed, 150 sectors a second:
 * every eighth sector (0, 8, 16, ...) is XA-ADPCM music (file 1, channel 0, 37,800 Hz
 * stereo), the others are data sectors. Frame f owns the ten sectors from 10 f; its data
 * sectors each start with a MovieSectorHeader and carry up to kMovieChunkBytes of the frame's
 * MDEC run-level halfwords; data sectors the frame does not need are filler. */
#ifndef EMBERWATCH_MOVIE_STREAM_H
#define EMBERWATCH_MOVIE_STREAM_H

#ifdef __cplusplus
#include <cstdint>
namespace qmmedia {
#define EW_U16 std::uint16_t
#define EW_U32 std::uint32_t
#define EW_CONST constexpr
#else
#define EW_U16 unsigned short
#define EW_U32 unsigned int
#define EW_CONST static const
#endif

EW_CONST EW_U32 kMovieW = 320, kMovieH = 240, kMovieFrames = 40; /* 15 frames a second */
EW_CONST EW_U32 kStreamSectorsPerFrame = 10;
EW_CONST EW_U32 kStreamAudioEvery = 8;
EW_CONST unsigned char kStreamFile = 1, kStreamChannel = 0;
EW_CONST EW_U32 kMovieMagic = 0x564D5745u; /* "EWMV" */
EW_CONST EW_U16 kMovieFiller = 0xFFFFu;
EW_CONST EW_U32 kMovieChunkBytes = 2048 - 16;
EW_CONST EW_U32 kStreamRecordBytes = 8 + 2328; /* the builder's record: subheader twice, payload */

typedef struct {
    EW_U32 magic;
    EW_U16 frame;
    EW_U16 part;  /* kMovieFiller in filler sectors */
    EW_U16 parts; /* data sectors the frame fills */
    EW_U16 reserved;
    EW_U32 bytes; /* the frame's MDEC data, a whole number of 32-bit words */
} MovieSectorHeader;

static inline int stream_sector_is_audio(EW_U32 sector) { return sector % kStreamAudioEvery == 0; }

#ifdef __cplusplus
}  // namespace qmmedia
#endif
#undef EW_U16
#undef EW_U32
#undef EW_CONST
#endif
