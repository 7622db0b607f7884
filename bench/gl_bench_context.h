// The OpenGL renderer on an EGL pbuffer for the GL benchmarks, kept between benchmarks of the
// same scale and remade when the scale changes.
#pragma once

namespace benchgl {
// The renderer ready at scale, with the CPU image uploaded; false when no context can be made.
bool renderer_at(int scale);
}  // namespace benchgl
