// Not a test: the tool that makes the Annex, the mission whose building the map
// generator lays out (tools/maps/make_generated_map.sh runs it). From
// tools/maps/annex_base.xml the editor runs the generator on a fixed seed with
// the shipped tiles, fills the rooms and keeps them, drops the generator's
// controls, places the squad and the hostiles as the palette does, and saves
// through its own save to BM2_GENERATED_MAP (the thumbnail beside it).
#include <tinyxml2.h>

#include <cstdlib>
#include <string>

#include "client/editor/editor_internal.h"
#include "client/editor/mapgen.h"
#include "client/editor/mapgen_tiles.h"
#include "client/editor/mapgenpanel.h"
#include "client/entities/randcontrol_client.h"
#include "client/gui/screens/gamegui.h"
#include "core/net_test_support.h"
#include "editor_test_support.h"

using namespace edtest;

namespace {
constexpr uint32_t kSeed = 7;

struct AnnexBase : EditorRig {
  void SetUp() override { Open("tools/maps/annex_base.xml"); }

  // Places one entity of the template as the palette does, its XML inside.
  Entity_Client* Place(const char* templateName, float x, float z, const std::string& inner = "",
                       const char* rot = "1 0 0 0 1 0 0 0 1", float y = 0.0f) {
    const std::string xml = std::string("<Entities><Entity template=\"") + templateName + "\" pos=\"" +
                            std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\" rot=\"" + rot + "\">" + inner +
                            "</Entity></Entities>";
    tinyxml2::XMLDocument doc;
    doc.Parse(xml.c_str());
    Entity_Client* e = E().CreateEntitiesFromXML(doc.FirstChildElement());
    EXPECT_NE(e, nullptr) << templateName;
    if (e) Editor_DissolveRing(e);
    return e;
  }
};
}  // namespace

TEST_F(AnnexBase, DISABLED_MakeTheAnnex) {
  nettest::LogCapture log;
  const char* out = getenv("BM2_GENERATED_MAP");
  ASSERT_NE(out, nullptr) << "BM2_GENERATED_MAP names the file to write";

  // The building: the generator's run on the seed, rooms filled and kept.
  E().SetTool(EDITOR_TOOL_MAPGENERATOR);
  MapGenPanel& panel = E().mapGenPanel;
  g_MapGen.seed = kSeed;
  panel.Complete();
  for (int32_t i = 0; i < 4000 && panel.running; ++i) panel.RunFrame();
  ASSERT_EQ(g_MapGen.state, MapGen::STATE_DONE) << log.Text();
  const std::vector<MapGen::sRect> rooms = g_MapGen.placedRects;
  ASSERT_GE(rooms.size(), 3u);
  panel.FillSubtiles();
  panel.Keep();
  E().SetTool(EDITOR_TOOL_ENTITIES);
  // The generator's controls have done their work.
  for (Entity_Client* control = nullptr;;) {
    control = nullptr;
    for (LinkedList<Entity_Client>* n = client->entityList.first; n && !control; n = n->next)
      if (Editor_IsType(n->owner, "RandControl") || Editor_IsType(n->owner, "RandControlShape")) control = n->owner;
    if (!control) break;
    Editor_DeleteEntity(control);
  }

  // The squad on the road 12 m south of the entrance (the root at (-2, -8)).
  for (float x : {-3.5f, -2.5f, -1.5f, -0.5f}) Place("Deploy Slot", x, -20.0f);
  Place("Ranger Assault", -3.5f, -20.0f);
  Place("Ranger Assault", -2.5f, -20.0f);
  Place("Ranger Support", -1.5f, -20.0f);
  // The hostiles in the first room behind the entrance, facing its door.
  const char* south = "-1 0 0 0 1 0 0 0 -1";
  const MapGen::sRect& first = rooms[0];
  const float cx = (first.x0 + first.x1) * 0.5f, cz = (first.z0 + first.z1) * 0.5f;
  Place("Grunt Insurgent", cx + 1.5f, cz + 1.5f, "", south);
  Place("Grunt Insurgent", cx, cz + 2.5f, "", south);
  Place("Grunt Insurgent", cx - 1.5f, cz + 1.0f, "", south);
  // A ceiling light in each room.
  for (const MapGen::sRect& r : rooms) {
    const float x = (r.x0 + r.x1) * 0.5f, z = (r.z0 + r.z1) * 0.5f;
    Place("Light Point", x, z,
          "<Light color=\"FFE8C0\" colorMultiplier=\"1.2\" radiusMeters=\"5\" isIndoorLight=\"true\" "
          "startDisabled=\"false\"/>",
          "1 0 0 0 1 0 0 0 1", 2.2f);
  }
  // A lamp over the deploy spots, placed last: before the go the squad sees
  // nothing, and the ground it lights is what the player sees of the spots.
  Place("Light Point", -2.0f, -20.0f,
        "<Light color=\"F0ECE0\" colorMultiplier=\"1\" radiusMeters=\"10\" isIndoorLight=\"false\" "
        "startDisabled=\"false\"/>",
        "1 0 0 0 1 0 0 0 1", 4.0f);

  // Saved as a player saves it.
  client->map->SetFilePath(out);
  ASSERT_TRUE(E().SaveMap()) << log.Text();
  g_GameGUI->HideModalItems();
  // The rooms, for whoever plans the mission's tests.
  for (const MapGen::sRect& r : rooms) std::printf("room %g %g %g %g\n", r.x0, r.z0, r.x1, r.z1);
}
