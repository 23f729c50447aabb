/*
 * Turns separate per-attribute arrays into one interleaved GPU vertex buffer, with an optional
 * index buffer and a vertex array object over both. An attribute's offset field changes meaning on
 * the way: MakeLayoutFromMesh stores a CPU pointer in it, and Create reads through that pointer,
 * then overwrites it with a byte offset before building the vertex array. Release drops the GL
 * objects and resets the fields, so the same object can be created again.
 */
#include "client/render/vertexbuffer.h"

#include <cstring>
#include <new>

#include "client/render/render_internal.h"
#include "common/cvm/cvm.h"
#include "core/log.h"

void VertexBuffer::Release() {
  Render::DeleteBuffer(vbo);
  Render::DeleteBuffer(ibo);
  if (vao) {
    // Deleting the bound vertex array makes GL fall back to 0, so the cached binding has to
    // follow. The element buffer binding belongs to the vertex array, which is why the buffer
    // cache is dropped as well.
    if (g_RenderState.vertexArray == int32_t(vao)) {
      g_RenderState.vertexArray = 0;
      g_GL.glBindVertexArray(0);
      Render::InvalidateBufferCache();
    }
    g_GL.glDeleteVertexArrays(1, &vao);
  }
  vbo = ibo = vao = 0;
  layout = {};
  drawCount = 0;
  ownerValue = 0;
}

void VertexBuffer::MakeLayoutFromMesh(const CMesh& mesh, sVertexLayout* out) {
  *out = {};
  auto add = [out](const void* source, int32_t location, int32_t type, int32_t count, bool normalized) {
    if (source) out->Add(location, type, count, normalized, 0, reinterpret_cast<uintptr_t>(source));
  };
  add(mesh.positions, VATTR_POSITION, VCT_FLOAT, 3, false);
  add(mesh.normals, VATTR_NORMAL, VCT_FLOAT, 3, false);
  // Normalized bytes reach the shader as 0 to 1; the bone indices below stay whole numbers.
  add(mesh.colors, VATTR_COLOR, VCT_UNSIGNED_BYTE, 4, true);
  add(mesh.texCoords[0], VATTR_TEXCOORD1, VCT_FLOAT, 2, false);
  add(mesh.texCoords[1], VATTR_TEXCOORD2, VCT_FLOAT, 2, false);
  add(mesh.boneIndices, VATTR_BLEND_INDEX, VCT_UNSIGNED_BYTE, 4, false);
  add(mesh.boneWeights, VATTR_BLEND_WEIGHT, VCT_FLOAT, 4, false);
}

namespace {
// Writes vertex j of every attribute at its running offset in the vertex.
void Interleave(const sVertexLayout& layout, int32_t vertexCount, int32_t stride, uint8_t* destination) {
  // The offset advances even for an attribute without a source, keeping later ones where Create's
  // final loop expects them. With three position floats and four colour bytes the stride is 16,
  // and the colour of vertex 2 lands at 2 * 16 + 12 = 44.
  int32_t offset = 0;
  for (int32_t k = 0; k < layout.count && k < kMaxVertexAttributes; ++k) {
    const sVertexAttribute& a = layout.attributes[k];
    const int32_t size = VertexComponentSize(a.type) * a.count;
    const uint8_t* source = reinterpret_cast<const uint8_t*>(a.offset);
    if (source)
      for (int32_t j = 0; j < vertexCount; ++j)
        memcpy(destination + size_t(j) * size_t(stride) + size_t(offset), source + size_t(j) * size_t(size),
               size_t(size));
    offset += size;
  }
}
}  // namespace

bool VertexBuffer::Create(const sVertexLayout& sourceLayout, int32_t vertexCount, const uint16_t* indices,
                          int32_t indexCount, bool dynamic) {
  // This also clears ownerValue, so an owner has to set it after Create.
  if (vbo || ibo || vao) Release();
  sVertexLayout source = sourceLayout;
  if (source.count < 0) source.count = 0;
  if (source.count > kMaxVertexAttributes) source.count = kMaxVertexAttributes;
  const int32_t stride = source.GetStride();
  const int64_t bytes = int64_t(vertexCount) * stride;
  if (vertexCount <= 0 || stride <= 0 || bytes > INT32_MAX || indexCount < 0 || indexCount > INT32_MAX / 2)
    return false;
  layout = source;
  const GLenum usage = dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW;

  // A bound VAO would take the element buffer as its own.
  Render::BindVertexArray(0);
  if (indexCount > 0) {
    g_GL.glGenBuffers(1, &ibo);
    Render::BindElementBuffer(ibo);
    g_GL.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexCount) * 2, indices, usage);
  }
  g_GL.glGenBuffers(1, &vbo);
  Render::BindArrayBuffer(vbo);
  g_GL.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), nullptr, usage);

  if (layout.count > 0 && layout.attributes[0].offset != 0) {
    if (void* mapped = g_GL.glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY)) {
      Interleave(layout, vertexCount, stride, static_cast<uint8_t*>(mapped));
      g_GL.glUnmapBuffer(GL_ARRAY_BUFFER);
    } else {
      // A driver that will not map still takes the data through a copy.
      uint8_t* copy = new (std::nothrow) uint8_t[size_t(bytes)];
      if (copy) {
        // Attributes without a source are skipped by Interleave, so their bytes must already be
        // defined.
        memset(copy, 0, size_t(bytes));
        Interleave(layout, vertexCount, stride, copy);
        g_GL.glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), copy);
        delete[] copy;
      } else {
        g_Logger.Printf("[Error] VertexBuffer::Create() out of memory for %lld bytes\n",
                        static_cast<long long>(bytes));
      }
    }
    drawCount = indexCount > 0 ? indexCount : vertexCount;
  }

  // Runs after the upload because it overwrites the source pointers. Position, normal and colour
  // end up at 0, 12 and 24.
  int32_t offset = 0;
  for (int32_t k = 0; k < layout.count; ++k) {
    sVertexAttribute& a = layout.attributes[k];
    a.offset = uintptr_t(offset);
    a.stride = stride;
    offset += VertexComponentSize(a.type) * a.count;
  }
  vao = Render::CreateVertexArray(vbo, ibo, layout);
  RENDER_CHECK_GL();
  return true;
}
