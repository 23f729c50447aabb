#version 140
// One triangle that covers the screen, made from the vertex number alone (no
// attributes); texture coordinates run 0 to 1 over the screen.
#pragma include <data/shaders/common.glsl>

out vec2 vTexCoord1;
out vec2 vTexCoord2;
out vec4 vColor;
out vec3 vWorldPos;
out vec3 vNormal;
out float vDepth;
flat out int vInstance;

void main() {
  vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
  vTexCoord1 = corner;
  vTexCoord2 = corner;
  vColor = vec4(1.0);
  vWorldPos = vec3(0.0);
  vNormal = vec3(0.0, 1.0, 0.0);
  vDepth = 0.0;
  vInstance = 0;
}
