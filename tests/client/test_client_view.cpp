// The client's view without a device: both cameras against the window, the
// map and the GUI's size, picking rays, mouse look and the free camera.
#include "client_test_support.h"

#include <cmath>
#include <memory>

#include "client/scene/gamerenderer.h"
#include "client/editor/editor.h"
#include "platform/os_window.h"

using namespace cltest;

namespace {
class ClientView : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    Defer([] { delete g_Editor; });  // one a test opened goes before the client
    savedW = g_OSWindow.clientWidth;
    savedH = g_OSWindow.clientHeight;
    savedInactive = g_OSWindow.inactive;
    g_OSWindow.inactive = false;
    Window(1024, 768);
    g_FogOfWarReveal = 0;
    if (!g_GUIManager || !g_GUIManager->root) g_GameGUI->Init();
  }
  void TearDown() override {
    if (map) {
      client->map = nullptr;
      map.reset();
    }
    g_OSWindow.clientWidth = savedW;
    g_OSWindow.clientHeight = savedH;
    g_OSWindow.inactive = savedInactive;
    g_FogOfWarReveal = 0;
    ClientFixture::TearDown();
  }
  void Window(int32_t w, int32_t h) {
    g_OSWindow.clientWidth = w;
    g_OSWindow.clientHeight = h;
  }
  // A camera straight over (x, z) at height y, still, inside roomy bounds.
  void Place(float x, float y, float z, float maxHeight = 200.0f) {
    Camera& c = client->mainCamera;
    c.position = c.basePosition = Vector3(x, y, z);
    c.velocity = Vector3();
    c.moveMin = Vector3(-100.0f, 1.0f, -100.0f);
    c.moveMax = Vector3(100.0f, maxHeight, 100.0f);
  }
  // A map of that size as the client's current one.
  void UseMap(int32_t width, int32_t height) {
    map = std::make_unique<Map>("view_test.xml");
    map->terrainWidth = width;
    map->terrainHeight = height;
    client->map = map.get();
  }
  // Where a world point shows on the viewport (pixels from the bottom-left).
  Vector2 Project(const Vector3& p) const {
    const Camera& c = client->mainCamera;
    const Matrix4 m = c.projection * c.view;
    float clip[4];
    for (int r = 0; r < 4; ++r) clip[r] = m.m[4 * r] * p.x + m.m[4 * r + 1] * p.y + m.m[4 * r + 2] * p.z + m.m[4 * r + 3];
    const int32_t* v = client->viewport;
    return Vector2(float(v[0]) + (clip[0] / clip[3] + 1.0f) * 0.5f * float(v[2]),
                   float(v[1]) + (clip[1] / clip[3] + 1.0f) * 0.5f * float(v[3]));
  }

  std::unique_ptr<Map> map;
  int32_t savedW = 0, savedH = 0;
  bool savedInactive = false;
};

// Distance of a point from the line through o along unit d.
float DistanceFromRay(const Vector3& o, const Vector3& d, const Vector3& p) {
  const Vector3 w = p - o;
  return (w - d * Dot(w, d)).Length();
}
}  // namespace

TEST_F(ClientView, TheHudFollowsTheWindowShapeAroundTheGuisReferenceSize) {
  const int32_t W0 = g_GUIManager->configWidth, H0 = g_GUIManager->configHeight;
  ASSERT_GT(W0, 0);
  ASSERT_GT(H0, 0);
  struct Case {
    int32_t w, h;
    int32_t guiW, guiH;
  } cases[] = {
      {2000, 1000, int32_t(std::trunc(float(H0) * 2.0f)), H0},          // wide: the reference height
      {1024, 768, W0, int32_t(std::trunc(float(W0) / (1024.0f / 768.0f)))},  // 4:3: the reference width
  };
  for (const Case& c : cases) {
    Window(c.w, c.h);
    client->UpdateCamera(0);
    EXPECT_EQ(client->viewport[2], c.w);
    EXPECT_EQ(client->viewport[3], c.h);
    EXPECT_EQ(g_GUIManager->guiWidth, c.guiW) << c.w << "x" << c.h;
    EXPECT_EQ(g_GUIManager->guiHeight, c.guiH) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(GUI::Item::s_MarginX, float(c.guiW - W0) / 2);
    EXPECT_FLOAT_EQ(GUI::Item::s_MarginY, float(c.guiH - H0) / 2);
    const Camera& hud = client->hudCamera;
    EXPECT_FLOAT_EQ(hud.frustumRight, float(c.guiW) / 2);
    EXPECT_FLOAT_EQ(hud.frustumBottom, -float(c.guiH) / 2);
    EXPECT_FLOAT_EQ(hud.zNear, -1.0f);
    EXPECT_FLOAT_EQ(hud.zFar, 1.0f);
    EXPECT_FLOAT_EQ(client->mainCamera.aspect, float(c.w) / float(c.h));
  }
}

TEST_F(ClientView, NearAndFarPlanesFollowTheHeightAndTheBounds) {
  struct Case {
    float height, maxHeight, zNear, zFar;
  } cases[] = {
      {5.0f, 40.0f, 3.0f, 100.0f},        // never in front of or behind the camera
      {50.0f, 40.0f, 40.0f, 100.0f},      // ten metres under the camera
      {50.0f, 500.0f, 40.0f, 510.0f},     // past the highest point it may climb to
      {50.0f, 5000.0f, 40.0f, 3000.0f},   // but no further than 3 km
  };
  for (const Case& c : cases) {
    Place(0.0f, c.height, 0.0f, c.maxHeight);
    client->UpdateCamera(0);
    const Camera& cam = client->mainCamera;
    EXPECT_NEAR(cam.zNear, c.zNear, 1e-4f) << c.height;
    EXPECT_FLOAT_EQ(cam.zFar, c.zFar) << c.maxHeight;
    const float half = std::tan(cam.fov * 3.14159265f / 360.0f) * cam.zNear;
    EXPECT_NEAR(cam.frustumTop, half, 1e-5f);
    EXPECT_NEAR(cam.frustumRight, half * 1024.0f / 768.0f, 1e-5f);
    EXPECT_EQ(cam.tiltByHeight, 1);
  }
}

TEST_F(ClientView, AWindowWithoutSizeOrABrokenCameraKeepsTheLastProjection) {
  Place(0.0f, 60.0f, 0.0f);
  client->UpdateCamera(0);
  const Matrix4 before = client->mainCamera.projection;
  const int32_t viewportW = client->viewport[2];

  Window(1024, 0);  // minimised
  client->UpdateCamera(16);
  EXPECT_EQ(client->viewport[2], viewportW);
  EXPECT_EQ(client->viewport[3], 768);

  Window(1024, 768);
  client->mainCamera.fov = NAN;
  client->UpdateCamera(16);
  client->mainCamera.fov = 0.0f;  // a frustum of no height
  client->UpdateCamera(16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(client->mainCamera.projection.m[i], before.m[i]) << i;
    EXPECT_TRUE(std::isfinite(client->mainCamera.projection.m[i]));
  }
}

TEST_F(ClientView, PickingRaysGoThroughWhatTheScreenShows) {
  Place(3.0f, 60.0f, -4.0f);
  client->mainCamera.angles = Vector3(-70.0f, 20.0f, 0.0f);
  client->UpdateCamera(0);
  Vector3 position, forward;
  client->mainCamera.GetBasisVectors(&position, &forward, nullptr, nullptr);

  const Vector3 centre = client->GetScreenRayDirection(512.0f, 384.0f);
  EXPECT_NEAR(centre.Length(), 1.0f, 1e-5f);
  EXPECT_NEAR(centre.x, forward.x, 1e-4f);
  EXPECT_NEAR(centre.y, forward.y, 1e-4f);
  EXPECT_NEAR(centre.z, forward.z, 1e-4f);

  const Vector3 points[] = {{0.0f, 0.0f, 0.0f}, {7.5f, 0.0f, -12.0f}, {-10.0f, 2.0f, 3.0f}, {40.0f, -5.0f, 90.0f}};
  for (const Vector3& p : points) {
    const Vector2 s = Project(p);
    const Vector3 d = client->GetScreenRayDirection(s.x, s.y);
    EXPECT_LT(DistanceFromRay(client->mainCamera.position, d, p), 1e-4f) << p.x << " " << p.z;
  }

  // The mouse: the ray through the cursor, its point on the ground, the
  // cursor outside the window on its edge.
  const Vector3 middle = position + centre * (-position.y / centre.y);
  const Vector3 target = middle + Vector3(1.5f, 0.0f, -1.0f);
  g_InputState.mouseX = Project(target).x;
  g_InputState.mouseY = Project(target).y;
  Vector3 ground;
  ASSERT_TRUE(client->GetMouseGroundPoint(&ground));
  EXPECT_NEAR(ground.x, target.x, 1e-3f);
  EXPECT_NEAR(ground.z, target.z, 1e-3f);
  uint32_t selected = 7;
  ASSERT_TRUE(GameClient_DebugCursor(&ground, &selected));
  EXPECT_EQ(selected, 0u);

  g_InputState.mouseX = -300.0f;
  g_InputState.mouseY = 5000.0f;
  Vector3 origin, outside;
  client->GetMouseRay(&origin, &outside);
  const Vector3 corner = client->GetScreenRayDirection(0.0f, 768.0f);
  EXPECT_EQ(origin, client->mainCamera.position);
  EXPECT_NEAR((outside - corner).Length(), 0.0f, 1e-6f);

  // Looking up, the ground is never met: the server is told nothing.
  client->mainCamera.angles = Vector3(30.0f, 0.0f, 0.0f);
  client->UpdateCamera(0);
  g_InputState.mouseX = 512.0f;
  g_InputState.mouseY = 384.0f;
  EXPECT_FALSE(client->GetMouseGroundPoint(&ground));
  EXPECT_FALSE(GameClient_DebugCursor(&ground, &selected));

  // No viewport, no direction.
  client->viewport[2] = 0;
  EXPECT_EQ(client->GetScreenRayDirection(10.0f, 10.0f), Vector3());
}

TEST_F(ClientView, MouseLookReadsTheCursorFromTheCentreAndKeepsItInTheWindow) {
  client->SetMouseLook(true);
  EXPECT_TRUE(client->mouseLook);
  EXPECT_TRUE(g_GameRenderer->mouseLook);
  struct Case {
    float x, y;  // from the bottom-left, as the input has it
    int32_t dx, dy;
  } cases[] = {
      {542.0f, 394.0f, 30, 10},
      {-50.0f, 384.0f, -512, 0},    // left of the window: its edge
      {512.0f, 9000.0f, 0, 384},    // above it
  };
  for (const Case& c : cases) {
    g_InputState.mouseX = c.x;
    g_InputState.mouseY = c.y;
    client->UpdateCamera(16);
    EXPECT_EQ(client->mouseLookDelta[0], c.dx) << c.x;
    EXPECT_EQ(client->mouseLookDelta[1], c.dy) << c.y;
  }
  client->SetMouseLook(false);
  EXPECT_FALSE(g_GameRenderer->mouseLook);
}

TEST_F(ClientView, TheFreeCameraLandsAtEyeHeightAndGoesBackOverTheMap) {
  UseMap(40, 30);
  Place(0.0f, 50.0f, 0.0f, 60.0f);
  client->UpdateCamera(0);
  const Vector3 boundsMin = client->mainCamera.moveMin, boundsMax = client->mainCamera.moveMax;
  g_InputState.mouseX = Project(Vector3(4.0f, 0.0f, 2.0f)).x;
  g_InputState.mouseY = Project(Vector3(4.0f, 0.0f, 2.0f)).y;

  client->ToggleFreeCamera();
  Camera& c = client->mainCamera;
  EXPECT_TRUE(client->freeCamera);
  EXPECT_TRUE(client->mouseLook);
  EXPECT_EQ(g_FogOfWarReveal, 1);
  EXPECT_NEAR(c.position.x, 4.0f, 1e-3f);
  EXPECT_FLOAT_EQ(c.position.y, 1.8f);
  EXPECT_NEAR(c.position.z, 2.0f, 1e-3f);
  EXPECT_EQ(c.fov, 90.0f);
  EXPECT_EQ(c.zNear, 0.01f);
  EXPECT_EQ(c.zFar, 100.0f);
  client->UpdateCamera(16);
  EXPECT_EQ(c.moveMax.x, 9999.0f);
  EXPECT_EQ(c.tiltByHeight, 0);
  EXPECT_EQ(c.zNear, 0.01f);  // the free camera keeps its planes

  // Walked far outside the map, then off: back inside 0.3846154 of its size.
  c.position = c.basePosition = Vector3(500.0f, 7.0f, -800.0f);
  client->ToggleFreeCamera();
  EXPECT_FALSE(client->freeCamera);
  EXPECT_FALSE(client->mouseLook);
  EXPECT_EQ(g_FogOfWarReveal, 0);
  EXPECT_FLOAT_EQ(c.position.x, 0.3846154f * 40.0f);
  EXPECT_FLOAT_EQ(c.position.y, 7.0f);
  EXPECT_FLOAT_EQ(c.position.z, -0.3846154f * 30.0f);
  client->UpdateCamera(16);
  EXPECT_EQ(c.moveMin, boundsMin);
  EXPECT_EQ(c.moveMax, boundsMax);
  EXPECT_EQ(c.tiltByHeight, 1);

  // The model viewer keeps the reveal as it is.
  client->flags |= GAMECLIENT_MODEL_VIEWER;
  client->ToggleFreeCamera();
  client->ToggleFreeCamera();
  EXPECT_EQ(g_FogOfWarReveal, 0);
}

// Near the top of the zoom the camera's bounds close in on the map's middle
// and pull a camera outside them back in: as far in the same time whatever
// the frame rate, and not at all in no time.
TEST_F(ClientView, ThePullToTheMapsMiddleAtTheTopOfTheZoomGoesByTimeNotByFrames) {
  UseMap(40, 30);
  const auto after = [&](int32_t frames, int32_t ms) {
    Place(15.0f, 1000.0f, -12.0f, 1000.0f);
    for (int32_t i = 0; i < frames; ++i) client->UpdateCamera(ms);
    return client->mainCamera.basePosition;
  };
  const Vector3 still = after(3, 0);
  EXPECT_EQ(still.x, 15.0f);
  EXPECT_EQ(still.z, -12.0f);
  // 64 ms of pull at 125, 60 and 30 frames a second.
  const Vector3 fast = after(8, 8), usual = after(4, 16), slow = after(2, 32);
  EXPECT_LT(usual.x, 14.0f) << "pulled in";
  EXPECT_GT(usual.z, -11.0f) << "pulled in";
  for (const Vector3& p : {fast, slow}) {
    EXPECT_NEAR(p.x, usual.x, 1e-3f);
    EXPECT_NEAR(p.z, usual.z, 1e-3f);
  }
}

TEST_F(ClientView, TheEditorsCameraIsTakenAndStartsOverItsView) {
  new Editor();
  g_Editor->camera.position = g_Editor->camera.basePosition = Vector3(0.00005f, -0.00005f, 0.0f);
  const float rect[4] = {-10.0f, 4.0f, 30.0f, 24.0f};
  for (int i = 0; i < 4; ++i) g_Editor->viewRect[i] = rect[i];
  const int32_t editorViewport[4] = {200, 0, 824, 768};
  for (int i = 0; i < 4; ++i) g_Editor->viewport[i] = editorViewport[i];
  client->UpdateCamera(16);
  EXPECT_EQ(client->mainCamera.position, Vector3(10.0f, 50.0f, 14.0f));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(client->viewport[i], editorViewport[i]);
  // The editor's projection is its own.
  EXPECT_EQ(client->mainCamera.aspect, g_Editor->camera.aspect);
  // The editor hears its map from 25 m over the middle of what it shows.
  client->StartSound();  // as once the menus are up
  client->UpdateListener(33);
  float listener[3] = {};
  alGetListenerfv(AL_POSITION, listener);
  EXPECT_EQ(listener[0], 10.0f);
  EXPECT_EQ(listener[1], 25.0f);
  EXPECT_EQ(listener[2], 14.0f);

  // Once placed it is the editor's to move.
  g_Editor->camera.position = g_Editor->camera.basePosition = Vector3(1.0f, 30.0f, 2.0f);
  client->UpdateCamera(16);
  EXPECT_EQ(client->mainCamera.position, Vector3(1.0f, 30.0f, 2.0f));
}
