// The harness's own checks: the libraries every subsystem stands on work in a
// headless run (OpenGL under Xvfb, OpenAL's null back end, Bullet, zlib).
#include <gtest/gtest.h>

#include "core/leaksuppressions.h"
#include "harness/bm2_test.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <SDL.h>
#include <btBulletCollisionCommon.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// A clear to magenta in a hidden window, read back as one pixel, shows that a context can be made,
// its entry points found and its commands carried out, not merely that the libraries load.
TEST(Harness, OpenGLClearsAndReadsBackUnderXvfb) {
  if (!bm2test::HaveDisplay()) GTEST_SKIP() << "no display";
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  // Attributes count when the window and its context are created, so they have to be set before
  // both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  SDL_Window* window = SDL_CreateWindow("harness", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_GLContext context = SDL_GL_CreateContext(window);
  ASSERT_NE(context, nullptr) << SDL_GetError();
  // As the game does: SDL_Quit must not unload the driver before the leak check.
  KeepLoadedLibrariesToTheEnd();

  using ClearColorFn = void (*)(float, float, float, float);
  using ClearFn = void (*)(unsigned);
  using ReadPixelsFn = void (*)(int, int, int, int, unsigned, unsigned, void*);
  using FinishFn = void (*)();
  // Looked up once the context exists, because SDL_GL_CreateContext also makes it current and the
  // pointers belong to that context.
  auto clearColor = reinterpret_cast<ClearColorFn>(SDL_GL_GetProcAddress("glClearColor"));
  auto clear = reinterpret_cast<ClearFn>(SDL_GL_GetProcAddress("glClear"));
  auto readPixels = reinterpret_cast<ReadPixelsFn>(SDL_GL_GetProcAddress("glReadPixels"));
  auto finish = reinterpret_cast<FinishFn>(SDL_GL_GetProcAddress("glFinish"));
  ASSERT_TRUE(clearColor && clear && readPixels && finish);

  clearColor(1.0f, 0.0f, 1.0f, 1.0f);
  clear(0x00004000 /* GL_COLOR_BUFFER_BIT */);
  finish();
  // Starts at zero, so the 255 expected in red and blue can only come from the read.
  unsigned char pixel[4] = {};
  readPixels(8, 8, 1, 1, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, pixel);
  EXPECT_EQ(pixel[0], 255);
  EXPECT_EQ(pixel[1], 0);
  EXPECT_EQ(pixel[2], 255);

  // Taken down in the reverse order of creation: the context needs its window, and both need SDL's
  // video system.
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

TEST(Harness, OpenALOpensOnTheNullBackEnd) {
  // test_main.cpp sets this without overwriting, so a value already in the environment stops the
  // test here, before a real audio device is opened.
  ASSERT_STREQ(getenv("ALSOFT_DRIVERS"), "null");
  ALCdevice* device = alcOpenDevice(nullptr);
  ASSERT_NE(device, nullptr);
  ALCcontext* context = alcCreateContext(device, nullptr);
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(alcMakeContextCurrent(context));
  ALuint source = 0;
  alGenSources(1, &source);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  alDeleteSources(1, &source);
  // A context has to stop being current before it is destroyed, and the device can close only
  // after its contexts are gone.
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
}

TEST(Harness, BulletAnswersARaycast) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  // The world keeps pointers to these three, which are declared first and so outlive it.
  btCollisionWorld world(&dispatcher, &broadphase, &config);
  btBoxShape box(btVector3(1, 1, 1));
  btCollisionObject object;
  object.setCollisionShape(&box);
  btTransform pose;
  pose.setIdentity();
  pose.setOrigin(btVector3(5, 0, 0));
  object.setWorldTransform(pose);
  world.addCollisionObject(&object);
  world.updateAabbs();

  btCollisionWorld::ClosestRayResultCallback hit(btVector3(0, 0, 0), btVector3(10, 0, 0));
  world.rayTest(btVector3(0, 0, 0), btVector3(10, 0, 0), hit);
  ASSERT_TRUE(hit.hasHit());
  // The box reaches 1 to each side of x = 5, so the ray from the origin enters it at 5 - 1 = 4.
  EXPECT_NEAR(hit.m_hitPointWorld.x(), 4.0, 0.05);
  // The object is declared after the world and is destroyed before it; left in, the world's
  // destructor would touch a dead object.
  world.removeCollisionObject(&object);
}

TEST(Harness, ZlibRoundTripsRawDeflate) {
  std::vector<unsigned char> input(10000);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<unsigned char>((i * 7) % 13);

  z_stream d{};
  // Negative window bits mean raw deflate: a 2^15 byte window with no header or checksum. Inflate
  // has to be given -15 too.
  ASSERT_EQ(deflateInit2(&d, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound is the worst case for these settings, so a single Z_FINISH call can reach
  // Z_STREAM_END.
  std::vector<unsigned char> packed(deflateBound(&d, input.size()));
  d.next_in = input.data();
  d.avail_in = static_cast<uInt>(input.size());
  d.next_out = packed.data();
  d.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&d, Z_FINISH), Z_STREAM_END);
  packed.resize(d.total_out);
  deflateEnd(&d);

  z_stream i{};
  ASSERT_EQ(inflateInit2(&i, -15), Z_OK);
  std::vector<unsigned char> output(input.size());
  i.next_in = packed.data();
  i.avail_in = static_cast<uInt>(packed.size());
  i.next_out = output.data();
  i.avail_out = static_cast<uInt>(output.size());
  ASSERT_EQ(inflate(&i, Z_FINISH), Z_STREAM_END);
  inflateEnd(&i);
  EXPECT_EQ(output, input);
}

TEST(Harness, EveryTestProcessHasItsOwnUserFolder) {
  const std::string folder = bm2test::UseTempUserFolder();
  // Searching backwards from position 0 can match only at the start, so 0 means that the folder
  // begins with the temporary one.
  EXPECT_EQ(folder.rfind(bm2test::TempDir(), 0), 0u);
  const char* xdg = getenv("XDG_DATA_HOME");
  ASSERT_NE(xdg, nullptr);
  EXPECT_EQ(std::string(xdg).rfind(bm2test::TempDir(), 0), 0u);
}
