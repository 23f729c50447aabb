#version 140
// Screen-space ambient occlusion from the linear depth: eight kernel
// samples, rotated per pixel by the noise texture, compared in depth.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;

uniform sampler2D inTex0;  // linear depth (0 near, 1 far)
uniform sampler2D inTex1;  // rotation noise
uniform vec2 projectionParams;
uniform vec2 rotationTexScale;
uniform vec2 depthTexPixelSize;
uniform vec3 samples[8];
uniform float strength;
uniform float depthRange;
uniform float bias;
uniform float zFar;
uniform float zFarInv;
uniform float zNearInv;
uniform vec2 viewportRightTop;

out vec4 outFragColor;

void main() {
  float depth = texture(inTex0, vTexCoord1).r;
  vec2 rotation = texture(inTex1, vTexCoord1 * rotationTexScale).xy;
  // Nearer surfaces take a larger screen footprint.
  float scale = 1.0 / max(depth * zFar * zNearInv, 1.0);
  float occlusion = 0.0;
  for (int i = 0; i < 8; ++i) {
    vec2 s = samples[i].xy;
    vec2 rotated = vec2(s.x * rotation.x - s.y * rotation.y, s.x * rotation.y + s.y * rotation.x);
    vec2 uv = vTexCoord1 + rotated * projectionParams * scale / max(viewportRightTop, vec2(1e-6));
    float difference = depth - texture(inTex0, uv).r - bias;
    occlusion += step(0.0, difference) * (1.0 - smoothstep(0.0, depthRange, difference));
  }
  float term = clamp(1.0 - occlusion / 8.0 * strength, 0.0, 1.0);
  outFragColor = vec4(term, 0.0, 0.0, 1.0);
}
