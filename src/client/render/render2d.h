#pragma once
// The flat parts of the picture: textured quads collected into per-texture
// batches and drawn together, and text turned into glyph quads with a font.
// The geometry of each text drawn frame after frame stays on the GPU and is
// dropped a second after its last use. Plain functions over globals, main
// thread only.
#include <cstdint>

#include "core/maths.h"
#include "core/quad.h"

class IFont;

// The three matrices of 2D drawing, identity at start; the GUI and the
// scene renderer set them before drawing.
extern Matrix4 g_Render2DProjection;
extern Matrix4 g_Render2DView;
extern Matrix4 g_Render2DModel;
// The same matrices under the names the GUI and the editor use.
inline Matrix4& g_ProjMatrix = g_Render2DProjection;
inline Matrix4& g_ViewMatrix = g_Render2DView;
inline Matrix4& g_ModelMatrix = g_Render2DModel;

// One glyph corner: position and texture coordinate (20 bytes).
struct sTextVertex {
  float x, y, z, u, v;
};
static_assert(sizeof(sTextVertex) == 20, "the text layout has a 20-byte stride");

// The localised text of an id, or null when it is not one. Until the
// localisation tables exist no hook is set and every text is drawn as given.
using TextForIdHook = const char* (*)(const char* id);
void Render2D_SetTextForIdHook(TextForIdHook hook);

namespace Render2D {
constexpr int32_t kMaxBatches = 25;
constexpr int32_t kBatchVertices = 400;
constexpr int32_t kBatchLimit = 399;  // a batch takes 4 more while its count + 4 stays within this
constexpr int32_t kQuadIndexQuads = 100;
constexpr int32_t kMaxTextGlyphs = 400;
constexpr int32_t kTextFormatSize = 2052;
constexpr uint32_t kTextCacheLifeMs = 1000;

// The 2D and font programs, the quad index buffer and the stream vertex
// buffer the quads and built-on-call texts are written to. Once, from the
// scene renderer's set-up.
void InitPersistantResources();
// Deletes those two buffers and every cached text's buffers (the renderer's end).
void ReleasePersistantResources();

// Appends a quad to the batch of its GL texture; the index of the batch used.
int32_t BatchQuad(const sQuadVertex corners[4], uint32_t glTexture);
// Draws every batch in use, in batch order; they stay filled.
void FlushBatches();
// No batch in use, the batch program back to the 2D program.
void ResetBatches();
// A registry program for the batches (made current without matrices); a
// negative index is the 2D program with the three 2D matrices.
void SetBatchProgram(int32_t programIndex);
int32_t GetBatchProgram();
// Batches in use and the vertex count of one.
int32_t GetBatchCount();
int32_t GetBatchVertexCount(int32_t batch);

// One quad at once; a negative program index is the 2D program with the 2D
// matrices, any other that registry program without matrices.
void DrawQuad(const sQuadVertex corners[4], uint32_t glTexture, int32_t programIndex);
// Makes a registry program current with these matrices (a negative index:
// the 2D program).
void UseProgramWithMatrices(int32_t programIndex, const Matrix4& projection, const Matrix4& view,
                            const Matrix4& model);
// The corners as two triangles with the current program.
void DrawQuadVertices(const sQuadVertex corners[4]);
void DrawFullscreenTexture(uint32_t glTexture);

// Text at (x, y) of the 2D projection, cached on the GPU. colour: packed RGBA (sRGB).
void DrawText(IFont* font, uint32_t color, float x, float y, const char* text);
// The same for a text drawn frame after frame whose byte length and djb2
// hash the caller took once: no pass over the text while it stays cached.
void DrawText(IFont* font, uint32_t color, float x, float y, const char* text, int32_t length,
              uint32_t textHash);
void DrawTextF(float x, float y, IFont* font, uint32_t color, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Built on every call, streamed and drawn with the given matrices.
void DrawTextImmediate(const Matrix4& model, const Matrix4& projection, const Matrix4& view, IFont* font,
                       uint32_t color, const char* text);
// The glyph quads of a text at the origin into the scratch (at most 400
// glyphs); fixedWidth > 0 centres each glyph in cells of that width.
int32_t BuildTextGeometry(const char* text, IFont* font, float fixedWidth, int32_t length);
// The scratch as the last build left it (4 vertices and 6 indices per glyph).
const sTextVertex* GetTextVertices();
const uint16_t* GetTextIndices();

// The cache key of a text drawn at (x, y) with a font of a pixel size.
uint32_t TextCacheKey(const char* text, float x, float y, int32_t pixelSize);
// The same from the text's djb2 hash.
uint32_t TextCacheKeyOfHash(uint32_t textHash, float x, float y, int32_t pixelSize);
// Drops entries unused for a second, or all when the clock went back (true then).
bool PurgeTextCache(uint32_t nowMs);
int32_t GetTextCacheSize();
// Frees the entries without touching GL (process exit).
void DestroyTextCache();
}  // namespace Render2D
