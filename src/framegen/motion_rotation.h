// The rotation blend of motion sets in two steps, for callers that blend one pair of rotations
// at many phases: the plan holds everything that does not depend on the phase, so a blend at a
// phase costs a few sines and a quaternion-to-matrix conversion. Rotations are nine values in
// rows with 4096 = 1.0; results equal psx_motion_blend_matrix's rotation exactly.
#pragma once
#include "util/types.h"
#include "framegen/motion_sets.h"

struct MotionRotationBlend {
    double qa[4], qb[4];  // unit quaternions of the proper rotations, qb on qa's side
    double theta;         // half the angle between them
    double sin_theta;
    u8 mode;     // 0 cannot be blended (b is the answer), 1 spherical, 2 element-wise linear
    u8 negated;  // both were reflections: the result's third row is negated back
};

// 1 when a and b can be blended (their angle is at most max_angle, pi when not above 0).
int motion_rotation_plan(const s32 *a, const s32 *b, double max_angle, MotionRotationBlend *plan);
// The blend of the same a and b at phase.
void motion_rotation_at(const MotionRotationBlend &plan, const s32 *a, const s32 *b, double phase, s32 *out);
// The blend of matrices a and b (planned from their rotations) at phase: the rotation as above
// and, when the plan can blend, the translation linearly; otherwise b. out may be a or b.
void motion_matrix_at(const MotionRotationBlend &plan, const PSXMotionMatrix &a, const PSXMotionMatrix &b,
                      double phase, PSXMotionMatrix *out);
// The rotation of a matrix as nine values.
void motion_rotation_of(const PSXMotionMatrix &m, s32 out[9]);
