#version 140
// A field-of-view preview: the colour fades with the distance from the
// viewer towards inMaxRangeBlend, masked by the blurred visibility mask.
#pragma include <data/shaders/common.glsl>

in vec3 vWorldPos;
in vec4 vColor;
flat in int vInstance;

uniform sampler2D inTex0;  // the blurred mask, the size of the target drawn into
uniform vec4 inMultiplyColor[MAX_INSTANCES];
uniform float inMaxRangeBlend;
uniform vec2 inMiddlePoint;
uniform float inFade;  // how far the preview has faded in (in inColor already)

out vec4 outFragColor;

void main() {
  float distanceToViewer = distance(vWorldPos.xz, inMiddlePoint);
  float falloff = 1.0 - smoothstep(0.0, max(inMaxRangeBlend, 1e-3), distanceToViewer);
  float mask = texture(inTex0, gl_FragCoord.xy / vec2(textureSize(inTex0, 0))).r;
  vec4 color = vColor * inMultiplyColor[vInstance];
  // The colour arrives already faded (inFade): only the shape is applied here.
  outFragColor = vec4(color.rgb, color.a * falloff * mask);
}
