#version 140
// Ground occlusion casters: how high above the ground each fragment is,
// relative to the instance's cast height (0 on the ground, darkest; the
// cleared map is 1, open).
#pragma include <data/shaders/common.glsl>

in vec3 vWorldPos;
in float vDepth;
flat in int vInstance;

uniform float inAOCastHeight[MAX_INSTANCES];

out vec4 outFragColor;

void main() {
  float height = max(inAOCastHeight[vInstance], 1e-3);
  float occlusion = clamp(vWorldPos.y / height, 0.0, 1.0);
  outFragColor = vec4(occlusion, vDepth * uDepthParams.w, 0.0, 1.0);
}
