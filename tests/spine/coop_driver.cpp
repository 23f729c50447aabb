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
// (a test reaches one rule and keeps the other out of reach).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "harness/scripted_input.h"
#include "client/entities/entity_client.h"
#include "client/game_client.h"
#include "client/game_client_lobby.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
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

void Push(uint32_t type, int x, int y) {
  SDL_Event e = {};
  e.type = type;
  const uint32_t window = g_OSWindow.window ? SDL_GetWindowID(g_OSWindow.window) : 0;
  if (type == SDL_MOUSEMOTION) {
    e.motion.windowID = window;
    e.motion.which = kScripted;
    e.motion.x = x;
    e.motion.y = y;
  } else if (type == SDL_WINDOWEVENT) {
    e.window.windowID = window;
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  } else {
    e.button.windowID = window;
    e.button.which = kScripted;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
  }
  SDL_PushEvent(&e);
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
  char line[400];
  snprintf(line, sizeof(line),
           "client=%d coopscreens=%d%d%d clicked=%zu players=%d time=%d frame=%d flags=%x boxframe=%d box=%s\n",
           int(client->GetState()), int(g_GameGUI->IsItemShown("Menu_Coop_Host")),
           int(g_GameGUI->IsItemShown("Menu_Coop_Host_Search")),
           int(g_GameGUI->IsItemShown("Menu_Coop_Quick_Search")), g_NextClick, int(client->CountPlayers()),
           int(client->gameTime), g_Frames, unsigned(client->gameFlags), s_BoxFrame, box);
  // Every tenth frame, and in the frame anything but the time and the frame count changed.
  static std::string s_Written;
  std::string unchanged = line;
  const size_t time = unchanged.find(" time="), flags = unchanged.find(" flags=");
  if (time != std::string::npos && flags != std::string::npos) unchanged.erase(time, flags - time);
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
  if (!g_TimeoutsSet && client->GetState() == GAMECLIENT_STATE_IN_MAP) {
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
