// Shared by every stage of the uber-shader: the scene uniform block and the
// colour helpers. Included ahead of the body by "#pragma include".
#ifndef MAX_BONES
#define MAX_BONES 64
#endif

// Per-frame scene constants (binding point 0), one row of four floats each.
layout(std140) uniform uniforms {
  vec4 uMapSize;          // width, height (m), 1 / width, 1 / height
  vec4 uCameraTime;       // camera position, client time in seconds
  vec4 uViewport;         // width, height (px), 1 / width, 1 / height
  vec4 uGossaoParams;     // darken height, directional occlusion, 0.5 / shadow texel
  vec4 uGossaoStrength;   // strength, terrain strength, minimum level, water clarity
  vec4 uAmbientOutdoor0;
  vec4 uAmbientOutdoor1;
  vec4 uAmbientIndoor0;
  vec4 uAmbientIndoor1;
  vec4 uDepthParams;      // 1 - f / n, f / n, f, 1 / f
  vec4 uDecalWind;        // decal atlas parameter, wind speed, cos and sin of the wind direction
  vec4 uSunColor;         // directional light colour (linear), cloud density
  vec4 uSunDirection;     // towards the light
  layout(row_major) mat4 uLightViewProj;
  vec4 uShadowParams;     // resolution, resolution, 1 / resolution, 1 / resolution
};

vec3 SRGBToLinear(vec3 c) {
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(0.04045, c));
}
