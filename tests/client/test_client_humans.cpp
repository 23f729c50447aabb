// Humans on the client: the snapshot record read through the table the
// server writes (a lying host's values held to the template), fade-out and
// identity, Init's idle request, and the planned path the player edits and
// sends as ENTITYEVENT_PATH_EDIT (split, bounded and readable by the server),
// as well as the edits that arrive from others.
#include "client_test_support.h"

#include <tinyxml2.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "client/clientfaults.h"
#include "client/entities/human_client.h"
#include "client/render/renderinstance.h"
#include "client/scene/gamerenderer.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/gameplay/loadout.h"
#include "common/human_snapshot/human_snapshot.h"
#include "common/human_snapshot/pathedit.h"
#include "core/net_test_support.h"
#include "harness/imgui_headless.h"
#include "house_test_support.h"
#include "server/plans/planpath.h"

using namespace cltest;

namespace {

using HumanPtr = std::unique_ptr<Human_Client>;

// The two names differ on purpose: "Alpha" in the open identity and "Unknown" in the concealed one
// tell a test which of the two a human has taken. Tests that need a villain, hostage or civilian
// pass the kind, and the default is a trooper.
struct HumanTemplate : Human_Template {
  explicit HumanTemplate(eHumanType kind = HUMAN_GOODGUY) {
    type = kind;
    health = 100;
    physicsEnabled = false;
    id.name.Set("Alpha");
    idConcealed.name.Set("Unknown");
  }
};

// The human comes back created but not initialised, so tests that need Init call it themselves.
// The default id 7 is relied on further down, by the check of a sent event's entity and by the log
// text "leader of human 7 cut short".
HumanPtr MakeHuman(Human_Template* t, uint32_t id = 7) {
  HumanPtr h(static_cast<Human_Client*>(Human_Client::Create(t, false)));
  h->SetId(id);
  return h;
}

// The entity's record, then the human's as the server's writer writes it.
std::vector<uint8_t> Record(const sHumanSnapshotState& s, const Vector3& at = Vector3(), bool hidden = false,
                            const Quaternion& rotation = Quaternion()) {
  // The 256 bytes are only scratch space. The vector is cut to the bytes used at the end, so the
  // reader meets the true end of the record and a test can shorten it by a known amount.
  std::vector<uint8_t> bytes(256);
  BitPacker out;
  out.Init(bytes.data(), int32_t(bytes.size()));
  out.WriteVector3Raw(at);
  out.WriteQuaternion(rotation);
  // The order of these writes is the record's format: position, rotation, three flags, then the
  // human's part. The first two flags stay off in all these tests, and the third is the hidden
  // flag that the fade-out test toggles.
  out.WriteBit(false);
  out.WriteBit(false);
  out.WriteBit(hidden);
  HumanSnapshot::Write(&out, s);
  bytes.resize(size_t(out.BytesUsed()));
  return bytes;
}

// The record goes straight into ReadSnapshot, with no connection or message queue in between, so
// tests without a client fixture can use it. The const_cast is there because Init takes a writable
// pointer, although the packer is used here for reading.
void Apply(Human_Client* h, const std::vector<uint8_t>& bytes) {
  BitPacker in;
  in.Init(const_cast<uint8_t*>(bytes.data()), int32_t(bytes.size()));
  in.quiet = true;
  h->ReadSnapshot(&in);
}

// The entity events the client queued, payloads as the receiver reads them.
struct SentEvent {
  uint32_t entity = 0;
  int32_t event = 0;
  std::vector<uint8_t> payload;
  // Header and payload together, so it can be compared with the 512-byte limit on a message, while
  // payload starts after the header.
  int32_t size = 0;  // the whole message
};

// Walks the queue without removing anything. The client of a fixture lives through the whole test,
// so tests that loop over cases must release the queue first, or the messages of earlier cases
// turn up again here.
std::vector<SentEvent> SentEvents(GameClient* client) {
  std::vector<SentEvent> list;
  auto& q = client->connection.reliableQueue;
  for (int32_t i = 0; i < q.Count(); ++i) {
    if (q[i]->type != 0) continue;
    // The reader is a copy of the queued packer, set back to the start over the same bytes.
    // BytesUsed has to be taken before Init, since it tells how much the writer filled.
    BitPacker in = q[i]->payload;
    const int32_t size = in.BytesUsed();
    in.Init(in.data, size);
    SentEvent e;
    e.entity = in.ReadBits(Entity_Common::kEventIdBits);
    e.event = int32_t(in.ReadBits(Entity_Common::kEventNumberBits));
    // Copies no bytes. It matters for where it leaves the reader: the payload is cut from bytePos
    // right after it, behind the id and event number that were read as bits.
    in.ReadBytes(nullptr, 0);
    e.payload.assign(in.data + in.bytePos, in.data + size);
    e.size = size;
    list.push_back(e);
  }
  return list;
}

// Parses with the same PlanPath reader that Receive's messages go through, and returns false when
// the payload doesn't parse. Callers assert on the result before they look at the edit's fields.
bool ReadEdit(const SentEvent& e, PlanPath::sPathEdit& edit) {
  BitPacker in;
  in.Init(const_cast<uint8_t*>(e.payload.data()), int32_t(e.payload.size()));
  in.quiet = true;
  return PlanPath::ReadPathEdit(&in, edit);
}

// Writes an edit and hands it directly to the human's event handler, as if player 2 had sent it.
// No CheckPathEdit runs on the way, so edits that don't fit the local path reach the handler too.
void Receive(Human_Client* h, const PlanPath::sPathEdit& edit, uint32_t sender = 2) {
  uint8_t buffer[70000];
  BitPacker out;
  out.Init(buffer, sizeof(buffer));
  PlanPath::WritePathEdit(&out, edit);
  BitPacker in;
  in.Init(buffer, out.BytesUsed());
  in.quiet = true;
  h->Net_OnEntityEvent(sender, Human_Client::EVENT_PATH_EDIT, 0, &in);
}

// Points run along x one unit apart from x0, at z = 1. With a different x0 for each edit (50, 100,
// 200), the x of a point tells later which edit it came from and which point of it it was.
PlanPath::sPathEdit Edit(int32_t mode, uint32_t start, uint32_t count, int32_t points, float x0 = 0.0f) {
  PlanPath::sPathEdit e;
  e.mode = mode;
  e.start = start;
  e.count = count;
  for (int32_t i = 0; i < points; ++i) e.points.Add(Vector3(x0 + float(i), 0, 1));
  return e;
}

// Points lie 0.25 apart on x, so point i is at x = i / 4: point 4 at x = 1, point 16 at x = 4,
// point 24 at x = 6. The points go straight into p.path, so the bounds are updated by hand
// afterwards.
void StraightPath(PlannedPath& p, int32_t n, float z = 0.0f) {
  p.Clear();
  for (int32_t i = 0; i < n; ++i) p.path.AddPoint(Vector3(float(i) * 0.25f, 0, z));
  p.UpdateBounds(0);
}

// A client whose connection takes what it queues.
class HumanPaths : public ClientFixture {
 protected:
  // The base SetUp has to run first, because the client whose connection is changed here belongs
  // to that fixture.
  void SetUp() override {
    ClientFixture::SetUp();
    client->connection.state = GameClient::CONNECTION_CONNECTED;
  }
};

}  // namespace

// Each case writes one record and applies it to a fresh human, so no value carries over from the
// case before. The presentation vector is the same in all of them, which shows that the command
// alone decides whether it is kept.
TEST(HumanClientSnapshot, ReadsTheServersRecordInTheClientsTerms) {
  struct Case {
    const char* what;
    int32_t command;
    // Subtracted from the template's 100 health, and signed: 35 gives 65, and -25 gives 125.
    int32_t missing;
    bool hasItem;
    int32_t slot;
    // Two counts in one number, projectiles in the upper 16 bits and rounds in the lower: (2 <<
    // 16) | 30 must arrive as 30 rounds and 2 projectiles.
    int32_t count;
    uint32_t target;
    // expected
    int32_t command_;
    bool params_;
    float health_;
    int32_t rounds_, projectiles_;
    uint32_t target_;
  };
  const Case cases[] = {
      {"throw carries its vector", 2, 0, false, 0, 0, 0, 2, true, 100, 0, 0, 0},
      {"door opening carries its vector", 4, 0, false, 0, 0, 0, 4, true, 100, 0, 0, 0},
      {"reload carries none", 9, 0, false, 0, 0, 0, 9, false, 100, 0, 0, 0},
      // Read signed (unsigned it would be a body): a heal stands above the template's.
      {"healed above the template", 30, -25, false, 0, 0, 0, 30, false, 125, 0, 0, 0},
      {"hurt", 30, 35, false, 0, 0, 0, 30, false, 65, 0, 0, 0},
      {"rounds and projectiles", 30, 0, true, 1, (2 << 16) | 30, 12, 30, false, 100, 30, 2, 12},
      {"command 31 is none", 31, 0, false, 0, 0, 0, 30, false, 100, 0, 0, 0},
      {"target past the id range", 30, 0, false, 0, 0, 5000, 30, false, 100, 0, 0, 0},
  };
  for (const Case& c : cases) {
    HumanTemplate t;
    HumanPtr h = MakeHuman(&t);
    sHumanSnapshotState s;
    s.aimAngle = 0.5f;
    s.headAngle = -0.25f;
    s.controllerMask = 5;
    s.headCommand = c.command;
    s.presentation = Vector3(1, 2, 3);
    s.missingHealth = c.missing;
    s.hasItem = c.hasItem;
    s.itemSlot = c.slot;
    s.itemCount = c.count;
    // A target of 0 in the table stands for a record without a target, so the flag is derived from
    // the id.
    s.hasBrainTarget = c.target != 0;
    s.brainTargetId = c.target;
    s.crouched = true;
    s.pathIndex = 17;
    Apply(h.get(), Record(s));
    SCOPED_TRACE(c.what);
    EXPECT_EQ(h->command, c.command_);
    // This pair leaves no third outcome: commandParams is either the vector sent or the invalid
    // point, so a half-read or zeroed vector fails.
    EXPECT_EQ(h->commandParams == Vector3(1, 2, 3), c.params_);
    EXPECT_EQ(IsInvalidPoint(h->commandParams), !c.params_);
    EXPECT_FLOAT_EQ(h->health, c.health_);
    EXPECT_EQ(h->inventory[c.slot].rounds, c.rounds_);
    EXPECT_EQ(h->inventory[c.slot].projectiles, c.projectiles_);
    EXPECT_EQ(h->aimTarget, c.target_);
    EXPECT_EQ(h->controllerMask, 5u);
    EXPECT_TRUE(h->crouched);
    EXPECT_EQ(h->reachedIndex, 17);
    // Facing from the server's aim, aim from its head; current = previous = target.
    EXPECT_NEAR(h->facing.x, std::cos(0.5f), 1e-6f);
    EXPECT_NEAR(h->facing.z, std::sin(0.5f), 1e-6f);
    EXPECT_NEAR(h->aim.z, std::sin(-0.25f), 1e-6f);
    EXPECT_EQ(h->previousFacing, h->targetFacing);
  }
}

// One human takes all these records in turn, so each step is judged against the state the good
// record left: health 100 - 20 = 80 and the facing of aimAngle 1.
TEST(HumanClientSnapshot, HostileRecordsNeitherCrashNorWritePastTheInventory) {
  HumanTemplate t;
  HumanPtr h = MakeHuman(&t);
  sHumanSnapshotState s;
  s.aimAngle = 1.0f;
  s.missingHealth = 20;
  Apply(h.get(), Record(s));
  const Vector3 facing = h->facing;

  // Slots 13 to 15 name no inventory entry.
  for (int32_t slot = 13; slot <= 15; ++slot) {
    s.hasItem = true;
    s.itemSlot = slot;
    s.itemCount = 99;
    Apply(h.get(), Record(s));
    // Checks all entries and not just the last one, so a slot number that was wrapped or clamped
    // into the array would show up as 99 rounds somewhere.
    for (const auto& entry : h->inventory) EXPECT_EQ(entry.rounds, 0);
  }
  // A facing that is not finite keeps the facing.
  s.aimAngle = NAN;
  Apply(h.get(), Record(s));
  EXPECT_EQ(h->facing, facing);

  // A record cut short applies nothing of the human's fields.
  Client_ForgetLoggedFaults();  // a test before may have told a short record within the second
  nettest::LogCapture log;
  // The angle is made finite again so that the missing bytes are the record's only fault. Had it
  // been applied, health would be 10; the 80 from earlier shows that nothing of it was.
  s.aimAngle = 1.0f;
  s.missingHealth = 90;
  std::vector<uint8_t> bytes = Record(s);
  bytes.resize(bytes.size() - 4);
  Apply(h.get(), bytes);
  EXPECT_FLOAT_EQ(h->health, 80.0f);
  EXPECT_TRUE(log.Has("cut short"));
}

// A host's values past what the trooper's template allows, held to it; the
// frames after them (body turn, animation, the render transforms that grow a
// living human) run on the held values. Under the sanitizers a value that got
// through (a health past the int range) stops the test.
class HumanRecordsInTheHouse : public SampleHouse {};

// Expected values are computed from the shipped template, so the test holds when the trooper's
// numbers are tuned. Each case checks three things: the held value, whether a line was logged, and
// that two frames run on the result with finite transforms.
TEST_F(HumanRecordsInTheHouse, ValuesPastTheTemplateAreHeldToItAndTheFrameRunsOnThem) {
  const auto* t = dynamic_cast<const Human_Template*>(g_ObjectLibrary->FindEntity(Utils::HashName("Trooper Assaulter")));
  ASSERT_NE(t, nullptr);
  const float top = float(t->health);
  const float lowest = float(HumanSnapshot::kLowestHealth);
  // The larger of the two mobility values is taken whichever field holds it, scaled by 0.001 to
  // the unit moveSpeed and turnRate are compared in.
  const float fastest = std::fmax(t->mobility.moveSpeedMin, t->mobility.moveSpeedMax) * 0.001f;
  const float quickest = std::fmax(t->mobility.turnSpeedMin, t->mobility.turnSpeedMax) * 0.001f;
  // With a zero here, a speed held to the maximum could not be told from one held to zero, and the
  // cases below would prove less than they say.
  ASSERT_GT(top, 1.0f);
  ASSERT_GT(fastest, 0.0f);
  ASSERT_GT(quickest, 0.0f);
  struct Case {
    const char* what;
    int32_t missing;
    float speed, turn;
    int32_t path;
    uint32_t poi;
    // expected
    float health_, speed_, turn_;
    int32_t path_;
    bool logged_;
  };
  // The health range is closed at both ends. Missing top + 100 gives -100, the lowest, with no log
  // line, while top + 101 is held there and logged. Missing -top gives twice the template
  // silently, and one more is logged. Near -2^31 the plain int subtraction would overflow, so the
  // held result matters most there. Speeds that are negative or not a number become 0.
  const Case cases[] = {
      {"as the server sends it", 35, fastest / 2, quickest / 2, 17, 0, top - 35, fastest / 2, quickest / 2, 17, false},
      {"a body at the lowest", int32_t(top) + 100, 0, 0, 0, 0, lowest, 0, 0, 0, false},
      {"healed above the template", -25, 0, 0, 0, 0, top + 25, 0, 0, 0, false},
      {"healed to twice the template", -int32_t(top), 0, 0, 0, 0, 2 * top, 0, 0, 0, false},
      {"healed past the ceiling", -int32_t(top) - 1, 0, 0, 0, 0, 2 * top, 0, 0, 0, true},
      {"missing health near -2^31", INT32_MIN, 0, 0, 0, 0, 2 * top, 0, 0, 0, true},
      {"missing health near 2^31", INT32_MAX, 0, 0, 0, 0, lowest, 0, 0, 0, true},
      {"missing health just past the lowest", int32_t(top) + 101, 0, 0, 0, 0, lowest, 0, 0, 0, true},
      {"speeds at the float limit", 0, FLT_MAX, FLT_MAX, 0, 0, top, fastest, quickest, 0, true},
      {"speeds below zero", 0, -1.0f, -FLT_MAX, 0, 0, top, 0, 0, 0, true},
      {"speeds not a number", 0, NAN, NAN, 0, 0, top, 0, 0, 0, true},
      {"path progress past any path", 0, 0, 0, INT32_MAX, 0, top, 0, 0, sPath::kMaxPoints, true},
      {"path progress below zero", 0, 0, 0, -5, 0, top, 0, 0, 0, true},
      {"a POI past the entity ids", 0, 0, 0, 0, 0xFFFFFFFFu, top, 0, 0, 0, true},
  };
  // Turned a quarter about the height axis: the body has a turn to make.
  const Quaternion turned(0.0f, std::sin(0.7853982f), 0.0f, std::cos(0.7853982f));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entity_Client* e = client->CreateEntity("Trooper Assaulter", nullptr, true);
    ASSERT_NE(e, nullptr);
    // The transform is set before Init and matches the position in the record below, so the only
    // movement left for the frames is the turn of the body.
    e->SetTransform(1.0f, Vector3(1.0f, 0.0f, 1.0f), Matrix3());
    e->Init();
    auto* h = static_cast<Human_Client*>(e);
    // The body's transform is read through renderInstances[0] further down, so a human without
    // render instances has to stop the test here.
    ASSERT_GT(h->renderInstances.Count(), 0);
    sHumanSnapshotState s;
    s.missingHealth = c.missing;
    s.speed = c.speed;
    s.turnSpeed = c.turn;
    s.pathIndex = c.path;
    s.poiId = c.poi;
    // Faults are told at most once a second, and the cases run faster than that. Without
    // forgetting them, a later case's line would be held back and its logged_ check would fail.
    Client_ForgetLoggedFaults();
    nettest::LogCapture log;
    Apply(h, Record(s, Vector3(1.0f, 0.0f, 1.0f), false, turned));
    EXPECT_FLOAT_EQ(h->health, c.health_);
    EXPECT_FLOAT_EQ(h->moveSpeed, c.speed_);
    EXPECT_FLOAT_EQ(h->turnRate, c.turn_);
    EXPECT_EQ(h->reachedIndex, c.path_);
    // Zero is right for the whole table: the cases without a POI send 0, and the one past the
    // entity ids must fall back to it.
    EXPECT_EQ(h->poiId, 0u);
    EXPECT_EQ(log.Has("out of range, held in range"), c.logged_);
    // A paused frame (0 ms) and a running one.
    h->Update(0);
    h->Update(16);
    EXPECT_TRUE(std::isfinite(h->bodyForward.x) && std::isfinite(h->bodyForward.z));
    const RenderInstance3D* body = g_GameRenderer->GetRenderInstance(h->renderInstances[0]);
    ASSERT_NE(body, nullptr);
    for (float v : body->transform.m) EXPECT_TRUE(std::isfinite(v));
    // The client created this entity, so it is marked for removal and not freed here, unlike the
    // humans of MakeHuman, which their unique_ptr owns.
    h->markedForDeletion = true;
  }
}

// Two templates start on different sides: the concealed one shows "Unknown", the open one "Alpha".
// Both then get a record with the bit off. If the identity followed the bit's value and not its
// change, the open human would turn into "Unknown" at that point.
TEST(HumanClientSnapshot, IdentityFollowsOnlyAChangeOfTheRevealedBit) {
  HumanTemplate concealed;
  concealed.isConcealed = true;
  HumanTemplate open;
  HumanPtr a = MakeHuman(&concealed);
  HumanPtr b = MakeHuman(&open);
  EXPECT_STREQ(a->identity.name.name, "Unknown");
  EXPECT_STREQ(b->identity.name.name, "Alpha");

  sHumanSnapshotState s;
  Apply(a.get(), Record(s));
  Apply(b.get(), Record(s));
  // The bit never changed: both keep what their templates chose.
  EXPECT_STREQ(a->identity.name.name, "Unknown");
  EXPECT_STREQ(b->identity.name.name, "Alpha");

  s.revealed = true;
  Apply(a.get(), Record(s));
  EXPECT_STREQ(a->identity.name.name, "Alpha");
  s.revealed = false;
  Apply(a.get(), Record(s));
  EXPECT_STREQ(a->identity.name.name, "Unknown");
}

// Each case reveals the human, sends a loadout, then flips the revealed bit. A name or portrait
// the loadout leaves out is filled from the template, and a loadout with neither leaves the human
// following the bit as before.
TEST(HumanClientSnapshot, ALoadoutsNameAndFaceReplaceTheTemplatesForGood) {
  HumanTemplate t;
  Utils::CopyString(t.id.portrait, int(sizeof(t.id.portrait)), "data/textures/portraits/template.dds");
  constexpr const char* kFace = "data/textures/portraits/okafor.dds";
  struct Case {
    const char* what;
    const char* name;
    const char* portrait;
    const char* wantName;
    const char* wantPortrait;
  };
  const Case cases[] = {
      {"a roster trooper", "Okafor", kFace, "Okafor", kFace},
      {"a name without a face", "Okafor", "", "Okafor", "data/textures/portraits/template.dds"},
      {"neither", "", "", "Alpha", "data/textures/portraits/template.dds"},
  };
  for (const Case& c : cases) {
    HumanPtr h = MakeHuman(&t);
    sHumanSnapshotState s;
    // The human is already revealed when the loadout arrives, so the template's open identity is
    // in place. The first pass of the loop below therefore repeats the bit unchanged, and the next
    // two flip it off and on.
    s.revealed = true;
    Apply(h.get(), Record(s));
    uint8_t buffer[512];
    BitPacker out;
    out.Init(buffer, sizeof(buffer));
    sTrooperLoadout loadout;
    loadout.name.Set(c.name);
    // The portrait path travels in the loadout's text field.
    Utils::CopyString(loadout.text, sTrooperLoadout::kTextSize, c.portrait);
    loadout.xp = 700;
    Gameplay_WriteLoadout(&out, loadout);
    BitPacker in;
    in.Init(buffer, out.BytesUsed());
    in.quiet = true;
    h->Net_OnEntityEvent(1, Human_Client::EVENT_LOADOUT, 0, &in);
    EXPECT_EQ(h->loadoutXp, 700) << c.what;
    // The bit flipping back and forth afterwards changes nobody who was
    // named; the others still follow their template.
    const bool named = c.name[0] || c.portrait[0];
    for (bool revealed : {true, false, true}) {
      s.revealed = revealed;
      Apply(h.get(), Record(s));
      const char* name = named || revealed ? c.wantName : "Unknown";
      EXPECT_STREQ(h->identity.name.name, name) << c.what << " " << revealed;
      // The hash has to change together with the name; a name copied without its hash would pass
      // the check above and fail here.
      EXPECT_EQ(h->identity.name.hash, Utils::HashName(name)) << c.what;
      EXPECT_STREQ(h->identity.portrait, named || revealed ? c.wantPortrait : "")
          << c.what << " " << revealed;
    }
  }
}

// The server tells whom a person follows (0: nobody); a message too short
// for the id leaves the leader he had and is told in a line.
TEST(HumanClientEvents, TheLeaderEventNamesWhomHeFollowsAndOneCutShortChangesNothing) {
  HumanTemplate t;
  HumanPtr h = MakeHuman(&t);
  // All four bytes of the id are in the buffer, and only the length given to the reader is short.
  // A handler that read on past the end would therefore find the complete id and set it, which the
  // test would notice.
  auto leader = [&](uint32_t id, int32_t bytes) {
    uint8_t buffer[8] = {};
    BitPacker out;
    out.Init(buffer, sizeof(buffer));
    out.WriteBits(id, 32);
    BitPacker in;
    in.Init(buffer, bytes);
    in.quiet = true;
    h->Net_OnEntityEvent(1, Human_Client::EVENT_LEADER, 0, &in);
  };
  struct Case {
    const char* what;
    uint32_t id;
    int32_t bytes;
    uint32_t want;
  };
  // The order of the rows matters, because one human goes through all of them. After a short
  // message, want is whatever the row before left: 0x12345678 after the first row, and 0 after
  // "follows nobody".
  const Case cases[] = {
      {"follows 0x12345678", 0x12345678u, 4, 0x12345678u},
      {"three bytes of another", 0x9ABCDEF0u, 3, 0x12345678u},
      {"no bytes", 0u, 0, 0x12345678u},
      {"follows nobody", 0u, 4, 0u},
      {"one byte of another", 0x12345678u, 1, 0u},
  };
  for (const Case& c : cases) {
    Client_ForgetLoggedFaults();  // short messages are told once a second
    nettest::LogCapture log;
    leader(c.id, c.bytes);
    EXPECT_EQ(h->leaderId, c.want) << c.what;
    EXPECT_EQ(log.Count("leader of human 7 cut short"), c.bytes < 4 ? 1 : 0) << c.what;
  }
}

// The change from seen to hidden starts the fade at 1, so each round applies a visible record
// before a hidden one. At half a unit per second, 1000 ms leave 0.5 and 2000 ms leave 0. In the
// second round 100 ms leave it above 0, and being seen again ends it on the next update without
// waiting for the rest.
TEST_F(ClientFixture, FadeOutFallsToZeroInTwoSecondsOrAtOnceWhenSeenAgain) {
  HumanTemplate t(HUMAN_BADGUY);
  HumanPtr h = MakeHuman(&t);
  sHumanSnapshotState s;
  Apply(h.get(), Record(s, Vector3(), false));
  Apply(h.get(), Record(s, Vector3(), true));
  EXPECT_EQ(h->fadeOut, 1.0f);
  h->dirty = false;
  h->Update(1000);
  EXPECT_NEAR(h->fadeOut, 0.5f, 1e-6f);
  h->Update(1000);
  EXPECT_EQ(h->fadeOut, 0.0f);

  Apply(h.get(), Record(s, Vector3(), false));
  Apply(h.get(), Record(s, Vector3(), true));
  h->Update(100);
  EXPECT_GT(h->fadeOut, 0.0f);
  Apply(h.get(), Record(s, Vector3(), false));
  h->Update(16);
  EXPECT_EQ(h->fadeOut, 0.0f);
}

TEST_F(ClientFixture, InitReportsMissingBonesOnceAndSetsTheVoiceRange) {
  nettest::LogCapture log;
  HumanTemplate hostage(HUMAN_HOSTAGE);
  HumanTemplate guard(HUMAN_BADGUY);
  HumanPtr a = MakeHuman(&hostage, 8);
  a->Init();
  EXPECT_FALSE(a->controlled);
  HumanPtr b = MakeHuman(&guard, 9);
  HumanPtr c = MakeHuman(&guard, 10);
  b->Init();
  c->Init();
  // The guards share one template and the hostage has his own, so three humans without bones must
  // give two lines: one per template, not one per human.
  EXPECT_EQ(b->voiceMaxDistance, 25.0f);
  // No skeleton: one line per template, and the human carries on.
  EXPECT_EQ(log.Count("doesn't have bones in its base .cvm model"), 2);
  c->Update(16);

  HumanTemplate trooper;
  HumanPtr d = MakeHuman(&trooper, 11);
  d->Init();
  EXPECT_TRUE(d->controlled);
  EXPECT_EQ(d->mainPath.maxPoints, Human_Client::kMainRibbonPoints);
  EXPECT_EQ(d->insertPath.maxPoints, Human_Client::kInsertRibbonPoints);
}

// An extension near either end cuts the path and is sent at once, while a detour in the middle
// stays local until it is committed. The table probes the limit on 40 points: index 25 is 15 from
// the end and extends, index 24 is 16 away and detours, unless the reached point is 10, which puts
// it 14 ahead.
TEST_F(HumanPaths, BeginPathEditExtendsNearTheEndsAndDetoursInTheMiddle) {
  struct Case {
    int32_t index, reached;
    int32_t mode;
    bool sends;
  };
  const Case cases[] = {
      {40 - 15, 0, Human_Client::PATHEDIT_EXTEND, true},   // within 15 of the end
      {40 - 16, 0, Human_Client::PATHEDIT_DETOUR, false},  // 24 points past the reached one
      {40 - 16, 10, Human_Client::PATHEDIT_EXTEND, true},  // within 15 after the reached point
      {39, 0, Human_Client::PATHEDIT_EXTEND, false},       // at the last point: no cut
  };
  for (const Case& c : cases) {
    client->ReleaseSentMessages(&client->connection.reliableQueue, client->connection.reliableQueue.Count());
    HumanTemplate t;
    HumanPtr h = MakeHuman(&t);
    StraightPath(h->mainPath, 40);
    h->reachedIndex = c.reached;
    h->BeginPathEdit(3.0f, 3.0f, c.index);
    SCOPED_TRACE(c.index);
    EXPECT_EQ(h->pathEditMode, c.mode);
    const std::vector<SentEvent> sent = SentEvents(client);
    ASSERT_EQ(sent.size(), c.sends ? 1u : 0u);
    if (c.mode == Human_Client::PATHEDIT_DETOUR) {
      EXPECT_EQ(h->spliceStart, c.index);
      // The far end of the splice isn't known when a detour begins; CommitPathEdit looks for it
      // once the detour's last point is given.
      EXPECT_EQ(h->spliceEnd, Human_Client::kSpliceUnknown);
      EXPECT_EQ(h->insertPath.ControlPointCount(), 1);
      EXPECT_EQ(h->mainPath.Count(), 40);
    }
    if (c.sends) {
      PlanPath::sPathEdit edit;
      ASSERT_TRUE(ReadEdit(sent[0], edit));
      EXPECT_EQ(edit.mode, PlanPath::sPathEdit::MODE_TRUNCATE);
      EXPECT_EQ(edit.start, uint32_t(c.index));
      // A truncation's start is the number of points kept. Cutting at 25 keeps points 0 to 24, and
      // the clicked point takes index 25, which leaves 26 points.
      ASSERT_EQ(edit.points.Count(), 1);
      EXPECT_EQ(edit.points[0], Vector3(3, 0, 3));
      EXPECT_EQ(h->mainPath.Count(), c.index + 1);
      EXPECT_EQ(sent[0].entity, 7u);
    }
  }
  // A cut onto the point before it adds nothing.
  client->ReleaseSentMessages(&client->connection.reliableQueue, client->connection.reliableQueue.Count());
  HumanTemplate t;
  HumanPtr h = MakeHuman(&t);
  StraightPath(h->mainPath, 10);
  // Keeps points 0 to 4. The new point would lie 0.005 from point 4, too close to be worth a
  // segment, so it is dropped on both sides: the message carries count 0 and the local path ends
  // with 5 points.
  h->Net_TruncatePath(5, 1.0f + 0.005f, 0.0f);  // point 4 is at x = 1
  PlanPath::sPathEdit edit;
  ASSERT_TRUE(ReadEdit(SentEvents(client).at(0), edit));
  EXPECT_EQ(edit.count, 0u);
  EXPECT_EQ(h->mainPath.Count(), 5);
}

// Sends 8000 points once as the main path and once as a pending detour, then rebuilds the path the
// way a receiver would. The messages must follow each other without gap or overlap, because each
// one's start has to be within what the receiver already holds.
TEST_F(HumanPaths, ALongPathGoesInMessagesTheServerReadsAndAppliesAlike) {
  for (bool insert : {false, true}) {
    client->ReleaseSentMessages(&client->connection.reliableQueue, client->connection.reliableQueue.Count());
    HumanTemplate t;
    HumanPtr h = MakeHuman(&t);
    PlannedPath path;
    StraightPath(path, 8000, 2.0f);
    // Set before sending because a pending detour carries it as its holdIndex, which is checked in
    // each message of the insert pass.
    h->spliceStart = 3;
    h->Net_SendPath(path, 0, 8000, 0, nullptr, insert);
    const std::vector<SentEvent> sent = SentEvents(client);
    ASSERT_GT(sent.size(), 1u);

    // The server's copy, built from what it reads, equals the path sent.
    sPath server;
    uint32_t next = 0;
    for (const SentEvent& e : sent) {
      EXPECT_LE(e.size, 512);
      EXPECT_EQ(e.event, Human_Client::EVENT_PATH_EDIT);
      PlanPath::sPathEdit edit;
      ASSERT_TRUE(ReadEdit(e, edit));
      const char* why = nullptr;
      // Checked against the server's length so far, not the final one, so a message sent ahead of
      // its turn would be refused here.
      EXPECT_TRUE(PlanPath::CheckPathEdit(edit, server.Count(), server.Count(), &why)) << why;
      EXPECT_EQ(edit.mode, insert ? PlanPath::sPathEdit::MODE_SET_PENDING : PlanPath::sPathEdit::MODE_SET);
      EXPECT_EQ(edit.start, next);
      if (insert) {
        EXPECT_EQ(edit.holdIndex, 3u);
      }
      next += uint32_t(edit.points.Count());
      server.Resize(int32_t(edit.start) + edit.points.Count());
      for (int32_t i = 0; i < edit.points.Count(); ++i) server.points[int32_t(edit.start) + i] = edit.points[i];
    }
    EXPECT_EQ(next, 8000u);
    ASSERT_EQ(server.Count(), 8000);
    // Samples nine points, from 0 to 7976. The lengths and starts checked above already rule out
    // lost or doubled points.
    for (int32_t i = 0; i < 8000; i += 997) EXPECT_EQ(server.points[i], path.Point(i));
  }
}

// The main path runs along z = 0 and the detour starts beside point 16, which is more than 15 from
// both the reached point and the end. Ending at (6, 0) touches the path at point 24, so the splice
// ends at 25. Ending 0.2 to the side doesn't touch it, and the end stays unknown.
TEST_F(HumanPaths, CommittingADetourFindsItsSpliceEndOrKeepsItUnknown) {
  struct Case {
    float endZ;  // the detour ends here, x = 6
    int32_t spliceEnd;
  };
  // The splice ends at the end of the main-path segment the detour meets (x = 6 is point 24).
  const Case cases[] = {{0.0f, 25}, {0.2f, Human_Client::kSpliceUnknown}};
  for (const Case& c : cases) {
    client->ReleaseSentMessages(&client->connection.reliableQueue, client->connection.reliableQueue.Count());
    HumanTemplate t;
    HumanPtr h = MakeHuman(&t);
    StraightPath(h->mainPath, 60);
    h->BeginPathEdit(4.0f, 1.0f, 16);
    ASSERT_EQ(h->pathEditMode, Human_Client::PATHEDIT_DETOUR);
    h->CommitPathEdit(6.0f, c.endZ);
    EXPECT_EQ(h->spliceEnd, c.spliceEnd);
    const std::vector<SentEvent> sent = SentEvents(client);
    // Beginning the detour sent nothing, so the commit's message is the only one, and it carries
    // the whole insert path.
    ASSERT_EQ(sent.size(), 1u);
    PlanPath::sPathEdit edit;
    ASSERT_TRUE(ReadEdit(sent[0], edit));
    EXPECT_EQ(edit.mode, PlanPath::sPathEdit::MODE_SET_PENDING);
    EXPECT_EQ(edit.points.Count(), h->insertPath.Count());
    // The plan's end is the detour's last point, even though the main path itself goes on to x =
    // 14.75.
    EXPECT_NEAR(h->GetPlanEndPoint().x, 6.0f, 1e-5f);
    EXPECT_NEAR(h->GetPlanEndPoint().z, c.endZ, 1e-5f);
  }
}

// The edits build on each other, so the order matters: set 10 points, cut to 7, add and drop a
// detour, splice one in, then splice one without an end. The last part sends edits that don't fit,
// and the 8 points must survive them.
TEST(HumanClientPath, ReceivedEditsOfEveryModeLandOnTheirPaths) {
  HumanTemplate t;
  HumanPtr h = MakeHuman(&t);
  h->controllerMask = 15;  // a shared trooper: another player's edit still applies
  Receive(h.get(), Edit(0, 0, 0, 10));
  ASSERT_EQ(h->mainPath.Count(), 10);
  EXPECT_EQ(h->mainPath.Point(9), Vector3(9, 0, 1));

  Receive(h.get(), Edit(2, 6, 0, 1, 50.0f));  // cut after point 6, then add
  // Points 0 to 5 stay and the new one is point 6, the same count the client's own truncation
  // gives.
  ASSERT_EQ(h->mainPath.Count(), 7);
  EXPECT_EQ(h->mainPath.Point(6), Vector3(50, 0, 1));

  PlanPath::sPathEdit pending = Edit(1, 0, 0, 3, 100.0f);
  pending.holdIndex = 2;
  Receive(h.get(), pending);
  EXPECT_EQ(h->pathEditMode, Human_Client::PATHEDIT_DETOUR);
  EXPECT_EQ(h->insertPath.Count(), 3);

  Receive(h.get(), Edit(3, 0, 0, 0));
  EXPECT_EQ(h->pathEditMode, Human_Client::PATHEDIT_NONE);
  EXPECT_EQ(h->insertPath.Count(), 0);

  // The detour has to be sent again, since the clear before it emptied the insert path. In the
  // commit that follows, start 2 and count 5 are the first point replaced and the first one kept
  // after the detour.
  Receive(h.get(), pending);
  Receive(h.get(), Edit(4, 2, 5, 0));  // points 2..4 give way to the detour's 3
  EXPECT_EQ(h->pathEditMode, Human_Client::PATHEDIT_NONE);
  EXPECT_EQ(h->insertPath.Count(), 0);
  ASSERT_EQ(h->mainPath.Count(), 7 - 3 + 3);
  EXPECT_EQ(h->mainPath.Point(2), Vector3(100, 0, 1));
  EXPECT_EQ(h->mainPath.Point(5), Vector3(5, 0, 1));

  // A detour that never met the path again (the sender's end 99999) replaces the rest of it.
  Receive(h.get(), Edit(1, 0, 0, 3, 200.0f));
  Receive(h.get(), Edit(4, 5, Human_Client::kSpliceUnknown, 0));
  EXPECT_EQ(h->pathEditMode, Human_Client::PATHEDIT_NONE);
  EXPECT_EQ(h->insertPath.Count(), 0);
  // Points 0 to 4 stay, the three detour points follow, and old points 5 and 6 are gone. Point 4
  // at x = 102 is the last point of the first detour.
  ASSERT_EQ(h->mainPath.Count(), 5 + 3);
  EXPECT_EQ(h->mainPath.Point(4), Vector3(102, 0, 1));
  EXPECT_EQ(h->mainPath.Point(5), Vector3(200, 0, 1));
  EXPECT_EQ(h->mainPath.Point(7), Vector3(202, 0, 1));

  // Out of reach of the local path: dropped with a line, the paths untouched.
  nettest::LogCapture log;
  Receive(h.get(), Edit(0, 50, 0, 2));
  EXPECT_TRUE(log.Has("start beyond the path"));
  Receive(h.get(), pending);
  Receive(h.get(), Edit(4, 9, 9, 0));  // a splice that starts past the path
  // The path has 8 points, so a splice at 9 has nothing to attach to. Checking the last point as
  // well as the count shows that the pending detour wasn't appended either.
  EXPECT_EQ(h->mainPath.Count(), 8);
  EXPECT_EQ(h->mainPath.Point(7), Vector3(202, 0, 1));
  uint8_t junk[3] = {0xFF, 0xFF, 0xFF};
  BitPacker in;
  in.Init(junk, 3);
  in.quiet = true;
  h->Net_OnEntityEvent(2, Human_Client::EVENT_PATH_EDIT, 0, &in);
  EXPECT_EQ(h->mainPath.Count(), 8);
}

TEST(HumanClientPath, NearAPathIndexWithinTheBodysReach) {
  HumanTemplate t;
  HumanPtr h = MakeHuman(&t);
  StraightPath(h->mainPath, 20);  // 0.25 m apart
  h->localBoundsMin = Vector3(-0.4f, 0, -0.3f);
  h->localBoundsMax = Vector3(0.4f, 1.8f, 0.3f);  // budget 0.705 x 0.8 = 0.564
  h->reachedIndex = 5;
  struct {
    int32_t index;
    bool near;
  } const cases[] = {{3, true}, {6, true}, {8, true}, {9, false}, {20, false}, {-1, false}};
  // At 0.25 a step, the budget of 0.564 covers two steps and part of a third, and that part still
  // counts: from 5, index 8 is near and 9 isn't. Index 3 shows that points behind count too. Index
  // 20 is one past the last point, so it and -1 must give false without being looked up.
  for (const auto& c : cases) EXPECT_EQ(h->IsNearPathIndex(c.index), c.near) << c.index;
}

// Writes a human with two traits changed and reads it into a second one made from the same
// template. The traits left out of the XML are those equal to the template's, which the reading
// side already has.
TEST(HumanClientXML, PlacementKeepsItsValuesAndOnlyTheTraitsThatDiffer) {
  HumanTemplate t;
  HumanPtr h = MakeHuman(&t);
  h->roamRange = 7.5f;
  h->needsRescue = true;
  h->traits.chanceToAmbush = 0.9f;
  h->traits.stopsToShoot = true;
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* e = doc.NewElement("Entity");
  doc.InsertEndChild(e);
  h->SerializeXMLWrite(e);
  const tinyxml2::XMLElement* own = e->FirstChildElement("Human");
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(own->Attribute("roamRange"), "7.500000");
  const tinyxml2::XMLElement* traits = own->FirstChildElement("Traits");
  ASSERT_NE(traits, nullptr);
  EXPECT_NE(traits->Attribute("chanceToAmbush"), nullptr);
  EXPECT_NE(traits->Attribute("stopsToShoot"), nullptr);
  EXPECT_EQ(traits->Attribute("chanceToInvestigate"), nullptr);
  EXPECT_EQ(traits->Attribute("executionCooldownMs"), nullptr);

  HumanPtr copy = MakeHuman(&t, 8);
  copy->SerializeXMLRead(e);
  EXPECT_EQ(copy->roamRange, 7.5f);
  EXPECT_TRUE(copy->needsRescue);
  EXPECT_FLOAT_EQ(copy->traits.chanceToAmbush, 0.9f);
  EXPECT_TRUE(copy->traits.stopsToShoot);

  // Traits as the template has them write no "Traits" child.
  tinyxml2::XMLElement* plain = doc.NewElement("Entity");
  doc.InsertEndChild(plain);
  // The temporary human lives until the end of this statement, which is long enough, because the
  // element belongs to the document.
  MakeHuman(&t, 9)->SerializeXMLWrite(plain);
  EXPECT_EQ(plain->FirstChildElement("Human")->FirstChildElement("Traits"), nullptr);
}

TEST(HumanClientEditor, TheInspectorShowsTheRowsOfTheHumansType) {
  bm2test::HeadlessImGui imgui;
  // How far the human's panel reaches below the base panel of every entity.
  auto extraHeight = [&](Human_Template* t) {
    HumanPtr h = MakeHuman(t);
    float base = 0.0f, own = 0.0f;
    imgui.Frame([&] {
      ImGui::Begin("base");
      // The qualified name bypasses the override, so this draws the base panel alone.
      h->Entity_Client::DrawEditorProperties();
      base = ImGui::GetCursorPosY();
      ImGui::End();
      ImGui::Begin("human");
      h->DrawEditorProperties();
      own = ImGui::GetCursorPosY();
      ImGui::End();
    });
    return own - base;
  };
  HumanTemplate trooper, vip, hostage(HUMAN_HOSTAGE), civilian(HUMAN_CIVILIAN), guard(HUMAN_BADGUY),
      executioner(HUMAN_BADGUY);
  vip.isVIP = true;
  executioner.executioner = true;
  // A plain trooper adds no rows of his own, so his extra height serves as the zero point. The
  // civilian's single row then gives the unit the other types are measured in.
  const float separator = extraHeight(&trooper);
  EXPECT_EQ(extraHeight(&hostage), separator);
  const float oneRow = extraHeight(&civilian) - separator;
  EXPECT_GT(oneRow, 0.0f);
  EXPECT_EQ(extraHeight(&vip) - separator, oneRow);  // the rescue checkbox
  // The traits: their node and four rows, the execution time a fifth.
  const float traits = extraHeight(&guard) - separator;
  EXPECT_GT(traits, 4 * oneRow);
  EXPECT_EQ(extraHeight(&executioner) - separator, traits + oneRow);
}
