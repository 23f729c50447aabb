#pragma once
// A mesh on the GPU: one interleaved vertex buffer, an optional 16-bit index
// buffer and the vertex array object that binds them. Geometry arrives as
// separate arrays (one source pointer per attribute) and is interleaved once
// on upload. Main thread only.
#include <cstdint>

#include "client/render/render.h"

struct CMesh;

struct VertexBuffer {
  // Kept for the owner; the scene renderer's mesh table stores the hash of
  // the model path here. Cleared on release.
  uint32_t ownerValue = 0;
  // After creation every attribute holds its offset in the interleaved
  // vertex and the common stride.
  sVertexLayout layout = {};
  uint32_t vbo = 0;
  uint32_t ibo = 0;
  uint32_t vao = 0;
  int32_t drawCount = 0;  // indices when indexed, else vertices

  VertexBuffer() = default;
  ~VertexBuffer() { Release(); }
  VertexBuffer(const VertexBuffer&) = delete;
  VertexBuffer& operator=(const VertexBuffer&) = delete;

  // Deletes the GL objects and clears the layout, the draw count and the owner value.
  void Release();

  // One attribute per array the mesh has (positions, normals, colours, both
  // texture coordinate sets, blend indices, blend weights), each with the
  // array as its source and stride 0.
  static void MakeLayoutFromMesh(const CMesh& mesh, sVertexLayout* out);

  // Uploads vertexCount vertices from the layout's sources (a layout without
  // sources only allocates) and indexCount 16-bit indices (null indices only
  // allocate). False, with nothing made, for empty data.
  bool Create(const sVertexLayout& sourceLayout, int32_t vertexCount, const uint16_t* indices,
              int32_t indexCount, bool dynamic);
};
