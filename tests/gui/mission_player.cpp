#include "gui/mission_player.h"

#include <stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "client/entities/actionwp_client.h"
#include "client/entities/dave_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/render/renderinstance.h"
#include "client/roster.h"
#include "client/gui/screens/gamegui.h"
#include "core/globals.h"
#include "core/os.h"
#include "core/random.h"
#include "harness/bm2_test.h"

namespace guitest {

GameDriver* MissionPlayer::s_Driver = nullptr;
int MissionPlayer::s_Boxes = 0;

namespace {
// Frames a wait may take at most (16 ms each unless said otherwise).
constexpr int kMenuFrames = 200;
constexpr int kLoadFrames = 600;
// Path points are passed in steps of at most this many metres, several a frame,
// as a quick hand moves the mouse.
constexpr float kDrawStep = 0.35f;
constexpr int kMovesPerFrame = 6;

// The item and every parent shown.
bool Shown(const GUI::Item* item) {
  for (; item; item = item->parent)
    if (item->hidden) return false;
  return item == nullptr;
}

bool ShownByName(const char* name) { return g_GUIManager && Shown(g_GUIManager->FindItem(name)); }

float Flat(const Vector3& a, const Vector3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

Vector3 At(MapPoint p) { return Vector3(p.x, 0.0f, p.z); }

uint32_t OwnBit() { return g_GameClient ? 1u << (g_GameClient->connection.ownPlayerIndex & 3) : 0u; }

// Drawn for the player: not hidden by the fog of war.
bool Seen(const Human_Client* h) { return h && !h->hidden; }

// BM2_MISSION_SEED when set, else the given seed.
uint32_t SeedOf(uint32_t fallback) {
  const char* s = getenv("BM2_MISSION_SEED");
  return s ? uint32_t(std::strtoul(s, nullptr, 10)) : fallback;
}
}  // namespace

// ---------------------------------------------------------------- the suite's game

void MissionPlayer::SetUpTestSuite() {
  s_Driver = new GameDriver;
  OS_SetErrorBoxHook(
      [](const char*, const char*, void*) {
        ++s_Boxes;
        return int(OS_ERRORBOX_IGNORE);
      },
      nullptr);
  if (!bm2test::HaveDisplay()) return;
  // Long runs that judge no edge or lighting: no multisampling, cheap
  // shading, the 4:3 layout of the game's smallest window in a tenth of its
  // pixels, and the scene drawn at a quarter of that and scaled up (shading
  // the scene is most of a frame's time on software GL; the GUI stays sharp
  // and what decides the next input is read from the client, not the
  // scene's pixels). Pictures kept to be looked at get the whole scene.
  s_Driver->antialiasing = 0;
  s_Driver->lowCostShading = true;
  s_Driver->renderScale = getenv("BM2_MISSION_SHOTS") ? 100 : 25;
  // The first start makes the squad, its troopers' abilities drawn at
  // random: seeded, every suite deploys the same squad, alone or after others.
  Random_Seed(SeedOf(1));
  s_Driver->Start(kWidth, kHeight);
}

void MissionPlayer::TearDownTestSuite() {
  delete s_Driver;  // stops the game
  s_Driver = nullptr;
  OS_SetErrorBoxHook(nullptr, nullptr);
}

int MissionPlayer::SetUpTestSuiteWithMods(const std::vector<std::string>& folders) {
  WriteModsOptions(g_UserFolder, folders);
  SetUpTestSuite();
  return s_Boxes;
}

void MissionPlayer::TearDownTestSuiteWithMods(const std::vector<std::string>& folders) {
  const std::string user = g_UserFolder;
  TearDownTestSuite();
  for (const std::string& folder : folders) std::filesystem::remove_all(folder);
  unlink((user + "/options.xml").c_str());
}

void MissionPlayer::SetUp() {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  ASSERT_TRUE(driver.started) << driver.Log();
  // The harness puts each test back in the starting folder; the game reads from the source tree.
  ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
  s_Boxes = 0;
  runFrameUs = kRunFrameUs;
  driver.frameUs = GameDriver::kFrameUs;
  driver.readBack = true;
  ASSERT_TRUE(ToMainMenu()) << driver.Log();
  // The suite's cases share one game, which keeps the plan of a map to give
  // it back when the map is played again: each case plans its mission from
  // nothing, whichever case played that map before it.
  g_GameClient->planSize = 0;
  logStart = driver.Log().size();
}

void MissionPlayer::TearDown() {
  if (!driver.started) return;
  if (HasFailure()) {
    Shot("failed");
    // Who the screen shows where, to tell what went wrong.
    for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next) {
      const Human_Client* h = n->owner;
      std::printf("[ people ] %-20s at (%6.2f, %6.2f) health %5.1f%s%s\n", h->templateName,
                  h->GetPosition().x, h->GetPosition().z, h->health, h->hidden ? " unseen" : "",
                  h->surrendered ? " surrendered" : "");
    }
  }
  driver.frameUs = GameDriver::kFrameUs;
  driver.readBack = true;
  // A button left held by a failed step goes up.
  driver.Button(SDL_BUTTON_LEFT, false);
  driver.Button(SDL_BUTTON_MIDDLE, false);
  driver.Frame();
  ToMainMenu();
}

uint32_t MissionPlayer::Seed(uint32_t fallback) {
  const uint32_t seed = SeedOf(fallback);
  Random_Seed(seed);
  RecordProperty("seed", std::to_string(seed));
  return seed;
}

// ---------------------------------------------------------------- small inputs

void MissionPlayer::GUIToWindow(float gx, float gy, int* x, int* y) const {
  float wx = 0, wy = 0;
  g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
  *x = int(std::floor(wx));
  *y = driver.height - 1 - int(std::floor(wy));
}

bool MissionPlayer::ClickItem(const GUI::Item* item) {
  if (!item || !Shown(item)) return false;
  int x = 0, y = 0;
  GUIToWindow(item->position[0], item->position[1], &x, &y);
  driver.ClickAt(x, y);
  return true;
}

void MissionPlayer::Key(SDL_Scancode key) {
  driver.Key(key, true);
  driver.Frame();
  driver.Key(key, false);
  driver.Frame();
}

// ---------------------------------------------------------------- menus

bool MissionPlayer::ToMainMenu() {
  GameClient* client = g_GameClient;
  const bool readBack = driver.readBack;
  driver.readBack = false;
  bool done = false;
  for (int i = 0; i < 40 && !done; ++i) {
    if (client->GetState() == GAMECLIENT_STATE_MENUS) {
      if (ShownByName("Menu_Main")) {
        done = true;
        break;
      }
      Key(SDL_SCANCODE_ESCAPE);
    } else if (client->GetState() == GAMECLIENT_STATE_IN_MAP) {
      if (ShownByName("Menu_Endscreen")) {
        driver.Click("Endscreen_Menu");
      } else if (ShownByName("Menu_Ingame")) {
        driver.Click("Menu_Ingame_QuitToMenu");
      } else if (RingOpen()) {
        CloseRing();
      } else {
        Key(SDL_SCANCODE_ESCAPE);
      }
    }
    for (int k = 0; k < 20 && client->GetState() != GAMECLIENT_STATE_MENUS; ++k) driver.Frame();
    driver.Frames(2);
  }
  driver.readBack = readBack;
  if (done) driver.Frame();
  return done;
}

bool MissionPlayer::StartMission(const char* mapPath) {
  GameClient* client = g_GameClient;
  if (!ShownByName("Menu_MissionSelect")) {
    if (!driver.Click("Menu_Main_Play")) return false;
    driver.Frames(2);
  }
  if (!ShownByName("Menu_MissionSelect")) return false;
  // The card's page: three cards a page, the arrow below turns to the next.
  for (int page = 0; page < 8 && !Shown(driver.Find(mapPath)); ++page) {
    if (!driver.Click("MissionSelect_PageDown")) return false;
    driver.Frames(10);
  }
  if (!Shown(driver.Find(mapPath))) return false;
  // The page turns for 600 ms and the list shows only what lies inside it:
  // the card is clicked once it stands whole in the list.
  const GUI::Item* list = driver.Find("#MissionSelect_ItemList");
  const auto inList = [&] {
    const GUI::Item* card = driver.Find(mapPath);
    return list && card &&
           std::fabs(card->position[1] - list->position[1]) + float(card->sizeY) / 2 <=
               float(list->sizeY) / 2;
  };
  for (int i = 0; i < 60 && !inList(); ++i) driver.Frame();
  if (!inList()) return false;
  // The lower part of the card, clear of its picture.
  if (!driver.Click(mapPath, 70.0f, -100.0f)) return false;
  driver.readBack = false;
  for (int i = 0; i < kLoadFrames && client->GetState() != GAMECLIENT_STATE_IN_MAP; ++i) driver.Frame();
  for (int i = 0; i < kMenuFrames && !ShownByName("Deploy_Screen"); ++i) driver.Frame();
  driver.readBack = true;
  if (!ShownByName("Deploy_Screen")) return false;
  driver.Frames(3);
  return true;
}

int MissionPlayer::CardStars(const char* mapPath) {
  GUI::Item* card = driver.Find(mapPath);
  if (!card) return -1;
  int stars = 0;
  for (const char* star : {"#star0", "#star1", "#star2"}) {
    const GUI::Item* s = card->FindChild(star);
    stars += s && !s->hidden;
  }
  return stars;
}

// ---------------------------------------------------------------- deploy screen

std::string MissionPlayer::Briefing() const {
  const GUI::Item* text = g_GUIManager ? g_GUIManager->FindItem("#scenario_briefing") : nullptr;
  if (!text || !Shown(text) || text->GetType() != GUI::TYPE_STATIC_TEXT) return "";
  return static_cast<const GUI::StaticText*>(text)->GetText();
}

bool MissionPlayer::BriefingInItsBox() const {
  const GUI::Item* item = g_GUIManager ? g_GUIManager->FindItem("#scenario_briefing") : nullptr;
  if (!item || !Shown(item) || item->GetType() != GUI::TYPE_STATIC_TEXT || !item->parent) return false;
  const auto* text = static_cast<const GUI::StaticText*>(item);
  const GUI::Item* box = item->parent;
  const float x0 = box->position[0] - float(box->sizeX) / 2, x1 = box->position[0] + float(box->sizeX) / 2;
  const float y0 = box->position[1] - float(box->sizeY) / 2, y1 = box->position[1] + float(box->sizeY) / 2;
  if (text->lines.IsEmpty()) return false;
  for (const GUI::sTextLine& line : text->lines)
    if (line.x < x0 || line.x + float(line.width) > x1 || line.y < y0 || line.y + float(line.height) > y1)
      return false;
  return true;
}

void MissionPlayer::ExpectBriefingSays(std::initializer_list<const char*> words) const {
  const std::string briefing = Briefing();
  for (const char* w : words) EXPECT_NE(briefing.find(w), std::string::npos) << w << " in: " << briefing;
  EXPECT_TRUE(BriefingInItsBox()) << briefing;
}

GUI::Item* MissionPlayer::PlacedRosterEntry(const char* className, int n) {
  for (GameGUI::sDeploySlot* s : g_GameGUI->deploySlots) {
    if (s->isMapSlot || !s->partner || !s->trooper || std::strcmp(s->trooper->className.name, className) != 0)
      continue;
    if (n-- == 0) return s->item;
  }
  return nullptr;
}

bool MissionPlayer::Customize(GUI::Item* rosterEntry) {
  if (!rosterEntry) return false;
  if (!ShownByName("Customization_Screen")) {
    if (!driver.Click("HUD_Deploy_Customize")) return false;
    driver.Frames(2);
  }
  if (!ShownByName("Customization_Screen")) return false;
  if (!ClickItem(rosterEntry->FindChild("#deploy_slot_button"))) return false;
  driver.Frames(2);
  return true;
}

bool MissionPlayer::Equip(const char* slotName, const char* shownName) {
  GUI::Item* screen = driver.Find("Customization_Screen");
  if (!screen || !ClickItem(screen->FindChild(slotName))) return false;
  driver.Frames(2);
  GUI::Item* list = screen->FindChild("#equipment_list_parent");
  if (!list || !Shown(list)) return false;
  for (GUI::Item* entry = list->FirstChild(); entry; entry = entry->NextSibling()) {
    const GUI::Item* name = entry->FindChild("#name");
    if (!name || name->GetType() != GUI::TYPE_STATIC_TEXT) continue;
    const char* text = static_cast<const GUI::StaticText*>(name)->GetText();
    const bool empty =
        std::strcmp(static_cast<const GUI::StaticText*>(entry->FindChild("#id"))->GetText(), "") == 0;
    if (shownName[0] ? std::strcmp(text, shownName) == 0 : empty) {
      if (!ClickItem(entry->FindChild("#equipment_item_button"))) return false;
      driver.Frames(2);
      return true;
    }
  }
  return false;
}

bool MissionPlayer::CloseCustomize() {
  if (!driver.Click("#customize_close")) return false;
  driver.Frames(4);
  return !ShownByName("Customization_Screen");
}

bool MissionPlayer::Deploy() {
  if (!driver.Click("HUD_Deploy_Confirm")) return false;
  driver.readBack = false;
  for (int i = 0; i < kMenuFrames && (ShownByName("Deploy_Screen") || !Paused()); ++i) driver.Frame();
  driver.readBack = true;
  driver.Frames(2);
  // His troopers are his to plan once the server's next snapshots say so.
  for (int i = 0; i < 50; ++i) {
    bool own = false;
    for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next)
      own = own || (n->owner->IsTrooper() && (n->owner->controllerMask & OwnBit()) &&
                    n->owner->controllerMask != kAllClients);
    if (own) break;
    driver.Frame();
  }
  return !ShownByName("Deploy_Screen") && Paused();
}

// ---------------------------------------------------------------- looking

bool MissionPlayer::ToWindow(const Vector3& p, int* x, int* y, int margin) const {
  float gx = 0, gy = 0;
  if (!g_GameGUI->WorldToGUI(p, gx, gy)) return false;
  GUIToWindow(gx, gy, x, y);
  return *x >= margin && *y >= margin && *x < driver.width - margin && *y < driver.height - margin;
}

float MissionPlayer::MetresPerPixel() const {
  // The ground under the window's middle and 40 pixels to its right.
  const GameClient* client = g_GameClient;
  const float cx = float(driver.width) * 0.5f, cy = float(driver.height) * 0.5f;
  const Vector3 o = client->mainCamera.position;
  Vector3 ground[2];
  for (int i = 0; i < 2; ++i) {
    const Vector3 d = client->GetScreenRayDirection(cx + float(i) * 40.0f, cy);
    if (!(d.y < -1e-4f)) return 1e9f;
    ground[i] = o + d * (-o.y / d.y);
  }
  return (ground[1] - ground[0]).Length() / 40.0f;
}

void MissionPlayer::Settle() {
  // The camera glides on after an input; a few frames until it all but stops.
  Vector3 last = g_GameClient->mainCamera.position;
  for (int i = 0; i < 60; ++i) {
    driver.Frame();
    const Vector3 now = g_GameClient->mainCamera.position;
    if ((now - last).Length() < 0.002f * std::max(now.y, 1.0f)) break;
    last = now;
  }
}

void MissionPlayer::DragGround(int x0, int y0, int x1, int y1) {
  // The middle button drags the ground: what was under the cursor follows it.
  driver.MoveTo(x0, y0);
  driver.Frame();
  driver.Button(SDL_BUTTON_MIDDLE, true);
  driver.Frame();
  driver.MoveTo(x1, y1);
  driver.Frames(12);
  driver.Button(SDL_BUTTON_MIDDLE, false);
  driver.Frame();
  Settle();
}

bool MissionPlayer::Look(const std::vector<MapPoint>& points, float maxMetresPerPixel) {
  if (points.empty()) return false;
  // Clear of the window's edges, and of the HUD's clock and pause button
  // along its top, which would take the clicks meant for the map.
  const int margin = 16, top = 48;
  float x0 = points[0].x, x1 = x0, z0 = points[0].z, z1 = z0;
  for (const MapPoint& p : points) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    z0 = std::min(z0, p.z), z1 = std::max(z1, p.z);
  }
  const Vector3 middle((x0 + x1) * 0.5f, 0.0f, (z0 + z1) * 0.5f);
  // The ground a pixel must span at least for the points to fit the window.
  const float fit = 1.05f * std::max((x1 - x0) / float(driver.width - 2 * margin),
                                     (z1 - z0) / float(driver.height - top - margin));
  const auto inView = [&](const Vector3& p, int* x, int* y) {
    return ToWindow(p, x, y, margin) && *y >= top;
  };
  // A notch of the wheel moves the camera an eighth of its height nearer
  // the ground (or farther from it); the notches of one turn add up.
  const float notch = 0.125f;
  const int cx = driver.width / 2, cy = (top + driver.height - margin) / 2;
  const bool readBack = driver.readBack;
  driver.readBack = false;
  // Held: a drag could not bring the points' middle to the window's (high
  // over the map the camera's bounds close in on the map's middle); the wheel
  // over the points' middle, where it stands, brings them nearer instead.
  bool done = false, outOnce = false, stuck = false, held = false;
  for (int step = 0; step < 16 && !done && !stuck; ++step) {
    bool allOn = true;
    for (const MapPoint& p : points) {
      int x = 0, y = 0;
      allOn = allOn && inView(At(p), &x, &y);
    }
    const float mpp = MetresPerPixel();
    int mx = 0, my = 0;
    const bool middleOn = inView(middle, &mx, &my);
    if (getenv("BM2_MISSION_TRACE"))
      std::printf(
          "[ look ] step %d camera (%.1f, %.1f, %.1f) %.3f m a pixel (fit %.3f), all on %d, middle at %d "
          "%d\n",
          step, g_GameClient->mainCamera.position.x, g_GameClient->mainCamera.position.y,
          g_GameClient->mainCamera.position.z, mpp, fit, allOn, mx, my);
    // Near enough, or as near as they fit (once it had to back off, the first view that holds them).
    const Vector3 before = g_GameClient->mainCamera.position;
    bool dragged = false;
    if (allOn && (mpp <= maxMetresPerPixel || mpp * (1.0f - notch) < fit || outOnce)) {
      done = true;
      break;
    } else if (!middleOn || (!held && (std::abs(mx - cx) > 8 || std::abs(my - cy) > 8))) {
      dragged = true;
      if (!middleOn) {
        // Off the window: the ground at the window's edge on its side, dragged across.
        float gx = 0, gy = 0;
        if (!g_GameGUI->WorldToGUI(middle, gx, gy)) break;
        GUIToWindow(gx, gy, &mx, &my);
        const float dx = float(mx - cx), dy = float(my - cy);
        const float k = std::min(float(cx - margin) / std::max(std::fabs(dx), 1.0f),
                                 float(cy - top) / std::max(std::fabs(dy), 1.0f));
        mx = cx + int(dx * std::min(k, 1.0f)), my = cy + int(dy * std::min(k, 1.0f));
        DragGround(mx, my, 2 * cx - mx, 2 * cy - my);
      } else {
        DragGround(mx, my, cx, cy);
      }
    } else {
      // The wheel over the points' middle: in to the nearest view that
      // still holds them all, out when they do not fit.
      int notches = 0;
      if (!allOn || mpp < fit) {
        notches = -std::max(1, int(std::ceil((fit / mpp - 1.0f) / notch)));
        outOnce = true;
      } else {
        const float want = std::max(fit, maxMetresPerPixel);
        notches = std::max(1, int(std::floor((1.0f - std::max(want, fit) / mpp) / notch)));
      }
      driver.MoveTo(mx, my);
      driver.Frame();
      driver.Wheel(std::clamp(notches, -7, 7));
      driver.Frame();
      Settle();
    }
    // The camera as it was (held at the edge of the map, or as high or as low
    // as it goes): the same view asks for the same input again, to no end.
    const Vector3 after = g_GameClient->mainCamera.position;
    const bool still = Vector3(after.x - before.x, 0.0f, after.z - before.z).Length() < mpp &&
                       std::fabs(after.y - before.y) < 0.01f * std::max(before.y, 1.0f);
    held = dragged && middleOn && inView(middle, &mx, &my) && (std::abs(mx - cx) > 8 || std::abs(my - cy) > 8);
    // A turn of the wheel that leaves the height as it was: as high (or as low) as it goes.
    const bool level = std::fabs(after.y - before.y) < 0.01f * std::max(before.y, 1.0f);
    stuck = dragged ? still && !held : level;
  }
  driver.readBack = readBack;
  driver.Frame();
  return done;
}

// ---------------------------------------------------------------- what the screen shows

namespace {
// The human drawn nearest the point, within 2 m, of those the filter takes.
template <typename Filter>
Human_Client* NearestHuman(const Vector3& at, Filter takes) {
  Human_Client* best = nullptr;
  float bestD = 2.0f;
  for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next) {
    Human_Client* h = n->owner;
    if (!takes(h)) continue;
    const float d = Flat(h->GetPosition(), at);
    if (d < bestD) best = h, bestD = d;
  }
  return best;
}
}  // namespace

Human_Client* MissionPlayer::Trooper(MapPoint near) const {
  return NearestHuman(At(near), [](const Human_Client* h) {
    return h->IsTrooper() && (h->controllerMask & OwnBit()) && Alive(h);
  });
}

Human_Client* MissionPlayer::Person(MapPoint near) const { return NearestHuman(At(near), Seen); }

Dave_Client* MissionPlayer::Door(MapPoint near) {
  Dave_Client* best = nullptr;
  float bestD = 1.5f;
  for (LinkedList<Dave_Client>* n = LinkedList<Dave_Client>::ClassList().first; n; n = n->next) {
    const float d = Flat(n->owner->GetPosition(), At(near));
    if (d < bestD) best = n->owner, bestD = d;
  }
  // How it stands shut, to see it swing later.
  if (best) DoorOpen(best);
  return best;
}

Vector3 MissionPlayer::PathEnd(const Human_Client* trooper) {
  const PlannedPath& path = trooper->mainPath;
  if (path.Count() == 0) return trooper->GetPosition();
  const Vector3 end = path.Point(path.Count() - 1);
  return Vector3(end.x, 0.0f, end.z);
}

bool MissionPlayer::Walked(const Human_Client* trooper) {
  if (!Alive(trooper)) return true;
  const PlannedPath& path = trooper->mainPath;
  return path.Count() == 0 ||
         (trooper->reachedIndex >= path.Count() - 2 && Flat(trooper->GetPosition(), PathEnd(trooper)) < 0.4f);
}

bool MissionPlayer::DoorOpen(const Dave_Client* door) {
  if (!door) return false;
  // Open, its leaf swung away from where it stood shut and drawn where it
  // was a frame ago: the swing is over.
  const Quaternion q = door->GetRotationQuat();
  const auto near = [](const Quaternion& a, const Quaternion& b) {
    return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z) + std::fabs(a.w - b.w) < 1e-3f;
  };
  sLeaf& leaf = doorLeaves[door];
  if (!leaf.seen) leaf.shut = leaf.last = q, leaf.seen = true;
  if (!door->IsOpen() && !leaf.swung) leaf.shut = q;
  const bool still = near(q, leaf.last);
  leaf.last = q;
  leaf.swung = leaf.swung || !near(q, leaf.shut);
  return door->IsOpen() && leaf.swung && still;
}

bool MissionPlayer::Alive(const Human_Client* human) {
  // Still among the client's people (a body may be taken off the map), standing.
  for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next)
    if (n->owner == human) return human->health >= 1.0f;
  return false;
}

bool MissionPlayer::Paused() const { return ShownByName("HUD_Paused"); }

bool MissionPlayer::Over() { return g_GameClient && g_GameClient->runState == RUNSTATE_OVER; }

void MissionPlayer::ExpectCountAboveHisHead(const Human_Client* executioner, const Human_Client* beside) {
  const GUI::Item* label = g_GameGUI->countdownTooltip->NextSibling();
  ASSERT_TRUE(label && Shown(label)) << "no count shown";
  ASSERT_GT(label->sizeY, 0);
  const float x0 = label->position[0] - float(label->sizeX) / 2,
              x1 = label->position[0] + float(label->sizeX) / 2;
  const float y0 = label->position[1] - float(label->sizeY) / 2,
              y1 = label->position[1] + float(label->sizeY) / 2;
  float hx = 0, hy = 0;
  ASSERT_TRUE(g_GameGUI->WorldToGUI(executioner->GetPosition() + Vector3(0.0f, 1.8f, 0.0f), hx, hy));
  EXPECT_GE(y0, hy) << "the count's bottom below his head";
  EXPECT_TRUE(x0 <= hx && hx <= x1) << "the count beside him, not over him";
  for (float up : {0.0f, 0.9f, 1.7f})
    for (const Vector3& side :
         {Vector3(-0.35f, 0, 0), Vector3(0.35f, 0, 0), Vector3(0, 0, -0.35f), Vector3(0, 0, 0.35f)}) {
      float gx = 0, gy = 0;
      ASSERT_TRUE(g_GameGUI->WorldToGUI(beside->GetPosition() + side + Vector3(0.0f, up, 0.0f), gx, gy));
      EXPECT_FALSE(x0 <= gx && gx <= x1 && y0 <= gy && gy <= y1)
          << "the count over the person beside him at " << up << " m up, " << side.x << "," << side.z
          << " aside";
    }
}

// ---------------------------------------------------------------- planning

bool MissionPlayer::DrawPath(Human_Client* trooper, const std::vector<MapPoint>& through) {
  if (!trooper || through.empty()) return false;
  const int before = trooper->mainPath.Count();
  const Vector3 endBefore = PathEnd(trooper);
  // From the end of a path he has still to walk, else from the man himself.
  const Vector3 from = Walked(trooper) ? trooper->GetPosition() : PathEnd(trooper);
  int x = 0, y = 0;
  if (!ToWindow(from, &x, &y)) return false;
  driver.MoveTo(x, y);
  driver.Frames(2);
  driver.Button(SDL_BUTTON_LEFT, true);
  driver.Frame();
  // The points the hand passes, at most a step apart.
  std::vector<Vector3> moves;
  Vector3 at(from.x, 0.0f, from.z);
  for (const MapPoint& p : through) {
    const Vector3 to = At(p);
    const int steps = std::max(1, int(std::ceil(Flat(at, to) / kDrawStep)));
    for (int i = 1; i <= steps; ++i) moves.push_back(at + (to - at) * (float(i) / float(steps)));
    at = to;
  }
  // The first move starts the drawing; then several moves a frame.
  bool ok = true;
  for (size_t i = 0; i < moves.size() && ok; ++i) {
    ok = ToWindow(moves[i], &x, &y);
    if (!ok) break;
    driver.MoveTo(x, y);
    if (i == 0 || (i % kMovesPerFrame) == 0 || i + 1 == moves.size()) driver.Frame();
  }
  driver.Frame();
  driver.Button(SDL_BUTTON_LEFT, false);
  driver.Frames(4);
  return ok && (trooper->mainPath.Count() != before || Flat(PathEnd(trooper), endBefore) > 0.1f);
}

bool MissionPlayer::RingOpen() const { return g_GameGUI->waypointMenu && Shown(g_GameGUI->waypointMenu); }

bool MissionPlayer::OpenRing(const Vector3& at) {
  int x = 0, y = 0;
  if (!ToWindow(at, &x, &y)) return false;
  driver.RightClickAt(x, y);
  return RingOpen();
}

GUI::Item* MissionPlayer::RingButton(int32_t actionType) const {
  GUI::Item* parent = g_GameGUI->waypointMenu ? g_GameGUI->waypointMenu->FindChild("#menu_parent") : nullptr;
  if (!parent) return nullptr;
  // A button is known by its picture: each action has its own, and a greyed
  // one its own grey picture (unless that is the shared default one).
  const auto greyOfOthers = [](uint32_t texture, int32_t type) {
    for (int32_t i = 0; i < ActionWP_Client::GetSettingsCount(); ++i) {
      const sActionWPSettings* s = ActionWP_Client::GetSettings(i);
      if (s->type != type && (s->disabledTexture == texture || s->emptyTexture == texture)) return true;
    }
    return false;
  };
  for (GUI::Item* b = parent->FirstChild(); b; b = b->NextSibling()) {
    if (b->GetType() != GUI::TYPE_BUTTON || !Shown(b)) continue;
    const RenderInstance2D* sprite = static_cast<GUI::Button*>(b)->sprites[GUI::Button::STATE_NORMAL];
    if (!sprite) continue;
    for (int32_t i = 0; i < ActionWP_Client::GetSettingsCount(); ++i) {
      const sActionWPSettings* s = ActionWP_Client::GetSettings(i);
      if (s->type != actionType) continue;
      if (s->normalTexture != 0 && sprite->texture == s->normalTexture) return b;
      const bool grey =
          sprite->texture != 0 && (sprite->texture == s->disabledTexture || sprite->texture == s->emptyTexture);
      if (!b->acceptInput && grey && !greyOfOthers(sprite->texture, actionType)) return b;
    }
  }
  return nullptr;
}

bool MissionPlayer::Choose(int32_t actionType) {
  GUI::Item* button = RingButton(actionType);
  if (!button || !button->acceptInput) return false;
  ClickItem(button);
  driver.Frames(3);
  return true;
}

bool MissionPlayer::ChooseGoCode(int32_t code) {
  GUI::Item* codes =
      g_GameGUI->waypointMenu ? g_GameGUI->waypointMenu->FindChild("#gocodes_parent") : nullptr;
  const char name[2] = {char(code), 0};
  GUI::Item* box = codes ? codes->FindChild(name) : nullptr;
  if (!ClickItem(box)) return false;
  driver.Frames(3);
  return true;
}

void MissionPlayer::CloseRing() {
  if (!RingOpen()) return;
  Key(SDL_SCANCODE_ESCAPE);
  driver.Frame();
}

bool MissionPlayer::DeletePathAt(const Vector3& at) {
  if (!OpenRing(at)) return false;
  GUI::Item* statics = g_GameGUI->waypointMenu->FindChild("#menu_static_buttons");
  GUI::Item* circle = statics ? statics->FindChild("delete_path") : nullptr;
  if (!circle || !Shown(circle) || !ClickItem(circle)) {
    CloseRing();
    return false;
  }
  driver.Frames(3);
  return true;
}
bool MissionPlayer::PlanAtPathEnd(Human_Client* trooper, int32_t actionType, int32_t goCode) {
  if (!trooper || !OpenRing(PathEnd(trooper)) || (actionType && !Choose(actionType))) {
    CloseRing();
    return false;
  }
  if (goCode) {
    if (!RingOpen() && !OpenRing(PathEnd(trooper))) return false;
    if (!ChooseGoCode(goCode)) {
      CloseRing();
      return false;
    }
  }
  CloseRing();
  return true;
}

bool MissionPlayer::Plan(const std::vector<sLeg>& legs) {
  for (size_t i = 0; i < legs.size(); ++i) {
    const sLeg& leg = legs[i];
    if (!leg.through.empty() && !DrawPath(leg.trooper, leg.through)) {
      ADD_FAILURE() << "leg " << i << ": the path could not be drawn";
      return false;
    }
    if ((leg.action || leg.goCode) && !PlanAtPathEnd(leg.trooper, leg.action, leg.goCode)) {
      ADD_FAILURE() << "leg " << i << ": the ring at the path's end did not offer action " << leg.action;
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- running

bool MissionPlayer::SetPaused(bool paused) {
  if (Paused() == paused) return true;
  Key(SDL_SCANCODE_SPACE);
  for (int i = 0; i < 30 && Paused() != paused; ++i) driver.Frame();
  return Paused() == paused;
}

void MissionPlayer::GoCode(int32_t code) { Key(SDL_Scancode(SDL_SCANCODE_1 + (code - 1))); }

bool MissionPlayer::Run(const std::function<bool()>& until, int maxMs) {
  const uint64_t planningFrameUs = driver.frameUs;
  driver.frameUs = runFrameUs;
  driver.readBack = false;
  bool held = until();
  for (int t = 0; t < maxMs && !held && !Over(); t += int(runFrameUs / 1000)) {
    driver.Frame();
    held = until();
  }
  driver.frameUs = planningFrameUs;
  driver.readBack = true;
  driver.Frame();
  return held;
}

// ---------------------------------------------------------------- the end

MissionPlayer::sOutcome MissionPlayer::WaitEndScreen(int maxMs) {
  sOutcome out;
  // The end screen comes some seconds after the outcome; nothing to read until then.
  const uint64_t planningFrameUs = driver.frameUs;
  driver.frameUs = runFrameUs;
  driver.readBack = false;
  for (int t = 0; t < maxMs && !Over(); t += int(runFrameUs / 1000)) driver.Frame();
  for (int i = 0; i < 120 && !ShownByName("Menu_Endscreen"); ++i) driver.Frame();
  driver.frameUs = planningFrameUs;
  driver.readBack = true;
  driver.Frames(2);
  out.shown = ShownByName("Menu_Endscreen");
  if (!out.shown) return out;
  out.won = ShownByName("Endscreen_Title_Won");
  out.lost = ShownByName("Endscreen_Title_Lost");
  if (const GUI::Item* title = driver.Find(out.won ? "Endscreen_Title_Won" : "Endscreen_Title_Lost");
      title && title->GetType() == GUI::TYPE_STATIC_TEXT && (out.won || out.lost))
    out.title = static_cast<const GUI::StaticText*>(title)->GetText();
  GUI::Item* screen = driver.Find("Menu_Endscreen");
  for (int n = 1; n <= 3; ++n)
    if (Shown(screen->FindChild(("#" + std::to_string(n) + "Star").c_str()))) out.stars = n;
  if (const GUI::Item* reason = screen->FindChild("#Reason");
      reason && reason->GetType() == GUI::TYPE_STATIC_TEXT)
    out.reason = static_cast<const GUI::StaticText*>(reason)->GetText();
  if (const GUI::Item* elapsed = screen->FindChild("#Elapsed");
      elapsed && elapsed->GetType() == GUI::TYPE_STATIC_TEXT)
    out.elapsed = static_cast<const GUI::StaticText*>(elapsed)->GetText();
  if (const GUI::Item* xp = screen->FindChild("#XP"); Shown(xp) && xp->GetType() == GUI::TYPE_STATIC_TEXT)
    if (std::sscanf(static_cast<const GUI::StaticText*>(xp)->GetText(), "+%d", &out.xp) != 1) out.xp = -1;
  // The figures: every shown text named as a label, and the nearest shown
  // text to its right on its line.
  std::vector<const GUI::StaticText*> texts;
  std::function<void(const GUI::Item*)> collect = [&](const GUI::Item* item) {
    for (const GUI::Item* c = item->FirstChild(); c; c = c->NextSibling()) {
      if (!Shown(c)) continue;
      const auto* text = c->GetType() == GUI::TYPE_STATIC_TEXT ? static_cast<const GUI::StaticText*>(c) : nullptr;
      if (text && text->GetText() && text->GetText()[0]) texts.push_back(text);
      collect(c);
    }
  };
  collect(screen);
  for (const GUI::StaticText* label : texts) {
    const char* name = label->name.text;
    const size_t length = name ? std::strlen(name) : 0;
    if (length < 5 || std::strcmp(name + length - 5, "Label") != 0) continue;
    const GUI::StaticText* figure = nullptr;
    for (const GUI::StaticText* t : texts)
      if (t != label && std::fabs(t->position[1] - label->position[1]) < 2.0f &&
          t->position[0] > label->position[0] && (!figure || t->position[0] < figure->position[0]))
        figure = t;
    out.rows[label->GetText()] = figure ? figure->GetText() : "";
  }
  return out;
}

bool MissionPlayer::BackToMissionSelect() {
  if (!driver.Click("Endscreen_Menu")) return false;
  driver.readBack = false;
  for (int i = 0; i < kMenuFrames && g_GameClient->GetState() != GAMECLIENT_STATE_MENUS; ++i) driver.Frame();
  driver.readBack = true;
  driver.Frames(3);
  return g_GameClient->GetState() == GAMECLIENT_STATE_MENUS && ShownByName("Menu_MissionSelect");
}

void MissionPlayer::ExpectWonAndStars(const char* mapPath, sOutcome* seen) {
  const sOutcome outcome = WaitEndScreen();
  if (seen) *seen = outcome;
  ASSERT_TRUE(outcome.shown) << "no end screen";
  EXPECT_TRUE(outcome.won) << "the end screen says: " << outcome.reason;
  EXPECT_EQ(outcome.title, "Mission accomplished");
  EXPECT_GE(outcome.stars, 1);
  // The play time it took, for the record of the run.
  RecordProperty("elapsed", outcome.elapsed);
  std::printf("%s: %s, %d stars in %s of play\n", mapPath, outcome.title.c_str(), outcome.stars,
              outcome.elapsed.c_str());
  ASSERT_TRUE(BackToMissionSelect());
  // The card keeps the best result.
  EXPECT_GE(CardStars(mapPath), outcome.stars);
}

void MissionPlayer::Shot(const char* name) {
  const char* folder = getenv("BM2_MISSION_SHOTS");
  if (!folder || !driver.started) return;
  if (!driver.readBack) {
    driver.readBack = true;
    driver.Frame();
    driver.readBack = false;
  }
  const int w = driver.width, h = driver.height;
  if (driver.backBuffer.size() != size_t(w) * size_t(h) * 4) return;
  std::vector<uint8_t> rows(driver.backBuffer.size());
  const size_t row = size_t(w) * 4;
  for (int y = 0; y < h; ++y)
    std::memcpy(&rows[row * size_t(y)], &driver.backBuffer[row * size_t(h - 1 - y)], row);
  for (size_t i = 3; i < rows.size(); i += 4) rows[i] = 255;
  const std::string file = std::string(folder) + "/" + std::to_string(++shots) + "_" + name + ".png";
  stbi_write_png(file.c_str(), w, h, 4, rows.data(), int(row));
}

void MissionPlayer::ExpectNoErrors() {
  EXPECT_EQ(s_Boxes, 0);
  const std::string log = driver.Log();
  for (size_t at = log.find("[Error]", logStart); at != std::string::npos; at = log.find("[Error]", at + 1))
    ADD_FAILURE() << log.substr(at, 200);
}

int ShownSeconds(const GUI::Item* parent, const char* name) {
  const GUI::Item* item = parent && !parent->hidden ? parent->FindChild(name) : nullptr;
  if (!item || item->hidden || item->GetType() != GUI::TYPE_STATIC_TEXT) return -1;
  unsigned minutes = 0, seconds = 0;
  const char* text = static_cast<const GUI::StaticText*>(item)->GetText();
  return text && std::sscanf(text, "%2u:%2u", &minutes, &seconds) == 2 ? int(minutes * 60 + seconds) : -1;
}

std::string ElementOf(const std::string& file, const std::string& open, const char* tag) {
  const size_t at = file.find(open);
  const std::string close = std::string("</") + tag + ">";
  const size_t end = at == std::string::npos ? at : file.find(close, at);
  return end == std::string::npos ? "" : file.substr(at, end + close.size() - at);
}

bool WriteModsOptions(const std::string& user, const std::vector<std::string>& folders) {
  std::string active;
  for (size_t i = 0; i < folders.size(); ++i) active += " path" + std::to_string(i) + "=\"" + folders[i] + "\"";
  const std::string mods = folders.empty() ? "" : "<Mods" + active + "/>";
  unlink((user + "/log.txt").c_str());
  return bm2test::WriteFile(user + "/options.xml",
                            "<?xml version=\"1.0\"?>\n<Options fileVersion=\"1\">" + mods + "</Options>\n");
}

}  // namespace guitest
