#version 140
// Vision polygons as fans on the ground, or as prisms (inMidVert, the point
// count, not 0): a vertex whose third component is 1 belongs to the top ring
// and lies at inHeight, the rest just below the ground. With inMidVert 0
// every vertex lies at inHeight. Positions are ground points (x, z).
#pragma include <data/shaders/common.glsl>

in vec3 inPosition;

uniform mat4 inProjMatrix;
uniform mat4 inViewMatrix;
uniform mat3x4 inModelMatrix[MAX_INSTANCES];
uniform float inHeight;
uniform int inMidVert;
uniform vec4 inColor;

out vec2 vTexCoord1;
out vec2 vTexCoord2;
out vec4 vColor;
out vec3 vWorldPos;
out vec3 vNormal;
out float vDepth;
flat out int vInstance;

void main() {
  bool top = inMidVert == 0 || inPosition.z > 0.5;
  vec4 position = vec4(inPosition.x, top ? inHeight : -1.0, inPosition.y, 1.0);
  vec3 world = position * inModelMatrix[0];
  vec4 view = inViewMatrix * vec4(world, 1.0);
  gl_Position = inProjMatrix * view;
  vTexCoord1 = inPosition.xy;
  vTexCoord2 = vec2(0.0);
  vColor = inColor;
  vWorldPos = world;
  vNormal = vec3(0.0, 1.0, 0.0);
  vDepth = -view.z;
  vInstance = 0;
}
