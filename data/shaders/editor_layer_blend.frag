#version 140
// A finished terrain stroke blended into the map's layers, one fragment per
// texel (the targets share one size). Colour 0 is the layer mask: red, green
// and blue weigh the material's layer slots 1, 2 and 3 over slot 0, alpha is
// the normals layer (slot 4). Colour 1 is the material index (R8UI), written
// wherever the stroke covers; texels it does not cover are left alone.
uniform sampler2D inTex0;  // the stroke's coverage
uniform sampler2D inTex1;  // the layer mask before the stroke
uniform float inOpacity;
uniform int inLayerIndex;     // 0..3 the material's slots, 4 the normals layer
uniform uint inMaterialIndex;  // library index
uniform int inBlendSubtract;  // 1: the stroke takes the layer away

out vec4 outFragColor0;
out uint outFragColor1;

void main() {
  ivec2 texel = ivec2(gl_FragCoord.xy);
  float c = texelFetch(inTex0, texel, 0).a * inOpacity;
  if (c <= 0.0) discard;
  vec4 mask = texelFetch(inTex1, texel, 0);
  bool subtract = inBlendSubtract != 0;
  float target = subtract ? 0.0 : 1.0;
  if (inLayerIndex >= 4) {
    mask.a = mix(mask.a, target, c);
  } else if (inLayerIndex <= 0) {
    // The base slot shows where the others give way.
    if (!subtract) mask.rgb *= 1.0 - c;
  } else {
    int slot = inLayerIndex - 1;
    mask[slot] = mix(mask[slot], target, c);
    // Higher slots cover lower ones: they give way to the painted one.
    if (!subtract)
      for (int k = slot + 1; k < 3; ++k) mask[k] *= 1.0 - c;
  }
  outFragColor0 = mask;
  outFragColor1 = inMaterialIndex;
}
