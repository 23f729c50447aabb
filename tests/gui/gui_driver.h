#pragma once
// Drives the game as a player does: the real start-up cycle in this process
// with the shipped data and a small window, one frame at a time on a 16 ms
// clock. Input goes in as SDL events that the game's own pump turns into
// input-queue events; every frame's back buffer is read just before its swap.
#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

namespace GUI {
class Item;
class StaticText;
}

namespace guitest {

class GameDriver {
 public:
  static constexpr uint64_t kFrameUs = 16000;

  // Common_Init with the window at this size (windowed, no logo, no vsync),
  // in developer mode when asked. False without a display or when the
  // start-up fails.
  bool Start(int width, int height, bool devMode = false);
  // Common_Shutdown; the platform hooks go back to the game's own.
  void Stop();
  ~GameDriver() { Stop(); }

  // One frame: the server, then the client; the game data loads when the
  // client asks for it, as the frame loop does.
  void Frame();
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  // Frames until the client shows its menus (at most 50); false if it never does.
  bool ToMenus();
  // To the menus, then the map of the list by its path, restarted, frames
  // until the client is in it (at most 300); false if it never is.
  bool EnterMap(const char* mapPath);

  // Input for the next frame, at window pixels from the top-left (SDL's frame).
  void MoveTo(int x, int y);
  void Button(int sdlButton, bool down);
  void Wheel(int ticks);
  void Key(SDL_Scancode key, bool down);
  // Typed text, as the keyboard's text input delivers it.
  void Text(const char* utf8);
  // Moves to the window pixel, presses the left button for a frame and lets
  // go of it the next.
  void ClickAt(int x, int y);
  // Moves to the window pixel, then a right click (as a ring is opened), with
  // two frames before and after it.
  void RightClickAt(int x, int y);
  // Moves onto the named item's centre (plus an offset in GUI units), presses
  // the left button for a frame and lets go of it the next.
  bool Click(const char* name, float dx = 0.0f, float dy = 0.0f);

  // An item by name under the GUI root; null when none.
  GUI::Item* Find(const char* name) const;
  // A point of an item (its centre plus an offset in GUI units) in window
  // pixels from the top-left; false when the item is missing.
  bool ItemPoint(const char* name, float dx, float dy, int* x, int* y) const;
  // The last frame's back buffer at a window pixel from the top-left, as
  // 0xRRGGBB; 0 outside the window or before the first frame.
  uint32_t Pixel(int x, int y) const;
  uint32_t ItemPixel(const char* name, float dx = 0.0f, float dy = 0.0f) const;
  // A GUI point in window pixels from the top-left.
  void GUIPoint(float gx, float gy, int* x, int* y) const;
  // The pixels near a colour over a text's lines, looked at every `step` GUI units.
  int TextPixels(const GUI::StaticText* text, uint32_t colour, int tolerance, float step = 1.0f) const;
  // The last frame shows the tooltip's box where the GUI says it drew it: its
  // colour one pixel inside its right edge, halfway up.
  bool TooltipBoxDrawn() const;

  // The mission ends as the server reports it: the server stops, and the
  // result (stars, time) and its reason come by the map-end message.
  void FinishMission(const char* mapPath, int32_t stars, int32_t elapsedMs, const char* reason);

  // The game's log so far.
  std::string Log() const;

  int width = 0, height = 0;
  int frames = 0;
  // A frame's length; longer frames run the game's time on in bigger steps.
  uint64_t frameUs = kFrameUs;
  // Off: frames are drawn but not read back (long runs that look at no pixel).
  bool readBack = true;
  uint64_t now = 1000000;
  std::vector<uint8_t> backBuffer;  // RGBA rows, bottom first
  bool started = false;
  // Starts keep the stored vsync (otherwise off, so frames never wait).
  bool keepStoredVsync = false;
  // 0 or more: the antialiasing setting for the next start (long runs that
  // look at no edge draw cheaper frames); below 0 the stored one holds.
  int antialiasing = -1;
  // On: no ambient occlusion, volumetric fog or high-quality effects for the
  // next start (software GL spends most of a test's time shading them; runs
  // that judge no lighting draw cheaper frames).
  bool lowCostShading = false;
  // 25 to 100: the scene's render scale for the next start, with the height
  // fog on (pixel tests judge a graphics card's full-size scene); below 0
  // what the game chose holds.
  int renderScale = 100;
};

// Channel-wise closeness of two 0xRRGGBB colours.
bool Near(uint32_t a, uint32_t b, int tolerance);

// The shipped missions: data/maps/*.xml of the source tree, by name.
std::vector<std::string> ShippedMissions();
// The open waypoint ring's button for an action type; null when it offers none.
GUI::Item* RingActionButton(int32_t type);

// A drawn rectangle in GUI units (left, bottom, right, top) and what draws it.
struct sDrawnRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string what;
};
// Where the shown widgets below an item draw: a text by its lines together
// (an aligned text's box is not where it draws), a slider by its track and
// its knob's whole travel, a check box, edit box, button or picture by its
// box; a widget's own parts (an edit box's text, a button's caption) count as
// the widget's.
std::vector<sDrawnRect> DrawnRects(const GUI::Item* item);
// Every pair of the rectangles less than `gap` GUI units apart on either
// axis (touching or over each other), one line each; empty when none.
std::string TouchingPairs(const std::vector<sDrawnRect>& rects, float gap);

}  // namespace guitest
