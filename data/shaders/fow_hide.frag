#version 140
// Marks seen areas and seen objects in the fog-of-war map as revealed.
#pragma include <data/shaders/common.glsl>

out vec4 outFragColor;

void main() { outFragColor = vec4(1.0); }
