#pragma once
// Scripted input: frames of window events fed through the window's own pump
// (the scripted-input hook of OS_PumpEvents), so the client reads them as it
// reads the window's; and the loop-back world seen through a fixed camera,
// with the cursor pixel of any world point.
#include <deque>
#include <vector>

#include "world_test_support.h"
#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "client/gameinput.h"
#include "platform/os_window.h"
#include "server/actionwp_server/actionwp_server.h"

namespace cltest {

struct InputScript {
  static inline std::deque<std::vector<sInputEvent>> frames;
  static void Feed(InputQueue* queue, void*) {
    if (frames.empty()) return;
    for (const sInputEvent& e : frames.front())
      queue->AddEvent(e.type, e.value, e.state, e.time, e.x, e.y, e.extra[0], e.extra[1]);
    frames.pop_front();
  }
  static void Install() {
    frames.clear();
    OS_SetInputScript(&Feed, nullptr);
    g_ClientPlatform.PumpEvents = &OS_PumpEvents;
  }
  static void Remove() {
    OS_SetInputScript(nullptr, nullptr);
    frames.clear();
  }
};

// The client and the server on the sample map, deployed and in the planning
// pause, watched from a fixed camera over a window of fixed size; input goes
// in as the window's events, a frame at a time.
class InputWorld : public World {
 protected:
  static constexpr int32_t kWidth = 1280, kHeight = 720;
  static constexpr uint32_t kLeft = 1, kRight = 2, kMiddle = 3;

  void SetUp() override {
    World::SetUp();
    if (IsSkipped()) return;
    savedW = g_OSWindow.clientWidth, savedH = g_OSWindow.clientHeight, savedMode = g_Options.mode;
    g_OSWindow.clientWidth = kWidth;
    g_OSWindow.clientHeight = kHeight;
    g_OSWindow.inactive = false;
    g_Options.mode = 0;  // windowed: no edge scrolling
    InputScript::Install();
  }
  void TearDown() override {
    InputScript::Remove();
    g_OSWindow.clientWidth = savedW, g_OSWindow.clientHeight = savedH, g_Options.mode = savedMode;
    World::TearDown();
  }
  // Deployed, paused, the first own trooper found and the camera over it.
  void Plan() {
    ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
    Restart();
    Deploy(false);
    FindTrooper();
    LookAt(trooper->GetPosition(), 22.0f);
  }
  // The first trooper of the local player, with its server side.
  void FindTrooper() {
    own = 1u << (client->connection.ownPlayerIndex & 3);
    trooper = nullptr;
    for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h && !trooper;
         h = h->listNode.NextOwner())
      if (h->IsTrooper() && (h->controllerMask & own)) trooper = h;
    ASSERT_NE(trooper, nullptr);
    ASSERT_TRUE(StepUntil([&] { return ServerTrooper() != nullptr; }));
  }
  // The camera still over the point at that height; a frame makes its view.
  void LookAt(const Vector3& at, float height) {
    Camera& c = client->mainCamera;
    c.moveMin = Vector3(-200.0f, 1.0f, -200.0f);
    c.moveMax = Vector3(200.0f, 200.0f, 200.0f);
    c.position = c.basePosition = Vector3(at.x, height, at.z);
    c.velocity = Vector3();
    Steps(2);
  }
  // Where a world point shows, in client pixels from the bottom-left, through the client's camera.
  Vector2 Pixel(const Vector3& p) const {
    const Camera& c = client->mainCamera;
    const Matrix4 m = c.projection * c.view;
    float clip[4];
    for (int r = 0; r < 4; ++r)
      clip[r] = m.m[4 * r] * p.x + m.m[4 * r + 1] * p.y + m.m[4 * r + 2] * p.z + m.m[4 * r + 3];
    const int32_t* v = client->viewport;
    return Vector2(float(v[0]) + (clip[0] / clip[3] + 1.0f) * 0.5f * float(v[2]),
                   float(v[1]) + (clip[1] / clip[3] + 1.0f) * 0.5f * float(v[3]));
  }
  static sInputEvent At(int32_t type, int32_t value, int32_t state, const Vector2& pixel) {
    sInputEvent e = {};
    e.type = type, e.value = value, e.state = state, e.x = pixel.x, e.y = pixel.y;
    return e;
  }
  // One frame with these events.
  void Frame(const std::vector<sInputEvent>& events) {
    InputScript::frames.push_back(events);
    Step();
    g_CurrentGame = client;
  }
  void Steps(int32_t n) {
    for (int32_t i = 0; i < n; ++i) Step();
    g_CurrentGame = client;
  }
  // The cursor to the point, one move event per held button as the window sends them.
  void MoveTo(const Vector3& p, std::initializer_list<uint32_t> held = {}) {
    std::vector<sInputEvent> events;
    for (uint32_t b : held) events.push_back(At(INPUT_EVENT_MOVE, int32_t(b), 1, Pixel(p)));
    if (events.empty()) events.push_back(At(INPUT_EVENT_MOVE, 0, 0, Pixel(p)));
    Frame(events);
  }
  void Press(uint32_t button, const Vector3& p) { Frame({At(INPUT_EVENT_BUTTON, int32_t(button), 1, Pixel(p))}); }
  void Release(uint32_t button, const Vector3& p) { Frame({At(INPUT_EVENT_BUTTON, int32_t(button), 0, Pixel(p))}); }
  // A drag: press at the first point, moves through the rest, release at the last.
  void Drag(uint32_t button, const std::vector<Vector3>& points) {
    MoveTo(points.front());
    Press(button, points.front());
    for (size_t i = 1; i < points.size(); ++i) MoveTo(points[i], {button});
    Release(button, points.back());
  }
  void Key(int32_t key, bool down) { Frame({At(INPUT_EVENT_KEY, key, down ? 1 : 0, Vector2())}); }
  void Tap(int32_t key) {
    Key(key, true);
    Key(key, false);
  }

  Human_Server* ServerTrooper() { return dynamic_cast<Human_Server*>(server->GetEntity(trooper->GetId())); }
  Entity_Client* Get(uint32_t id) { return static_cast<Entity_Client*>(client->GetEntity(id)); }
  ActionWP_Server* ServerWaypoint(uint32_t id) {
    for (ActionWP_Server* wp : ServerTrooper()->planWaypoints)
      if (wp->id == id) return wp;
    return nullptr;
  }
  // The client's path and the server's hold the same points.
  void ExpectSamePaths() {
    const sPath& mine = trooper->mainPath.path;
    const sPath& theirs = ServerTrooper()->path;
    ASSERT_EQ(mine.Count(), theirs.Count());
    for (int32_t i = 0; i < mine.Count(); ++i) {
      EXPECT_NEAR(mine.points[i].x, theirs.points[i].x, 0.01f) << i;
      EXPECT_NEAR(mine.points[i].z, theirs.points[i].z, 0.01f) << i;
    }
  }

  uint32_t own = 0;
  Human_Client* trooper = nullptr;
  int32_t savedW = 0, savedH = 0, savedMode = 0;
};

}  // namespace cltest
