// The Villa won through the window with the default squad, as its briefing
// tells it: the four go through the gate to the front door, then take the
// hall and open both rooms' doors, then go into the rooms. With his guards
// down the target raises his hands and a white ring on the ground shows it;
// the trooper nearest him gets a path round the chair whose end the player
// lets go at his feet, inside the white ring (not in his middle); the
// handcuffs (Arrest) show on it by themselves, before any ring is opened, the
// ring there offers them, and with nothing chosen in it the trooper walks up
// and cuffs him.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "client/entities/actionwp_client.h"
#include "client/entities/dave_client.h"
#include "client/entities/human_client.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/passes/overlays.h"
#include "common/actionwp/actionwp.h"
#include "core/linkedlist.h"
#include "core/options.h"
#include "gui/mission_player.h"

namespace {
using guitest::MapPoint;
constexpr const char* kCard = "data/maps/villa.xml";
// As the map shows them: the spots on the road above the garden's gate, the
// villa's front door in the middle of its top wall, the hall along the top,
// the two rooms' doors in the hall's bottom wall (the target's room on the right).
constexpr MapPoint kSpots[] = {{-1.5f, -30.0f}, {-0.5f, -30.0f}, {0.5f, -30.0f}, {1.5f, -30.0f}};
constexpr MapPoint kFrontDoor = {0.0f, 0.0f}, kLeftDoor = {-4.0f, 4.0f}, kRightDoor = {4.0f, 4.0f};
// The target's chair in the right room, and that room's middle.
constexpr MapPoint kChair = {5.0f, 8.0f}, kRoomMiddle = {4.0f, 7.0f};

// A person the screen shows with his hands up, not yet in handcuffs.
Human_Client* HandsUp() {
  for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next)
    if (!n->owner->hidden && n->owner->surrendered && !n->owner->arrested && n->owner->health >= 1.0f)
      return n->owner;
  return nullptr;
}

// The handcuffs drawn on the trooper's path: his arrest waypoint.
const ActionWP_Client* Handcuffs(const Human_Client* trooper) {
  for (const ActionWP_Client* w = LinkedList<ActionWP_Client>::ClassList().FirstOwner(); w;
       w = w->listNode.NextOwner())
    if (w->GetHuman() == trooper && !w->IsPreview() && w->action.type == ACTIONWP_ARREST) return w;
  return nullptr;
}
}  // namespace

class TheVilla : public guitest::MissionPlayer {
 protected:
  // What the waypoint markers draw in the window over an icon standing at a
  // ground point: the pixels of the icon's square that a frame with the
  // markers and one without them show differently, and of those the ones
  // the markers make lighter and grey to white (the handcuffs' rings over
  // the icon's dark disc). Total: the square's pixels.
  struct sDrawn {
    int changed = 0, rings = 0, total = 0;
  };
  sDrawn IconDrawnAt(const Vector3& at) {
    sDrawn drawn;
    int cx = 0, cy = 0;
    if (!ToWindow(at, &cx, &cy, 4)) return drawn;
    const int half = std::max(2, int(IconSize() * 0.5f / MetresPerPixel()));
    const bool readBack = driver.readBack;
    driver.readBack = true;
    std::vector<uint32_t> with, without;
    for (int pass = 0; pass < 2; ++pass) {
      // "Action waypoints" of the renderer's settings: 0 draws the markers, 1 not.
      g_GameRenderer->actionWaypointsMode = pass;
      driver.Frame();
      std::vector<uint32_t>& out = pass == 0 ? with : without;
      for (int y = cy - half; y <= cy + half; ++y)
        for (int x = cx - half; x <= cx + half; ++x) out.push_back(driver.Pixel(x, y));
    }
    g_GameRenderer->actionWaypointsMode = 0;
    driver.Frame();
    driver.readBack = readBack;
    const auto channel = [](uint32_t c, int k) { return int(c >> (16 - 8 * k) & 0xFF); };
    for (size_t i = 0; i < with.size(); ++i) {
      int difference = 0, brighter = 0, least = 255, most = 0;
      for (int k = 0; k < 3; ++k) {
        const int c = channel(with[i], k);
        difference += std::abs(c - channel(without[i], k));
        brighter += c - channel(without[i], k);
        least = std::min(least, c);
        most = std::max(most, c);
      }
      drawn.changed += difference > 45;
      // Lighter than the floor and grey to white: the rings over the icon's disc.
      drawn.rings += brighter >= 72 && most - least <= 16 && least >= 160;
    }
    drawn.total = int(with.size());
    return drawn;
  }
  // A waypoint icon's side in metres at the camera's height.
  static float IconSize() { return g_GameRenderer->zoomFactor * 0.48f + 0.4f; }

  // What the last frame shows on the circle a ground ring round the point
  // would draw (the rings' picture: a line 6/64 of the ring's side thick,
  // 29/64 of it from the middle): the samples on the window, and of those
  // the ones where the line is near white and stands out from the ground
  // just outside the circle.
  struct sRing {
    int samples = 0, white = 0;
  };
  sRing WhiteRingAt(const Vector3& at) const {
    sRing ring;
    const float side = SelectionRing_Size(g_GameRenderer->zoomFactor);
    const Vector3 middle(at.x, 0.05f, at.z);
    const auto channels = [](uint32_t c, int k) { return int(c >> (16 - 8 * k) & 0xFF); };
    for (int i = 0; i < 48; ++i) {
      const float a = float(i) * 6.2831853f / 48.0f;
      const Vector3 d(std::cos(a), 0.0f, std::sin(a));
      int ox = 0, oy = 0;
      if (!ToWindow(middle + d * (side * 0.62f), &ox, &oy, 2)) continue;
      ++ring.samples;
      const uint32_t outside = driver.Pixel(ox, oy);
      bool white = false;
      for (float across : {26.5f, 29.0f, 31.5f}) {
        int x = 0, y = 0;
        if (!ToWindow(middle + d * (side * across / 64.0f), &x, &y, 2)) continue;
        const uint32_t c = driver.Pixel(x, y);
        int least = 255, lift = 0;
        for (int k = 0; k < 3; ++k) {
          least = std::min(least, channels(c, k));
          lift += channels(c, k) - channels(outside, k);
        }
        white = white || (least >= 190 && lift >= 60);
      }
      ring.white += white;
    }
    return ring;
  }
};

TEST_F(TheVilla, WonThroughTheWindowByArrestingTheTargetWhenHeGivesHimselfUp) {
  Seed(1);
  ASSERT_TRUE(StartMission(kCard));
  // The briefing says how the arrest is made, round his chair, in its box.
  ExpectBriefingSays({"white ring", "round his chair", "at his feet, inside the ring", "handcuffs"});
  ASSERT_TRUE(Deploy());
  Human_Client* t[4] = {};
  for (int i = 0; i < 4; ++i) ASSERT_NE(t[i] = Trooper(kSpots[i]), nullptr) << i;
  Human_Client *lead = t[0], *second = t[1], *third = t[2], *fourth = t[3];

  // Through the gate to the front door: the lead opens it, the others stand behind him.
  ASSERT_TRUE(Look({{-3, -31}, {3, -31}, {-3, 0}, {3, 0}}, 0.12f));
  Dave_Client* front = Door(kFrontDoor);
  ASSERT_NE(front, nullptr);
  ASSERT_TRUE(Plan({{lead, {{-1, -12}, {0, -2.5f}, {0, -0.2f}}, ACTIONWP_DAVE_OPEN},
                    {second, {{0, -13}, {-0.8f, -3}}},
                    {third, {{1, -13}, {0.8f, -3}}},
                    {fourth, {{2, -13}, {0, -4}}}}));
  ASSERT_TRUE(SetPaused(false));
  Run([&] { return DoorOpen(front) && Walked(lead); }, 40000);
  Shot("front door");

  // The hall: the lead opens the right room's door, the second the left
  // one's, the third takes the hall's left end, the fourth follows the lead.
  ASSERT_TRUE(SetPaused(true));
  ASSERT_TRUE(Look({{-8, -4}, {8, -4}, {-8, 10}, {8, 10}}, 0.08f));
  Dave_Client* left = Door(kLeftDoor);
  Dave_Client* right = Door(kRightDoor);
  ASSERT_TRUE(left && right);
  std::vector<sLeg> legs;
  if (Alive(lead)) legs.push_back({lead, {{0, 1}, {1, 2}, {4, 2.4f}, {4, 3.8f}}, ACTIONWP_DAVE_OPEN});
  if (Alive(second))
    legs.push_back({second, {{-0.3f, 1}, {-1, 2}, {-4, 2.4f}, {-4, 3.8f}}, ACTIONWP_DAVE_OPEN});
  if (Alive(third)) legs.push_back({third, {{0.3f, -1}, {-0.5f, 2}, {-6, 2}}});
  if (Alive(fourth)) legs.push_back({fourth, {{0, -1}, {2, 2}, {5, 2}}});
  ASSERT_TRUE(Plan(legs));
  ASSERT_TRUE(SetPaused(false));
  Run([&] { return (DoorOpen(left) || !Alive(second)) && (DoorOpen(right) || !Alive(lead)); }, 30000);
  Shot("hall");

  // Into the rooms, until the target gives himself up.
  if (!Over() && !HandsUp()) {
    ASSERT_TRUE(SetPaused(true));
    legs.clear();
    if (Alive(lead)) legs.push_back({lead, {{4, 6}, {2.5f, 8}}});
    if (Alive(second)) legs.push_back({second, {{-4, 7}, {-6, 8}}});
    if (Alive(fourth)) legs.push_back({fourth, {{3.5f, 3}, {4.5f, 5}, {6, 6}}});
    ASSERT_TRUE(Plan(legs));
    ASSERT_TRUE(SetPaused(false));
    Run([&] { return HandsUp() != nullptr; }, 30000);
  }
  Shot("hands up");

  // The arrest: the trooper nearest him, his path ending on the man.
  ASSERT_TRUE(SetPaused(true));
  Human_Client* target = HandsUp();
  ASSERT_NE(target, nullptr) << "nobody raised his hands";
  const Vector3 at = target->GetPosition();
  Human_Client* nearest = nullptr;
  for (Human_Client* trooper : t)
    if (Alive(trooper) &&
        (!nearest || (trooper->GetPosition() - at).Length() < (nearest->GetPosition() - at).Length()))
      nearest = trooper;
  ASSERT_NE(nearest, nullptr);
  ASSERT_TRUE(
      Look({{at.x - 3, at.z - 3}, {at.x + 3, at.z + 3}, {nearest->GetPosition().x, nearest->GetPosition().z}},
           0.06f));
  // At the zoom of play his raised hands are a few pixels: the white ring
  // round him says he gave up, and no trooper's ring looks like it. Seen as
  // a player's window draws the scene, at its full size.
  driver.MoveTo(10, driver.height - 10);
  const int scale = g_Options.renderScale;
  g_Options.renderScale = Options::kRenderScaleFull;
  Game::ResizeFramebuffers();
  driver.Frames(2);
  Shot("gave up");
  const sRing gaveUp = WhiteRingAt(at);
  ASSERT_GT(gaveUp.samples, 24) << "he is off the window";
  // (His body and the chair cover some of it.)
  EXPECT_GT(gaveUp.white * 3, gaveUp.samples) << gaveUp.white << " of " << gaveUp.samples << " white";
  std::printf("the white ring: %d of %d samples\n", gaveUp.white, gaveUp.samples);
  for (Human_Client* trooper : t) {
    if (!Alive(trooper)) continue;
    const sRing other = WhiteRingAt(trooper->GetPosition());
    if (other.samples > 24) EXPECT_LT(other.white * 6, other.samples) << "a trooper's ring reads as a surrender";
  }
  g_Options.renderScale = scale;
  Game::ResizeFramebuffers();
  // He stands up by his chair: a path drawn straight at him from the door
  // stops on the chair, short of him. Round the chair, then onto him from
  // the side away from it.
  std::vector<MapPoint> onto = {{at.x, at.z}};
  const Vector3 away = at - Vector3(kChair.x, 0.0f, kChair.z);
  if (std::hypot(away.x, away.z) < 1.5f) {
    const float len = std::max(std::hypot(away.x, away.z), 0.01f);
    const float dx = away.x / len, dz = away.z / len;
    // Beside him on the side of the room's middle, then behind him.
    float sx = -dz, sz = dx;
    if (sx * (kRoomMiddle.x - at.x) + sz * (kRoomMiddle.z - at.z) < 0.0f) sx = -sx, sz = -sz;
    onto = {{at.x + sx * 1.4f - dx * 0.3f, at.z + sz * 1.4f - dz * 0.3f},
            {at.x + sx * 1.0f + dx * 0.9f, at.z + sz * 1.0f + dz * 0.9f},
            {at.x + dx * 0.8f, at.z + dz * 0.8f},
            {at.x, at.z}};
  }
  // A player's hand lets go at his feet, inside the white ring as the
  // screen draws it at this zoom (four fifths of the way out to its line),
  // not in his middle.
  const float ring = SelectionRing_LineRadius(g_GameRenderer->zoomFactor);
  {
    MapPoint& last = onto.back();
    const Vector3 from = onto.size() > 1 ? Vector3(onto[onto.size() - 2].x, 0.0f, onto[onto.size() - 2].z)
                                         : nearest->GetPosition();
    const float dx = last.x - from.x, dz = last.z - from.z, len = std::max(std::hypot(dx, dz), 0.01f);
    last = {at.x - dx / len * ring * 0.8f, at.z - dz / len * ring * 0.8f};
  }
  ASSERT_TRUE(DrawPath(nearest, onto));
  const Vector3 end = PathEnd(nearest);
  std::printf("the white ring's line %.2f m from his middle, the path's end %.2f m\n", ring,
              std::hypot(end.x - at.x, end.z - at.z));
  EXPECT_LT(std::hypot(end.x - at.x, end.z - at.z), ring) << "the path's end is not inside his white ring";
  // The end of his path in the ring shows the handcuffs: the arrest, chosen
  // by itself, stands where the path comes near him, at its end or short of it.
  const ActionWP_Client* cuffs = Handcuffs(nearest);
  ASSERT_NE(cuffs, nullptr) << "no handcuffs on the path";
  const Vector3 cuffsAt = cuffs->GetPosition();
  const float shortOfEnd = std::hypot(cuffsAt.x - end.x, cuffsAt.z - end.z);
  EXPECT_LT(shortOfEnd, 1.5f);
  // The end lies within a pace of him: they stand back where the path comes near him.
  EXPECT_GT(shortOfEnd, 0.3f) << "the handcuffs on the path's very end, not where it comes near him";
  std::printf("the handcuffs stand %.2f m short of the path's end, %.2f m from his middle\n", shortOfEnd,
              std::hypot(cuffsAt.x - at.x, cuffsAt.z - at.z));
  // Drawn there before any ring is opened: close up, the pointer off the
  // map's paths, the icon's square changes with the markers and shows the
  // handcuffs' light rings.
  ASSERT_TRUE(Look({{cuffsAt.x - 1.5f, cuffsAt.z - 1.5f}, {cuffsAt.x + 1.5f, cuffsAt.z + 1.5f}}, 0.06f));
  driver.MoveTo(10, driver.height - 10);
  driver.Frames(2);
  Shot("handcuffs");
  const sDrawn drawn = IconDrawnAt(cuffsAt);
  ASSERT_GT(drawn.total, 0) << "the handcuffs are off the window";
  EXPECT_GT(drawn.changed * 3, drawn.total) << drawn.changed << " of " << drawn.total;
  EXPECT_GE(drawn.rings, 4) << drawn.rings << " of the rings' pixels, " << drawn.changed << " changed";
  // Their ring says Arrest; nothing is chosen in it, Esc closes it.
  cuffs = Handcuffs(nearest);
  ASSERT_NE(cuffs, nullptr);
  ASSERT_TRUE(OpenRing(cuffs->GetPosition()));
  EXPECT_NE(RingButton(ACTIONWP_ARREST), nullptr) << "the ring on the handcuffs offers no arrest";
  CloseRing();
  ASSERT_NE(Handcuffs(nearest), nullptr) << "closing the ring took the handcuffs away";
  // Every hostile the map holds, the target among them.
  int hostiles = 0;
  for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n; n = n->next)
    hostiles += n->owner->GetHumanType() == HUMAN_BADGUY;
  // The trooper walks up and cuffs him: the white ring goes.
  ASSERT_TRUE(SetPaused(false));
  EXPECT_TRUE(Run([&] { return target->arrested || !Alive(target) || !Alive(nearest); }, 15000))
      << "he stood by him without cuffing him";
  EXPECT_TRUE(target->arrested) << "not cuffed";
  Shot("cuffed");
  sOutcome outcome;
  ExpectWonAndStars(kCard, &outcome);
  // The end screen counts the arrested target with the men downed, and its
  // label says so.
  EXPECT_EQ(outcome.rows.count("Hostiles down"), 0u);
  ASSERT_EQ(outcome.rows.count("Hostiles down or arrested"), 1u);
  EXPECT_EQ(outcome.rows["Hostiles down or arrested"], std::to_string(hostiles));
  ExpectNoErrors();
}
