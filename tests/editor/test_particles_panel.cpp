// The particles panel by scripted input on the editor rig: the library by
// file and its shared open flags, the preview and its editor, the
// new-template popup, and the library writer (what is written, where, and
// what a failed write leaves).
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/gui/screens/gamegui.h"
#include "client/scene/particlesystem.h"
#include "common/entitytemplates/entitytemplates.h"
#include "core/globals.h"
#include "common/particles/particletemplate.h"
#include "core/net_test_support.h"
#include "editor_test_support.h"

using namespace edtest;

namespace {
constexpr int32_t kFixtureFiles = 12;
constexpr int32_t kKeyEnd = 130, kKeyBackspace = 8;

class ParticlesRig : public EditorRig {
 public:
  void SetUp() override {
    EditorRig::SetUp();
    if (HasFatalFailure()) return;
    g_OSWindow.clientWidth = 1280;
    g_OSWindow.clientHeight = 1000;  // twelve files and their entries in view
    E().sidePanelWidth = 400.0f;        // the width it took in the small window is a sliver
    Frame();
    Frame();
    E().SetTool(EDITOR_TOOL_PARTICLES);
    Frame();
    Frame();
  }

  ParticlesPanel& P() { return E().particlesPanel; }

  // The library holds only the fixture files, copied into the user folder
  // (the panel writes them back there).
  void UseFixtures() {
    P().StopPreview();
    ObjectLibrary& lib = *g_ObjectLibrary;
    for (sParticleTemplate* p : lib.particleTemplates) sParticleTemplate::DeleteEmitters(p);
    lib.particleTemplates.Free();
    lib.particleTemplatesByFile.clear();
    files.clear();
    for (int32_t k = 0; k < kFixtureFiles; ++k) {
      char name[32];
      snprintf(name, sizeof(name), "lib_%02d.xml", k);
      const std::string path = std::string(g_UserFolder) + "/pfx/" + name;
      ASSERT_TRUE(bm2test::WriteFile(path, bm2test::ReadFile("tests/editor/fixtures/particles/" + std::string(name))));
      tinyxml2::XMLDocument doc;
      ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS) << path;
      lib.MergeDocument(doc, path.c_str());
      files.push_back(path);
    }
    Frame();
    Frame();
  }

  bool Shown(const char* label) const { return Editor_FindWidget(label) != nullptr; }

  // Clicks a recorded widget at that fraction of its width (buttons the
  // panel's edge cuts off are clicked where they show).
  bool ClickAt(const char* label, float fraction = 0.5f, int32_t button = 1) {
    Frame();  // a popup that just opened settles its size first
    const sEditorWidget* w = Editor_FindWidget(label);
    if (!w) return false;
    mouse = Vector2(w->x0 + (w->x1 - w->x0) * fraction, (w->y0 + w->y1) * 0.5f);
    Frame({Event(INPUT_EVENT_MOVE, 0, 0, mouse.x, mouse.y)});
    Press(button);
    Release(button);
    Frame();
    return true;
  }
  void DoubleClick(const char* label) {
    const sEditorWidget* w = Editor_FindWidget(label);
    ASSERT_NE(w, nullptr) << label;
    mouse = Vector2(w->x0 + 10.0f, (w->y0 + w->y1) * 0.5f);
    Frame({Event(INPUT_EVENT_MOVE, 0, 0, mouse.x, mouse.y)});
    Press();
    Release();
    Press();
    Release();
    Frame();
  }
  void Type(const char* text) {
    for (const char* c = text; *c; ++c) Frame({Event(INPUT_EVENT_CHAR, *c, 0)});
  }
  // The popup opened, a library file chosen and, when given, a copy source.
  void OpenPopup(int32_t file, const char* copyFrom) {
    ASSERT_TRUE(ClickAt("Add New Template", 0.2f));
    ASSERT_TRUE(Shown("Name"));
    if (file >= 0) {
      ASSERT_TRUE(ClickAt("Library File"));
      ASSERT_TRUE(ClickAt(("library#" + std::to_string(file)).c_str()));
    }
    if (copyFrom) {
      ASSERT_TRUE(ClickAt("Copy From"));
      ASSERT_TRUE(ClickAt((std::string("copy#") + copyFrom).c_str()));
    }
  }
  // Edits the name field: typed at its end after that many backspaces.
  void EditName(int32_t erase, const char* typed) {
    ASSERT_TRUE(ClickAt("Name"));
    Tap(kKeyEnd);
    for (int32_t i = 0; i < erase; ++i) Tap(kKeyBackspace);
    Type(typed);
    Frame();
  }

  static sParticleTemplate* Find(const char* name) {
    for (sParticleTemplate* t : g_ObjectLibrary->particleTemplates)
      if (std::string(t->name.GetText()) == name) return t;
    return nullptr;
  }

  std::vector<std::string> files;
};

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}
}  // namespace

TEST_F(ParticlesRig, TheShippedLibraryIsListedWithTheFirstFilesOpen) {
  const auto& files = g_ObjectLibrary->particleTemplatesByFile;
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.begin()->first, "data/effects/effects.xml");
  for (const char* name : {"flash", "tracer", "explosion", "smoke", "dust", "Hit_Wall", "BloodSplatter01"})
    EXPECT_TRUE(Shown(name)) << name;
  EXPECT_TRUE(Shown("Save changes"));
  EXPECT_TRUE(Shown("Add New Template"));
  for (int32_t i = 0; i < ParticlesPanel::kOpenFlags; ++i) EXPECT_EQ(ParticlesPanel::libraryOpen[i], i < 10) << i;
}

TEST_F(ParticlesRig, TwelveFilesShareTheFirstFilesOpenFlag) {
  UseFixtures();
  ASSERT_TRUE(Shown("file#11"));
  // File 10 has the eleventh flag, closed at start; file 11 shares the first file's.
  EXPECT_TRUE(Shown("fixture_sparks"));
  EXPECT_TRUE(Shown("fixture_00b"));
  EXPECT_FALSE(Shown("fixture_10"));
  EXPECT_TRUE(Shown("fixture_11"));
  ASSERT_TRUE(ClickAt("file#11"));
  EXPECT_FALSE(ParticlesPanel::libraryOpen[0]);
  EXPECT_FALSE(Shown("fixture_sparks"));
  EXPECT_FALSE(Shown("fixture_11"));
  EXPECT_TRUE(Shown("fixture_01"));
  ASSERT_TRUE(ClickAt("file#0"));
  EXPECT_TRUE(Shown("fixture_sparks"));
  EXPECT_TRUE(Shown("fixture_11"));
  ASSERT_TRUE(ClickAt("file#10"));
  EXPECT_TRUE(Shown("fixture_10"));
}

TEST_F(ParticlesRig, DoneIsOfferedForAFileAndAFreeNameAndRefusesATakenOne) {
  UseFixtures();
  OpenPopup(-1, nullptr);
  EXPECT_TRUE(Shown("Done (disabled)")) << "no library file chosen";
  ASSERT_TRUE(ClickAt("Library File"));
  ASSERT_TRUE(ClickAt("library#2"));
  // "NewParticles" exists, yet counts as free until the name is edited.
  EXPECT_TRUE(Shown("Done"));
  struct sCase {
    int32_t erase;
    const char* typed;
    bool done;
  };
  const sCase cases[] = {
      {0, "2", true},       // "NewParticles2"
      {1, "", false},       // "NewParticles" again
      {12, "", false},      // empty: hashes to 0
      {0, "fixture_05", false},
      {0, "x", true},       // "fixture_05x"
  };
  for (const sCase& c : cases) {
    EditName(c.erase, c.typed);
    EXPECT_EQ(Shown("Done"), c.done) << ParticlesPanel::s_NewTemplate.name;
    EXPECT_EQ(Shown("Done (disabled)"), !c.done) << ParticlesPanel::s_NewTemplate.name;
  }
  // Cancel, then open again: the name starts over and counts as free; Done
  // checks it once more and keeps the popup open.
  ASSERT_TRUE(ClickAt("Cancel"));
  EXPECT_FALSE(Shown("Name"));
  OpenPopup(3, nullptr);
  EXPECT_STREQ(ParticlesPanel::s_NewTemplate.name, "NewParticles");
  const int32_t count = g_ObjectLibrary->particleTemplates.Count();
  ASSERT_TRUE(ClickAt("Done"));
  EXPECT_EQ(g_ObjectLibrary->particleTemplates.Count(), count);
  EXPECT_TRUE(Shown("Name"));
  EXPECT_TRUE(Shown("Done (disabled)"));
  EXPECT_FALSE(P().modified);
}

TEST_F(ParticlesRig, ACopiedTemplateIsSavedWithEveryFileAndReloadsEqualButForItsName) {
  UseFixtures();
  nettest::LogCapture log;
  OpenPopup(1, "fixture_sparks");
  EditName(12, "sparks_copy");
  ASSERT_TRUE(ClickAt("Done"));
  EXPECT_FALSE(Shown("Name")) << "the popup closed";
  ASSERT_NE(Find("sparks_copy"), nullptr);
  EXPECT_TRUE(P().modified);
  EXPECT_TRUE(Shown("sparks_copy")) << "listed under its file";
  ASSERT_TRUE(Shown("*Save changes*"));

  // The next opening keeps the copy source.
  OpenPopup(-1, nullptr);
  EXPECT_EQ(ParticlesPanel::s_NewTemplate.copyFromHash, Utils::HashName("fixture_sparks"));
  ASSERT_TRUE(ClickAt("Cancel"));

  ASSERT_TRUE(ClickAt("*Save changes*", 0.3f));
  EXPECT_FALSE(P().modified);
  EXPECT_TRUE(Shown("Save changes"));
  for (const std::string& path : files) {
    EXPECT_TRUE(log.Has("ParticlesPanel::SaveParticleLibrary() Saving " + path + " \n")) << path;
    EXPECT_FALSE(Exists(path + ".tmp"));
  }
  EXPECT_EQ(log.Count("ParticlesPanel::SaveParticleLibrary() Saving "), kFixtureFiles);
  EXPECT_EQ(log.Count("FileManager::SaveXML("), kFixtureFiles) << "every file through the temporary-file writer";

  // Read back from disk as the next start would.
  ObjectLibrary reread;
  for (const std::string& path : files) {
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS) << path;
    reread.MergeDocument(doc, path.c_str());
  }
  ASSERT_EQ(reread.particleTemplatesByFile[files[1]].Count(), 2);
  sParticleTemplate* copy = reread.particleTemplatesByFile[files[1]][1];
  const sParticleTemplate* source = reread.particleTemplatesByFile[files[0]][0];
  EXPECT_STREQ(copy->name.GetText(), "sparks_copy");
  ASSERT_EQ(copy->emitters.Count(), 2);
  copy->name.Set("fixture_sparks", true);
  EXPECT_TRUE(copy->Equals(*source));
  EXPECT_TRUE(source->Equals(*Find("fixture_sparks")));
}

TEST_F(ParticlesRig, NothingModifiedWritesNothingAndAFailedFileKeepsTheChangeForTheNextSave) {
  UseFixtures();
  nettest::LogCapture log;
  // On disk and in memory differ; nothing was changed in the panel.
  ASSERT_TRUE(bm2test::WriteFile(files[4], "<Particles/>\n"));
  ASSERT_TRUE(ClickAt("Save changes", 0.3f));
  EXPECT_TRUE(E().particlesPanel.SaveParticleLibrary());
  EXPECT_EQ(bm2test::ReadFile(files[4]), "<Particles/>\n");
  EXPECT_FALSE(log.Has("SaveParticleLibrary() Saving"));

  // A file whose temporary file cannot be made: the others are still written.
  P().modified = true;
  ASSERT_EQ(mkdir((files[7] + ".tmp").c_str(), 0755), 0);
  nettest::ErrorBoxRecorder boxes;
  ASSERT_TRUE(ClickAt("*Save changes*", 0.3f));
  EXPECT_TRUE(P().modified);
  EXPECT_TRUE(Shown("*Save changes*"));
  for (int32_t k = 0; k < kFixtureFiles; ++k)
    EXPECT_EQ(log.Has("FileManager::SaveXML(" + files[size_t(k)] + ") done!"), k != 7) << k;
  EXPECT_NE(bm2test::ReadFile(files[4]), "<Particles/>\n") << "rewritten though unchanged";
  EXPECT_TRUE(log.Has("[Error] ParticlesPanel::SaveParticleLibrary() cannot write " + files[7]));

  // The next save tries again.
  ASSERT_EQ(rmdir((files[7] + ".tmp").c_str()), 0);
  EXPECT_TRUE(P().SaveParticleLibrary());
  EXPECT_FALSE(P().modified);
}

TEST_F(ParticlesRig, ARightClickInTheMapEndsThePreviewAndShowsTheList) {
  UseFixtures();
  ASSERT_TRUE(ClickAt("fixture_02", 0.1f));
  ASSERT_NE(P().previewEntity, nullptr);
  EXPECT_FALSE(P().editing);
  EXPECT_EQ(CountOf("PS_ParticlePreview"), 1);
  ASSERT_NE(P().previewEntity->GetSystem(), nullptr);
  EXPECT_EQ(P().previewEntity->GetSystem()->particleTemplate, Find("fixture_02"));

  // Held left in the map moves the preview with the cursor.
  MoveTo(3.0f, -2.0f);
  Press();
  MoveTo(4.0f, -3.0f, 1);
  Release();
  EXPECT_NEAR(P().previewEntity->GetPosition().x, 4.0f, 0.3f);
  EXPECT_NEAR(P().previewEntity->GetPosition().z, -3.0f, 0.3f);

  DoubleClick("fixture_sparks");
  ASSERT_TRUE(P().editing);
  ASSERT_NE(P().previewEntity, nullptr);
  EXPECT_EQ(CountOf("PS_ParticlePreview"), 1) << "the old preview went";
  EXPECT_EQ(P().previewEntity->GetSystem()->particleTemplate, Find("fixture_sparks"));
  EXPECT_NEAR(P().previewEntity->GetPosition().x, 4.0f, 0.3f) << "the new one stands where the last was moved";
  EXPECT_TRUE(Shown("Right click to stop editing"));
  EXPECT_TRUE(Shown("X"));
  EXPECT_FALSE(Shown("Add New Template"));
  EXPECT_FALSE(Shown("fixture_02")) << "the editor replaces the list";

  MoveTo(2.0f, -2.0f);
  Press(2);
  Release(2);
  Frame();
  EXPECT_EQ(P().previewEntity, nullptr);
  EXPECT_FALSE(P().editing);
  EXPECT_EQ(CountOf("PS_ParticlePreview"), 0);
  EXPECT_TRUE(Shown("Click to select. Double click to edit. Right click to deselect"));
  EXPECT_TRUE(Shown("fixture_02"));
  const auto* t = static_cast<const EnvParticles_Template*>(P().previewTemplate);
  EXPECT_EQ(t->particles.hash, 0u);
  EXPECT_EQ(t->particles.text, nullptr);
}

TEST_F(ParticlesRig, OutsideDeveloperModeAnInstallFileGoesToTheUserFolderAndIsReadFirstNextStart) {
  const bool devMode = g_DevMode;
  g_DevMode = false;
  const std::string install = bm2test::ReadFile("data/effects/effects.xml");
  const std::string user = std::string(g_UserFolder) + "/data/effects/effects.xml";
  nettest::LogCapture log;
  P().modified = true;
  ASSERT_TRUE(ClickAt("*Save changes*", 0.3f));
  g_DevMode = devMode;
  EXPECT_FALSE(P().modified);
  EXPECT_TRUE(log.Has("ParticlesPanel::SaveParticleLibrary() Saving " + user + " \n"));
  EXPECT_EQ(bm2test::ReadFile("data/effects/effects.xml"), install) << "the install copy stays";
  ASSERT_TRUE(Exists(user));

  // The next start reads the user copy over the install copy, with the
  // file's other sections kept.
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile(user.c_str()), tinyxml2::XML_SUCCESS);
  EXPECT_NE(doc.FirstChildElement("Animations"), nullptr);
  g_FileManager->Init();
  ObjectLibrary next;
  next.Load();
  // The shipped file's systems, every one.
  const int32_t shipped = g_ObjectLibrary->particleTemplatesByFile["data/effects/effects.xml"].Count();
  ASSERT_EQ(shipped, 8);
  ASSERT_EQ(next.particleTemplatesByFile[user].Count(), shipped);
  EXPECT_EQ(next.particleTemplatesByFile["data/effects/effects.xml"].Count(), 0);
  for (int32_t i = 0; i < shipped; ++i)
    EXPECT_TRUE(next.particleTemplatesByFile[user][i]->Equals(
        *g_ObjectLibrary->particleTemplatesByFile["data/effects/effects.xml"][i]));
  EXPECT_EQ(next.spriteAnimations.Count(), g_ObjectLibrary->spriteAnimations.Count());

  // Saved again from that library, both copies make one file.
  log.Clear();
  std::swap(g_ObjectLibrary->particleTemplatesByFile, next.particleTemplatesByFile);
  g_DevMode = false;
  P().modified = true;
  EXPECT_TRUE(P().SaveParticleLibrary());
  g_DevMode = devMode;
  std::swap(g_ObjectLibrary->particleTemplatesByFile, next.particleTemplatesByFile);
  EXPECT_EQ(log.Count("ParticlesPanel::SaveParticleLibrary() Saving "), 1);
  tinyxml2::XMLDocument again;
  ASSERT_EQ(again.LoadFile(user.c_str()), tinyxml2::XML_SUCCESS);
  int32_t systems = 0;
  for (auto* e = again.FirstChildElement("Particles")->FirstChildElement("ParticleSystem"); e;
       e = e->NextSiblingElement("ParticleSystem"))
    ++systems;
  EXPECT_EQ(systems, shipped);
}

TEST_F(ParticlesRig, AMapSaveWritesTheLibraryAndItsFailureDoesNotStopTheMap) {
  UseFixtures();
  const std::string folder = std::string(g_UserFolder) + "/data/maps_wip";
  const std::string map = folder + "/Particles.xml";
  ASSERT_TRUE(bm2test::WriteFile(map, bm2test::ReadFile("tests/editor/fixtures/editor_small.xml")));
  client->map->SetFilePath(map.c_str());
  nettest::LogCapture log;
  nettest::ErrorBoxRecorder boxes;
  ASSERT_EQ(mkdir((files[2] + ".tmp").c_str(), 0755), 0);
  P().modified = true;
  E().mapSaved = false;
  Chord({KEY_CTRL}, 's');
  EXPECT_TRUE(log.Has("[Error] Editor::SaveMap() cannot save the particle library"));
  EXPECT_TRUE(log.Has("FileManager::SaveXML(" + files[3] + ") done!"));
  EXPECT_TRUE(log.Has("FileManager::SaveXML(" + map + ") done!")) << "the map is still written";
  EXPECT_FALSE(E().mapSaved);
  EXPECT_TRUE(P().modified);

  // The next map save writes the library and counts as done.
  ASSERT_EQ(rmdir((files[2] + ".tmp").c_str()), 0);
  g_GameGUI->HideModalItems();
  Frame();
  Chord({KEY_CTRL}, 's');
  EXPECT_FALSE(P().modified);
  EXPECT_TRUE(E().mapSaved);
}

TEST(ParticlesPanelPaths, OnlyInstallFilesOutsideDeveloperModeMoveToTheUserFolder) {
  const std::string user = bm2test::UseTempUserFolder();
  const bool devMode = g_DevMode;
  struct sCase {
    bool devMode;
    std::string path, written;
  };
  const sCase cases[] = {
      {false, "data/effects/effects.xml", user + "/data/effects/effects.xml"},
      {true, "data/effects/effects.xml", "data/effects/effects.xml"},
      {false, user + "/data/effects/effects.xml", user + "/data/effects/effects.xml"},
      {false, "mods/m/data/effects/a.xml", "mods/m/data/effects/a.xml"},  // a mod's own file stays its
  };
  for (const sCase& c : cases) {
    g_DevMode = c.devMode;
    char out[kPathSize];
    ParticlesPanel::WritePath(c.path.c_str(), out, kPathSize);
    EXPECT_EQ(out, c.written) << c.path << " dev " << c.devMode;
  }
  g_DevMode = devMode;
}
