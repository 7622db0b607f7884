// Motion sets: guest memory locations holding the game's animation state (GTE matrices,
// positions, angles, scalars), read once per guest frame, paired with their values in the
// previous frame, and blended at any phase between the two: rotations on the unit sphere,
// positions linearly, 12-bit angles along the shorter arc. Guest memory is reached only through
// the mod memory services, which the mod runtime gives as the program loads
// (psx_motion_set_memory); everything runs on the emulation thread and nothing logs.
#pragma once
#include <cstddef>

#include "util/types.h"

extern "C" {

// The GTE matrix as games keep it in guest memory (32 bytes, little-endian): rotation rows
// with 4096 = 1.0, two bytes never read or written, then the translation.
struct PSXMotionMatrix {
    s16 m[9];
    s16 unused;
    s32 t[3];
};

// Kinds of tracked data.
enum : u32 {
    PSX_MOTION_MATRIX = 1,       // PSXMotionMatrix: rotation spherical, translation linear
    PSX_MOTION_TRANSLATION = 2,  // PSXMotionMatrix: newer rotation kept, translation linear
    PSX_MOTION_VEC32 = 3,        // three int32, linear
    PSX_MOTION_VEC16 = 4,        // three int16, linear
    PSX_MOTION_ANGLES = 5,       // three 12-bit angles, shorter arc
    PSX_MOTION_SCALAR = 6,       // one int32, linear
    PSX_MOTION_ROTATION = 7,     // nine int16 rotation without translation, spherical
};

// psx_motion_blend_at's answer for an address that is not tracked.
enum : u32 { PSX_MOTION_NOT_TRACKED = 0xFFFFFFFFu };

struct PSXMotionSet;

// The guest memory motion sets read and write: the mod memory services (inside a host-output
// hook's scope their reads are side-effect-free peeks and their writes are dropped), armed by
// mods/runtime/motion_memory.cpp as the program loads; the plain bus while unarmed.
struct PSXMotionMemory {
    u32 (*read_word)(u32 address);
    u32 (*read_half)(u32 address);
    void (*write_word)(u32 address, u32 value);
    void (*write_half)(u32 address, u32 value);
};
// Copies the table in (the armed table fills every entry); null returns to the plain bus.
void psx_motion_set_memory(const PSXMotionMemory *memory);

// FNV-1a 32-bit over the 12 bytes of a, b, c (lowest byte first): a convenient tag.
u32 psx_motion_identity(u32 a, u32 b, u32 c);

// A set of `capacity` entries per frame; null for capacity 0 or when memory runs out.
PSXMotionSet *psx_motion_set_create(u32 capacity);
void psx_motion_set_destroy(PSXMotionSet *set);
// Forgets both frames (after a state load or a scene change).
void psx_motion_invalidate(PSXMotionSet *set);
// Starts the next guest frame.
void psx_motion_begin(PSXMotionSet *set, s32 frame);

// Reads / writes a PSXMotionMatrix in guest memory; the read answers the translation z. The
// write always stores the translation and the rotation too when with_rotation is not 0.
s32 psx_motion_read_matrix(u32 address, PSXMotionMatrix *out);
void psx_motion_write_matrix(u32 address, const PSXMotionMatrix *matrix, int with_rotation);

// Reads the data at address now and records it under the tag: 1, or 0 for a type outside 1..7,
// no set, no frame begun, or a full frame.
int psx_motion_track(PSXMotionSet *set, u32 type, u32 address, u32 tag);

// Pairs the newest frame with the previous one. limits (may be null): largest distance per
// frame of a position, largest rotation angle in radians (each unlimited when not above 0).
// stats (may be null): entries, pairs, rejected, unmatched, frame delta. Answers the pairs.
u32 psx_motion_prepare(PSXMotionSet *set, const double *limits, u32 *stats);
// Writes every pair's value blended at phase (0 previous frame, 1 newest) to guest memory.
void psx_motion_apply(PSXMotionSet *set, double phase);
// One location's value at phase into out (32 bytes: a PSXMotionMatrix for types 1, 2, 7; three
// int32 for 3 to 5; one int32 for 6): 1 blended, 0 unpaired (the newest value),
// PSX_MOTION_NOT_TRACKED when not tracked or no frame begun.
u32 psx_motion_blend_at(PSXMotionSet *set, u32 type, u32 address, double phase, void *out);
// a to b at phase, rotation on the unit sphere when the angle between them is at most
// max_angle (radians; not above 0 = pi): 1 blended, 0 with b copied when it cannot be.
int psx_motion_blend_matrix(const PSXMotionMatrix *a, const PSXMotionMatrix *b, double phase, double max_angle,
                            PSXMotionMatrix *out);

}  // extern "C"

static_assert(sizeof(PSXMotionMatrix) == 32);
static_assert(offsetof(PSXMotionMatrix, t) == 20);
