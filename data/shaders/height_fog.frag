#version 140
// Volumetric fog over the map box: thick at the ground, thinning out by
// three metres up, drifting with the distortion noise. Premultiplied (the
// pass blends ONE, ONE_MINUS_SRC_ALPHA).
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;
in vec3 vWorldPos;  // view-space ray to the far plane

uniform sampler2D inTex1;  // linear scene depth (0 at the camera, 1 at the far plane)
uniform sampler2D inTex4;  // distortion noise
uniform sampler2D inTex5;  // fog of war
uniform vec4 inFogColor;   // sRGB
uniform float inFogDensity;
uniform mat4 inInvViewMatrix;

out vec4 outFragColor;

void main() {
  float depth = texture(inTex1, vTexCoord1).r;
  vec3 viewPoint = vWorldPos * depth;
  vec3 world = (inInvViewMatrix * vec4(viewPoint, 1.0)).xyz;
  float amount = 0.0;
#ifdef HEIGHT_FOG
  float low = clamp(1.0 - world.y / 3.0, 0.0, 1.0);
  float drift = texture(inTex4, world.xz / 16.0 + vec2(uCameraTime.w * 0.01)).r;
  amount = clamp(inFogDensity * low * (0.6 + 0.4 * drift), 0.0, 1.0) * inFogColor.a;
#endif
  vec3 color = SRGBToLinear(inFogColor.rgb);
#ifdef FOG_OF_WAR
  color *= texture(inTex5, world.xz * uMapSize.zw + 0.5).r;
#endif
  outFragColor = vec4(color * amount, amount);
}
