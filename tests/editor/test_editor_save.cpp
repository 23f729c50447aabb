// Saving never loses a map, and the selection panel's buttons act on the selection.
#include <sys/stat.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/net_test_support.h"
#include "editor_test_support.h"

using namespace edtest;

namespace {
// The rig's map copied into the user folder's "data/maps_wip" and made the map's path.
class EditorSaveRig : public EditorRig {
 public:
  // The base SetUp has to come first, because it provides the client and map used here. The folder
  // is emptied each time so that no backup or terrain file of another test is found. Only the path
  // of the loaded map changes, so saves go to the copy and the fixture file stays as it is.
  void SetUp() override {
    EditorRig::SetUp();
    folder = std::string(g_UserFolder) + "/data/maps_wip";
    ASSERT_EQ(system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
    path = folder + "/Dock.xml";
    original = bm2test::ReadFile(bm2test::SourceDir() + "/tests/editor/fixtures/editor_small.xml");
    ASSERT_FALSE(original.empty());
    ASSERT_TRUE(bm2test::WriteFile(path, original));
    client->map->SetFilePath(path.c_str());
  }
  std::string Backup() const { return folder + "/Dockbackup.xml"; }
  // Saves through the keyboard shortcut, so the tests cover the key handling as well as the save
  // itself.
  void Save() { Chord({KEY_CTRL}, 's'); }

  // `path` is the file a save writes, and `original` its text before the first save, kept to
  // compare backups and failed saves with.
  std::string folder, path, original;
};

// True for a folder as well as a file, since only the success of stat counts.
bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}
}  // namespace

TEST_F(EditorSaveRig, SavingKeepsThePreviousVersionAsACopyAndDropsDanglingTargets) {
  ById(3)->targets.Add(999);  // no such entity
  E().mapSaved = false;
  Save();
  EXPECT_TRUE(E().mapSaved);
  // The backup is compared with the whole earlier text, so it must be an exact copy and not a map
  // written anew.
  EXPECT_EQ(bm2test::ReadFile(Backup()), original);
  const std::string first = bm2test::ReadFile(path);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, original);
  EXPECT_EQ(first.find("\"999\""), std::string::npos);
  for (const char* t : {"Wall Brick", "Door Wood", "Crate", "Trigger", "Sound Wind", "waitMsec=\"1500\""})
    EXPECT_NE(first.find(t), std::string::npos) << t;
  // The dangling id leaves the live entity too, not just the saved text.
  EXPECT_TRUE(ById(3)->targets.IsEmpty());
  EXPECT_FALSE(g_GUIManager->FindItem("#MessageBox_OK")->hidden);
  g_GameGUI->HideModalItems();
  Frame();

  // Again: the backup holds only the previous version, and nothing changed is written alike.
  Save();
  // The backup has moved on from `original` to the first save's output.
  EXPECT_EQ(bm2test::ReadFile(Backup()), first);
  EXPECT_EQ(bm2test::ReadFile(path), first);
  EXPECT_EQ(E().tool, EDITOR_TOOL_ENTITIES);
}

TEST_F(EditorSaveRig, AFailedWriteLeavesThePreviousMapAndTheFlagClear) {
  // Capturing starts before the save so that the error it logs is caught.
  nettest::LogCapture log;
  // The temporary file cannot be made: a folder stands in its place.
  ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
  E().mapSaved = false;
  // Starts from another tool so that the check for the entities tool below shows that even a
  // failed save switches back to it.
  E().SetTool(EDITOR_TOOL_MAPGRAPHICS);
  Save();
  EXPECT_FALSE(E().mapSaved);
  EXPECT_EQ(bm2test::ReadFile(path), original);
  EXPECT_TRUE(log.Has("[Error] Editor::SaveMap() cannot save map to " + path + ", probably no write access.\n"));
  EXPECT_FALSE(g_GUIManager->FindItem("#MessageBox_OK")->hidden);
  EXPECT_EQ(E().tool, EDITOR_TOOL_ENTITIES);
  // The map keeps its own path, not the temporary one, so a later save aims at the same file.
  EXPECT_STREQ(client->map->GetFilePath(), path.c_str());
}

TEST_F(EditorSaveRig, ABackupThatCannotBeWrittenIsLoggedAndTheSaveGoesOn) {
  nettest::LogCapture log;
  remove(Backup().c_str());
  ASSERT_EQ(mkdir(Backup().c_str(), 0755), 0);  // a folder where the backup goes
  // The temporary name is blocked as well, so the backup can neither be prepared beside its place
  // nor put there.
  ASSERT_EQ(mkdir((Backup() + ".tmp").c_str(), 0755), 0);
  E().mapSaved = false;
  Save();
  EXPECT_TRUE(log.Has("[Error] Editor::SaveMap() cannot create backup for map, probably no write access.\n"));
  EXPECT_TRUE(E().mapSaved);
  EXPECT_TRUE(Exists(path));
}

// The first click selects one entity and the second, with shift held, adds another. Those two are
// ids 3 and 7, as the lookups after the delete show.
TEST_F(EditorRig, TheSelectionPanelOffersWhatTheSelectionAllows) {
  LargeWindow();
  Click(4.0f, -4.0f);
  Frame();
  EXPECT_NE(Editor_FindWidget("@ed_addaltspawn"), nullptr);
  EXPECT_NE(Editor_FindWidget("@ed_addtarget"), nullptr);
  EXPECT_EQ(Editor_FindWidget("@ed_entities_group"), nullptr);
  // Two selected: grouping, no alternative spawn.
  KeyDown(KEY_SHIFT);
  Click(-4.0f, -6.0f);
  KeyUp(KEY_SHIFT);
  ASSERT_EQ(SelectedCount(), 2);
  Frame();
  EXPECT_NE(Editor_FindWidget("@ed_entities_group"), nullptr);
  EXPECT_NE(Editor_FindWidget("@ed_entities_prefab_create"), nullptr);
  EXPECT_EQ(Editor_FindWidget("@ed_addaltspawn"), nullptr);
  // Delete removes both.
  ASSERT_TRUE(ClickWidget("@ed_delete"));
  EXPECT_EQ(ById(3), nullptr);
  EXPECT_EQ(ById(7), nullptr);
  // Selecting by code ends the old selection first.
  Editor::SelectEntity(ById(11));
  // Both entities selected before were deleted, so this also checks that the selection holds
  // nothing left over from them.
  EXPECT_EQ(E().selection.entity, ById(11));
  EXPECT_EQ(SelectedCount(), 1);
  EXPECT_STREQ(Editor_FormatText("%s: Ctrl+%c", "Shortcut", 'P'), "Shortcut: Ctrl+P");
}

// InitNewMap fills the shared record s_Record, and ApplyMapSettings(nullptr) then creates the map
// from it. With MyMap_0.xml on disk, the search for a free number ends at 1.
TEST_F(EditorRig, ANewMapTakesTheFirstFreeNameAndNeverWritesOverAFile) {
  const std::string folder = std::string(g_UserFolder) + "/data/maps_wip";
  ASSERT_EQ(system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
  ASSERT_TRUE(bm2test::WriteFile(folder + "/MyMap_0.xml", "<Map/>"));
  sMapSettings::InitNewMap();
  sMapSettings& r = sMapSettings::s_Record;
  EXPECT_STREQ(r.fileName, "MyMap_1");
  EXPECT_EQ(r.filePath, folder + "/MyMap_1.xml");
  EXPECT_EQ(r.width, 20);
  EXPECT_EQ(r.scenario.type, 0);
  // Typed names stay plain names.
  struct Case {
    const char* name;
    bool plain;
  };
  // Refused are both kinds of slash, a colon, a leading dot, the empty name and a control
  // character. Any of these could lead out of the maps folder or give a name that is hidden or
  // hard to type.
  const Case cases[] = {{"Dock", true}, {"../x", false}, {"a/b", false}, {"a\\b", false}, {"c:x", false},
                        {".hidden", false}, {"", false}, {"tab\there", false}};
  for (const Case& c : cases) EXPECT_EQ(sMapSettings::IsPlainName(c.name), c.plain) << c.name;

  // Applied: the file is made, the map joins the list and reloads in the editor.
  const int32_t maps = client->mapList.Count();
  E().ApplyMapSettings(nullptr);
  EXPECT_TRUE(bm2test::ReadFile(r.filePath).find("MyMap_1") != std::string::npos);
  EXPECT_EQ(client->mapList.Count(), maps + 1);
  // Only the request is checked: no frame runs here, so the flag is still set and the reload has
  // not happened.
  EXPECT_NE(client->flags & GAMECLIENT_RESTART_MAP, 0u);
  // Again over the same name: a box, nothing made.
  client->flags &= ~uint32_t(GAMECLIENT_RESTART_MAP);
  // The record still names MyMap_1, whose file now exists. The restart flag was cleared just
  // before, so finding it clear afterwards proves that this call did not ask for a reload.
  E().ApplyMapSettings(nullptr);
  EXPECT_EQ(client->mapList.Count(), maps + 1);
  EXPECT_FALSE(g_GUIManager->FindItem("#MessageBox_OK")->hidden);
  EXPECT_EQ(client->flags & GAMECLIENT_RESTART_MAP, 0u);
}

// ---------------------------------------------------------------------------
// Terrain files with the save, and the resize

namespace {
std::string TerrainFile(const std::string& folder, const char* name) { return bm2test::ReadFile(folder + "/" + name); }
}  // namespace

TEST_F(EditorSaveRig, TerrainFilesGoWithTheSaveAndAFailedWriteKeepsTheOldOnes) {
  // Unchanged terrain writes no terrain files.
  Save();
  EXPECT_TRUE(E().mapSaved);
  // The save itself succeeded, so the missing file shows that terrain is written only when its own
  // flag asks for it.
  EXPECT_FALSE(Exists(folder + "/Dock.mat"));
  g_GameGUI->HideModalItems();
  // Painted terrain: both files and the thumbnail.
  E().brushes.terrainSaved = false;
  Save();
  EXPECT_TRUE(E().mapSaved);
  EXPECT_TRUE(E().brushes.IsTerrainSaved());
  const std::string mat = TerrainFile(folder, "Dock.mat");
  // Eight bytes of header and one byte per cell: 80 by 80 cells give 6408 bytes.
  ASSERT_EQ(mat.size(), 8u + 80u * 80u);
  // The TGA has an 18-byte header and four bytes per pixel, 25618 bytes in all.
  EXPECT_EQ(TerrainFile(folder, "Dock.tga").size(), 18u + 80u * 80u * 4u);
  EXPECT_TRUE(Exists(folder + "/Dock_thumb.png"));
  g_GameGUI->HideModalItems();

  // The index cannot be written: the old files, names and map stay, the box says so.
  const std::string oldIndex = "old index";
  // A known text replaces the index, so any write to it, even one with the same terrain, would
  // show.
  ASSERT_TRUE(bm2test::WriteFile(folder + "/Dock.mat", oldIndex));
  const std::string map = bm2test::ReadFile(path);
  ASSERT_EQ(mkdir((folder + "/Dock.mat.tmp").c_str(), 0755), 0);
  nettest::LogCapture log;
  // The save above set both flags, so both are cleared again to make this one write terrain and
  // map.
  E().brushes.terrainSaved = false;
  E().mapSaved = false;
  Save();
  EXPECT_FALSE(E().mapSaved);
  EXPECT_FALSE(E().brushes.IsTerrainSaved());
  EXPECT_EQ(TerrainFile(folder, "Dock.mat"), oldIndex);
  // The map file could have been written, but it stays as it was, so map and terrain on disk still
  // belong together.
  EXPECT_EQ(bm2test::ReadFile(path), map);
  ASSERT_EQ(client->map->materials.Count(), 1);
  EXPECT_STREQ(client->map->materials[0], "grass");
  EXPECT_TRUE(log.Has("[Error] Editor::SaveMap() cannot save the terrain of " + path));
  EXPECT_FALSE(g_GUIManager->FindItem("#MessageBox_OK")->hidden);
}

// FillMapSettings copies the open map's settings into s_Record, the test changes a few, and
// ApplyMapSettings with the map applies them. A scenario change alone only marks the map unsaved.
// A new size saves at once and asks for a reload.
TEST_F(EditorSaveRig, ResizingSavesAndResizesTheTerrainFilesAScenarioChangeWaits) {
  E().FillMapSettings();
  sMapSettings& r = sMapSettings::s_Record;
  r.scenario.type = 2;
  E().ApplyMapSettings(client->map);
  EXPECT_EQ(bm2test::ReadFile(path), original);
  EXPECT_FALSE(E().mapSaved);
  EXPECT_EQ(client->flags & GAMECLIENT_RESTART_MAP, 0u);

  // Filled again so that the record starts from the map's present settings and only the size
  // differs.
  E().FillMapSettings();
  r.width = 24;
  r.height = 16;
  E().ApplyMapSettings(client->map);
  EXPECT_TRUE(E().mapSaved);
  const std::string saved = bm2test::ReadFile(path);
  EXPECT_NE(saved.find("widthMeters=\"24\""), std::string::npos);
  const std::string mat = TerrainFile(folder, "Dock.mat");
  // Four cells a metre: 24 by 16 metres become 96 by 64 cells, so the file has 8 + 6144 = 6152
  // bytes.
  ASSERT_EQ(mat.size(), 8u + 96u * 64u);
  // Width starts at byte 0 and height at byte 4. Both values fit in one byte, so the lowest byte
  // of each is enough to compare.
  EXPECT_EQ(uint8_t(mat[0]), 96);
  EXPECT_EQ(uint8_t(mat[4]), 64);
  EXPECT_EQ(TerrainFile(folder, "Dock.tga").size(), 18u + 96u * 64u * 4u);
  EXPECT_NE(client->flags & GAMECLIENT_RESTART_MAP, 0u);
}

// ---------------------------------------------------------------------------
// The round trip: saved, reloaded and saved again gives the same files

namespace {
// Reads numbers separated by white space and stops at the first thing that is not one: "-2 0 2"
// gives three values, "grass" none. Null gives an empty list too, so a missing attribute never
// equals a numeric one.
std::vector<float> Numbers(const char* text) {
  std::vector<float> out;
  if (!text) return out;
  std::istringstream in(text);
  float v;
  while (in >> v) out.push_back(v);
  return out;
}

// Every attribute of a (the source) in b, as text or as the same numbers;
// the children of these names compared the same way, in order.
void ExpectSame(const tinyxml2::XMLElement* a, const tinyxml2::XMLElement* b, const std::string& where) {
  // A failed ASSERT leaves only this call, so the caller goes on to the remaining elements.
  ASSERT_NE(b, nullptr) << where;
  for (const tinyxml2::XMLAttribute* at = a->FirstAttribute(); at; at = at->Next()) {
    const char* other = b->Attribute(at->Name());
    if (other && std::string(other) == at->Value()) continue;
    const std::vector<float> x = Numbers(at->Value()), y = Numbers(other);
    // An empty list means the source value is not numeric; without this check two different words
    // would both give no numbers and count as equal.
    bool same = !x.empty() && x.size() == y.size();
    for (size_t i = 0; same && i < x.size(); ++i) same = std::fabs(x[i] - y[i]) < 1e-4f;
    // Booleans may be written as 1/0.
    if (!same && other)
      same = (std::string(at->Value()) == "true" && std::string(other) == "1") ||
             (std::string(at->Value()) == "false" && std::string(other) == "0");
    EXPECT_TRUE(same) << where << " " << at->Name() << "=\"" << at->Value() << "\" saved as \""
                      << (other ? other : "(none)") << "\"";
  }
  // Children are paired by position within each name. When b runs out, y is null and the recursive
  // call reports the missing one. Only what a holds is walked, so b may have more.
  for (const char* child : {"Targets", "PolyShape", "Wall", "Branch", "Waypoints", "Point"}) {
    const tinyxml2::XMLElement* y = b->FirstChildElement(child);
    for (const tinyxml2::XMLElement* x = a->FirstChildElement(child); x; x = x->NextSiblingElement(child)) {
      ExpectSame(x, y, where + "/" + child);
      if (y) y = y->NextSiblingElement(child);
    }
  }
}
}  // namespace

// A plain TEST, because the rig opens a map of its own choosing. The local struct supplies the
// TestBody that googletest's fixture class leaves abstract, and TearDown has to be called by hand
// at the end.
TEST(EditorRoundTrip, TheSampleHouseSavedReloadedAndSavedAgainIsTheSameFile) {
  struct Rig : EditorRig {
    void TestBody() override {}
  } rig;
  rig.Open("data/maps/sample_house.xml");
  ASSERT_NE(g_Editor, nullptr);
  const std::string folder = std::string(g_UserFolder) + "/data/maps_wip";
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  const std::string copy = folder + "/sample_copy.xml";
  // Counted before the paste; each later count is checked against this number or one more.
  const size_t entities = size_t(rig.client->entityList.count);
  // A copy placed, undone and redone: it goes with the save.
  Editor::SelectEntity(rig.ById(3));
  rig.Chord({KEY_CTRL}, 'c');
  rig.MoveTo(12.0f, 12.0f);
  rig.Chord({KEY_CTRL}, 'v');
  ASSERT_EQ(size_t(rig.client->entityList.count), entities + 1);
  rig.Chord({KEY_CTRL}, 'z');
  EXPECT_EQ(size_t(rig.client->entityList.count), entities);
  rig.Chord({KEY_CTRL, KEY_SHIFT}, 'z');
  ASSERT_EQ(size_t(rig.client->entityList.count), entities + 1);
  g_Editor->ClearSelection();
  // Redirected before the first save, so the sample map in the source tree is never written to.
  rig.client->map->SetFilePath(copy.c_str());
  g_Editor->brushes.terrainSaved = false;  // the terrain files go with it
  rig.Chord({KEY_CTRL}, 's');
  EXPECT_TRUE(g_Editor->mapSaved);
  const std::string first = bm2test::ReadFile(copy);
  const std::string mat = bm2test::ReadFile(folder + "/sample_copy.mat");
  const std::string tga = bm2test::ReadFile(folder + "/sample_copy.tga");
  ASSERT_FALSE(first.empty());
  // The same layout as above, one byte per cell: 192 by 160 cells and the header make 30728 bytes.
  ASSERT_EQ(mat.size(), 8u + 192u * 160u);
  g_GameGUI->HideModalItems();

  // Reloaded from the copy in the editor.
  rig.client->flags |= GAMECLIENT_RESTART_MAP;
  // The restart flag is acted on while frames run, so a few are given before the editor and map
  // are looked at again.
  for (int32_t i = 0; i < 4; ++i) rig.Frame();
  ASSERT_NE(g_Editor, nullptr);
  ASSERT_STREQ(rig.client->map->GetFilePath(), copy.c_str());
  // The extra entity is the pasted one, now read back from the file.
  EXPECT_EQ(size_t(rig.client->entityList.count), entities + 1);
  g_Editor->brushes.terrainSaved = false;
  rig.Chord({KEY_CTRL}, 's');
  EXPECT_TRUE(g_Editor->mapSaved);
  // Compared byte for byte, so a change in order, number format or ids between the two saves would
  // fail here.
  EXPECT_EQ(bm2test::ReadFile(copy), first);
  EXPECT_EQ(bm2test::ReadFile(folder + "/sample_copy.mat"), mat);
  EXPECT_EQ(bm2test::ReadFile(folder + "/sample_copy.tga"), tga);
  EXPECT_EQ(bm2test::ReadFile(folder + "/sample_copybackup.xml"), first);

  // What matters of every entity, and the map's own settings, as the source has them.
  tinyxml2::XMLDocument source, saved;
  ASSERT_EQ(source.LoadFile((bm2test::SourceDir() + "/data/maps/sample_house.xml").c_str()), tinyxml2::XML_SUCCESS);
  ASSERT_EQ(saved.Parse(first.c_str()), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* a = source.FirstChildElement("Map");
  const tinyxml2::XMLElement* b = saved.FirstChildElement("Map");
  ASSERT_NE(b, nullptr);
  for (const char* part : {"Scenario", "Graphics", "Terrain"})
    ExpectSame(a->FirstChildElement(part), b->FirstChildElement(part), part);
  // Materials is not among the child names ExpectSame follows, so it needs a call of its own.
  ExpectSame(a->FirstChildElement("Terrain")->FirstChildElement("Materials"),
             b->FirstChildElement("Terrain")->FirstChildElement("Materials"), "Materials");
  int32_t compared = 0;
  for (const tinyxml2::XMLElement* x = a->FirstChildElement("Entities")->FirstChildElement("Entity"); x;
       x = x->NextSiblingElement("Entity")) {
    // Entities are matched by id, not position. The pasted one exists only in the saved file and
    // is not looked up. An id missing there leaves y null, which ExpectSame reports.
    const tinyxml2::XMLElement* y = b->FirstChildElement("Entities")->FirstChildElement("Entity");
    while (y && std::string(y->Attribute("id")) != x->Attribute("id")) y = y->NextSiblingElement("Entity");
    ExpectSame(x, y, std::string("entity ") + x->Attribute("id"));
    ++compared;
  }
  // Keeps the loop from passing without having compared anything.
  EXPECT_GT(compared, 10);
  rig.TearDown();
}
