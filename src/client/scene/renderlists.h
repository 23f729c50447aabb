#pragma once
// The frame's render lists: every visible model instance sorted into four
// lists, merged into instanced batches that share program, mesh and
// textures, with the per-instance rows of all batches in one set of arrays;
// and the 2D items (sprites, sprite effects) drawn in height order. One set
// exists (the renderer's); it is refilled every frame and only grows.
#include <cstdint>
#include <vector>

#include "core/array.h"
#include "core/maths.h"
#include "core/quad.h"

class RenderInstance3D;
struct sShaderProgram;

enum eRenderList : int32_t {
  RENDERLIST_SOLID = 0,     // opaque, main program
  RENDERLIST_BLENDED = 1,   // with a blend mode, main program
  RENDERLIST_DEPTH = 2,     // shadow casters, depth program
  RENDERLIST_GOSSAO = 3,    // ground occlusion casters, GOSSAO program
  RENDERLIST_COUNT = 4,
};

struct sRenderCandidate {
  uint64_t key = 0;
  RenderInstance3D* instance = nullptr;
};

struct sRenderBatch {
  sShaderProgram* program = nullptr;
  uint32_t reserved = 0;
  uint64_t sortKey = 0;       // the first candidate's
  uint8_t blendMode = 0;      // lists 0 and 1 only
  uint8_t stencilValue = 0;   // list 0 with blend mode 0: the instance's layer byte
  uint16_t diffuseTexture = 0;
  uint16_t specularTexture = 0;
  uint16_t detailTexture = 0;
  float depth = 0.0f;         // the largest top height of its instances
  uint32_t vertexArray = 0;
  uint32_t indexBuffer = 0;   // 0: not indexed
  // 32 bits, not 16: a mesh may hold more than 65535 indices.
  uint32_t drawCount = 0;
  uint8_t primitive = 0;
  uint16_t firstInstance = 0;
  uint8_t instanceCount = 0;
  uint8_t maxInstances = 0;
};

// One sprite of the frame.
struct sRenderItem {
  int32_t blendMode = 0;  // eLayerBlend
  uint8_t depthTest = 1;
  sQuadVertex corners[4];
  uint32_t glTexture = 0;
  float Height() const { return corners[0].pos.y; }
};

struct sRenderLists {
  static constexpr int32_t kMaxRows = 16384;
  static constexpr int32_t kBones = 64;          // matrices per instance block
  static constexpr int32_t kMaxBatchInstances = 100;
  static constexpr int32_t kMaxSkinnedInstances = 5;
  static constexpr int32_t kInitialRecords = 4096;

  sRenderLists();
  ~sRenderLists();
  sRenderLists(const sRenderLists&) = delete;
  sRenderLists& operator=(const sRenderLists&) = delete;

  Array<sRenderCandidate> candidates[RENDERLIST_COUNT];
  Array<sRenderBatch> batches[RENDERLIST_COUNT];
  Array<sRenderItem> items;
  bool sized = false;  // the first reset grew the arrays
  std::vector<sRenderCandidate> sortScratch;

  // The instancing rows; rowCount is reset every frame.
  uint16_t rowCount = 0;
  float (*worldRows)[12] = nullptr;  // the instance's 3x4 world matrix
  float (*colors)[4] = nullptr;
  float (*parameters)[4] = nullptr;  // specular, shininess, instance value, 0
  float* castHeights = nullptr;
  const Matrix3x4** bonePalettes = nullptr;
  int32_t* boneCounts = nullptr;
  // Filled at draw time: one block of 64 matrices per instance of a batch.
  Matrix3x4* boneScratch = nullptr;
};
