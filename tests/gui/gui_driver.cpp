/*
 * Runs the whole game inside the test process and feeds it scripted mouse, keyboard and text
 * input, one frame at a time. The input methods only queue SDL events in s_Pending; Frame()
 * advances the clock and updates the server, then the client, whose platform hooks Pump and
 * ReadAndSwap deliver the queue and copy the back buffer. Input therefore reaches the game with
 * the next Frame(), and pixel checks describe a frame already drawn. The hooks are plain functions
 * and find the driver through s_Driver, so one driver runs at a time and its settings must be in
 * place before Start. DrawnRects and TouchingPairs serve layout checks on the widget tree and need
 * no pixels.
 */
#include "gui/gui_driver.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdlib>

#include "client/game_client.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_events.h"
#include "client/gui/gui_slider.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/gltable.h"
#include "client/render/renderinstance.h"
#include "harness/scripted_input.h"
#include "spine/common.h"
#include "core/globals.h"
#include "platform/inputqueue.h"
#include "core/options.h"
#include "platform/os_opengl.h"
#include "platform/os_window.h"
#include "common/missionstats.h"
#include "core/networkprotocol/bitpacker.h"
#include "harness/bm2_test.h"
#include "server/game_server/game_server.h"

namespace guitest {

namespace {
GameDriver* s_Driver = nullptr;
std::vector<SDL_Event> s_Pending;  // for the next pump
int s_WindowW = 0, s_WindowH = 0;
// Where the last MoveTo left the scripted cursor: the next move's relative motion is measured from
// it, and presses and wheel turns happen at it.
int s_MouseX = 0, s_MouseY = 0;
bool s_DevMode = false;
// SDL_BUTTON(n) is 1 << (n - 1), so left and right held together are 1 | 4 = 5.
uint32_t s_Held = 0;  // SDL button mask

// The window the test asked for: windowed, small, straight to the menus.
int LoadOptions() {
  // The stored options load first, so that the settings below win over them; the load's own result
  // is passed on unchanged.
  const int result = Options::Load();
  g_Options.width = s_WindowW;
  g_Options.height = s_WindowH;
  g_Options.mode = 0;
  if (!s_Driver || !s_Driver->keepStoredVsync) g_Options.vsync = 0;
  if (s_Driver && s_Driver->antialiasing >= 0) g_Options.antialiasing = s_Driver->antialiasing;
  if (s_Driver && s_Driver->renderScale >= 0) {
    g_Options.renderScale = s_Driver->renderScale;
    // The pictures are a graphics card's: the fog a software renderer starts without stays on.
    g_Options.volumetricFog = true;
  }
  // Must stay after the render scale's block: renderScale is 100 unless a test changes it, so the
  // fog has just been switched on and goes off again here.
  if (s_Driver && s_Driver->lowCostShading) {
    g_Options.ssao = 0;
    g_Options.volumetricFog = false;
    g_Options.vfxQuality = 0;
  }
  g_Options.skipLogo = true;
  g_Options.DevMode = s_DevMode;
  return result;
}

// Pushes the queued events before the game's pump runs, so that they are handled in this same
// frame and in the order they were queued. SDL copies each event, so the list can be emptied at
// once.
void Pump(InputQueue* queue) {
  for (SDL_Event& e : s_Pending) SDL_PushEvent(&e);
  s_Pending.clear();
  OS_PumpEvents(queue);
}

// Reads before the swap, since the back buffer's contents are undefined after it.
void ReadAndSwap() {
  if (s_Driver && s_Driver->readBack) {
    GameDriver& d = *s_Driver;
    d.backBuffer.assign(size_t(d.width) * size_t(d.height) * 4, 0);
    // Drawing may have left another framebuffer bound; the read must come from the window's own.
    g_GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g_GL.glReadBuffer(GL_BACK);
    // No padding between rows: Pixel() counts on exactly width * 4 bytes for each.
    g_GL.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    g_GL.glReadPixels(0, 0, d.width, d.height, GL_RGBA, GL_UNSIGNED_BYTE, d.backBuffer.data());
  }
  OS_SwapBuffers();
}

// Game time comes from frameUs, not from the wall clock, so frames can follow each other without
// waiting.
void NoSleep(uint32_t) {}

using bm2test::KeepScriptedInput;
constexpr uint32_t kScripted = bm2test::kScriptedMouse;

uint32_t WindowId() { return g_OSWindow.window ? SDL_GetWindowID(g_OSWindow.window) : 0; }
}  // namespace

// Compares the three low bytes one by one and ignores the top one. 0x102030 and 0x122030 are near
// at tolerance 2, not at 1.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (std::abs(d) > tolerance) return false;
  }
  return true;
}

std::vector<std::string> ShippedMissions() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(bm2test::SourceDir() + "/data/maps"))
    if (e.path().extension() == ".xml") names.push_back(e.path().stem().string());
  // A directory is listed in no particular order; sorting gives every run the same one.
  std::sort(names.begin(), names.end());
  return names;
}

// Knows a button by what its click does, not by its name or picture: it must trigger the waypoint
// event with this type as the value. The in-game GUI and its ring menu have to exist already.
GUI::Item* RingActionButton(int32_t type) {
  for (GUI::Item* b = g_GameGUI->waypointMenu->FindChild("#menu_parent")->FirstChild(); b; b = b->NextSibling())
    for (GUI::sAction* a : b->events[GUI::EVENT_ON_CLICK].actions)
      if (a->type == GUI::ACTION_TRIGGER_EVENT && a->event == GUI_GAME_WAYPOINT_CLICKED && a->value == type) return b;
  return nullptr;
}

bool GameDriver::Start(int w, int h, bool devMode) {
  if (!bm2test::HaveDisplay()) return false;
  // The driver, mode and size are set before Common_Init, because LoadOptions reads them during
  // the start-up.
  s_Driver = this;
  s_DevMode = devMode;
  s_WindowW = width = w;
  s_WindowH = height = h;
  if (chdir(bm2test::SourceDir().c_str()) != 0) return false;
  // The game's entry makes the user folder before the start-up; so does the driver.
  bm2test::UseTempUserFolder();
  g_CommonServices = Common_DefaultServices();
  g_CommonServices.OptionsLoad = LoadOptions;
  // The entity types are registered once, as the program starts: the game's
  // end frees them, and the next test's game in this process needs them.
  g_CommonServices.EntityTypeShutdown = [] {};
  std::string arg0 = "Brackenmoor2";
  char* argv[] = {arg0.data(), nullptr};
  if (Common_Init(1, argv) != 0) return false;
  // Set as soon as the start-up succeeds, so that Stop() still shuts the game down when a later
  // check here returns false.
  started = true;
  g_ClientPlatform = {Pump, ReadAndSwap, NoSleep, nullptr};  // the driver pumps the window itself
  SDL_SetEventFilter(KeepScriptedInput, nullptr);
  // The window has the focus from the first frame (Xvfb runs no window manager).
  SDL_Event focus = {};
  focus.type = SDL_WINDOWEVENT;
  focus.window.windowID = WindowId();
  focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  s_Pending.push_back(focus);
  if (g_GameClient == nullptr || !g_OSWindow.window) return false;
  if (g_OSWindow.clientWidth != w || g_OSWindow.clientHeight != h) {
    // Below the game's smallest window: shrunk after the start, as a resize
    // the first frame's pump brings to the client (fewer pixels to shade on
    // software GL; the GUI keeps its layout at any size of the same aspect).
    SDL_SetWindowMinimumSize(g_OSWindow.window, w, h);
    // The minimum had to be lowered first, as SDL holds a new size to it.
    SDL_SetWindowSize(g_OSWindow.window, w, h);
    // The window system may apply the size later: wait up to 200 * 5 ms, about a second.
    for (int i = 0; i < 200; ++i) {
      SDL_PumpEvents();
      int cw = 0, ch = 0;
      SDL_GetWindowSize(g_OSWindow.window, &cw, &ch);
      if (cw == w && ch == h) break;
      SDL_Delay(5);
    }
    Frame();
  }
  // Judged by the client's size, not SDL's: the read-back and the flips between top and bottom
  // rows assume that width and height match it.
  return g_OSWindow.clientWidth == w && g_OSWindow.clientHeight == h;
}

// Also runs from the destructor, so it has to cope with a second call and with a Start that failed
// early; started guards the shutdown.
void GameDriver::Stop() {
  // Comes before the hooks are restored: the shutdown must still find the empty
  // EntityTypeShutdown, or the next game in this process would lack its entity types.
  if (started) Common_Shutdown();
  started = false;
  SDL_SetEventFilter(nullptr, nullptr);
  g_ClientPlatform = Client_DefaultPlatform();
  g_CommonServices = Common_DefaultServices();
  s_Pending.clear();
  s_Held = 0;
  s_DevMode = false;
  if (s_Driver == this) s_Driver = nullptr;
}

void GameDriver::Frame() {
  now += frameUs;
  // As the frame loop: the co-op layer's callbacks first.
  g_CommonServices.SteamRunCallbacks();
  // g_CurrentGame names the game being updated, so it is switched before each update; between
  // frames it stays on the client.
  g_CurrentGame = g_GameServer;
  g_GameServer->Update(now);
  g_CurrentGame = g_GameClient;
  g_GameClient->Update(now);
  if (g_GameClient->GetState() == GAMECLIENT_STATE_INIT) g_CommonServices.LoadData();
  ++frames;
}

// Sends no input, only waits: it gets through the start-up but does not itself leave a running
// map.
bool GameDriver::ToMenus() {
  for (int i = 0; i < 50 && g_GameClient->GetState() != GAMECLIENT_STATE_MENUS; ++i) Frame();
  if (g_GameClient->GetState() != GAMECLIENT_STATE_MENUS) return false;
  Frame();  // a frame drawn in the menus
  return true;
}

bool GameDriver::EnterMap(const char* mapPath) {
  if (!ToMenus()) return false;
  GameClient* client = g_GameClient;
  // A negative index means the list has no such map; stop before restarting anything.
  client->currentMapIndex = client->FindMap(mapPath);
  if (client->currentMapIndex < 0) return false;
  Game::RestartMap();
  for (int i = 0; i < 300 && client->GetState() != GAMECLIENT_STATE_IN_MAP; ++i) Frame();
  return client->GetState() == GAMECLIENT_STATE_IN_MAP && client->map != nullptr;
}

void GameDriver::MoveTo(int x, int y) {
  SDL_Event e = {};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = WindowId();
  e.motion.which = kScripted;
  e.motion.x = x;
  e.motion.y = y;
  // From (100, 80) to (130, 70) this gives 30 and -10.
  e.motion.xrel = x - s_MouseX;
  e.motion.yrel = y - s_MouseY;
  e.motion.state = s_Held;
  s_MouseX = x;
  s_MouseY = y;
  s_Pending.push_back(e);
}

// Acts where the last MoveTo put the cursor, so move first. The held mask changes here at once,
// and moves queued later carry it, which makes them drags.
void GameDriver::Button(int sdlButton, bool down) {
  SDL_Event e = {};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = WindowId();
  e.button.which = kScripted;
  e.button.button = uint8_t(sdlButton);
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = s_MouseX;
  e.button.y = s_MouseY;
  if (down)
    s_Held |= SDL_BUTTON(sdlButton);
  else
    s_Held &= ~uint32_t(SDL_BUTTON(sdlButton));
  s_Pending.push_back(e);
}

void GameDriver::Wheel(int ticks) {
  SDL_Event e = {};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = WindowId();
  e.wheel.which = kScripted;
  e.wheel.y = ticks;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  e.wheel.mouseX = s_MouseX;
  e.wheel.mouseY = s_MouseY;
  s_Pending.push_back(e);
}

// The key symbol follows from the scancode by the current layout. Modifiers stay zero, and no text
// comes with the key; use Text() for typing.
void GameDriver::Key(SDL_Scancode key, bool down) {
  SDL_Event e = {};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = WindowId();
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = key;
  e.key.keysym.sym = SDL_GetKeyFromScancode(key);
  s_Pending.push_back(e);
}

void GameDriver::ClickAt(int x, int y) {
  MoveTo(x, y);
  Button(SDL_BUTTON_LEFT, true);
  Frame();
  Button(SDL_BUTTON_LEFT, false);
  Frame();
}

void GameDriver::RightClickAt(int x, int y) {
  MoveTo(x, y);
  Frames(2);
  Button(SDL_BUTTON_RIGHT, true);
  Frame();
  Button(SDL_BUTTON_RIGHT, false);
  Frames(2);
}

// SDL's event holds 32 bytes with the final zero, so one call delivers at most 31 bytes and the
// rest is cut off.
void GameDriver::Text(const char* utf8) {
  SDL_Event e = {};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = WindowId();
  SDL_strlcpy(e.text.text, utf8, sizeof(e.text.text));
  s_Pending.push_back(e);
}

// True means the item was found and its point clicked, not that it reacted: a hidden or covered
// item gives true as well.
bool GameDriver::Click(const char* name, float dx, float dy) {
  int x = 0, y = 0;
  if (!ItemPoint(name, dx, dy, &x, &y)) return false;
  ClickAt(x, y);
  return true;
}

GUI::Item* GameDriver::Find(const char* name) const { return g_GUIManager ? g_GUIManager->FindItem(name) : nullptr; }

bool GameDriver::ItemPoint(const char* name, float dx, float dy, int* x, int* y) const {
  const GUI::Item* item = Find(name);
  if (!item) return false;
  GUIPoint(item->position[0] + dx, item->position[1] + dy, x, y);
  return true;
}

void GameDriver::GUIPoint(float gx, float gy, int* x, int* y) const {
  float wx = 0.0f, wy = 0.0f;
  g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
  *x = int(std::floor(wx));
  *y = height - 1 - int(std::floor(wy));
}

// Counts sample points, not distinct pixels: where a step is smaller than a pixel, the same pixel
// counts again. Points outside the window read as black.
int GameDriver::TextPixels(const GUI::StaticText* text, uint32_t colour, int tolerance, float step) const {
  int n = 0;
  for (const GUI::sTextLine& line : text->lines)
    for (float gx = line.x; gx < line.x + float(line.width); gx += step)
      for (float gy = line.y; gy < line.y + float(line.height); gy += step) {
        int x = 0, y = 0;
        GUIPoint(gx, gy, &x, &y);
        n += Near(Pixel(x, y), colour, tolerance);
      }
  return n;
}

bool GameDriver::TooltipBoxDrawn() const {
  const GUIManager* gui = g_GUIManager;
  const float* box = gui ? gui->shownTooltipBox : nullptr;
  // The box is left, bottom, right, top; one without width was not drawn.
  if (!box || !(box[2] > box[0])) return false;
  int x = 0, y = 0;
  GUIPoint(box[2], (box[1] + box[3]) / 2, &x, &y);
  const uint32_t c = gui->tooltipBackColor;  // red in the low byte
  // Swaps red and blue into Pixel()'s order, so 0x332211 becomes 0x112233.
  return Near(Pixel(x - 1, y), (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF), 40);
}

// Rows are stored bottom first, so y 0 in a window 240 high is row 239; alpha is dropped. While
// readBack is off, this still answers from the last frame that was read.
uint32_t GameDriver::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height || backBuffer.empty()) return 0;
  const uint8_t* p = &backBuffer[(size_t(height - 1 - y) * size_t(width) + size_t(x)) * 4];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
}

// A missing item gives 0, the same as a black pixel; use ItemPoint() to tell them apart.
uint32_t GameDriver::ItemPixel(const char* name, float dx, float dy) const {
  int x = 0, y = 0;
  return ItemPoint(name, dx, dy, &x, &y) ? Pixel(x, y) : 0;
}

// Packs the statistics and then the reason into a buffer and hands it straight to the client's
// handler, without a connection. The order of the two writes is the message's layout and must
// match what OnMapFinished reads.
void GameDriver::FinishMission(const char* mapPath, int32_t stars, int32_t elapsedMs, const char* reason) {
  g_GameServer->runState = RUNSTATE_OVER;
  sMissionStats stats;
  stats.SetMapName(mapPath);
  stats.values[MISSIONVALUE_STARS] = stars;
  stats.values[MISSIONVALUE_ELAPSED_TIME_MSEC] = elapsedMs;
  uint8_t buffer[1024] = {};
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  stats.Write(&out);
  out.WriteString(reason);
  BitPacker in;
  in.Init(buffer, out.BytesUsed());
  g_GameClient->OnMapFinished(&in);
}

namespace {
std::string ItemName(const GUI::Item* item) { return item->name.text ? item->name.text : "(unnamed)"; }

// Walks the tree below the item, not the item itself; a hidden widget is skipped with everything
// under it.
void AddDrawnRects(const GUI::Item* item, std::vector<sDrawnRect>* out) {
  for (const GUI::Item* c = item->FirstChild(); c; c = c->NextSibling()) {
    if (c->hidden) continue;
    const float hx = float(c->sizeX) / 2, hy = float(c->sizeY) / 2;
    const float x = c->position[0], y = c->position[1];
    switch (c->GetType()) {
      case GUI::TYPE_STATIC_TEXT: {
        // Its lines together, from the widest's ends and the top one's top to the bottom one's bottom.
        const auto* text = static_cast<const GUI::StaticText*>(c);
        sDrawnRect r;
        bool any = false;
        for (const GUI::sTextLine& line : text->lines) {
          if (!line.text || !line.text[0] || line.width <= 0) continue;
          const sDrawnRect l{line.x, line.y, line.x + float(line.width), line.y + float(line.height), ""};
          // The first line is taken as it is: joined with the empty rectangle, it would stretch to
          // the origin. Lines from 10 to 50 and from 20 to 80 give 10 to 80.
          r = any ? sDrawnRect{std::min(r.x0, l.x0), std::min(r.y0, l.y0), std::max(r.x1, l.x1),
                               std::max(r.y1, l.y1), ""}
                  : l;
          any = true;
        }
        if (any) {
          r.what = ItemName(c) + " \"" + text->GetText() + "\"";
          out->push_back(r);
        }
        break;
      }
      case GUI::TYPE_SLIDER: {
        // The knob's centre runs between the track's ends less its half: its
        // travel spans the track's width, as tall as the knob.
        const auto* s = static_cast<const GUI::Slider*>(c);
        const float ky = s->knob && s->knob->sprites[0] ? s->knob->sprites[0]->height / 2 : 0.0f;
        // A track 10 high with a knob 24 high reaches 12 above and below the centre, not 5.
        out->push_back({x - hx, y - std::max(hy, ky), x + hx, y + std::max(hy, ky), ItemName(c)});
        break;
      }
      // A plain item adds no rectangle, but its children are still visited below.
      case GUI::TYPE_ITEM:
        break;
      default:
        // Only a widget without children counts by its own box; otherwise its children stand for
        // it.
        if (hx > 0 && hy > 0 && !c->FirstChild()) out->push_back({x - hx, y - hy, x + hx, y + hy, ItemName(c)});
        break;
    }
    if (c->GetType() != GUI::TYPE_STATIC_TEXT) AddDrawnRects(c, out);
  }
}
}  // namespace

std::vector<sDrawnRect> DrawnRects(const GUI::Item* item) {
  std::vector<sDrawnRect> out;
  if (item) AddDrawnRects(item, &out);
  return out;
}

// Lists a pair only when it is closer than the gap on both axes at once. With a gap of 2, a right
// edge at 10 and a left edge at 11 are too close; at 12, exactly the gap, they are not.
std::string TouchingPairs(const std::vector<sDrawnRect>& rects, float gap) {
  std::string out;
  for (size_t i = 0; i < rects.size(); ++i)
    for (size_t j = i + 1; j < rects.size(); ++j) {
      const sDrawnRect &a = rects[i], &b = rects[j];
      if (a.x0 - gap < b.x1 && b.x0 - gap < a.x1 && a.y0 - gap < b.y1 && b.y0 - gap < a.y1) {
        // The fixed buffers take only the coordinates; names of any length are appended as
        // strings.
        char at[160];
        std::snprintf(at, sizeof(at), " (%.0f,%.0f to %.0f,%.0f) and ", a.x0, a.y0, a.x1, a.y1);
        char at2[96];
        std::snprintf(at2, sizeof(at2), " (%.0f,%.0f to %.0f,%.0f)\n", b.x0, b.y0, b.x1, b.y1);
        out += a.what + at + b.what + at2;
      }
    }
  return out;
}

// Reads the whole file again at each call. To judge one test alone, note the length beforehand, as
// MissionPlayer does with logStart.
std::string GameDriver::Log() const { return bm2test::ReadFile(std::string(g_UserFolder) + "/log.txt"); }

}  // namespace guitest
