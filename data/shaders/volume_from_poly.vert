#version 140
// A polygon extruded into a vertical volume: the first inMidVert vertices
// form the top at inHeight, the rest the bottom at inBottom.
#pragma include <data/shaders/common.glsl>

in vec3 inPosition;

uniform mat4 inProjMatrix;
uniform mat4 inViewMatrix;
uniform mat3x4 inModelMatrix[MAX_INSTANCES];
uniform float inHeight;
uniform float inBottom;
uniform int inMidVert;

out vec2 vTexCoord1;
out vec2 vTexCoord2;
out vec4 vColor;
out vec3 vWorldPos;
out vec3 vNormal;
out float vDepth;
flat out int vInstance;

void main() {
  bool top = gl_VertexID < inMidVert;
  vec4 position = vec4(inPosition.x, top ? inHeight : inBottom, inPosition.y, 1.0);
  vec3 world = position * inModelMatrix[0];
  vec4 view = inViewMatrix * vec4(world, 1.0);
  gl_Position = inProjMatrix * view;
  vTexCoord1 = inPosition.xy;
  vTexCoord2 = vec2(0.0);
  vColor = vec4(1.0);
  vWorldPos = world;
  vNormal = vec3(0.0, 1.0, 0.0);
  vDepth = -view.z;
  vInstance = 0;
}
