#version 140
// The depth buffer turned into a linear distance, 0 at the camera and 1 at
// the far plane.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;

uniform sampler2D inTex0;  // the scene's depth
uniform vec4 zLinearConversion;  // (1 - r) / 2, (1 + r) / 2, 1 - r, r with r = far / near
uniform float nearPlane;
uniform float farPlane;

out vec4 outFragColor;

void main() {
  float z = texture(inTex0, vTexCoord1).r;
  // Window depth 0 gives near / far, 1 gives 1.
  float linear = 1.0 / (zLinearConversion.w + z * zLinearConversion.z);
  outFragColor = vec4(clamp(linear, 0.0, 1.0), 0.0, 0.0, 1.0);
}
