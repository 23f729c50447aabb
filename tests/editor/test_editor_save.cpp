// Saving never loses a map, and the selection panel's buttons act on the selection.
#include <sys/stat.h>

#include <string>

#include "common/kernel/globals.h"
#include "core/net_test_support.h"
#include "editor_test_support.h"

using namespace edtest;

namespace {
// The rig's map copied into the user folder's "data/maps_wip" and made the map's path.
class EditorSaveRig : public EditorRig {
 public:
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
  void Save() { Chord({KEY_CTRL}, 's'); }

  std::string folder, path, original;
};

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
  EXPECT_EQ(bm2test::ReadFile(Backup()), original);
  const std::string first = bm2test::ReadFile(path);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, original);
  EXPECT_EQ(first.find("\"999\""), std::string::npos);
  for (const char* t : {"Wall Brick", "Door Wood", "Crate", "Trigger", "Sound Wind", "waitMsec=\"1500\""})
    EXPECT_NE(first.find(t), std::string::npos) << t;
  EXPECT_TRUE(ById(3)->targets.IsEmpty());
  EXPECT_FALSE(g_GUIManager->FindItem("#MessageBox_OK")->hidden);
  g_GameGUI->HideModalItems();
  Frame();

  // Again: the backup holds only the previous version, and nothing changed is written alike.
  Save();
  EXPECT_EQ(bm2test::ReadFile(Backup()), first);
  EXPECT_EQ(bm2test::ReadFile(path), first);
  EXPECT_EQ(E().tool, EDITOR_TOOL_ENTITIES);
}

TEST_F(EditorSaveRig, AFailedWriteLeavesThePreviousMapAndTheFlagClear) {
  nettest::LogCapture log;
  // The temporary file cannot be made: a folder stands in its place.
  ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
  E().mapSaved = false;
  E().SetTool(EDITOR_TOOL_MAPGRAPHICS);
  Save();
  EXPECT_FALSE(E().mapSaved);
  EXPECT_EQ(bm2test::ReadFile(path), original);
  EXPECT_TRUE(log.Has("[Error] Editor::SaveMap() cannot save map to " + path + ", probably no write access.\n"));
  EXPECT_FALSE(g_GUIManager->FindItem("#MessageBox_OK")->hidden);
  EXPECT_EQ(E().tool, EDITOR_TOOL_ENTITIES);
  EXPECT_STREQ(client->map->GetFilePath(), path.c_str());
}

TEST_F(EditorSaveRig, ABackupThatCannotBeWrittenIsLoggedAndTheSaveGoesOn) {
  nettest::LogCapture log;
  remove(Backup().c_str());
  ASSERT_EQ(mkdir(Backup().c_str(), 0755), 0);  // a folder where the backup goes
  ASSERT_EQ(mkdir((Backup() + ".tmp").c_str(), 0755), 0);
  E().mapSaved = false;
  Save();
  EXPECT_TRUE(log.Has("[Error] Editor::SaveMap() cannot create backup for map, probably no write access.\n"));
  EXPECT_TRUE(E().mapSaved);
  EXPECT_TRUE(Exists(path));
}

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
  EXPECT_EQ(E().selection.entity, ById(11));
  EXPECT_EQ(SelectedCount(), 1);
  EXPECT_STREQ(Editor_FormatText("%s: Ctrl+%c", "Shortcut", 'P'), "Shortcut: Ctrl+P");
}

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
  const Case cases[] = {{"Dock", true}, {"../x", false}, {"a/b", false}, {"a\\b", false}, {"c:x", false},
                        {".hidden", false}, {"", false}, {"tab\there", false}};
  for (const Case& c : cases) EXPECT_EQ(sMapSettings::IsPlainName(c.name), c.plain) << c.name;

  // Applied: the file is made, the map joins the list and reloads in the editor.
  const int32_t maps = client->mapList.Count();
  E().ApplyMapSettings(nullptr);
  EXPECT_TRUE(bm2test::ReadFile(r.filePath).find("MyMap_1") != std::string::npos);
  EXPECT_EQ(client->mapList.Count(), maps + 1);
  EXPECT_NE(client->flags & GAMECLIENT_RESTART_MAP, 0u);
  // Again over the same name: a box, nothing made.
  client->flags &= ~uint32_t(GAMECLIENT_RESTART_MAP);
  E().ApplyMapSettings(nullptr);
  EXPECT_EQ(client->mapList.Count(), maps + 1);
  EXPECT_FALSE(g_GUIManager->FindItem("#MessageBox_OK")->hidden);
  EXPECT_EQ(client->flags & GAMECLIENT_RESTART_MAP, 0u);
}
