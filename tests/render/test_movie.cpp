// The movie player on the logo movie and on files it must refuse, and the
// committed movie files against a fresh run of their writer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "client/render/movieplayer.h"
#include "core/filemanager.h"
#include "moviewriter.h"
#include "render_test_support.h"

using namespace rendertest;

namespace {
class MovieTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
    g_FileManager->Init();
  }
  LogCapture log;
  MoviePlayer player;
};

struct Rgb {
  int r, g, b;
};
Rgb At(const uint8_t* pixels, int width, int x, int y) {
  const uint8_t* p = pixels + (size_t(y) * width + x) * 3;
  return {p[0], p[1], p[2]};
}
void ExpectColour(const Rgb& got, const Rgb& expected) {
  EXPECT_NEAR(got.r, expected.r, 24);
  EXPECT_NEAR(got.g, expected.g, 24);
  EXPECT_NEAR(got.b, expected.b, 24);
}
void ExpectDark(const Rgb& got) {
  EXPECT_LT(got.r, 48);
  EXPECT_LT(got.g, 48);
  EXPECT_LT(got.b, 48);
}

// The logo: the mark's ring (rust) at the top centre, the name's first letter
// (parchment) below it, faded in from the dark background over the first
// second, then held.
TEST_F(MovieTest, TheLogoFadesInToTheGamesMarkAndNameAndLoops) {
  ASSERT_EQ(player.Load("data/movies/logo.ogv"), 0) << log.Text();
  EXPECT_EQ(player.GetWidth(), 640);
  EXPECT_EQ(player.GetHeight(), 360);
  EXPECT_TRUE(log.Has("MoviePlayer::Load() "));
  const int ringX = 320, ringY = 44, letterX = 89, letterY = 199;
  for (int frame = 0; frame < 42; ++frame) {
    SCOPED_TRACE(frame);
    int32_t duration = -1;
    const uint8_t* pixels = player.DecodeNextFrame(false, &duration);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(duration, 100);
    if (frame == 0) {
      ExpectDark(At(pixels, 640, ringX, ringY));
      ExpectDark(At(pixels, 640, letterX, letterY));
    }
    if (frame == 12) {
      ExpectColour(At(pixels, 640, ringX, ringY), {196, 112, 44});
      ExpectColour(At(pixels, 640, letterX, letterY), {232, 222, 196});
    }
  }
  int32_t duration = -1;
  EXPECT_EQ(player.DecodeNextFrame(false, &duration), nullptr);
  EXPECT_EQ(duration, 0);
  // With loop the stream starts over.
  const uint8_t* again = player.DecodeNextFrame(true, &duration);
  ASSERT_NE(again, nullptr);
  ExpectDark(At(again, 640, ringX, ringY));
  player.Close();
  player.Close();
  EXPECT_FALSE(player.IsOpen());
  EXPECT_EQ(player.DecodeNextFrame(true, &duration), nullptr);
}

TEST_F(MovieTest, FilesWithoutPicturesFail) {
  struct Case {
    const char* path;
    const char* error;  // null: nothing beyond the load line
  };
  const Case cases[] = {
      {"tests/render/fixtures/movies/audio_only.ogg",
       "[Error] MoviePlayer::Load() tests/render/fixtures/movies/audio_only.ogg has no video stream (sound only?)"},
      {"tests/render/fixtures/movies/garbage.ogv", "Error while calling avformat_"},
      {"data/movies/none.ogv", "[Error] MoviePlayer::Load()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int before = log.Count("Error");
    EXPECT_EQ(player.Load(c.path), -1);
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(player.GetWidth(), 0);
    if (c.error)
      EXPECT_TRUE(log.Has(c.error));
    else
      EXPECT_EQ(log.Count("Error"), before);
  }
}

TEST_F(MovieTest, OnlyLocalFilesAreOpened) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  for (const std::string& path : {"http://127.0.0.1:" + port + "/logo.ogv", "tcp://127.0.0.1:" + port,
                                  std::string("concat:data/movies/logo.ogv|data/movies/logo.ogv"),
                                  std::string("file:data/movies/logo.ogv")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(player.Load(path.c_str()), -1);
  }
  fcntl(listener, F_SETFL, O_NONBLOCK);
  EXPECT_LT(accept(listener, nullptr, nullptr), 0);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  close(listener);
}

// An active mod's movie that does not open gives way, for the rest of the
// run, to the movie of its path below the mod: one line naming the mod and
// its file, and the mod's file is not tried again at the next load.
TEST_F(MovieTest, AModsMovieThatDoesNotOpenGivesWayToTheGamesForTheRun) {
  const std::string mod = bm2test::UseTempUserFolder() + "/mods/movie";
  ASSERT_TRUE(bm2test::WriteFile(mod + "/movies/logo.ogv", bm2test::Garbage(4000, 7)));
  g_FileManager->Init();
  const char* roots[] = {mod.c_str()};
  g_FileManager->AddSearchPaths(roots, 1);
  const std::string line = "gives " + mod +
                           "/movies/logo.ogv, which is refused: data/movies/logo.ogv is read in its place\n";
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    ASSERT_EQ(player.Load("data/movies/logo.ogv"), 0) << log.Text();
    EXPECT_TRUE(player.IsOpen());
    EXPECT_GT(player.GetWidth(), 0);
  }
  EXPECT_EQ(log.Count("[Warning] MoviePlayer::Load(): the mod "), 1) << log.Text();
  EXPECT_EQ(log.Count(line), 1) << log.Text();
  player.Close();
  g_FileManager->Init();
}

// A movie a mod names by its absolute path, or through a link, is opened only
// when it lies inside the game's folders.
TEST_F(MovieTest, OnlyFilesInsideTheGamesFoldersAreOpened) {
  const std::string user = bm2test::UseTempUserFolder();
  const std::string logo = bm2test::ReadFile(bm2test::SourceDir() + "/data/movies/logo.ogv");
  ASSERT_FALSE(logo.empty());
  const std::string outside = bm2test::TempDir() + "/outside_logo.ogv";
  const std::string inside = user + "/data/movies/copy.ogv";
  const std::string link = user + "/data/movies/link.ogv";
  ASSERT_TRUE(bm2test::WriteFile(outside, logo));
  ASSERT_TRUE(bm2test::WriteFile(inside, logo));
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  g_FileManager->Init();
  // Unconfined (tools and tests), a file outside plays.
  ASSERT_EQ(player.Load(outside.c_str()), 0) << log.Text();
  g_FileManager->ConfineReads(true);
  struct Case {
    std::string path;
    bool opens;
  } const cases[] = {{"data/movies/logo.ogv", true}, {inside, true}, {outside, false}, {link, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    log.Clear();
    EXPECT_EQ(player.Load(c.path.c_str()), c.opens ? 0 : -1) << log.Text();
    EXPECT_EQ(player.IsOpen(), c.opens);
    if (!c.opens) {
      EXPECT_TRUE(log.Has("outside the game's folders: refused\n")) << log.Text();
      EXPECT_TRUE(log.Has("[Error] MoviePlayer::Load() " + c.path + " is not a movie file\n"));
    }
  }
  g_FileManager->ConfineReads(false);
}

TEST(MovieFiles, CommittedFilesEqualAFreshRun) {
  struct Case {
    const char* committed;
    bool (*write)(const std::string&, std::string&);
  };
  const Case cases[] = {
      {"data/movies/logo.ogv", moview::WriteLogo},
      {"tests/render/fixtures/movies/audio_only.ogg", moview::WriteAudioOnly},
      {"tests/render/fixtures/movies/garbage.ogv", moview::WriteGarbage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.committed);
    const std::string fresh = bm2test::TempDir() + "/fresh_movie";
    std::string error;
    ASSERT_TRUE(c.write(fresh, error)) << error;
    EXPECT_TRUE(bm2test::ReadFile(bm2test::SourceDir() + "/" + c.committed) == bm2test::ReadFile(fresh))
        << "run: cmake --build <build> --target movie_update_data";
  }
}
}  // namespace
