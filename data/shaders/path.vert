#version 140
// Planned-path ribbons. Each vertex is (x, z, side x, side z): a point of the
// path and the unit vector across it (negated on the ribbon's other edge),
// two vertices per path point. The ribbon is widened here so it keeps its
// screen width as the camera zooms.
#pragma include <data/shaders/common.glsl>

in vec4 inPosition;

uniform mat4 inProjMatrix;
uniform mat4 inViewMatrix;
uniform mat3x4 inModelMatrix[MAX_INSTANCES];
uniform float inHeightOffset;
uniform float inTexTilingFactor;
uniform float inPathWidth;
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
  vec2 ground = inPosition.xy + inPosition.zw * inPathWidth;
  vec3 world = vec4(ground.x, inHeightOffset, ground.y, 1.0) * inModelMatrix[0];
  vec4 view = inViewMatrix * vec4(world, 1.0);
  gl_Position = inProjMatrix * view;
  float along = float(gl_VertexID / 2);
  vTexCoord1 = vec2(along * inTexTilingFactor * 0.1, float(gl_VertexID & 1));
  vTexCoord2 = vec2(0.0);
  // The walked part near the human fades out; a replaced stretch dims.
  float walked = smoothstep(0.0, 1.0, distance(inPosition.xy, inCurrentPos.xz));
  float replaced = (float(gl_VertexID) >= inBranchIndices.x && float(gl_VertexID) < inBranchIndices.y) ? 0.4 : 1.0;
  vColor = vec4(1.0, 1.0, 1.0, mix(1.0, walked, step(0.001, length(inCurrentPos))) * replaced);
  vWorldPos = world;
  vNormal = vec3(0.0, 1.0, 0.0);
  vDepth = -view.z;
  vInstance = 0;
}
