// The entities panel on the editor rig: its entries and prefabs, the
// thumbnail atlas, the tabs' filters, placing from a click and the eyedropper.
#include <strings.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "client/editor/editor_internal.h"
#include "client/render/render.h"
#include "client/render/texturemanager.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytype/entitytype.h"
#include "core/globals.h"
#include "editor_test_support.h"
#include "render/render_test_support.h"

using namespace edtest;

namespace {
// Creates each folder on the way to a file, leaving out the last part: "/a/b/f.xml" makes "/a" and
// "/a/b". Starting at 1 skips a leading slash. The results of mkdir are ignored, so folders that
// already exist do no harm.
void MakeFolders(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
}

// The editor rig with a known prefab file in the user folder and the panel loaded from it, open on
// tab 0. The helpers reach the panel's entries, tags and filtered list without going through the
// mouse.
class EntitiesPanelRig : public EditorRig {
 public:
  void SetUp() override {
    EditorRig::SetUp();
    E().sidePanelWidth = 300.0f;  // room for the tag columns and the tiles
    // The prefab fixture as the player's own prefab file, then the panel
    // reloads as it does after a prefab was saved.
    const std::string to = std::string(g_UserFolder) + "/data/entities/editor_prefabs/prefabs.xml";
    MakeFolders(to);
    ASSERT_TRUE(bm2test::WriteFile(to, bm2test::ReadFile("tests/editor/fixtures/editor_prefabs/prefabs.xml")));
    // The file manager starts again after the fixture is written and before the panel loads, so
    // that the load can find the new file.
    g_FileManager->Init();
    P().Clear();
    P().Init();
    P().SetTab(0);
  }

  EntitiesPanel& P() { return E().entitiesPanel; }

  // Finds an entry by its exact name, or returns null; the tests also use it to prove that an
  // entry is absent.
  EntitiesPanel::sEntry* Entry(const char* name) {
    for (EntitiesPanel::sEntry* e : P().entries)
      if (std::string(e->name) == name) return e;
    return nullptr;
  }

  // The names that pass the tab, tags, subtags and search in force. A set drops repeated names, so
  // its size equals the panel's count only while the shown names are distinct.
  std::set<std::string> Shown() {
    Array<EntitiesPanel::sEntry*> shown;
    P().CollectShown(&shown, nullptr);
    std::set<std::string> out;
    for (const EntitiesPanel::sEntry* e : shown) out.insert(e->name);
    return out;
  }

  // Sets every tag flag of the tab: those named are selected, the rest cleared, and an empty list
  // clears all. The tab must have been opened first, since the loop runs over the tags collected
  // for it. A name the tab lacks is ignored silently.
  void SelectTags(int32_t tab, std::initializer_list<const char*> names) {
    EntitiesPanel::sTabState& s = EntitiesPanel::s_TabStates[tab];
    for (int32_t i = 0; i < s.tagCount; ++i) {
      s.tags[i].selected = false;
      for (const char* n : names) s.tags[i].selected |= std::string(g_EntityTags[s.tags[i].tag].text) == n;
    }
  }

  // Templates of the selection ring, head first.
  std::string SelectedTemplates() {
    std::string out;
    Array<Entity_Client*> ring;
    Editor_RingMembers(E().selection.entity, ring);
    for (const Entity_Client* e : ring) out += std::string(e->templateName) + ";";
    return out;
  }
};

// A prefab without a name of its own is listed under its members' template names, joined with plus
// signs.
const char* const kUnnamed = "Crate+Chair Sit+Evidence Laptop";
}  // namespace

TEST_F(EntitiesPanelRig, EntriesComeFromTheCatalogueAndThePrefabFilesInLibraryOrder) {
  ASSERT_NE(Entry("Crate"), nullptr);
  EXPECT_EQ(Entry("Crate Piece"), nullptr) << "hidden in the editor";
  EXPECT_EQ(Entry("Nothing"), nullptr) << "a prefab without entities makes no entry";
  EntitiesPanel::sEntry* unnamed = Entry(kUnnamed);
  ASSERT_NE(unnamed, nullptr) << "the unknown template is skipped, the rest joined";
  EXPECT_EQ(unnamed->firstEntity->groupRing.Count(), 3);
  EXPECT_EQ(unnamed->firstEntity->selectionRing.Count(), 3) << "placement copies the selection ring";
  EntitiesPanel::sEntry* door = Entry("Door In Frame");
  ASSERT_NE(door, nullptr);
  EXPECT_EQ(P().FindEntry(door->firstEntity), door);
  // Compares neighbours by the library index of their first entity's template. Equal indexes are
  // allowed: the plain Crate entry and the unnamed prefab both start with a crate.
  for (int32_t i = 1; i < P().entries.Count(); ++i)
    EXPECT_LE(P().entries[i - 1]->firstEntity->GetTemplate()->index, P().entries[i]->firstEntity->GetTemplate()->index);
}

// A mod's prefab file that does not parse, or has no <Prefabs> root, is a
// line naming the mod, never a box; the copies below it load as they are.
TEST_F(EntitiesPanelRig, AModsBrokenPrefabFilesAreALineAndTheOnesBelowLoad) {
  nettest::ErrorBoxRecorder boxes;
  // The number of entries without the mod; each load with the broken files must reach the same
  // number.
  const int32_t own = P().entries.Count();
  ASSERT_NE(Entry("Door In Frame"), nullptr);
  const std::string mod = std::string(g_UserFolder) + "/mods/prefabs";
  ASSERT_TRUE(bm2test::WriteFile(mod + "/entities/editor_prefabs/prefabs.xml", bm2test::Garbage(2000, 5)));
  // This one is well-formed XML with the wrong root, so it takes a different way to refusal than
  // the garbage above.
  ASSERT_TRUE(bm2test::WriteFile(mod + "/entities/editor_prefabs/rootless.xml", "<Prefab name=\"Lone\"/>"));
  g_FileManager->Init();
  const char* roots[] = {mod.c_str()};
  // The mod's folder joins the search paths after Init and before the loads, so its prefabs.xml is
  // found ahead of the player's copy.
  g_FileManager->AddSearchPaths(roots, 1);
  nettest::LogCapture log;
  // Twice, as after a prefab is saved: a refused file is told once, not read again.
  for (int load = 0; load < 2; ++load) {
    P().Clear();
    P().Init();
    EXPECT_EQ(P().entries.Count(), own) << load;
    EXPECT_NE(Entry("Door In Frame"), nullptr) << load;
  }
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts();
  // Two refused files over two loads still make two lines, one for each file.
  EXPECT_EQ(log.Count("[Warning] EntitiesPanel::LoadPrefabs(): the mod "), 2) << log.Text();
  EXPECT_EQ(log.Count("gives " + mod + "/entities/editor_prefabs/prefabs.xml, which is refused: " +
                      std::string(g_UserFolder) + "/data/entities/editor_prefabs/prefabs.xml is read in its place\n"),
            1)
      << log.Text();
  // No copy of rootless.xml exists below the mod, so this line reports that there is nothing to
  // fall back on.
  EXPECT_EQ(log.Count("gives " + mod +
                      "/entities/editor_prefabs/rootless.xml, which is refused; the game has no "
                      "data/entities/editor_prefabs/rootless.xml to read in its place\n"),
            1)
      << log.Text();
  std::filesystem::remove_all(mod);
  g_FileManager->Init();
}

TEST_F(EntitiesPanelRig, TheAtlasIsSizedByTheEntryCount) {
  // The client here draws on the null GL: the pixels are checked in test_editor_pixels.cpp.
  const int32_t n = P().entries.Count();
  ASSERT_GT(n, 0);
  ASSERT_NE(P().atlasTexture, 0u);
  // Thumbnails are 128 pixels square, 64 to a row. Ten entries make the atlas 1280 wide and 128
  // high; seventy make it 8192 wide and 256 high. Exactly 64 entries already get a second row, as
  // 64 / 64 + 1 = 2.
  EXPECT_EQ(P().atlasWidth, n < 65 ? n * 128 : 8192);
  EXPECT_EQ(P().atlasHeight, (n / 64 + 1) * 128);
  EXPECT_EQ(g_TextureManager.GetTexture(P().atlasTexture).format, TEXFMT_RGB565);
  const EntitiesPanel::sEntry* last = P().entries[n - 1];
  // The column is the index modulo 64. With 70 entries the last index is 69, column 5, so its left
  // edge is 640 / 8192 = 0.078125.
  EXPECT_FLOAT_EQ(last->uvRect[0], float((n - 1) % 64 * 128) / float(P().atlasWidth));
  EXPECT_NEAR(last->uvRect[2] - last->uvRect[0], 128.0f / float(P().atlasWidth), 1e-6f);
  EXPECT_NEAR(last->uvRect[3] - last->uvRect[1], 128.0f / float(P().atlasHeight), 1e-6f);
}

TEST_F(EntitiesPanelRig, TabsTagsSubtagsAndSearchNarrowTheList) {
  struct sCase {
    const char* what;
    int32_t tab;
    std::initializer_list<const char*> tags;
    int32_t subtag;  // -1: leave "<all>"
    const char* search;
    std::initializer_list<const char*> in;
    std::initializer_list<const char*> out;
  };
  // The lists name only entries that must or must not appear; others may be shown as well. An
  // empty search text filters nothing.
  const sCase cases[] = {
      {"prefab tab: prefabs only", 1, {}, -1, "", {kUnnamed, "Door In Frame"}, {"Crate", "Door Wood"}},
      {"a door prefab in the house tab", 2, {}, -1, "", {"Door In Frame", "Door Wood", "Wall Brick"}, {"Crate", kUnnamed}},
      {"no tag: the whole object tab", 0, {}, -1, "", {"Crate", "Chair Sit", kUnnamed}, {"Door Wood", "Trigger"}},
      {"two tags with Ctrl: either", 0, {"cover", "objectives"}, -1, "", {"Crate", "Evidence Laptop", kUnnamed},
       {"Chair Sit", "Weapon Pickup"}},
      {"the cover subtag", 0, {}, 2, "", {"Crate", "Chair Sit"}, {"Evidence Laptop", "Weapon Pickup"}},
      {"subtags ignored off the object tab", 2, {}, 2, "", {"Door Wood"}, {}},
      {"search by type name", 2, {}, -1, "Dave", {"Door Wood", "Door Metal Locked", "Door Sliding", "Door In Frame"},
       {"Wall Brick"}},
      {"search by tag, with an exclusion", 0, {}, -1, "props,-crate", {"Chair Sit", "Evidence Laptop"}, {"Crate"}},
  };
  for (const sCase& c : cases) {
    // The tab states are static and outlive a case, so they are reset first. SetTab has to come
    // before SelectTags, which needs the tab's tags.
    EntitiesPanel::ResetTabStates();
    P().SetTab(c.tab);
    EntitiesPanel::sTabState& s = EntitiesPanel::s_TabStates[c.tab];
    SelectTags(c.tab, c.tags);
    // Choosing one subtag switches all others off, "<all>" among them.
    if (c.subtag >= 0)
      for (int32_t i = 0; i < EntitiesPanel::kSubtagCount; ++i) s.subtags[i] = i == c.subtag;
    snprintf(s.filter.InputBuf, sizeof(s.filter.InputBuf), "%s", c.search);
    // The text was written straight into the buffer, so the filter has to be built by hand before
    // it takes effect.
    s.filter.Build();
    const std::set<std::string> shown = Shown();
    for (const char* n : c.in) EXPECT_TRUE(shown.count(n)) << c.what << ": " << n;
    for (const char* n : c.out) EXPECT_FALSE(shown.count(n)) << c.what << ": " << n;
    int32_t total = 0;
    // Without a list to fill, CollectShown only counts, and it must agree with the list collected
    // above.
    const int32_t count = P().CollectShown(nullptr, &total);
    EXPECT_EQ(count, int32_t(shown.size()));
    EXPECT_GE(total, count);
  }
}

TEST_F(EntitiesPanelRig, TagsAreChosenByClicksAndCtrlAddsOne) {
  LargeWindow();
  Frame();
  ASSERT_TRUE(ClickWidget("tag:cover"));
  ASSERT_TRUE(ClickWidget("tag:objectives")) << "without Ctrl: replaces";
  // Crate carries only the cover tag of the two, so it disappears once objectives has replaced
  // cover.
  EXPECT_EQ(Shown().count("Crate"), 0u);
  KeyDown(KEY_CTRL);
  ASSERT_TRUE(ClickWidget("tag:cover"));
  KeyUp(KEY_CTRL);
  // With Ctrl the two tags are joined by "or": Crate comes in through cover, Evidence Laptop
  // through objectives.
  EXPECT_EQ(Shown().count("Crate"), 1u);
  EXPECT_EQ(Shown().count("Evidence Laptop"), 1u);
  EXPECT_NE(Editor_FindWidget("@ed_entities_showing"), nullptr) << "the count line under the tiles";
  ASSERT_TRUE(ClickWidget("tag:<all>"));
  // Chair Sit has neither tag, so seeing it again shows that "<all>" lifted the tag filter.
  EXPECT_EQ(Shown().count("Chair Sit"), 1u);
}

TEST_F(EntitiesPanelRig, AFreshGridTakesItsColumnsFromThePanelWidth) {
  struct sCase {
    float panel;
    int32_t columns;
  };
  for (const sCase c : {sCase{640.0f, 5}, sCase{320.0f, 4}}) {
    EntitiesPanel::ResetTabStates();
    // A negative width marks the grid as not yet measured. Together with the reset tab states it
    // makes the next frames choose the columns afresh.
    P().firstWidth = -1.0f;
    g_OSWindow.clientWidth = 1280;
    g_OSWindow.clientHeight = 720;
    E().sidePanelWidth = c.panel;
    Frame();
    Frame();
    // The grid gets about 30 less than the panel: near 610 for a panel of 640, near 290 for one of
    // 320. The tolerance leaves room for the window's own spacing.
    EXPECT_NEAR(P().firstWidth, c.panel - 30.0f, 16.0f);
    EXPECT_EQ(EntitiesPanel::s_TabStates[0].columns, c.columns) << c.panel;
  }
  // The sound tab keeps its own start: a list of five columns' row height.
  EXPECT_EQ(EntitiesPanel::s_TabStates[4].columns, 5);
  EXPECT_TRUE(EntitiesPanel::s_TabStates[4].listView);
}

TEST_F(EntitiesPanelRig, ClickingAnEntryThenTheMapPlacesIt) {
  LargeWindow();
  const int32_t crates = CountOf("Crate");
  ASSERT_TRUE(ClickWidget("Crate"));
  ASSERT_NE(E().selection.entity, nullptr);
  EXPECT_TRUE(E().selection.preview);
  EXPECT_EQ(SelectedTemplates(), "Crate;");
  Click(2.0f, 2.0f);
  // The click on the entry made the preview, the first extra crate; the click on the map placed
  // the second. Button 2 then removes only the preview, leaving one more than at the start.
  EXPECT_EQ(CountOf("Crate"), crates + 2) << "a placed copy beside the preview";
  // Only the placement is a step; making the preview records none.
  EXPECT_EQ(UndoRedo::Count(), 1);
  Press(2);
  Release(2);
  EXPECT_EQ(CountOf("Crate"), crates + 1);

  // A prefab: its three entities placed as one group in one step.
  E().SetTool(EDITOR_TOOL_ENTITIES);
  P().SetTab(1);
  Frame();
  Frame();
  ASSERT_TRUE(ClickWidget(kUnnamed));
  EXPECT_EQ(SelectedTemplates(), "Crate;Chair Sit;Evidence Laptop;");
  // Counted with the preview already there, so the placed laptop alone makes the difference of
  // one.
  const int32_t laptops = CountOf("Evidence Laptop");
  Click(-2.0f, -2.0f);
  EXPECT_EQ(CountOf("Evidence Laptop"), laptops + 1);
  // Three entities were placed, yet the count rises from 1 to 2.
  EXPECT_EQ(UndoRedo::Count(), 2);
  Press(2);
  Release(2);
  Entity_Client* placed = nullptr;
  // Keeps the last match in the list and so runs to the end, as the map may hold other laptops.
  for (LinkedList<Entity_Client>* l = client->entityList.first; l; l = l->next)
    if (std::string(l->owner->templateName) == "Evidence Laptop") placed = l->owner;
  ASSERT_NE(placed, nullptr);
  ASSERT_EQ(placed->groupRing.Count(), 3) << "grouped";
  // The ring runs crate, chair, laptop, so the step after the laptop leads back to the crate.
  const Entity_Client* crate = placed->groupRing.next->owner;  // the ring closes back to the crate
  EXPECT_STREQ(crate->templateName, "Crate");
  EXPECT_NEAR(placed->GetPosition().x - crate->GetPosition().x, 2.0f, 1e-4f) << "the prefab's own layout";
}

TEST_F(EntitiesPanelRig, CtrlClickPicksTheEntryOfTheHoveredEntity) {
  LargeWindow();
  // The lone crate of the map: its template entry.
  KeyDown(KEY_CTRL);
  Click(4.0f, -4.0f);
  KeyUp(KEY_CTRL);
  ASSERT_NE(E().selection.entity, nullptr);
  EXPECT_TRUE(E().selection.preview);
  EXPECT_EQ(SelectedTemplates(), "Crate;");
  Press(2);
  Release(2);

  // A prefab placed with its members in the other order: the backward walk.
  const char* order[] = {"Evidence Laptop", "Chair Sit", "Crate"};
  Entity_Client* head = nullptr;
  for (int32_t i = 0; i < 3; ++i) {
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* placement = doc.NewElement("Entity");
    // The members stand at x = -6, -4 and -2 in the order laptop, chair, crate, which puts the
    // chair under the click at (-4, -3).
    placement->SetAttribute("pos", (std::to_string(-6 + 2 * i) + " 0 -3").c_str());
    Entity_Client* e = Editor_CreateEntity(order[i], placement);
    ASSERT_NE(e, nullptr);
    // The document lives for one round of the loop only, so the entity is created and initialised
    // while its placement element still exists.
    e->Init();
    if (!head)
      head = e;
    else
      Editor_AppendToRing(head->selectionRing, e->selectionRing);
  }
  // The group is made from the selection ring, so the ring must still be whole here. Dissolving it
  // afterwards leaves the three tied by their group alone, as a placed prefab is.
  Entity_Client::GroupWithSelection(head);
  Editor_DissolveRing(head);
  KeyDown(KEY_CTRL);
  Click(-4.0f, -3.0f);  // the chair
  KeyUp(KEY_CTRL);
  ASSERT_NE(E().selection.entity, nullptr);
  EXPECT_TRUE(E().selection.preview);
  EXPECT_EQ(SelectedTemplates(), "Crate;Chair Sit;Evidence Laptop;") << "the prefab entry, in its own order";
}

TEST_F(EntitiesPanelRig, TheZoomAndListViewChangeTheTilesAndAListRowStillPlaces) {
  LargeWindow();
  EntitiesPanel::sTabState& s = EntitiesPanel::s_TabStates[0];
  // -1 means that no column count has been chosen yet; the arithmetic below needs a real one.
  ASSERT_NE(s.columns, -1) << "the first grid draw chose the columns";
  const int32_t columns = s.columns;
  ASSERT_TRUE(ClickWidget("zoom +"));
  EXPECT_EQ(s.columns, columns - 1) << "fewer, larger tiles";
  ASSERT_TRUE(ClickWidget("zoom -"));
  ASSERT_TRUE(ClickWidget("zoom -"));
  // One step in and two steps out end one column above the start.
  EXPECT_EQ(s.columns, columns + 1);
  // Twelve more clicks overshoot the limit from any starting count, so the value must stop at ten.
  for (int32_t i = 0; i < 12; ++i) ASSERT_TRUE(ClickWidget("zoom -"));
  EXPECT_EQ(s.columns, 10) << "at most ten";
  ASSERT_TRUE(ClickWidget("L"));
  EXPECT_TRUE(s.listView);
  Frame();
  const sEditorWidget* row = Editor_FindWidget("Crate");
  // The same widget name serves tiles and list rows, so the row is found, measured and clicked
  // like a tile.
  ASSERT_NE(row, nullptr);
  EXPECT_NEAR(row->y1 - row->y0, 12.0f, 0.5f) << "ten columns: the smallest row height";
  ASSERT_TRUE(ClickWidget("Crate"));
  EXPECT_EQ(SelectedTemplates(), "Crate;");
}

TEST(EntitiesPanelLimits, TagsBeyond256AndEntriesBeyond4096AreLeftOutWithOneLine) {
  bm2test::GameGlobals globals;
  rendertest::LogCapture log;
  globals.Own(new ObjectLibrary(), g_ObjectLibrary);
  // The lookup is static and reads the library made for this test, so it is cleared at the end,
  // once the globals are released.
  EntityType::SetTemplateLookup([](const char* name) { return g_ObjectLibrary->GetEntity(name); });
  std::string xml = "<Entities>";
  // 4100 entities pass the thumbnail limit by four, and i % 300 spreads them over 300 different
  // tags, 44 more than a tab takes.
  for (int32_t i = 0; i < 4100; ++i)
    xml += "<Entity name=\"Limit " + std::to_string(i) + "\" type=\"BasicEntity\" editorTags=\"limit" +
           std::to_string(i % 300) + "\"/>";
  xml += "</Entities>";
  tinyxml2::XMLDocument doc;
  doc.Parse(xml.c_str());
  g_ObjectLibrary->MergeEntities(doc.FirstChildElement("Entities"));
  {
    // The inner block destroys the panel before the library its entries come from is released.
    EntitiesPanel panel;
    EntitiesPanel::ResetTabStates();
    panel.Init();
    // Too many entries cost only the thumbnails: all 4100 stay in the list, and no atlas texture
    // is made.
    EXPECT_EQ(panel.entries.Count(), 4100);
    EXPECT_EQ(panel.atlasTexture, 0u);
    EXPECT_EQ(log.Count("entries, more than 4096: no thumbnails"), 1);
    panel.SetTab(0);
    EXPECT_EQ(EntitiesPanel::s_TabStates[0].tagCount, 256);
    EXPECT_EQ(log.Count("more than 256 tags on tab 0"), 1);
    const EntitiesPanel::sTabState& s = EntitiesPanel::s_TabStates[0];
    // The tags are sorted without regard to case. Requiring strictly less also rules out a tag
    // listed twice. The order is by text, not number: "limit10" comes before "limit2".
    for (int32_t i = 1; i < s.tagCount; ++i)
      EXPECT_LT(strcasecmp(g_EntityTags[s.tags[i - 1].tag].text, g_EntityTags[s.tags[i].tag].text), 0);
  }
  EntitiesPanel::ResetTabStates();
  globals.Release();
  EntityType::SetTemplateLookup(nullptr);
}
