// The game window's modes and the OpenGL device. Display tests need an X
// server with a 24-bit screen (xvfb-run -s "-screen 0 1920x1080x24") and skip
// without one; the ranking and the small tables run everywhere.
#include "core/log.h"
#include "core/options.h"
#include "core/os.h"
#include "platform/os_opengl.h"
#include "platform/os_window.h"
#include "harness/bm2_test.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
// Checks the window and OpenGL layer at two levels. Plain tests feed tables to the functions that
// rank pixel formats, turn the antialiasing option into samples and choose a swap interval. Tests
// on the Display fixture start video, make a window, usually add a device, and then read the
// outcome from g_OSWindow, g_hglrc, SDL and the log file. That order matters, because the device
// needs the window and the swap interval needs the context. Options, overrides and the window
// record are process-wide, so a test sets what it depends on and takes its fakes out again.
int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// GoogleTest calls TearDown even when SetUp skips, so the cleanup also runs with no window and no
// video started.
class Display : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
    logPath_ = bm2test::TempDir() + "/log.txt";
    ASSERT_TRUE(g_Logger.Open(logPath_.c_str()));
    OS_ClearWindowRecord();
    ASSERT_TRUE(OS_InitVideo());
  }
  void TearDown() override {
    // The window goes before SDL's video subsystem, which owns it; quitting video first would
    // leave OS_Cleanup holding a window SDL has already destroyed.
    OS_Cleanup();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // Reads the file anew, so the text is a snapshot: after further window or device calls a test
  // has to ask again.
  std::string Log() { return bm2test::ReadFile(logPath_); }
  std::string logPath_;
};

// Derives the channel sizes from the colour depth: 24 and 32 give 8 bits per channel, 16 gives 5,
// and 32 alone gets 8 bits of alpha. The default flags are the three a usable window format
// carries.
sPixelFormatDescriptor Pfd(int color, int depth, int stencil,
                           uint32_t flags = OS_PFD_DRAW_TO_WINDOW | OS_PFD_SUPPORT_OPENGL | OS_PFD_DOUBLEBUFFER) {
  sPixelFormatDescriptor d = {};
  d.flags = flags;
  d.pixelType = OS_PFD_TYPE_RGBA;
  d.colorBits = color;
  d.redBits = d.greenBits = d.blueBits = color >= 24 ? 8 : 5;
  d.alphaBits = color == 32 ? 8 : 0;
  d.depthBits = depth;
  d.stencilBits = stencil;
  return d;
}

// The common request of 32 bit colour, 24 bit depth and 8 bit stencil. The ranking writes its
// winner into the request, so the loops build a new one for each call.
sPixelFormatDescriptor Request() {
  return Pfd(32, 24, 8);
}

TEST(PixelFormat, ColourRankingPicks32InAnyOrder) {
  // std::next_permutation stops after the last ordering, so the list has to start ascending for
  // all six orders to be tried.
  std::vector<int> colours = {16, 24, 32};
  do {
    std::vector<sPixelFormatDescriptor> f;
    for (int c : colours) f.push_back(Pfd(c, 24, 8));
    sPixelFormatDescriptor req = Request();
    const int index = _OS_ChoosePixelFormat(f.data(), 3, &req);
    // The result is 1-based and 0 means no match; asserting here keeps the index - 1 below from
    // reaching in front of the array.
    ASSERT_GT(index, 0);
    EXPECT_EQ(f[index - 1].colorBits, 32);
    EXPECT_EQ(req.colorBits, 32);  // the winner is copied into the request
  } while (std::next_permutation(colours.begin(), colours.end()));
}

TEST(PixelFormat, DepthStencilTiesAndCandidates) {
  struct Case {
    std::vector<sPixelFormatDescriptor> formats;
    int expected;  // 1-based, 0 none
  };
  const uint32_t window = OS_PFD_DRAW_TO_WINDOW | OS_PFD_SUPPORT_OPENGL | OS_PFD_DOUBLEBUFFER;
  // Unfit formats drop out before the ranking. In the last row the 24 bit format is generic, so
  // the 16 bit one at position 2 wins although its depth is 16 where 24 was asked for. A depth of
  // 16 is therefore still acceptable, while the 8 in the seventh row is not.
  const Case cases[] = {
      {{Pfd(32, 16, 8), Pfd(32, 32, 8), Pfd(32, 24, 8)}, 3},  // exact depth beats deeper
      {{Pfd(32, 16, 8), Pfd(32, 32, 8)}, 2},                  // else the deeper one
      {{Pfd(32, 24, 8), Pfd(32, 24, 8)}, 1},                  // a tie keeps the earlier
      {{Pfd(32, 24, 4), Pfd(32, 24, 16), Pfd(32, 24, 8)}, 3}, // exact stencil
      {{Pfd(32, 24, 4), Pfd(32, 24, 16)}, 2},                 // more stencil when stencil is asked for
      {{Pfd(32, 24, 0), Pfd(32, 24, 2)}, 0},                  // too little stencil
      {{Pfd(32, 8, 8)}, 0},                                   // too little depth
      {{Pfd(32, 24, 8, window | OS_PFD_GENERIC_FORMAT)}, 0},  // software
      {{Pfd(32, 24, 8, OS_PFD_DRAW_TO_WINDOW | OS_PFD_SUPPORT_OPENGL)}, 0},  // lacks double buffering
      {{Pfd(24, 24, 8, window | OS_PFD_GENERIC_FORMAT), Pfd(16, 16, 8)}, 2},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    sPixelFormatDescriptor req = Request();
    EXPECT_EQ(_OS_ChoosePixelFormat(cases[i].formats.data(), static_cast<int>(cases[i].formats.size()), &req),
              cases[i].expected)
        << "case " << i;
  }
  // Without a stencil request, stencil-less formats qualify.
  std::vector<sPixelFormatDescriptor> noStencil = {Pfd(32, 24, 0)};
  sPixelFormatDescriptor req = Request();
  // With the usual request for 8 stencil bits this format would be turned down, as the sixth row
  // above shows.
  req.stencilBits = 0;
  EXPECT_EQ(_OS_ChoosePixelFormat(noStencil.data(), 1, &req), 1);
}

TEST(PixelFormat, OnlyTheFirst256AreLookedAt) {
  const std::string log = bm2test::TempDir() + "/log.txt";
  // This test runs without the Display fixture, so it opens its own log to catch the error lines.
  g_Logger.Open(log.c_str());
  std::vector<sPixelFormatDescriptor> f(300, Pfd(32, 8, 8));  // none qualifies...
  f[280] = Pfd(32, 24, 8);                                     // ...but one beyond the cap
  sPixelFormatDescriptor req = Request();
  EXPECT_EQ(_OS_ChoosePixelFormat(f.data(), 300, &req), 0);
  // Read before the second ranking call, which would add another line about the 300 formats and
  // upset the counts of one.
  const std::string text = bm2test::ReadFile(log);
  EXPECT_EQ(CountOf(text, "[Error] 300 PFDs found, more than the maximum supported of 256\n"), 1);
  EXPECT_EQ(CountOf(text, "[Error] _OS_ChoosePixelFormat(): No best PFD match found.\n"), 1);
  // Index 200 lies within the first 256, and the 1-based answer is 201. The list is still too
  // long, but that alone does not make the ranking fail.
  f[200] = Pfd(32, 24, 8);
  EXPECT_EQ(_OS_ChoosePixelFormat(f.data(), 300, &req), 201);
}

TEST(PixelFormat, SampleCountsAndCap) {
  struct Case {
    int antialiasing, driverMax, samples;
  };
  // Options 2, 3 and 4 mean 2, 4 and 8 samples, and the other values tried give 0. The driver's
  // maximum then caps the count: option 3 asks for 4, and a driver limit of 2 leaves 2.
  const Case cases[] = {
      {0, 8, 0}, {1, 8, 0}, {2, 8, 2}, {3, 8, 4}, {4, 8, 8}, {5, 8, 0}, {-1, 8, 0},
      {4, 4, 4}, {3, 2, 2}, {4, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OS_CapSamples(OS_SamplesForAntialiasing(c.antialiasing), c.driverMax), c.samples)
        << c.antialiasing << " max " << c.driverMax;
}

TEST(SwapInterval, ChoiceTable) {
  const char* tear = "GLX_EXT_swap_control GLX_EXT_swap_control_tear GLX_MESA_swap_control";
  // The last name merely begins with the tear extension's name. A plain substring search would
  // accept it, so the expected 1 in the table proves that whole names are compared.
  const char* noTear = "GLX_EXT_swap_control GLX_EXT_swap_control_tearing_fake";
  struct Case {
    int vsync;
    const char* ext;
    int interval;
  };
  // -1 survives only where the tear extension is listed, under its GLX or its WGL name, and
  // otherwise becomes 1. An out-of-range 2 becomes 1 as well, and 0 stays 0.
  const Case cases[] = {
      {0, tear, 0}, {1, tear, 1}, {-1, tear, -1}, {-1, noTear, 1}, {-1, nullptr, 1}, {-1, "", 1},
      {-1, "WGL_EXT_swap_control_tear", -1}, {2, tear, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OS_ChooseSwapInterval(c.vsync, c.ext), c.interval) << c.vsync << " " << (c.ext ? c.ext : "null");
}

TEST_F(Display, BothFlagsFalseFailsBeforeLogging) {
  // The flags are fullscreen, then windowed: false/true is a normal window, true/true borderless,
  // true/false exclusive, and false/false is refused.
  EXPECT_EQ(OS_CreateWindow(1280, 720, false, false), -1);
  // The three bytes are the UTF-8 byte order mark that starts the log, so not even the "Creating
  // window" line was written.
  EXPECT_EQ(Log(), "\xEF\xBB\xBF");
}

TEST_F(Display, WindowedModeIsCentredAndSized) {
  ASSERT_EQ(OS_CreateWindow(1024, 768, false, true), 0);
  EXPECT_NE(g_OSWindow.window, nullptr);
  EXPECT_EQ(g_OSWindow.clientWidth, 1024);
  EXPECT_EQ(g_OSWindow.clientHeight, 768);
  EXPECT_TRUE(g_OSWindow.windowed);
  EXPECT_FALSE(g_OSWindow.fullScreen);
  EXPECT_TRUE(SDL_GetWindowFlags(g_OSWindow.window) & SDL_WINDOW_RESIZABLE);
  int minW = 0, minH = 0;
  SDL_GetWindowMinimumSize(g_OSWindow.window, &minW, &minH);
  EXPECT_EQ(minW, 1024);
  EXPECT_EQ(minH, 768);
  const std::string log = Log();
  EXPECT_NE(log.find("WinMain: Creating window (1024x768 fullscreen=0 windowed=1) ...\n"), std::string::npos);
  EXPECT_NE(log.find("Winmain: done creating window !\n"), std::string::npos);
  // TearDown calls OS_Cleanup a second time, so it has to cope with a window that is already gone.
  OS_Cleanup();
  EXPECT_EQ(g_OSWindow.window, nullptr);
}

// A window below the smallest size is made at that size, and the log says
// what the window is (start-up then keeps that size in the options).
TEST_F(Display, ASmallerWindowThanAllowedIsLoggedAtItsRealSize) {
  ASSERT_EQ(OS_CreateWindow(800, 600, false, true), 0);
  EXPECT_EQ(g_OSWindow.clientWidth, 1024);
  EXPECT_EQ(g_OSWindow.clientHeight, 768);
  EXPECT_NE(Log().find("OS_CreateWindow() the window is 1024x768, not 800x600\n"), std::string::npos) << Log();
}

TEST_F(Display, BorderlessModeCoversTheDesktop) {
  SDL_DisplayMode desktop;
  ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
  ASSERT_EQ(OS_CreateWindow(desktop.w, desktop.h, true, true), 0);
  EXPECT_TRUE(SDL_GetWindowFlags(g_OSWindow.window) & SDL_WINDOW_BORDERLESS);
  EXPECT_EQ(g_OSWindow.clientWidth, desktop.w);
  EXPECT_EQ(g_OSWindow.clientHeight, desktop.h);
  EXPECT_TRUE(g_OSWindow.fullScreen);
  EXPECT_TRUE(g_OSWindow.windowed);
}

TEST_F(Display, ExclusiveModeNeedsAnExactMode) {
  SDL_DisplayMode desktop;
  ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
  ASSERT_EQ(SDL_BYTESPERPIXEL(desktop.format), 4);
  ASSERT_EQ(OS_CreateWindow(desktop.w, desktop.h, true, false), 0);
  EXPECT_TRUE(SDL_GetWindowFlags(g_OSWindow.window) & SDL_WINDOW_FULLSCREEN);
  EXPECT_TRUE(g_OSWindow.fullScreen);
  EXPECT_FALSE(g_OSWindow.windowed);
  // Without this the null check at the end could be looking at the first window instead of the
  // refused one.
  OS_Cleanup();

  // The error box's text arrives on stderr here, so the stream is captured around the call.
  testing::internal::CaptureStderr();
  EXPECT_EQ(OS_CreateWindow(1234, 777, true, false), -1);
  const std::string box = testing::internal::GetCapturedStderr();
  EXPECT_NE(box.find("Error: Cannot set full screen resolution ! -> ok"), std::string::npos) << box;
  EXPECT_NE(Log().find("SetFullScreen(1234x777) failed !\n"), std::string::npos);
  EXPECT_EQ(g_OSWindow.window, nullptr);
}

TEST_F(Display, DeviceIsOpenGL31AndSrgbCapable) {
  // Set before the window is made. Option 4 stands for 8 samples, which is the msaa=8 looked for
  // in the log further down.
  g_Options.antialiasing = 4;
  ASSERT_EQ(OS_CreateWindow(1024, 768, false, true), 0);
  ASSERT_EQ(OS_InitOpenGLDevice(), 0);
  EXPECT_NE(g_hglrc, nullptr);
  // Level 0 is the full request; a fallback would show as 1 or 2 and log "Trying again".
  EXPECT_EQ(g_OSWindow.pixelFormatLevel, 0);

  auto getString = reinterpret_cast<const GLubyte*(APIENTRY*)(GLenum)>(SDL_GL_GetProcAddress("glGetString"));
  ASSERT_NE(getString, nullptr);
  int major = 0, minor = 0;
  ASSERT_EQ(sscanf(reinterpret_cast<const char*>(getString(GL_VERSION)), "%d.%d", &major, &minor), 2);
  // Version 3.1 becomes 31 and 4.5 becomes 45, so one comparison covers both numbers.
  EXPECT_GE(major * 10 + minor, 31);
  int srgb = 0;
  ASSERT_EQ(SDL_GL_GetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, &srgb), 0);
  EXPECT_EQ(srgb, 1);
  int depth = 0, stencil = 0;
  SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
  SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencil);
  EXPECT_GE(depth, 24);
  EXPECT_GE(stencil, 8);

  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "----------------------------------------------\n"), 1);
  EXPECT_EQ(CountOf(log, "OS_InitOpenGLDevice(): ...\n"), 1);
  EXPECT_EQ(CountOf(log, "WGL Extensions: "), 1);
  int maxSamples = -1;
  const size_t at = log.find("Max MSAA samples: ");
  ASSERT_NE(at, std::string::npos);
  maxSamples = atoi(log.c_str() + at + strlen("Max MSAA samples: "));
  // With a driver maximum of 4 the window may have at most 4 samples, although the option asked
  // for 8.
  EXPECT_LE(g_OSWindow.samples, std::min(8, maxSamples));
  EXPECT_NE(log.find(" used for "), std::string::npos);
  EXPECT_NE(log.find("b stencil, msaa=8\n"), std::string::npos);  // the option's count, before the cap
  EXPECT_NE(log.find("OpenGL Version: "), std::string::npos);
  EXPECT_NE(log.find("OpenGL Extensions: "), std::string::npos);
  EXPECT_NE(log.find("OS_InitOpenGLDevice(): done\n"), std::string::npos);
  EXPECT_EQ(log.find("Trying again"), std::string::npos);

  OS_DeleteOpenGLDevice();
  EXPECT_EQ(g_hglrc, nullptr);
}

TEST_F(Display, FallbackRequestsStillGiveAContext) {
  g_Options.antialiasing = 0;
  ASSERT_EQ(OS_CreateWindow(1024, 768, false, true), 0);
  // Pretend the full request failed: the window is made again from the own
  // ranking over the window system's formats, then from SDL's defaults.
  ASSERT_EQ(_OS_RecreateWindow(1), 0);
  EXPECT_EQ(g_OSWindow.pixelFormatLevel, 1);
  ASSERT_EQ(OS_InitOpenGLDevice(), 0);
  std::string log = Log();
  EXPECT_EQ(CountOf(log, "ERROR _OS_ChoosePixelFormatARB() failed with hardware acceleration! Trying again...\n"), 1);
  EXPECT_EQ(CountOf(log, "ERROR _OS_ChoosePixelFormat() failed! Trying again...\n"), 0);
  // A context belongs to the window it was made for, so it goes before that window is replaced.
  OS_DeleteOpenGLDevice();

  ASSERT_EQ(_OS_RecreateWindow(2), 0);
  EXPECT_EQ(g_OSWindow.pixelFormatLevel, 2);
  ASSERT_EQ(OS_InitOpenGLDevice(), 0);
  log = Log();
  EXPECT_EQ(CountOf(log, "ERROR _OS_ChoosePixelFormat() failed! Trying again...\n"), 1);
  // The log keeps growing through the test, so 2 means that both fallback levels produced a
  // device.
  EXPECT_EQ(CountOf(log, "OS_InitOpenGLDevice(): done\n"), 2);
}

TEST_F(Display, WindowSystemListsPixelFormats) {
  static sPixelFormatDescriptor formats[kMaxPixelFormats];
  const int n = _OS_ListPixelFormats(formats, kMaxPixelFormats);
  if (strcmp(SDL_GetCurrentVideoDriver(), "x11") != 0) GTEST_SKIP() << "not X11";
  ASSERT_GT(n, 0);
  sPixelFormatDescriptor req = Request();
  const int index = _OS_ChoosePixelFormat(formats, n, &req);
  ASSERT_GT(index, 0);
  EXPECT_EQ(req.colorBits, 32);
  EXPECT_EQ(req.depthBits, 24);
  EXPECT_EQ(req.stencilBits, 8);
}

// 99 is no interval the table expects, so finding it afterwards means the setter was never called.
int g_SetInterval = 99;
int g_SetterResult = 0;
int RecordingSetter(int interval) {
  g_SetInterval = interval;
  return g_SetterResult;
}

TEST_F(Display, SwapIntervalWithTheTearExtensionFakedPresentAndAbsent) {
  ASSERT_EQ(OS_CreateWindow(1024, 768, false, true), 0);
  ASSERT_EQ(OS_InitOpenGLDevice(), 0);
  // Xvfb's GLX takes no swap interval at all, so the driver's side is faked too.
  OS_SetSwapIntervalSetter(&RecordingSetter);
  const char* tear = "GLX_EXT_swap_control GLX_EXT_swap_control_tear";
  const char* plain = "GLX_EXT_swap_control";
  struct Case {
    const char* ext;
    int vsync;
    int driverResult;
    bool result;
    int interval;
  };
  // The result tells whether syncing is on, not whether the call worked: vsync 0 reaches the
  // driver as 0 and still gives false. In the last row the driver's -1 makes it false too,
  // although interval 1 was requested.
  const Case cases[] = {
      {tear, -1, 0, true, -1}, {plain, -1, 0, true, 1},  {nullptr, -1, 0, true, 1},
      {tear, 0, 0, false, 0},  {plain, 1, 0, true, 1},   {tear, 1, -1, false, 1},  // the driver refuses
  };
  for (const Case& c : cases) {
    // A null pointer would lift the override, as the end of the test does, so "no extensions" is
    // passed as an empty string.
    OS_SetWGLExtensionsOverride(c.ext ? c.ext : "");
    g_SetterResult = c.driverResult;
    g_SetInterval = 99;
    EXPECT_EQ(OS_SetSwapInterval(c.vsync), c.result) << (c.ext ? c.ext : "none") << " " << c.vsync;
    EXPECT_EQ(g_SetInterval, c.interval) << (c.ext ? c.ext : "none") << " " << c.vsync;
  }
  // Both fakes outlive the test; left in place, later calls would reach RecordingSetter instead of
  // the driver.
  OS_SetSwapIntervalSetter(nullptr);
  OS_SetWGLExtensionsOverride(nullptr);
  EXPECT_NE(_OS_GetWGLExtensions(), nullptr);  // the real GLX string
  OS_SetSwapInterval(1);                       // the real call answers without harm
}

TEST_F(Display, SwapIntervalNeedsAContext) {
  // The fixture has started video but made no window, so the call has to fail quietly with no
  // context current.
  EXPECT_FALSE(OS_SetSwapInterval(1));
}
}  // namespace
