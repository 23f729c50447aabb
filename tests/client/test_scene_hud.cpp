// The HUD pass and the world labels: the rules of the scissor stack, the
// wrap mode, the co-op board, the chat fade and the readout (tables), what
// the pass builds from a real client on the null GL (states, statistics
// from a fake profiler, chat and board lines from remote text, the font
// fallback of a label), action timers on client entities, and the CPU side
// of the pass with many GUI records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client/entities/human_client.h"
#include "client/game_client_effects.h"
#include "client/render/font.h"
#include "client/render/render.h"
#include "client/render/renderfx.h"
#include "client/render/renderinstance.h"
#include "client/render/textureanimation.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/passes/hud_internal.h"
#include "client_test_support.h"
#include "common/entitytemplates/entitytemplate.h"
#include "services/profiler.h"
#include "house_test_support.h"

using namespace cltest;

// ---------------------------------------------------------------------------
// Rules

TEST(HudRules, TheScissorStackHoldsFourAndALastPopSwitchesItOff) {
  struct Step {
    int32_t kind;  // 1 push, -1 pop
    HUD::eScissorChange change;
    int32_t count;
    int32_t topX;  // x of the rectangle on top, -1 none
  } const kSteps[] = {
      {-1, HUD::SCISSOR_OFF, 0, -1},  // a pop with none: off, still nothing
      {1, HUD::SCISSOR_SET, 1, 1},    {1, HUD::SCISSOR_SET, 2, 2},  {1, HUD::SCISSOR_SET, 3, 3},
      {1, HUD::SCISSOR_SET, 4, 4},    {1, HUD::SCISSOR_NONE, 4, 4},  // the 5th push is ignored
      {-1, HUD::SCISSOR_SET, 3, 3},   {-1, HUD::SCISSOR_SET, 2, 2}, {-1, HUD::SCISSOR_SET, 1, 1},
      {-1, HUD::SCISSOR_OFF, 0, -1},  // one left: off
      {1, HUD::SCISSOR_SET, 1, 5},
  };
  HUD::sScissorStack stack;
  int32_t next = 1;
  for (const Step& s : kSteps) {
    SCOPED_TRACE(testing::Message() << "kind " << s.kind << " count " << s.count);
    const int32_t rect[4] = {next, 0, 10, 10};
    const HUD::eScissorChange change = s.kind == 1 ? stack.Push(rect) : stack.Pop();
    if (s.kind == 1 && change == HUD::SCISSOR_SET) ++next;
    EXPECT_EQ(change, s.change);
    EXPECT_EQ(stack.count, s.count);
    EXPECT_EQ(stack.Top() ? stack.Top()[0] : -1, s.topX);
  }
}

TEST(HudRules, OnlyAUnitTextureRangeClampsToTheEdge) {
  struct Case {
    float u, v;
    int32_t wrap;
  } const kCases[] = {
      {1.0f, 1.0f, TEXWRAP_CLAMP_TO_EDGE}, {1.0f + 5e-8f, 1.0f, TEXWRAP_CLAMP_TO_EDGE}, {1.0f, 1.0001f, TEXWRAP_REPEAT},
      {2.0f, 1.0f, TEXWRAP_REPEAT},        {-1.0f, -1.0f, TEXWRAP_CLAMP_TO_EDGE},     {0.5f, 0.5f, TEXWRAP_REPEAT},
  };
  for (const Case& c : kCases) EXPECT_EQ(HUD::WrapModeForRange(c.u, c.v), c.wrap) << c.u << " x " << c.v;
}

TEST(HudRules, ChatLinesStayNearlyOpaqueAndAreGoneAfterAbout20Seconds) {
  struct Case {
    int32_t age;
    float low, high;
  } const kCases[] = {{0, 1.0f, 1.0f}, {15000, 0.94f, 0.95f}, {19990, 0.0f, 0.001f}, {20000, -0.01f, -0.0001f}};
  for (const Case& c : kCases) {
    const float a = HUD::ChatLineAlpha(c.age);
    EXPECT_GE(a, c.low) << c.age;
    EXPECT_LE(a, c.high) << c.age;
  }
}

TEST(HudRules, TheBoardShowsLostDeployingPausedOrPlaying) {
  const uint32_t deploy = 0x200, pause = 0x10;
  struct Case {
    int32_t ping;
    uint32_t flags;
    int32_t slot;
    const char* text;
    uint32_t color;
  } const kCases[] = {
      {999, 0, 0, "", HUD::kStatusRed},
      {900, deploy, 0, "", HUD::kStatusRed},
      {899, deploy << 2, 2, "deploy", HUD::kStatusRed},
      {50, (deploy | pause) << 1, 1, "deploy", HUD::kStatusRed},
      {50, pause << 3, 3, "paused", HUD::kStatusRed},
      {50, pause << 1, 0, "playing", HUD::kPlayingWhite},  // another player's bit
      {50, 0, 2, "playing", HUD::kPlayingWhite},
  };
  for (const Case& c : kCases) {
    const HUD::sBoardStatus s = HUD::BoardStatus(c.ping, c.flags, c.slot);
    EXPECT_STREQ(s.text, c.text) << c.ping << " " << std::hex << c.flags;
    EXPECT_EQ(s.color, c.color) << c.ping;
  }
  EXPECT_EQ(HUD::kStatusRed, 0xFF1D1DC8u);  // (200, 29, 29) with red in the low byte
}

TEST(HudRules, TheReadoutFadesInBetween1Point2And2Point4Metres) {
  EXPECT_FLOAT_EQ(HUD::ReadoutAlpha(1.0f), 0.0f);
  EXPECT_NEAR(HUD::ReadoutAlpha(1.8f), 0.5f, 1e-4f);
  EXPECT_FLOAT_EQ(HUD::ReadoutAlpha(2.4f), 1.0f);
  EXPECT_FLOAT_EQ(HUD::ReadoutAlpha(30.0f), 1.0f);
  EXPECT_FLOAT_EQ(HUD::ReadoutAlpha(std::nanf("")), 0.0f);
}

TEST(HudRules, RemoteTextIsCutOnCharactersAndMalformedBytesAreReplaced) {
  struct Case {
    const char* in;
    int32_t chars;
    const char* out;
  } const kCases[] = {
      {"Commander Longname Jr", 17, "Commander Longnam"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},      // two-byte letters, never half of one
      {"ab\xFF" "c", 17, "ab\xEF\xBF\xBD" "c"},                    // a stray byte
      {"x\xE2\x82", 17, "x\xEF\xBF\xBD"},                          // a sequence cut by the end
      {"%s%n", 17, "%s%n"},
      {"", 17, ""},
  };
  for (const Case& c : kCases) {
    char out[64];
    HUD::CleanRemoteText(c.in, c.chars, out, sizeof(out));
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char tiny[4];
  HUD::CleanRemoteText("\xC3\xA9\xC3\xA9", 17, tiny, sizeof(tiny));
  EXPECT_STREQ(tiny, "\xC3\xA9");  // the buffer ends before a whole character
}

// ---------------------------------------------------------------------------
// A real client on the null GL

namespace {
// A GPU clock the test moves: each timestamp is 1 ms after the last.
struct FakeQueries : IProfilerQuerySource {
  uint32_t next = 1;
  uint64_t stamps[4096] = {};
  uint64_t clock = 0;
  void Create(uint32_t* q, int n) override {
    for (int i = 0; i < n; ++i) q[i] = next++;
  }
  void Delete(const uint32_t*, int) override {}
  void Timestamp(uint32_t q) override { stamps[q % 4096] = (clock += 1000000); }
  uint64_t Result(uint32_t q) override { return stamps[q % 4096]; }
};
}  // namespace

class HudClient : public ClientFixture {
 protected:
  void SetUp() override {
    Profiler_Shutdown();  // no statistics counted by the tests before
    ClientFixture::SetUp();
    ToMenus();
  }
  void TearDown() override {
    Profiler_Shutdown();
    Profiler_SetQuerySource(nullptr);
    g_GPUProfilingEnabled = false;
    ClientFixture::TearDown();
  }
  FakeQueries queries;
  void Chat(int32_t sender, const char* text, int32_t time) {
    GameClient::sChatLine& l = client->chatLines[uint32_t(client->chatCount++) % GameClient::kChatLines];
    l.sender = sender;
    l.time = time;
    snprintf(l.text, sizeof(l.text), "%s", text);
  }
};

TEST_F(HudClient, NothingIsDrawnBeforeTheMenus) {
  const int32_t view[4] = {0, 0, 320, 180};
  for (int32_t state : {GAMECLIENT_STATE_LOGO, GAMECLIENT_STATE_INIT, GAMECLIENT_STATE_MENUS}) {
    SCOPED_TRACE(state);
    client->state = state;
    g_GameRenderer->viewport[2] = 7;
    const int32_t calls = g_RenderState.drawCalls;
    g_GameRenderer->RenderHUD(view, client->hudCamera);
    if (state < GAMECLIENT_STATE_MENUS) {
      EXPECT_EQ(g_RenderState.drawCalls, calls);
      EXPECT_EQ(g_GameRenderer->viewport[2], 7);
    } else {
      EXPECT_GT(g_RenderState.drawCalls, calls);  // the menus' GUI
      EXPECT_EQ(g_GameRenderer->viewport[2], 320);
    }
  }
}

TEST_F(HudClient, StatisticsListUpTo33GPUTimingsByName) {
  Profiler_SetQuerySource(&queries);
  g_GPUProfilingEnabled = true;
  // 40 GPU scopes, named out of order; two rounds give each a time.
  std::vector<std::string> names;
  for (int32_t i = 0; i < 40; ++i) names.push_back("pass" + std::to_string((i * 17) % 40));
  names.push_back("frame");
  for (int32_t round = 0; round < 3; ++round)
    for (const std::string& n : names) {
      Profiler_BeginGPUTimer(n.c_str());
      Profiler_EndGPUTimer(n.c_str());
    }
  Profiler_GetStat(Profiler_Hash("fps")).shown = 60.0f;
  Profiler_GetStat(Profiler_Hash("netClientRecv")).shown = 2048.0f;

  SceneRenderer& r = *SceneRenderer_Get();
  r.gpuTimingsMode = 2;
  r.showDebugStats = true;
  std::vector<std::string> lines;
  HUD::StatisticsLines(r, &lines);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("FPS 60 (SV ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("(vsync)"), std::string::npos);
  EXPECT_EQ(lines[1], "client: recv 2.0 KiB/s    send 0.0 KiB/s     ping 0 msec");
  EXPECT_EQ(lines[2], "server: recv 0.0 KiB/s    send 0.0 KiB/s");
  // Menus: no position nor map yet. Then a gap and the timings.
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "GPU timings:");
  std::vector<std::string> timed(lines.begin() + 5, lines.end());
  ASSERT_EQ(timed.size(), 33u);
  auto nameOf = [](const std::string& line) { return line.substr(0, line.find(':')); };
  for (size_t i = 1; i < timed.size(); ++i) EXPECT_LT(strcmp(nameOf(timed[i - 1]).c_str(), nameOf(timed[i]).c_str()), 0);
  // The first 33 by name ("pass38", "pass39" and "pass4..." to "pass9" are left out).
  EXPECT_EQ(timed.back().rfind("pass37: ", 0), 0u) << timed.back();
  EXPECT_EQ(timed[0].rfind("frame: ", 0), 0u) << timed[0];
  EXPECT_NE(timed[0].find(" msec"), std::string::npos);

  // Shares of the frame, rounded.
  r.gpuTimingsMode = 1;
  r.showDebugStats = false;
  HUD::StatisticsLines(r, &lines);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "frame: 100%");
  // Off: nothing.
  r.gpuTimingsMode = 0;
  HUD::StatisticsLines(r, &lines);
  EXPECT_TRUE(lines.empty());
}

TEST_F(HudClient, ChatLinesFadeNewestFirstAndShowRemoteTextLiterally) {
  snprintf(client->connection.players[1].name, GameClient::kPlayerNameSize, "%s", "Eve%n%s");
  client->connection.players[1].connected = 1;
  client->clientTime = 30000;
  Chat(1, "too old", 30000 - 20000);
  Chat(1, "old", 30000 - 15000);
  Chat(1, "%s%n%x", 30000 - 10);
  HUD::sChatDraw lines[GameClient::kChatLines];
  int32_t n = HUD::ChatLines(*client, true, lines, GameClient::kChatLines);
  ASSERT_EQ(n, 2);  // the oldest is gone
  EXPECT_STREQ(lines[0].tag, "[Eve%n%s]");
  EXPECT_STREQ(lines[0].message, "%s%n%x");
  EXPECT_GT(lines[0].alpha, 0.99f);
  EXPECT_STREQ(lines[1].message, "old");
  EXPECT_NEAR(lines[1].alpha, 1.0f - std::pow(15000.0f / 19991.0f, 10.0f), 1e-4f);
  // An old line stops the walk even when newer-looking ones follow it in the ring.
  Chat(1, "now", 30000);
  client->chatLines[(client->chatCount - 2) % GameClient::kChatLines].time = 0;
  n = HUD::ChatLines(*client, true, lines, GameClient::kChatLines);
  EXPECT_EQ(n, 1);
  // With the edit box shown every line is opaque, at most 32.
  for (int32_t i = 0; i < 40; ++i) Chat(1, "spam", 0);
  n = HUD::ChatLines(*client, false, lines, GameClient::kChatLines);
  EXPECT_EQ(n, 32);
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(lines[i].alpha, 1.0f);
  // Drawn through the real pass without reading the text as a format.
  client->state = GAMECLIENT_STATE_IN_MAP;
  Chat(1, "%s%s%s%s%n", client->clientTime);
  const int32_t view[4] = {0, 0, 320, 180};
  g_GameRenderer->RenderHUD(view, client->hudCamera);
}

TEST_F(HudClient, TheBoardNamesConnectedPlayersWithPingAndStatus) {
  GameClient::sServerConnection& c = client->connection;
  const char* names[4] = {"Alpha", "A name far longer than seventeen", "", "\xC3\xA9tienne \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"};
  const int32_t pings[4] = {40, 999, 0, 120};
  for (int32_t i = 0; i < 4; ++i) {
    snprintf(c.players[i].name, GameClient::kPlayerNameSize, "%s", names[i]);
    c.players[i].ping = pings[i];
    c.players[i].connected = i == 2 ? 0 : 1;
  }
  client->gameFlags = 0x10u << 3;
  HUD::sBoardDraw lines[4];
  ASSERT_EQ(HUD::BoardLines(*client, lines, 4), 3);
  EXPECT_STREQ(lines[0].text, "Alpha (40)");
  EXPECT_STREQ(lines[0].status.text, "playing");
  EXPECT_STREQ(lines[1].text, "A name far longer (999)");
  EXPECT_STREQ(lines[1].status.text, "");
  // 17 characters: the tenth two-byte letter is left out whole.
  EXPECT_STREQ(lines[2].text, "\xC3\xA9tienne \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 (120)");
  EXPECT_STREQ(lines[2].status.text, "paused");
  // The whole pass with the board and the host lost for us.
  client->state = GAMECLIENT_STATE_IN_MAP;
  client->runState = RUNSTATE_RUNNING;
  c.ownPlayerIndex = 1;
  const int32_t view[4] = {0, 0, 320, 180};
  g_GameRenderer->RenderHUD(view, client->hudCamera);
}

TEST_F(HudClient, ALabelWithAnUnknownFontUsesTheFirstFontAndSaysSo) {
  ASSERT_NE(g_FontManager, nullptr);
  ASSERT_GT(g_FontManager->GetFontCount(), 0);
  nettest::LogCapture log;
  RenderFX* fx = g_GameRenderer->effects.CreateRenderFX();
  fx->type = RenderFX::TYPE_LABEL;
  fx->SetText("12.5");
  fx->fontHash = Utils::HashName("no_such_font");
  fx->sprite.position = Vector3(0.0f, 0.0f, 0.0f);
  g_GameRenderer->viewport[2] = 320;
  g_GameRenderer->viewport[3] = 180;
  g_GameRenderer->camera = client->mainCamera;
  SceneRenderer_Get()->RenderWorldLabels();
  EXPECT_TRUE(log.Has("[Error] cannot find font")) << log.Text();
}

// ---------------------------------------------------------------------------
// Action timers on the sample house

class ActionTimers : public SampleHouse {
 protected:
  // The catalogue loads before the client: its flip-books need the client's hooks already.
  void SetUp() override {
    TemplateFlipBook::SetHooks(TextureAnimation::CreateForTemplate, TextureAnimation::DeleteForTemplate);
    SampleHouse::SetUp();
  }
  Human_Client* AnyHuman() {
    for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner())
      if (h->health >= 1.0f) return h;
    return nullptr;
  }
  RenderFX* Timer(uint32_t id) {
    for (RenderFX* fx = g_GameRenderer->effects.activeRenderFX.FirstOwner(); fx; fx = fx->NextOwner())
      if (fx->entityId == id) return fx;
    return nullptr;
  }
};

TEST_F(ActionTimers, TheFlipBookStartsAtTheDoneShareAndTheTimerFollowsItsEntity) {
  Human_Client* h = AnyHuman();
  ASSERT_NE(h, nullptr);
  const sRenderObject2D* book = g_ObjectLibrary->GetSpriteAnimation("ANIM_FX_RELOAD_TIMER");
  ASSERT_NE(book, nullptr);
  ASSERT_NE(book->textureAnimation, nullptr);
  struct Case {
    int32_t total, remaining;
    int32_t frame, lifetime;
  } const kCases[] = {
      {2000, 2000, 0, 2000}, {2000, 1000, 4, 1000}, {2000, 0, 7, 0},
      {2000, 5000, 0, 2000},  // clamped: a remote host's value
      {2000, -40, 7, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.total << " " << c.remaining);
    g_GameRenderer->StopRenderFXOfEntity(h->GetId());
    g_GameRenderer->CreateTimerFX(c.total, c.remaining, h, Vector3(0.0f, 2.0f, 0.0f));
    RenderFX* fx = Timer(h->GetId());
    ASSERT_NE(fx, nullptr);
    ASSERT_NE(fx->sprite.animation, nullptr) << "ANIM_FX_RELOAD_TIMER";
    EXPECT_EQ(fx->sprite.animation->currentFrame, c.frame);
    EXPECT_EQ(fx->sprite.animation->GetTotalTime(), c.total);
    EXPECT_EQ(fx->duration, c.lifetime);
    EXPECT_EQ(fx->type, RenderFX::TYPE_SPRITE);
    EXPECT_TRUE(fx->follow);
    EXPECT_FALSE(fx->orient);
    EXPECT_EQ(fx->sprite.right.x, 1.0f);
    EXPECT_EQ(fx->sprite.second.z, 1.0f);
  }
  // No length: nothing starts.
  g_GameRenderer->StopRenderFXOfEntity(h->GetId());
  g_GameRenderer->CreateTimerFX(0, 0, h, Vector3());
  g_GameRenderer->CreateTimerFX(-5, 10, h, Vector3());
  EXPECT_EQ(Timer(h->GetId()), nullptr);

  // It rides 2 m over the human while it moves, ends after its time, or with the human.
  g_GameRenderer->CreateTimerFX(1000, 1000, h, Vector3(0.0f, 2.0f, 0.0f));
  h->position = Vector3(3.0f, 0.0f, 4.0f);
  Frame();
  RenderFX* fx = Timer(h->GetId());
  ASSERT_NE(fx, nullptr);
  EXPECT_NEAR(fx->sprite.position.x, 3.0f, 1e-3f);
  EXPECT_NEAR(fx->sprite.position.y, 2.0f, 1e-3f);
  EXPECT_NEAR(fx->sprite.position.z, 4.0f, 1e-3f);
  // Timers run on game time (held by the planning pause here): the client's effect step.
  for (int32_t i = 0; i < 6; ++i) GameClient_UpdateEffects(client, 400, 16);
  EXPECT_EQ(Timer(h->GetId()), nullptr);
  g_GameRenderer->CreateTimerFX(60000, 60000, h, Vector3(0.0f, 2.0f, 0.0f));
  Frame();
  ASSERT_NE(Timer(h->GetId()), nullptr);
  const uint32_t id = h->GetId();
  delete h;
  for (int32_t i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(Timer(id), nullptr);
}
