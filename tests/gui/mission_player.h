#pragma once
// Plays a shipped mission as a new player does, through the window only: the
// input goes in as SDL events (mouse and keys through GameDriver), and what
// decides the next input is what the screen shows: the back buffer, the log,
// the GUI's items (shown, their texts and places) and the client's entities
// as they are drawn (a trooper where he stands and the path he was given, a
// door drawn open or shut, the clock's pause look). The server's memory is
// never read, and no entity is named by its id: a trooper, a door or a
// hostage is the one the screen shows nearest a map point the player knows
// from the briefing and the map.
//
// One game is started per test suite (a mission's file: `using TheMap =
// guitest::MissionPlayer;`), in the suite's fresh user folder, in a 320 x 240
// window with cheap shading; each test begins at the main menu and leaves the
// game there, so every test runs alone or with the others in any order.
//
// A test goes: Seed, StartMission (main menu, Play, the card, the deploy
// screen), Customize/Equip where the briefing asks for gear, Deploy; then
// plans in pauses (Look to move the camera, Trooper and Door to find what the
// screen shows, Plan or DrawPath and PlanAtPathEnd for paths and the ring's
// actions, SetPaused, GoCode), Run until what the player waits for shows
// (Walked, DoorOpen, Alive), and so on; ExpectWonAndStars waits for the end
// screen (WaitEndScreen), checks "Mission accomplished" and goes back to the
// mission select, where the card must show the stars (CardStars).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "core/maths.h"
#include "gui/gui_driver.h"

class Dave_Client;
class Human_Client;
namespace GUI {
class Item;
}

namespace guitest {

// A point of the map in metres (x to the right of the screen, z towards its
// bottom, as the game camera shows the map).
struct MapPoint {
  float x, z;
};

// The seconds an "mm:ss" text of a shown item reads; -1 when it shows none.
int ShownSeconds(const GUI::Item* parent, const char* name);
// The element of a content file whose start tag begins with `open`, to its
// closing tag ("" when there is none): a template to change in a mod's copy.
std::string ElementOf(const std::string& file, const std::string& open, const char* tag);

// Writes the user folder's options.xml with these mod folders active, in
// order, and removes the log, so the next start reads them afresh.
bool WriteModsOptions(const std::string& user, const std::vector<std::string>& folders);

class MissionPlayer : public testing::Test {
 public:
  static constexpr int kWidth = 320, kHeight = 240;
  // A world frame while the world runs and nothing needs a pixel.
  static constexpr uint64_t kRunFrameUs = 100000;

  // What the end screen said.
  struct sOutcome {
    bool shown = false;  // the end screen came
    bool won = false;    // "Mission accomplished"
    bool lost = false;   // "Mission failed"
    int stars = 0;       // the stars it shows
    std::string title;   // the shown title's text
    std::string reason;  // its reason line as shown
    std::string elapsed;  // the game time it took, as shown ("mm:ss")
    int xp = -1;          // the experience it shows ("+n"), -1 when none
    // Its figures as shown, row by row: each label's text and the text shown
    // beside it on the same line.
    std::map<std::string, std::string> rows;
  };

 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // The suite's game started with these mod folders active, in order (a
  // later one's file is found first); returns the boxes its start raised.
  static int SetUpTestSuiteWithMods(const std::vector<std::string>& folders);
  // The game ended, the mod folders and the options naming them taken away.
  static void TearDownTestSuiteWithMods(const std::vector<std::string>& folders);
  void SetUp() override;
  void TearDown() override;

  // The seed of this run: BM2_MISSION_SEED when set (to try a plan on other
  // seeds), else the given one. Seeds the game's randomness and returns it.
  uint32_t Seed(uint32_t fallback);

  // ---- menus
  // From wherever the game is (a mission, its end screen, a menu) to the main menu.
  bool ToMainMenu();
  // Play, the mission's card (turning the pages), and frames until its deploy
  // screen is up; false if it never is.
  bool StartMission(const char* mapPath);
  // The stars the mission select's card of the map shows (-1: no card).
  int CardStars(const char* mapPath);

  // ---- deploy screen
  // The briefing as the deploy screen shows it ("" when it shows none).
  std::string Briefing() const;
  // Every line of the shown briefing lies inside its box.
  bool BriefingInItsBox() const;
  // The shown briefing holds each of the words, and lies inside its box.
  void ExpectBriefingSays(std::initializer_list<const char*> words) const;
  // The roster entry placed on a spot whose trooper is of the class
  // ("Assault", "Support", ...), the n-th such from the top; null if none.
  GUI::Item* PlacedRosterEntry(const char* className, int n = 0);
  // Opens the customisation screen (Equipment) on a roster entry.
  bool Customize(GUI::Item* rosterEntry);
  // In the customisation screen: the slot's button, then the list entry
  // whose shown name is the item's ("" the empty entry).
  bool Equip(const char* slotName, const char* shownName);
  bool CloseCustomize();
  // Deploy, then frames until the mission shows, paused.
  bool Deploy();

  // ---- looking
  // Window pixel of a world point; false when it is off the window (or
  // within the margin of its edge).
  bool ToWindow(const Vector3& p, int* x, int* y, int margin = 0) const;
  // Ground metres one window pixel spans at the window's middle.
  float MetresPerPixel() const;
  // Moves the camera as a player does until every point is on the window,
  // away from its edges and below the HUD's clock, and the view spans at most the given metres a
  // pixel (the wheel over the points' middle, the middle button dragging the
  // ground); false if it cannot.
  bool Look(const std::vector<MapPoint>& points, float maxMetresPerPixel = 0.1f);

  // A middle-button drag of the ground from one window pixel to another,
  // then frames until the camera rests.
  void DragGround(int x0, int y0, int x1, int y1);
  void Settle();

  // ---- what the screen shows
  // The player's own trooper drawn nearest a map point (within 2 m), null if none.
  Human_Client* Trooper(MapPoint near) const;
  // Any person drawn nearest a map point (within 2 m), null if none.
  Human_Client* Person(MapPoint near) const;
  // The door drawn nearest a map point (within 1.5 m), null if none.
  Dave_Client* Door(MapPoint near);
  // The end of the trooper's drawn path, or where he stands without one.
  static Vector3 PathEnd(const Human_Client* trooper);
  // He stands at the end of his drawn path (or is down: nothing more to wait for).
  static bool Walked(const Human_Client* trooper);
  // Still on the map and standing.
  static bool Alive(const Human_Client* human);
  // The door is drawn open and done swinging (asked once a frame while waiting).
  bool DoorOpen(const Dave_Client* door);
  // The HUD's clock shows the pause.
  bool Paused() const;
  // The mission is over as the client last heard.
  static bool Over();
  // The executioner's count as the screen shows it stands above his head,
  // and no part of the person beside him (feet to head, and her width round
  // her) is under it.
  static void ExpectCountAboveHisHead(const Human_Client* executioner, const Human_Client* beside);

  // ---- planning
  // A left drag from the trooper (or from the end of his path, when he has
  // one) through the map points, as a player draws his path; false when the
  // drag could not start or the path did not grow.
  bool DrawPath(Human_Client* trooper, const std::vector<MapPoint>& through);
  // A right click on a world point: true when the ring menu opens.
  bool OpenRing(const Vector3& at);
  bool RingOpen() const;
  // The ring's button that shows the action's picture; null when the ring offers none.
  GUI::Item* RingButton(int32_t actionType) const;  // greyed ones by their own grey picture
  // Clicks the ring's button for the action; false when there is none.
  bool Choose(int32_t actionType);
  // Ticks the ring's go-code box (1 to 4 for A to D, 5 for none).
  bool ChooseGoCode(int32_t code);
  // Esc, as a player closes the ring.
  void CloseRing();
  // A right click on the world point, then the ring's grey circle ("Delete
  // the path from here"); false when the ring offers no such circle.
  bool DeletePathAt(const Vector3& at);
  // Right-clicks the end of the trooper's path and chooses the action there
  // (then the go-code, if any), then closes the ring.
  bool PlanAtPathEnd(Human_Client* trooper, int32_t actionType, int32_t goCode = 0);

  // One trooper's stretch of a plan: his path drawn through the points (none:
  // the end of the path he has), then the action (0: none) and go-code (0:
  // none) chosen in the ring at its end.
  struct sLeg {
    Human_Client* trooper;
    std::vector<MapPoint> through;
    int32_t action = 0;
    int32_t goCode = 0;
  };
  // Draws and plans each leg in turn; false (with the leg's trooper and step
  // in the failure) at the first that cannot be drawn or planned.
  bool Plan(const std::vector<sLeg>& legs);

  // ---- running
  // Space until the clock shows the world paused (or running) as asked.
  bool SetPaused(bool paused);
  // The go-code's key (1 to 4).
  void GoCode(int32_t code);
  // Frames of runFrameUs (100 ms) of game time until the condition holds,
  // the mission is over or the game time has passed (ms); true when the
  // condition held. The frames after it are as long as those before.
  bool Run(const std::function<bool()>& until, int maxMs);

  // ---- the end
  // Lets the world run (at most maxMs of game time) until the mission is
  // over, then frames until the end screen shows, and reads it.
  sOutcome WaitEndScreen(int maxMs = 60000);
  // The end screen's Mission select: back to the mission select.
  bool BackToMissionSelect();
  // The end screen says "Mission accomplished" with a star or more, and back
  // on the mission select the card shows them: a won mission's closing checks.
  // What the end screen said goes to `seen` when given.
  void ExpectWonAndStars(const char* mapPath, sOutcome* seen = nullptr);

  // With BM2_MISSION_SHOTS naming a folder, the window's picture as a PNG
  // there (numbered in order, then the name): to see what a run saw.
  void Shot(const char* name);

  // No error box, and no "[Error]" line in the log since the test began.
  void ExpectNoErrors();

  // Window pixel of a GUI point.
  void GUIToWindow(float gx, float gy, int* x, int* y) const;
  bool ClickItem(const GUI::Item* item);
  void Key(SDL_Scancode key);

  static GameDriver* s_Driver;
  static int s_Boxes;
  GameDriver& driver = *s_Driver;
  size_t logStart = 0;
  int shots = 0;
  // The length of a frame while the world runs (Run, WaitEndScreen); a test
  // of slow frames sets it, and driver.frameUs for the frames of planning.
  uint64_t runFrameUs = kRunFrameUs;
  struct sLeaf {
    Quaternion shut, last;
    bool seen = false, swung = false;
  };
  std::map<const Dave_Client*, sLeaf> doorLeaves;
};

}  // namespace guitest
