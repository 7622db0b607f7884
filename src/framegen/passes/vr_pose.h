// Headset pose mathematics: a unit quaternion as a rotation matrix, the relative rotation and
// translation of one pose seen from another, and a headset eye with its field of view turned
// into the GTE render pose of a render pass (4.12 rotation, translation in guest units, 16.16
// projection scales and offsets for a width x height picture).
#pragma once
#include "util/types.h"
#include "framegen/passes/mod_render_pass.h"

extern "C" {

// Field of view of an eye: the four angles in radians (left and down are usually negative).
struct VrFov {
    double left, right, up, down;
};

// Orientations are quaternions x, y, z, w, refused (0) when a component is not finite or the
// squared length is outside 0.5..1.5, and normalised otherwise.
//
// The pose of eye b (orientation qb, position pb in metres) seen from the reference a, as the
// render pose of a w x h picture with units guest units per metre. 0 when refused.
int vr_pose_to_view(const double qa[4], const double pa[3], const double qb[4], const double pb[3], const VrFov *fov,
                    double units, int width, int height, PSXRenderPose *out);

// The rotation (row by row) and translation that take pose a into the frame of pose b.
int vr_pose_to_transform(const double qa[4], const double pa[3], const double qb[4], const double pb[3],
                         double units, double rotation[9], double translation[3]);
}
