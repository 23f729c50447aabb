/*
 * Draws textured quads and text with two shader programs, one static quad index buffer and one
 * stream vertex buffer, all held in a single state object. Quads are drawn at once or collected
 * per texture until FlushBatches uploads and draws them together. Text is turned into one quad per
 * glyph, then either kept in GPU buffers found through a hash key or streamed for a single draw.
 * Batched quads wait while the other draws happen immediately, so a caller mixing them must flush
 * at the right point to keep its order. Missing programs and buffers are made on the first draw,
 * and PurgeTextCache supplies the clock by which unused texts expire.
 */
#include "client/render/render2d.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "client/render/font.h"
#include "client/render/render_internal.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "core/log.h"
#include "core/utils.h"

// These matrices are read when a draw is issued, not when a quad is batched: changing them before
// FlushBatches moves the quads already waiting. Cached text uses the projection and view but
// replaces the model with a translation to its x and y.
Matrix4 g_Render2DProjection;
Matrix4 g_Render2DView;
Matrix4 g_Render2DModel;

namespace {
// The static index buffer covers the longest text; a quad batch needs fewer.
constexpr int32_t kIndexQuads = Render2D::kMaxTextGlyphs > Render2D::kQuadIndexQuads
                                    ? Render2D::kMaxTextGlyphs
                                    : Render2D::kQuadIndexQuads;
// Each quad has four vertices, so 16384 quads is the ceiling: the last one ends at index 65535,
// the largest a uint16_t holds.
static_assert(kIndexQuads * 4 <= 65536, "quad indices are 16-bit");
constexpr uint32_t kKeyBias = 122020086u;
constexpr const char* kFontFragPath = "data/shaders/font.frag";

struct sBatch {
  uint32_t texture = 0;
  int32_t count = 0;
  sQuadVertex vertices[Render2D::kBatchVertices];
};

// One text kept on the GPU; rebuilt when what it was built from changed.
struct sCachedText {
  uint32_t vbo = 0;
  uint32_t ibo = 0;
  int32_t indexCount = 0;  // 0: not built yet
  // Time of the latest PurgeTextCache call when the text was drawn, not the time of the draw
  // itself.
  uint32_t lastUsed = 0;
  const IFont* font = nullptr;
  // The font's generation at build time; a different value now means the stored texture
  // coordinates may point at the wrong place in the atlas.
  uint32_t generation = 0;
  uint32_t textHash = 0;
  int32_t textLength = 0;
};

struct s2DState {
  // Both programs are indices into the shader manager, negative until they are obtained.
  int32_t program2D = -1;
  int32_t programFont = -1;
  uint32_t quadIndexBuffer = 0;
  uint32_t streamBuffer = 0;
  sQuadVertex streamVertices[Render2D::kMaxBatches * Render2D::kBatchVertices];  // a flush's batches in a row
  sBatch batches[Render2D::kMaxBatches];
  int32_t used = 0;
  // Read at flush time and shared by all batches; -1 selects the 2D program.
  int32_t batchProgram = -1;
  // Scratch shared by every text build, so its contents last only until the next one.
  sTextVertex textVertices[Render2D::kMaxTextGlyphs * 4];
  uint16_t textIndices[Render2D::kMaxTextGlyphs * 6];
  // By key; texts whose keys collide keep entries of their own.
  std::unordered_multimap<uint32_t, sCachedText> textCache;
  uint32_t lastPurge = 0;
};

s2DState& State() {
  // Never destroyed: a game torn down at exit (a fuzz target's atexit) may
  // still release its texts after this file's statics are gone.
  static s2DState& state = *new s2DState;
  return state;
}

TextForIdHook g_TextForId = nullptr;

// Gives back the same pointer when there is no hook or the hook has no text for it; the DrawText
// overload taking a length compares pointers to detect a replacement.
const char* Localise(const char* text) {
  if (g_TextForId) {
    const char* localised = g_TextForId(text);
    if (localised) return localised;
  }
  return text;
}

sShaderProgram* Program(int32_t index) { return g_ShaderManager ? g_ShaderManager->GetProgramByIndex(index) : nullptr; }

// The program must already be current, because glUniform calls write to the current program. A
// negative location means the program has no such uniform and is skipped.
void SetMatrices(const sShaderProgram& p, const Matrix4& projection, const Matrix4& view, const Matrix4& model) {
  // Matrices are row-major for column vectors: GL takes them transposed; the
  // model matrix goes as three rows of four.
  if (p.projMatrix >= 0) g_GL.glUniformMatrix4fv(p.projMatrix, 1, GL_TRUE, projection.m);
  if (p.viewMatrix >= 0) g_GL.glUniformMatrix4fv(p.viewMatrix, 1, GL_TRUE, view.m);
  // Only the first twelve floats are read, so the model's fourth row never reaches the shader and
  // the matrix has to be affine.
  if (p.modelMatrix >= 0) g_GL.glUniformMatrix3x4fv(p.modelMatrix, 1, GL_FALSE, model.m);
}

// Makes a program current: negative is the 2D program with the 2D matrices.
void UseQuadProgram(int32_t index) {
  s2DState& s = State();
  if (index < 0) {
    sShaderProgram* p = Program(s.program2D);
    if (!p) return;
    Render::UseProgram(p->glName);
    SetMatrices(*p, g_Render2DProjection, g_Render2DView, g_Render2DModel);
  } else if (sShaderProgram* p = Program(index)) {
    // No matrices are written here: GL keeps uniforms with the program, so it draws with those
    // last set, for example by UseProgramWithMatrices.
    Render::UseProgram(p->glName);
  }
}

// Offsets into the stream buffer of vertices starting at base.
sVertexLayout QuadLayout(uintptr_t base) {
  static_assert(sizeof(sQuadVertex) == 24, "the quad layout has a 24-byte stride");
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 24, base);
  layout.Add(VATTR_TEXCOORD1, VCT_FLOAT, 2, false, 24, base + 12);
  layout.Add(VATTR_COLOR, VCT_UNSIGNED_BYTE, 4, true, 24, base + 20);
  return layout;
}

// There is no colour attribute. Text takes its colour from a uniform, so one cached build can be
// drawn in different colours without a new upload.
sVertexLayout TextLayout(uintptr_t base) {
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 20, base);
  layout.Add(VATTR_TEXCOORD1, VCT_FLOAT, 2, false, 20, base + 12);
  return layout;
}

void UseFontProgram(IFont* font, uint32_t color) {
  sShaderProgram* p = Program(State().programFont);
  if (!p) return;
  Render::UseProgram(p->glName);
  const Color linear = Utils::ColorFromUInt32Linear(color);
  if (p->multiplyColor >= 0) g_GL.glUniform4fv(p->multiplyColor, 1, linear.Data());
  g_TextureManager.Bind(font->texture, 0);
}

// Code points of at most 400 glyphs; a byte that starts no sequence ends
// the text with code point 0.
int32_t DecodeText(const char* text, int32_t length, uint32_t* out) {
  int32_t n = 0, position = 0;
  while (position < length && n < Render2D::kMaxTextGlyphs) {
    int32_t used = 0;
    const uint32_t cp = IFont::GetCodePointFromUTF8(text + position, length - position, &used);
    // The position would not advance from here, so stopping also keeps the loop from running
    // forever.
    if (used <= 0) {
      out[n++] = 0;
      break;
    }
    out[n++] = cp;
    position += used;
  }
  return n;
}

// Writes four vertices and six indices per glyph and returns the glyph count, 0 for a null or
// empty input. The text starts at x = 0 with every quad standing on y = 0, so placement is left to
// the model matrix. Both arrays need room for kMaxTextGlyphs glyphs, since longer text is cut
// there.
int32_t BuildInto(const char* text, IFont* font, float fixedWidth, int32_t length, sTextVertex* vertices,
                  uint16_t* indices) {
  if (!text || !font || length <= 0) return 0;
  uint32_t codePoints[Render2D::kMaxTextGlyphs];
  const int32_t n = DecodeText(text, length, codePoints);
  sGlyph glyphs[Render2D::kMaxTextGlyphs];
  // Rasterising a glyph can grow the atlas and move the glyphs fetched
  // before it: fetch again until a pass leaves the atlas as it was.
  for (int32_t attempt = 0; attempt < 3; ++attempt) {
    const uint32_t generation = font->generation;
    for (int32_t i = 0; i < n; ++i) glyphs[i] = font->GetGlyph(codePoints[i]);
    if (font->generation == generation) break;
  }
  // Fetched after the glyph passes because they may have grown the atlas, and the divisions below
  // need its final size. An empty texture counts as 1 to avoid dividing by zero.
  const sTexture& t = g_TextureManager.GetTexture(font->texture);
  const float W = t.width > 0 ? float(t.width) : 1.0f;
  const float H = t.height > 0 ? float(t.height) : 1.0f;
  const bool kerning = font->IsKerningEnabled() && font->HasKerning();
  float pen = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const sGlyph& g = glyphs[i];
    // Centres the glyph in its cell: with a fixed width of 10 and a glyph 6 wide, the pen moves on
    // by 2.
    if (fixedWidth > 0.0f) pen += (fixedWidth - g.width) * 0.5f;
    if (kerning && i > 0) pen += float(font->GetKerning(glyphs[i - 1].index, g.index));
    const float x0 = pen + g.xOffset, x1 = x0 + g.width;
    const float u0 = g.u, u1 = g.u + g.width / W;
    // Glyph v counts down from the top of the atlas while the texture coordinate counts up. With v
    // = 0.25, a height of 32 and an atlas 256 high, the top is 0.75 and the bottom 0.625.
    const float vTop = 1.0f - g.v, vBottom = 1.0f - g.v - g.height / H;
    sTextVertex* v = vertices + 4 * i;
    v[0] = {x0, 0.0f, 0.0f, u0, vBottom};
    v[1] = {x1, 0.0f, 0.0f, u1, vBottom};
    v[2] = {x1, g.height, 0.0f, u1, vTop};
    v[3] = {x0, g.height, 0.0f, u0, vTop};
    uint16_t* index = indices + 6 * i;
    const uint16_t base = uint16_t(4 * i);
    index[0] = base;
    index[1] = uint16_t(base + 1);
    index[2] = uint16_t(base + 2);
    index[3] = base;
    index[4] = uint16_t(base + 2);
    index[5] = uint16_t(base + 3);
    // Fixed-width text restarts from a multiple of the cell width, so centring and kerning shifts
    // do not add up along the line.
    pen = fixedWidth > 0.0f ? float(i + 1) * fixedWidth : pen + g.advance;
  }
  return n;
}

void DeleteEntryBuffers(sCachedText& e) {
  Render::DeleteBuffer(e.vbo);
  Render::DeleteBuffer(e.ibo);
  e.vbo = e.ibo = 0;
  e.indexCount = 0;
}
}  // namespace

void Render2D_SetTextForIdHook(TextForIdHook hook) { g_TextForId = hook; }

namespace Render2D {
namespace {
// The programs and buffers, made where missing: whoever draws first (a
// menu before the renderer's set-up, a font growing its atlas) finds them.
void MakeResources() {
  // Each resource is tested by itself, so a call made before the shader manager exists still
  // creates the buffers, and a later call adds the programs.
  s2DState& s = State();
  if (g_ShaderManager && s.program2D < 0) {
    sShaderOptions quad;
    quad.SetOption(SHADER_PIXEL_TEXTURE_DIFFUSE, true);
    quad.layout = g_DefaultVertexLayout;
    s.program2D = g_ShaderManager->GetProgram(kUnifiedVertPath, kUnifiedFragPath, quad);
  }
  if (g_ShaderManager && s.programFont < 0) {
    sShaderOptions text;
    text.SetOption(SHADER_PIXEL_TEXTURE_DIFFUSE, true);
    text.SetOption(SHADER_VERTEX_MULTIPLY_COLOR, true);
    text.layout = TextLayout(0);
    s.programFont = g_ShaderManager->GetProgram(kUnifiedVertPath, kFontFragPath, text);
  }
  if (!s.quadIndexBuffer) {
    uint16_t indices[kIndexQuads * 6];
    // Every quad is two triangles sharing the diagonal from corner 0 to corner 2; quad 1 gives 4,
    // 5, 6, 4, 6, 7. Corners must therefore go round the outline in order.
    for (int32_t i = 0; i < kIndexQuads; ++i) {
      const uint16_t base = uint16_t(4 * i);
      const uint16_t quad[6] = {base, uint16_t(base + 1), uint16_t(base + 2),
                                base, uint16_t(base + 2), uint16_t(base + 3)};
      memcpy(indices + 6 * i, quad, sizeof(quad));
    }
    // The element buffer binding belongs to the bound vertex array, so without this the new buffer
    // would be attached to whichever mesh was bound last.
    Render::BindVertexArray(0);
    g_GL.glGenBuffers(1, &s.quadIndexBuffer);
    Render::BindElementBuffer(s.quadIndexBuffer);
    g_GL.glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
  }
  if (!s.streamBuffer) {
    // Only a name is reserved; Stream gives the buffer its storage with each upload.
    g_GL.glGenBuffers(1, &s.streamBuffer);
  }
  RENDER_CHECK_GL();
}

inline void EnsureResources() {
  const s2DState& s = State();
  if (!s.quadIndexBuffer || !s.streamBuffer || s.program2D < 0 || s.programFont < 0) MakeResources();
}

// Puts vertices in the stream buffer (left bound). Each upload orphans the
// storage the draws before it still read, so it never waits for them; the
// driver then draws from its own copy instead of copying client memory and
// scanning client indices on every draw.
bool Stream(const void* data, int32_t bytes) {
  const s2DState& s = State();
  if (!s.streamBuffer || bytes <= 0) return false;
  Render::BindArrayBuffer(s.streamBuffer);
  g_GL.glBufferData(GL_ARRAY_BUFFER, bytes, data, GL_STREAM_DRAW);
  return true;
}

// Quads from the stream with the static quad indices.
void DrawStreamedQuad(const sQuadVertex corners[4]) {
  if (!Stream(corners, 4 * int32_t(sizeof(sQuadVertex)))) return;
  const s2DState& s = State();
  Render::DrawBuffers(s.streamBuffer, s.quadIndexBuffer, QuadLayout(0), 6);
}
}  // namespace

void InitPersistantResources() {
  g_Logger.Printf("Render2D::InitPersistantResources() ...\n");
  MakeResources();
  g_Render2DProjection.SetIdentity();
  g_Render2DView.SetIdentity();
  g_Render2DModel.SetIdentity();
  ResetBatches();
  g_Logger.Printf("Render2D::InitPersistantResources() end\n");
}

// Needs a current GL context, as it deletes buffers. Resetting the names and program indices to
// their unset values lets the next draw create everything again.
void ReleasePersistantResources() {
  s2DState& s = State();
  Render::BindVertexArray(0);
  Render::DeleteBuffer(s.quadIndexBuffer);
  Render::DeleteBuffer(s.streamBuffer);
  s.quadIndexBuffer = s.streamBuffer = 0;
  for (auto& [key, entry] : s.textCache) DeleteEntryBuffers(entry);
  s.textCache.clear();
  s.lastPurge = 0;
  s.program2D = s.programFont = -1;
  ResetBatches();
}

// ---------------------------------------------------------------------------
// Quads

void ResetBatches() {
  s2DState& s = State();
  for (int32_t i = 0; i < s.used; ++i) s.batches[i].count = 0;
  s.used = 0;
  s.batchProgram = -1;
}

// Quads are grouped by texture, so drawing follows the order in which textures first appeared, not
// the order of calls: quads with textures 5, 7, 5 are drawn as 5, 5, 7. Overlapping quads with
// different textures may need a flush between them. The returned batch index is 0 after a full
// batch or table forced a flush.
int32_t BatchQuad(const sQuadVertex corners[4], uint32_t glTexture) {
  s2DState& s = State();
  int32_t index = -1;
  for (int32_t i = 0; i < s.used; ++i)
    if (s.batches[i].texture == glTexture) {
      index = i;
      break;
    }
  const bool full = index >= 0 ? s.batches[index].count + 4 > kBatchLimit : s.used >= kMaxBatches;
  if (full) {
    // Start over at batch 0; the caller's batch program stays for its remaining quads.
    FlushBatches();
    const int32_t program = s.batchProgram;
    ResetBatches();
    s.batchProgram = program;
    index = 0;
    s.used = 1;
  } else if (index < 0) {
    index = s.used++;
    s.batches[index].count = 0;
  }
  sBatch& b = s.batches[index];
  memcpy(b.vertices + b.count, corners, sizeof(sQuadVertex) * 4);
  b.texture = glTexture;
  b.count += 4;
  return index;
}

// Leaves the batches filled: without a ResetBatches afterwards, the next flush draws the same
// quads again.
void FlushBatches() {
  s2DState& s = State();
  if (s.used == 0) return;
  EnsureResources();
  UseQuadProgram(s.batchProgram);
  // Every batch in one upload; each draws from where its vertices start.
  int32_t first[kMaxBatches], vertices = 0;
  for (int32_t i = 0; i < s.used; ++i) {
    const sBatch& b = s.batches[i];
    first[i] = vertices;
    // A batch without a texture takes up a slot but is neither uploaded nor drawn; the loop below
    // must skip by the same test to stay in step with the offsets.
    if (!b.texture || b.count < 4) continue;
    memcpy(s.streamVertices + vertices, b.vertices, sizeof(sQuadVertex) * size_t(b.count / 4 * 4));
    vertices += b.count / 4 * 4;
  }
  if (!Stream(s.streamVertices, vertices * int32_t(sizeof(sQuadVertex)))) return;
  for (int32_t i = 0; i < s.used; ++i) {
    const sBatch& b = s.batches[i];
    if (!b.texture || b.count < 4) continue;
    Render::BindTexture(0, TEXKIND_2D, b.texture);
    // The indices always start at 0, so the batch is selected by moving the attribute offsets.
    // After a first batch of 8 vertices, the second starts at byte 8 x 24 = 192 and uses the same
    // index buffer from its beginning.
    Render::DrawBuffers(s.streamBuffer, s.quadIndexBuffer,
                        QuadLayout(uintptr_t(first[i]) * sizeof(sQuadVertex)), b.count / 4 * 6);
  }
}

// Applies to the whole next flush, including quads batched before this call.
void SetBatchProgram(int32_t programIndex) { State().batchProgram = programIndex < 0 ? -1 : programIndex; }
int32_t GetBatchProgram() { return State().batchProgram; }
int32_t GetBatchCount() { return State().used; }
int32_t GetBatchVertexCount(int32_t batch) {
  const s2DState& s = State();
  return batch >= 0 && batch < s.used ? s.batches[batch].count : 0;
}

void DrawQuad(const sQuadVertex corners[4], uint32_t glTexture, int32_t programIndex) {
  // Has to come before the program is chosen, because the 2D program may not exist until this
  // call.
  EnsureResources();
  UseQuadProgram(programIndex);
  Render::BindTexture(0, TEXKIND_2D, glTexture);
  DrawQuadVertices(corners);
}

void UseProgramWithMatrices(int32_t programIndex, const Matrix4& projection, const Matrix4& view,
                            const Matrix4& model) {
  EnsureResources();
  sShaderProgram* p = Program(programIndex < 0 ? State().program2D : programIndex);
  if (!p) return;
  Render::UseProgram(p->glName);
  SetMatrices(*p, projection, view, model);
}

// Draws with whatever program, matrices and texture are current; UseProgramWithMatrices and a
// texture bind normally come first.
void DrawQuadVertices(const sQuadVertex corners[4]) {
  EnsureResources();
  DrawStreamedQuad(corners);
}

void DrawFullscreenTexture(uint32_t glTexture) {
  // The depth settings stay changed after the call, so a caller that needs depth testing or
  // writing must set them again.
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  EnsureResources();
  sShaderProgram* p = Program(State().program2D);
  if (!p) return;
  Render::UseProgram(p->glName);
  Matrix4 projection;
  // This is the z scale; the corners have z = 0, so it does not move them.
  projection.m[10] = -1.0f;
  SetMatrices(*p, projection, Matrix4(), Matrix4());
  Render::BindTexture(0, TEXKIND_2D, glTexture);
  sQuadVertex corners[4];
  const float xy[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    corners[i].pos = Vector3(xy[i][0], xy[i][1], 0.0f);
    corners[i].uv = Vector2(uv[i][0], uv[i][1]);
    corners[i].color = 0xFFFFFFFFu;
  }
  DrawQuadVertices(corners);
}

// ---------------------------------------------------------------------------
// Text

int32_t BuildTextGeometry(const char* text, IFont* font, float fixedWidth, int32_t length) {
  // The result stays in the shared scratch, read through GetTextVertices and GetTextIndices, and
  // must be used before any other text is built.
  s2DState& s = State();
  return BuildInto(text, font, fixedWidth, length, s.textVertices, s.textIndices);
}

const sTextVertex* GetTextVertices() { return State().textVertices; }
const uint16_t* GetTextIndices() { return State().textIndices; }

uint32_t TextCacheKey(const char* text, float x, float y, int32_t pixelSize) {
  return TextCacheKeyOfHash(Utils::HashString(text), x, y, pixelSize);
}

uint32_t TextCacheKeyOfHash(uint32_t textHash, float x, float y, int32_t pixelSize) {
  uint32_t bx = 0, by = 0;
  memcpy(&bx, &x, 4);
  memcpy(&by, &y, 4);
  auto b = [](uint32_t v, int i) { return (v >> (8 * i)) & 0xFFu; };
  // Adds the matching bytes of x and y, then mixes the sums by 33. For x = 1.0 (0x3F800000), y = 0
  // and size 16, k is 128 x 33 + 16 + 63 = 4303. Swapping x and y gives the same key, which is
  // harmless as the geometry does not contain the position. Unsigned arithmetic wraps, so the sum
  // below cannot overflow into undefined behaviour.
  const uint32_t k = (((b(bx, 0) + b(by, 0)) * 33u + b(bx, 1) + b(by, 1)) * 33u + b(bx, 2) + b(by, 2)) * 33u +
                     uint32_t(pixelSize) + b(bx, 3) + b(by, 3);
  return textHash + k - kKeyBias;
}

namespace {
// Finds or builds the text's buffers, then draws them at x, y. The string itself is not stored:
// font, hash and length identify an entry, so textHash and length must describe the text in shown.
// As the position is part of the key, moving text generally gets a new entry per position, and the
// old ones age out in PurgeTextCache.
void DrawCachedText(IFont* font, uint32_t color, float x, float y, const char* shown, int32_t length,
                    uint32_t textHash) {
  s2DState& s = State();
  const uint32_t key = TextCacheKeyOfHash(textHash, x, y, font->size);
  sCachedText* found = nullptr;
  const auto range = s.textCache.equal_range(key);
  for (auto it = range.first; it != range.second && !found; ++it)
    if (it->second.font == font && it->second.textHash == textHash && it->second.textLength == length)
      found = &it->second;
  if (!found) found = &s.textCache.emplace(key, sCachedText())->second;
  sCachedText& e = *found;
  e.lastUsed = s.lastPurge;
  // Glyphs that moved in the atlas since the build make the geometry stale.
  if (e.indexCount == 0 || e.font != font || e.generation != font->generation) {
    const int32_t n = BuildInto(shown, font, 0.0f, length, s.textVertices, s.textIndices);
    e.font = font;
    e.generation = font->generation;
    e.textHash = textHash;
    e.textLength = length;
    e.indexCount = 6 * n;
    if (n > 0) {
      // Keeps the element buffer bind below from altering some mesh's vertex array.
      Render::BindVertexArray(0);
      if (!e.vbo) g_GL.glGenBuffers(1, &e.vbo);
      if (!e.ibo) g_GL.glGenBuffers(1, &e.ibo);
      Render::BindArrayBuffer(e.vbo);
      g_GL.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(sTextVertex)) * 4 * n, s.textVertices, GL_STATIC_DRAW);
      Render::BindElementBuffer(e.ibo);
      g_GL.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(sizeof(uint16_t)) * 6 * n, s.textIndices,
                        GL_STATIC_DRAW);
    }
  }
  if (e.indexCount == 0) return;
  EnsureResources();
  // Comes after the build, since a font growing its atlas may draw and leave another program and
  // texture bound.
  UseFontProgram(font, color);
  if (sShaderProgram* p = Program(s.programFont)) {
    Matrix4 model;
    model.SetTranslationXYZ(x, y, 0.0f);
    SetMatrices(*p, g_Render2DProjection, g_Render2DView, model);
  }
  // Blending is left enabled with these factors after the draw.
  Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  Render::DrawBuffers(e.vbo, e.ibo, TextLayout(0), e.indexCount);
}
}  // namespace

void DrawText(IFont* font, uint32_t color, float x, float y, const char* text) {
  if (!font || !text) return;
  const char* shown = Localise(text);
  if (!shown || !shown[0]) return;
  DrawCachedText(font, color, x, y, shown, int32_t(strlen(shown)), Utils::HashString(shown));
}

// For callers that already know the length and hash, sparing both computations on each draw. The
// hash should come from Utils::HashString, so that the same text drawn through the other overload
// finds the same entry.
void DrawText(IFont* font, uint32_t color, float x, float y, const char* text, int32_t length,
              uint32_t textHash) {
  if (!font || !text || !text[0] || length <= 0) return;
  // Only an id can have a text of its own; then that text is drawn as any other.
  if (text[0] == '@') {
    const char* shown = Localise(text);
    // The caller's length and hash describe the id, not its replacement, so the other overload
    // measures and hashes the new text.
    if (shown != text) return DrawText(font, color, x, y, shown);
  }
  DrawCachedText(font, color, x, y, text, length, textHash);
}

void DrawTextF(float x, float y, IFont* font, uint32_t color, const char* format, ...) {
  char buffer[kTextFormatSize];
  va_list args;
  va_start(args, format);
  // Longer output is cut to kTextFormatSize - 1 characters. The buffer may vanish after the draw
  // because the cache keeps no pointer to it, but each distinct result gets a cache entry of its
  // own.
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  DrawText(font, color, x, y, buffer);
}

// Skips the cache and uploads on every call, which suits text that changes constantly. The
// caller's matrices replace the 2D ones, and blending stays as the caller set it.
void DrawTextImmediate(const Matrix4& model, const Matrix4& projection, const Matrix4& view, IFont* font,
                       uint32_t color, const char* text) {
  if (!font || !text) return;
  const char* shown = Localise(text);
  if (!shown || !shown[0]) return;
  s2DState& s = State();
  const int32_t n = BuildInto(shown, font, 0.0f, int32_t(strlen(shown)), s.textVertices, s.textIndices);
  if (n == 0) return;
  EnsureResources();
  UseFontProgram(font, color);
  if (sShaderProgram* p = Program(s.programFont)) SetMatrices(*p, projection, view, model);
  // The scratch's indices are the quad pattern: the static quad indices serve.
  if (!Stream(s.textVertices, 4 * n * int32_t(sizeof(sTextVertex)))) return;
  Render::DrawBuffers(s.streamBuffer, s.quadIndexBuffer, TextLayout(0), 6 * n);
}

// Expects a time in milliseconds that normally rises. An entry drawn after a purge at 1000 carries
// 1000 and goes at the first purge later than 1000 + kTextCacheLifeMs, unless drawn again after a
// later purge. If time went back, all entries are dropped, since their stamps would lie in the
// future; the return value reports this.
bool PurgeTextCache(uint32_t nowMs) {
  s2DState& s = State();
  const uint32_t previous = s.lastPurge;
  s.lastPurge = nowMs;
  const bool backwards = nowMs < previous;
  for (auto it = s.textCache.begin(); it != s.textCache.end();) {
    if (backwards || it->second.lastUsed + kTextCacheLifeMs < nowMs) {
      DeleteEntryBuffers(it->second);
      it = s.textCache.erase(it);
    } else {
      ++it;
    }
  }
  return backwards;
}

int32_t GetTextCacheSize() { return int32_t(State().textCache.size()); }

// Swapping with a local map frees the entries and the table's own memory, which clear() may keep.
// It makes no GL call; ReleasePersistantResources is the path that deletes the buffers too.
void DestroyTextCache() {
  std::unordered_multimap<uint32_t, sCachedText> none;
  State().textCache.swap(none);
}
}  // namespace Render2D
