#pragma once
// Shared by the graphics-core tests: a window with the game's device, small
// off-screen targets, fixture files and GL entry points for checks.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "core/net_test_support.h"
#include "harness/bm2_test.h"

namespace rendertest {
using nettest::ErrorBoxRecorder;
using nettest::LogCapture;

// An entry point for the test's own checks (not through the game's table).
template <typename F>
F GLProc(const char* name) {
  return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

// A window (64 x 64 unless asked) with the game's OpenGL device and Render::Init done; the
// test is skipped without a display. The log goes to a file of the test.
class DeviceTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  LogCapture log;
  bool started = false;
  // The window a derived test asks for (before SetUp), and its anti-aliasing option.
  int windowWidth = 64, windowHeight = 64;
  int antialiasing = 0;
};

// DeviceTest with the project's data folder indexed (shaders, textures).
class DataDeviceTest : public DeviceTest {
 protected:
  void SetUp() override;
};

// The client's start-up order on the device: Render::Init, the texture
// manager, the shader registry with its default program; torn down in the
// client's order.
class EngineTest : public DataDeviceTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// The same start-up order on the null GL, with no window: the project's data
// folder, Render::Init, the texture manager and the shader registry (whose
// programs "build" on the null GL). For code whose GL calls are only counted.
class NullEngineTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  LogCapture log;
};

// Identity projection, view and model matrices (the model as 3x4 rows).
void SetIdentityMatrices(const sShaderProgram& program, int instances = 1);
// A quad over the whole target in one flat colour (linear values), drawn
// with the unified program; the blend state is the caller's.
void DrawFlatQuad(const float color[4]);

// A colour texture of the texture manager on a new framebuffer, pushed.
struct Target {
  uint32_t texture = 0;  // texture id
  uint32_t glTexture = 0;
  uint32_t framebuffer = 0;
  int width = 0, height = 0;
};
Target PushTarget(const char* name, int width, int height, int format);

// RGBA of the framebuffer on top of the stack, rows bottom first.
std::vector<uint8_t> ReadRGBA(int width, int height);

// Writes bytes to a file in the test's temporary folder; returns its path.
std::string WriteFixture(const std::string& name, const std::vector<uint8_t>& bytes);

// The colour of a pixel as 0xRRGGBBAA.
uint32_t PixelAt(const std::vector<uint8_t>& rgba, int width, int x, int y);
}  // namespace rendertest
