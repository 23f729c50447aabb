#pragma once
// The scene renderer's tests: a renderer made as the client makes it.
#include "client/scene/gamerenderer.h"
#include "client/standins/standin_journal.h"
#include "common/kernel/tuningtool.h"
#include "render/render_test_support.h"

namespace scenetest {
// A renderer over the engine's device; the window's framebuffer reports 97 x 61.
class SceneTest : public rendertest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Standin_Journal().clear();
    Render::SetDefaultFramebufferSize(97, 61);
    g_GameRenderer = new GameRenderer;
  }
  void TearDown() override {
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    TuningTool_ClearAll();
    EngineTest::TearDown();
  }
  GameRenderer& R() { return *g_GameRenderer; }
};
// A renderer on the null GL (GL calls only counted), not set up.
class NullSceneTest : public rendertest::NullEngineTest {
 protected:
  void SetUp() override {
    NullEngineTest::SetUp();
    g_GameRenderer = new GameRenderer;
  }
  void TearDown() override {
    delete g_GameRenderer;
    g_GameRenderer = nullptr;
    TuningTool_ClearAll();
    NullEngineTest::TearDown();
  }
  GameRenderer& R() { return *g_GameRenderer; }
};
}  // namespace scenetest
