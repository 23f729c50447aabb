#pragma once
// Drawable instances of the render descriptions of templates.
// RenderInstance3D: one drawn model with its vertex buffer, its three
// programs (main, depth-only, ground occlusion), textures, colour, flags and
// the sort key by which the scene renderer orders its draws.
// RenderInstance2D: one textured quad in space (sprite, GUI image, timed
// effect) with an optional flip-book. Main thread only.
#include <cstdint>

#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "core/color.h"
#include "core/maths.h"
#include "core/quad.h"

namespace tinyxml2 {
class XMLElement;
}
struct VertexBuffer;
struct sRenderObject3D;
struct sRenderObject2D;
class TextureAnimation;

constexpr const char* kGossaoFragPath = "data/shaders/gossao.frag";

// The mesh of a model path (the scene renderer's mesh table). Until that
// table exists the hook is null and instances get no mesh.
using ModelMeshHook = VertexBuffer* (*)(const char* modelPath);
void RenderInstance3D_SetModelMeshHook(ModelMeshHook hook);

// The camera position of the current frame (billboards); the scene renderer
// sets it each frame.
extern Vector3 g_RenderCameraPosition;

class RenderInstance3D {
 public:
  enum ePass : int32_t { PASS_MAIN = 0, PASS_DEPTH = 1, PASS_GOSSAO = 2 };
  enum eFlags : uint8_t {
    FLAG_SSAO = 0x80,
    FLAG_UNLIT = 0x01,
    FLAG_COVERS_FOV_PREVIEW = 0x20,
  };

  RenderInstance3D() { Clear(); }
  ~RenderInstance3D() { Init(); }
  RenderInstance3D(const RenderInstance3D&) = delete;
  RenderInstance3D& operator=(const RenderInstance3D&) = delete;

  // The start values: no buffer, no programs, no textures (held ones released).
  void Init();
  // Null: Init.
  void SetMaterial(const sRenderObject3D* description);
  uint64_t ComputeOptionBits() const;
  void SetOptionBits(uint64_t mask);
  void SelectPrograms(const sShaderOptions& key, bool force);
  // The main program's key; all zero without one.
  sShaderOptions GetShaderOptions() const;
  uint64_t GetSortKey(int32_t pass) const;
  // Ascending by the high 32 bits, then the low 32 bits.
  static int32_t CompareSortKeys(uint64_t a, uint64_t b);

  VertexBuffer* vertexBuffer;  // a mesh-table slot, not owned
  int32_t primitive;
  sShaderProgram* mainProgram;
  sShaderProgram* depthProgram;
  sShaderProgram* gossaoProgram;
  uint32_t diffuseTexture;  // each holds one reference
  uint32_t specularTexture;
  uint32_t detailTexture;
  int32_t blendMode;  // eLayerBlend
  Matrix3x4 transform;
  Color color;  // linear
  float specularIntensity;
  float shininess;
  float gossaoCastHeight;
  int32_t instanceValue;  // set by the client entity each frame
  int32_t boneCount;
  const Matrix3x4* bones;  // not owned
  uint8_t flags;           // eFlags; 0 for blended instances
  uint8_t skipGossao;
  uint8_t skipCastShadows;
  uint8_t skipMain;  // only the depth and occlusion passes
  uint32_t entityValue;
  const sRenderObject3D* description;  // not owned
  int32_t attachBone;                  // -1: not attached to another model's bone
  float topHeight;                     // the entity's world bounds' top, set each frame
  uint8_t layer;                       // stencil layer: 2 under a roof and for walls

 private:
  void Clear();
};

class RenderInstance2D {
 public:
  enum eFlags : uint32_t {
    FLAG_FLIP_X = 1,
    FLAG_FLIP_Y = 2,
    FLAG_BILLBOARD_RIGHT = 4,   // the second axis follows the camera
    FLAG_BILLBOARD_SECOND = 8,  // the right axis follows the camera
    FLAG_HIDE_IN_GAME = 16,
    FLAG_NO_DEPTH_TEST = 32,
  };

  RenderInstance2D() { Clear(); }
  ~RenderInstance2D() { Destroy(); }
  RenderInstance2D(const RenderInstance2D&) = delete;
  RenderInstance2D& operator=(const RenderInstance2D&) = delete;

  // The defaults; a held texture is released and the animation freed.
  void Init();
  void InitFromDesc(const sRenderObject2D& description);
  // A new instance from a "RenderObject2D" element; null for null.
  static RenderInstance2D* CreateFromXML(const tinyxml2::XMLElement* element);
  // Texture (with a reference of its own), vertices, transform, flags and a
  // clone of the other's flip-book.
  void CopyFrom(const RenderInstance2D& other);
  // Releases the texture and frees the animation.
  void Destroy();
  // Destroy, then frees the instance.
  static void Delete(RenderInstance2D* instance);

  void SetTexture(uint32_t id);
  void SetAxes(const Vector3& right, const Vector3& second);
  void Update(float dt);
  // Rebuilds the corners when dirty.
  void UpdateVertices();

  TextureAnimation* animation;  // owned copy
  uint32_t texture;             // holds one reference
  int32_t blendMode;            // eLayerBlend
  uint8_t dirty;
  uint32_t flags;
  Vector3 position;
  Vector3 right;
  Vector3 second;
  float scale;
  float width, height;
  float uMin, vMin, uMax, vMax;
  sQuadVertex corners[4];

 private:
  void Clear();
};
