// Harbour Road won through the window with the default squad: the
// ambassador's path is drawn as a trooper's, down the back lane behind the
// wall to the rescue zone beside his car at its east end, the three troopers
// walking the lane beside him. The paths are drawn in three stretches as the
// camera shows them: the first steps close by the spots, then the lane's
// west half, then its east half. The end screen's experience is what the
// roster's troopers received (the ambassador, counted among the good guys,
// earns the roster nothing), and every member the map's saved result keeps
// is named. And the drags of a slow window: every drag from a trooper draws
// his path.
#include <tinyxml2.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "client/entities/actionwp_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/renderinstance.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/passes/overlays.h"
#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/map/map.h"
#include "core/globals.h"
#include "core/options.h"
#include "gui/mission_player.h"

namespace {
using guitest::MapPoint;
constexpr const char* kCard = "data/maps/harbour_road.xml";
// As the map shows them: the squad's spots at the lane's west end (the lane
// runs along the top of the map, the wall below it hides it from the road),
// the ambassador beside them, the rescue mark by his car at the east end.
constexpr MapPoint kLeadSpot = {-42.0f, -7.0f}, kSecondSpot = {-42.0f, -8.0f}, kSupportSpot = {-42.0f, -9.0f};
constexpr MapPoint kAmbassador = {-40.0f, -8.5f}, kRescueMark = {42.0f, -8.0f};

// An attribute's text, "" when the element has none.
std::string Attr(const tinyxml2::XMLElement* e, const char* name) {
  const char* v = e ? e->Attribute(name) : nullptr;
  return v ? v : "";
}

// The experience of each trooper of the roster the game saved, by name.
std::map<std::string, int> RosterXP() {
  std::map<std::string, int> xp;
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile((std::string(g_UserFolder) + "/roster.xml").c_str()) != tinyxml2::XML_SUCCESS) return xp;
  const tinyxml2::XMLElement* root = doc.RootElement();
  for (const tinyxml2::XMLElement* squad = root ? root->FirstChildElement("Squad") : nullptr; squad;
       squad = squad->NextSiblingElement("Squad"))
    for (const tinyxml2::XMLElement* t = squad->FirstChildElement("Trooper"); t;
         t = t->NextSiblingElement("Trooper")) {
      const tinyxml2::XMLElement* id = t->FirstChildElement("Id");
      const tinyxml2::XMLElement* stats = t->FirstChildElement("Statistics");
      xp[Attr(squad, "name") + "/" + Attr(id, "name")] = stats ? stats->IntAttribute("xp") : 0;
    }
  return xp;
}

// The names of the members the saved result of a map keeps ("?" for one
// without a name attribute); empty when the map has no saved result.
std::vector<std::string> SavedMembers(const char* mapPath) {
  std::vector<std::string> names;
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile((std::string(g_UserFolder) + "/mapsaves.xml").c_str()) != tinyxml2::XML_SUCCESS)
    return names;
  const tinyxml2::XMLElement* root = doc.RootElement();
  for (const tinyxml2::XMLElement* r = root ? root->FirstChildElement() : nullptr; r;
       r = r->NextSiblingElement()) {
    if (Attr(r, "name") != mapPath) continue;
    const tinyxml2::XMLElement* team = r->FirstChildElement("Team");
    for (const tinyxml2::XMLElement* m = team ? team->FirstChildElement() : nullptr; m;
         m = m->NextSiblingElement())
      names.push_back(m->Attribute("name") ? m->Attribute("name") : "?");
  }
  return names;
}

// One drag as a hand makes it, in window time: the press, a hold, the moves
// at their pace, the release; and the frame the game takes.
struct sTimedDrag {
  int man;       // 0 the lead, 1 the second, 2 the support man
  float dx, dz;  // where it goes, from him, in metres
  int moves;     // moves along the way
  int moveMs;    // between moves
  int holdMs;    // from the press to the first move
  int frameMs;   // a slow frame: the events of its time come together
};

std::vector<Vector3> PointsOf(const PlannedPath& path) {
  std::vector<Vector3> points;
  for (int32_t i = 0; i < path.Count(); ++i) points.push_back(path.Point(i));
  return points;
}
}  // namespace

// One game for the suite's tests, with the timed drags of a slow window.
class HarbourRoad : public guitest::MissionPlayer {
 protected:
  // The drag from a point to another, its events given to the frames of
  // their time; then the cursor rests. The press is made at the point, or at
  // the window pixel given.
  void TimedDrag(const Vector3& from, const Vector3& to, const sTimedDrag& d, int pressX = -1,
                 int pressY = -1) {
    int x = pressX, y = pressY;
    if (pressX < 0) ASSERT_TRUE(ToWindow(from, &x, &y));
    driver.MoveTo(x, y);
    driver.Frames(2);
    struct sEvent {
      int ms, kind, x, y;  // kind 0 move, 1 press, 2 release
    };
    std::vector<sEvent> events = {{0, 1, x, y}};
    for (int i = 1; i <= d.moves; ++i) {
      ASSERT_TRUE(ToWindow(from + (to - from) * (float(i) / float(d.moves)), &x, &y));
      events.push_back({d.holdMs + (i - 1) * d.moveMs, 0, x, y});
    }
    events.push_back({events.back().ms, 2, x, y});  // let go with the last move
    driver.frameUs = uint64_t(d.frameMs) * 1000;
    driver.readBack = false;
    for (size_t k = 0, now = 0; k < events.size();) {
      now += size_t(d.frameMs);
      for (; k < events.size() && size_t(events[k].ms) < now; ++k) {
        if (events[k].kind == 0) driver.MoveTo(events[k].x, events[k].y);
        if (events[k].kind > 0) driver.Button(SDL_BUTTON_LEFT, events[k].kind == 1);
      }
      driver.Frame();
    }
    driver.frameUs = guitest::GameDriver::kFrameUs;
    driver.readBack = true;
    driver.Frames(2);
  }
  // Esc's menu, Restart, then frames until the new load's deploy screen is up.
  bool RestartFromTheMenu() {
    Key(SDL_SCANCODE_ESCAPE);
    if (!driver.Click("Menu_Ingame_Restart")) return false;
    driver.readBack = false;
    for (int i = 0; i < 30 && g_GameClient->GetState() == GAMECLIENT_STATE_IN_MAP; ++i) driver.Frame();
    for (int i = 0; i < 600 && !(g_GameClient->GetState() == GAMECLIENT_STATE_IN_MAP &&
                                 g_GameGUI->IsItemShown("Deploy_Screen"));
         ++i)
      driver.Frame();
    driver.readBack = true;
    driver.Frames(3);
    return g_GameGUI->IsItemShown("Deploy_Screen");
  }
  // Esc's menu, Options, "Keep plans after a restart" ticked or unticked,
  // Apply, Close, and back to the mission.
  bool KeepPlans(bool on) {
    Key(SDL_SCANCODE_ESCAPE);
    if (!driver.Click("Menu_Ingame_Options")) return false;
    driver.Frames(3);
    const auto* box = dynamic_cast<const GUI::Checkbox*>(driver.Find("Options_KeepPlans"));
    if (!box || !g_GameGUI->IsItemShown("Menu_Options")) return false;
    if ((box->state != 0) != on) ClickItem(box);
    driver.Frames(2);
    const bool ticked = box->state != 0;
    if (!driver.Click("Options_Apply") || !driver.Click("Options_Close")) return false;
    driver.Frames(2);
    if (!driver.Click("Menu_Ingame_Resume")) return false;
    driver.Frames(3);
    return ticked == on && !g_GameGUI->IsItemShown("Menu_Ingame");
  }
  // The ground around a point as the window shows it, with the cursor away
  // in the window's corner: the colour sums of its pixels.
  std::vector<int> Around(const Vector3& at) {
    driver.MoveTo(2, driver.height - 3);
    driver.Frames(2);
    std::vector<int> sums;
    int x = 0, y = 0;
    ToWindow(at, &x, &y);
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) {
        const uint32_t c = driver.Pixel(x + dx, y + dy);
        sums.push_back(int(c >> 16 & 0xFF) + int(c >> 8 & 0xFF) + int(c & 0xFF));
      }
    return sums;
  }
};

TEST_F(HarbourRoad, WonThroughTheWindowByWalkingTheAmbassadorDownTheLane) {
  Seed(1);
  const std::map<std::string, int> before = RosterXP();
  ASSERT_FALSE(before.empty()) << "no roster saved";
  ASSERT_TRUE(StartMission(kCard));
  // The heading and the briefing name the rescue zone and the other way to win.
  ExpectBriefingSays({"rescue zone", "green ring beside his car", "every hostile"});
  ASSERT_TRUE(Deploy());
  Human_Client* lead = Trooper(kLeadSpot);
  Human_Client* second = Trooper(kSecondSpot);
  Human_Client* support = Trooper(kSupportSpot);
  Human_Client* ambassador = Trooper(kAmbassador);
  ASSERT_TRUE(lead && second && support && ambassador);
  ASSERT_NE(ambassador, lead);

  // Close by the spots, each man's first steps into the lane, clear of one
  // another: the lead along the wall, the second behind the ambassador, the
  // support man on his far side.
  ASSERT_TRUE(Look({{-44, -13}, {-32, -13}, {-44, -5}, {-32, -5}}, 0.08f));
  ASSERT_TRUE(Plan({{lead, {{-38, -6}, {-34, -6}}},
                    {second, {{-38, -7.8f}, {-35, -7.8f}}},
                    {support, {{-39, -11}, {-34, -11}}},
                    {ambassador, {{-37, -9}, {-33, -9}}}}));
  // On down the lane's west half, then its east half to the car.
  ASSERT_TRUE(Look({{-36, -13}, {0, -13}, {-36, -5}, {0, -5}}, 0.2f));
  ASSERT_TRUE(
      Plan({{lead, {{0, -6}}}, {second, {{-2, -7.8f}}}, {support, {{0, -11}}}, {ambassador, {{-1, -9}}}}));
  ASSERT_TRUE(Look({{-3, -13}, {45, -13}, {-3, -5}, {45, -5}}, 0.2f));
  ASSERT_TRUE(Plan({{lead, {{40, -6}}},
                    {second, {{38, -7.8f}}},
                    {support, {{39, -11}}},
                    {ambassador, {{30, -8.5f}, {kRescueMark.x, kRescueMark.z}}}}));
  // His path ends on the mark, as the player drew it.
  EXPECT_LT((PathEnd(ambassador) - Vector3(kRescueMark.x, 0.0f, kRescueMark.z)).Length(), 0.5f);
  ASSERT_TRUE(SetPaused(false));
  sOutcome outcome;
  ExpectWonAndStars(kCard, &outcome);

  // The end screen's experience is the sum of what the roster's troopers
  // gained, and some of them gained.
  const std::map<std::string, int> after = RosterXP();
  int gained = 0, gainers = 0;
  for (const auto& [name, xp] : after) {
    const auto was = before.find(name);
    const int gain = xp - (was != before.end() ? was->second : 0);
    gained += gain;
    gainers += gain > 0;
  }
  EXPECT_EQ(outcome.xp, gained) << "the end screen's experience against the roster's gains";
  EXPECT_GE(gainers, 1);
  // The saved result names everyone it keeps, the ambassador too.
  const std::vector<std::string> members = SavedMembers(kCard);
  EXPECT_GE(members.size(), 3u);
  for (const std::string& name : members)
    EXPECT_FALSE(name.empty() || name == "?") << "a nameless member saved";
  ExpectNoErrors();
}

// On slow frames (100 to 200 ms, a software renderer's) a drag's press, its
// moves and its release come bunched in frames: the press with the first
// moves, the last moves with the release, and by the first frame that sees
// the drag the cursor is far from the trooper, over another man or over a
// path. Every drag from a trooper draws his path from him to where it
// ended, long or short, slow or quick, past his neighbours or not; a drag
// from a man not under the player's command says why it draws nothing.
TEST_F(HarbourRoad, EveryDragFromATrooperDrawsHisPathOnSlowFrames) {
  Seed(1);
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(Deploy());
  Human_Client* men[3] = {Trooper(kLeadSpot), Trooper(kSecondSpot), Trooper(kSupportSpot)};
  ASSERT_TRUE(men[0] && men[1] && men[2]);
  ASSERT_TRUE(Look({{-47, -14}, {-33, -14}, {-47, -2}, {-33, -2}}, 0.08f));
  // Across his neighbours (a metre apart in z) and the ambassador (2 m east),
  // over the others' paths and back over his own, at every pace.
  const sTimedDrag drags[] = {
      {0, 0, 4, 20, 150, 800, 200},  {1, 0, 2, 5, 100, 100, 200},   {1, 0, -3, 20, 150, 800, 150},
      {2, 0, 5, 10, 120, 400, 100},  {0, 0, -6, 4, 40, 0, 200},     {1, 4, 0, 20, 150, 800, 200},
      {2, -3, 0, 3, 60, 800, 200},   {0, -3, 0, 4, 50, 0, 200},     {1, 3, -1, 8, 150, 300, 150},
      {2, 2, 3, 20, 150, 800, 100},  {0, 5, -5, 12, 80, 200, 150},  {1, -2, 4, 6, 30, 800, 200},
      {2, 0, -4, 20, 150, 800, 150}, {0, 2, 2, 2, 100, 0, 100},     {1, 0, 5, 20, 150, 800, 200},
      {2, -4, -4, 5, 40, 50, 150},   {0, -4, 4, 20, 150, 800, 100}, {1, -1.5f, 0, 3, 30, 800, 200},
      {2, 0, 2.5f, 4, 50, 0, 150},   {0, 6, 0, 20, 150, 800, 200},
  };
  for (size_t n = 0; n < sizeof(drags) / sizeof(drags[0]); ++n) {
    const sTimedDrag& d = drags[n];
    SCOPED_TRACE("drag " + std::to_string(n));
    Human_Client* man = men[d.man];
    const Vector3 from = man->GetPosition(), to(from.x + d.dx, 0.0f, from.z + d.dz);
    const std::vector<Vector3> before = PointsOf(man->mainPath);
    const std::vector<int> shownBefore = Around(to);
    TimedDrag(from, to, d);
    if (HasFatalFailure()) return;
    // His path, as the client has it, is new and runs from him to where the drag ended.
    const PlannedPath& path = man->mainPath;
    Vector3 at;
    int32_t index = 0;
    EXPECT_NE(PointsOf(path), before) << "his path did not change";
    EXPECT_TRUE(path.FindClosestPoint(0.35f, from, &at, &index)) << "no path from him";
    EXPECT_TRUE(path.FindClosestPoint(0.35f, to, &at, &index)) << "no path to the drag's end";
    EXPECT_EQ(g_GameInput->mode, int32_t(GAMEINPUT_MODE_NONE));
    EXPECT_FALSE(g_GameGUI->IsItemShown("HUD_PathHint")) << "a drag of his own said it could not draw";
    // And the window shows it: the marker of his path's end, lighter than the ground it lies on.
    const std::vector<int> shownAfter = Around(to);
    int lighter = 0;
    for (size_t k = 0; k < shownAfter.size(); ++k)
      lighter = std::max(lighter, shownAfter[k] - shownBefore[k]);
    EXPECT_GE(lighter, 90) << "the window shows no path ending where the drag did";
    if (HasFailure()) {
      Shot(("drag_" + std::to_string(n)).c_str());
      return;
    }
  }

  // A drag from an insurgent in the street draws nobody's path and says why.
  ASSERT_TRUE(Look({{-8, 4}, {0, 4}, {-8, 12}, {0, 12}}, 0.08f));
  Human_Client* insurgent = Person({-4, 8});
  ASSERT_NE(insurgent, nullptr);
  std::vector<Vector3> paths[3];
  for (int i = 0; i < 3; ++i) paths[i] = PointsOf(men[i]->mainPath);
  const Vector3 from = insurgent->GetPosition();
  TimedDrag(from, from + Vector3(3.0f, 0.0f, 0.0f), {0, 3, 0, 8, 100, 300, 150});
  if (HasFatalFailure()) return;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PointsOf(men[i]->mainPath), paths[i]) << i;
  EXPECT_TRUE(PointsOf(insurgent->mainPath).size() <= 1u);
  ASSERT_TRUE(g_GameGUI->IsItemShown("HUD_PathHint"));
  const auto* hint = dynamic_cast<const GUI::StaticText*>(driver.Find("HUD_PathHint"));
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(std::string(hint->GetText()), "Only the men under your command take a path.");
  // Drawn in the HUD's gold, inside the window.
  EXPECT_GT(driver.TextPixels(hint, 0xE8C878, 60), 10);
  Shot("refused");
  // It goes after a while.
  driver.frameUs = kRunFrameUs;
  driver.readBack = false;
  driver.Frames(45);
  driver.frameUs = guitest::GameDriver::kFrameUs;
  driver.readBack = true;
  driver.Frame();
  EXPECT_FALSE(g_GameGUI->IsItemShown("HUD_PathHint"));
  ExpectNoErrors();
}

namespace {
// A man's figure as the renderer draws it this frame: his body's instance
// placed by his skeleton's palette, at the hips, the head and the feet.
constexpr const char* kFigureNodes[] = {"Bip001", "Bip001 Head", "Bip001 L Foot", "Bip001 R Foot"};
constexpr int kHips = 0, kHead = 1;

std::vector<Vector3> DrawnFigure(const Human_Client* h) {
  std::vector<Vector3> points;
  const RenderInstance3D* body = h->skeleton && h->renderInstances.Count() > 0
                                     ? g_GameRenderer->GetRenderInstance(h->renderInstances[0])
                                     : nullptr;
  if (!body || body->bones != h->skeleton->skinMatrices) return points;
  for (const char* name : kFigureNodes) {
    sFixedHashedString<48> node;
    node.Set(name);
    const CSkeleton::sNode* n = h->skeleton->FindNodeByHash(node.hash);
    if (!n) return {};
    points.push_back(body->transform.TransformPoint(n->world.GetTranslation()));
  }
  return points;
}

// Metres apart on the ground.
float Apart(const Vector3& a, const Vector3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// Hips more than this from the point his ring is drawn round: the figure has left the man.
constexpr float kHipsApart = 0.25f;
}  // namespace

// A trooper's figure stands in his ring. The squad walks on slow frames (100
// to 200 ms, a software renderer's): in every frame each man's figure, as his
// body is drawn, stands over the point his ring is drawn round and the game
// picks him at; the walk's own stride never carries it ahead of him. Paused
// mid-stride, each figure (hips, head, feet) lies inside its ring, the
// pointer on the drawn figure shows the man's card, and a drag started on it
// draws his path.
TEST_F(HarbourRoad, EveryFigureStandsInItsRingAsTheSquadWalksOnSlowFrames) {
  Seed(1);
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(Deploy());
  Human_Client* men[3] = {Trooper(kLeadSpot), Trooper(kSecondSpot), Trooper(kSupportSpot)};
  ASSERT_TRUE(men[0] && men[1] && men[2]);
  ASSERT_TRUE(Look({{-44, -13}, {-32, -13}, {-44, -5}, {-32, -5}}, 0.08f));
  // Eastwards into the lane, clear of the ambassador and of one another: a
  // drag from each man (a path kept from an earlier game gives way to it).
  const sTimedDrag walks[] = {
      {0, 7, 1, 8, 60, 200, 150}, {1, 7, 0.8f, 8, 60, 200, 150}, {2, 6, -2.5f, 8, 60, 200, 150}};
  for (const sTimedDrag& d : walks) {
    const Vector3 from = men[d.man]->GetPosition();
    TimedDrag(from, from + Vector3(d.dx, 0.0f, d.dz), d);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(Walked(men[d.man])) << "man " << d.man << " has no path to walk";
  }
  const int frameMs[] = {100, 150, 200, 120, 180, 130, 170};
  int slow = 0;
  // Three stretches of walking, each ended by the pause at another point of the stride.
  const int stretches[] = {7, 5, 6};
  for (int stretch = 0; stretch < 3; ++stretch) {
    SCOPED_TRACE("stretch " + std::to_string(stretch));
    driver.readBack = false;
    driver.frameUs = uint64_t(frameMs[slow % 7]) * 1000;
    ASSERT_TRUE(SetPaused(false));
    for (int f = 0; f < stretches[stretch]; ++f) {
      driver.frameUs = uint64_t(frameMs[slow++ % 7]) * 1000;
      driver.Frame();
      for (int i = 0; i < 3; ++i) {
        const std::vector<Vector3> figure = DrawnFigure(men[i]);
        ASSERT_FALSE(figure.empty()) << "man " << i << " drawn without his skeleton";
        EXPECT_LT(Apart(figure[kHips], men[i]->GetPosition()), kHipsApart)
            << "man " << i << " walking, frame " << f << ": his figure is drawn away from him";
      }
    }
    ASSERT_TRUE(SetPaused(true));
    driver.frameUs = guitest::GameDriver::kFrameUs;
    driver.readBack = true;
    driver.Frames(2);
    ASSERT_GT(Apart(men[0]->GetPosition(), Vector3(kLeadSpot.x, 0.0f, kLeadSpot.z)), 1.0f)
        << "the lead did not walk";
    const float ring = SelectionRing_Size(g_GameRenderer->zoomFactor) * 0.5f;
    for (int i = 0; i < 3; ++i) {
      const std::vector<Vector3> figure = DrawnFigure(men[i]);
      ASSERT_FALSE(figure.empty());
      EXPECT_LT(Apart(figure[kHips], men[i]->GetPosition()), kHipsApart) << "man " << i << " paused";
      for (size_t k = 0; k < figure.size(); ++k)
        EXPECT_LT(Apart(figure[k], men[i]->GetPosition()), ring)
            << "man " << i << ": his " << kFigureNodes[k] << " is drawn outside his ring";
    }
    if (HasFailure()) {
      Shot(("apart_" + std::to_string(stretch)).c_str());
      return;
    }
  }

  Shot("in their rings");

  // Pointed at, each drawn figure (half way up its body) shows that man's card.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("man " + std::to_string(i));
    const std::vector<Vector3> figure = DrawnFigure(men[i]);
    int x = 0, y = 0;
    ASSERT_TRUE(ToWindow((figure[kHips] + figure[kHead]) * 0.5f, &x, &y));
    driver.MoveTo(2, driver.height - 3);
    driver.Frames(2);
    driver.MoveTo(x, y);
    driver.Frames(g_GUIManager->tooltipTime / 16 + 3);
    EXPECT_EQ(g_GameInput->hoveredId, men[i]->GetId()) << "the pointer on his figure is not on him";
    EXPECT_FALSE(g_GameGUI->troopsTooltip->hidden) << "no card for his figure";
  }
  // A drag started on the drawn figure draws that man's path, on slow frames.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("drag from man " + std::to_string(i));
    const std::vector<Vector3> figure = DrawnFigure(men[i]);
    int x = 0, y = 0;
    ASSERT_TRUE(ToWindow((figure[kHips] + figure[kHead]) * 0.5f, &x, &y));
    const Vector3 from = men[i]->GetPosition(), to(from.x + 2.5f, 0.0f, from.z);
    const std::vector<Vector3> before = PointsOf(men[i]->mainPath);
    TimedDrag(from, to, {i, 2.5f, 0, 6, 100, 300, 150}, x, y);
    if (HasFatalFailure()) return;
    const PlannedPath& path = men[i]->mainPath;
    Vector3 at;
    int32_t index = 0;
    EXPECT_NE(PointsOf(path), before) << "his path did not change";
    EXPECT_TRUE(path.FindClosestPoint(0.35f, from, &at, &index)) << "no path from him";
    EXPECT_TRUE(path.FindClosestPoint(0.35f, to, &at, &index)) << "no path to the drag's end";
    EXPECT_FALSE(g_GameGUI->IsItemShown("HUD_PathHint")) << "a drag from his figure said it could not draw";
  }
  ExpectNoErrors();
}

// What the README tells a player of the map as a whole and of the kept plan,
// tried as he would. The wheel turned down over the squad zooms out until the
// whole map (96 m of road) is on the window. The plan the mission started
// running with comes back at a restart: the ambassador's path with the
// troopers'. Each grey icon of a ring says its text in the frame it is
// pointed at: the reasons of the greyed actions and the grey circle's
// "Delete the path from here". That circle, chosen in the ring of a path
// right-clicked just in front of its man, leaves him no path at all. With
// "Keep plans after a restart" unticked in Options, no kept plan comes back.
TEST_F(HarbourRoad, TheWholeMapByTheWheelAndThePlanKeptOnlyWhileAsked) {
  Seed(1);
  // The option as the player finds it, whatever happens below.
  struct sKeepPlansBack {
    ~sKeepPlansBack() { g_Options.keepPlans = true; }
  } keepPlansBack;
  ASSERT_TRUE(StartMission(kCard));
  ASSERT_TRUE(Deploy());
  Human_Client* lead = Trooper(kLeadSpot);
  Human_Client* ambassador = Trooper(kAmbassador);
  ASSERT_TRUE(lead && ambassador && lead != ambassador);

  // The wheel turned down over the middle of the window until the view stops rising.
  {
    SCOPED_TRACE("the wheel");
    driver.MoveTo(driver.width / 2, driver.height / 2);
    driver.Frame();
    driver.readBack = false;
    for (int turn = 0; turn < 40; ++turn) {
      const float before = g_GameClient->mainCamera.position.y;
      driver.Wheel(-3);
      driver.Frame();
      Settle();
      if (g_GameClient->mainCamera.position.y < before * 1.002f) break;
    }
    driver.readBack = true;
    driver.Frame();
    Shot("zoomed out");
    const float halfW = float(g_GameClient->map->terrainWidth) * 0.5f;
    const float halfH = float(g_GameClient->map->terrainHeight) * 0.5f;
    for (const Vector3& corner : {Vector3(-halfW, 0, -halfH), Vector3(halfW, 0, -halfH), Vector3(-halfW, 0, halfH),
                                  Vector3(halfW, 0, halfH)}) {
      int x = 0, y = 0;
      EXPECT_TRUE(ToWindow(corner, &x, &y)) << "the map's corner at " << corner.x << "," << corner.z
                                            << " is off the window, at pixel " << x << "," << y << "; camera at "
                                            << g_GameClient->mainCamera.position.x << ","
                                            << g_GameClient->mainCamera.position.y << ","
                                            << g_GameClient->mainCamera.position.z;
    }
  }

  // The lead's and the ambassador's paths drawn from each man east into the
  // lane (a path kept from an earlier game gives way to the drag); the world
  // runs a moment: the plan is kept.
  ASSERT_TRUE(Look({{-44, -13}, {-32, -13}, {-44, -5}, {-32, -5}}, 0.08f));
  TimedDrag(lead->GetPosition(), lead->GetPosition() + Vector3(6.0f, 0.0f, 1.0f), {0, 6, 1, 8, 40, 200, 16});
  if (HasFatalFailure()) return;
  TimedDrag(ambassador->GetPosition(), ambassador->GetPosition() + Vector3(5.0f, 0.0f, -0.5f),
            {0, 5, -0.5f, 8, 40, 200, 16});
  if (HasFatalFailure()) return;
  const Vector3 leadEnd = PathEnd(lead), ambassadorEnd = PathEnd(ambassador);
  ASSERT_GT(Apart(leadEnd, lead->GetPosition()), 4.0f) << "the lead's path was not drawn";
  ASSERT_GT(Apart(ambassadorEnd, ambassador->GetPosition()), 3.0f) << "the ambassador's path was not drawn";
  ASSERT_TRUE(SetPaused(false));
  Run([] { return false; }, 500);
  ASSERT_TRUE(SetPaused(true));

  // A restart brings the plan back, his path with theirs.
  ASSERT_TRUE(RestartFromTheMenu());
  ASSERT_TRUE(Deploy());
  lead = Trooper(kLeadSpot);
  ambassador = Trooper(kAmbassador);
  ASSERT_TRUE(lead && ambassador);
  EXPECT_LT(Apart(PathEnd(lead), leadEnd), 0.5f) << "the lead's kept path did not come back";
  EXPECT_LT(Apart(PathEnd(ambassador), ambassadorEnd), 0.5f) << "the ambassador's kept path did not come back";

  // Each path right-clicked a little more than a metre in front of its man:
  // the ring of that point, its grey icons speaking at once, then its grey
  // circle chosen.
  ASSERT_TRUE(Look({{-44, -13}, {-32, -13}, {-44, -5}, {-32, -5}}, 0.08f));
  for (Human_Client* man : {lead, ambassador}) {
    SCOPED_TRACE(man == lead ? "the lead" : "the ambassador");
    const PlannedPath& path = man->mainPath;
    if (path.Count() < 2) {
      ADD_FAILURE() << "no path to delete";
      continue;
    }
    Vector3 inFront = path.Point(path.Count() - 1);
    for (int32_t i = 0; i < path.Count(); ++i)
      if (Apart(path.Point(i), man->GetPosition()) >= 1.2f) {
        inFront = path.Point(i);
        break;
      }
    ASSERT_TRUE(OpenRing(inFront));
    GUI::Item* menu = g_GameGUI->waypointMenu;
    // The ring stands over the point clicked, not over the man.
    float gx = 0, gy = 0, mx = 0, my = 0;
    ASSERT_TRUE(g_GameGUI->WorldToGUI(Vector3(inFront.x, 1.0f, inFront.z), gx, gy));
    ASSERT_TRUE(g_GameGUI->WorldToGUI(man->GetPosition() + Vector3(0.0f, 1.0f, 0.0f), mx, my));
    ASSERT_LT(std::hypot(menu->origin[0] - gx, menu->origin[1] - gy), std::hypot(menu->origin[0] - mx, menu->origin[1] - my));
    GUI::Item* circle = menu->FindChild("#menu_static_buttons")->FindChild("delete_path");
    ASSERT_TRUE(circle && !circle->hidden) << "no grey circle in the ring";
    std::vector<GUI::Item*> grey = {circle};
    for (GUI::Item* b = menu->FindChild("#menu_parent")->FirstChild(); b; b = b->NextSibling())
      if (!b->hidden && !b->acceptInput) grey.push_back(b);
    if (man == ambassador) EXPECT_GE(grey.size(), 3u) << "the ambassador's ring greys no action";
    int cx = 0, cy = 0;
    GUIToWindow(menu->position[0], menu->position[1], &cx, &cy);
    for (GUI::Item* icon : grey) {
      SCOPED_TRACE(icon->GetTooltip() ? icon->GetTooltip() : "(no text)");
      driver.MoveTo(cx, cy);
      driver.Frame();
      ASSERT_EQ(g_GUIManager->GetTooltipItem(), nullptr);
      std::fill(std::begin(g_GUIManager->shownTooltipBox), std::end(g_GUIManager->shownTooltipBox), 0.0f);
      int x = 0, y = 0;
      GUIToWindow(icon->position[0], icon->position[1], &x, &y);
      driver.MoveTo(x, y);
      driver.Frame();
      EXPECT_EQ(g_GUIManager->GetTooltipItem(), icon) << "pointed at, it says nothing in that frame";
      EXPECT_TRUE(driver.TooltipBoxDrawn()) << "no text drawn in the frame it was pointed at";
    }
    EXPECT_STREQ(circle->GetTooltip(), "Delete the path from here");
    ASSERT_TRUE(ClickItem(circle));
    driver.Frames(4);
    EXPECT_FALSE(RingOpen());
    EXPECT_LE(man->mainPath.Count(), 1) << "a stub of " << man->mainPath.Count() << " points is left, ending "
                                         << Apart(PathEnd(man), man->GetPosition()) << " m from him";
  }

  // Unticked in Options, the option brings no kept plan back.
  ASSERT_TRUE(KeepPlans(false));
  ASSERT_TRUE(RestartFromTheMenu());
  ASSERT_TRUE(Deploy());
  for (MapPoint spot : {kLeadSpot, kSecondSpot, kSupportSpot, kAmbassador}) {
    const Human_Client* man = Trooper(spot);
    ASSERT_NE(man, nullptr);
    EXPECT_LE(man->mainPath.Count(), 1) << "a kept path came back for the man at " << spot.x << "," << spot.z;
  }
  ASSERT_TRUE(KeepPlans(true));
  ExpectNoErrors();
}
