// The game for the two-process co-op tests: the game's own start-up and frame
// loop, with one hook after the client's first-frame initialisation.
// BM2_COOP_ROLE=host opens the host screens (two players, the sample map) and
// writes the lobby id to BM2_COOP_LOBBY_FILE once the lobby exists; a joiner
// comes with "+connect_lobby <id>". Both write their client's networked
// entities (id and template hash) to BM2_COOP_DUMP when the map starts.
// BM2_COOP_CLICKS names items (comma-separated) that are clicked in turn as a
// player clicks them, through window events, each once it is shown; an item
// written "Item>Screen" is clicked again until Screen shows; an entry written
// "?path" holds the later clicks until that file exists. The client's
// state, the co-op screens shown, the players connected, the game time, the
// frames run, the game flags, the frame the box last changed in and the text
// of a message box shown go to BM2_COOP_STATE (every tenth frame, and in the frame anything but the time
// and the frame count changed). With
// BM2_HANG_FILE the first frame in the menus writes that file and never ends,
// as a frame held inside the GL driver. Once the map is up, BM2_COOP_SERVER_TIMEOUT_MS
// sets how long the server waits for a silent client and BM2_COOP_LAYER_SILENT_MS
// how long the lobby layer waits for a silent member, in place of the game's own
// (a test reaches one rule and keeps the other out of reach); with
// BM2_COOP_TIMEOUTS_AFTER naming a file, once that file exists.
// BM2_COOP_PATH ("x,z x,z >action; x,z ...", map metres) is this player's
// plan once the world runs, drawn as he draws it: each leg (';' between them)
// a path from his trooper nearest the plan's first point through the points,
// the left button held, and the action of that number chosen in the ring at
// its end (a right-click); Space then runs the world for his men. A later leg
// is drawn once he has walked the one before and the door there stands open.
// The state line tells how far it got ("plan=": 0 not yet, 1 drawn, negative
// the step it failed at) and how the fight goes ("fired=": the men who have
// fired a shot, "fallen=": those down).
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "harness/scripted_input.h"
#include "client/entities/actionwp_client.h"
#include "client/entities/dave_client.h"
#include "client/entities/entity_client.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/game_client_lobby.h"
#include "client/gameinput.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/renderinstance.h"
#include "platform/os_window.h"
#include "common/entitytemplates/entitytemplate.h"
#include "spine/common.h"
#include "core/leaksuppressions.h"
#include "server/game_server/game_server.h"
#include "services/steam/steamlayer.h"
#include "services/steamclientp2p.h"

#ifdef BM2_SANITIZE
extern "C" const char* __lsan_default_suppressions() { return LeakSuppressions(); }
#endif

namespace {
GameClient* g_Driven = nullptr;
void (*g_Swap)() = nullptr;
bool g_LobbyWritten = false;
bool g_Dumped = false;
bool g_Host = false;
bool g_HostScreenOpened = false;
bool g_TimeoutsSet = false;

void WriteText(const char* variable, const std::string& text) {
  const char* path = getenv(variable);
  if (!path || !path[0]) return;
  const std::string temporary = std::string(path) + ".tmp";
  FILE* f = fopen(temporary.c_str(), "w");
  if (!f) return;
  fputs(text.c_str(), f);
  fclose(f);
  rename(temporary.c_str(), path);
}

struct sClick {
  std::string item, shows;  // shows: empty when one click is enough
};
std::vector<sClick> g_Clicks;
size_t g_NextClick = 0;
bool g_ButtonDown = false;
int g_Frames = 0;
int g_SinceClick = 0;  // frames since the last click ended
bool g_Confirmed = true;  // the last click's screen showed (or none was named)
// A click whose screen has not shown in this many frames went astray: again.
constexpr int kClickAgainFrames = 30;

using bm2test::KeepScriptedInput;
constexpr uint32_t kScripted = bm2test::kScriptedMouse;

// The scripted buttons held (SDL's button mask) and the pointer's last place.
uint32_t g_Held = 0;
int g_MouseX = 0, g_MouseY = 0;

void Push(uint32_t type, int x, int y, uint8_t button = SDL_BUTTON_LEFT) {
  SDL_Event e = {};
  e.type = type;
  if (type == SDL_MOUSEBUTTONDOWN) g_Held |= SDL_BUTTON(button);
  if (type == SDL_MOUSEBUTTONUP) g_Held &= ~SDL_BUTTON(button);
  const uint32_t window = g_OSWindow.window ? SDL_GetWindowID(g_OSWindow.window) : 0;
  if (type == SDL_MOUSEMOTION) {
    e.motion.windowID = window;
    e.motion.which = kScripted;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = x - g_MouseX;
    e.motion.yrel = y - g_MouseY;
    e.motion.state = g_Held;
    g_MouseX = x;
    g_MouseY = y;
  } else if (type == SDL_WINDOWEVENT) {
    e.window.windowID = window;
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  } else {
    e.button.windowID = window;
    e.button.which = kScripted;
    e.button.button = button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
  }
  SDL_PushEvent(&e);
}

// A key pressed and released.
void PushKey(SDL_Scancode key) {
  for (const uint32_t type : {uint32_t(SDL_KEYDOWN), uint32_t(SDL_KEYUP)}) {
    SDL_Event e = {};
    e.type = type;
    e.key.windowID = g_OSWindow.window ? SDL_GetWindowID(g_OSWindow.window) : 0;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = key;
    e.key.keysym.sym = SDL_GetKeyFromScancode(key);
    SDL_PushEvent(&e);
  }
}

// The next item of the list, once shown: moved onto and pressed, released the next frame.
void ClickNext() {
  if (!g_GameGUI || !g_GUIManager) return;
  ++g_SinceClick;
  if (!g_ButtonDown && g_NextClick > 0 && !g_Confirmed) {
    // The last click's screen: once it showed, that click is done for good;
    // not shown after a while, the click went astray and is made again.
    const sClick& last = g_Clicks[g_NextClick - 1];
    if (last.shows.empty() || g_GameGUI->IsItemShown(last.shows.c_str()))
      g_Confirmed = true;
    else if (g_SinceClick > kClickAgainFrames) {
      --g_NextClick;
      g_Confirmed = true;
    } else
      return;
  }
  if (g_NextClick >= g_Clicks.size()) return;
  const sClick& click = g_Clicks[g_NextClick];
  if (click.item[0] == '?') {
    // The test's go-ahead: a file it writes when it is ready for the next click.
    if (access(click.item.c_str() + 1, F_OK) == 0) ++g_NextClick;
    return;
  }
  const char* name = click.item.c_str();
  GUI::Item* item = g_GUIManager->FindItem(name);
  if (!item || !g_GameGUI->IsItemShown(name)) return;
  float wx = 0.0f, wy = 0.0f;
  g_GUIManager->GUIToWindow(item->position[0], item->position[1], &wx, &wy);
  const int x = int(wx), y = g_OSWindow.clientHeight - 1 - int(wy);
  if (!g_ButtonDown) {
    Push(SDL_MOUSEMOTION, x, y);
    Push(SDL_MOUSEBUTTONDOWN, x, y);
    g_ButtonDown = true;
    return;
  }
  Push(SDL_MOUSEBUTTONUP, x, y);
  g_ButtonDown = false;
  g_SinceClick = 0;
  g_Confirmed = false;
  ++g_NextClick;
}

// ---- BM2_COOP_PATH: paths drawn and actions chosen as a player does it.
struct sLeg {
  std::vector<Vector3> points;  // on the ground, map metres
  int32_t action = 0;
};
struct sPlan {
  std::vector<sLeg> legs;
  size_t leg = 0;
  int step = 0;
  int wait = 0;  // frames before the next step
  int tries = 0;
  uint32_t trooperId = 0;
  std::vector<Vector3> moves;  // where the hand passes while the button is held
  size_t nextMove = 0;
  int result = 0;  // 1 drawn, negative the step it failed at
};
sPlan g_Plan;

void ReadPlan() {
  const char* text = getenv("BM2_COOP_PATH");
  if (!text || !*text) return;
  g_Plan.legs.emplace_back();
  for (const char* c = text; *c;) {
    float x = 0.0f, z = 0.0f;
    int used = 0;
    if (*c == ' ') {
      ++c;
    } else if (*c == ';') {
      g_Plan.legs.emplace_back();
      ++c;
    } else if (*c == '>') {
      g_Plan.legs.back().action = int32_t(strtol(c + 1, const_cast<char**>(&c), 10));
    } else if (sscanf(c, "%f,%f%n", &x, &z, &used) == 2) {
      g_Plan.legs.back().points.push_back(Vector3(x, 0.0f, z));
      c += used;
    } else {
      break;
    }
  }
}

// The window pixel of a ground point; false off the window.
bool ToWindow(const Vector3& p, int* x, int* y) {
  float gx = 0.0f, gy = 0.0f, wx = 0.0f, wy = 0.0f;
  if (!g_GameGUI->WorldToGUI(p, gx, gy)) return false;
  g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
  *x = int(std::floor(wx));
  *y = g_OSWindow.clientHeight - 1 - int(std::floor(wy));
  return *x >= 2 && *y >= 2 && *x < g_OSWindow.clientWidth - 2 && *y < g_OSWindow.clientHeight - 2;
}

bool Shown(const GUI::Item* item) {
  for (; item; item = item->parent)
    if (item->hidden) return false;
  return true;
}

// The ring's button that shows the action's picture.
GUI::Item* RingButton(int32_t action) {
  GUI::Item* parent = g_GameGUI->waypointMenu ? g_GameGUI->waypointMenu->FindChild("#menu_parent") : nullptr;
  for (GUI::Item* b = parent ? parent->FirstChild() : nullptr; b; b = b->NextSibling()) {
    if (b->GetType() != GUI::TYPE_BUTTON || !Shown(b)) continue;
    const RenderInstance2D* sprite = static_cast<GUI::Button*>(b)->sprites[GUI::Button::STATE_NORMAL];
    for (int32_t i = 0; sprite && i < ActionWP_Client::GetSettingsCount(); ++i) {
      const sActionWPSettings* s = ActionWP_Client::GetSettings(i);
      if (s->type == action && s->normalTexture != 0 && sprite->texture == s->normalTexture) return b;
    }
  }
  return nullptr;
}

Vector3 Ground(const Vector3& p) { return Vector3(p.x, 0.0f, p.z); }

// He stands at the end of his path, or is down.
bool Walked(const Human_Client* h) {
  const PlannedPath& path = h->mainPath;
  return h->health < 1.0f || path.Count() == 0 ||
         (h->reachedIndex >= path.Count() - 2 &&
          (Ground(h->GetPosition()) - Ground(path.Point(path.Count() - 1))).Length() < 0.4f);
}

// The door nearest him is open (or there is none within reach).
bool DoorNearOpen(const Human_Client* h) {
  const Dave_Client* nearest = nullptr;
  float best = 2.0f;
  for (Dave_Client* d = LinkedList<Dave_Client>::ClassList().FirstOwner(); d; d = d->listNode.NextOwner()) {
    const float distance = (Ground(d->GetPosition()) - Ground(h->GetPosition())).Length();
    if (distance < best) best = distance, nearest = d;
  }
  return !nearest || nearest->IsOpen();
}

// One step of the drawing a frame (or fewer, where the game needs frames to answer).
void DrawPlan(GameClient* client) {
  enum : int {
    kFind,
    kLook,
    kHover,
    kPress,
    kDraw,
    kRelease,
    kEnd,
    kRingDown,
    kRingUp,
    kChoose,
    kChosen,
    kWalk
  };
  sPlan& p = g_Plan;
  if (p.leg >= p.legs.size() || p.result != 0 || !g_GameGUI || !g_GUIManager || !g_GameInput) return;
  if (p.wait > 0) {
    --p.wait;
    return;
  }
  const sLeg& leg = p.legs[p.leg];
  auto fail = [] {
    g_Plan.result = -1 - g_Plan.step;
    Push(SDL_MOUSEBUTTONUP, g_MouseX, g_MouseY);
  };
  auto* trooper = static_cast<Human_Client*>(p.trooperId ? client->GetEntity(p.trooperId) : nullptr);
  if (p.step != kFind && (!trooper || trooper->health < 1.0f)) return fail();
  int x = 0, y = 0;
  switch (p.step) {
    case kFind: {
      // The world runs and this player has deployed: his trooper nearest the first point.
      const uint32_t own = 1u << (client->connection.ownPlayerIndex & 3);
      if (leg.points.empty()) return fail();
      if (client->GetState() != GAMECLIENT_STATE_IN_MAP || !client->map || client->gameTime <= 0 ||
          (client->gameFlags & (uint32_t(GAMEFLAG_DEPLOY) * own)))
        return;
      float nearest = 1e9f;
      for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h;
           h = h->listNode.NextOwner()) {
        const float d = (h->GetPosition() - leg.points[0]).Length();
        if (h->controllerMask == own && h->IsTrooper() && h->health >= 1.0f && d < nearest) {
          nearest = d;
          trooper = h;
        }
      }
      if (!trooper) return;
      p.trooperId = trooper->GetId();
      break;
    }
    case kLook: {
      // The hand's moves, from where he stands.
      Vector3 at = Ground(trooper->GetPosition());
      p.moves.clear();
      p.nextMove = 0;
      for (const Vector3& to : leg.points) {
        const int steps = std::max(1, int(std::ceil((to - at).Length() / 0.35f)));
        for (int i = 1; i <= steps; ++i) p.moves.push_back(at + (to - at) * (float(i) / float(steps)));
        at = to;
      }
      break;
    }
    case kHover:
      if (!ToWindow(trooper->GetPosition(), &x, &y)) return fail();
      Push(SDL_MOUSEMOTION, x, y);
      p.wait = 2;
      break;
    case kPress:
      // Pressed once the pointer rests on him (the camera may still glide).
      if (!ToWindow(trooper->GetPosition(), &x, &y)) return fail();
      if (g_GameInput->hoveredId != trooper->GetId()) {
        if (++p.tries > 60) return fail();
        Push(SDL_MOUSEMOTION, x, y);
        p.wait = 2;
        return;
      }
      p.tries = 0;
      Push(SDL_MOUSEBUTTONDOWN, x, y);
      p.wait = 1;
      break;
    case kDraw:
      // A couple of moves a frame, as a hand draws.
      for (int n = 0; n < 2 && p.nextMove < p.moves.size(); ++n) {
        if (!ToWindow(p.moves[p.nextMove++], &x, &y)) return fail();
        Push(SDL_MOUSEMOTION, x, y);
      }
      if (p.nextMove < p.moves.size()) return;
      p.wait = 4;
      break;
    case kRelease:
      Push(SDL_MOUSEBUTTONUP, g_MouseX, g_MouseY);
      p.wait = 4;
      break;
    case kEnd: {
      // The ring at the end of the path he now has.
      if (trooper->mainPath.Count() == 0) return fail();
      p.moves.assign(1, Ground(trooper->mainPath.Point(trooper->mainPath.Count() - 1)));
      if (!leg.action) {
        p.step = kWalk;
        return;
      }
      if (!ToWindow(p.moves[0], &x, &y)) return fail();
      Push(SDL_MOUSEMOTION, x, y);
      p.wait = 2;
      break;
    }
    case kRingDown:
      Push(SDL_MOUSEBUTTONDOWN, g_MouseX, g_MouseY, SDL_BUTTON_RIGHT);
      p.wait = 1;
      break;
    case kRingUp:
      Push(SDL_MOUSEBUTTONUP, g_MouseX, g_MouseY, SDL_BUTTON_RIGHT);
      p.wait = 2;
      break;
    case kChoose: {
      GUI::Item* button =
          g_GameGUI->waypointMenu && Shown(g_GameGUI->waypointMenu) ? RingButton(leg.action) : nullptr;
      if (!button || !button->acceptInput) {
        if (++p.tries > 60) fail();
        return;
      }
      p.tries = 0;
      float wx = 0.0f, wy = 0.0f;
      g_GUIManager->GUIToWindow(button->position[0], button->position[1], &wx, &wy);
      Push(SDL_MOUSEMOTION, int(wx), g_OSWindow.clientHeight - 1 - int(wy));
      Push(SDL_MOUSEBUTTONDOWN, g_MouseX, g_MouseY);
      p.wait = 1;
      break;
    }
    case kChosen:
      Push(SDL_MOUSEBUTTONUP, g_MouseX, g_MouseY);
      p.wait = 2;
      break;
    case kWalk: {
      // Space runs the world for his men, as the player runs it once his plan is drawn.
      const uint32_t own = 1u << (client->connection.ownPlayerIndex & 3);
      if (client->gameFlags & (uint32_t(GAMEFLAG_PAUSE) * own)) {
        if (++p.tries > 20) return fail();
        PushKey(SDL_SCANCODE_SPACE);
        p.wait = 6;
        return;
      }
      p.tries = 0;
      // The last leg drawn is the plan; a later one waits until he has
      // walked this one and done its action.
      if (p.leg + 1 == p.legs.size()) {
        p.result = 1;
        return;
      }
      if (!Walked(trooper) || (leg.action && !DoorNearOpen(trooper) && ++p.tries < 300)) return;
      p.tries = 0;
      p.leg++;
      p.step = kLook;
      p.wait = 10;
      return;
    }
  }
  ++p.step;
}

// Men who have fired (a muzzle light of theirs has shown) and men down.
void CountFight(int* fired, int* fallen) {
  *fired = *fallen = 0;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner()) {
    *fired += h->muzzleLight != nullptr;
    *fallen += h->health < 1.0f;
  }
}

void WriteState(GameClient* client) {
  if (!g_GameGUI) return;
  // The message box's text ends the line while the box shows.
  const char* box = "";
  GUI::Item* ok = g_GUIManager ? g_GUIManager->FindItem("#MessageBox_OK") : nullptr;
  GUI::Item* text = ok && g_GameGUI->IsItemShown("#MessageBox_OK") ? ok->FindChild("#TextLine") : nullptr;
  if (text && text->GetType() == GUI::TYPE_STATIC_TEXT) box = static_cast<GUI::StaticText*>(text)->GetText();
  // The frame in which the box's text last changed.
  static std::string s_Box;
  static int s_BoxFrame = 0;
  if (s_Box != box) {
    s_Box = box;
    s_BoxFrame = g_Frames;
  }
  int fired = 0, fallen = 0;
  CountFight(&fired, &fallen);
  char line[400];
  snprintf(line, sizeof(line),
           "client=%d coopscreens=%d%d%d clicked=%zu players=%d time=%d frame=%d plan=%d fired=%d fallen=%d "
           "flags=%x boxframe=%d box=%s\n",
           int(client->GetState()), int(g_GameGUI->IsItemShown("Menu_Coop_Host")),
           int(g_GameGUI->IsItemShown("Menu_Coop_Host_Search")),
           int(g_GameGUI->IsItemShown("Menu_Coop_Quick_Search")), g_NextClick, int(client->CountPlayers()),
           int(client->gameTime), g_Frames, g_Plan.result, fired, fallen, unsigned(client->gameFlags), s_BoxFrame,
           box);
  // Every tenth frame, and in the frame anything but the time and the frame count changed.
  static std::string s_Written;
  std::string unchanged = line;
  const size_t time = unchanged.find(" time="), plan = unchanged.find(" plan=");
  if (time != std::string::npos && plan != std::string::npos) unchanged.erase(time, plan - time);
  if (g_Frames % 10 != 0 && unchanged == s_Written) return;
  s_Written = unchanged;
  WriteText("BM2_COOP_STATE", line);
}

// Once a frame, after the client's frame.
void AfterFrame() {
  if (g_Swap) g_Swap();
  GameClient* client = g_Driven;
  if (!client) return;
  if (getenv("BM2_HANG_FILE") && client->GetState() == GAMECLIENT_STATE_MENUS) {
    WriteText("BM2_HANG_FILE", "hung\n");
    for (;;) sleep(1);
  }
  // No window manager gives the window the focus: the window is told so.
  if (g_Frames++ == 0) Push(SDL_WINDOWEVENT, 0, 0);
  if (client->GetState() != GAMECLIENT_STATE_INIT && client->GetState() != GAMECLIENT_STATE_LOGO) ClickNext();
  if (g_NextClick >= g_Clicks.size()) DrawPlan(client);
  WriteState(client);
  // The host's choices on the host screen: two players, the sample map.
  if (g_Host && !g_HostScreenOpened && g_GameGUI && g_GUIManager && client->GetState() == GAMECLIENT_STATE_MENUS) {
      g_HostScreenOpened = true;
    g_GameGUI->coopNumPlayers = 2;
    g_GameGUI->coopMapIndex = client->FindMap("data/maps/sample_house.xml");
    // As the Co-op entry and then Host game show them.
    g_GUIManager->SetItemShown("Menu_Coop_Host", true);
    g_GUIManager->SetItemShown("Menu_Coop_Host_Search", true);
  }
  const INetwork::sLobby* lobby = Lobby_Network()->GetLobbyId();
  if (!g_LobbyWritten && lobby->role == CSteamClientP2P::ROLE_IN_LOBBY && lobby->lobbyId != 0) {
    g_LobbyWritten = true;
    WriteText("BM2_COOP_LOBBY_FILE", std::to_string(lobby->lobbyId) + "\n");
  }
  // Not before the map is up: a load is one long frame, and a short rule would judge it.
  // With BM2_COOP_TIMEOUTS_AFTER, not before that file exists either.
  const char* after = getenv("BM2_COOP_TIMEOUTS_AFTER");
  if (!g_TimeoutsSet && client->GetState() == GAMECLIENT_STATE_IN_MAP &&
      (!after || access(after, F_OK) == 0)) {
    g_TimeoutsSet = true;
    if (const char* ms = getenv("BM2_COOP_SERVER_TIMEOUT_MS"))
      GameServer::SetClientTimeoutForTests(uint32_t(strtoul(ms, nullptr, 10)));
    const char* silent = getenv("BM2_COOP_LAYER_SILENT_MS");
    if (silent && SteamLayer_Global()) SteamLayer_Global()->SetSilentMsForTests(strtoull(silent, nullptr, 10));
  }
  if (!g_Dumped && client->GetState() == GAMECLIENT_STATE_IN_MAP) {
    g_Dumped = true;
    std::string dump;
    for (LinkedList<Entity_Client>* n = client->entityList.first; n; n = n->next) {
      const Entity_Client* e = n->owner;
      if (e->GetId() > 4095) continue;  // local to this process
      char line[64];
      snprintf(line, sizeof(line), "%u %08x\n", e->GetId(), e->entityTemplate ? e->entityTemplate->name.hash : 0u);
      dump += line;
    }
    WriteText("BM2_COOP_DUMP", dump);
  }
}

void Drive(GameClient* client) {
  g_Driven = client;
  g_Swap = g_ClientPlatform.SwapBuffers;
  g_ClientPlatform.SwapBuffers = AfterFrame;
  SDL_SetEventFilter(KeepScriptedInput, nullptr);
  const char* role = getenv("BM2_COOP_ROLE");
  g_Host = role && strcmp(role, "host") == 0;
  ReadPlan();
  const char* clicks = getenv("BM2_COOP_CLICKS");
  for (const char* c = clicks; c && *c;) {
    const char* end = strchr(c, ',');
    const size_t n = end ? size_t(end - c) : strlen(c);
    const std::string entry(c, n);
    const size_t arrow = entry.find('>');
    if (n) g_Clicks.push_back({entry.substr(0, arrow), arrow == std::string::npos ? "" : entry.substr(arrow + 1)});
    c = end ? end + 1 : c + n;
  }
}
}  // namespace

int main(int argc, char** argv) {
  GameClient_SetInitHook(Drive);
  return Common_Main(argc, argv);
}
