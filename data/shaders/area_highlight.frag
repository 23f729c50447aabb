#version 140
// Ground highlights: the record's texture tiled over the area, brightest at
// the rim; the ellipse variant cuts the area to an ellipse of the ratio.
#pragma include <data/shaders/common.glsl>

in vec3 vWorldPos;
in vec2 vTexCoord1;
in vec4 vColor;
flat in int vInstance;

uniform sampler2D inTex1;
uniform vec4 inMultiplyColor[MAX_INSTANCES];
uniform float inUVRepeat;
#ifdef HIGHLIGHT_ELLIPSE
uniform float inEllipseRatio;
#endif

out vec4 outFragColor;

void main() {
  vec4 color = inMultiplyColor[vInstance] * vColor;
  float pattern = texture(inTex1, vWorldPos.xz * inUVRepeat / 160.0).r;
#ifdef HIGHLIGHT_ELLIPSE
  vec2 local = vWorldPos.xz * vec2(1.0, max(inEllipseRatio, 1e-3));
  float inside = 1.0 - smoothstep(0.95, 1.0, length(local) / max(inEllipseRatio, 1e-3));
  color.a *= inside;
#endif
  outFragColor = vec4(color.rgb, color.a * mix(0.5, 1.0, pattern));
}
