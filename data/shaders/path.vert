#version 140
// Planned-path ribbons. Each path point comes as two identical vertices
// (x, y, z, running length; side x, side z): even vertices go to the left
// edge, odd ones to the right, so the strip keeps its width on screen as the
// camera zooms (inPathWidth follows the zoom).
#pragma include <data/shaders/common.glsl>

in vec4 inPosition;
in vec2 inNormal;

uniform mat4 inProjMatrix;
uniform mat4 inViewMatrix;
uniform mat3x4 inModelMatrix[MAX_INSTANCES];
uniform float inHeightOffset;
uniform float inTexTilingFactor;
uniform float inPathWidth;
uniform vec4 inPathColor;
uniform vec3 inCurrentPos;    // where the human is now
uniform vec2 inBranchIndices; // vertex range an insertion replaces

out vec2 vTexCoord1;
out vec2 vTexCoord2;
out vec4 vColor;
out vec3 vWorldPos;
out vec3 vNormal;
out float vDepth;
flat out int vInstance;

void main() {
  // The side vector (-dz, dx) points to the right of the way seen from
  // above: even vertices go against it, so the strip winds counter-clockwise
  // toward the camera and survives back-face culling.
  float side = (gl_VertexID & 1) == 0 ? -0.5 : 0.5;
  vec3 point = inPosition.xyz + vec3(inNormal.x, 0.0, inNormal.y) * (side * inPathWidth);
  point.y += inHeightOffset;
  vec3 world = vec4(point, 1.0) * inModelMatrix[0];
  vec4 view = inViewMatrix * vec4(world, 1.0);
  gl_Position = inProjMatrix * view;
  vTexCoord1 = vec2(inPosition.w * inTexTilingFactor, float(gl_VertexID & 1));
  vTexCoord2 = vec2(0.0);
  // The walked part right at the human fades out; a replaced stretch dims.
  float walked = smoothstep(0.0, 0.6, distance(inPosition.xz, inCurrentPos.xz));
  float id = float(gl_VertexID);
  float replaced = (id >= inBranchIndices.x && id < inBranchIndices.y) ? 0.4 : 1.0;
  vColor = inPathColor * vec4(1.0, 1.0, 1.0, walked * replaced);
  vWorldPos = world;
  vNormal = vec3(0.0, 1.0, 0.0);
  vDepth = -view.z;
  vInstance = 0;
}
