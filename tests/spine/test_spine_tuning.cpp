// Start-up cycles with the real tuning panel, profiler and lighting: every
// cycle registers its variables again and ends with every branch empty.
#include "spine/common.h"

#include "client/game_client.h"
#include "services/chroma.h"
#include "core/globals.h"
#include "core/options.h"
#include "services/profiler.h"
#include "services/tuningtool.h"
#include "server/game_server/game_server.h"

#include "harness/bm2_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {
int g_Restarts = 0;
std::vector<int> g_NetworkCounts;

// Owns a tuning variable the way the renderer does: freed with the client.
class OwningClient : public GameClient {
 public:
  OwningClient() {
    owned_ = new float(0.5f);
    TuningTool_RegisterFloat(owned_, TT_ADD_BRANCH("Renderer", nullptr, "", nullptr, nullptr), 0.0f, 1.0f, "",
                             "Fog density");
  }
  ~OwningClient() override { delete owned_; }
  void Update(uint64_t time) override {
    GameClient::Update(time);
    CTuningTool* tool = CTuningTool::GetInstance();
    g_NetworkCounts.push_back(tool->VariableCount(tool->FindBranch("Network")));
    EXPECT_NE(tool->FindVariable(tool->FindBranch("Config"), "Client FPS"), nullptr);
    EXPECT_NE(tool->FindVariable(tool->FindBranch("Renderer"), "Fog density"), nullptr);
    if (++frames_ < 2) return;
    if (g_Restarts-- > 0)
      g_RestartRequested = true;
    else
      g_QuitRequested = true;
  }

 private:
  float* owned_ = nullptr;
  int frames_ = 0;
};
}  // namespace

TEST(SpineTuning, EveryCycleRegistersAgainAndEndsEmpty) {
  bm2test::UseTempUserFolder();
  const std::string run = bm2test::TempDir() + "/run";
  mkdir(run.c_str(), 0700);
  bm2test::MakeDataFolder(run);
  ASSERT_EQ(chdir(run.c_str()), 0);

  sCommonServices s = Common_DefaultServices();
  s.OptionsLoad = [] { return 1; };
  s.OptionsSave = [] { return 0; };
  s.SteamInit = [] { return true; };
  s.SteamRunCallbacks = [] {};
  s.SteamShutdown = [] {};
  s.CreateWindow = [](int, int, bool, bool) { return 0; };
  s.Cleanup = [] {};
  s.StartLogWindow = [](void*) { return true; };
  s.InitOpenGLDevice = [] { return 0; };
  s.SetSwapInterval = [](int) { return true; };
  s.DeleteOpenGLDevice = [] {};
  s.EntityTypeInit = [] {};
  s.EntityTypeShutdown = [] {};
  s.NewClient = []() -> GameClient* { return new OwningClient(); };
  g_CommonServices = s;
  g_Options.DisableChroma = false;

  g_Restarts = 1;
  char arg0[] = "game";
  char* argv[] = {arg0, nullptr};
  EXPECT_EQ(Common_RunGame(1, argv), 0);

  // Four "Network" variables in every frame of both cycles, never duplicated.
  // Start-up's four network variables and the client's three snapshot settings.
  EXPECT_EQ(g_NetworkCounts, (std::vector<int>{7, 7, 7, 7}));
  EXPECT_EQ(CTuningTool::GetInstance()->TotalVariableCount(), 0);
  EXPECT_TRUE(Profiler_GetStats().empty());
  EXPECT_FALSE(Chroma_IsRunning());
  EXPECT_EQ(Chroma_GetRecording().initCalls, 1);  // once per process
  EXPECT_EQ(Chroma_GetRecording().unInitCalls, 1);
  EXPECT_NE(bm2test::ReadFile(g_UserFolder + std::string("/log.txt")).find("Enabled Razer Chroma SDK\n"),
            std::string::npos);
}
