// Keyboard and mouse in a running map, driven through the window's pump
// against the real server on the sample map: paths drawn and spliced by
// mouse, look-drags, the ring menu at a door, throw targets, go-code keys,
// co-op strokes; hotkeys, chat, the menu key, picking and the camera.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "input_test_support.h"
#include "client/entities/grenadetarget_client.h"
#include "client/gui/gui_controls.h"
#include "client/scene/gamerenderer.h"
#include "common/objectlibrary/objectlibrary.h"
#include <SDL.h>
#include <tinyxml2.h>
#include "client/entities/sniperposition_client.h"
#include "common/human_snapshot/pathedit.h"
#include "core/networkprotocol/bitpacker.h"

using namespace cltest;

namespace {
constexpr int32_t KEY_CTRL = 138, KEY_SHIFT = 137;
const Vector3 kOutsideFrontDoor(-4.0f, 0.0f, -5.6f);
constexpr uint32_t kFrontDoor = 3;

class MouseInput : public InputWorld {
 protected:
  // The client's reliable commands of that type still waiting for the server's acknowledgement.
  std::vector<const GameCommon::sNetMessage*> Queued(int32_t type) {
    std::vector<const GameCommon::sNetMessage*> out;
    for (const GameCommon::sNetMessage* m : client->connection.reliableQueue)
      if (m->type == type) out.push_back(m);
    return out;
  }
  // A waiting waypoint committed from the preview at a main-path point; its
  // id once the client has its copy (0 when it never came).
  uint32_t AddWaypoint(int32_t index, int32_t code) {
    ActionWP_Client* preview = g_PreviewWaypoint;
    preview->action = sActionWPData();
    preview->action.ownerId = trooper->GetId();
    preview->action.position = trooper->mainPath.Point(index);
    preview->action.pathIndex = index;
    const int32_t before = ServerTrooper()->planWaypoints.Count();
    preview->SetGoCode(code);
    Steps(10);
    if (ServerTrooper()->planWaypoints.Count() != before + 1) return 0;
    const uint32_t id = ServerTrooper()->planWaypoints[before]->id;
    if (!StepUntil([&] { return Get(id) != nullptr; })) return 0;
    Steps(3);
    return id;
  }
  static bool OnPath(const PlannedPath& path, const Vector3& p, float radius) {
    Vector3 point;
    int32_t index = 0;
    return path.FindClosestPoint(radius, p, &point, &index);
  }
  // Only this item, in that slot, in hand when asked.
  void Carry(int32_t slot, const char* name, bool inHand) {
    for (int32_t i = 0; i < kInventorySlotCount; ++i) trooper->inventory[i] = Human_Client::sInventoryEntry();
    Human_Client::sInventoryEntry& e = trooper->inventory[slot];
    e.equipment = g_ObjectLibrary->FindEquipment(Utils::HashName(name));
    ASSERT_NE(e.equipment, nullptr) << name;
    e.rounds = int32_t(e.equipment->quantity & 0xFFFF);
    trooper->currentItem = inHand ? e.equipment : nullptr;
  }
  // The co-op chat box the GUI data ships, hidden.
  GUI::Item* AddChatBox() {
    GUI::Item* box = g_GUIManager->FindItem("Menu_CoopChat_Edit");
    EXPECT_NE(box, nullptr);
    EXPECT_EQ(box ? box->GetType() : -1, GUI::TYPE_EDITBOX);
    if (box) box->Hide();
    return box;
  }
  // The trooper's own path drawn by mouse from the trooper through the
  // points, leaving the trooper in a short first step as a hand would.
  void DrawByMouse(const std::vector<Vector3>& points) {
    const Vector3 from = trooper->GetPosition(), step = points.front() - from;
    std::vector<Vector3> all = {from, from + step * (0.3f / step.Length())};
    all.insert(all.end(), points.begin(), points.end());
    Drag(kLeft, all);
    Steps(10);
  }
};

// A drag from the trooper through three points lays the server's path on the
// drawn points, equal to the client's copy; the server has nothing to say.
TEST_F(MouseInput, ALeftDragFromTheTrooperDrawsItsPath) {
  nettest::LogCapture log;
  Plan();
  log.Clear();
  const Vector3 from = trooper->GetPosition();
  const Vector3 a = from + Vector3(2.0f, 0.0f, 0.0f), b = a + Vector3(0.0f, 0.0f, 2.0f), c = b + Vector3(2.0f, 0.0f, 0.0f);
  DrawByMouse({a, b, c});
  EXPECT_EQ(g_GameInput->mode, GAMEINPUT_MODE_NONE);
  ASSERT_GT(ServerTrooper()->path.Count(), 10);
  ExpectSamePaths();
  // The drawn corners are on it, and it ends where the drag let go.
  for (const Vector3& p : {a, b}) EXPECT_TRUE(OnPath(trooper->mainPath, p, 0.2f));
  const sPath& path = ServerTrooper()->path;
  EXPECT_NEAR(path.points[path.Count() - 1].x, c.x, 0.05f);
  EXPECT_NEAR(path.points[path.Count() - 1].z, c.z, 0.05f);
  EXPECT_EQ(g_SelectedHuman, trooper);
  EXPECT_FALSE(log.Has("[Warning]")) << log.Text();
}

// A drag from a waypoint in the middle of the path draws a detour that is
// spliced in on release (kind 4), on the server as on the client; a right
// click during the detour drops it (kind 3) and leaves both paths alone.
TEST_F(MouseInput, ADetourFromAMidPathWaypointIsSplicedInOrDropped) {
  nettest::LogCapture log;
  Plan();
  const Vector3 from = trooper->GetPosition();
  DrawByMouse({from + Vector3(12.0f, 0.0f, 0.0f)});
  const int32_t count = trooper->mainPath.Count();
  ASSERT_GE(count, 45);
  const uint32_t id = AddWaypoint(20, sActionWPData::GOCODE_NONE);
  ASSERT_NE(id, 0u);
  const Vector3 wp = Get(id)->GetPosition();
  const Vector3 rejoin = trooper->mainPath.Point(36);
  const Vector3 aside = (wp + rejoin) * 0.5f + Vector3(0.0f, 0.0f, 2.0f);
  log.Clear();

  // Dropped: a right click in the middle of the detour.
  MoveTo(wp);
  Press(kLeft, wp);
  MoveTo(aside, {kLeft});
  ASSERT_EQ(g_GameInput->mode, GAMEINPUT_MODE_PATH_DRAWING);
  ASSERT_EQ(trooper->pathEditMode, Human_Client::PATHEDIT_DETOUR);
  Press(kRight, aside);
  Release(kRight, aside);
  EXPECT_EQ(g_GameInput->mode, GAMEINPUT_MODE_NONE);
  Release(kLeft, aside);
  Steps(10);
  EXPECT_EQ(trooper->mainPath.Count(), count);
  EXPECT_EQ(trooper->insertPath.Count(), 0);
  EXPECT_EQ(ServerTrooper()->pendingPath.Count(), 0);
  ExpectSamePaths();

  // Spliced: out to the side and back onto the path further on.
  MoveTo(wp);
  Press(kLeft, wp);
  MoveTo(aside, {kLeft});
  MoveTo(rejoin, {kLeft});
  EXPECT_EQ(trooper->spliceStart, 20);
  EXPECT_EQ(trooper->spliceEnd, 36);
  Release(kLeft, rejoin);
  Steps(10);
  EXPECT_NE(trooper->mainPath.Count(), count);
  EXPECT_TRUE(OnPath(trooper->mainPath, aside, 0.3f));
  EXPECT_EQ(ServerTrooper()->pendingPath.Count(), 0);
  ExpectSamePaths();
  EXPECT_FALSE(log.Has("[Warning]")) << log.Text();
}

// A detour that would make the plan longer than 6,000 points is dropped on
// release as a cancel is: kind 3, both paths as they were.
TEST_F(MouseInput, ADetourPastSixThousandPointsIsRefused) {
  nettest::LogCapture log;
  Plan();
  // A plan of about 5,990 points winding in rows beside the trooper.
  const Vector3 from = trooper->GetPosition();
  trooper->BeginPathEdit(from.x, from.z, 0);
  int32_t row = 1;
  for (; trooper->mainPath.Count() < 5800; ++row)
    trooper->CommitPathEdit(from.x + (row % 2 ? 10.0f : 0.0f), from.z + 0.05f * float(row));
  // Short steps up to the last few points.
  for (float x = trooper->GetPlanEndPoint().x; trooper->mainPath.Count() < 5975;)
    trooper->CommitPathEdit(x += (row % 2 ? -0.4f : 0.4f), trooper->GetPlanEndPoint().z);
  trooper->pathEditMode = Human_Client::PATHEDIT_NONE;
  Steps(30);
  const int32_t count = trooper->mainPath.Count();
  ASSERT_GT(count, 5975);
  ASSERT_LE(count, 6000);
  ExpectSamePaths();
  const uint32_t id = AddWaypoint(20, sActionWPData::GOCODE_NONE);
  ASSERT_NE(id, 0u);
  const Vector3 wp = Get(id)->GetPosition();
  const Vector3 rejoin = trooper->mainPath.Point(30);
  const Vector3 aside = wp + Vector3(0.0f, 0.0f, -6.0f);
  log.Clear();
  MoveTo(wp);
  Press(kLeft, wp);
  MoveTo(aside, {kLeft});
  ASSERT_EQ(trooper->pathEditMode, Human_Client::PATHEDIT_DETOUR);
  MoveTo(rejoin, {kLeft});
  EXPECT_EQ(trooper->spliceEnd, 30);
  ASSERT_GT(count - 10 + trooper->insertPath.Count(), 6000);
  Release(kLeft, rejoin);
  Steps(10);
  EXPECT_EQ(trooper->mainPath.Count(), count);
  EXPECT_EQ(ServerTrooper()->pendingPath.Count(), 0);
  ExpectSamePaths();
  EXPECT_FALSE(log.Has("[Warning]")) << log.Text();
}

// A right-drag of a waypoint makes it a look action: Ctrl locks the
// direction, Shift looks at the point; the keys count every frame of the drag
// and the server record ends with the look point at the release.
TEST_F(MouseInput, ARightDragTurnsAWaypointIntoALookByTheModifierKeys) {
  nettest::LogCapture log;
  Plan();
  DrawByMouse({trooper->GetPosition() + Vector3(8.0f, 0.0f, 0.0f)});
  const uint32_t id = AddWaypoint(12, sActionWPData::GOCODE_NONE);
  ASSERT_NE(id, 0u);
  auto* wp = static_cast<ActionWP_Client*>(Get(id));
  const Vector3 at = wp->GetPosition();
  log.Clear();
  struct Case {
    int32_t keyAtStart;    // held from the press on (0: none)
    bool releaseMidDrag;   // the key goes up half-way
    int32_t type;
  } cases[] = {
      {KEY_CTRL, false, ACTIONWP_LOOK_AT_DIR_LOCKED},
      {KEY_CTRL, true, ACTIONWP_LOOK_AT_DIR},
      {KEY_SHIFT, false, ACTIONWP_LOOK_AT_POINT},
      {0, false, ACTIONWP_LOOK_AT_DIR},
  };
  float side = 2.0f;
  for (const Case& c : cases) {
    side = -side;
    const Vector3 mid = at + Vector3(1.0f, 0.0f, side), end = at + Vector3(2.0f, 0.0f, side * 1.5f);
    if (c.keyAtStart) Key(c.keyAtStart, true);
    MoveTo(at);
    Press(kRight, at);
    MoveTo(mid, {kRight});
    EXPECT_EQ(g_GameInput->mode, GAMEINPUT_MODE_WAYPOINT_DRAG) << c.type;
    if (c.releaseMidDrag) Key(c.keyAtStart, false);
    MoveTo(end, {kRight});
    Release(kRight, end);
    if (c.keyAtStart && !c.releaseMidDrag) Key(c.keyAtStart, false);
    Steps(8);
    EXPECT_EQ(g_GameInput->mode, GAMEINPUT_MODE_NONE);
    const ActionWP_Server* record = ServerWaypoint(id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->data.type, c.type) << c.keyAtStart << " " << c.releaseMidDrag;
    EXPECT_NEAR(record->data.point1.x, end.x, 0.02f);
    EXPECT_NEAR(record->data.point1.z, end.z, 0.02f);
    EXPECT_EQ(record->data.flags & 0x4u, 0u);
    EXPECT_EQ(g_SelectedHuman, trooper);
  }
  // A drag's release opens no ring menu.
  EXPECT_TRUE(!g_GameGUI->waypointMenu || g_GameGUI->waypointMenu->hidden);
  EXPECT_FALSE(log.Has("[Warning]")) << log.Text();
}

// A path drawn to the front door, then a right click at its end: the ring
// menu opens on the preview, which offers the kick; the kick chosen there
// becomes the server's waypoint on door 3.
TEST_F(MouseInput, ARightClickAtThePathsEndOpensTheRingMenuOnThePreview) {
  nettest::LogCapture log;
  Plan();
  Carry(1, "M4 Carbine", true);
  DrawByMouse({kOutsideFrontDoor});
  log.Clear();
  const Vector3 end = trooper->GetPlanEndPoint();
  MoveTo(end);
  ActionWP_Client* preview = g_PreviewWaypoint;
  EXPECT_EQ(preview->GetHuman(), trooper);
  EXPECT_EQ(preview->action.targetId, kFrontDoor);
  EXPECT_EQ(preview->action.type, ACTIONWP_DAVE_KICK);
  Press(kRight, end);
  Release(kRight, end);
  ASSERT_NE(g_GameGUI->waypointMenu, nullptr);
  ASSERT_FALSE(g_GameGUI->waypointMenu->hidden);
  EXPECT_EQ(preview->action.type, ACTIONWP_IGNORE);  // the menu shows what the preview may become
  // The menu's kick button.
  preview->SetAction(ACTIONWP_DAVE_KICK, 0);
  preview->Net_SendAddAction();
  Steps(10);
  ASSERT_EQ(ServerTrooper()->planWaypoints.Count(), 1);
  EXPECT_EQ(ServerTrooper()->planWaypoints[0]->data.type, ACTIONWP_DAVE_KICK);
  EXPECT_EQ(ServerTrooper()->planWaypoints[0]->data.targetId, kFrontDoor);
  EXPECT_FALSE(log.Has("[Warning]")) << log.Text();
}

// A new throw target follows the cursor and, released, sits on the landing
// point it showed; the server aims there.
TEST_F(MouseInput, AThrowTargetDraggedAndReleasedLandsWhereItShowed) {
  nettest::LogCapture log;
  Plan();
  DrawByMouse({trooper->GetPosition() + Vector3(3.0f, 0.0f, 0.0f)});
  Carry(4, "Frag Grenade", false);
  const uint32_t id = AddWaypoint(6, sActionWPData::GOCODE_NONE);
  ASSERT_NE(id, 0u);
  auto* wp = static_cast<ActionWP_Client*>(Get(id));
  log.Clear();
  wp->SetAction(ACTIONWP_THROW_GRENADE, 4);
  ASSERT_NE(wp->throwTarget, nullptr);
  ASSERT_EQ(g_GameInput->mode, GAMEINPUT_MODE_THROW_TARGET_DRAG);
  const Vector3 aim = wp->GetPosition() + Vector3(4.0f, 0.0f, 3.0f);
  MoveTo(aim - Vector3(1.0f, 0.0f, 0.0f));
  MoveTo(aim);
  const Vector3 shown = wp->throwTarget->GetPosition();
  EXPECT_NEAR(shown.x, aim.x, 0.01f);
  EXPECT_NEAR(shown.z, aim.z, 0.01f);
  EXPECT_GE(shown.y, 0.11f - 1e-4f);
  EXPECT_LE(shown.y, 1.9f);
  Press(kLeft, aim);
  Release(kLeft, aim);
  EXPECT_EQ(g_GameInput->mode, GAMEINPUT_MODE_NONE);
  EXPECT_EQ(g_SelectedHuman, trooper);
  const Vector3 landing = wp->landingPoint;
  EXPECT_EQ(wp->throwTarget->GetPosition(), landing);
  Steps(8);
  const ActionWP_Server* record = ServerWaypoint(id);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->data.type, ACTIONWP_THROW_GRENADE);
  EXPECT_NEAR(record->data.point2.x, landing.x, 0.01f);
  EXPECT_NEAR(record->data.point2.z, landing.z, 0.01f);
  EXPECT_FALSE(log.Has("[Warning]")) << log.Text();
}

// Key "2" with a go-code B waypoint resumes the game and calls the code,
// which the server then clears; with the chat box open the key is text.
TEST_F(MouseInput, AGoCodeKeyCallsItsCodeUnlessTheChatBoxIsOpen) {
  nettest::LogCapture log;
  Plan();
  DrawByMouse({trooper->GetPosition() + Vector3(4.0f, 0.0f, 0.0f)});
  const uint32_t id = AddWaypoint(8, sActionWPData::GOCODE_B);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(ServerWaypoint(id)->data.goCode, sActionWPData::GOCODE_B);
  ASSERT_EQ(client->runState, RUNSTATE_RUNNING);
  log.Clear();

  // The chat box open: nothing goes.
  GUI::Item* chat = AddChatBox();
  chat->Show();
  Tap('2');
  EXPECT_TRUE(Queued(GameClient::CCMD_GOCODE).empty());
  EXPECT_TRUE(Queued(GameClient::CCMD_RESUME).empty());
  chat->Hide();

  Key('2', true);
  EXPECT_EQ(Queued(GameClient::CCMD_RESUME).size(), 1u);
  const auto codes = Queued(GameClient::CCMD_GOCODE);
  ASSERT_EQ(codes.size(), 1u);
  BitPacker in;
  in.Init(codes[0]->payload.data, codes[0]->PayloadSize());
  EXPECT_EQ(in.ReadBits(8), 2u);
  Key('2', false);
  // The server clears the code (the waiting waypoint has nothing left to do).
  Steps(4);
  EXPECT_TRUE(!ServerWaypoint(id) || ServerWaypoint(id)->data.goCode == sActionWPData::GOCODE_NONE);
  EXPECT_FALSE(log.Has("[Warning]")) << log.Text();
}

// A right-drag on open ground is a co-op stroke: its new points go in
// chunks of at most 63, and the release sends the end flag.
TEST_F(MouseInput, ARightDragOnNothingSendsTheStrokeInChunks) {
  nettest::LogCapture log;
  Plan();
  log.Clear();
  const Vector3 start = trooper->GetPosition() + Vector3(-3.0f, 0.0f, 3.0f);
  MoveTo(start);
  Press(kRight, start);
  ASSERT_EQ(g_GameInput->mode, GAMEINPUT_MODE_COOP_DRAWING);
  // Some 200 new points in one move (15 a metre).
  const Vector3 end = start + Vector3(199.5f / 15.0f, 0.0f, 0.0f);
  const size_t before = Queued(GameClient::CCMD_RELAY_B).size();
  MoveTo(end, {kRight});
  const auto chunks = Queued(GameClient::CCMD_RELAY_B);
  const uint32_t n = uint32_t(g_GameInput->stroke.Count());
  ASSERT_GE(n, 190u);
  std::vector<uint32_t> counts;
  uint32_t next = 0;
  for (size_t i = before; i < chunks.size(); ++i) {
    BitPacker in;
    in.Init(chunks[i]->payload.data, chunks[i]->PayloadSize());
    ASSERT_FALSE(in.ReadBit());
    EXPECT_EQ(in.ReadVarUInt(), next);
    counts.push_back(in.ReadVarUInt());
    next += counts.back();
  }
  // Whole chunks of 63, then the rest.
  std::vector<uint32_t> expected(n / 63, 63u);
  if (n % 63) expected.push_back(n % 63);
  EXPECT_EQ(counts, expected);
  Release(kRight, end);
  EXPECT_EQ(g_GameInput->mode, GAMEINPUT_MODE_NONE);
  EXPECT_EQ(g_GameInput->stroke.Count(), 0);
  const auto last = Queued(GameClient::CCMD_RELAY_B);
  ASSERT_FALSE(last.empty());
  BitPacker in;
  in.Init(last.back()->payload.data, last.back()->PayloadSize());
  EXPECT_TRUE(in.ReadBit());
  EXPECT_GT(client->lineHistoryCount, 0);
  Steps(5);
  EXPECT_FALSE(log.Has("[Warning]")) << log.Text();
}

// The hotkeys of the running mission act only while the chat box is hidden
// and Ctrl is up; 1 and A are the same go-code.
TEST_F(MouseInput, HotkeysActUnderTheirCondition) {
  Plan();
  DrawByMouse({trooper->GetPosition() + Vector3(4.0f, 0.0f, 0.0f)});
  // Waypoints waiting for A, B and D (none for C).
  ASSERT_NE(AddWaypoint(4, sActionWPData::GOCODE_A), 0u);
  ASSERT_NE(AddWaypoint(8, sActionWPData::GOCODE_B), 0u);
  ASSERT_NE(AddWaypoint(12, sActionWPData::GOCODE_D), 0u);
  GUI::Item* chat = AddChatBox();
  struct Case {
    int32_t key;
    bool ctrl, chatOpen;
    int32_t command;  // queued reliable command, -1: none
  } cases[] = {
      {'4', true, false, -1},  {'d', false, true, -1},  {'3', false, false, -1},
      {'1', false, false, GameClient::CCMD_GOCODE},  // A by its number
      {'b', false, false, GameClient::CCMD_GOCODE},  // B by its letter
      {' ', true, false, -1},  {' ', false, true, -1},  {' ', false, false, GameClient::CCMD_RESUME},
  };
  for (const Case& c : cases) {
    Steps(20);  // earlier commands acknowledged
    ASSERT_TRUE(client->connection.reliableQueue.Count() == 0);
    if (c.chatOpen) chat->Show();
    if (c.ctrl) Key(KEY_CTRL, true);
    Key(c.key, true);
    const auto& queue = client->connection.reliableQueue;
    bool found = false;
    for (const GameCommon::sNetMessage* m : queue) found = found || m->type == c.command;
    EXPECT_EQ(found, c.command >= 0) << char(c.key) << " ctrl " << c.ctrl << " chat " << c.chatOpen;
    if (c.command < 0) EXPECT_EQ(queue.Count(), 0) << char(c.key);
    Key(c.key, false);
    if (c.ctrl) Key(KEY_CTRL, false);
    chat->Hide();
    // The game stays in its pause: what the space bar resumed, it pauses again.
    if (c.command == GameClient::CCMD_RESUME || c.command == GameClient::CCMD_GOCODE) {
      Steps(10);
      if (!(client->gameFlags & GAMEFLAG_PAUSE)) client->TogglePause();
      ASSERT_TRUE(StepUntil([&] { return (client->gameFlags & GAMEFLAG_PAUSE) != 0; }));
    }
  }
}

// Enter opens the chat box; Enter again closes it and sends its text, cut
// to 63 bytes on a character boundary, or nothing when it is empty.
TEST_F(MouseInput, EnterOpensAndSendsTheChat) {
  nettest::LogCapture log;
  Plan();
  log.Clear();
  auto* chat = static_cast<GUI::Editbox*>(AddChatBox());
  struct Case {
    std::string text, sent;  // sent "": no line
  } cases[] = {
      {"", ""},
      {"hello", "hello"},
      {std::string(100, 'x'), std::string(63, 'x')},
      {std::string(62, 'y') + "\xc3\xa9", std::string(62, 'y')},  // a two-byte character across the cut
  };
  for (const Case& c : cases) {
    const int32_t lines = client->chatCount;
    Tap(13);
    EXPECT_FALSE(chat->hidden);
    EXPECT_FALSE(g_InputState.keyDown[13]);
    chat->text->SetText(c.text.c_str());
    Tap(13);
    EXPECT_TRUE(chat->hidden);
    EXPECT_EQ(chat->editing, 0);
    EXPECT_STREQ(chat->GetText(), "");
    Steps(8);
    if (c.sent.empty()) {
      EXPECT_EQ(client->chatCount, lines);
    } else {
      ASSERT_EQ(client->chatCount, lines + 1);
      EXPECT_EQ(std::string(client->chatLines[lines % GameClient::kChatLines].text), c.sent);
    }
  }
  EXPECT_FALSE(log.Has("[Warning]")) << log.Text();
}

// Esc closes the ring menu first; else it toggles the in-game menu; after
// the mission it opens the end screen instead. A click with the ring menu
// open closes it and does nothing else.
TEST_F(MouseInput, EscClosesTheRingMenuFirstThenTogglesTheMenu) {
  Plan();
  GUI::Item* menu = g_GUIManager->FindItem("Menu_Ingame");
  ASSERT_NE(menu, nullptr);
  menu->Hide();
  if (!g_GameGUI->waypointMenu) {
    g_GameGUI->waypointMenu = new GUI::Item;
    g_GUIManager->root->AddChild(g_GameGUI->waypointMenu);
  }
  GUI::Item* ring = g_GameGUI->waypointMenu;
  ring->Show();
  Tap(27);
  EXPECT_TRUE(ring->hidden);
  EXPECT_TRUE(menu->hidden);
  Tap(27);
  EXPECT_FALSE(menu->hidden);
  Tap(27);
  EXPECT_TRUE(menu->hidden);
  // A click while the ring menu is open only closes it: the trooper under it is not selected.
  g_GameInput->SetSelectedHuman(nullptr);
  MoveTo(trooper->GetPosition());
  ring->Show();  // the GUI's own frame closes a ring menu with no waypoint
  Press(kLeft, trooper->GetPosition());
  EXPECT_TRUE(ring->hidden);
  EXPECT_EQ(g_GameInput->selectedId, 0u);
  Release(kLeft, trooper->GetPosition());
  client->runState = RUNSTATE_OVER;
  g_GameInput->HandleHotkeys();  // no frame: the server would start the mission's end
  g_InputState.keyDown[27] = g_InputState.keyPressed[27] = true;
  g_GameInput->HandleHotkeys();
  g_InputState.keyDown[27] = g_InputState.keyPressed[27] = false;
  EXPECT_TRUE(menu->hidden);
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Endscreen"));
}

// Picking: a waypoint wins over the trooper under it, one with no action is
// looked through, and the trooper's own path close to it picks the trooper itself.
TEST_F(MouseInput, PickingPrefersWaypointsAndTheTrooperNearItsPath) {
  Plan();
  DrawByMouse({trooper->GetPosition() + Vector3(6.0f, 0.0f, 0.0f)});
  const uint32_t id = AddWaypoint(12, sActionWPData::GOCODE_NONE);
  ASSERT_NE(id, 0u);
  auto* wp = static_cast<ActionWP_Client*>(Get(id));
  const Vector3 at = wp->GetPosition();
  Vector3 o, d;
  auto PickAt = [&](const Vector3& p) {
    MoveTo(p);
    client->GetMouseRay(&o, &d);
    return g_GameInput->PickUnderCursor(o, d);
  };
  g_GameInput->SetSelectedHuman(trooper);
  EXPECT_EQ(PickAt(at).entity, wp);
  // Near the trooper on its own path: the trooper, at its reached point.
  const Vector3 nearBody = trooper->mainPath.Point(1);
  GameInput::sPick pick = PickAt(nearBody);
  EXPECT_EQ(pick.entity, trooper);
  EXPECT_EQ(pick.pathIndex, trooper->reachedIndex);
  EXPECT_EQ(pick.point, trooper->GetPosition());
  // Further along the path: the path point.
  pick = PickAt(trooper->mainPath.Point(20));
  EXPECT_EQ(pick.entity, trooper);
  EXPECT_EQ(pick.pathIndex, 20);
  // A waypoint waiting for detonation wins over the trooper standing on it.
  wp->action.type = ACTIONWP_WAITING_FOR_DETONATION;
  g_GameInput->SetSelectedHuman(nullptr);
  const Vector3 body = trooper->GetPosition();
  const Vector3 saved = wp->GetPosition();
  wp->SetTransform(wp->GetScale(), Vector3(body.x, saved.y, body.z), Matrix3());
  EXPECT_EQ(PickAt(body).entity, wp);
  // A waypoint with no action is looked through.
  wp->action.type = ACTIONWP_IGNORE;
  EXPECT_EQ(PickAt(body).entity, trooper);
  wp->action.type = ACTIONWP_WAIT_FOR_GOCODE;
  wp->SetTransform(wp->GetScale(), saved, Matrix3());
  // No ground under a level ray: no pick at all.
  EXPECT_EQ(g_GameInput->PickUnderCursor(Vector3(0.0f, 5.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f)).entity, nullptr);
}

// The camera's controls on a client of its own: the frame's input state set
// by hand, the controls called as the frame calls them.
class CameraInput : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    savedW = g_OSWindow.clientWidth, savedH = g_OSWindow.clientHeight, savedMode = g_Options.mode;
    g_OSWindow.clientWidth = 1000;
    g_OSWindow.clientHeight = 600;
    ClearInput();
    Place(20.0f);
  }
  void TearDown() override {
    ClearInput();
    g_OSWindow.clientWidth = savedW, g_OSWindow.clientHeight = savedH, g_Options.mode = savedMode;
    ClientFixture::TearDown();
  }
  // Still, over the origin at that height, its view made.
  void Place(float height) {
    Camera& c = client->mainCamera;
    c.moveMin = Vector3(-500.0f, 1.0f, -500.0f);
    c.moveMax = Vector3(500.0f, 500.0f, 500.0f);
    c.position = c.basePosition = Vector3(0.0f, height, 0.0f);
    c.velocity = Vector3();
    client->UpdateCamera(0);
  }
  static void ClearInput() {
    sInputState& in = g_InputState;
    memset(in.keyDown, 0, sizeof(in.keyDown));
    memset(in.keyPressed, 0, sizeof(in.keyPressed));
    in.mouseX = in.mouseY = in.prevMouseX = in.prevMouseY = 0.0f;
    in.buttonsHeld = in.buttonsPressed = in.buttonsReleased = 0;
    in.wheel = 0;
  }
  Vector3& Velocity() { return client->mainCamera.velocity; }
  float Height() const { return client->mainCamera.position.y; }
  void Cursor(float x, float y) { g_InputState.mouseX = x, g_InputState.mouseY = y; }
  int32_t savedW = 0, savedH = 0, savedMode = 0;
};

TEST_F(CameraInput, EdgesWheelAndKeysFollowTheWindowTheHeightAndCtrl) {
  // Edge scrolling: never windowed; 3 pixels from the left edge otherwise.
  struct Edge {
    int32_t mode;
    float x, y;
    float vx, vz;  // in steps
  } edges[] = {
      {0, 1.0f, 300.0f, 0, 0}, {1, 1.0f, 300.0f, -1, 0}, {2, 999.0f, 300.0f, 1, 0},
      {1, 500.0f, 1.0f, 0, 1}, {1, 500.0f, 599.0f, 0, -1}, {1, 500.0f, 300.0f, 0, 0},
  };
  for (const Edge& e : edges) {
    g_Options.mode = e.mode;
    Place(20.0f);
    const float step = 16.0f * 0.0001f * g_Options.scrollScreenEdgeSpeed * Height();
    Cursor(e.x, e.y);
    g_GameInput->UpdateMouseCamera(16);
    EXPECT_NEAR(Velocity().x, e.vx * step, 1e-6f) << e.mode << " " << e.x << "," << e.y;
    EXPECT_NEAR(Velocity().z, e.vz * step, 1e-6f) << e.mode << " " << e.x << "," << e.y;
  }

  // The wheel: toward the point under the cursor, as fast as the camera is
  // high (per metre of height the same from twice as high); nothing outside the window.
  Vector3 zoom[2];
  for (int32_t i = 0; i < 2; ++i) {
    Place(20.0f * float(i + 1));
    Cursor(300.0f, 200.0f);
    g_InputState.wheel = 1;
    g_GameInput->ApplyWheelZoom(16);
    zoom[i] = Velocity() * (1.0f / Height());
    const Vector3 ray = client->GetScreenRayDirection(300.0f, 200.0f);
    EXPECT_NEAR(Dot(zoom[i] * (1.0f / zoom[i].Length()), ray), 1.0f, 1e-4f);
  }
  EXPECT_GT(zoom[0].Length(), 0.0f);
  EXPECT_NEAR(zoom[1].Length(), zoom[0].Length(), 1e-4f);  // the step per metre of height
  Place(20.0f);
  Cursor(-5.0f, 200.0f);
  g_GameInput->ApplyWheelZoom(16);
  EXPECT_EQ(Velocity(), Vector3());
  g_InputState.wheel = 0;

  // Arrows: as fast as the camera is high; nothing with Ctrl held.
  g_InputState.keyDown[134] = true;  // up arrow
  float scrolled[2];
  for (int32_t i = 0; i < 2; ++i) {
    Place(20.0f * float(i + 1));
    g_GameInput->UpdateKeyboardScroll(16);
    scrolled[i] = Velocity().Length() / Height();
    EXPECT_NEAR(Velocity().y, 0.0f, 1e-6f);
  }
  EXPECT_GT(scrolled[0], 0.0f);
  EXPECT_NEAR(scrolled[1], scrolled[0], 1e-6f);  // the step per metre of height
  Place(20.0f);
  g_InputState.keyDown[138] = true;  // Ctrl
  g_GameInput->UpdateKeyboardScroll(16);
  EXPECT_EQ(Velocity(), Vector3());
  g_InputState.keyDown[138] = false;
  g_InputState.keyDown[134] = false;
  // The height keys.
  g_InputState.keyDown[101] = true;  // E raises
  g_GameInput->UpdateKeyboardScroll(16);
  EXPECT_NEAR(Velocity().y, g_CameraKeyZoomSpeed * 0.001f * 16.0f * 10.0f, 1e-6f);
}

// The middle-button drag keeps the grabbed ground point under the cursor and
// adds nothing once the button is up.
TEST_F(CameraInput, TheMiddleDragKeepsTheGrabbedPointUnderTheCursor) {
  g_Options.mode = 0;
  Cursor(400.0f, 300.0f);
  g_InputState.buttonsPressed = g_InputState.buttonsHeld = 1u << 3;
  g_GameInput->UpdateMouseCamera(16);
  const Vector3 grabbed = g_CameraGrabPoint;
  Vector3 ground;
  ASSERT_TRUE(GameInput::GroundPointAt(400.0f, 300.0f, &ground));
  EXPECT_NEAR((grabbed - ground).Length(), 0.0f, 1e-4f);
  g_InputState.buttonsPressed = 0;
  Cursor(600.0f, 200.0f);
  for (int32_t frame = 0; frame < 300; ++frame) {
    g_GameInput->UpdateMouseCamera(16);
    client->UpdateCamera(16);
  }
  ASSERT_TRUE(GameInput::GroundPointAt(600.0f, 200.0f, &ground));
  EXPECT_NEAR(ground.x, grabbed.x, 0.05f);
  EXPECT_NEAR(ground.z, grabbed.z, 0.05f);
  g_InputState.buttonsHeld = 0;
  client->mainCamera.velocity = Vector3();
  g_GameInput->UpdateMouseCamera(16);
  EXPECT_EQ(Velocity(), Vector3());
}

// The sniper aims while the left button is held from its overwatch point
// and, on a release over open ground with a free line, takes the new point.
TEST_F(MouseInput, TheSniperAimsFromItsOverwatchPoint) {
  Plan();
  auto* sniper = static_cast<SniperPosition_Client*>(client->CreateEntity("Sniper Position", nullptr, true));
  ASSERT_NE(sniper, nullptr);
  SniperPosition_Client& aim = *sniper;
  const Vector3 overwatch = trooper->GetPosition() + Vector3(-3.0f, 0.0f, -3.0f);
  aim.overwatch = true;
  aim.overwatchPoint = overwatch;
  const Vector3 next = overwatch + Vector3(2.0f, 0.0f, 1.0f);
  MoveTo(overwatch);
  Press(kLeft, overwatch + Vector3(0.3f, 0.0f, 0.0f));
  EXPECT_EQ(g_GameInput->mode, GAMEINPUT_MODE_SNIPER_AIM);
  EXPECT_EQ(g_GameInput->selectedId, sniper->GetId());
  MoveTo(next, {kLeft});
  EXPECT_TRUE(sniper->held);
  EXPECT_NEAR(aim.aimPoint.y, 1.47f, 1e-6f);
  EXPECT_NEAR(aim.lastTargetPosition.x, next.x, 0.01f);
  Release(kLeft, next);
  EXPECT_EQ(g_GameInput->mode, GAMEINPUT_MODE_NONE);
  EXPECT_FALSE(sniper->held);
  EXPECT_TRUE(aim.overwatch);
  EXPECT_NEAR(aim.overwatchPoint.x, next.x, 0.01f);
  EXPECT_NEAR(aim.overwatchPoint.z, next.z, 0.01f);
  EXPECT_EQ(g_GameInput->selectedId, 0u);
}

// While the player deploys only the right button acts: it draws.
TEST_F(MouseInput, WhileDeployingOnlyTheRightButtonDraws) {
  ASSERT_TRUE(StepUntil([&] { return client->GetState() == GAMECLIENT_STATE_MENUS; }));
  Restart();
  own = 1u << (client->connection.ownPlayerIndex & 3);
  ASSERT_TRUE(client->IsPlayerDeploying(own));
  LookAt(Vector3(-6.0f, 0.0f, -8.0f), 22.0f);
  const Vector3 at(-6.0f, 0.0f, -8.0f);
  MoveTo(at);
  Press(kLeft, at);
  EXPECT_EQ(g_GameInput->buttons[1].entityId, 0u);
  Release(kLeft, at);
  EXPECT_EQ(g_GameInput->mode, GAMEINPUT_MODE_NONE);
  Press(kRight, at);
  EXPECT_EQ(g_GameInput->mode, GAMEINPUT_MODE_COOP_DRAWING);
  Release(kRight, at);
  EXPECT_EQ(g_GameInput->mode, GAMEINPUT_MODE_NONE);
}

// SDL's own events, handed to the window's event handler from inside the pump.
struct SdlScript {
  static inline std::deque<std::vector<SDL_Event>> frames;
  static void Feed(InputQueue*, void*) {
    if (frames.empty()) return;
    for (const SDL_Event& e : frames.front()) OS_HandleEvent(e);
    frames.pop_front();
  }
};

// The same drag as SDL mouse events through the window's handler and as
// input events straight into the queue lays the same server path.
TEST_F(MouseInput, TheSameDragFromSdlEventsGivesTheSamePath) {
  nettest::LogCapture log;
  Plan();
  const Vector3 from = trooper->GetPosition();
  const std::vector<Vector3> world = {from, from + Vector3(0.3f, 0.0f, 0.0f), from + Vector3(3.0f, 0.0f, 0.5f),
                                      from + Vector3(4.0f, 0.0f, 3.0f)};
  // Whole pixels, top-down as SDL counts them.
  std::vector<std::pair<int, int>> pixels;
  for (const Vector3& p : world) {
    const Vector2 at = Pixel(p);
    pixels.emplace_back(int(std::lround(at.x)), kHeight - int(std::lround(at.y)));
  }
  uint32_t time = 100;
  auto motion = [&](std::pair<int, int> p, uint32_t state) {
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.timestamp = time += 16;
    e.motion.x = p.first, e.motion.y = p.second, e.motion.state = state;
    return e;
  };
  auto button = [&](std::pair<int, int> p, bool down) {
    SDL_Event e = {};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.timestamp = time += 16;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = p.first, e.button.y = p.second;
    return e;
  };
  SdlScript::frames.clear();
  SdlScript::frames.push_back({motion(pixels[0], 0)});
  SdlScript::frames.push_back({button(pixels[0], true)});
  for (size_t i = 1; i < pixels.size(); ++i) SdlScript::frames.push_back({motion(pixels[i], SDL_BUTTON_LMASK)});
  SdlScript::frames.push_back({button(pixels.back(), false)});
  OS_SetInputScript(&SdlScript::Feed, nullptr);
  Steps(int32_t(SdlScript::frames.size()) + 10);
  InputScript::Install();
  std::vector<Vector3> fromSdl;
  for (int32_t i = 0; i < ServerTrooper()->path.Count(); ++i) fromSdl.push_back(ServerTrooper()->path.points[i]);
  ASSERT_GT(fromSdl.size(), 10u);
  ExpectSamePaths();

  // Again from the start, the same pixels as queue events.
  const Vector3 camera = client->mainCamera.position;
  Restart();
  Deploy(false);
  FindTrooper();
  ASSERT_EQ(trooper->GetPosition(), from);
  LookAt(from, 22.0f);  // as Plan placed it
  ASSERT_EQ(client->mainCamera.position, camera);
  auto at = [&](int32_t type, int32_t value, int32_t state, std::pair<int, int> p) {
    return At(type, value, state, Vector2(float(p.first), float(kHeight - p.second)));
  };
  Frame({at(INPUT_EVENT_MOVE, 0, 0, pixels[0])});
  Frame({at(INPUT_EVENT_BUTTON, 1, 1, pixels[0])});
  for (size_t i = 1; i < pixels.size(); ++i) Frame({at(INPUT_EVENT_MOVE, 1, 1, pixels[i])});
  Frame({at(INPUT_EVENT_BUTTON, 1, 0, pixels.back())});
  Steps(10);
  const sPath& fromQueue = ServerTrooper()->path;
  ASSERT_EQ(size_t(fromQueue.Count()), fromSdl.size());
  for (int32_t i = 0; i < fromQueue.Count(); ++i) EXPECT_EQ(fromQueue.points[i], fromSdl[size_t(i)]) << i;
  EXPECT_FALSE(log.Has("[Warning] Human_Server")) << log.Text();
}
}  // namespace
