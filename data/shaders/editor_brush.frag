#version 140
// One brush stamp of a terrain stroke into the stroke's coverage target.
// The shape's alpha (times its brightness) is the coverage, written
// premultiplied: with ONE, ONE_MINUS_SRC_ALPHA blending overlapping stamps of
// one stroke add up like layers of paint and never pass full coverage.
in vec2 vTexCoord1;

uniform sampler2D inTex0;  // the brush shape

out vec4 outFragColor;

void main() {
  vec4 shape = texture(inTex0, vTexCoord1);
  float coverage = shape.a * max(shape.r, max(shape.g, shape.b));
  outFragColor = vec4(coverage);
}
