// Harbour Road won through the window with the default squad: the
// ambassador's path is drawn as a trooper's, down the back lane behind the
// wall to the rescue zone beside his car at its east end, the three troopers
// walking the lane beside him. The paths are drawn in three stretches as the
// camera shows them: the first steps close by the spots, then the lane's
// west half, then its east half. The end screen's experience is what the
// roster's troopers received (the ambassador, counted among the good guys,
// earns the roster nothing), and every member the map's saved result keeps
// is named.
#include <tinyxml2.h>

#include <map>
#include <string>

#include "client/entities/human_client.h"
#include "core/globals.h"
#include "gui/mission_player.h"

namespace {
using guitest::MapPoint;
constexpr const char* kCard = "data/maps/harbour_road.xml";
// As the map shows them: the squad's spots at the lane's west end (the lane
// runs along the top of the map, the wall below it hides it from the road),
// the ambassador beside them, the rescue mark by his car at the east end.
constexpr MapPoint kLeadSpot = {-42.0f, -7.0f}, kSecondSpot = {-42.0f, -8.0f}, kSupportSpot = {-42.0f, -9.0f};
constexpr MapPoint kAmbassador = {-40.0f, -8.5f}, kRescueMark = {42.0f, -8.0f};

// An attribute's text, "" when the element has none.
std::string Attr(const tinyxml2::XMLElement* e, const char* name) {
  const char* v = e ? e->Attribute(name) : nullptr;
  return v ? v : "";
}

// The experience of each trooper of the roster the game saved, by name.
std::map<std::string, int> RosterXP() {
  std::map<std::string, int> xp;
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile((std::string(g_UserFolder) + "/roster.xml").c_str()) != tinyxml2::XML_SUCCESS) return xp;
  const tinyxml2::XMLElement* root = doc.RootElement();
  for (const tinyxml2::XMLElement* squad = root ? root->FirstChildElement("Squad") : nullptr; squad;
       squad = squad->NextSiblingElement("Squad"))
    for (const tinyxml2::XMLElement* t = squad->FirstChildElement("Trooper"); t;
         t = t->NextSiblingElement("Trooper")) {
      const tinyxml2::XMLElement* id = t->FirstChildElement("Id");
      const tinyxml2::XMLElement* stats = t->FirstChildElement("Statistics");
      xp[Attr(squad, "name") + "/" + Attr(id, "name")] = stats ? stats->IntAttribute("xp") : 0;
    }
  return xp;
}

// The names of the members the saved result of a map keeps ("?" for one
// without a name attribute); empty when the map has no saved result.
std::vector<std::string> SavedMembers(const char* mapPath) {
  std::vector<std::string> names;
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile((std::string(g_UserFolder) + "/mapsaves.xml").c_str()) != tinyxml2::XML_SUCCESS)
    return names;
  const tinyxml2::XMLElement* root = doc.RootElement();
  for (const tinyxml2::XMLElement* r = root ? root->FirstChildElement() : nullptr; r;
       r = r->NextSiblingElement()) {
    if (Attr(r, "name") != mapPath) continue;
    const tinyxml2::XMLElement* team = r->FirstChildElement("Team");
    for (const tinyxml2::XMLElement* m = team ? team->FirstChildElement() : nullptr; m;
         m = m->NextSiblingElement())
      names.push_back(m->Attribute("name") ? m->Attribute("name") : "?");
  }
  return names;
}
}  // namespace

using HarbourRoad = guitest::MissionPlayer;

TEST_F(HarbourRoad, WonThroughTheWindowByWalkingTheAmbassadorDownTheLane) {
  Seed(1);
  const std::map<std::string, int> before = RosterXP();
  ASSERT_FALSE(before.empty()) << "no roster saved";
  ASSERT_TRUE(StartMission(kCard));
  // The heading and the briefing name the rescue zone and the other way to win.
  ExpectBriefingSays({"rescue zone", "green ring beside his car", "every hostile"});
  ASSERT_TRUE(Deploy());
  Human_Client* lead = Trooper(kLeadSpot);
  Human_Client* second = Trooper(kSecondSpot);
  Human_Client* support = Trooper(kSupportSpot);
  Human_Client* ambassador = Trooper(kAmbassador);
  ASSERT_TRUE(lead && second && support && ambassador);
  ASSERT_NE(ambassador, lead);

  // Close by the spots, each man's first steps into the lane, clear of one
  // another: the lead along the wall, the second behind the ambassador, the
  // support man on his far side.
  ASSERT_TRUE(Look({{-44, -13}, {-32, -13}, {-44, -5}, {-32, -5}}, 0.08f));
  ASSERT_TRUE(Plan({{lead, {{-38, -6}, {-34, -6}}},
                    {second, {{-38, -7.8f}, {-35, -7.8f}}},
                    {support, {{-39, -11}, {-34, -11}}},
                    {ambassador, {{-37, -9}, {-33, -9}}}}));
  // On down the lane's west half, then its east half to the car.
  ASSERT_TRUE(Look({{-36, -13}, {0, -13}, {-36, -5}, {0, -5}}, 0.2f));
  ASSERT_TRUE(
      Plan({{lead, {{0, -6}}}, {second, {{-2, -7.8f}}}, {support, {{0, -11}}}, {ambassador, {{-1, -9}}}}));
  ASSERT_TRUE(Look({{-3, -13}, {45, -13}, {-3, -5}, {45, -5}}, 0.2f));
  ASSERT_TRUE(Plan({{lead, {{40, -6}}},
                    {second, {{38, -7.8f}}},
                    {support, {{39, -11}}},
                    {ambassador, {{30, -8.5f}, {kRescueMark.x, kRescueMark.z}}}}));
  // His path ends on the mark, as the player drew it.
  EXPECT_LT((PathEnd(ambassador) - Vector3(kRescueMark.x, 0.0f, kRescueMark.z)).Length(), 0.5f);
  ASSERT_TRUE(SetPaused(false));
  sOutcome outcome;
  ExpectWonAndStars(kCard, &outcome);

  // The end screen's experience is the sum of what the roster's troopers
  // gained, and some of them gained.
  const std::map<std::string, int> after = RosterXP();
  int gained = 0, gainers = 0;
  for (const auto& [name, xp] : after) {
    const auto was = before.find(name);
    const int gain = xp - (was != before.end() ? was->second : 0);
    gained += gain;
    gainers += gain > 0;
  }
  EXPECT_EQ(outcome.xp, gained) << "the end screen's experience against the roster's gains";
  EXPECT_GE(gainers, 1);
  // The saved result names everyone it keeps, the ambassador too.
  const std::vector<std::string> members = SavedMembers(kCard);
  EXPECT_GE(members.size(), 3u);
  for (const std::string& name : members)
    EXPECT_FALSE(name.empty() || name == "?") << "a nameless member saved";
  ExpectNoErrors();
}
