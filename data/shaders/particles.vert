#version 140
// Particles: billboards facing the camera, tracers stretched along the
// system's direction, or meshes, drawn in instanced batches (entry n of every
// instance array belongs to instance n). inModelMatrix holds a particle's 3x4
// rows in the system's space, or in world space under WORLD_SPACE_SPAWN.
// The tracer mesh carries a fourth position value: 0 at its two ends, 1
// inside; other meshes read 1 there.
#pragma include <data/shaders/common.glsl>

in vec4 inPosition;
in vec2 inTexCoord1;

uniform mat4 inProjMatrix;
uniform mat4 inViewMatrix;
uniform mat3x4 inModelMatrix[MAX_INSTANCES];
uniform mat3x4 inSystemMatrix;
uniform float inNormalizedLife[MAX_INSTANCES];
uniform float inAnimFrameT[MAX_INSTANCES];
#ifdef LIFETIME_FADE
uniform float inFadeAlpha[MAX_INSTANCES];
#endif
uniform int inBillboard;
uniform float inTime;
uniform float inEmitterRand;
uniform vec4 inUVScrollG;
uniform vec4 inUVOffsetG;
uniform vec4 inUVScaleOffset;  // UV scale, largest random UV offset
uniform vec4 inAnimTexInfo;    // frame count, rows, frame width and height in UV
uniform vec3 inUVAnimClip;     // clip length and first frame (fractions of the count), speed
#if defined(LIGHT_VERT) || defined(EXTERIOR_MASKED)
uniform vec3 inAmbientLight[2];
#endif

out vec2 vTexCoord1;
out vec2 vTexCoord2;
out vec4 vColor;  // light, fade
out float vDepth;

float Hash(float n) { return fract(sin(n * 12.9898 + inEmitterRand * 78.233) * 43758.5453); }

void main() {
  int id = gl_InstanceID;
  mat3x4 particle = inModelMatrix[id];
  float life = inNormalizedLife[id];
  vec3 world;
  if (inBillboard != 0) {
    vec3 axisX = vec3(particle[0].x, particle[1].x, particle[2].x);
    float sizeX = length(axisX);
    float sizeY = length(vec3(particle[0].y, particle[1].y, particle[2].y));
    float c = sizeX > 0.0 ? axisX.x / sizeX : 1.0;
    float s = sizeX > 0.0 ? -axisX.z / sizeX : 0.0;
    vec2 corner = vec2(inPosition.x * sizeX, inPosition.y * sizeY);
    corner = vec2(corner.x * c - corner.y * s, corner.x * s + corner.y * c);
    vec3 centre = vec3(particle[0].w, particle[1].w, particle[2].w);
#ifndef WORLD_SPACE_SPAWN
    centre = vec4(centre, 1.0) * inSystemMatrix;
#endif
    vec3 right = vec3(inViewMatrix[0][0], inViewMatrix[1][0], inViewMatrix[2][0]);
    vec3 up = vec3(inViewMatrix[0][1], inViewMatrix[1][1], inViewMatrix[2][1]);
    world = centre + right * corner.x + up * corner.y;
  } else {
    world = vec4(inPosition.xyz, 1.0) * particle;
#ifndef WORLD_SPACE_SPAWN
    world = vec4(world, 1.0) * inSystemMatrix;
#endif
  }
  vec4 view = inViewMatrix * vec4(world, 1.0);
  gl_Position = inProjMatrix * view;
  vDepth = -view.z;

  float age = 1.0 - life;
  vec2 uv = inTexCoord1 * inUVScaleOffset.xy;
#ifdef RAND_UV_OFFSET
  uv += inUVScaleOffset.zw * vec2(Hash(float(id)), Hash(float(id) + 17.0));
#endif
#ifdef ANIMATED_TEX
#if ANIMATED_TEX == 2
  float p = inAnimFrameT[id];
#elif ANIMATED_TEX == 1
  float p = fract(age * inUVAnimClip.z + inAnimFrameT[id]);
#else
  float p = clamp(age * inUVAnimClip.z, 0.0, 0.9999);
#endif
  float count = max(inAnimTexInfo.x, 1.0);
  float columns = max(floor(1.0 / max(inAnimTexInfo.z, 1e-6) + 0.5), 1.0);
  float firstFrame = inUVAnimClip.y * count;
  float lastFrame = (inUVAnimClip.y + inUVAnimClip.x) * count - 1.0;
  float frame = clamp(floor(firstFrame + p * inUVAnimClip.x * count + 0.001), firstFrame, max(lastFrame, firstFrame));
  uv = (clamp(uv, 0.0, 1.0) + vec2(mod(frame, columns), floor(frame / columns + 0.001))) * inAnimTexInfo.zw;
#else
  uv += inUVScrollG.xy * inTime + inUVOffsetG.xy;
#endif
  vTexCoord1 = uv;
#ifdef UV_DISTORT
  // The distortion texture's UVs grow over the life up to the distort scale.
  vTexCoord2 = (inTexCoord1 - 0.5) * mix(vec2(1.0), max(inUVScrollG.zw, vec2(1e-3)), age) + 0.5 + inUVScrollG.xy * inTime;
#else
  vTexCoord2 = inTexCoord1 + inUVScrollG.zw * inTime + inUVOffsetG.zw;
#endif

  vColor = vec4(1.0);
#if defined(LIGHT_VERT) || defined(EXTERIOR_MASKED)
  vColor.rgb = inAmbientLight[0] + inAmbientLight[1];
#ifdef LIGHTING_DIRECTIONAL
  vColor.rgb += uSunColor.rgb * max(uSunDirection.y, 0.0);
#endif
#endif
#ifdef LIFETIME_FADE
  vColor.a = inFadeAlpha[id];
#endif
#ifdef TRACERS
  // A tracer's tips fade out over its end caps.
  vColor.a *= inPosition.w;
#endif
}
