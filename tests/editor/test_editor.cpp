// The editor inside the client: opening and leaving, selection, undo and
// redo, copy and paste, groups, the view, the cursor and the mouse.
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

#include "client/editor/editor_internal.h"
#include "client/gui/gui_events.h"
#include "client/editor/editorpick.h"
#include "client/gui/screens/gamegui.h"
#include "core/eventsystem.h"
#include "core/globals.h"
#include "core/utils.h"
#include "common/entitytype/entitytype.h"
#include "core/net_test_support.h"
#include "editor_test_support.h"

using namespace edtest;

namespace {
// Runs the editor inside a live client and checks it from outside: EditorRig turns ground points
// and keys into input events, a client update handles them frame by frame, and the tests read the
// editor, the entity list and the undo history. Undo deletes entities and makes them again, so an
// entity is looked up by id after such a step instead of through an old pointer. In the small
// fixture map, 3 is the crate at (4, -4), while 7 and 5 are a hostile and its alternative spawn
// point. A few tests at the edges call static helpers or check data without a client.
Vector3 Pos(const Entity_Client* e) { return e->GetPosition(); }
}  // namespace

TEST_F(EditorRig, OpensOnTheMapFittedWithItsEventsAndLeavesThroughTheToggle) {
  // Grid sizes are in millimetres: 125 is a step of 0.125 m.
  EXPECT_EQ(E().gridSize, 125);
  EXPECT_TRUE(E().gridSnap);
  EXPECT_EQ(E().tool, EDITOR_TOOL_ENTITIES);
  EXPECT_TRUE(E().mapSaved);
  EXPECT_EQ(E().layers.Count(), 8);
  EXPECT_EQ(disclaimerShown, !g_DevMode);
  // The view beside the side panel and under the bars, over 20 x 20 m: the smaller side decides.
  EXPECT_EQ(E().viewport[0], int32_t(E().sidePanelWidth));
  EXPECT_LT(E().viewport[3], kHeight);
  EXPECT_FLOAT_EQ(E().viewScale, E().FitScale());
  // The scale is in pixels per metre: a smaller side of 150 pixels over 20 m would give 7.5.
  EXPECT_FLOAT_EQ(E().FitScale(), float(std::min(E().viewport[2], E().viewport[3])) / 20.0f);
  // Other parts of the client may listen to the same events, hence at least one consumer and not
  // exactly one.
  for (uint32_t id : {84u, 85u, 2u, 73u, 74u, 72u, 86u, 89u, 90u, 87u, 88u})
    EXPECT_GE(g_EventSystem.GetNumConsumers(id), 1) << id;
  // The map has a floor: no default set is made.
  EXPECT_EQ(CountOf("Light Directional"), 0);
  // A ground point and its pixel agree both ways.
  MoveTo(3.0f, -2.0f);
  // cursorRaw is a 2D point on the ground, so its y holds the world z.
  EXPECT_NEAR(E().cursorRaw.x, 3.0f, 1e-3f);
  EXPECT_NEAR(E().cursorRaw.y, -2.0f, 1e-3f);

  // Leaving: F5 with nothing changed leaves at once.
  Tap(KEY_F5);
  Frame();
  EXPECT_EQ(g_Editor, nullptr);
}

TEST(EditorOpen, LogsItsStartAndEndAndMakesTheDefaultSetOnAMapWithoutFloor) {
  // A plain TEST with a rig of its own, since the fixture's SetUp would already have opened the
  // other map. GoogleTest's Test leaves TestBody abstract, so the local type supplies an empty one
  // to be constructible.
  struct Rig : EditorRig {
    void TestBody() override {}
  } rig;
  // The capture has to exist before Open, because the editor writes its start and end lines in
  // there.
  nettest::LogCapture log;
  rig.Open("tests/editor/fixtures/editor_nofloor.xml");
  EXPECT_EQ(log.Count("Editor::Init() start\n"), 1);
  EXPECT_TRUE(log.Has("Editor::Init() end ("));
  ASSERT_NE(g_Editor, nullptr);
  EXPECT_EQ(rig.CountOf(EditorTemplates::kFloor), 1);
  EXPECT_EQ(rig.CountOf(EditorTemplates::kAmbientLight), 2);
  // In a row at height 2 from (-W/2, -H/2 - 1) of the 10 x 8 m map.
  int32_t k = 0;
  // Walks the list in creation order, leaving out the floor and the map's crates. What remains
  // should stand 1 m apart: x starts at -10 / 2 = -5 and z is -8 / 2 - 1 = -5, so the fifth entity
  // is at x = -1.
  for (LinkedList<Entity_Client>* n = rig.client->entityList.first; n; n = n->next) {
    const Entity_Client* e = n->owner;
    if (std::string(e->templateName) == EditorTemplates::kFloor) continue;
    if (std::string(e->templateName) == "Crate") continue;
    EXPECT_EQ(e->GetPosition(), Vector3(-5.0f + float(k), 2.0f, -5.0f)) << e->templateName;
    ++k;
  }
  EXPECT_EQ(k, 5);
  // GoogleTest did not create this rig and so will not tear it down; without the call the client
  // and the editor would outlive the test.
  rig.TearDown();
}

TEST(EditorTemplates, EveryNameTheEditorCreatesIsInTheDataSet) {
  bm2test::UseTempUserFolder();
  // The data files are opened by relative paths, so the working directory has to be the source
  // tree.
  ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
  g_FileManager->Init();
  ObjectLibrary library;
  library.Load();
  // Templates are found by the hash of their name, so a renamed entry in the data set shows up
  // here under the name the editor still uses.
  for (const char* name : EditorTemplates::kAll)
    EXPECT_NE(library.FindEntity(Utils::HashName(name)), nullptr) << name;
}

TEST(EditorSnap, TheNearestLineHalvesUpward) {
  struct Case {
    float c;
    int32_t grid;
    float snapped;
  };
  // Halves go towards positive on both sides of zero. At grid 250, 0.125 is half a step and
  // becomes 0.25, -0.125 becomes 0, and -0.126 is just past the half and becomes -0.25. At 125,
  // 1.0626 is 8.5008 steps, which gives 9, or 1.125.
  const Case cases[] = {{0.124f, 250, 0.0f},     {0.125f, 250, 0.25f}, {-0.126f, 250, -0.25f},
                        {-0.125f, 250, 0.0f},    {1.0626f, 125, 1.125f}, {0.49f, 1000, 0.0f},
                        {0.5f, 1000, 1.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(Editor::Snap(c.c, c.grid), c.snapped) << c.c << " " << c.grid;
}

// ---------------------------------------------------------------------------
// Undo by input

TEST_F(EditorRig, ADragUndoneReturnsAndRedoReappliesTheOlderSnapshot) {
  Entity_Client* crate = ById(3);
  ASSERT_NE(crate, nullptr);
  // The drag starts on the crate's centre and ends on multiples of 0.125 m, so snapping does not
  // shift the expected position.
  Drag(4.0f, -4.0f, 1.0f, -1.0f);
  EXPECT_EQ(E().selection.entity, crate);
  EXPECT_NEAR(Pos(crate).x, 1.0f, 1e-4f);
  EXPECT_NEAR(Pos(crate).z, -1.0f, 1e-4f);
  EXPECT_FALSE(E().mapSaved);

  Chord({KEY_CTRL}, 'z');
  // The undo has replaced the crate with a new object under the same id, so the pointer from the
  // start of the test is stale.
  crate = ById(3);
  ASSERT_NE(crate, nullptr);
  EXPECT_EQ(Pos(crate), Vector3(4.0f, 0.0f, -4.0f));
  EXPECT_EQ(E().selection.entity, nullptr);

  // The moved state was dropped with the deselection: redo re-applies the snapshot.
  Chord({KEY_CTRL, KEY_SHIFT}, 'z');
  crate = ById(3);
  ASSERT_NE(crate, nullptr);
  EXPECT_EQ(Pos(crate), Vector3(4.0f, 0.0f, -4.0f));
}

TEST_F(EditorRig, TwoDragsTwoUndosThenRedoStepsThroughInOrder) {
  Drag(4.0f, -4.0f, 2.0f, -4.0f);
  Drag(2.0f, -4.0f, 0.0f, -4.0f);
  EXPECT_NEAR(Pos(ById(3)).x, 0.0f, 1e-4f);
  Chord({KEY_CTRL}, 'z');
  EXPECT_NEAR(Pos(ById(3)).x, 2.0f, 1e-4f);
  Chord({KEY_CTRL}, 'z');
  EXPECT_NEAR(Pos(ById(3)).x, 4.0f, 1e-4f);
  // The history holds the states before the two drags, x = 4 and x = 2. Redo walks through those,
  // so it gives 4 and then 2, and the final x = 0 does not come back in these two steps.
  Chord({KEY_CTRL, KEY_SHIFT}, 'z');
  EXPECT_NEAR(Pos(ById(3)).x, 4.0f, 1e-4f) << "first redo: the older snapshot";
  Chord({KEY_CTRL, KEY_SHIFT}, 'z');
  EXPECT_NEAR(Pos(ById(3)).x, 2.0f, 1e-4f) << "second redo: after the first drag";
}

TEST_F(EditorRig, SelectingAndDeselectingLeaveNoStep) {
  Click(4.0f, -4.0f);
  EXPECT_EQ(E().selection.entity, ById(3));
  Click(6.0f, -8.0f);
  EXPECT_EQ(E().selection.entity, ById(8));
  // Button 2 over empty ground deselects; (0, 9) is the free spot several tests use for it.
  MoveTo(0.0f, 9.0f);
  Press(2);
  Release(2);
  EXPECT_EQ(E().selection.entity, nullptr);
  // A selection holds a step while it lasts, which the grid test below relies on. Zero after
  // deselecting shows that an unchanged selection takes its step back.
  EXPECT_EQ(UndoRedo::Count(), 0);
}

TEST_F(EditorRig, UndoingADeletionRestoresIdsTargetsAndTheAltSpawnPoints) {
  Click(-4.0f, -6.0f);
  ASSERT_EQ(E().selection.entity, ById(7));
  Tap(KEY_DELETE);
  EXPECT_EQ(ById(7), nullptr);
  EXPECT_EQ(ById(5), nullptr) << "its alternative spawn point goes with it";
  EXPECT_NE(ById(6), nullptr);
  EXPECT_EQ(E().selection.entity, nullptr);

  Chord({KEY_CTRL}, 'z');
  Entity_Client* hostile = ById(7);
  ASSERT_NE(hostile, nullptr);
  ASSERT_NE(ById(5), nullptr);
  ASSERT_EQ(hostile->targets.Count(), 1);
  // The target is stored as an id, so the link survives only because the spawn point came back as
  // 5 and not under a new number.
  EXPECT_EQ(hostile->targets[0], 5u);
  Entity_Common* found[4];
  int32_t count = 0;
  // Resolves the id to a live entity of the wanted type, which the bare number above does not
  // prove.
  EXPECT_TRUE(hostile->GetTargetsOfType(EntityType::Find("AltSpawnPoint"), found, 4, count));
  EXPECT_EQ(count, 1);

  // Redo deletes both again.
  Chord({KEY_CTRL, KEY_SHIFT}, 'z');
  EXPECT_EQ(ById(7), nullptr);
  EXPECT_EQ(ById(5), nullptr);
}

TEST_F(EditorRig, UndoingADeletionWhileItsEntityIsHoveredAndCycledLeavesNothingDangling) {
  // A second crate under the first, so Alt+click has somewhere to go.
  Entity_Client* other = AddCrate("2 0 -4");
  ASSERT_NE(other, nullptr);
  Drag(4.0f, -4.0f, 2.0f, -4.0f);
  Entity_Client* crate = ById(3);
  ASSERT_EQ(E().selection.entity, crate);
  KeyDown(KEY_ALT);
  Press();
  Release();
  ASSERT_EQ(E().selection.entity, other);
  ASSERT_EQ(E().cycleHistory[0], crate);
  MoveTo(2.0f, -4.0f);
  // Undo re-applies the crate's snapshot: the cycled crate is deleted and made again.
  KeyDown(KEY_CTRL);
  Tap('z');
  KeyUp(KEY_CTRL);
  MoveTo(2.1f, -4.0f);
  // One more cycling click after the undo, so that the editor works with the history and the hover
  // instead of just keeping them.
  Press();
  Release();
  KeyUp(KEY_ALT);
  ASSERT_NE(ById(3), nullptr);
  EXPECT_EQ(ById(3)->GetPosition(), Vector3(4.0f, 0.0f, -4.0f));
  // Whatever the editor still names is alive.
  auto alive = [&](const Entity_Client* e) {
    // Compares addresses and never follows e, so the check is valid even for a pointer whose
    // entity has been deleted.
    for (LinkedList<Entity_Client>* n = client->entityList.first; n; n = n->next)
      if (n->owner == e) return true;
    return false;
  };
  for (const Entity_Client* e : E().cycleHistory) EXPECT_TRUE(!e || alive(e));
  EXPECT_TRUE(!E().hover.entity || alive(E().hover.entity));
  EXPECT_TRUE(!E().selection.entity || alive(E().selection.entity));
}

TEST_F(EditorRig, ARestoredEntityWhoseIdWasTakenGetsANewIdWithAWarning) {
  Click(4.0f, -4.0f);
  Tap(KEY_DELETE);
  ASSERT_EQ(ById(3), nullptr);
  // Something else takes id 3 meanwhile.
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* placement = doc.NewElement("Entity");
  // The placement's id is honoured while it is free, which lets a new crate take the deleted one's
  // number.
  placement->SetAttribute("id", 3);
  Entity_Client* squatter = Editor_CreateEntity("Crate", placement);
  ASSERT_NE(squatter, nullptr);
  ASSERT_EQ(ById(3), squatter);
  squatter->Init();
  nettest::LogCapture log;
  Chord({KEY_CTRL}, 'z');
  EXPECT_EQ(ById(3), squatter);
  // The restored crate is kept beside the one that took its number: losing the id does not cancel
  // the undo.
  EXPECT_EQ(CountOf("Crate"), 2);
  EXPECT_TRUE(log.Has("[Warning] Editor: entity id 3 is taken"));
}

// ---------------------------------------------------------------------------
// Copy, paste and groups

TEST_F(EditorRig, PastedCopiesTargetEachOtherAndDropOutsideTargets) {
  Entity_Client* hostile = ById(7);
  Entity_Client* spawn = ById(5);
  hostile->targets.Add(6);  // outside the copied set
  // Together with the hostile's own target 5 this makes the pair point at each other, so both
  // copies have a link to translate.
  spawn->targets.Add(7);
  Drag(-8.0f, -8.0f, -3.0f, -5.5f);  // a box around both
  ASSERT_EQ(SelectedCount(), 2);
  Chord({KEY_CTRL}, 'c');
  MoveTo(2.0f, 2.0f);
  const uint32_t before = uint32_t(client->entityList.count);
  Chord({KEY_CTRL}, 'v');
  ASSERT_EQ(uint32_t(client->entityList.count), before + 2);
  ASSERT_NE(E().selection.entity, nullptr);
  ASSERT_EQ(SelectedCount(), 2);
  Entity_Client* copyHostile = E().selection.entity;
  Entity_Client* copySpawn = copyHostile->selectionRing.next->owner;
  // Either copy may be the head, so the two are told apart by template. The pointers are compared,
  // not the text, which relies on entities of one template sharing the name.
  if (copyHostile->templateName == spawn->templateName) std::swap(copyHostile, copySpawn);
  EXPECT_NE(copyHostile->GetId(), 7u);
  EXPECT_NE(copySpawn->GetId(), 5u);
  // The head of the copies lands on the cursor, the other keeps its offset.
  const Vector3 head = Pos(E().selection.entity);
  EXPECT_NEAR(head.x, 2.0f, 1e-4f);
  EXPECT_NEAR(head.z, 2.0f, 1e-4f);
  // The originals stand at x = -4 and x = -7, so the copies have to be 3 m apart wherever the
  // paste lands.
  EXPECT_NEAR(Pos(copyHostile).x - Pos(copySpawn).x, 3.0f, 1e-4f);
  ASSERT_EQ(copyHostile->targets.Count(), 1);
  EXPECT_EQ(copyHostile->targets[0], copySpawn->GetId());
  ASSERT_EQ(copySpawn->targets.Count(), 1);
  EXPECT_EQ(copySpawn->targets[0], copyHostile->GetId());
  // Several make one new group.
  EXPECT_EQ(copyHostile->group, 1u);
  EXPECT_EQ(copySpawn->group, 1u);
  EXPECT_FALSE(copyHostile->groupRing.IsAlone());

  // Undo removes the copies; the originals keep their targets.
  Chord({KEY_CTRL}, 'z');
  Chord({KEY_CTRL}, 'z');
  EXPECT_EQ(uint32_t(client->entityList.count), before);
}

TEST_F(EditorRig, OnePastedEntityMakesNoGroupAndGroupsNumberUpward) {
  Click(4.0f, -4.0f);
  Chord({KEY_CTRL}, 'c');
  MoveTo(-2.0f, -2.0f);
  Chord({KEY_CTRL}, 'v');
  Entity_Client* copy = E().selection.entity;
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, ById(3));
  // Group 0 means no group.
  EXPECT_EQ(copy->group, 0u);
  EXPECT_TRUE(copy->groupRing.IsAlone());

  // Ctrl+G on the crate and its copy, then a click on one selects both.
  KeyDown(KEY_SHIFT);
  Click(4.0f, -4.0f);
  KeyUp(KEY_SHIFT);
  ASSERT_EQ(SelectedCount(), 2);
  Chord({KEY_CTRL}, 'g');
  // The single paste used up no group number, so the first real group is 1.
  EXPECT_EQ(ById(3)->group, 1u);
  // Deselects first, so that the two entities selected afterwards come from one click on a group
  // member and not from the earlier selection.
  MoveTo(0.0f, 9.0f);
  Press(2);
  Release(2);
  Click(4.0f, -4.0f);
  EXPECT_EQ(SelectedCount(), 2);
  // Ctrl+Shift+G breaks it up and deselects.
  Chord({KEY_CTRL, KEY_SHIFT}, 'g');
  EXPECT_EQ(ById(3)->group, 0u);
  EXPECT_EQ(E().selection.entity, nullptr);
  Click(4.0f, -4.0f);
  EXPECT_EQ(SelectedCount(), 1);
}

// ---------------------------------------------------------------------------
// Mouse and keys

TEST_F(EditorRig, ABoxSelectsEveryEntityCentredInsideAndOverNothingSelectsNothing) {
  // Around the two hostiles and their spawn points, south of the floor.
  Drag(-9.0f, -9.5f, 9.0f, -5.5f);
  ASSERT_NE(E().selection.entity, nullptr);
  EXPECT_FALSE(E().boxSelecting);
  std::vector<uint32_t> ids;
  Array<Entity_Client*> ring;
  // The selection is a circular list threaded through the entities. It has no null end, so the
  // walk stops on returning to the node it started from.
  for (CircLinkedList<Entity_Client>* n = &E().selection.entity->selectionRing;;) {
    ids.push_back(n->owner->GetId());
    n = n->next;
    if (n == &E().selection.entity->selectionRing) break;
  }
  std::sort(ids.begin(), ids.end());
  // The crate at z = -4 lies outside the box, which ends at z = -5.5, and is therefore missing
  // from the list.
  EXPECT_EQ(ids, (std::vector<uint32_t>{5, 6, 7, 8, 9}));
  MoveTo(0.0f, 9.5f);
  Press(2);
  Release(2);
  Drag(-9.5f, 9.6f, -9.0f, 9.2f);
  EXPECT_EQ(E().selection.entity, nullptr);
}

TEST_F(EditorRig, AClickDoesNotMoveAndTwoButtonsDoNotDrag) {
  // Pressed 0.1 m off the centre, so a crate that jumped to the cursor on a mere click would be
  // noticed.
  MoveTo(4.1f, -4.1f);
  Press();
  Release();
  EXPECT_EQ(E().selection.entity, ById(3));
  EXPECT_EQ(Pos(ById(3)), Vector3(4.0f, 0.0f, -4.0f));
  // Left and middle held: no move.
  Press();
  Frame({Event(INPUT_EVENT_BUTTON, 3, 1, mouse.x, mouse.y)});
  MoveTo(2.0f, -4.0f, 1);
  EXPECT_EQ(Pos(ById(3)), Vector3(4.0f, 0.0f, -4.0f));
}

TEST_F(EditorRig, AltClicksCycleSixDeepAndReleasingAltForgets) {
  // Seven crates stacked on one spot.
  for (int32_t i = 0; i < 6; ++i) ASSERT_NE(AddCrate("4 0 -4"), nullptr);
  Click(4.0f, -4.0f);
  // The plain click gives the first crate and six Alt clicks the others. Seven distinct results
  // mean that no crate came round twice.
  std::vector<Entity_Client*> seen{E().selection.entity};
  KeyDown(KEY_ALT);
  for (int32_t i = 0; i < 6; ++i) {
    Press();
    Release();
    seen.push_back(E().selection.entity);
  }
  for (size_t i = 0; i < seen.size(); ++i)
    for (size_t k = i + 1; k < seen.size(); ++k) EXPECT_NE(seen[i], seen[k]) << i << " " << k;
  // The history holds the six crates passed over; the one now selected is not among them.
  EXPECT_EQ(E().cycleCount, 6);
  KeyUp(KEY_ALT);
  EXPECT_EQ(E().cycleCount, 0);
  for (Entity_Client* e : E().cycleHistory) EXPECT_EQ(e, nullptr);
}

TEST_F(EditorRig, TheWheelZoomsAboutTheCursorWithinItsLimits) {
  const float start = E().viewScale;
  MoveTo(5.0f, 5.0f);
  Wheel(3);
  // Three ticks make 1.3, not 1.1 * 1.1 * 1.1 = 1.331: the ticks of one frame are added up before
  // they scale the view.
  EXPECT_NEAR(E().viewScale, start * 1.3f, 1e-3f);
  Frame();
  Vector2 g = E().ScreenToGround(mouse.x, mouse.y);
  EXPECT_NEAR(g.x, 5.0f, 1e-3f);
  EXPECT_NEAR(g.y, 5.0f, 1e-3f);
  // 300 ticks in total run well past the upper limit, so the scale has to stop at exactly 300
  // pixels per metre. The lower limit is relative instead: half the scale at which the map fits.
  for (int32_t i = 0; i < 60; ++i) Wheel(5);
  EXPECT_FLOAT_EQ(E().viewScale, 300.0f);
  Frame();
  g = E().ScreenToGround(mouse.x, mouse.y);
  EXPECT_NEAR(g.x, 5.0f, 1e-2f);
  EXPECT_NEAR(g.y, 5.0f, 1e-2f);
  for (int32_t i = 0; i < 60; ++i) Wheel(-5);
  EXPECT_FLOAT_EQ(E().viewScale, 0.5f * E().FitScale());
}

TEST_F(EditorRig, KeysChangeTheGridAndShiftArrowsMoveTheWholeMap) {
  struct Case {
    std::vector<int32_t> modifiers;
    int32_t key;
    int32_t grid;
    bool snap;
  };
  // The rows run in sequence on one editor, so each starts from the grid the row before left. The
  // grid doubles up to 1000 and halves down to 125, stays put at either end, and S changes
  // snapping alone.
  const Case cases[] = {
      {{}, KEY_EQUALS, 250, true}, {{}, KEY_EQUALS, 500, true}, {{}, KEY_EQUALS, 1000, true},
      {{}, KEY_EQUALS, 1000, true}, {{}, KEY_MINUS, 500, true}, {{}, 's', 500, false},
      {{}, KEY_MINUS, 250, false}, {{}, KEY_MINUS, 125, false}, {{}, KEY_MINUS, 125, false},
  };
  for (const Case& c : cases) {
    Tap(c.key);
    EXPECT_EQ(E().gridSize, c.grid) << c.key;
    EXPECT_EQ(E().gridSnap, c.snap) << c.key;
  }
  // Shift+arrow at 125: the grid becomes 250, snapping comes on, the map moves 0.25 m.
  Click(4.0f, -4.0f);
  // The selection has put a step on the history, so the zero after the shift shows a history that
  // was emptied and not one that was empty all along.
  ASSERT_GT(UndoRedo::Count(), 0);
  Chord({KEY_SHIFT}, KEY_RIGHT);
  EXPECT_EQ(E().gridSize, 250);
  EXPECT_TRUE(E().gridSnap);
  EXPECT_NEAR(Pos(ById(3)).x, 4.25f, 1e-5f);
  // The hostile is not selected and still moves by 0.25, which tells the shift of the whole map
  // from a nudge.
  EXPECT_NEAR(Pos(ById(7)).x, -3.75f, 1e-5f);
  // Moving the whole map drops the history, whose snapshots hold positions from before the move.
  EXPECT_EQ(UndoRedo::Count(), 0);
  // A plain arrow nudges the selection by one grid step.
  Tap(KEY_UP);
  EXPECT_NEAR(Pos(ById(3)).z, -4.25f, 1e-5f);
  // Entity 7 is not selected and keeps its z, while the selected crate goes one 0.25 m step
  // towards negative z.
  EXPECT_NEAR(Pos(ById(7)).z, -6.0f, 1e-5f);
}

// ---------------------------------------------------------------------------
// Leaving

TEST_F(EditorRig, LeavingAfterAChangeAsksAndYesRestoresTheGraphicsOfTheLoad) {
  const float fog = client->map->graphics.fogDensity;
  Drag(4.0f, -4.0f, 2.0f, -4.0f);
  // Written straight into the map, past the undo history, so it is the answer to the question that
  // has to bring the old value back.
  client->map->graphics.fogDensity = fog + 1.0f;  // an unsaved graphics edit
  Tap(KEY_F5);
  Frame();
  ASSERT_NE(g_Editor, nullptr) << "asks first";
  GUI::Item* box = g_GUIManager->FindItem("#MessageBox_YesNo");
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->hidden);
  // The yes button's action: event 2 with the box as sender.
  struct {
    GUI::Item* sender;
    float x, y;
    int32_t value;
  } params = {box, 0.0f, 0.0f, 0};
  g_EventSystem.TriggerEvent(GUI_GAME_MESSAGEBOX_YES, &params);
  // The graphics are restored while the event is handled; the editor itself goes in the next
  // frame.
  EXPECT_FLOAT_EQ(client->map->graphics.fogDensity, fog);
  Frame();
  EXPECT_EQ(g_Editor, nullptr);
}

TEST_F(EditorRig, AnotherBoxsYesIsNotTheEditors) {
  Drag(4.0f, -4.0f, 2.0f, -4.0f);
  // The box is the same GUI item the editor uses for its own question, so the sender alone cannot
  // tell the two apart. The editor has asked nothing here and must ignore the answer, even with
  // unsaved changes.
  ASSERT_TRUE(g_GUIManager->ShowMessageBoxYesNo("a", "b", nullptr, 0));
  GUI::Item* box = g_GUIManager->FindItem("#MessageBox_YesNo");
  struct {
    GUI::Item* sender;
    float x, y;
    int32_t value;
  } params = {box, 0.0f, 0.0f, 0};
  g_EventSystem.TriggerEvent(GUI_GAME_MESSAGEBOX_YES, &params);
  Frame();
  EXPECT_NE(g_Editor, nullptr);
}

TEST_F(EditorRig, FiftyOpenCloseCyclesOnTheSampleMap) {
  // Cycles in turn open over the map the editor left (the loading box shows
  // for a frame first, the map is loaded again) and with no map shown.
  client->currentMapIndex = client->FindMap("data/maps/sample_house.xml");
  ASSERT_GE(client->currentMapIndex, 0);
  for (int32_t i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    const bool overMap = i % 2 == 0;
    // Deletes the editor directly, without the leaving dialogue, and so keeps the map loaded for
    // the even cycles. The destructor has to reset g_Editor, which is expected to be null a frame
    // later.
    delete g_Editor;
    if (overMap) {
      ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_IN_MAP);
      ASSERT_NE(client->map, nullptr);
    } else {
      client->UnloadMap();
    }
    // Opening over a shown map takes two frames, the first for the loading box; with no map shown
    // one frame is enough.
    client->flags |= GAMECLIENT_TOGGLE_EDITOR;
    Frame();
    if (overMap) {
      EXPECT_EQ(g_Editor, nullptr) << "the loading box's frame comes first";
      ASSERT_NE(g_GUIManager, nullptr);
      const GUI::Item* loading = g_GUIManager->FindItem("Menu_Loading");
      ASSERT_NE(loading, nullptr);
      EXPECT_FALSE(loading->hidden);
      Frame();
    }
    ASSERT_NE(g_Editor, nullptr);
    EXPECT_FALSE(client->flags & GAMECLIENT_EDITOR_LOADING);
    Frame();
    ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_IN_MAP);
    // Leaves traces of use behind, so the next cycle deletes an editor that has handled a click, a
    // copy and a paste and not a fresh one.
    Click(-5.0f, 2.0f);
    Chord({KEY_CTRL}, 'c');
    Chord({KEY_CTRL}, 'v');
  }
}

TEST_F(EditorRig, TypingSIntoAnImGuiFieldLeavesSnappingAlone) {
  LargeWindow();  // the entities panel's search field lies below its tag rows
  const sEditorWidget* w = Editor_FindWidget("search");
  ASSERT_NE(w, nullptr);
  mouse = Vector2((w->x0 + w->x1) * 0.5f, (w->y0 + w->y1) * 0.5f);
  Frame({Event(INPUT_EVENT_MOVE, 0, 0, mouse.x, mouse.y)});
  Press();
  Release();
  Frame();
  // Typing a letter brings a key event and a character event. The character fills the field, while
  // the key is the half that would toggle snapping if the editor did not hold it back.
  Frame({Event(INPUT_EVENT_KEY, 's', 1), Event(INPUT_EVENT_CHAR, 's', 0)});
  Frame({Event(INPUT_EVENT_KEY, 's', 0)});
  EXPECT_STREQ(E().entitiesPanel.SearchText(), "s");
  EXPECT_TRUE(E().gridSnap);
  // Outside the field the same key toggles snapping.
  MoveTo(0.0f, 9.0f);
  Press();
  Release();
  Tap('s');
  EXPECT_FALSE(E().gridSnap);
}

TEST_F(EditorRig, APlacementPreviewFollowsTheCursorPlacesCopiesAndDiesWhenDeselected) {
  const int32_t crates = CountOf("Crate");
  MoveTo(-2.0f, -4.0f);
  Editor::PlaceCopyAtCursor(&E(), ById(3));  // as the entities panel hands an entry over
  Entity_Client* preview = E().selection.entity;
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(E().selection.preview);
  EXPECT_EQ(UndoRedo::Count(), 0) << "previews push nothing";
  MoveTo(-3.0f, -5.0f);
  EXPECT_NEAR(Pos(preview).x, -3.0f, 1e-4f);
  EXPECT_NEAR(Pos(preview).z, -5.0f, 1e-4f);
  Press();
  Release();
  // The preview is an entity in the list too, so one placement makes two more crates than at the
  // start. Deselecting removes the preview and leaves one, and a single undo removes that.
  EXPECT_EQ(CountOf("Crate"), crates + 2) << "a placed copy beside the preview";
  EXPECT_EQ(E().selection.entity, preview) << "the preview stays for more";
  EXPECT_EQ(UndoRedo::Count(), 1);
  EXPECT_FALSE(E().mapSaved);
  MoveTo(0.0f, 9.0f);
  Press(2);
  Release(2);
  EXPECT_EQ(CountOf("Crate"), crates + 1) << "the preview is gone";
  Chord({KEY_CTRL}, 'z');
  EXPECT_EQ(CountOf("Crate"), crates) << "the placement undone";
}

TEST_F(EditorRig, ShiftClickingTheHeadHandsTheRingToTheNextMember) {
  Editor::sPickInfo pick;
  pick.entity = ById(3);
  E().SetSelection(pick);
  E().ToggleInSelection(ById(7));
  E().ToggleInSelection(ById(8));
  ASSERT_EQ(SelectedCount(), 3);
  // Entity 3 was selected first and heads the ring. Taking it out must not lose the others, so the
  // selection passes to 7, the next in line.
  E().ToggleInSelection(ById(3));
  EXPECT_EQ(E().selection.entity, ById(7));
  EXPECT_EQ(SelectedCount(), 2);
  // A grouped pair leaving together empties the ring.
  E().ToggleInSelection(ById(8));
  E().ToggleInSelection(ById(3));
  E().GroupSelection();
  ASSERT_EQ(ById(3)->group, ById(7)->group);
  // Toggling one member of a group takes the whole group out. The ring holds just that pair, so
  // nothing is left to be the head.
  E().ToggleInSelection(ById(7));
  EXPECT_EQ(E().selection.entity, nullptr) << "an emptied ring clears the selection";
}

TEST_F(EditorRig, SnapshotsSkipUnknownTemplatesAndDropTargetsToThemAndTheHistoryIsBounded) {
  tinyxml2::XMLDocument doc;
  // Target ids inside a snapshot are positions among its elements: 0 is the entry with the unknown
  // template and 1 is the crate itself. Neither can become a target.
  doc.Parse(
      "<Entities><Entity template=\"No Such Thing\"/>"
      "<Entity template=\"Crate\" pos=\"1 0 1\"><Targets num=\"2\" id0=\"0\" id1=\"1\"/></Entity></Entities>");
  Entity_Client* made = E().CreateEntitiesFromXML(doc.FirstChildElement("Entities"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::string(made->templateName), "Crate");
  EXPECT_EQ(made->targets.Count(), 0) << "neither the skipped element nor itself";
  // The skipped element keeps its slot with the value 0, so the positions of the elements after it
  // still match.
  ASSERT_EQ(g_EditorIdRemap.Count(), 2);
  EXPECT_EQ(g_EditorIdRemap[0], 0u);

  // Pushes 40 steps more than the history keeps; the count has to stay at the maximum.
  for (int32_t i = 0; i < UndoRedo::kMaxSteps + 40; ++i) UndoRedo::Push(made, true, false);
  EXPECT_EQ(UndoRedo::Count(), UndoRedo::kMaxSteps);
}

TEST_F(EditorRig, SpaceShowsTheSameCentreInPerspective) {
  const Vector2 centre(float(E().viewport[0]) + float(E().viewport[2]) * 0.5f,
                       float(E().viewport[1]) + float(E().viewport[3]) * 0.5f);
  const Vector2 flat = E().ScreenToGround(centre.x, centre.y);
  KeyDown(KEY_SPACE);
  ASSERT_TRUE(E().perspective);
  // The camera's height is derived from the flat view's scale: at 10 pixels per metre it hangs 200
  // m up, and zooming in brings it lower.
  EXPECT_NEAR(E().camera.position.y, 2000.0f / E().viewScale, 1e-2f);
  const Vector2 deep = E().ScreenToGround(centre.x, centre.y);
  EXPECT_NEAR(deep.x, flat.x, 1e-2f);
  EXPECT_NEAR(deep.y, flat.y, 1e-2f);
  // The perspective lasts as long as Space is held and is not a toggle.
  KeyUp(KEY_SPACE);
  EXPECT_FALSE(E().perspective);
}

TEST(EditorPick, ClearEmptiesTheRecord) {
  sEditorPickInfo p;
  // Any non-null address will do, here the record's own. It is no entity, so Clear may overwrite
  // the pointer but must not follow it.
  p.entity = reinterpret_cast<Entity_Client*>(&p);
  p.preview = p.moved = p.panelChanged = p.addTargets = true;
  p.pickValue = 3;
  p.hitValue = 2.5f;
  p.Clear();
  EXPECT_EQ(p.entity, nullptr);
  EXPECT_FALSE(p.preview || p.moved || p.panelChanged || p.addTargets);
  EXPECT_EQ(p.pickValue, 0);
  EXPECT_EQ(p.hitValue, 0.0f);
}
