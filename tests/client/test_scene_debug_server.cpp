// The developer views over the server's objects, as the process that holds
// both games draws them: the hovered human's "AI" lines and "AnimTweak"
// buttons from a real server human with an NPC brain, its label, the cover
// points and points of interest, on a headless Dear ImGui and the null GL.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/editor/editor.h"
#include "client/entities/human_client.h"
#include "client/render/render.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/passes/debugviews.h"
#include "common/animationlibrary/animationlibrary.h"
#include "spine/serverdebugviews.h"
#include "services/debugshapes.h"
#include "core/globals.h"
#include "common/pathfinder/pathfinder.h"
#include "harness/imgui_headless.h"
#include "render/render_test_support.h"
#include "server/ai/activity.h"
#include "server/ai/ai_brain.h"
#include "server/ai/coverpoints.h"
#include "server/equipment_server/equipment_server.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"
#include "server/human_server/human_movement.h"
#include "server/server_test_support.h"

namespace {

// A suspect with the shipped "Guard" behaviour; its name is data and holds
// format directives.
const char* kTemplates = R"(<Entities>
  <Entity name="100%s%n" type="Human"><Human type="BadGuy">
    <Brain startingBehavior="Guard" defaultBehavior="Guard" combatBehavior="Guard"/></Human></Entity>
  <Entity name="Debug Trooper" type="Human"><Human type="GoodGuy"/></Entity>
</Entities>)";

// Dear ImGui hands its logged text to a clipboard function, and the one set here appends it to
// this string. It has to be cleared before each frame that is read.
std::string g_Clipboard;
void CaptureClipboard(void*, const char* text) { g_Clipboard += text; }

struct sCircleDraw {
  Vector3 first;
  uint32_t color;
};
std::vector<sCircleDraw> g_Circles;
// Keeps just the line loops of 24 points, the circles. Grid lines and other shapes pass by
// unrecorded.
void RecordDraw(int32_t primitive, int32_t count, const Vector3& first, uint32_t color) {
  if (primitive == PRIM_LINE_LOOP && count == 24) g_Circles.push_back({first, color});
}
// Whether a circle of that centre, radius and colour was drawn (its first point lies at +x).
bool Drew(float x, float y, float z, float radius, uint32_t color) {
  // The x test uses centre plus radius: a ring at x = 4 with radius 0.3 must start at 4.3. Any
  // recorded circle may match, so the drawing order does not matter.
  for (const sCircleDraw& c : g_Circles)
    if (c.color == color && std::fabs(c.first.x - (x + radius)) < 1e-4f && std::fabs(c.first.y - y) < 1e-4f &&
        std::fabs(c.first.z - z) < 1e-4f)
      return true;
  return false;
}

class ServerDebug : public rendertest::NullEngineTest {
 protected:
  // The templates come first because the server creates its humans from them. The global pointers
  // are set before the renderer starts, and registering puts the server's views into the table
  // that the renderer calls.
  void SetUp() override {
    NullEngineTest::SetUp();
    if (HasFatalFailure()) return;
    templates = std::make_unique<svtest::Templates>();
    templates->LoadText(kTemplates);
    server = std::make_unique<GameServer>();
    g_GameServer = server.get();
    g_CurrentGame = server.get();
    g_GameRenderer = new SceneRenderer;
    g_GameRenderer->Init();
    ServerDebugViews_Register();
    ImGui::GetIO().SetClipboardTextFn = CaptureClipboard;
    g_Clipboard.clear();
    g_Circles.clear();
  }
  // The views are unregistered before the server goes, so no call can reach a dead server. The
  // switches and point stores are globals that would carry over into the next test, and the
  // templates go after the humans made from them.
  void TearDown() override {
    g_DebugViewDrawHook = nullptr;
    ServerDebugViews_Unregister();
    debugActivities = false;
    AIDebug::g_Mode = 0;
    AIDebug::g_LabelFilter = 0;
    CoverPoints::Global().Empty();
    g_PointsOfInterest.Empty();
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    server.reset();
    g_GameServer = nullptr;
    g_CurrentGame = nullptr;
    templates.reset();
    NullEngineTest::TearDown();
  }
  // The human is placed before Init runs, so that it starts from its final position. Some tests
  // delete the result themselves and must not use the pointer afterwards.
  Human_Server* Human(const char* tmpl, Vector3 at) {
    auto* h = static_cast<Human_Server*>(server->CreateEntity(tmpl, nullptr));
    h->SetTransform(1.0f, at, Matrix3());
    h->Init();
    return h;
  }
  // What the hovered human's "AI" lines show this frame.
  std::string Lines(Human_Server* h) {
    // Logging copies the text of the widgets, and ending the window sends it to the clipboard
    // function. The string is therefore complete once the frame returns.
    g_Clipboard.clear();
    imgui.Frame([&] {
      ImGui::Begin("probe");
      ImGui::LogToClipboard();
      ServerDebugViews_DrawHumanLines(h);
      ImGui::End();
    });
    return g_Clipboard;
  }
  SceneRenderer& R() { return *SceneRenderer_Get(); }

  bm2test::HeadlessImGui imgui;
  std::unique_ptr<svtest::Templates> templates;
  std::unique_ptr<GameServer> server;
};

// A macro rather than a function, so that a failure is reported at the line of the caller. It
// prints the whole text along with the missing line.
#define EXPECT_SHOWS(text, line) EXPECT_NE((text).find(line), std::string::npos) << (line) << "\n" << (text)

TEST_F(ServerDebug, TheAIWindowReadsTheHoveredServerHuman) {
  Human_Server* h = Human("100%s%n", Vector3(2.0f, 0.0f, 3.0f));
  // The fields used below belong to the NPC brain, so the test stops here if the template gave the
  // human another kind.
  auto* brain = dynamic_cast<AI::BrainNPC*>(h->brain);
  ASSERT_NE(brain, nullptr);

  struct Case {
    float suppression;
    const char* line;
  };
  // The three values fall on different sides of the limits: 0.20 is still unsuppressed, 0.30 is
  // suppressed and 0.60 is pinned.
  for (const Case& c : {Case{0.2f, "Suppression: 0.20|0.20 Not suppressed"}, Case{0.3f, "Suppression: 0.30|0.30 SUPPRESSED"},
                        Case{0.6f, "Suppression: 0.60|0.60 PINNED"}}) {
    // The line prints both values, so both are set. Otherwise the second number would lag behind
    // the first.
    brain->alertness = brain->smoothedAlertness = c.suppression;
    const std::string text = Lines(h);
    EXPECT_SHOWS(text, c.line);
  }
  const std::string text = Lines(h);
  char line[128];
  // The doubled percent signs come out as single ones, so the expected text ends in the raw name
  // 100%s%n.
  snprintf(line, sizeof(line), "%d: 100%%s%%n", int(h->id));  // the name as written, not as a format
  EXPECT_SHOWS(text, line);
  for (const char* expected : {"Not seen by sniper", "Equipped: NONE", "Behavior: Guard", "Traits", "Status",
                               "Is Alerted", "Break brain"})
    EXPECT_SHOWS(text, expected);
  snprintf(line, sizeof(line), "Server: %p | Client: %p", static_cast<void*>(h), nullptr);
  EXPECT_SHOWS(text, line);

  // An item of no known type, then a firearm in and out of the state table.
  Equipment_Template odd, rifle;
  // No equipment type has this number, and the view must show a fallback name instead of reading
  // past its names.
  odd.type = 99;
  rifle.type = EQUIPMENT_FIREARM;
  Equipment oddItem(&odd);
  Firearm rifleItem(&rifle);
  h->inventory.current = &oddItem;
  oddItem.state = Equipment::STATE_READY;
  EXPECT_SHOWS(Lines(h), "Equipped: NUM_VALUES | State 3");
  h->inventory.current = &rifleItem;
  // 13 and -1 lie outside the table of state names, above and below it. Both must give UNKNOWN.
  for (const auto& [state, name] : {std::pair<int32_t, const char*>{Equipment::STATE_FIRING, "Firearm State: FIRING"},
                                    {13, "Firearm State: UNKNOWN"},
                                    {-1, "Firearm State: UNKNOWN"}}) {
    rifleItem.state = state;
    g_Clipboard.clear();
    imgui.Frame([&] {
      ImGui::Begin("probe");
      ImGui::LogToClipboard();
      // This entry takes an id instead of a pointer and finds the human itself.
      ServerDebugViews_DrawHoveredLines(R(), h->id);
      ImGui::End();
    });
    EXPECT_SHOWS(g_Clipboard, name);
  }
  // Both items live on this test's stack, so the human must let go of them before it is used
  // further or deleted.
  h->inventory.current = nullptr;

  // Through the hook the hovered human gets both windows, with draw data.
  debugActivities = true;
  imgui.Frame([&] { GameRenderer_GetServerDebugViews().drawHumans(R(), h->id); });  // new windows fit first
  ImDrawData* data = imgui.Frame([&] { GameRenderer_GetServerDebugViews().drawHumans(R(), h->id); });
  ASSERT_NE(ImGui::FindWindowByName("AnimTweak"), nullptr);
  ASSERT_NE(ImGui::FindWindowByName("AI"), nullptr);
  EXPECT_GT(data->TotalVtxCount, 0);
  // A human deleted in the server step is simply absent: no window for its id.
  const uint32_t id = h->id;
  delete h;
  imgui.Frame([&] { GameRenderer_GetServerDebugViews().drawHumans(R(), id); });
  // Dear ImGui keeps a window it has seen before, so the lookup still succeeds. Whether it was
  // drawn this frame is told by Active.
  EXPECT_FALSE(ImGui::FindWindowByName("AI")->Active);
}

TEST_F(ServerDebug, ClicksOnTheButtonsChangeTheServerHuman) {
  Human_Server* h = Human("100%s%n", Vector3(0.0f, 0.0f, 0.0f));
  auto* brain = dynamic_cast<AI::BrainNPC*>(h->brain);
  ASSERT_NE(brain, nullptr);
  const uint32_t id = h->id;
  auto draw = [&] { ServerDebugViews_DrawHumans(R(), id); };
  // Size and position are set by window name, which has no effect until the windows exist. One
  // frame is drawn first to create them.
  imgui.Frame(draw);
  imgui.Frame([&] {
    ImGui::SetWindowSize("AI", ImVec2(500.0f, 700.0f));
    ImGui::SetWindowPos("AnimTweak", ImVec2(700.0f, 20.0f));  // apart, so neither covers the other
    draw();
  });
  // Finds a button by hovering down its window's left side, then clicks it.
  auto click = [&](const char* window, const char* label) {
    ImGuiWindow* w = ImGui::FindWindowByName(window);
    if (!w) return false;
    // A widget's id is the hash of its label seeded with the window's id. This holds for buttons
    // that are not inside a pushed id.
    const ImGuiID button = ImHashStr(label, 0, w->ID);
    const float x = w->Pos.x + 12.0f;
    for (float y = w->Pos.y; y < w->Pos.y + w->Size.y; y += 2.0f) {
      imgui.Frame(draw, x, y);
      if (ImGui::GetCurrentContext()->HoveredId != button) continue;
      // A click takes two frames, pressed and then released over the same button. The frame after
      // them has the pointer away, so the next search starts without a hovered button.
      imgui.Frame(draw, x, y, true);
      imgui.Frame(draw, x, y, false);
      imgui.Frame(draw);
      return true;
    }
    return false;
  };

  ASSERT_FALSE(h->IsCrouched());
  ASSERT_TRUE(click("AnimTweak", "Crouch"));
  EXPECT_TRUE(h->IsCrouched());
  // The same button works both ways, so a second click must make the human stand again.
  ASSERT_TRUE(click("AnimTweak", "Crouch"));
  EXPECT_FALSE(h->IsCrouched());
  ASSERT_TRUE(click("AnimTweak", "Sprint"));
  EXPECT_EQ(h->moveSpeedModifier, 70);
  ASSERT_TRUE(click("AnimTweak", "Walk"));
  EXPECT_EQ(h->moveSpeedModifier, 0);

  ASSERT_FALSE(brain->breakRequested);
  ASSERT_TRUE(click("AI", "Break brain"));
  EXPECT_TRUE(brain->breakRequested);
  // The brain's next update stops there once.
  nettest::LogCapture log;
  // The request counts once: the update logs the break and clears the flag, so the brain runs on
  // afterwards.
  brain->Update();
  EXPECT_FALSE(brain->breakRequested);
  EXPECT_TRUE(log.Has("AI: break in the brain of")) << log.Text();
}

TEST_F(ServerDebug, LabelsFollowTheBrainItsActivityAndHealth) {
  Human_Server* npc = Human("100%s%n", Vector3(1.5f, 0.0f, -2.25f));
  Human_Server* trooper = Human("Debug Trooper", Vector3(4.0f, 0.0f, 5.0f));
  auto* brain = dynamic_cast<AI::BrainNPC*>(npc->brain);
  ASSERT_NE(brain, nullptr);
  char text[256], expected[256];

  // The behaviour may have started something already, so it is stopped to reach the state without
  // an activity.
  brain->StopActivity(true);
  ASSERT_EQ(brain->activity, nullptr);
  ASSERT_TRUE(ServerDebugViews_FormatLabel(npc, text, sizeof(text)));
  // The label shows x and z, leaving out the height, with two decimals each.
  snprintf(expected, sizeof(expected), "[ %d (1.50,-2.25) NO ACTIVITY]", int(npc->id));
  EXPECT_STREQ(text, expected);

  // The activity, its id and its priority are set together, because the label prints something
  // from each of them.
  brain->activity = AI::CreateActivity(AI::IDLE_RELAXED);
  ASSERT_NE(brain->activity, nullptr);
  brain->activityId = AI::IDLE_RELAXED;
  brain->activityPriority = 1;
  ASSERT_TRUE(ServerDebugViews_FormatLabel(npc, text, sizeof(text)));
  snprintf(expected, sizeof(expected), "[ %d (1.50,-2.25) IDLE_RELAXED 1 :: %s]", int(npc->id),
           brain->activity->GetDebugText());
  EXPECT_STREQ(text, expected);

  ASSERT_TRUE(ServerDebugViews_FormatLabel(trooper, text, sizeof(text)));  // a player brain
  snprintf(expected, sizeof(expected), "[ %d (4.00,5.00) ]", int(trooper->id));
  EXPECT_STREQ(text, expected);

  // Labels over the heads with bit 2; the filter keeps one id; none below 1 health.
  R().camera.projection.SetOrtho(-10.0f, 10.0f, -10.0f, 10.0f, -10.0f, 10.0f);
  R().camera.view.SetFromEulerAngles(90.0f, 0.0f, 0.0f);
  const int32_t viewport[4] = {0, 0, 320, 180};
  for (int i = 0; i < 4; ++i) R().viewport[i] = viewport[i];
  AIDebug::g_Mode = AIDebug::MODE_LABELS;
  // Id 0 stands for no hovered human, so no hover windows are asked for. The labels go to the
  // foreground list, whose vertex count tells how much text was drawn.
  auto labelVertices = [&] {
    imgui.Frame([&] { ServerDebugViews_DrawHumans(R(), 0); });
    return ImGui::GetForegroundDrawList()->VtxBuffer.Size;
  };
  const int both = labelVertices();
  EXPECT_GT(both, 0);
  AIDebug::g_LabelFilter = int32_t(trooper->id);
  const int one = labelVertices();
  EXPECT_GT(one, 0);
  EXPECT_LT(one, both);
  AIDebug::g_LabelFilter = int32_t(npc->id);
  // The filter now picks this very human, so the zero comes from its health and not from the
  // filter.
  npc->health = 0.5f;
  EXPECT_FALSE(ServerDebugViews_FormatLabel(npc, text, sizeof(text)));
  EXPECT_EQ(labelVertices(), 0);
}

TEST_F(ServerDebug, CoverPointsAndPointsOfInterestGetTheirRings) {
  g_DebugViewDrawHook = &RecordDraw;
  CoverPoints& cover = CoverPoints::Global();
  cover.Empty();
  // The store keeps parallel arrays and a count. They must grow together, or an index would mean
  // different points in each.
  auto add = [](CoverPoints& store, float x, float z, bool reserved) {
    store.points.Add(Vector2(x, z));
    store.reserved.Add(uint8_t(reserved ? 1 : 0));
    store.owners.Add(0u);
    ++store.count;
  };
  add(cover, 1.0f, 1.0f, true);
  add(cover, -2.0f, 3.0f, false);
  g_PointsOfInterest.Empty();
  add(g_PointsOfInterest, 5.0f, 5.0f, true);
  add(g_PointsOfInterest, 6.0f, -1.0f, false);
  // The pair is x and z on the ground. The heights of its rings come from the view.
  AIDebug::g_FakeEnemyPos[0] = 4.0f;
  AIDebug::g_FakeEnemyPos[1] = -4.0f;

  // Off without the switch, and each store only with its bit.
  AIDebug::g_Mode = AIDebug::MODE_COVER | AIDebug::MODE_POINTS_OF_INTEREST;
  // The mode bits are set already, so an empty list shows that the main switch alone holds the
  // view back.
  R().DrawDebugPlots();
  EXPECT_TRUE(g_Circles.empty());
  debugActivities = true;
  R().DrawDebugPlots();
  EXPECT_TRUE(Drew(4.0f, 0.6f, -4.0f, 0.3f, 0xFF0000FFu));  // the fake enemy
  EXPECT_TRUE(Drew(4.0f, 1.2f, -4.0f, 0.4f, 0xFF0000FFu));
  EXPECT_TRUE(Drew(4.0f, 1.8f, -4.0f, 0.2f, 0xFF00FF00u));
  EXPECT_TRUE(Drew(1.0f, 0.2f, 1.0f, 0.4f, 0xFF0000FFu));    // reserved: red
  EXPECT_TRUE(Drew(-2.0f, 0.2f, 3.0f, 0.4f, 0xFF001F00u));   // free: (0, 31, 0)
  EXPECT_TRUE(Drew(1.0f, 0.2f, 1.0f, 0.05f, 0xFFFF0099u));   // purple centres
  EXPECT_TRUE(Drew(-2.0f, 0.2f, 3.0f, 0.05f, 0xFFFF0099u));
  EXPECT_TRUE(Drew(5.0f, 0.2f, 5.0f, 0.4f, 0xFF577B01u));    // (1, 123, 87)
  EXPECT_TRUE(Drew(6.0f, 0.2f, -1.0f, 0.4f, 0xFFD6F58Cu));   // (140, 245, 214)
  g_Circles.clear();
  AIDebug::g_Mode = AIDebug::MODE_POINTS_OF_INTEREST;
  R().DrawDebugPlots();
  EXPECT_FALSE(Drew(1.0f, 0.2f, 1.0f, 0.4f, 0xFF0000FFu));
  EXPECT_TRUE(Drew(5.0f, 0.2f, 5.0f, 0.4f, 0xFF577B01u));

  // The hovered human's search marks the point it found. On an open 24 m
  // grid with one sight-blocking cell between the free point and the fake
  // enemy, "Hide" takes that point; "Cover" wants a low obstacle there and
  // finds none.
  ASSERT_NE(server->pathfinder, nullptr);
  // The grid and the server's map size must agree, since world positions are turned into cells
  // from the map's centre.
  server->pathfinder->Init(24, 24, 0);
  server->mapWidth = server->mapHeight = 24;
  Pathfinder& grid = *server->pathfinder;
  // Marks cells along the line from the free point (-2, 3) to the fake enemy (4, -4), from t = 0.3
  // to about 0.7. That runs from (-0.2, 0.9) towards (2.2, -1.9) and leaves both ends open.
  for (float t = 0.3f; t <= 0.7f; t += 0.05f) {
    const float x = -2.0f + 6.0f * t, z = 3.0f - 7.0f * t;
    grid.GetCell(grid.ColumnOf(x), grid.RowOf(z))->flags |= 0x8;  // blocks vision
  }
  Human_Server* h = Human("100%s%n", Vector3(-1.0f, 0.0f, 2.0f));
  AIDebug::g_Mode = AIDebug::MODE_COVER;
  for (const auto& [mode, found] : {std::pair<int32_t, bool>{AIDebug::SEARCH_COVER, false}, {AIDebug::SEARCH_HIDE, true}}) {
    AIDebug::g_CoverSearch = mode;
    g_Circles.clear();
    ServerDebugViews_DrawWorld(R(), h->id, Vector3());
    // A found point gets a small green ring at height 0.6, on top of the ring it has as a free
    // point.
    EXPECT_EQ(Drew(-2.0f, 0.6f, 3.0f, 0.1f, 0xFF00FF00u), found) << mode;
    // Counts the green rings at that height, so no other point may be marked either. The fake
    // enemy's green ring is at 1.8 and stays out of the count.
    int greens = 0;
    for (const sCircleDraw& c : g_Circles) greens += c.color == 0xFF00FF00u && std::fabs(c.first.y - 0.6f) < 1e-4f;
    EXPECT_EQ(greens, found ? 1 : 0) << mode;
  }
  // A deleted human leaves nothing to search for.
  const uint32_t id = h->id;
  delete h;
  g_Circles.clear();
  // The search mode is still the one that found a point, so the missing mark can only come from
  // the missing human. The store's own rings do not need one.
  ServerDebugViews_DrawWorld(R(), id, Vector3());
  EXPECT_TRUE(Drew(-2.0f, 0.2f, 3.0f, 0.4f, 0xFF001F00u));
  EXPECT_FALSE(Drew(-2.0f, 0.6f, 3.0f, 0.1f, 0xFF00FF00u));
}

TEST_F(ServerDebug, TheEditorsSelectedBadGuyShowsHowFarItInvestigates) {
  g_DebugViewDrawHook = &RecordDraw;
  Human_Template guard, trooper;
  guard.type = HUMAN_BADGUY;
  // The ring's radius is read from the template of the selected human, so 7.5 here must come back
  // as a ring starting at x = 2 + 7.5 = 9.5.
  guard.traits.investigateMaxDistanceMeters = 7.5f;
  trooper.type = HUMAN_GOODGUY;
  std::unique_ptr<Human_Client> a(static_cast<Human_Client*>(Human_Client::Create(&guard, false)));
  std::unique_ptr<Human_Client> b(static_cast<Human_Client*>(Human_Client::Create(&trooper, false)));
  a->position = Vector3(2.0f, 0.0f, 1.0f);
  b->position = Vector3(-3.0f, 0.0f, 0.0f);
  auto* editor = new Editor;
  sEditorPickInfo pick;
  pick.entity = a.get();
  editor->SetSelection(pick);
  debugActivities = true;
  AIDebug::g_Mode = AIDebug::MODE_COVER;
  R().DrawDebugPlots();
  EXPECT_TRUE(Drew(2.0f, 0.0f, 1.0f, 7.5f, 0xFFFF0099u));
  // The fake enemy's position is a global that may still hold the value of another test, so both
  // that place and the origin are checked.
  EXPECT_FALSE(Drew(4.0f, 0.6f, -4.0f, 0.3f, 0xFF0000FFu) || Drew(0.0f, 0.6f, 0.0f, 0.3f, 0xFF0000FFu))
      << "no fake enemy in the editor";
  g_Circles.clear();
  pick.entity = b.get();
  editor->SetSelection(pick);
  R().DrawDebugPlots();
  // The stores are empty here, so no purple centres are drawn and any ring of this colour would be
  // the reach.
  for (const sCircleDraw& c : g_Circles) EXPECT_NE(c.color, 0xFFFF0099u) << "a trooper has no such reach";
  // The selection holds a plain pointer to a human, so it is cleared before the editor goes.
  pick.entity = nullptr;
  editor->SetSelection(pick);
  delete editor;
  g_Editor = nullptr;
}

TEST_F(ServerDebug, AnimTweakEditsTheSpeedSyncedAnimationsOnlyWithItsSwitch) {
  AnimationLibrary::Clear();
  AnimationLibrary::LoadAll();
  std::vector<sAnimation*> synced;
  for (int32_t i = 0; i < AnimationLibrary::GetAnimationCount(); ++i)
    if (AnimationLibrary::GetAnimation(i)->flags & ANIMFLAG_SPEED_SYNC) synced.push_back(AnimationLibrary::GetAnimation(i));
  ASSERT_FALSE(synced.empty()) << "the shipped walk cycles sync their speed";
  ImGuiWindow* window = nullptr;
  // Draws one frame and tells whether the window was part of it. It also refreshes the window
  // pointer that the search below uses.
  auto frame = [&] {
    g_Clipboard.clear();
    imgui.Frame([&] { R().DrawDebugPlots(); });
    window = ImGui::FindWindowByName("AnimTweak");
    return window && window->Active;
  };
  debugActivities = true;
  // The main switch alone is not enough. The window needs its own switch as well.
  EXPECT_FALSE(frame());
  g_AnimTweak = true;
  EXPECT_TRUE(frame());
  // One more frame lets the window settle at its size before its rows are searched.
  frame();
  // One input a synced animation, under its name and index: its "+" step adds 0.5.
  const float before = synced[0]->speedSyncWithUnit;
  int32_t index = 0;
  while (AnimationLibrary::GetAnimation(index) != synced[0]) ++index;
  // Rebuilds the ids step by step: window, then the animation's index, then its name. The number
  // field has an empty label below that and the step button is "+", so both can be told from those
  // of other rows.
  const ImGuiID row = ImHashStr(synced[0]->name.GetText(), 0, ImHashData(&index, sizeof(index), window->ID));
  const ImGuiID field = ImHashStr("", 0, row), plus = ImHashStr("+", 0, row);
  auto hover = [&](float x, float y) {
    imgui.Frame([&] { R().DrawDebugPlots(); }, x, y);
    return ImGui::GetCurrentContext()->HoveredId;
  };
  float rowY = -1.0f;
  // The first pass goes down the left side to find the row of the field, and the second goes right
  // along that row to its "+" button.
  for (float y = window->Pos.y; y < window->Pos.y + window->Size.y && rowY < 0; y += 2.0f)
    if (hover(window->Pos.x + 12.0f, y) == field) rowY = y;
  ASSERT_GT(rowY, 0.0f);
  bool stepped = false;
  for (float x = window->Pos.x + 12.0f; x < window->Pos.x + window->Size.x && !stepped; x += 2.0f)
    if (hover(x, rowY) == plus) {
      imgui.Frame([&] { R().DrawDebugPlots(); }, x, rowY, true);
      imgui.Frame([&] { R().DrawDebugPlots(); }, x, rowY, false);
      stepped = true;
    }
  EXPECT_TRUE(stepped);
  EXPECT_FLOAT_EQ(synced[0]->speedSyncWithUnit, before + 0.5f);
  // The test's step is taken back before the switches go off, so the last check shows that a frame
  // without the window leaves the value alone.
  synced[0]->speedSyncWithUnit = before;
  g_AnimTweak = false;
  debugActivities = false;
  EXPECT_FALSE(frame());
  EXPECT_EQ(synced[0]->speedSyncWithUnit, before);
  AnimationLibrary::Clear();
}

}  // namespace
