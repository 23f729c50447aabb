// Edit operations through the editor's mouse and keys: polygon points, wall
// nodes, rotation, wheel lift, random turns and resting on what lies below.
#include <tinyxml2.h>

#include <cmath>

#include "client/editor/editor_internal.h"
#include "client/gui/gui_events.h"
#include "client/entities/wall_client.h"
#include "client/entities/waypoints_client.h"
#include "editor_test_support.h"

using namespace edtest;

namespace {
// The cast is unchecked, so entity 1 of the rig's map has to be a wall. A missing entity stays
// null through the cast, which is why the caller asserts the result first.
Wall_Client* TheWall(GameClient* client) { return static_cast<Wall_Client*>(client->GetEntity(1)); }

// Counts a node and everything below it by recursion; a null tree counts 0. The map's wall starts
// as root, mid and end in a chain: 1 + (1 + 1) = 3.
int32_t CountNodes(const WallNode* n) {
  if (!n) return 0;
  int32_t c = 1;
  for (int32_t i = 0; i < n->childCount; ++i) c += CountNodes(n->children[i]);
  return c;
}
}  // namespace

TEST_F(EditorRig, PolygonPointsAppendFromTheOriginAndCloseNearTheFirst) {
  Entity_Client* floor = Editor_CreateEntity(EditorTemplates::kFloor, nullptr);
  ASSERT_NE(floor, nullptr);
  ASSERT_NE(floor->polyShape, nullptr);
  floor->Init();
  Editor::sPickInfo pick;
  pick.entity = floor;
  // The floor is selected directly, without a click, so the first click below already adds a
  // point.
  E().SetSelection(pick);
  struct Step {
    float x, z;
    int32_t points;
    bool closed;
  };
  // Each row gives a click and the state expected after it. The rows build on each other, so their
  // order matters. The fourth click lies sqrt(0.125² + 0.125²), about 0.177, from the first point,
  // inside the closing distance.
  const Step steps[] = {
      {2.0f, 0.0f, 2, false},   // the origin and the point
      {2.0f, 2.0f, 3, false},   {0.0f, 2.0f, 4, false},
      {0.125f, 0.125f, 5, true},  // within 0.2 of the first: closes
      {-1.0f, -1.0f, 5, true},  // a closed polygon takes no more
  };
  for (const Step& s : steps) {
    Click(s.x, s.z);
    EXPECT_EQ(floor->polyShape->points.Count(), s.points) << s.x << " " << s.z;
    EXPECT_EQ(floor->polyShape->IsClosed(), s.closed) << s.x << " " << s.z;
  }
  EXPECT_EQ(floor->polyShape->points[0], Vector3(0, 0, 0));
  EXPECT_EQ(floor->polyShape->points[1], Vector3(2, 0, 0));
  // The closing point is stored as an exact copy of the first one, not at the clicked (0.125,
  // 0.125).
  EXPECT_EQ(floor->polyShape->points[4], Vector3(0, 0, 0));
}

TEST_F(EditorRig, WallNodesAreAddedInsertedAndDeletedWithinFiveChildren) {
  Wall_Client* wall = TheWall(client);
  ASSERT_NE(wall, nullptr);
  WallNode* root = wall->network.trees[0];
  ASSERT_EQ(CountNodes(root), 3);
  // mid and root are kept as pointers for the whole test: the edits change the tree in place, and
  // the refused deletion leaves both nodes alive.
  WallNode* mid = root->children[0];

  // Picking the middle node, then a click on it again adds nothing.
  Click(0.0f, 6.0f);
  ASSERT_EQ(E().selection.entity, wall);
  EXPECT_EQ(E().selection.pickValue, int32_t(mid->id));
  Click(0.0f, 6.0f);
  EXPECT_EQ(CountNodes(root), 3);
  // Elsewhere: a child of the picked node, which becomes the picked one.
  Click(0.0f, 3.0f);
  EXPECT_EQ(CountNodes(root), 4);
  ASSERT_EQ(mid->childCount, 2);
  // A new child goes behind the existing ones: children[0] is still the old end node, children[1]
  // the new one.
  EXPECT_EQ(E().selection.pickValue, int32_t(mid->children[1]->id));
  EXPECT_NEAR(mid->children[1]->x, 0.0f, 1e-5f);
  EXPECT_NEAR(mid->children[1]->z, 3.0f, 1e-5f);

  // A segment picked: the next click inserts a node into it.
  MoveTo(0.0f, 9.0f);
  // Button 2 drops the selection. With the wall still picked, the next left click would add a node
  // instead of picking the segment.
  Press(2);
  Release(2);
  WallNode* end = mid->children[0];
  Click(3.0f, 6.0f);
  ASSERT_EQ(E().selection.entity, wall);
  // A picked segment is named by the node at its child end, here end, and comes with a nonzero
  // hitValue.
  EXPECT_EQ(E().selection.pickValue, int32_t(end->id));
  EXPECT_NE(E().selection.hitValue, 0.0f);
  Click(3.0f, 7.0f);
  EXPECT_EQ(CountNodes(root), 5);
  // The inserted node takes end's place under mid and becomes end's parent. This is an assertion
  // because the next lines read that parent's position as the new node's.
  ASSERT_NE(end->parent, mid);
  EXPECT_NEAR(end->parent->x, 3.0f, 1e-5f);
  EXPECT_NEAR(end->parent->z, 7.0f, 1e-5f);
  EXPECT_EQ(end->parent->parent, mid);

  // mid gets five children, root a second one: deleting mid would give root six.
  while (mid->childCount < WallNode::kMaxChildren) mid->AddChild(new WallNode(float(mid->childCount), 4.0f));
  root->AddChild(new WallNode(-6.0f, 0.0f));
  // The nodes were added directly and not through the editor, so the wall is rebuilt before the
  // mouse picks from it again.
  wall->Rebuild();
  const int32_t before = CountNodes(root);
  MoveTo(0.0f, 9.0f);
  Press(2);
  Release(2);
  Click(0.0f, 6.0f);
  ASSERT_EQ(E().selection.pickValue, int32_t(mid->id));
  // A plain deselection would drop the selection's snapshot; the refused
  // deletion's step keeps one.
  const int32_t steps = UndoRedo::Count();
  Tap(KEY_DELETE);
  EXPECT_EQ(CountNodes(root), before) << "refused";
  EXPECT_EQ(UndoRedo::Count(), steps) << "still a step";
  EXPECT_EQ(E().selection.entity, nullptr);
}

TEST_F(EditorRig, ASelectionTurnsAboutItsBoundsCentreInFiveAndFortyFiveDegreeSteps) {
  Entity_Client* crate = ById(3);
  Entity_Client* emitter = ById(11);
  Editor::sPickInfo pick;
  pick.entity = crate;
  E().SetSelection(pick);
  // The crate is selected first and the emitter toggled in afterwards, so both share one ring and
  // the pivot comes from the bounds of the pair.
  E().ToggleInSelection(emitter);
  ASSERT_EQ(SelectedCount(), 2);
  MoveTo(0.0f, 0.0f);
  // Shift stays down through both cases: it makes the wheel turn the selection.
  KeyDown(KEY_SHIFT);
  const Vector3 cratePos = crate->GetPosition(), emitterPos = emitter->GetPosition();
  const Matrix3 emitterRot = emitter->GetRotation();
  struct Case {
    std::vector<int32_t> keys;
    int32_t ticks;
    float degrees;
  };
  // Two plain ticks give 2 * 5 = 10 degrees; one tick with Ctrl gives 45.
  const Case cases[] = {{{}, 2, 10.0f}, {{KEY_CTRL}, 1, 45.0f}};
  Vector3 expected = cratePos;
  for (const Case& c : cases) {
    Vector3 lo, hi;
    // The pivot is read again for each case. The first turn moves the crate but not the emitter,
    // so the centre of their bounds may have shifted by the second.
    Editor_GetRingBounds(crate, lo, hi);
    const Vector3 pivot = (lo + hi) * 0.5f;
    for (int32_t k : c.keys) KeyDown(k);
    Wheel(c.ticks);
    for (int32_t k : c.keys) KeyUp(k);
    Matrix3 r;
    r.SetFromEulerAngles(0.0f, c.degrees, 0.0f);
    // The offset from the pivot is rotated and added back. The sum runs on from the previous
    // expected value, not from the crate's actual position, so an error in the first turn can't
    // hide in the second.
    expected = pivot + r * (expected - pivot);
    EXPECT_NEAR(crate->GetPosition().x, expected.x, 1e-3f) << c.degrees;
    EXPECT_NEAR(crate->GetPosition().z, expected.z, 1e-3f) << c.degrees;
  }
  KeyUp(KEY_SHIFT);
  // Sound emitters are not turned.
  EXPECT_EQ(emitter->GetPosition(), emitterPos);
  // Compared exactly, since an emitter left alone keeps its matrix bit for bit.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(emitter->GetRotation().m[i], emitterRot.m[i]);
}

TEST_F(EditorRig, TheWheelWithYLiftsAndRTurnsByMultiplesOfFive) {
  Entity_Client* crate = ById(3);
  Click(4.0f, -4.0f);
  const float y0 = crate->GetPosition().y;
  KeyDown('y');
  Wheel(3);
  KeyUp('y');
  // Each tick with Y held lifts by 0.05, so three ticks give 0.15.
  EXPECT_NEAR(crate->GetPosition().y, y0 + 0.15f, 1e-5f);
  EXPECT_FALSE(E().mapSaved);
  // The angle is random, so several turns are tried and each is checked only for being a multiple
  // of five degrees.
  for (int32_t i = 0; i < 5; ++i) {
    const Matrix3 before = crate->GetRotation();
    Tap('r');
    // The transpose of a rotation is its inverse, which leaves just the turn made by this key
    // press. For a turn of 35 degrees, steps below comes out as 7; a negative angle passes just as
    // well.
    const Matrix3 turn = crate->GetRotation() * before.Transposed();
    const float degrees = std::atan2(turn.m[2], turn.m[0]) * 180.0f / 3.14159265f;
    const float steps = degrees / 5.0f;
    EXPECT_NEAR(steps, std::round(steps), 1e-3f) << degrees;
  }
}

TEST_F(EditorRig, AnEntityDraggedOntoACrateRestsOnItAndOnTheGroundOffIt) {
  Entity_Client* spawn = ById(8);
  Entity_Client* crate = ById(3);
  // The distance from the entity's origin down to its lower bound, normally zero or negative. It
  // is taken before the drag and stays valid because the drag only moves the entity.
  const float bottom = spawn->worldBoundsMin.y - spawn->GetPosition().y;
  Drag(6.0f, -8.0f, 4.0f, -4.0f);
  ASSERT_EQ(E().selection.entity, spawn);
  // The lower bound ends 0.001 above the crate's top. With a top of 1.0 and a bottom of -0.5 the
  // origin would be at 1.501.
  EXPECT_NEAR(spawn->GetPosition().y, crate->worldBoundsMax.y + 0.001f - bottom, 1e-3f);
  Drag(4.0f, -4.0f, 0.0f, -5.0f);
  // On the ground there is no such gap: the lower bound sits at exactly y = 0.
  EXPECT_NEAR(spawn->GetPosition().y, -bottom, 1e-5f);
}

TEST_F(EditorRig, TargetsAreAddedOnceAndNeverToItself) {
  Entity_Client* hostile = ById(8);
  Click(6.0f, -8.0f);
  ASSERT_EQ(E().selection.entity, hostile);
  // The second round offers the same crate again and must change nothing. Target mode is switched
  // on anew with T before each click.
  for (int32_t i = 0; i < 2; ++i) {
    Tap('t');
    EXPECT_TRUE(E().selection.addTargets);
    Click(4.0f, -4.0f);
  }
  // The hostile already has one target from the map, so the crate is the second, at index 1.
  ASSERT_EQ(hostile->targets.Count(), 2);
  EXPECT_EQ(hostile->targets[1], 3u);
  Tap('t');
  Click(6.0f, -8.0f);
  EXPECT_EQ(hostile->targets.Count(), 2);
}

TEST_F(EditorRig, AnAltSpawnPointIsAddedBesideItsOwnerAndDeletedWithIt) {
  Entity_Client* hostile = ById(8);
  Click(6.0f, -8.0f);
  // The event carries no data: the owner is whatever is selected, so the click before it is
  // needed.
  g_EventSystem.TriggerEvent(GUI_EDITOR_ADD_ALTSPAWN, nullptr);
  Entity_Client* added = E().selection.entity;
  ASSERT_NE(added, nullptr);
  EXPECT_NE(added, hostile);
  EXPECT_EQ(std::string(added->templateName), EditorTemplates::kAltSpawnPoint);
  // The new point lies two units along x and z from (6, -8), where the owner was clicked.
  EXPECT_NEAR(added->GetPosition().x, 8.0f, 1e-4f);
  EXPECT_NEAR(added->GetPosition().z, -6.0f, 1e-4f);
  ASSERT_EQ(hostile->targets.Count(), 2);
  EXPECT_EQ(hostile->targets[1], added->GetId());
  // The id is kept because the pointer is no use once the entity is deleted; the undo is checked
  // by id too.
  const uint32_t addedId = added->GetId();
  // Selecting the owner and deleting it takes both spawn points along.
  Click(6.0f, -8.0f);
  // Adding the point had selected it, so without picking the owner again Delete would remove only
  // the new point.
  ASSERT_EQ(E().selection.entity, hostile);
  Tap(KEY_DELETE);
  EXPECT_EQ(ById(8), nullptr);
  EXPECT_EQ(ById(6), nullptr);
  EXPECT_EQ(ById(addedId), nullptr);
  // A single undo brings back all three entities under their old ids.
  Chord({KEY_CTRL}, 'z');
  EXPECT_NE(ById(8), nullptr);
  EXPECT_NE(ById(6), nullptr);
  EXPECT_NE(ById(addedId), nullptr);
}

TEST_F(EditorRig, EntitiesFallIntoTheEightCategories) {
  struct Case {
    uint32_t id;
    int32_t category;
  };
  const Case cases[] = {{3, 0}, {5, 0}, {1, 2}, {2, 2}, {7, 5}, {9, 5}, {10, 7}, {11, 4}};
  for (const Case& c : cases) {
    Entity_Client* e = ById(c.id);
    ASSERT_NE(e, nullptr) << c.id;
    // Every predicate is tried, not just the expected one, so an entity that falls into two
    // categories fails. Category 1 holds none of these entities and is checked on its own.
    for (int32_t k = 0; k < EntitiesPanel::kCategoryCount; ++k)
      if (k != 1) EXPECT_EQ(EntitiesPanel::s_Categories[k].predicate(e), k == c.category) << c.id << " in " << k;
    EXPECT_FALSE(EntitiesPanel::s_Categories[1].predicate(e)) << c.id;
  }
}

TEST_F(EditorRig, ASwitchedOffLayerCannotBePickedAndTheLayersPanelIsClickedByLabel) {
  Click(-9.0f, 7.0f);  // a corner of the trigger's polygon
  ASSERT_EQ(E().selection.entity, ById(10));
  // A window tall enough for the panel's rows.
  g_OSWindow.clientWidth = 640;
  g_OSWindow.clientHeight = 480;
  E().layersPanelShown = true;
  Frame();
  Frame();  // an auto-sized window settles in its second frame
  const char* triggers = E().layers[7].name;
  const sEditorWidget* box = Editor_FindWidget(triggers);
  ASSERT_NE(box, nullptr) << triggers;
  // The check box itself is the square at the row's left.
  mouse = Vector2(box->x0 + (box->y1 - box->y0) * 0.5f, (box->y0 + box->y1) * 0.5f);
  Frame({Event(INPUT_EVENT_MOVE, 0, 0, mouse.x, mouse.y)});
  Press();
  Release();
  Frame();
  EXPECT_FALSE(E().layers[7].visible) << box->x0 << "," << box->y0 << " " << box->x1 << "," << box->y1;
  EXPECT_TRUE(E().layers[6].visible);
  EXPECT_EQ(E().selection.entity, nullptr) << "a switched layer clears the selection";
  E().layersPanelShown = false;
  Frame();

  struct Case {
    std::vector<int32_t> shown;
    float x, z;
    uint32_t picked;
  };
  const Case cases[] = {
      {{0, 1, 2, 3, 4, 5, 6}, -9.0f, 7.0f, 0},  // triggers off
      {{0, 1, 2, 3, 4, 5, 6, 7}, -9.0f, 7.0f, 10},
      {{1, 2, 3, 4, 5, 6, 7}, 4.0f, -4.0f, 0},  // crates are objects
      {{5}, 6.0f, -8.0f, 8},                    // humans alone
      {{6}, 6.0f, -8.0f, 0},                    // lights alone
  };
  for (const Case& c : cases) {
    // Each case starts from no layers at all, so nothing carries over from the row before. A
    // picked value of 0 stands for no entity.
    E().HideAllLayers();
    for (int32_t k : c.shown) E().ShowLayer(k);
    Click(c.x, c.z);
    Entity_Client* picked = E().selection.entity;
    EXPECT_EQ(picked ? picked->GetId() : 0u, c.picked) << c.x << " " << c.z;
    // Drops whatever was picked, so the next case's click is again a pick and not an edit of the
    // selection.
    MoveTo(0.0f, 9.5f);
    Press(2);
    Release(2);
  }
}

TEST_F(EditorRig, TheBrushesToolKeepsItsOwnGridAndToolChangesEndAPreview) {
  MoveTo(-2.0f, -4.0f);
  Editor::PlaceCopyAtCursor(&E(), ById(3));
  ASSERT_TRUE(E().selection.preview);
  const int32_t crates = CountOf("Crate");
  E().SetTool(EDITOR_TOOL_BRUSHES);
  // The preview is a real entity and was included in the count, so ending it leaves one crate
  // fewer.
  EXPECT_EQ(CountOf("Crate"), crates - 1);
  EXPECT_EQ(E().gridSize, 250);
  // The entity tools' grid is put aside while the brushes tool uses its own, and leaving the tool
  // with Escape restores it.
  EXPECT_EQ(E().savedGridSize, 125);
  // Nothing picks outside the entity tools.
  Click(4.0f, -4.0f);
  EXPECT_EQ(E().selection.entity, nullptr);
  Tap(KEY_ESCAPE);
  EXPECT_EQ(E().tool, EDITOR_TOOL_ENTITIES);
  EXPECT_EQ(E().gridSize, 125);
}

TEST_F(EditorRig, APathKeepsItsPointsThroughUndoAndTakesMovesAndNewPoints) {
  // Looks the entity up on every call. Delete and undo replace it, so a reference kept from the
  // start would dangle.
  auto path = [&]() -> sPath& { return static_cast<Waypoints_Client*>(ById(9))->path; };
  ASSERT_EQ(path().Count(), 2);
  EXPECT_EQ(path().waits[0], 1500);
  // A drag on the second point moves that point only.
  Drag(2.0f, -8.0f, 3.0f, -7.0f);
  ASSERT_EQ(E().selection.entity, ById(9));
  // Path picks count from one: pickValue 2 belongs to points[1].
  EXPECT_EQ(E().selection.pickValue, 2);
  EXPECT_NEAR(path().points[1].x, 3.0f, 1e-4f);
  EXPECT_NEAR(path().points[1].z, -7.0f, 1e-4f);
  EXPECT_EQ(ById(9)->GetPosition(), Vector3(0.0f, 0.0f, -8.0f));
  // Picked at its last point, a click elsewhere appends one.
  Click(4.0f, -6.0f);
  ASSERT_EQ(path().Count(), 3);
  EXPECT_NEAR(path().points[2].x, 4.0f, 1e-5f);
  EXPECT_NEAR(path().points[2].z, -6.0f, 1e-5f);
  // Deleted and brought back: points, waits and name as they were.
  Tap(KEY_DELETE);
  ASSERT_EQ(ById(9), nullptr);
  Chord({KEY_CTRL}, 'z');
  ASSERT_NE(ById(9), nullptr);
  ASSERT_EQ(path().Count(), 3);
  EXPECT_EQ(path().waits[0], 1500);
  EXPECT_NEAR(path().points[2].z, -6.0f, 1e-5f);
  EXPECT_STREQ(path().name.GetText(), "patrol");
}
