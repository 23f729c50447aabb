#version 140
// The uber-shader's fragment stage. Texture units: inTex0 diffuse, inTex1
// specular mask, inTex2 detail, inTex3 reflection; the scene's textures sit
// on units 4 to 16 (fog of war 5, directional shadows 7, decal atlas 9,
// clusters 10 to 13).
#pragma include <data/shaders/common.glsl>

in vec2 vTexCoord1;
in vec2 vTexCoord2;
in vec4 vColor;
in vec3 vWorldPos;
in vec3 vNormal;
in float vDepth;
flat in int vInstance;

uniform sampler2D inTex0;
uniform sampler2D inTex1;
uniform sampler2D inTex2;
uniform sampler2D inTex3;
uniform sampler2D inTex5;
uniform sampler2DShadow inTex7;
uniform sampler2D inTex9;
uniform sampler2D inTex10;
uniform vec4 inMultiplyColor[MAX_INSTANCES];
uniform vec4 inFragInstanceData[MAX_INSTANCES];  // specular intensity, shininess, instance value

out vec4 outFragColor;

vec3 Ambient(vec3 normal) {
  // Sky colour from above, bounce colour from below.
  float up = normal.y * 0.5 + 0.5;
  return mix(uAmbientOutdoor1.rgb, uAmbientOutdoor0.rgb, up);
}

void main() {
  vec4 color = vColor;
#ifdef PIXEL_TEXTURE_DIFFUSE
  color *= texture(inTex0, vTexCoord1);
#endif
#ifdef DETAIL_TEXTURE
  color.rgb *= texture(inTex2, vTexCoord1 * 8.0).rgb * 2.0;
#endif
#ifdef VERTEX_MULTIPLY_COLOR
  color *= inMultiplyColor[vInstance];
#endif
#ifdef PIXEL_ALPHA_TEST
  if (color.a < 0.5) discard;
#endif
  vec3 albedo = color.rgb;
#ifdef LIGHTING_ENABLED
  vec3 normal = normalize(vNormal);
  vec3 light = Ambient(normal);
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
#ifdef CLUSTER_DECALS
  // The cluster tables fill in with the scene renderer's lights and decals.
  albedo *= mix(vec3(1.0), texture(inTex9, vWorldPos.xz * uMapSize.zw).rgb,
                texture(inTex10, vWorldPos.xz * uMapSize.zw).a * 0.0);
#endif
  color.rgb = albedo * light;
#endif
#ifdef PIXEL_TEXTURE_REFLECTION
  color.rgb += texture(inTex3, vTexCoord2).rgb * 0.25;
#endif
#ifdef EMISSIVE_MASKED
  color.rgb += albedo * texture(inTex1, vTexCoord1).a;
#endif
#ifdef WATER
  color.a *= uGossaoStrength.w;
#endif
#ifdef FOG_OF_WAR
  color.rgb *= texture(inTex5, vWorldPos.xz * uMapSize.zw).r;
#endif
#ifdef HEIGHT_FOG
  color.rgb = mix(color.rgb, uAmbientOutdoor0.rgb, clamp(vDepth * uDepthParams.w, 0.0, 1.0) * 0.5);
#endif
#ifdef VERTEX_OUTPUT_DEPTH
  color = vec4(vDepth * uDepthParams.w, 0.0, 0.0, 1.0);
#endif
  outFragColor = color;
}
