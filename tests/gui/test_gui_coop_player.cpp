// Co-op as players meet it: this process is one player's game, driven through
// SDL events with the picture read back; a second game process (the co-op
// driver, clicking through its own window) is the other player. They meet over
// our UDP layer with separate user folders and no runtime folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include "client/clientsound.h"
#include "client/entities/human_client.h"
#include "client/game_client.h"
#include "client/gameinput.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/font.h"
#include "client/scene/passes/hud_internal.h"
#include "core/options.h"
#include "core/os.h"
#include "core/utils.h"
#include "server/game_server/game_server.h"
#include "services/chroma.h"
#include "services/steamclientp2p.h"
#include "client/game_client_lobby.h"
#include "gui/gui_driver.h"
#include "harness/bm2_test.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

// The other player: the co-op driver in a process of its own.
struct OtherGame {
  std::string home, stateFile;
  pid_t pid = -1;

  std::string Log() const { return bm2test::ReadFile(home + "/CorvellanWorks/Brackenmoor2/log.txt"); }
  std::string State() const { return bm2test::ReadFile(stateFile); }
  bool Running() {
    if (pid <= 0) return false;
    if (waitpid(pid, nullptr, WNOHANG) != pid) return true;
    pid = -1;
    return false;
  }
  void Start(const std::vector<std::string>& extraEnv, std::vector<std::string> args = {}) {
    const char* dir = getenv("BM2_BINARY_DIR");
    std::string program = std::string(dir ? dir : ".") + "/bin/bm2_coop_driver";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& x : extraEnv) replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv = {program.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string source = bm2test::SourceDir();
    pid = fork();
    if (pid == 0) {
      if (chdir(source.c_str()) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  // Quits as a player closing the game does (SIGTERM); true when it ended by itself.
  bool Quit() {
    if (pid <= 0) return false;
    kill(pid, SIGTERM);
    for (int i = 0; i < 30000; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return true;
      }
      usleep(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
    return false;
  }
  ~OtherGame() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Two sanitized games load the map in about half a minute side by side, but
// minutes on a machine busy with other tests: the waits only bound a hang.
constexpr auto kLoadWait = std::chrono::minutes(4);

// Holds OpenAL's mixer still while it lives: a short sound played meanwhile
// stays playing until it is looked for, however slowly the machine runs.
class HeldMixer {
 public:
  HeldMixer() {
    device_ = alcGetCurrentContext() ? alcGetContextsDevice(alcGetCurrentContext()) : nullptr;
    if (!device_) return;
    pause_ = reinterpret_cast<LPALCDEVICEPAUSESOFT>(alcGetProcAddress(device_, "alcDevicePauseSOFT"));
    resume_ = reinterpret_cast<LPALCDEVICERESUMESOFT>(alcGetProcAddress(device_, "alcDeviceResumeSOFT"));
    if (pause_) pause_(device_);
  }
  ~HeldMixer() {
    if (device_ && resume_) resume_(device_);
  }
  HeldMixer(const HeldMixer&) = delete;
  HeldMixer& operator=(const HeldMixer&) = delete;

 private:
  ALCdevice* device_ = nullptr;
  LPALCDEVICEPAUSESOFT pause_ = nullptr;
  LPALCDEVICERESUMESOFT resume_ = nullptr;
};

// One of the game's own sounds (owner 0) playing; null when none.
const SoundManagerOpenAL::sSource* Playing(const char* name) {
  return Client_FindPlayingSource(Utils::HashName(name), 0);
}

// The lines of a log about co-op, for a failure's message.
std::string CoopLines(const std::string& log) {
  std::string out;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    for (const char* key : {"Steam::", "Net_LobbyUpdate", "Network::", "[Error]", "[Warning]", "connect"})
      if (line.find(key) != std::string::npos) {
        out += line + "\n";
        break;
      }
    start = end + 1;
  }
  return out;
}

std::string Joined(const std::string& a, const std::string& b) {
  return CoopLines(a) + "\n===== other game =====\n" + CoopLines(b);
}

class CoopPlayer : public testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    OS_SetErrorBoxHook([](const char*, const char*, void*) { return int(OS_ERRORBOX_IGNORE); }, nullptr);
    base = bm2test::TempDir() + "/coop";
    mkdir(base.c_str(), 0700);
    // No runtime folder and no folder named: the games find the rendezvous
    // folder themselves, in the (test's own) temporary folder.
    tmp = base + "/tmp";
    mkdir(tmp.c_str(), 0700);
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("BM2_P2P_DIR");
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("BM2_PERSONA", "Joiner", 1);
    driver.antialiasing = 0;
    // No pixel here judges lighting.
    driver.lowCostShading = true;
  }
  void TearDown() override {
    driver.Stop();
    OS_SetErrorBoxHook(nullptr, nullptr);
    unsetenv("BM2_PERSONA");
  }
  // Frames of this game (nothing read back) until the condition holds or the time is up.
  template <typename F>
  bool FramesUntil(F done, Clock::duration limit) {
    const bool wasReading = driver.readBack;
    driver.readBack = false;
    const Clock::time_point end = Clock::now() + limit;
    bool held = done();
    while (!held && Clock::now() < end) {
      driver.Frame();
      held = done();
    }
    driver.readBack = wasReading;
    return held;
  }

  std::string base, tmp;
  guitest::GameDriver driver;
};
}  // namespace

// One player hosts (Co-op, Host game); the other, with a user folder of his
// own, presses Co-op and Quick game: he finds that game, both start the map
// and no waiting line stays on either screen. When the host quits, the other
// is told so and is back in the menus.
TEST_F(CoopPlayer, QuickGameFindsAHostedGameTheWaitingLineGoesAndTheHostsLeavingIsSaid) {
  OtherGame host;
  host.home = base + "/host";
  host.stateFile = base + "/host_state.txt";
  const std::string folder = host.home + "/CorvellanWorks/Brackenmoor2";
  ASSERT_TRUE(bm2test::WriteFile(folder + "/options.xml",
                                 "<Options fileVersion=\"1\"><Video width=\"1024\" height=\"768\" mode=\"0\" "
                                 "skipLogo=\"true\" antialiasing=\"0\" ssao=\"0\" textureQuality=\"0\" "
                                 "maxFPS=\"30\"/></Options>\n"));
  const std::string lobbyFile = base + "/lobby.txt";
  host.Start({"XDG_DATA_HOME=" + host.home, "XDG_RUNTIME_DIR=", "BM2_P2P_DIR=", "TMPDIR=" + tmp,
              "BM2_PERSONA=Hoster", "BM2_COOP_CLICKS=Menu_Main_Coop>Menu_Coop_Host,CoopHost_Host>Menu_Coop_Host_Search",
              "BM2_COOP_LOBBY_FILE=" + lobbyFile, "BM2_COOP_STATE=" + host.stateFile});
  ASSERT_GT(host.pid, 0);
  struct OnFailure {
    OtherGame& host;
    guitest::GameDriver& driver;
    ~OnFailure() {
      if (testing::Test::HasFailure()) printf("%s\n", Joined(driver.started ? driver.Log() : "", host.Log()).c_str());
    }
  } onFailure{host, driver};

  // The host's lobby is up (its game clicked through to Host game).
  const Clock::time_point hostDeadline = Clock::now() + kLoadWait;
  while (bm2test::ReadFile(lobbyFile).empty() && host.Running() && Clock::now() < hostDeadline) usleep(100000);
  ASSERT_FALSE(bm2test::ReadFile(lobbyFile).empty()) << host.State() << host.Log();

  // This player: Co-op, then Quick game (half the smallest window: a quarter
  // of the pixels to shade in every frame while the two games load the map).
  ASSERT_TRUE(driver.Start(512, 384)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_Coop"));
  driver.Frames(2);
  ASSERT_TRUE(driver.Click("CoopHost_Quick"));
  driver.Frames(2);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_Coop_Quick_Search"));
  const uint32_t searching = driver.ItemPixel("#menu_coop_client_waiting_txt");

  // Found, joined, and the map started on both games.
  GameClient* client = g_GameClient;
  ASSERT_TRUE(FramesUntil([&] { return client->GetState() == GAMECLIENT_STATE_IN_MAP; }, kLoadWait))
      << "state " << client->GetState();
  EXPECT_NE(driver.Log().find("Net_LobbyUpdate() PopEvent EV_LOBBY_JOIN_SUCCESS"), std::string::npos);
  const std::string inMap = "client=" + std::to_string(int(GAMECLIENT_STATE_IN_MAP)) + " ";
  ASSERT_TRUE(FramesUntil([&] { return host.State().find(inMap) == 0; }, kLoadWait)) << host.State();
  // Every co-op waiting screen is gone: on the host's game ...
  EXPECT_NE(host.State().find("coopscreens=000"), std::string::npos) << host.State();
  // ... and on this one, where the waiting line no longer shows.
  driver.Frames(2);
  for (const char* screen : {"Menu_Coop_Host", "Menu_Coop_Host_Search", "Menu_Coop_Quick_Search"})
    EXPECT_FALSE(g_GameGUI->IsItemShown(screen)) << screen;
  EXPECT_NE(driver.ItemPixel("#menu_coop_client_waiting_txt"), searching);

  // The host quits: this game says so at once and is back in the menus.
  ASSERT_TRUE(host.Quit());
  ASSERT_TRUE(FramesUntil([&] { return g_GameGUI->IsItemShown("#MessageBox_OK"); }, std::chrono::seconds(60)));
  driver.Frames(2);
  auto* line = dynamic_cast<GUI::StaticText*>(driver.Find("#MessageBox_OK")->FindChild("#TextLine"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(std::string(line->GetText()), "Hoster, the host, has left the game.");
  EXPECT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Main"));
  ASSERT_TRUE(driver.Click("#MessageBox_OK_Button"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("#MessageBox_OK"));
  const std::string log = driver.Log();
  size_t outOfOrder = 0;
  for (size_t at = log.find("out of order packet"); at != std::string::npos; at = log.find("out of order packet", at + 1))
    ++outOfOrder;
  EXPECT_LE(outOfOrder, 1u);
}

// Invite friends, pressed while hosting for three, says how a friend comes to
// this game. A guest who comes that way and presses Cancel leaves the host
// waiting in the same game: the same number, "1 / 3" on his screen, and the
// number he gave before still brings the next one in.
TEST_F(CoopPlayer, InviteFriendsSaysHowAFriendJoinsAndTheNumberHoldsWhenAGuestCancels) {
  const std::string folder = base + "/p2p";
  mkdir(folder.c_str(), 0700);
  setenv("BM2_P2P_DIR", folder.c_str(), 1);
  ASSERT_TRUE(driver.Start(1024, 768)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_Coop"));
  driver.Frames(2);
  ASSERT_TRUE(driver.Click("CoopHost_PlayersNext"));
  ASSERT_EQ(g_GameGUI->coopNumPlayers, 3);
  ASSERT_TRUE(driver.Click("CoopHost_Host"));
  CSteamClientP2P* network = Lobby_Network();
  ASSERT_TRUE(FramesUntil([&] { return network->GetLobbyId()->lobbyId != 0; }, std::chrono::seconds(60)))
      << CoopLines(driver.Log());
  const uint64_t lobbyId = network->GetLobbyId()->lobbyId;
  driver.Frames(2);
  ASSERT_TRUE(driver.Click("CoopHostSearch_Invite"));
  driver.Frames(2);
  ASSERT_TRUE(g_GameGUI->IsItemShown("#MessageBox_OK"));
  auto* line = dynamic_cast<GUI::StaticText*>(driver.Find("#MessageBox_OK")->FindChild("#TextLine"));
  ASSERT_NE(line, nullptr);
  const std::string text = line->GetText();
  EXPECT_NE(text.find("Quick game"), std::string::npos) << text;
  const std::string invitation = "+connect_lobby " + std::to_string(lobbyId);
  ASSERT_NE(text.find(invitation), std::string::npos) << text;
  // Every line inside the box, drawn.
  const GUI::Item* frame = driver.Find("#MessageBox_OK_Frame");
  int lit = 0;
  for (const GUI::sTextLine& l : line->lines) {
    EXPECT_GE(l.x, frame->position[0] - float(frame->sizeX) / 2) << l.text;
    EXPECT_LE(l.x + float(l.width), frame->position[0] + float(frame->sizeX) / 2) << l.text;
    EXPECT_GE(l.y, frame->position[1] - float(frame->sizeY) / 2) << l.text;
    for (float gx = l.x; gx < l.x + float(l.width); gx += 2.0f) {
      float wx = 0, wy = 0;
      g_GUIManager->GUIToWindow(gx, l.y + float(l.height) * 0.5f, &wx, &wy);
      const uint32_t p = driver.Pixel(int(wx), driver.height - 1 - int(wy));
      lit += (p >> 16 & 0xFF) > 0xB0 && (p >> 8 & 0xFF) > 0xB0;
    }
  }
  EXPECT_GT(lit, 20);
  ASSERT_TRUE(driver.Click("#MessageBox_OK_Button"));

  // Two friends, each starting his game as the box says, with folders of his own.
  OtherGame first, second;
  const std::string cancel = base + "/first_cancels";
  for (OtherGame* guest : {&first, &second}) {
    guest->home = base + (guest == &first ? "/first" : "/second");
    guest->stateFile = guest->home + "_state.txt";
    ASSERT_TRUE(
        bm2test::WriteFile(guest->home + "/CorvellanWorks/Brackenmoor2/options.xml",
                           "<Options fileVersion=\"1\"><Video width=\"512\" height=\"384\" mode=\"0\" "
                           "skipLogo=\"true\" antialiasing=\"0\" ssao=\"0\" textureQuality=\"0\" "
                           "maxFPS=\"30\"/></Options>\n"));
  }
  struct OnFailure {
    OtherGame &first, &second;
    guitest::GameDriver& driver;
    ~OnFailure() {
      if (testing::Test::HasFailure())
        printf("%s\n===== second guest =====\n%s\n", Joined(driver.Log(), first.Log()).c_str(),
               CoopLines(second.Log()).c_str());
    }
  } onFailure{first, second, driver};
  const auto startGuest = [&](OtherGame* guest, const char* clicks) {
    guest->Start(
        {"XDG_DATA_HOME=" + guest->home, "XDG_RUNTIME_DIR=", "BM2_P2P_DIR=" + folder, "TMPDIR=" + tmp,
         "BM2_PERSONA=Guest", std::string("BM2_COOP_CLICKS=") + clicks, "BM2_COOP_STATE=" + guest->stateFile},
        {"+connect_lobby", std::to_string(lobbyId)});
  };
  auto* waiting = dynamic_cast<GUI::StaticText*>(driver.Find("#waiting"));
  ASSERT_NE(waiting, nullptr);

  // The first comes in; once he is in the menus he presses Cancel.
  startGuest(&first, ("?" + cancel + ",CoopQuick_Cancel").c_str());
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(FramesUntil(
      [&] {
        return (network->GetLobbyId()->memberCount == 2 && g_GameClient->CountPlayers() == 2) ||
               !first.Running();
      },
      kLoadWait));
  ASSERT_EQ(network->GetLobbyId()->memberCount, 2);
  driver.Frame();
  EXPECT_EQ(std::string(waiting->GetText()), "Waiting for players: 2 / 3");
  ASSERT_TRUE(bm2test::WriteFile(cancel, "go\n"));
  ASSERT_TRUE(FramesUntil(
      [&] { return driver.Log().find("PopEvent EV_LOBBY_PLAYER_LEFT") != std::string::npos; }, kLoadWait))
      << first.State();
  driver.Frames(2);
  // The host still waits in his game, under its number, and his screen says so.
  EXPECT_EQ(network->GetLobbyId()->role, CSteamClientP2P::ROLE_IN_LOBBY);
  EXPECT_EQ(network->GetLobbyId()->lobbyId, lobbyId);
  EXPECT_TRUE(g_GameGUI->IsItemShown("Menu_Coop_Host_Search"));
  EXPECT_EQ(std::string(waiting->GetText()), "Waiting for players: 1 / 3");
  EXPECT_GT(driver.TextPixels(waiting, 0xE8C878, 40), 20);
  EXPECT_TRUE(first.Quit());

  // The second comes in with the number given before.
  startGuest(&second, "");
  ASSERT_GT(second.pid, 0);
  const auto answered = [&second](const char* event) {
    return second.Log().find(std::string("Net_LobbyUpdate() PopEvent ") + event) != std::string::npos;
  };
  ASSERT_TRUE(FramesUntil(
      [&] {
        return answered("EV_LOBBY_JOIN_SUCCESS") || answered("EV_LOBBY_JOIN_FAILED") || !second.Running();
      },
      kLoadWait));
  ASSERT_TRUE(answered("EV_LOBBY_JOIN_SUCCESS"));
  // In the lobby and on the host's server, as the first was.
  ASSERT_TRUE(FramesUntil(
      [&] { return network->GetLobbyId()->memberCount == 2 && g_GameClient->CountPlayers() == 2; },
      std::chrono::seconds(60)));
  driver.Frame();
  EXPECT_EQ(std::string(waiting->GetText()), "Waiting for players: 2 / 3");
  EXPECT_EQ(network->GetLobbyId()->lobbyId, lobbyId);
  EXPECT_EQ(driver.Log().find("Network:: Left lobby!"), std::string::npos);
  EXPECT_TRUE(second.Quit());
  ASSERT_TRUE(driver.Click("CoopHostSearch_Cancel"));
  unsetenv("BM2_P2P_DIR");
}

// Quick game with no game to find hosts one for two: while it waits, its box
// says it hosts and waits for players, inside the box; Cancel ends it.
TEST_F(CoopPlayer, AQuickGameThatFindsNoneHostsAndItsBoxSaysSo) {
  ASSERT_TRUE(driver.Start(512, 384)) << driver.Log();
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_Coop"));
  driver.Frames(2);
  ASSERT_TRUE(driver.Click("CoopHost_Quick"));
  CSteamClientP2P* network = Lobby_Network();
  ASSERT_TRUE(FramesUntil([&] { return network->GetLobbyId()->role == CSteamClientP2P::ROLE_IN_LOBBY; },
                          std::chrono::seconds(60)))
      << CoopLines(driver.Log());
  EXPECT_EQ(network->GetLobbyId()->memberLimit, 2);
  driver.Frames(2);
  ASSERT_TRUE(g_GameGUI->IsItemShown("Menu_Coop_Quick_Search"));
  auto* text = dynamic_cast<GUI::StaticText*>(driver.Find("#menu_coop_client_waiting_txt"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text->GetText()), "Hosting a game: waiting for players: 1 / 2");
  const GUI::Item* panel = driver.Find("CoopQuick_Panel");
  ASSERT_EQ(text->lines.Count(), 1);
  const GUI::sTextLine& line = text->lines[0];
  EXPECT_GE(line.x, panel->position[0] - float(panel->sizeX) / 2);
  EXPECT_LE(line.x + float(line.width), panel->position[0] + float(panel->sizeX) / 2);
  EXPECT_GT(driver.TextPixels(text, 0xF2EBD9, 40), 20);
  ASSERT_TRUE(driver.Click("CoopQuick_Cancel"));
  EXPECT_TRUE(FramesUntil([&] { return network->GetLobbyId()->role == CSteamClientP2P::ROLE_NONE; },
                          std::chrono::seconds(10)));
}

// Two players without call signs, in a full-pause game (the host chose it):
// each is shown by his place, "Player 1" the host and "Player 2" this one,
// never by a login name, on a board that leaves the deploy screen's squad
// panel readable. This player deploys first: while the host still chooses
// his spots, play (the key or the HUD's button) is refused, not pretended:
// no unpause sound or flash, he stays paused and the HUD says what he waits
// for. Once both have deployed, play ends his own pause; the board says he
// plays while the host, still planning, is shown paused, and his clock shows
// the world the host's pause holds: blue, standing. A drag from the host's
// trooper draws nothing and says why.
TEST_F(CoopPlayer, NamelessPlayersShowByTheirPlaceTheBoardFollowsEachOnesPauseAndTheClockTheWorld) {
  OtherGame host;
  host.home = base + "/host";
  host.stateFile = base + "/host_state.txt";
  const std::string folder = host.home + "/CorvellanWorks/Brackenmoor2";
  ASSERT_TRUE(bm2test::WriteFile(folder + "/options.xml",
                                 "<Options fileVersion=\"1\"><Video width=\"512\" height=\"384\" mode=\"0\" "
                                 "skipLogo=\"true\" antialiasing=\"0\" ssao=\"0\" textureQuality=\"0\" "
                                 "maxFPS=\"30\"/></Options>\n"));
  const std::string lobbyFile = base + "/lobby.txt";
  // The host hosts, deploys his squad once told to and stays in his planning pause.
  const std::string hostDeploys = base + "/host_deploys";
  // Full pause (the pause type's arrow), then Host game.
  const std::string clicks = "Menu_Main_Coop>Menu_Coop_Host,CoopHost_PauseNext,CoopHost_Host>Menu_Coop_Host_Search,?" +
                             hostDeploys + ",HUD_Deploy_Confirm>HUD_Paused";
  host.Start({"XDG_DATA_HOME=" + host.home, "XDG_RUNTIME_DIR=", "BM2_P2P_DIR=", "TMPDIR=" + tmp, "BM2_PERSONA=",
              "BM2_COOP_CLICKS=" + clicks, "BM2_COOP_LOBBY_FILE=" + lobbyFile, "BM2_COOP_STATE=" + host.stateFile});
  ASSERT_GT(host.pid, 0);
  struct OnFailure {
    OtherGame& host;
    guitest::GameDriver& driver;
    ~OnFailure() {
      if (testing::Test::HasFailure()) printf("%s\n", Joined(driver.started ? driver.Log() : "", host.Log()).c_str());
    }
  } onFailure{host, driver};
  const Clock::time_point hostDeadline = Clock::now() + kLoadWait;
  while (bm2test::ReadFile(lobbyFile).empty() && host.Running() && Clock::now() < hostDeadline) usleep(100000);
  ASSERT_FALSE(bm2test::ReadFile(lobbyFile).empty()) << host.State() << host.Log();

  // This player has no call sign either; his window is a wide one's shape
  // (the GUI's whole height shows, the squad panel up to the window's top).
  unsetenv("BM2_PERSONA");
  ASSERT_TRUE(driver.Start(512, 288)) << driver.Log();
  ASSERT_EQ(g_Options.callSign[0], 0);
  ASSERT_TRUE(driver.ToMenus());
  ASSERT_TRUE(driver.Click("Menu_Main_Coop"));
  driver.Frames(2);
  ASSERT_TRUE(driver.Click("CoopHost_Quick"));
  GameClient* client = g_GameClient;
  ASSERT_TRUE(FramesUntil([&] { return client->GetState() == GAMECLIENT_STATE_IN_MAP && client->CountPlayers() == 2; },
                          kLoadWait));
  const uint32_t own = uint32_t(client->connection.ownPlayerIndex & 3);
  ASSERT_EQ(own, 1u);
  const uint32_t ownPause = uint32_t(GAMEFLAG_PAUSE) << own;
  IFont* font = g_FontManager->GetFont("paragraph_3");
  ASSERT_NE(font, nullptr);
  const float letter = font->charWidth, line = font->lineHeight;
  const float guiW = float(g_GUIManager->guiWidth), guiH = float(g_GUIManager->guiHeight);
  // Window pixels of a GUI rectangle's lines that a test counts.
  const auto countPixels = [&](float x0, float x1, float y0, float y1, const auto& counts) {
    int n = 0;
    for (float gy = y0; gy < y1; gy += 1.0f)
      for (float gx = x0; gx < x1; gx += 1.0f) {
        float wx = 0, wy = 0;
        g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
        n += counts(driver.Pixel(int(wx), driver.height - 1 - int(wy)));
      }
    return n;
  };

  // On the deploy screen the board of the two players leaves the squad
  // panel's names readable: clear of them, which are drawn in their light
  // colours.
  ASSERT_TRUE(FramesUntil(
      [&] { return client->runState == RUNSTATE_RUNNING && g_GameGUI->IsItemShown("Deploy_Screen"); },
      kLoadWait));
  ASSERT_FALSE(client->gameFlags & GAMEFLAG_COOP) << "not a full-pause game";
  driver.Frame();
  {
    const HUD::sBoardPlace board = HUD::BoardPlace(-guiW / 2, guiW / 2, guiH / 2, letter, line, true);
    const float boardX0 = board.left - letter * 0.5f, boardX1 = board.left + board.width;
    const float boardY0 = board.top - 2.5f * line, boardY1 = board.top + 0.25f * line;
    for (const char* name : {"#unit_name", "#squad_name"}) {
      auto* text = dynamic_cast<GUI::StaticText*>(driver.Find(name));
      ASSERT_TRUE(text && !text->lines.IsEmpty()) << name;
      int light = 0;
      for (const GUI::sTextLine& l : text->lines) {
        const bool apart = l.x + float(l.width) < boardX0 || l.x > boardX1 ||
                           l.y + float(l.height) < boardY0 || l.y > boardY1;
        EXPECT_TRUE(apart) << name << " under the board: " << l.text;
        light += countPixels(l.x, l.x + float(l.width), l.y, l.y + float(l.height),
                             [](uint32_t p) { return (p >> 16 & 0xFF) > 0xB0 && (p >> 8 & 0xFF) > 0xA0; });
      }
      EXPECT_GT(light, 4) << name << " is not drawn";
    }
  }

  // Deployed by the screen's button while the host still deploys.
  const uint32_t ownDeploy = uint32_t(GAMEFLAG_DEPLOY) << own, hostDeploy = uint32_t(GAMEFLAG_DEPLOY);
  ASSERT_TRUE(FramesUntil(
      [&] {
        if ((client->gameFlags & ownDeploy) && g_GameGUI->IsItemShown("HUD_Deploy_Confirm") && driver.frames % 30 == 0)
          driver.Click("HUD_Deploy_Confirm");
        return (client->gameFlags & ownDeploy) == 0;
      },
      kLoadWait))
      << std::hex << client->gameFlags;
  ASSERT_TRUE(FramesUntil([&] { return client->runState == RUNSTATE_RUNNING && g_GameGUI->IsItemShown("HUD_Paused"); },
                          std::chrono::seconds(60)));
  ASSERT_TRUE(client->gameFlags & hostDeploy) << std::hex << client->gameFlags;
  driver.Frame();

  // The HUD says why the clock waits: its line is drawn under the clock.
  ASSERT_TRUE(g_GameGUI->IsItemShown("HUD_WaitingForDeploy"));
  {
    auto* text = dynamic_cast<GUI::StaticText*>(driver.Find("HUD_WaitingForDeploy"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text->GetText()), "Waiting for the other players to deploy");
    int lit = 0;
    for (const GUI::sTextLine& l : text->lines)
      for (float gx = l.x; gx < l.x + float(l.width); gx += 1.0f) {
        float wx = 0, wy = 0;
        g_GUIManager->GUIToWindow(gx, l.y + float(l.height) * 0.5f, &wx, &wy);
        const uint32_t p = driver.Pixel(int(wx), driver.height - 1 - int(wy));
        lit += (p >> 16 & 0xFF) > 0xA0 && (p >> 8 & 0xFF) > 0x90 && (p & 0xFF) < 0xA0;  // its warm yellow
      }
    EXPECT_GT(lit, 10);
  }
  // Play by the key, then by the HUD's button: each is refused as such.
  g_ChromaState.StartFlash(0.0f, 0.0f, 0.0f, 0, false);  // no flash going
  for (bool byKey : {true, false}) {
    // The last press's sound has ended: what plays now is this press's.
    ASSERT_TRUE(FramesUntil([&] { return !Playing("gui_disabled"); }, std::chrono::seconds(10)));
    HeldMixer held;
    const uint32_t flashes = g_ChromaState.flashCount.load();
    if (byKey) {
      driver.Key(SDL_SCANCODE_SPACE, true);
      driver.Frame();
      driver.Key(SDL_SCANCODE_SPACE, false);
      driver.Frame();
    } else {
      ASSERT_TRUE(driver.Click("HUD_PlayPause"));
    }
    EXPECT_EQ(Playing("gui_game_unpause"), nullptr) << byKey;
    EXPECT_NE(Playing("gui_disabled"), nullptr) << byKey;
    EXPECT_EQ(g_ChromaState.flashCount.load(), flashes) << byKey;
    EXPECT_TRUE(client->gameFlags & ownPause) << byKey;
    EXPECT_TRUE(g_GameGUI->IsItemShown("HUD_Paused")) << byKey;
  }

  // The host deploys: both squads are in the mission and the line goes.
  ASSERT_TRUE(bm2test::WriteFile(hostDeploys, "go\n"));
  ASSERT_TRUE(FramesUntil([&] { return (client->gameFlags & hostDeploy) == 0; }, kLoadWait))
      << std::hex << client->gameFlags << host.State();
  driver.Frame();
  EXPECT_FALSE(g_GameGUI->IsItemShown("HUD_WaitingForDeploy"));
  ASSERT_TRUE(client->gameFlags & ownPause);

  // Play: this player's pause ends, the host's goes on.
  {
    HeldMixer held;
    const uint32_t flashes = g_ChromaState.flashCount.load();
    driver.Key(SDL_SCANCODE_SPACE, true);
    driver.Frame();
    driver.Key(SDL_SCANCODE_SPACE, false);
    EXPECT_NE(Playing("gui_game_unpause"), nullptr);
    // The flash itself lasts under a second of real time: a slow frame may outlast it.
    EXPECT_GT(g_ChromaState.flashCount.load(), flashes);
  }
  g_ChromaState.StartFlash(0.0f, 0.0f, 0.0f, 0, false);
  ASSERT_TRUE(FramesUntil([&] { return !(client->gameFlags & ownPause); }, std::chrono::seconds(60)))
      << std::hex << client->gameFlags;
  driver.Frames(2);
  HUD::sBoardDraw lines[4];
  ASSERT_EQ(HUD::BoardLines(*client, lines, 4), 2);
  EXPECT_EQ(std::string(lines[0].text).rfind("Player 1 (", 0), 0u) << lines[0].text;
  EXPECT_EQ(std::string(lines[1].text).rfind("Player 2 (", 0), 0u) << lines[1].text;
  EXPECT_STREQ(lines[0].status.text, "paused");
  EXPECT_STREQ(lines[1].status.text, "playing");
  // And on the screen: the host's line has the red of a pause, this player's hardly any.
  const HUD::sBoardPlace board = HUD::BoardPlace(-guiW / 2, guiW / 2, guiH / 2, letter, line, false);
  const float left = board.left, top = board.top;
  int red[2] = {0, 0};
  for (int row = 0; row < 2; ++row)
    for (float gy = top - line * float(row + 1); gy < top - line * float(row); gy += 1.0f)
      for (float gx = left; gx < left + 29.0f * letter * 0.5f; gx += 1.0f) {
        float wx = 0, wy = 0;
        g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
        const uint32_t p = driver.Pixel(int(wx), driver.height - 1 - int(wy));
        // The status red (200, 29, 29), told from player 2's own red (255, 74, 58) by its green and blue.
        const uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        red[row] += r > 100 && g * 5 < r && b * 5 < r;
      }
  EXPECT_GT(red[0], 20) << red[1];
  EXPECT_LT(red[1] * 10, red[0]) << red[1];
  // His clock shows the world the host's pause holds: blue, and standing.
  EXPECT_TRUE(g_GameGUI->IsItemShown("HUD_Paused"));
  EXPECT_FALSE(g_GameGUI->IsItemShown("HUD_Playing"));
  {
    auto* timer = dynamic_cast<GUI::StaticText*>(driver.Find("HUD_Paused")->FindChild("HUD_Timer"));
    ASSERT_TRUE(timer && !timer->lines.IsEmpty());
    const std::string shown = timer->GetText();
    const int32_t gameTime = client->gameTime;
    const GUI::sTextLine& l = timer->lines[0];
    const int blue = countPixels(l.x, l.x + float(l.width), l.y, l.y + float(l.height), [](uint32_t p) {
      return (p & 0xFF) > 0xC0 && (p & 0xFF) > (p >> 16 & 0xFF) + 0x30;  // 91D5FF: blue well over red
    });
    EXPECT_GT(blue, 4) << shown;
    FramesUntil([] { return false; }, std::chrono::seconds(3));
    EXPECT_EQ(client->gameTime, gameTime);
    EXPECT_EQ(std::string(timer->GetText()), shown);
    EXPECT_TRUE(g_GameGUI->IsItemShown("HUD_Paused"));
  }

  // A drag from one of the host's troopers draws nothing, and says why.
  Human_Client* hosts = nullptr;
  for (LinkedList<Human_Client>* n = LinkedList<Human_Client>::ClassList().first; n && !hosts; n = n->next)
    if (n->owner->IsTrooper() && n->owner->controlled && n->owner->controllerMask == 1u) hosts = n->owner;
  ASSERT_NE(hosts, nullptr);
  const size_t hostsPath = size_t(hosts->mainPath.Count());
  int x = 0, y = 0;
  {
    float gx = 0, gy = 0;
    ASSERT_TRUE(g_GameGUI->WorldToGUI(hosts->GetPosition(), gx, gy));
    float wx = 0, wy = 0;
    g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
    x = int(wx), y = driver.height - 1 - int(wy);
    ASSERT_TRUE(x > 0 && y > 0 && x < driver.width && y < driver.height) << x << "," << y;
  }
  driver.MoveTo(x, y);
  driver.Frames(2);
  driver.Button(SDL_BUTTON_LEFT, true);
  driver.Frame();
  for (int i = 1; i <= 4; ++i) {
    driver.MoveTo(x + 12 * i, y);
    driver.Frame();
  }
  driver.Button(SDL_BUTTON_LEFT, false);
  driver.Frames(2);
  EXPECT_EQ(size_t(hosts->mainPath.Count()), hostsPath);
  ASSERT_TRUE(g_GameGUI->IsItemShown("HUD_PathHint"));
  auto* hint = dynamic_cast<GUI::StaticText*>(driver.Find("HUD_PathHint"));
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(std::string(hint->GetText()), "Another player commands this trooper: only he draws his path.");
  // Nobody is known by a login name.
  if (const char* login = getenv("USER"))
    if (login[0]) EXPECT_EQ(driver.Log().find(std::string("'") + login + "'"), std::string::npos) << login;
}

namespace {
// This player hosts through the co-op page: the pause type's arrow when
// `fullPause`, the type's tooltip read as a player points at it, then Quick
// game, which finds no game and hosts one for two. The other player, in a game
// of his own, presses Co-op and Quick game, joins it, and both deploy their
// squads by the deploy button; the guest's clicks then go on with `guestMore`.
class CoopPauseTypes : public CoopPlayer {
 protected:
  void TearDown() override {
    if (HasFailure()) printf("%s\n", Joined(driver.started ? driver.Log() : "", guest.Log()).c_str());
    CoopPlayer::TearDown();
  }
  void HostByQuickGameAndMeet(bool fullPause, const char* tooltip, const std::string& guestMore) {
    ASSERT_TRUE(driver.Start(512, 384)) << driver.Log();
    ASSERT_TRUE(driver.ToMenus());
    ASSERT_TRUE(driver.Click("Menu_Main_Coop"));
    driver.Frames(2);
    if (fullPause) ASSERT_TRUE(driver.Click("CoopHost_PauseNext"));
    driver.Frames(2);
    auto* type = dynamic_cast<GUI::StaticText*>(driver.Find("#pausetype"));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(std::string(type->GetText()), fullPause ? "Full pause" : "Real time");
    // Pointed at and held still: the tooltip says what the type does, inside the view.
    GUI::Item* choice = driver.Find("CoopHost_PauseType");
    ASSERT_NE(choice, nullptr);
    int x = 0, y = 0;
    ASSERT_TRUE(driver.ItemPoint("CoopHost_PauseType", 0.0f, 0.0f, &x, &y));
    driver.MoveTo(x, y);
    for (int i = 0; i < 120 && g_GUIManager->GetTooltipItem() != choice; ++i) driver.Frame();
    driver.Frame();
    ASSERT_EQ(g_GUIManager->GetTooltipItem(), choice);
    const char* said = choice->GetTooltip() ? GUI::LookupText(choice->GetTooltip()) : nullptr;
    EXPECT_STREQ(said, tooltip);
    const float* box = g_GUIManager->shownTooltipBox;
    const float halfW = float(g_GUIManager->guiWidth) / 2;
    EXPECT_GE(box[0], -halfW);
    EXPECT_LE(box[2], halfW);
    EXPECT_TRUE(driver.TooltipBoxDrawn());

    ASSERT_TRUE(driver.Click("CoopHost_Quick"));
    CSteamClientP2P* network = Lobby_Network();
    ASSERT_TRUE(FramesUntil([&] { return network->GetLobbyId()->role == CSteamClientP2P::ROLE_IN_LOBBY; },
                            std::chrono::seconds(60)))
        << CoopLines(driver.Log());
    driver.Frames(2);
    auto* waiting = dynamic_cast<GUI::StaticText*>(driver.Find("#menu_coop_client_waiting_txt"));
    ASSERT_NE(waiting, nullptr);
    ASSERT_EQ(std::string(waiting->GetText()), "Hosting a game: waiting for players: 1 / 2");

    guest.home = base + "/guest";
    guest.stateFile = base + "/guest_state.txt";
    ASSERT_TRUE(bm2test::WriteFile(guest.home + "/CorvellanWorks/Brackenmoor2/options.xml",
                                   "<Options fileVersion=\"1\"><Video width=\"512\" height=\"384\" mode=\"0\" "
                                   "skipLogo=\"true\" antialiasing=\"0\" ssao=\"0\" textureQuality=\"0\" "
                                   "maxFPS=\"30\"/></Options>\n"));
    guest.Start({"XDG_DATA_HOME=" + guest.home, "XDG_RUNTIME_DIR=", "BM2_P2P_DIR=", "TMPDIR=" + tmp,
                 "BM2_PERSONA=Guest",
                 "BM2_COOP_CLICKS=Menu_Main_Coop>Menu_Coop_Host,CoopHost_Quick>Menu_Coop_Quick_Search,"
                 "HUD_Deploy_Confirm>HUD_Paused" + guestMore,
                 "BM2_COOP_STATE=" + guest.stateFile});
    ASSERT_GT(guest.pid, 0);
    client = g_GameClient;
    ASSERT_TRUE(FramesUntil(
        [&] {
          return (client->GetState() == GAMECLIENT_STATE_IN_MAP && client->CountPlayers() == 2) || !guest.Running();
        },
        kLoadWait))
        << guest.State();
    ASSERT_EQ(client->connection.ownPlayerIndex, 0);
    // Deployed by the screen's button; the guest deploys by his.
    ASSERT_TRUE(FramesUntil(
        [&] {
          if ((client->gameFlags & GAMEFLAG_DEPLOY) && g_GameGUI->IsItemShown("HUD_Deploy_Confirm") &&
              driver.frames % 30 == 0)
            driver.Click("HUD_Deploy_Confirm");
          return client->runState == RUNSTATE_RUNNING && (client->gameFlags & kDeploying) == 0 &&
                 EveryTrooperAPlayers();
        },
        kLoadWait))
        << std::hex << client->gameFlags << " " << guest.State();
    driver.Frames(2);
  }
  // The map's own troopers that no player took over are gone once all have deployed.
  static bool EveryTrooperAPlayers() {
    for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner())
      if (h->IsTrooper() && h->controllerMask != 1u && h->controllerMask != 2u) return false;
    return true;
  }
  bool Paused(int32_t player) const { return (client->gameFlags & (uint32_t(GAMEFLAG_PAUSE) << player)) != 0; }
  // The guest's game time, as his state line last said; -1 when unknown.
  long GuestTime() const {
    const std::string state = guest.State();
    const size_t at = state.find(" time=");
    return at == std::string::npos ? -1 : strtol(state.c_str() + at + 6, nullptr, 10);
  }
  // Space pressed and let go, as a player plays or pauses.
  void Space() {
    driver.Key(SDL_SCANCODE_SPACE, true);
    driver.Frame();
    driver.Key(SDL_SCANCODE_SPACE, false);
    driver.Frame();
  }
  // Frames of this game, the host's, in which a running world would pass a
  // second (40 steps): the clock stands, on the server and on both screens.
  void ExpectWorldStands(const char* why) {
    SCOPED_TRACE(why);
    driver.Frames(2);
    const int32_t stood = g_GameServer->gameTime;
    driver.readBack = false;
    driver.Frames(kSecondOfFrames);
    driver.readBack = true;
    driver.Frame();
    EXPECT_EQ(g_GameServer->gameTime, stood);
    EXPECT_EQ(client->gameTime, stood);
    EXPECT_TRUE(g_GameGUI->IsItemShown("HUD_Paused"));
    EXPECT_TRUE(FramesUntil([&] { return GuestTime() == stood; }, std::chrono::seconds(60)))
        << "the guest's clock: " << guest.State();
  }

  static constexpr int kSecondOfFrames = 1000000 / int(guitest::GameDriver::kFrameUs);
  static constexpr uint32_t kDeploying = uint32_t(GAMEFLAG_DEPLOY) * kAllClients;
  OtherGame guest;
  GameClient* client = nullptr;
};
}  // namespace

// Real time, the default: after deploying, neither player presses Space; this
// one draws a path for one of his troopers in his pause. The mission clock
// runs on both games while each is shown paused (a blue clock that counts
// on), and every trooper, this player's and the guest's, holds his spot, the
// one with a path too, until this player plays: then that one walks it.
TEST_F(CoopPauseTypes, InRealTimeTheMissionClockRunsWhileBothPlayersArePausedAndTheirTroopersHold) {
  HostByQuickGameAndMeet(false, "The mission runs on while you plan: your pause halts only your own troopers.", "");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(client->gameFlags & GAMEFLAG_COOP) << std::hex << client->gameFlags;
  ASSERT_TRUE(Paused(0) && Paused(1)) << std::hex << client->gameFlags;
  struct Spot {
    const Human_Client* man;
    Vector3 at;
  };
  std::vector<Spot> troopers;
  uint32_t squads = 0;
  Human_Client* walker = nullptr;
  for (Human_Client* h = LinkedList<Human_Client>::ClassList().FirstOwner(); h; h = h->listNode.NextOwner())
    if (h->IsTrooper() && h->health >= 1.0f) {
      troopers.push_back({h, h->GetPosition()});
      squads |= h->controllerMask;
      if (h->controllerMask == 1u && !walker) walker = h;
    }
  ASSERT_EQ(squads, 3u) << "both players' squads";
  ASSERT_NE(walker, nullptr);

  // His path: pressed on him, held a moment, dragged slowly three metres to
  // his right over the open ground above the house, and let go.
  const auto toWindow = [&](const Vector3& p, int* x, int* y) {
    float gx = 0, gy = 0, wx = 0, wy = 0;
    if (!g_GameGUI->WorldToGUI(p, gx, gy)) return false;
    g_GUIManager->GUIToWindow(gx, gy, &wx, &wy);
    *x = int(wx), *y = driver.height - 1 - int(wy);
    return *x > 0 && *y > 0 && *x < driver.width && *y < driver.height;
  };
  const Vector3 from = walker->GetPosition(), to = from + Vector3(3.0f, 0.0f, 0.0f);
  int x = 0, y = 0;
  ASSERT_TRUE(toWindow(from, &x, &y));
  driver.MoveTo(x, y);
  for (int i = 0; i < 60 && g_GameInput->hoveredId != walker->GetId(); ++i) driver.Frame();
  ASSERT_EQ(g_GameInput->hoveredId, walker->GetId());
  driver.Button(SDL_BUTTON_LEFT, true);
  driver.Frames(2);
  for (int i = 1; i <= 9; ++i) {
    ASSERT_TRUE(toWindow(from + (to - from) * (float(i) / 9.0f), &x, &y));
    driver.MoveTo(x, y);
    driver.Frame();
  }
  driver.Frames(4);
  driver.Button(SDL_BUTTON_LEFT, false);
  driver.Frames(4);
  ASSERT_GT(walker->mainPath.Count(), 1);
  ASSERT_GT((walker->mainPath.Point(walker->mainPath.Count() - 1) - from).Length(), 2.0f);

  auto* timer = dynamic_cast<GUI::StaticText*>(driver.Find("HUD_Paused")->FindChild("HUD_Timer"));
  ASSERT_NE(timer, nullptr);
  const int32_t start = client->gameTime;
  const std::string shownFrom = timer->GetText();
  const long guestFrom = GuestTime();
  // Three seconds of game time: at most 190 frames of 16 ms.
  driver.readBack = false;
  for (int i = 0; i < 250 && client->gameTime < start + 3000; ++i) driver.Frame();
  driver.readBack = true;
  driver.Frame();
  EXPECT_GE(client->gameTime, start + 3000);
  EXPECT_TRUE(Paused(0) && Paused(1)) << std::hex << client->gameFlags;
  // This player's clock: blue, and counting on.
  EXPECT_TRUE(g_GameGUI->IsItemShown("HUD_Paused"));
  EXPECT_NE(std::string(timer->GetText()), shownFrom);
  EXPECT_GT(driver.TextPixels(timer, 0x91D5FF, 40), 4);
  for (const Spot& s : troopers) {
    EXPECT_GE(s.man->health, 1.0f);
    EXPECT_LT((s.man->GetPosition() - s.at).Length(), 0.05f) << "a trooper of player mask " << s.man->controllerMask;
  }
  // The guest's clock runs too.
  EXPECT_TRUE(FramesUntil([&] { return GuestTime() >= start + 3000; }, std::chrono::seconds(60)))
      << guestFrom << " " << guest.State();

  // Space: this player's men go on, the guest still paused.
  Space();
  const int32_t played = client->gameTime;
  for (int i = 0; i < 250 && (walker->GetPosition() - from).Length() < 1.0f; ++i) driver.Frame();
  EXPECT_GE((walker->GetPosition() - from).Length(), 1.0f) << "in " << client->gameTime - played << " ms";
  EXPECT_FALSE(Paused(0));
  EXPECT_TRUE(Paused(1));
}

// Full pause chosen on the co-op page, then Quick game, which finds no game
// and hosts one: the game is played by Full pause. A pause of either player
// stops the running world, for both; it stands while either is paused (both,
// the host alone, the guest alone) and runs only while neither is.
TEST_F(CoopPauseTypes, FullPauseChosenThenHostedByQuickGameStopsTheWorldAtEitherPlayersPause) {
  // The guest presses the HUD's play/pause button each time he is told to.
  std::string guestClicks;
  for (int i = 1; i <= 3; ++i) guestClicks += ",?" + base + "/guest_presses_" + std::to_string(i) + ",HUD_PlayPause";
  HostByQuickGameAndMeet(true, "Any player's pause pauses everyone: the mission runs once every player unpauses.",
                         guestClicks);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(client->gameFlags & GAMEFLAG_COOP) << "not a full-pause game: " << std::hex << client->gameFlags;
  ASSERT_FALSE(g_GameServer->gameFlags & GAMEFLAG_COOP);
  int presses = 0;
  // A press of the guest's button or of this player's Space: true once that player's pause is as said.
  const auto guestPresses = [&](bool pausedAfter) {
    ++presses;
    return bm2test::WriteFile(base + "/guest_presses_" + std::to_string(presses), "go\n") &&
           FramesUntil([&] { return Paused(1) == pausedAfter || !guest.Running(); }, kLoadWait) &&
           Paused(1) == pausedAfter;
  };
  const auto hostPresses = [&](bool pausedAfter) {
    Space();
    return FramesUntil([&] { return Paused(0) == pausedAfter; }, std::chrono::seconds(10));
  };
  const auto expectRuns = [&] {
    const int32_t from = g_GameServer->gameTime;
    driver.readBack = false;
    driver.Frames(kSecondOfFrames);
    driver.readBack = true;
    driver.Frame();
    EXPECT_GE(g_GameServer->gameTime, from + 900);
    EXPECT_TRUE(g_GameGUI->IsItemShown("HUD_Playing"));
  };

  ASSERT_TRUE(Paused(0) && Paused(1)) << std::hex << client->gameFlags;
  ExpectWorldStands("both paused since deploying");
  ASSERT_TRUE(hostPresses(false));
  ASSERT_TRUE(Paused(1));
  ExpectWorldStands("the guest alone paused");
  ASSERT_TRUE(guestPresses(false)) << guest.State();
  expectRuns();

  // The host's pause stops the running world, the guest's men too.
  ASSERT_TRUE(hostPresses(true));
  EXPECT_TRUE(Paused(1)) << std::hex << client->gameFlags;
  ExpectWorldStands("the host paused the world");
  ASSERT_TRUE(guestPresses(false)) << guest.State();
  ExpectWorldStands("the host alone paused");
  ASSERT_TRUE(hostPresses(false));
  expectRuns();

  // And the guest's.
  ASSERT_TRUE(guestPresses(true)) << guest.State();
  EXPECT_TRUE(Paused(0)) << std::hex << client->gameFlags;
  ExpectWorldStands("the guest paused the world");
}
