// Screenshots (read on the frame thread, encoded and written on a worker so
// the key never stalls the game) and the map thumbnail the editor saves.
#include "client/scene/screenshots.h"

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "client/entities/entity_client.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/render/vertexbuffer.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "common/collisionworld/collisionworld.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "core/log.h"

// ---------------------------------------------------------------------------
// The screenshot worker

namespace {
constexpr int32_t kMaxSide = 999999;
// The capture being written counts too, so with one in the encoder only three more can wait behind
// it.
constexpr size_t kMaxWaiting = 4;

struct sCapture {
  std::string path;
  // The struct has no destructor and a move only copies this pointer, so ownership goes by hand:
  // the worker frees the buffer after writing, and ScreenCapture frees it when the queue refuses
  // the capture.
  uint8_t* pixels = nullptr;  // RGB rows bottom first, new[]
  int32_t width = 0, height = 0;
};

// One worker for the process, started by the first capture. Captures wait
// in order; the worker writes one at a time.
class CaptureWorker {
 public:
  // The thread has to be joined before the members go: destroying a std::thread that is still
  // joinable ends the process.
  ~CaptureWorker() { Stop(); }

  // Takes over the pixel buffer only when it returns true. On false nothing was stored, and the
  // caller still has to free it.
  bool Queue(sCapture capture) {
    std::unique_lock<std::mutex> lock(mutex);
    if (waiting.size() + (busy ? 1 : 0) >= kMaxWaiting) return false;
    // The thread starts with the first capture, and again with one that comes after Stop, since a
    // joined thread is no longer joinable. stopping must be cleared first, or the new thread would
    // end as soon as the queue ran empty. The new thread blocks on the mutex until this call has
    // queued its capture.
    if (!thread.joinable()) {
      stopping = false;
      thread = std::thread([this] { Run(); });
    }
    waiting.push_back(std::move(capture));
    wake.notify_all();
    return true;
  }

  void WaitPending() {
    std::unique_lock<std::mutex> lock(mutex);
    // An empty queue is not enough: the worker takes a capture out before writing it, so busy
    // covers the file still being encoded.
    done.wait(lock, [this] { return waiting.empty() && !busy; });
  }

  int32_t Pending() {
    std::lock_guard<std::mutex> lock(mutex);
    return int32_t(waiting.size()) + (busy ? 1 : 0);
  }

  // Writes what is queued, then ends the thread.
  void Stop() {
    {
      // The lock is held for the flag only. Joining with it held would deadlock, as the worker
      // needs the mutex to wake and see stopping.
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
      wake.notify_all();
    }
    if (thread.joinable()) thread.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !waiting.empty(); });
      // Stopping alone does not end the loop. The queue is emptied first, so captures accepted
      // before Stop are still written.
      if (waiting.empty()) return;  // stopping with nothing left
      sCapture capture = std::move(waiting.front());
      waiting.pop_front();
      // Set under the same lock as the pop, so Pending never sees a gap: one waiting and idle
      // becomes none waiting and busy, and both count as 1.
      busy = true;
      // Encoding and writing run unlocked, so the frame thread can queue or count captures
      // meanwhile without waiting for the disk.
      lock.unlock();
      // The PNG rows run top-down: SavePNG flips the GL rows while encoding.
      const bool ok = TextureManager::SavePNG(capture.path.c_str(), capture.pixels, capture.width,
                                              capture.height, 24);
      delete[] capture.pixels;
      if (ok)
        g_Logger.Printf("Screenshot written to %s.\n", capture.path.c_str());
      else
        g_Logger.Printf("[Error] ScreenCapture(): cannot write %s\n", capture.path.c_str());
      lock.lock();
      busy = false;
      done.notify_all();
    }
  }

  std::mutex mutex;
  std::condition_variable wake, done;
  std::deque<sCapture> waiting;
  std::thread thread;
  bool busy = false;
  bool stopping = false;
};

CaptureWorker& Worker() {
  // Built on the first call and destroyed at process exit, where the destructor writes whatever is
  // still queued.
  static CaptureWorker worker;
  return worker;
}

bool ReadFailed(const char* function) {
  g_Logger.Printf("[Error] %s(): cannot read framebuffer!\n", function);
  return false;
}
}  // namespace

bool ScreenCapture(const char* path) {
  const sFrameBuffer* top = Render::GetTopFrameBuffer();
  int32_t w = top ? top->width : 0, h = top ? top->height : 0;
  if (w <= 0 || h <= 0 || !path) return ReadFailed("ScreenCapture");
  if (w > kMaxSide) w = kMaxSide;
  if (h > kMaxSide) h = kMaxSide;
  uint8_t* pixels = Render::ReadPixels(READ_RGB, 0, 0, w, h);
  if (!pixels) return ReadFailed("ScreenCapture");
  sCapture capture;
  capture.path = path;
  capture.pixels = pixels;
  capture.width = w;
  capture.height = h;
  // The move leaves the local pixels pointer intact, which is what lets the refused case free the
  // buffer. After a successful call the worker may already have deleted it, so it must not be
  // touched.
  if (!Worker().Queue(std::move(capture))) {
    delete[] pixels;
    g_Logger.Printf("[Warning] ScreenCapture(): %d screenshots are still being written, %s is dropped\n",
                    int32_t(kMaxWaiting), path);
    return false;
  }
  return true;
}

void ScreenCapture_WaitPending() { Worker().WaitPending(); }

int32_t ScreenCapture_Pending() { return Worker().Pending(); }

// ---------------------------------------------------------------------------
// The map thumbnail

namespace {
// An entity is drawn in each pass whose mask and type both match, and later passes paint over
// earlier ones because the depth test is off. A "Wall" with flags 0x11 is outlined in grey by the
// first pass, then filled white by the fourth.
struct sThumbnailPass {
  const char* type;  // null: any type
  uint32_t mask;
  bool white;
};
// Cover, obstacles and sight blockers in grey lines, walls filled white,
// windows and doors in grey lines.
const sThumbnailPass kThumbnailPasses[6] = {
    {nullptr, 0x10u, false}, {nullptr, 4u, false}, {nullptr, 8u, false},
    {"Wall", 1u, true},      {"Window", 1u, false}, {"Dave", 1u, false},
};
constexpr float kGrey = 0.58431375f;

// The flags of the entity's collision slot win over its template's. With neither the result is 0,
// which matches no pass.
uint32_t PhysicsFlagsOf(const Entity_Client& e) {
  if (e.collisionSlot >= 0 && e.collisionWorld)
    if (const CollisionWorld::sEntitySlot* slot = e.collisionWorld->GetSlot(e.collisionSlot)) return slot->flags;
  return e.entityTemplate ? e.entityTemplate->physicsFlags : 0u;
}

const char* TypeNameOf(const Entity_Client& e) {
  const EntityType* type = e.GetEntityType();
  return type && type->name ? type->name : "";
}
}  // namespace

bool Thumbnail_Viewport(float width, float depth, int32_t out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
  if (!(width > 0.0f) || !(depth > 0.0f)) return false;
  const float W = float(kThumbnailWidth), H = float(kThumbnailHeight);
  float vw = W, vh = H;
  // Compares the two aspects by cross-multiplying, then shrinks one side. A 200 x 100 map gives
  // 51200 < 56000, so the height becomes 256 and the viewport is 0, 12, 512, 256. A 100 x 100 map
  // gives 51200 against 28000, so the width becomes 280 and the viewport is 116, 0, 280, 280.
  if (depth * W < width * H)
    vh = (depth * W) / (width * H) * H;
  else
    vw = (width * H) / (depth * W) * W;
  out[2] = int32_t(std::lround(vw));
  out[3] = int32_t(std::lround(vh));
  out[0] = int32_t(std::lround((1.0f - vw / W) * W * 0.5f));
  out[1] = int32_t(std::lround((1.0f - vh / H) * H * 0.5f));
  return true;
}

bool SaveMapThumbnail(const char* path) {
  SceneRenderer* r = SceneRenderer_Get();
  if (!r || !path) return false;
  const float W = float(r->mapInfo.width), D = float(r->mapInfo.height);
  int32_t view[4];
  if (!Thumbnail_Viewport(W, D, view)) {
    g_Logger.Printf("[Error] SaveMapThumbnail(): the map has no area (%d x %d m), no thumbnail for %s\n",
                    r->mapInfo.width, r->mapInfo.height, path);
    return false;
  }
  // The target, made once and kept by the renderer.
  if (r->state->thumbnailFB == 0) r->state->thumbnailFB = Render::CreateFrameBuffer();
  if (r->state->thumbnailTexture == 0 && r->state->thumbnailFB) {
    r->SetupRenderTarget(&r->state->thumbnailTexture, r->state->thumbnailFB, "thumbnailTex", TEXFMT_RGBA8, TEXFILTER_LINEAR,
                         kThumbnailWidth, kThumbnailHeight);
  }
  // The top-down camera over the whole map.
  const Camera saved = r->camera;
  // This is the renderer's live camera, not a copy, so each path from here on must reach the
  // restore at the end.
  Camera& c = r->camera;
  c.position = c.basePosition = Vector3(0.0f, 0.0f, 0.0f);
  c.angles = Vector3(-90.0f, 0.0f, 0.0f);
  Matrix4 rotation;
  rotation.SetFromEulerAngles(-c.angles.x, -c.angles.y, -c.angles.z);
  c.view = rotation;
  // The camera sits at height 0, so the near plane is negative to take in geometry above it as
  // well as below.
  c.zNear = -1000.0f;
  c.zFar = 1000.0f;
  c.frustumLeft = -W * 0.5f;
  c.frustumRight = W * 0.5f;
  // Up in the picture is up on the game's screen (south, as the view's y is
  // -z): the mission cards show the map the way the mission then does.
  c.frustumBottom = -D * 0.5f;
  c.frustumTop = D * 0.5f;
  c.projection.SetOrtho(c.frustumLeft, c.frustumRight, c.frustumBottom, c.frustumTop, c.zNear, c.zFar);

  // State, target, viewport, clear.
  Render::SetDepthTest(false);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(false);
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  if (r->state->thumbnailFB) Render::PushFrameBuffer(r->state->thumbnailFB);
  Render::SetViewport(view[0], view[1], view[2], view[3]);
  // Metres per pixel along each axis, used below to snap positions. A 200 m wide map over 512
  // pixels gives 0.390625.
  const float px = W / float(view[2]), pz = D / float(view[3]);
  Render::SetColorMask(true, true, true, true);
  Render::Clear(1, 0);

  // The passes.
  sShaderProgram* program = g_ShaderManager ? g_ShaderManager->GetProgramByIndex(r->state->flatColorProgram) : nullptr;
  if (program && program->glName) {
    Render::UseProgram(program->glName);
    GameRenderer_SetCameraMatrices(*program, c);
    r->RefreshSceneSource();
    for (const sThumbnailPass& pass : kThumbnailPasses) {
      g_GL.glPolygonMode(GL_FRONT_AND_BACK, pass.white ? GL_FILL : GL_LINE);
      Render::SetLineWidth(1.0f);
      const float colour[4] = {pass.white ? 1.0f : kGrey, pass.white ? 1.0f : kGrey, pass.white ? 1.0f : kGrey,
                               1.0f};
      if (program->multiplyColor >= 0) g_GL.glUniform4fv(program->multiplyColor, 1, colour);
      for (Entity_Client* e = r->sceneSource.entities ? r->sceneSource.entities->FirstOwner() : nullptr; e;
           e = e->clientNode.NextOwner()) {
        if (!(PhysicsFlagsOf(*e) & pass.mask)) continue;
        if (pass.type && strcmp(TypeNameOf(*e), pass.type) != 0) continue;
        if (!e->entityTemplate || e->entityTemplate->hideInGame || e->renderInstances.IsEmpty()) continue;
        Matrix3x4 rows;
        e->GetWorldMatrix3x4(rows);
        // Whole pixels, so thin lines do not shimmer between saves.
        rows.m[3] = std::round(rows.m[3] / px) * px;
        // m[3] and m[11] are the x and z translations of the row-major 3x4 matrix; the height in
        // m[7] does not show from straight above. At 0.390625 m per pixel, 10 m is 25.6 pixels,
        // which rounds to 26 and gives 10.15625 m.
        rows.m[11] = std::round(rows.m[11] / pz) * pz;
        if (program->modelMatrix >= 0) g_GL.glUniformMatrix3x4fv(program->modelMatrix, 1, GL_FALSE, rows.m);
        for (int32_t slot : e->renderInstances) {
          const RenderInstance3D* instance = r->GetRenderInstance(slot);
          if (!instance || !instance->vertexBuffer || !instance->vertexBuffer->vao) continue;
          const VertexBuffer& mesh = *instance->vertexBuffer;
          Render::DrawVertexArray(mesh.vao, mesh.ibo != 0, 0, mesh.drawCount, instance->primitive, 1);
        }
      }
    }
  }

  // Read back and write.
  bool written = false;
  // Reads the whole target rather than the viewport, so the image is 512 x 280 for any map shape,
  // margins included. It has to come before the pop, while the thumbnail's framebuffer is still
  // bound.
  if (uint8_t* pixels = Render::ReadPixels(READ_RGB, 0, 0, kThumbnailWidth, kThumbnailHeight)) {
    written = TextureManager::SavePNG(path, pixels, kThumbnailWidth, kThumbnailHeight, 24);
    delete[] pixels;
    if (!written) g_Logger.Printf("[Error] SaveMapThumbnail(): cannot write %s\n", path);
  } else {
    ReadFailed("SaveMapThumbnail");
  }

  // Restore.
  if (r->state->thumbnailFB) Render::PopFrameBuffer();
  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LESS);
  Render::SetDepthWrite(true);
  // The last pass draws in line mode, so without this everything drawn afterwards would come out
  // as outlines.
  g_GL.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  Render::SetLineWidth(1.0f);
  r->camera = saved;
  return written;
}
