// Client effects: equipment FX spawned on the client (particles, debris
// entities, a sprite animation), the in-map step that runs and frees sprite
// effects and particle systems, the history of drawn lines and the co-op
// drawings relayed by the server. Drawings come from other processes: every
// index, count and point is checked before it is stored.
#include "client/game_client_effects.h"

#include <cmath>

#include "client/entities/entity_client.h"
#include "client/entities/light_client.h"
#include "client/game_client.h"
#include "client/path/plannedpath.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/renderfx.h"
#include "client/render/textureanimation.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/particlesystem.h"
#include "client/sound/soundmanager.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/log.h"
#include "core/random.h"
#include "core/ratelimit.h"
#include "common/objectlibrary/objectlibrary.h"

// Turns effect descriptions and other players' strokes into things the renderer shows. SpawnFX
// fills particle, entity and sprite effects, and GameClient_UpdateEffects later steps the sprites
// and particles and unlinks finished sprites. Lines go into the lineHistory ring, where
// PushLineHistory and Net_DrawingReceived take slots through the same counter, so either can
// overwrite the other's oldest line. Received points are kept here per sender, because a stroke
// arrives in chunks and its ribbon is filled from this table.
Vector3 g_CoopDrawingPoints[kDrawingPlayers][kDrawingPoints];

namespace {
constexpr float kSpriteLift = 0.05f;  // m above the FX point, off the floor
constexpr float kZoomSpriteGrowth = 1.2f;
constexpr float kPencilHeightScale = 0.25f;
constexpr float kPencilPitchMin = 0.7f, kPencilPitchMax = 1.3f;
constexpr int32_t kSpriteDefaultMs = 1000;  // a still sprite without a flip-book
constexpr uint32_t kFaultDrawing = 0;
constexpr float kDegreesToRadians = 3.14159265358979f / 180.0f;

LogRateLimiter<8> g_DrawingFaults;

// The drawing warnings pass the same fault kind, so for one sender the limiter cannot tell them
// apart.
bool ShouldLogDrawingFault(const GameClient* client, int32_t sender) {
  return g_DrawingFaults.Allow(uint64_t(uint32_t(sender)), kFaultDrawing, uint64_t(uint32_t(client->clientTime)), 1000);
}

// At 90 degrees c is 0 and s is 1, so local z turns to world +x and local x to world -z.
Matrix3 YawRotation(float degrees) {
  const float a = degrees * kDegreesToRadians;
  const float c = std::cos(a), s = std::sin(a);
  // Columns are the local axes: a turn about the vertical axis.
  return Matrix3{{c, 0.0f, s, 0.0f, 1.0f, 0.0f, -s, 0.0f, c}};
}

// Hash 0 means that no animation is named. The first entry with a matching hash wins.
const sRenderObject2D* FindSpriteAnimation(uint32_t hash) {
  if (!g_ObjectLibrary || hash == 0) return nullptr;
  for (const sRenderObject2D* a : g_ObjectLibrary->spriteAnimations)
    if (a->name.hash == hash) return a;
  return nullptr;
}

// The GPU copy of count vertices between two line buffers.
void CopyVertices(VertexBuffer* to, const VertexBuffer* from, int32_t count) {
  // The source's stride sizes the copy for both buffers, so their vertex layouts must agree.
  const int32_t stride = from->layout.GetStride();
  if (!to->vbo || !from->vbo || stride <= 0 || count <= 0) return;
  g_GL.glBindBuffer(GL_COPY_READ_BUFFER, from->vbo);
  g_GL.glBindBuffer(GL_COPY_WRITE_BUFFER, to->vbo);
  g_GL.glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, GLsizeiptr(stride) * count);
  g_GL.glBindBuffer(GL_COPY_READ_BUFFER, 0);
  g_GL.glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}
}  // namespace

// ---------------------------------------------------------------------------
// Spawning

void GameClient::SpawnFX(const Vector3& position, const Matrix3& rotation, const sFXParams& fx) {
  if (fx.particles.hash != 0 && g_ObjectLibrary && g_GameRenderer) {
    const sParticleTemplate* particles = g_ObjectLibrary->GetParticleTemplateByHash(fx.particles);
    if (ParticleSystem* system = g_GameRenderer->effects.GetParticleSystem(CreateParticles(particles))) {
      for (int32_t r = 0; r < 3; ++r) {
        // The rotation is stored row by row: row 1, column 2 comes from m[5]. The fourth column
        // takes the position.
        for (int32_t c = 0; c < 3; ++c) system->worldTransform[r][c] = rotation.m[r * 3 + c];
      }
      system->worldTransform[0][3] = position.x;
      system->worldTransform[1][3] = position.y;
      system->worldTransform[2][3] = position.z;
      system->moved = 1;
    }
  }

  const int32_t n = fx.numEntities < 0 ? 0 : (fx.numEntities > sFXParams::kMaxEntities ? sFXParams::kMaxEntities : fx.numEntities);
  for (int32_t i = 0; i < n; ++i) {
    const char* name = fx.entities[i].text;
    // An empty name skips its slot without ending the list.
    if (!name || !name[0]) continue;
    Entity_Client* e = CreateEntity(name, nullptr, true);
    if (!e) continue;
    Vector3 at = position;
    // The template's height replaces the effect's y instead of adding to it: with y 2 and
    // initialHeight 1.5 the entity stands at 1.5. Zero keeps the effect's height.
    if (e->entityTemplate && e->entityTemplate->initialHeight != 0.0f) at.y = e->entityTemplate->initialHeight;
    // The random yaw multiplies from the left, so it turns the already rotated entity about the
    // world's vertical axis, not its own.
    const Matrix3 turn = fx.randRotation[i] ? YawRotation(Random_FloatSigned() * 360.0f) * rotation : rotation;
    // Placed before Init, so that Init finds the final transform.
    e->SetTransform(e->GetScale(), at, turn);
    e->Init();
    if (e->IsOfType(Light_Client::s_EntityType)) static_cast<Light_Client*>(e)->spawnedByEffect = 1;
  }

  if (fx.anim2D.hash != 0) {
    const sRenderObject2D* animation = FindSpriteAnimation(fx.anim2D.hash);
    // An effect is taken only once the animation is found, so an unknown hash uses up nothing.
    RenderFX* effect = animation ? CreateRenderFX() : nullptr;
    if (effect) {
      effect->type = RenderFX::TYPE_SPRITE;
      effect->sprite.InitFromDesc(*animation);
      effect->sprite.position = position + Vector3(0.0f, kSpriteLift, 0.0f);
      effect->sprite.scale = 1.0f;
      const uint32_t billboard = RenderInstance2D::FLAG_BILLBOARD_RIGHT | RenderInstance2D::FLAG_BILLBOARD_SECOND;
      // With neither billboard flag the sprite lies flat, spanned by the world's x and z axes.
      if (!(effect->sprite.flags & billboard)) effect->sprite.SetAxes(Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f));
      const int32_t length = effect->sprite.animation ? effect->sprite.animation->GetTotalTime() : 0;
      effect->duration = length > 0 ? length : kSpriteDefaultMs;
      if (effect->sprite.animation) effect->sprite.animation->playing = 1;
      effect->state = RenderFX::STATE_NEW;
      effect->sprite.dirty = 1;
    }
  }
}

// ---------------------------------------------------------------------------
// The in-map step

void GameClient_UpdateEffects(GameClient*, int32_t gameMs, int32_t frameMs) {
  GameRenderer* renderer = g_GameRenderer;
  if (!renderer) return;
  EffectPools& pools = renderer->effects;
  // At zoomFactor 0.5 sprites are built 1.6 times their size; at 0 they keep it.
  const float growth = 1.0f + kZoomSpriteGrowth * (g_GameRenderer ? g_GameRenderer->zoomFactor : 0.0f);
  for (LinkedList<RenderFX>* node = pools.activeRenderFX.first; node;) {
    // Read before the effect can be unlinked, which takes this node out of the list.
    LinkedList<RenderFX>* next = node->Next();
    RenderFX* effect = node->owner;
    // An effect that finishes during Update stays listed until the next step, which unlinks it
    // here.
    if (effect->state == RenderFX::STATE_FINISHED) {
      // Unlinked is free: the pool hands it out again.
      effect->Unlink();
    } else {
      RenderInstance2D& sprite = effect->sprite;
      sprite.dirty = 1;
      // Larger while its corners are built, so a far camera still sees it.
      sprite.width *= growth;
      sprite.height *= growth;
      effect->Update(gameMs);
      // Undoes the growth, which would otherwise compound with every step. Dividing, rather than
      // restoring a saved size, keeps a size change made by Update.
      sprite.width /= growth;
      sprite.height /= growth;
      sprite.dirty = 1;
    }
    node = next;
  }
  // The freeze holds back particle systems only; sprite effects have already been stepped.
  if (!renderer->particlesFrozen)
    pools.UpdateParticleSystems(float(gameMs) * 0.001f, float(frameMs) * 0.001f);
}

// ---------------------------------------------------------------------------
// Line history

void GameClient_CreateLineHistoryBuffers(GameClient* client) {
  for (sLineHistory& record : client->lineHistory) {
    // A repeated call keeps existing buffers and the lines in them.
    if (record.buffer) continue;
    // Ribbon vertices, as the path pass draws them.
    record.buffer = new VertexBuffer;
    sVertexLayout layout = {};
    layout.Add(VATTR_POSITION, VCT_FLOAT, 4, false, 0);
    layout.Add(VATTR_NORMAL, VCT_FLOAT, 2, false, 0);
    record.buffer->Create(layout, sLineHistory::kVertices, nullptr, 0, true);
    // CopyVertices and later users need the layout, so it is filled in if Create left it empty.
    if (record.buffer->layout.count == 0) record.buffer->layout = layout;
  }
}

void GameClient_FreeLineHistoryBuffers(GameClient* client) {
  for (sLineHistory& record : client->lineHistory) {
    delete record.buffer;
    // The reset clears the freed pointer, so freeing twice does no harm and the buffers can be
    // made again.
    record = sLineHistory();
  }
}

void GameClient::PushLineHistory(const VertexBuffer* source, int32_t vertexCount) {
  sLineHistory& record = lineHistory[uint32_t(lineHistoryCount) % kLineHistory];
  lineHistoryCount = (lineHistoryCount + 1) & 0x7FFFFFFF;
  record.playerIndex = connection.ownPlayerIndex;
  record.time = clientTime;
  // If the slot held an open co-op stroke, this closes it, and that player's next chunk takes
  // another slot.
  record.active = 0;
  int32_t count = vertexCount < 0 ? 0 : (vertexCount > sLineHistory::kVertices ? sLineHistory::kVertices : vertexCount);
  if (source && record.buffer) CopyVertices(record.buffer, source, count);
  // Without a source the slot is still used up, but holds no vertices.
  if (!source) count = 0;
  record.vertexCount = count;
}

// ---------------------------------------------------------------------------
// Co-op drawings

void Drawing_WriteChunk(BitPacker* out, bool end, uint32_t offset, const Vector3* points, int32_t count) {
  out->WriteBit(end);
  if (end) return;
  out->WriteVarUInt(offset);
  out->WriteVarUInt(uint32_t(count < 0 ? 0 : count));
  for (int32_t i = 0; i < count; ++i) {
    // Only x and z travel, 64 bits a point; the receiver sets y to 0 and checks for those 64 bits
    // before each read.
    out->WriteFloatRaw(points[i].x);
    out->WriteFloatRaw(points[i].z);
  }
}

void GameClient::Net_DrawingReceived(BitPacker* in) {
  const int32_t sender = int32_t(in->ReadBits(8));
  const bool end = in->ReadBit();
  // Checked before either value is used, since a failed read makes both meaningless.
  if (in->readError) return;
  if (sender == connection.ownPlayerIndex) return;
  if (sender < 0 || sender >= kDrawingPlayers) {
    if (ShouldLogDrawingFault(this, sender))
      g_Logger.Printf("[Warning] GameClient::Net_DrawingReceived() dropped a drawing of player %d\n", sender);
    return;
  }

  sLineHistory* record = nullptr;
  // An open stroke of this sender goes on in its own record; otherwise the next ring slot is
  // taken.
  for (sLineHistory& r : lineHistory)
    if (r.active && r.playerIndex == sender) {
      record = &r;
      break;
    }
  if (!record) {
    record = &lineHistory[uint32_t(lineHistoryCount) % kLineHistory];
    lineHistoryCount = (lineHistoryCount + 1) & 0x7FFFFFFF;
    record->active = 0;
  }
  record->playerIndex = sender;
  record->time = clientTime;
  if (end) {
    // The vertices stay, and the time just set is that of the stroke's end.
    record->active = 0;
    return;
  }

  const uint64_t offset = in->ReadVarUInt();
  const uint64_t count = in->ReadVarUInt();
  if (in->readError) {
    if (ShouldLogDrawingFault(this, sender))
      g_Logger.Printf("[Warning] GameClient::Net_DrawingReceived() broken chunk of player %d\n", sender);
    return;
  }
  // Past the table nothing is stored (end - offset would be negative).
  const uint64_t last = offset + count < uint64_t(kDrawingPoints) ? offset + count : uint64_t(kDrawingPoints);
  // Offset 790 with count 20 gives last 800, so ten points are stored. A zero count, an offset
  // past the table or a sum that wraps round 64 bits all return here.
  if (offset >= last) return;
  Vector3* table = g_CoopDrawingPoints[sender];
  int32_t stored = 0;
  bool faulty = false;
  for (uint64_t i = offset; i < last; ++i) {
    if (in->BitsLeft() < 64) {
      faulty = true;
      break;
    }
    const float x = in->ReadFloatRaw();
    const float z = in->ReadFloatRaw();
    // A point off the map ends the chunk, but the points before it are kept and drawn.
    if (!GameCommon::Net_InMap2D(x, z)) {
      faulty = true;
      break;
    }
    table[i] = Vector3(x, 0.0f, z);
    ++stored;
  }
  if (faulty && ShouldLogDrawingFault(this, sender))
    g_Logger.Printf("[Warning] GameClient::Net_DrawingReceived() chunk of player %d cut after %d points\n", sender,
                    stored);
  if (stored == 0) return;
  const int32_t first = int32_t(offset);
  // Offset 40 with 10 stored points gives first 40 and stop 50; stop counts from the table's
  // start, not the chunk's.
  const int32_t stop = first + stored;
  PlannedPath_FillRenderBuffer(table, record->buffer, stop, first);
  record->vertexCount = record->buffer ? record->buffer->drawCount : 0;
  // The pencil sounds once a stroke, on its first stored chunk, so active must not be set before
  // this test.
  if (!record->active) {
    SoundManager::sPlayParams params;
    params.volume = 1.0f;
    params.pitch = kPencilPitchMin + (kPencilPitchMax - kPencilPitchMin) * Random_Float();
    // The sound sits at a quarter of the camera's height: 5 for a camera at 20.
    const Vector3 at(table[first].x, mainCamera.position.y * kPencilHeightScale, table[first].z);
    SoundManager::Play(sHashedString("gui_pencil_write", false), 0, 0, params, &at);
    ++drawingSoundsPlayed;
  }
  record->active = 1;
}
