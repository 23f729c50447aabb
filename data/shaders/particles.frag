#version 140
// Particles: the main texture (or flip-book frame), mask, gradient or
// distortion texture, colorize, lifetime fade, soft depth against the scene
// and the refraction of the finished scene.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;
in vec2 vTexCoord2;
in vec4 vColor;
in float vDepth;

uniform sampler2D inTex0;  // main texture
#if defined(MASKED_EXTRA_TEX) || defined(COLOR_GRADED) || defined(UV_DISTORT)
uniform sampler2D inTex1;  // mask, gradient or distortion texture
#endif
#ifdef DISTORT_SCENE
uniform sampler2D inTex3;  // the finished scene
uniform float inDistortPixelDistance;
#endif
#ifdef SOFT_DEPTH
uniform sampler2D inTex4;  // the scene's linear depth (0 to 1 of the far plane)
uniform float inSoftDepthFade;  // soft thickness / far
#endif
uniform vec4 inMultiplyColorG;  // colorize, or the debug colour
uniform vec2 inScreenInvResolution;

out vec4 outFragColor;

void main() {
  // The colorize colour when it is not white, and always without a main
  // texture (the debug colours of the overdraw views come that way).
#if defined(GLOBAL_COLORIZE) || !defined(MAIN_TEX_COLOR)
  vec4 colorize = inMultiplyColorG;
#else
  vec4 colorize = vec4(1.0);
#endif
  vec4 color = colorize;
  vec2 offset = vec2(0.0);
#ifdef UV_DISTORT
  offset = texture(inTex1, vTexCoord2).rg * 2.0 - 1.0;
#endif
#ifdef MAIN_TEX_COLOR
  color *= texture(inTex0, vTexCoord1);
#endif
#ifdef MASKED_EXTRA_TEX
  color.a *= texture(inTex1, vTexCoord2).r;
#endif
#ifdef COLOR_GRADED
  color.rgb = texture(inTex1, vec2(color.r, 0.5)).rgb * colorize.rgb;
#endif
  color.rgb *= vColor.rgb;
  color.a *= vColor.a;
#ifdef SOFT_DEPTH
  float scene = texture(inTex4, gl_FragCoord.xy * inScreenInvResolution).r;
  float mine = vDepth * uDepthParams.w;
  color.a *= clamp((scene - mine) / max(inSoftDepthFade, 1e-5), 0.0, 1.0);
#endif
#ifdef DISTORT_SCENE
  vec2 screen = gl_FragCoord.xy * inScreenInvResolution + offset * inDistortPixelDistance * inScreenInvResolution * color.a;
  color = vec4(texture(inTex3, screen).rgb, 1.0);
#endif
#ifdef PREMULTIPLY_ALPHA
  color.rgb *= color.a;
#endif
  outFragColor = color;
}
