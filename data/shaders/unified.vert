#version 140
// The uber-shader's vertex stage. Option defines come ahead of this text.
// Matrices: inProjMatrix and inViewMatrix act on column vectors (a row-major
// Matrix4 is uploaded transposed); inModelMatrix holds the three rows of a
// 3x4 transform per instance (a Matrix3x4 uploaded as it is), as do the bone
// matrices. Instance n of an instanced draw reads entry n of every array.
// Every vertex stage that feeds unified.frag writes the same outputs.
#pragma include <data/shaders/common.glsl>

in vec3 inPosition;
in vec3 inNormal;
in vec4 inTangent;
in vec2 inTexCoord1;
in vec2 inTexCoord2;
in vec4 inColor;
in vec4 inBlendIndex;
in vec4 inBlendWeight;

uniform mat4 inProjMatrix;
uniform mat4 inViewMatrix;
uniform mat3x4 inModelMatrix[MAX_INSTANCES];
#ifdef VERTEX_ANIMATED
// One block of MAX_BONES matrices per instance of the draw.
uniform mat3x4 inBoneMatrixArray[MAX_BONES * MAX_INSTANCES];
#endif

out vec2 vTexCoord1;
out vec2 vTexCoord2;
out vec4 vColor;
out vec3 vWorldPos;
out vec3 vNormal;
out float vDepth;
flat out int vInstance;

void main() {
  vec4 position = vec4(inPosition, 1.0);
  vec4 normal = vec4(0.0, 1.0, 0.0, 0.0);
#ifdef VERTEX_NORMAL
  normal = vec4(inNormal, 0.0);
#endif
#ifdef VERTEX_ANIMATED
  vec3 skinned = vec3(0.0);
  vec3 skinnedNormal = vec3(0.0);
  int block = gl_InstanceID * MAX_BONES;
  for (int i = 0; i < 4; ++i) {
    int bone = int(inBlendIndex[i]);
    float weight = inBlendWeight[i];
    if (weight > 0.0 && bone >= 0 && bone < MAX_BONES) {
      skinned += weight * (position * inBoneMatrixArray[block + bone]);
      skinnedNormal += weight * (normal * inBoneMatrixArray[block + bone]);
    }
  }
  position = vec4(skinned, 1.0);
  normal = vec4(skinnedNormal, 0.0);
#endif
  mat3x4 model = inModelMatrix[gl_InstanceID];
  vec3 world = position * model;
#ifdef WIND_ANIM
  // Sway grows with height; vertex colour red masks it where present.
  float sway = sin(uCameraTime.w * uDecalWind.y + world.x * 0.7 + world.z * 0.5) * 0.05 * max(inPosition.y, 0.0);
#ifdef VERTEX_COLOR
  sway *= inColor.r;
#endif
  world.xz += sway * uDecalWind.zw;
#endif
  vWorldPos = world;
  vNormal = normalize((normal * model) + vec3(0.0, 1e-6, 0.0));
  vec4 view = inViewMatrix * vec4(world, 1.0);
  vDepth = -view.z;
  gl_Position = inProjMatrix * view;
  vTexCoord1 = vec2(0.0);
  vTexCoord2 = vec2(0.0);
#ifdef VERTEX_TEXCOORD1
  vTexCoord1 = inTexCoord1;
#endif
#ifdef VERTEX_TEXCOORD2
  vTexCoord2 = inTexCoord2;
#endif
  vColor = vec4(1.0);
#ifdef VERTEX_COLOR
  vColor = inColor;
#ifdef VERTEX_COLOR_sRGB
  vColor.rgb = SRGBToLinear(inColor.rgb);
#endif
#endif
  vInstance = gl_InstanceID;
}
