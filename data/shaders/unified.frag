#version 140
// The uber-shader's fragment stage. Texture units: inTex0 diffuse, inTex1
// specular mask, inTex2 detail, inTex3 reflection; the scene's textures sit
// on units 4 to 16 (ground bounce 4, fog of war 5, ground occlusion 6,
// directional shadows 7, decal atlas 9, cluster counts 10 and lists 11, decal
// rows 12, light rows 13, point-light shadow profiles 14, mip level colours
// 16). The terrain reads its layer mask on unit 0 and its own normal texture
// on unit 4 instead of the bounce.
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;
in vec2 vTexCoord2;
in vec4 vColor;
in vec3 vWorldPos;
in vec3 vNormal;
in float vDepth;
flat in int vInstance;

uniform sampler2D inTex0;  // the terrain: its layer mask
uniform sampler2D inTex1;
#ifdef TERRAIN
// The ground: material index per texel (4 a metre), the materials' textures as layers.
uniform usampler2D inTex2;
uniform sampler2DArray inTex3;
uniform vec2 inTerrainTexTiling;
// Per material (the index texel's value), two to a word: its first layer in
// the array (low 11 bits) and its texture count (the 4 above).
uniform ivec4 inTerrainLayers[32];
uniform int inTerrainMaterialCount;
uniform float inTerrainNormalWeight;  // the map's "terrainNormalsStrength"
#ifdef TERRAIN_TEX_NORMALS
uniform sampler2D inTex4;  // over the whole map: x in red, z in green, up in blue
#endif
#else
uniform sampler2D inTex2;
uniform sampler2D inTex3;
uniform sampler2D inTex4;  // the lit ground from above, mipmapped
#endif
uniform sampler2D inTex5;
uniform sampler2D inTex6;  // ground occlusion from above: 1 open, 0 under a caster
uniform sampler2DShadow inTex7;
uniform sampler2D inTex9;
uniform usampler2D inTex10;  // per metre: decal count, light count, list offset (2 bytes)
uniform usampler2D inTex11;  // list entries, 2048 a row: light slot, decal slot
uniform sampler2D inTex12;   // decal rows: atlas rectangle; -position, 2 / width; rotation
uniform sampler2D inTex13;   // light rows: position, 1 / r^2; colour, limit kind; -direction, cos; limits
uniform sampler2D inTex14;   // shadow profile per light: 64 rays, the share of the radius lit
#ifdef VISUALIZE_MIP_LEVELS
uniform sampler2D inTex16;   // 32 x 32, one colour per level; alpha says how strongly it shows
#endif
uniform vec4 inMultiplyColor[MAX_INSTANCES];
uniform vec4 inFragInstanceData[MAX_INSTANCES];  // specular intensity, shininess, instance value

out vec4 outFragColor;

// Instance value 2 marks what lies under a roof (the roofs' own ground too):
// it takes the indoor ambient light.
bool Indoor() { return inFragInstanceData[vInstance].z > 1.5; }

vec3 Ambient(vec3 normal) {
  // Sky colour from above, bounce colour from below.
  float up = normal.y * 0.5 + 0.5;
  if (Indoor()) return mix(uAmbientIndoor1.rgb, uAmbientIndoor0.rgb, up);
  return mix(uAmbientOutdoor1.rgb, uAmbientOutdoor0.rgb, up);
}

// Ambient light left under the ground-occlusion casters round a point; it
// fades out over the darken height above the ground.
float GroundOcclusion(vec3 world, float strength) {
  float open = texture(inTex6, world.xz * uMapSize.zw + 0.5).r;
  float low = 1.0 - clamp(world.y / max(uGossaoParams.x, 1e-3), 0.0, 1.0);
  return mix(1.0, max(pow(open, strength), uGossaoStrength.z), low);
}

#ifndef TERRAIN
// Light bounced off the ground onto what faces it, from a blurred level of
// the bounce map (drawn under three times the light), fading over 4 m.
vec3 GroundBounce(vec3 world, vec3 normal) {
  vec3 ground = textureLod(inTex4, world.xz * uMapSize.zw + 0.5, 3.0).rgb;
  float facing = clamp(0.5 - 0.5 * normal.y, 0.0, 1.0);
  float low = 1.0 - clamp(world.y * 0.25, 0.0, 1.0);
  return ground * (0.1 * facing * low);
}
#endif

// The first ray points half a step below a quarter turn; each next one a 64th of a turn less.
const float kFirstRay = 1.5217089;
const float kRayStep = 0.09817477;

// The cell of a world point and its run of list entries; false off the grid.
bool ClusterRun(vec3 world, out int offset, out uvec2 counts) {
  ivec2 cell = ivec2(floor(world.xz + uMapSize.xy * 0.5));
  offset = 0;
  counts = uvec2(0u);
  if (any(lessThan(cell, ivec2(0))) || any(greaterThanEqual(cell, ivec2(uMapSize.xy)))) return false;
  uvec4 c = texelFetch(inTex10, cell, 0);
  counts = c.rg;
  offset = int(c.b + c.a * 256u);
  return true;
}

uvec2 ClusterEntry(int index) { return texelFetch(inTex11, ivec2(index % 2048, index / 2048), 0).rg; }

vec3 PointOrSpotLight(int slot, vec3 world, vec3 normal) {
  vec4 r0 = texelFetch(inTex13, ivec2(0, slot), 0);
  vec4 r1 = texelFetch(inTex13, ivec2(1, slot), 0);
  vec4 r2 = texelFetch(inTex13, ivec2(2, slot), 0);
  vec3 toLight = r0.xyz - world;
  float d2 = dot(toLight, toLight);
  float falloff = clamp(1.0 - d2 * r0.w, 0.0, 1.0);
  falloff *= falloff;
  vec3 l = toLight * inversesqrt(max(d2, 1e-8));
  float lit = max(dot(normal, l), 0.0) * falloff;
  if (dot(r2.xyz, r2.xyz) > 0.0) lit *= smoothstep(r2.w, min(r2.w + 0.02, 1.0), dot(l, r2.xyz));
  vec3 d = world - r0.xyz;
  if (r1.w > 0.0) {
    // Box: limitX towards -x, limitXNeg towards +x, limitY towards -z, limitYNeg towards +z.
    vec4 r3 = texelFetch(inTex13, ivec2(3, slot), 0);
    if (any(lessThanEqual(vec4(d.x, d.x, d.z, d.z) * r3, vec4(-1.0)))) lit = 0.0;
  } else if (r1.w < 0.0) {
    // Shadow: lit up to where this direction's ray hit a wall (a little beyond, so the wall's face shows).
    float t = atan(d.z, d.x);
    int ray = int(floor(mod((kFirstRay - t) / kRayStep + 0.5, 64.0)));
    float reach = texelFetch(inTex14, ivec2(ray, slot), 0).r * inversesqrt(max(r0.w, 1e-8));
    if (length(d.xz) > reach + 0.1) lit = 0.0;
  }
  return r1.rgb * lit;
}

vec3 ClusterLights(vec3 world, vec3 normal) {
  vec3 sum = vec3(0.0);
  int offset;
  uvec2 counts;
  if (!ClusterRun(world, offset, counts)) return sum;
  for (int i = 0; i < int(counts.g); ++i) {
    uint slot = ClusterEntry(offset + i).r;
    if (slot != 0u) sum += PointOrSpotLight(int(slot), world, normal);
  }
  return sum;
}

// The decal atlas at its top level, filtered by hand. A filtered lookup takes
// its footprint from the neighbouring pixels, which read other decals or none:
// with anisotropic filtering some drivers then walk millions of texels a pixel.
vec4 DecalTexel(vec2 uv) {
  ivec2 size = textureSize(inTex9, 0);
  ivec2 last = max(size - 1, ivec2(0));
  vec2 t = uv * vec2(size) - 0.5;
  vec2 f = fract(t);
  ivec2 i = ivec2(floor(t));
  vec4 a = texelFetch(inTex9, clamp(i, ivec2(0), last), 0);
  vec4 b = texelFetch(inTex9, clamp(i + ivec2(1, 0), ivec2(0), last), 0);
  vec4 c = texelFetch(inTex9, clamp(i + ivec2(0, 1), ivec2(0), last), 0);
  vec4 d = texelFetch(inTex9, clamp(i + ivec2(1, 1), ivec2(0), last), 0);
  return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

vec3 ClusterDecals(vec3 world, vec3 albedo) {
  int offset;
  uvec2 counts;
  if (!ClusterRun(world, offset, counts)) return albedo;
  for (int i = 0; i < int(counts.r); ++i) {
    int slot = int(ClusterEntry(offset + i).g);
    if (slot == 0) continue;
    vec4 r0 = texelFetch(inTex12, ivec2(0, slot), 0);
    vec4 r1 = texelFetch(inTex12, ivec2(1, slot), 0);
    vec4 q = texelFetch(inTex12, ivec2(2, slot), 0);
    // Into the decal's own frame: the inverse rotation of the offset.
    vec3 p = world + r1.xyz;
    vec3 u = -q.xyz;
    vec3 t = 2.0 * cross(u, p);
    vec3 local = p + q.w * t + cross(u, t);
    float depth = r0.y / max(uDecalWind.x * r0.x, 1e-6);  // the long side over the short one
    vec2 s = local.xz * r1.w * vec2(1.0, 1.0 / max(depth, 1e-6));
    if (abs(local.y) > 1.0 || any(greaterThan(abs(s), vec2(1.0)))) continue;
    vec4 c = DecalTexel(r0.zw + (s * 0.5 + 0.5) * r0.xy);
    albedo = mix(albedo, c.rgb, c.a);
  }
  return albedo;
}

#if defined(DECALS_DEBUG) || defined(LIGHTS_DEBUG)
// A count as a colour: none near black, 1 blue, 2 cyan, 3 green, 4 yellow,
// 5 or more red.
vec3 CountColor(uint n) {
  const vec3 kColors[6] = vec3[6](vec3(0.0, 0.0, 0.1), vec3(0.0, 0.2, 1.0), vec3(0.0, 1.0, 1.0),
                                  vec3(0.0, 1.0, 0.0), vec3(1.0, 1.0, 0.0), vec3(1.0, 0.0, 0.0));
  return kColors[int(min(n, 5u))];
}

// The debug colour of the cluster cell under a point, over the picture.
vec3 ShowClusterCount(vec3 world, vec3 picture, bool decals) {
  int offset;
  uvec2 counts;
  if (!ClusterRun(world, offset, counts)) return picture;
  uint n = decals ? counts.r : counts.g;
  // Cell borders stay visible as thin dark lines.
  vec2 f = fract(world.xz + uMapSize.xy * 0.5);
  float edge = step(0.04, min(min(f.x, f.y), min(1.0 - f.x, 1.0 - f.y)));
  return mix(picture * 0.25, CountColor(n), 0.75) * mix(0.5, 1.0, edge);
}
#endif

#ifdef TERRAIN
// The first array layer and the texture count of a material; an index beyond
// the map's materials reads as the first material.
ivec2 MaterialLayers(uint m) {
  if (int(m) >= inTerrainMaterialCount) m = 0u;
  uint word = uint(inTerrainLayers[int(m >> 3u)][int((m >> 1u) & 3u)]);
  uint bits = (word >> ((m & 1u) * 16u)) & 0xFFFFu;
  return ivec2(int(bits & 0x7FFu), int(bits >> 11u));
}

// One material at a point: its slot 0, and over it slots 1, 2 and 3 by the
// mask's red, green and blue (a higher slot covers a lower one). Slots the
// material has no texture for show nothing. Gradients come from the caller:
// the lookups sit in branches that differ from pixel to pixel.
vec3 TerrainMaterial(uint m, vec2 uv, vec2 dx, vec2 dy, vec3 weights) {
  ivec2 layers = MaterialLayers(m);
  vec3 c = textureGrad(inTex3, vec3(uv, float(layers.x)), dx, dy).rgb;
  for (int slot = 1; slot < 4; ++slot) {
    float w = weights[slot - 1];
    if (slot < layers.y && w > 0.0)
      c = mix(c, textureGrad(inTex3, vec3(uv, float(layers.x + slot)), dx, dy).rgb, w);
  }
  return c;
}

// The ground's colour: the materials of the four index texels round the
// point, each with its layers from the mask, blended by distance, so a
// material border fades over one texel (25 cm) instead of stepping.
vec3 TerrainColor(vec2 cellUV, vec2 uv) {
  ivec2 cells = textureSize(inTex2, 0);
#ifdef TERRAIN_LOW_COST
  // The nearest texel's material alone: a hard 25 cm border for a quarter of the lookups.
  uint m = texelFetch(inTex2, clamp(ivec2(cellUV * vec2(cells)), ivec2(0), cells - 1), 0).r;
  return TerrainMaterial(m, uv, dFdx(uv), dFdy(uv), texture(inTex0, cellUV).rgb);
#else
  vec2 t = cellUV * vec2(cells) - 0.5;
  ivec2 i0 = ivec2(floor(t));
  vec2 f = t - vec2(i0);
  ivec2 last = cells - 1;
  uint m00 = texelFetch(inTex2, clamp(i0, ivec2(0), last), 0).r;
  uint m10 = texelFetch(inTex2, clamp(i0 + ivec2(1, 0), ivec2(0), last), 0).r;
  uint m01 = texelFetch(inTex2, clamp(i0 + ivec2(0, 1), ivec2(0), last), 0).r;
  uint m11 = texelFetch(inTex2, clamp(i0 + ivec2(1, 1), ivec2(0), last), 0).r;
  vec3 weights = texture(inTex0, cellUV).rgb;
  vec2 dx = dFdx(uv), dy = dFdy(uv);
  vec3 c00 = TerrainMaterial(m00, uv, dx, dy, weights);
  if (m10 == m00 && m01 == m00 && m11 == m00) return c00;
  vec3 c10 = m10 == m00 ? c00 : TerrainMaterial(m10, uv, dx, dy, weights);
  vec3 c01 = m01 == m00 ? c00 : (m01 == m10 ? c10 : TerrainMaterial(m01, uv, dx, dy, weights));
  vec3 c11 = m11 == m00 ? c00 : (m11 == m10 ? c10 : (m11 == m01 ? c01 : TerrainMaterial(m11, uv, dx, dy, weights)));
  return mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y);
#endif
}

// The normals layer (the mask's alpha) is a height of up to 25 cm painted
// over the flat ground; its slope tilts the normal.
const float kTerrainBumpHeight = 0.25;
vec3 TerrainBump(vec3 normal, vec2 cellUV, float strength) {
  vec2 texel = 1.0 / vec2(textureSize(inTex0, 0));
  float hx = texture(inTex0, cellUV + vec2(texel.x, 0.0)).a - texture(inTex0, cellUV - vec2(texel.x, 0.0)).a;
  // Mask rows run from +z to -z.
  float hz = texture(inTex0, cellUV - vec2(0.0, texel.y)).a - texture(inTex0, cellUV + vec2(0.0, texel.y)).a;
  // Central differences over two texels of 25 cm.
  vec2 slope = vec2(hx, hz) * (kTerrainBumpHeight * strength / 0.5);
  return normalize(vec3(normal.x - slope.x * normal.y, normal.y, normal.z - slope.y * normal.y));
}
#endif

void main() {
  vec4 color = vColor;
#ifdef TERRAIN
  // The index texel under the point picks the material, tiled over the map.
  vec2 mapUV = vWorldPos.xz * uMapSize.zw + 0.5;
  // Index and mask rows count from the map's +z edge, as the editor paints and shifts them.
  vec2 cellUV = vec2(mapUV.x, 1.0 - mapUV.y);
  vec2 materialUV = mapUV * inTerrainTexTiling;
  color.rgb *= TerrainColor(cellUV, materialUV);
#elif defined(PIXEL_TEXTURE_DIFFUSE)
  color *= texture(inTex0, vTexCoord1);
#endif
#if defined(DETAIL_TEXTURE) && !defined(TERRAIN)
  color.rgb *= texture(inTex2, vTexCoord1 * 8.0).rgb * 2.0;
#endif
#ifdef VERTEX_MULTIPLY_COLOR
  color *= inMultiplyColor[vInstance];
#endif
#ifdef PIXEL_ALPHA_TEST
  if (color.a < 0.5) discard;
#endif
  vec3 albedo = color.rgb;
#ifdef LIGHTING_ONLY
  // The light alone: every surface white.
  albedo = vec3(1.0);
  color.rgb = albedo;
#endif
#ifdef LIGHTING_ENABLED
  vec3 normal = normalize(vNormal);
#if defined(TERRAIN) && defined(TERRAIN_TEX_NORMALS)
  vec3 bump = texture(inTex4, vWorldPos.xz * uMapSize.zw + 0.5).rgb * 2.0 - 1.0;
  normal = normalize(vec3(bump.r * inTerrainNormalWeight, max(bump.b, 1e-3), bump.g * inTerrainNormalWeight));
#endif
#if defined(TERRAIN) && !defined(TERRAIN_LOW_COST)
  normal = TerrainBump(normal, cellUV, inTerrainNormalWeight);
#endif
#ifdef TERRAIN
  vec3 light = Ambient(normal) * GroundOcclusion(vWorldPos, uGossaoStrength.y);
#else
  vec3 light = (Ambient(normal) + GroundBounce(vWorldPos, normal)) * GroundOcclusion(vWorldPos, uGossaoStrength.x);
#endif
  light += ClusterLights(vWorldPos, normal);
#ifdef LIGHTING_DIRECTIONAL
  float shadow = 1.0;
#ifdef DYNAMIC_SHADOWED
  vec4 shadowPos = uLightViewProj * vec4(vWorldPos, 1.0);
  shadowPos.xyz = shadowPos.xyz / max(shadowPos.w, 1e-6) * 0.5 + 0.5;
  shadow = texture(inTex7, shadowPos.xyz);
#endif
  float diffuse = max(dot(normal, normalize(uSunDirection.xyz + vec3(0.0, 1e-6, 0.0))), 0.0);
  light += uSunColor.rgb * diffuse * shadow;
#ifdef PIXEL_SPECULAR
  vec3 toCamera = normalize(uCameraTime.xyz - vWorldPos);
  vec3 halfway = normalize(toCamera + normalize(uSunDirection.xyz + vec3(0.0, 1e-6, 0.0)));
  float specular = inFragInstanceData[vInstance].x *
                   pow(max(dot(normal, halfway), 0.0), max(inFragInstanceData[vInstance].y, 1.0));
#ifdef PIXEL_TEXTURE_SPECULAR
  specular *= texture(inTex1, vTexCoord1).r;
#endif
  light += uSunColor.rgb * specular * shadow;
#endif
#endif
#if defined(CLUSTER_DECALS) && !defined(LIGHTING_ONLY)
  albedo = ClusterDecals(vWorldPos, albedo);
#endif
  color.rgb = albedo * light;
#endif
#if defined(PIXEL_TEXTURE_REFLECTION) && !defined(TERRAIN)
  color.rgb += texture(inTex3, vTexCoord2).rgb * 0.25;
#endif
#ifdef EMISSIVE_MASKED
  color.rgb += albedo * texture(inTex1, vTexCoord1).a;
#endif
#ifdef WATER
  color.a *= uGossaoStrength.w;
#endif
#ifdef FOG_OF_WAR
  color.rgb *= texture(inTex5, vWorldPos.xz * uMapSize.zw + 0.5).r;
#endif
#ifdef HEIGHT_FOG
  color.rgb = mix(color.rgb, uAmbientOutdoor0.rgb, clamp(vDepth * uDepthParams.w, 0.0, 1.0) * 0.5);
#endif
#ifdef VISUALIZE_MIP_LEVELS
  // The level colour texture sampled at the diffuse texture's scale picks the
  // level the diffuse lookup used.
#ifdef TERRAIN
  vec2 mipUV = materialUV * vec2(textureSize(inTex3, 0).xy) / 32.0;
#else
  vec2 mipUV = vTexCoord1 * vec2(textureSize(inTex0, 0)) / 32.0;
#endif
  vec4 level = texture(inTex16, mipUV);
  color.rgb = mix(color.rgb, level.rgb, level.a);
#endif
#ifdef DECALS_DEBUG
  color.rgb = ShowClusterCount(vWorldPos, color.rgb, true);
#endif
#ifdef LIGHTS_DEBUG
  color.rgb = ShowClusterCount(vWorldPos, color.rgb, false);
#endif
#ifdef VERTEX_OUTPUT_DEPTH
  color = vec4(vDepth * uDepthParams.w, 0.0, 0.0, 1.0);
#endif
  outFragColor = color;
}
