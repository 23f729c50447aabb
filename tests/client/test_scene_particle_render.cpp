// Particles on screen: option masks, flip-books, instance batches and fades
// (no window), the particle programs and their binders, the particle pass's
// pixels under Mesa (colorize, batches, flip-book frames, distortion,
// tracers, overdraw, the wall clip), and the template editor's operations.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/render/gltable.h"
#include "client/render/texturemanager.h"
#include "client/scene/effectpools.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/particleeditor.h"
#include "client/scene/particlesystem_render.h"
#include "client/scene/passes/polygonvolumes.h"
#include "client/visibilityedges.h"
#include "core/options.h"
#include "common/particles/particletemplate.h"
#include "harness/bm2_test.h"
#include "harness/golden.h"
#include "harness/imgui_headless.h"
#include "particle_test_support.h"
#include "scene_test_support.h"

namespace {
// The shift starts from a 64-bit one, so option numbers of 32 and above still give a bit of their
// own; b must lie between 0 and 63, as any other shift is undefined. Bit(3) is 8.
uint64_t Bit(int32_t b) { return uint64_t(1) << b; }

// The templates of tests/client/fixtures/particles/render.xml by name.
struct Templates : particletest::TemplateFile {
  Templates() : TemplateFile("render.xml") {}
};

// ---------------------------------------------------------------------------
// Option masks and flip-books

TEST(ParticleDrawingState, OptionMaskFollowsTheMaterial) {
  const uint64_t mainTex = Bit(SHADER_MAIN_TEX_COLOR), colorize = Bit(SHADER_GLOBAL_COLORIZE),
                 distort = Bit(SHADER_UV_DISTORT), sun = Bit(SHADER_LIGHTING_DIRECTIONAL),
                 vert = Bit(SHADER_LIGHT_VERT), soft = Bit(SHADER_SOFT_DEPTH), fade = Bit(SHADER_LIFETIME_FADE);
  // Each row names its departure from a default emitter template: set is a lambda without
  // captures, so it converts to a plain function pointer, and it edits the template before the
  // mask is built.
  struct Case {
    const char* name;
    void (*set)(sParticleEmitterTemplate&);
    bool directional;
    int vfx;
    // The whole mask, not a subset: a surplus bit fails the row just as a lacking one does.
    uint64_t expected;
  } const kCases[] = {
      {"plain", [](sParticleEmitterTemplate&) {}, true, 1, 0},
      {"main texture", [](sParticleEmitterTemplate& e) { strcpy(e.material.mainTex, "a.png"); }, true, 1, mainTex},
      {"distorted with a main texture",
       [](sParticleEmitterTemplate& e) {
         // The texture is set here as well, yet the expected mask holds the distortion bit alone:
         // the distorted material type keeps the main texture's bit out.
         strcpy(e.material.mainTex, "a.png");
         e.material.type = PARTICLEMATERIAL_DISTORTED;
       },
       true, 1, distort},
      {"colorize just off white", [](sParticleEmitterTemplate& e) { e.material.colorize.a = 1.0f - 2e-5f; }, true, 1,
       colorize},
      {"colorize within the epsilon", [](sParticleEmitterTemplate& e) { e.material.colorize.a = 1.0f - 5e-6f; }, true,
       1, 0},
      {"lit with a sun", [](sParticleEmitterTemplate& e) { e.material.lit = PARTICLELIT_VERT; }, true, 1, sun | vert},
      {"lit without a sun", [](sParticleEmitterTemplate& e) { e.material.lit = PARTICLELIT_VERT; }, false, 1, vert},
      {"soft depth", [](sParticleEmitterTemplate& e) { e.material.softThickness = 1.0f; }, true, 1, soft},
      {"soft depth at vfxQuality 0", [](sParticleEmitterTemplate& e) { e.material.softThickness = 1.0f; }, true, 0, 0},
      {"fade out only", [](sParticleEmitterTemplate& e) { e.material.fadeOut = 0.5f; }, true, 1, fade},
      {"random UV offset at 0.001", [](sParticleEmitterTemplate& e) { e.material.uvOffsetX = 0.001f; }, true, 1, 0},
      {"random UV offset above", [](sParticleEmitterTemplate& e) { e.material.uvOffsetY = 0.002f; }, true, 1,
       Bit(SHADER_RAND_UV_OFFSET)},
      {"tracer, world space, premultiplied",
       [](sParticleEmitterTemplate& e) {
         // Three unrelated settings at once; their bits are simply combined, none of them
         // suppressing another.
         e.particleType = PARTICLE_TRACER;
         e.worldSpace = true;
         e.material.blendMode = LAYERBLEND_NORMAL_PREMULTIPLIED_ALPHA;
       },
       true, 1, Bit(SHADER_TRACERS) | Bit(SHADER_WORLD_SPACE_SPAWN) | Bit(SHADER_PREMULTIPLY_ALPHA)},
  };
  for (const Case& c : kCases) {
    sParticleEmitterTemplate e;
    c.set(e);
    // The two colorize rows bracket the tolerance: an alpha 0.00002 below 1 sets the bit, one
    // 0.000005 below does not. Floats just under 1 lie about 0.00000006 apart, so both differences
    // survive rounding.
    EXPECT_EQ(Particles_BuildOptionMask(e, c.directional, c.vfx), c.expected) << c.name;
  }
}

TEST(ParticleDrawingState, FlipBookFramesAndClip) {
  struct Case {
    const char* name;
    // A start or end of -1 sets no limit: the first row, from frame 2 with end -1, runs through
    // the last of its 16 frames.
    int frameW, frameH, start, end, texW, texH;
    bool animated;
    // In order: frames in the texture, columns, frame width and height as fractions of the
    // texture, clip length and clip start as fractions of the frames, and speed. For the first row
    // 256 / 64 gives 4 columns and 16 frames, and starting at 2 leaves 14 of 16. With start 9 and
    // end 5 the start is pulled back to 4, a clip of one frame.
    float expected[7];
  } const kCases[] = {
      {"4 x 4 of 64 in 256 from frame 2", 64, 64, 2, -1, 256, 256, true, {16, 4, 0.25f, 0.25f, 14 / 16.0f, 2 / 16.0f, 3}},
      {"end past the frames", 64, 64, -1, 99, 256, 256, true, {16, 4, 0.25f, 0.25f, 1, 0, 3}},
      {"first at most last - 1", 64, 64, 9, 5, 256, 256, true, {16, 4, 0.25f, 0.25f, 1 / 16.0f, 4 / 16.0f, 3}},
      {"2 x 1 frames", 128, 256, -1, -1, 256, 256, true, {2, 1, 0.5f, 1, 1, 0, 3}},
      {"frame larger than the texture", 512, 64, -1, -1, 256, 256, false, {1, 1, 1, 1, 0, 0, 1}},
      {"texture of size 0", 64, 64, -1, -1, 0, 0, false, {1, 1, 1, 1, 0, 0, 1}},
  };
  for (const Case& c : kCases) {
    sParticleMaterial m;
    m.frameWidth = c.frameW, m.frameHeight = c.frameH, m.startFrame = c.start, m.endFrame = c.end;
    // The speed comes back as the seventh value when the row is animated; the two rows that are
    // not animated expect 1 instead, so it must not be copied blindly.
    m.animSpeed = 3.0f;
    // Left uninitialised, so the rows that return false also depend on the function writing all
    // seven values.
    float a[7];
    EXPECT_EQ(Particles_ComputeFlipBook(m, c.texW, c.texH, a), c.animated) << c.name;
    for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(a[i], c.expected[i]) << c.name << " " << i;
  }
}

// ---------------------------------------------------------------------------
// Instance batches and fades

// An emitter of n live particles of the template, streams filled by hand.
struct HandEmitter {
  // The emitter keeps pointers to the t and system members beside it, so a HandEmitter must stay
  // where it is after Make; a copy's emitter would still point into the first object.
  sParticleEmitterTemplate t;
  ParticleSystem system;
  ParticleSystem::sEmitter e;
  // Flags choose the optional streams. Lives are set to 1, newborn, while positions are left as
  // allocated; the tracer test counts on their reading as zero.
  void Make(uint32_t flags, int n) {
    system.particleTemplate = nullptr;
    e.emitterTemplate = &t;
    e.system = &system;
    e.streamFlags = flags;
    // The streams need their memory before the lives are written below. The same flags are stored
    // in the emitter, so the batch builder and the buffer agree on which streams exist.
    e.streams.Allocate(flags, n);
    e.liveCount = n;
    for (int i = 0; i < n; ++i) e.streams.life[i] = 1.0f;
  }
};

TEST(ParticleBatches, TracerLengthFollowsTheLife) {
  HandEmitter h;
  h.t.particleType = PARTICLE_TRACER;
  h.t.sizeX = 0.5f, h.t.sizeY = 1.0f, h.t.sizeZ = 0.0f;
  h.Make(0, 3);
  h.system.direction = Vector3(0, 0, 8);
  const float life[3] = {1.0f, 0.5f, 0.0f};
  // Overwrites the newborn lives that Make stored, so it has to follow Make.
  for (int i = 0; i < 3; ++i) h.e.streams.life[i] = life[i];
  // Room for one full batch. Each entry is three rows of four floats, the fourth of a row being
  // the translation.
  float m[100][12];
  ASSERT_EQ(Particles_BuildInstanceBatch(h.e, 0, m), 3);
  const float expected[3] = {8.0f, 4.0f, 0.0f};  // full length at birth, nothing at death
  for (int i = 0; i < 3; ++i) {
    // Length is the direction's 8 times the life, and the centre moves by half of it, so the tail
    // stays at the particle while the tracer shrinks towards it. At life 0.5 the z scale is 4 and
    // the z offset 2. The template's sizeZ of 0 plays no part.
    const float rows[12] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, expected[i], expected[i] * 0.5f};
    for (int k = 0; k < 12; ++k) EXPECT_FLOAT_EQ(m[i][k], rows[k]) << i << " " << k;
  }
}

TEST(ParticleBatches, RotationScaleAndWorldSpace) {
  HandEmitter h;
  // Three different sizes, so that a swapped axis shows up in the matrix.
  h.t.sizeX = 1.0f, h.t.sizeY = 2.0f, h.t.sizeZ = 3.0f;
  h.t.scaleStart = 2.0f, h.t.scaleEnd = 0.0f;
  h.Make(PSTREAM_SCALE | PSTREAM_ROTATION | PSTREAM_SPAWN_POSITION | PSTREAM_SPAWN_ROTATION, 1);
  ParticleStreams& s = h.e.streams;
  s.life[0] = 0.5f;  // factor 0 + 2 x 0.5 = 1
  // Size times this scale times the life factor of 1 gives 2, 4 and 6, the magnitudes expected in
  // the matrix below.
  s.scale[0] = 2.0f;
  s.rotation[0] = 3.14159265f / 2;
  s.position[0] = 1, s.position[1] = 2, s.position[2] = 3;
  // Spawned turned 90 degrees about y, at (10, 0, 20).
  const float half = std::sqrt(0.5f);
  // A quaternion in x, y, z, w order: a turn of 90 degrees has the sine and cosine of 45 degrees,
  // both the square root of one half.
  s.spawnRotation[0] = 0, s.spawnRotation[1] = half, s.spawnRotation[2] = 0, s.spawnRotation[3] = half;
  s.spawnPosition[0] = 10, s.spawnPosition[1] = 0, s.spawnPosition[2] = 20;
  float m[100][12];
  ASSERT_EQ(Particles_BuildInstanceBatch(h.e, 0, m), 1);
  // Local: rows (0, 0, 6, 1), (0, 4, 0, 2), (-2, 0, 0, 3); the y turn maps (x, y, z) to (z, y, -x).
  const float expected[12] = {-2, 0, 0, 13, 0, 4, 0, 2, 0, 0, -6, 19};
  // Compared with a tolerance because the rounded pi and square root leave tiny remainders where
  // the exact matrix has zeros.
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(m[0][k], expected[k], 1e-5f) << k;
}

TEST(ParticleBatches, BatchesOfAHundred) {
  HandEmitter h;
  h.Make(0, 250);
  float m[100][12];
  // The second argument is the index of the first particle to take. The 250 particles come out as
  // 100, 100 and 50, and a start at the live count gives 0 rather than reading past the streams.
  EXPECT_EQ(Particles_BuildInstanceBatch(h.e, 0, m), 100);
  EXPECT_EQ(Particles_BuildInstanceBatch(h.e, 100, m), 100);
  EXPECT_EQ(Particles_BuildInstanceBatch(h.e, 200, m), 50);
  EXPECT_EQ(Particles_BuildInstanceBatch(h.e, 250, m), 0);
}

TEST(ParticleBatches, FadeStaysInRangeWithoutNaN) {
  struct Case {
    float life, fadeIn, fadeOut, expected;
  } const kCases[] = {
      {1.0f, 0.2f, 0.8f, 0.0f},   // born: faded in from 0
      {0.9f, 0.2f, 0.8f, 0.5f},   // half way through the fade-in
      {0.5f, 0.2f, 0.8f, 1.0f},   // between the fades
      {0.1f, 0.2f, 0.8f, 0.5f},   // half way through the fade-out
      {0.0f, 0.2f, 0.8f, 0.0f},   // dead
      {1.0f, 0.0f, 0.5f, 1.0f},   // fadeIn 0: no fade-in, no 0 / 0 at birth
      {0.25f, 0.0f, 0.5f, 0.5f},  // and the fade-out still works
      {0.0f, 0.2f, 1.0f, 1.0f},   // fadeOut 1: no fade-out
      {0.0f, -1.0f, 2.0f, 1.0f},
  };
  for (const Case& c : kCases) {
    // Life runs from 1 down to 0, but both limits are ages. With 0.2 and 0.8, life 0.9 is age 0.1,
    // half of the fade-in; life 0.1 is age 0.9, half way from 0.8 to 1.
    const float v = Particles_FadeAlpha(c.life, c.fadeIn, c.fadeOut);
    EXPECT_NEAR(v, c.expected, 1e-5f) << c.life << " " << c.fadeIn << " " << c.fadeOut;
    // A NaN fails here too, since both comparisons with it are false.
    EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
  }
}

TEST(ParticleBatches, PrismStripOfThreePoints) {
  // A strip over n points takes 6n + 2 indices: 20 for 3 points and 3074 for 512, so the second
  // call below fills this array to its last entry.
  uint16_t indices[3074];
  int32_t count = 0;
  BuildPrismStripIndices(3, indices, 3074, &count);
  const std::vector<uint16_t> expected = {0, 1, 0, 2, 0, 0, 3, 3, 4, 3, 5, 3, 4, 4, 1, 4, 2, 5, 1, 4};
  // The vector is cut at the reported count, so a wrong count fails as well as a wrong index.
  // Points 0 to 2 form one cap, 3 to 5 the same points of the other; repeated indices make empty
  // triangles that join the pieces into one strip.
  EXPECT_EQ(std::vector<uint16_t>(indices, indices + count), expected);
  BuildPrismStripIndices(512, indices, 3074, &count);
  EXPECT_EQ(count, 3074);
}

// ---------------------------------------------------------------------------
// The template editor's operations

class ParticleEditorOps : public testing::Test {
 protected:
  // The panel's state outlives a single test, so it is reset first. The preview must be bound to
  // its template before RebuildEmitters, which creates the emitters from that binding.
  void SetUp() override {
    ParticleEditor::ResetPanelState();
    t = templates["colorize"];
    preview.particleTemplate = t;
    ParticleSystem::RebuildEmitters(&preview);
  }
  // Declared before the preview, so it is destroyed after it and the preview does not outlast the
  // templates it is bound to.
  Templates templates;
  sParticleTemplate* t = nullptr;
  ParticleSystem preview;
};

TEST_F(ParticleEditorOps, RateAnimatedAndNames) {
  sParticleEmitterTemplate* e = t->emitters[0];
  // The value is a delay in seconds, held to at least 0.01: zero and negative entries both end
  // there, while 0.25 below passes unchanged.
  ParticleEditor::SetRate(e, 0.0f);
  EXPECT_FLOAT_EQ(e->emitDelay, 0.01f);
  ParticleEditor::SetRate(e, -3.0f);
  EXPECT_FLOAT_EQ(e->emitDelay, 0.01f);
  ParticleEditor::SetRate(e, 0.25f);
  EXPECT_FLOAT_EQ(e->emitDelay, 0.25f);

  // A leftover clip range is planted first, so that its reset to -1 when animation is switched on
  // can be seen.
  e->material.startFrame = 3, e->material.endFrame = 7;
  ParticleEditor::SetAnimated(e, true);
  EXPECT_EQ(e->material.frameWidth, 32);
  EXPECT_EQ(e->material.frameHeight, 32);
  EXPECT_EQ(e->material.startFrame, -1);
  EXPECT_EQ(e->material.endFrame, -1);
  ParticleEditor::SetAnimated(e, false);
  EXPECT_EQ(e->material.frameWidth, 0);

  // 14 ASCII bytes and a two-byte character: the character does not fit whole.
  ParticleEditor::SetName(e, "abcdefghijklmn\xC3\xA9z");
  // A cut after the first byte of the character would leave broken UTF-8. The z behind it is
  // dropped too, not moved up into the free byte.
  EXPECT_STREQ(e->name, "abcdefghijklmn");
  ParticleEditor::SetName(e, "spark");
  EXPECT_STREQ(e->name, "spark");
}

TEST_F(ParticleEditorOps, MovesStayInsideTheList) {
  sParticleEmitterTemplate* first = t->emitters[0];
  sParticleEmitterTemplate* last = t->emitters[2];
  // Moving the first emitter up or the last one down is refused and leaves the list as it was.
  EXPECT_FALSE(ParticleEditor::MoveEmitter(t, 0, -1, &preview));
  EXPECT_FALSE(ParticleEditor::MoveEmitter(t, 2, 1, &preview));
  EXPECT_EQ(t->emitters[0], first);
  EXPECT_TRUE(ParticleEditor::MoveEmitter(t, 0, 1, &preview));
  EXPECT_EQ(t->emitters[1], first);
  // The running preview has to follow the swap, or its emitter 1 would go on playing a different
  // record than the list shows there.
  EXPECT_EQ(preview.emitters[1].emitterTemplate, first);
  EXPECT_EQ(t->emitters[2], last);
}

TEST_F(ParticleEditorOps, ErasingTheOnlyEmitterLeavesAPreviewThatRestartsEvery500ms) {
  sParticleTemplate* one = templates["stack"];
  preview.particleTemplate = one;
  // Changing the binding alone leaves the emitters of the earlier template in place, so they are
  // rebuilt.
  ParticleSystem::RebuildEmitters(&preview);
  ASSERT_TRUE(ParticleEditor::EraseEmitter(one, 0, &preview));
  EXPECT_EQ(one->emitters.Count(), 0);
  EXPECT_TRUE(preview.emitters.empty());
  // A system without emitters must still survive an update.
  ParticleSystem::Update(&preview, 0.1f);
  preview.totalTime = 5.0f;
  // The second argument is a time in milliseconds, remembered on a restart: after 1000, a call at
  // 1499 is 499 ms later and refused, one at 1500 is allowed.
  EXPECT_TRUE(ParticleEditor::AutoRestart(&preview, 1000, false));
  EXPECT_EQ(preview.totalTime, 0.0f);
  preview.totalTime = 1.0f;
  EXPECT_FALSE(ParticleEditor::AutoRestart(&preview, 1499, false));
  EXPECT_TRUE(ParticleEditor::AutoRestart(&preview, 1500, false));
  EXPECT_FALSE(ParticleEditor::EraseEmitter(one, 0, &preview));
}

TEST_F(ParticleEditorOps, AnEditWhilePausedKeepsThePreviewTime) {
  ParticleSystem::Prewarm(&preview, 2.0f);
  preview.paused = 1;
  const float before = preview.totalTime;
  // Without this the comparison below could pass with both times at 0.
  ASSERT_GT(before, 1.9f);
  t->emitters[0]->sizeX = 5.0f;
  ParticleEditor::ApplyValueChange(&preview);
  EXPECT_NEAR(preview.totalTime, before, 0.02f);
  EXPECT_EQ(preview.paused, 1);
  // The replay rebuilt the particle too; restoring the clock alone would leave the emitter empty.
  EXPECT_EQ(preview.emitters[0].liveCount, 1);
  // A long preview comes back to 10 s at most.
  ParticleSystem::Prewarm(&preview, 30.0f);
  ParticleEditor::ApplyValueChange(&preview);
  EXPECT_NEAR(preview.totalTime, 10.0f, 0.02f);
}

TEST_F(ParticleEditorOps, CopyPutsAnEmitterOnTheClipboardThatLoadsBackEqual) {
  // ImGui's clipboard works through the current context, so the context has to exist before the
  // copy.
  bm2test::HeadlessImGui imgui;
  sParticleEmitterTemplate* e = t->emitters[1];
  ParticleEditor::SetName(e, "glow");
  ParticleEditor::CopyEmitter(*e);
  const char* text = ImGui::GetClipboardText();
  ASSERT_NE(text, nullptr);
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(text), tinyxml2::XML_SUCCESS);
  ASSERT_NE(doc.FirstChildElement("Emitter"), nullptr);
  // Starts from the defaults, so a field the written XML leaves out is harmless only when it held
  // its default value.
  sParticleEmitterTemplate back;
  back.Load(doc.FirstChildElement("Emitter"));
  EXPECT_TRUE(back == *e);
}

TEST_F(ParticleEditorOps, ThePanelDrawsEveryControl) {
  bm2test::HeadlessImGui imgui;
  // Starts as true, so the check below fails if the editor is not drawn or reports an edit nobody
  // made.
  bool changed = true;
  for (int frame = 0; frame < 2; ++frame)
    imgui.Frame([&] {
      ImGui::Begin("Particles");
      changed = ParticleSystem::DrawTemplateEditor(&preview);
      for (int i = 0; i < t->emitters.Count(); ++i) {
        // The emitters' controls repeat the same labels; an ID scope for each keeps ImGui from
        // taking them for one control.
        ImGui::PushID(100 + i);
        t->emitters[i]->DrawEditor(&preview, i);
        ImGui::PopID();
      }
      ImGui::End();
    });
  EXPECT_FALSE(changed);
  EXPECT_EQ(preview.emitters.size(), 3u);
}

// ---------------------------------------------------------------------------
// Programs and pixels under Mesa

constexpr int kSide = 96;

// A test spawns systems from the fixture's templates, runs a particle pass into a 96 x 96 target
// under a camera looking straight down, then checks draw counts or pixels at world positions.
class ParticlePixels : public scenetest::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // The base set-up can skip or fail; nothing below may then touch the renderer. TearDown checks
    // the framebuffer for the same reason before popping it.
    if (IsSkipped() || HasFatalFailure()) return;
    delete g_GameRenderer;
    // Set before the new renderer is created and initialised, so whatever it sizes from the
    // default framebuffer gets 96 x 96.
    Render::SetDefaultFramebufferSize(kSide, kSide);
    g_GameRenderer = new SceneRenderer;
    R().Init();
    R().camera.SetDefaults();
    R().camera.SetPerspective(float(kSide), float(kSide), 30.0f, 20.0f, 100.0f);
    R().camera.Update(0);
    g_Options.vfxQuality = 1;
    // Seeds are drawn from a counter shared by the process, so without this reset the random
    // positions would depend on which tests ran earlier and the golden image could not match.
    ParticleRuntime::ResetGlobalCounterForTests();
    MakeTextures();
    target = rendertest::PushTarget("particle_pixels", kSide, kSide, TEXFMT_RGBA8);
    // The depth buffer is attached before the clear, which then covers depth and stencil as well
    // as colour.
    R().AttachScreenDepth(target.framebuffer, kSide, kSide);
    Clear();
  }
  void TearDown() override {
    if (target.framebuffer) Render::PopFrameBuffer();
    delete g_VisibilityEdges;
    // The clipping test puts its walls in this global; a pointer left behind would reach freed
    // memory in a later test. Deleting null is harmless for the others.
    g_VisibilityEdges = nullptr;
    g_Options.vfxQuality = 1;
    SceneTest::TearDown();
  }
  void Clear() {
    // Write masks limit clears as well as draws, so they are opened first; a mask left shut by an
    // earlier pass would keep old contents. The clear colour has alpha in its top byte, and this
    // opaque black reads back through Pixel as 0x000000FF.
    Render::SetColorMask(true, true, true, true);
    Render::SetDepthWrite(true);
    Render::SetStencilMask(0xFF);
    Render::Clear(1 | 2 | 4, 0xFF000000u);
  }
  // A white disc on transparent black, and a 4 x 4 grid of cells of 4 pixels,
  // cell k = column k % 4, row k / 4 from the first row uploaded.
  void MakeTextures() {
    std::vector<uint8_t> disc(16 * 16 * 4, 0);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // 7.5 is the middle of pixels 0 to 15, which makes the disc symmetric. Row 7 is white from
        // column 1 to 14; column 0 lies just outside the radius.
        const float dx = x - 7.5f, dy = y - 7.5f;
        if (dx * dx + dy * dy < 7.5f * 7.5f) memset(&disc[size_t(y * 16 + x) * 4], 255, 4);
      }
    g_TextureManager.CreateTexture("particles_test/disc.tga", 16, 16, 1, TEXFMT_RGBA8, 0, false, disc.data(),
                                   int64_t(disc.size()));
    std::vector<uint8_t> grid(16 * 16 * 4, 255);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // Integer division finds the cell: pixel (9, 2) is in column 2 of row 0, cell 2.
        const uint32_t c = CellColor((y / 4) * 4 + x / 4);
        uint8_t* p = &grid[size_t(y * 16 + x) * 4];
        p[0] = uint8_t(c >> 24), p[1] = uint8_t(c >> 16), p[2] = uint8_t(c >> 8), p[3] = 255;
      }
    g_TextureManager.CreateTexture("particles_test/grid.tga", 16, 16, 1, TEXFMT_RGBA8, 0, false, grid.data(),
                                   int64_t(grid.size()));
  }
  // Red rises and green falls with k, so the 16 cells differ; k must stay below 16 for both to fit
  // a byte. Cell 2 is 0x20D24000. The low byte is 0, not alpha, hence the 0xFF the tests put on
  // both sides.
  static uint32_t CellColor(int k) { return uint32_t(0x10 * k) << 24 | uint32_t(0xF0 - 0x0F * k) << 16 | 0x4000u; }

  // A live system of the template at the position, run for 50 ms (one emission).
  ParticleSystem* Spawn(const char* name, const Vector3& at, const Vector3& direction = Vector3(0, 0, 1)) {
    const ParticleHandle h = R().effects.CreateParticles(templates[name]);
    ParticleSystem* s = R().effects.GetParticleSystem(h);
    // An ASSERT cannot be used in a function that returns a value, so the check is an EXPECT with
    // an early return, and callers may get null.
    EXPECT_NE(s, nullptr) << name;
    if (!s) return nullptr;
    ParticleSystem::SetTransform(s, at, direction);
    // Emission blends between the previous and the current position; without this a system just
    // placed could give birth to particles on the way from the origin.
    s->previousPosition = at;
    ParticleSystem::Update(s, 0.05f);
    return s;
  }
  // The pixel of the world point (x, z) on the ground of the top camera.
  uint32_t Pixel(const std::vector<uint8_t>& rgba, float x, float z) {
    // Half the width seen at a distance of 40 with a 30 degree view, about 10.7 m. For x = 5 this
    // gives column 70 of 96; rows count down as z grows.
    const float half = 40.0f * std::tan(15.0f * 3.14159265f / 180.0f);
    const int px = int(std::lround((x / half + 1.0f) * 0.5f * kSide - 0.5f));
    const int py = int(std::lround((-z / half + 1.0f) * 0.5f * kSide - 0.5f));
    return rendertest::PixelAt(rgba, kSide, px, py);
  }
  int DrawsOf(bool distortion) {
    // Counts by difference, so earlier draws do not matter. The pass really draws, and the pixel
    // tests read its result afterwards.
    const int before = g_RenderState.drawCalls;
    R().RenderParticles(distortion);
    return g_RenderState.drawCalls - before;
  }
  std::vector<uint8_t> Read() { return rendertest::ReadRGBA(kSide, kSide); }

  Templates templates;
  rendertest::Target target;
};

TEST_F(ParticlePixels, BinderLocationsAndReload) {
  sShaderOptions plain;
  const int32_t index = Particles_GetShaderProgram(plain);
  ASSERT_GE(index, 0) << log.Text();
  EXPECT_EQ(index, R().state->particleBaseProgram);
  EXPECT_TRUE(log.Has("\tOptions:0 \n"));
  const ParticleProgramBinder* b = Particles_GetBinder(index);
  ASSERT_NE(b, nullptr);
  using B = ParticleProgramBinder;
  EXPECT_GE(b->locations[B::SYSTEM_MATRIX], 0);
  EXPECT_GE(b->locations[B::MULTIPLY_COLOR_G], 0);
  // A location of -1 is OpenGL's answer for a uniform the program does not have.
  EXPECT_EQ(b->locations[B::FADE_ALPHA], -1);       // no LIFETIME_FADE
  EXPECT_EQ(b->locations[B::MULTIPLY_COLOR], -1);   // not in the particle programs
  EXPECT_EQ(b->locations[B::SOFT_DEPTH_FADE], -1);  // no SOFT_DEPTH
  EXPECT_EQ(b->hasTex0, 0);
  EXPECT_EQ(Particles_GetBinder(R().state->colorProgram), nullptr);

  sShaderOptions faded;
  faded.mask = Bit(SHADER_LIFETIME_FADE) | Bit(SHADER_MAIN_TEX_COLOR);
  const int32_t other = Particles_GetShaderProgram(faded);
  ASSERT_GE(other, 0);
  EXPECT_EQ(Particles_GetShaderProgram(faded), other);  // shared by mask
  const ParticleProgramBinder* f = Particles_GetBinder(other);
  EXPECT_GE(f->locations[B::FADE_ALPHA], 0);
  EXPECT_EQ(f->hasTex0, 1);
  // A rebuild looks every location up again.
  const int32_t fadeAt = f->locations[B::FADE_ALPHA];
  // A false location is planted because an untouched one would equal the saved value anyway. The
  // binder must also stay at the same address across the reload, as f is read again.
  const_cast<ParticleProgramBinder*>(f)->locations[B::FADE_ALPHA] = 12345;
  g_ShaderManager->ReloadPrograms();
  EXPECT_EQ(f->locations[B::FADE_ALPHA], fadeAt);
}

TEST_F(ParticlePixels, EveryOptionAloneAndTogetherBuilds) {
  const int32_t kOptions[] = {SHADER_MASKED_EXTRA_TEX, SHADER_COLOR_GRADED,  SHADER_UV_DISTORT,     SHADER_MAIN_TEX_COLOR,
                              SHADER_GLOBAL_COLORIZE,  SHADER_SOFT_DEPTH,    SHADER_LIFETIME_FADE,  SHADER_RAND_UV_OFFSET,
                              SHADER_ANIMATED_TEX_0,   SHADER_ANIMATED_TEX_1, SHADER_ANIMATED_TEX_2, SHADER_DISTORT_SCENE,
                              SHADER_EXTERIOR_MASKED,  SHADER_LIGHT_VERT,    SHADER_TRACERS,        SHADER_WORLD_SPACE_SPAWN,
                              SHADER_PREMULTIPLY_ALPHA, SHADER_LIGHTING_DIRECTIONAL};
  std::vector<uint64_t> masks;
  uint64_t all = 0;
  for (int32_t o : kOptions) {
    masks.push_back(Bit(o));
    // The combined mask takes one of the three flip-book options and leaves out the other two.
    // With the 18 options alone that makes 19 programs.
    if (o != SHADER_ANIMATED_TEX_0 && o != SHADER_ANIMATED_TEX_2) all |= Bit(o);
  }
  masks.push_back(all);
  for (uint64_t mask : masks) {
    sShaderOptions options;
    options.mask = mask;
    EXPECT_GE(Particles_GetShaderProgram(options), 0) << mask;
  }
  EXPECT_FALSE(log.Has("[Error]")) << log.Text();
}

TEST_F(ParticlePixels, ColorizeOfThreeAdditiveBillboards) {
  Spawn("colorize", Vector3(0, 1, 0));
  EXPECT_EQ(DrawsOf(false), 3);
  const std::vector<uint8_t> p = Read();
  EXPECT_EQ(Pixel(p, -5, 0), 0xFF0000FFu);
  // Alpha is masked off; only the colour of the middle billboard is checked.
  EXPECT_EQ(Pixel(p, 0, 0) & 0xFFFFFF00u, 0x2080C000u);
  EXPECT_EQ(Pixel(p, 5, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(p, 2.5f, 0), 0x000000FFu);  // between them
  EXPECT_EQ(Pixel(p, 0, 3), 0x000000FFu);
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}

TEST_F(ParticlePixels, TwoHundredFiftyParticlesInThreeDrawsMatchTheGolden) {
  ParticleSystem* s = Spawn("many", Vector3(0, 1, 0));
  ASSERT_EQ(s->emitters[0].liveCount, 250);
  // Batches of 100, 100 and 50. The picture depends on the seeds too, so another system spawned
  // before this one would move the discs.
  EXPECT_EQ(DrawsOf(false), 3);
  const std::vector<uint8_t> p = Read();
  EXPECT_TRUE(bm2test::MatchesGolden("tests/client/golden/particles_250_discs.png", p.data(), kSide, kSide, 3, 0.005));
}

TEST_F(ParticlePixels, OneParticleIsAPlainDraw) {
  Spawn("flipbook", Vector3(0, 1, 0));
  EXPECT_EQ(DrawsOf(false), 1);
  // Frame 2 of the grid fills the particle.
  const std::vector<uint8_t> p = Read();
  EXPECT_EQ(Pixel(p, 0, 0) | 0xFFu, CellColor(2) | 0xFFu);
  // A second point off the centre shows that the frame covers the quad and that its neighbours in
  // the grid do not bleed in.
  EXPECT_EQ(Pixel(p, 1.5f, -1.5f) | 0xFFu, CellColor(2) | 0xFFu);
}

TEST_F(ParticlePixels, AMissingTextureGivesTheDefaultAndThePassGoesOn) {
  // Changed before the spawn, since the texture is looked up while the emitters are built. The
  // templates belong to this test's own fixture, so no other test sees the edit.
  strcpy(templates["stack"]->emitters[0]->material.mainTex, "particles_test/missing.tga");
  ParticleSystem* s = Spawn("stack", Vector3(0, 1, 0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->emitters[0].texture0, 0);
  EXPECT_TRUE(log.Has("Cannot find texture particles_test/missing.tga")) << log.Text();
  EXPECT_EQ(DrawsOf(false), 1);  // four particles, one instanced draw
}

TEST_F(ParticlePixels, ADistortionEmitterOnlyInTheDistortionPass) {
  Spawn("distort", Vector3(0, 1, 0));
  EXPECT_EQ(DrawsOf(false), 0);
  EXPECT_EQ(DrawsOf(true), 1);
}

TEST_F(ParticlePixels, ATracerLightsItsSegmentOnly) {
  // The segment starts at x = -6 and is 12 long, ending near 6. The sample points keep some
  // distance from both ends, as life has already shortened it a little and perspective shifts the
  // edges.
  Spawn("tracer", Vector3(-6, 1, 2), Vector3(12, 0, 0));
  EXPECT_EQ(DrawsOf(false), 1);
  const std::vector<uint8_t> p = Read();
  for (float x : {-5.5f, -2.0f, 0.0f, 3.0f, 5.5f}) EXPECT_EQ(Pixel(p, x, 2), 0xFFFFFFFFu) << x;
  for (float x : {-7.5f, 7.5f}) EXPECT_EQ(Pixel(p, x, 2), 0x000000FFu) << x;  // beyond its ends
  for (float z : {0.5f, 3.5f}) EXPECT_EQ(Pixel(p, 0, z), 0x000000FFu) << z;   // beside it
}

TEST_F(ParticlePixels, OverdrawAddsDarkRedPerParticleAndDisableDrawsNothing) {
  Spawn("stack", Vector3(0, 1, 0));
  R().particlesOverdraw = true;
  R().RenderParticles(false);
  const uint32_t red = Pixel(Read(), 0, 0);
  // Four particles lie on top of each other and add about 0.2 of red each, 0.8 in total.
  EXPECT_NEAR(double(red >> 24) / 255.0, 0.8, 0.02);
  EXPECT_EQ(red & 0x00FFFF00u, 0u);
  R().particlesOverdraw = false;
  Clear();
  R().particlesDisabled = true;
  EXPECT_EQ(DrawsOf(false), 0);
}

TEST_F(ParticlePixels, WireframeDrawsRedEdgesThenFillsAgain) {
  Spawn("stack", Vector3(0, 1, 0));
  R().particlesWireframe = true;
  R().RenderParticles(false);
  std::vector<uint8_t> p = Read();
  EXPECT_EQ(Pixel(p, 1.0f, -0.3f), 0x000000FFu);  // inside a triangle: not filled
  int red = 0;
  // The edge's exact column depends on perspective and rasterisation, so a short stretch around it
  // is searched for at least one red pixel.
  for (float x = 1.6f; x <= 2.4f; x += 0.1f) red += Pixel(p, x, 0.3f) == 0xFF0000FFu ? 1 : 0;
  EXPECT_GT(red, 0);  // the quad's edge
  R().particlesWireframe = false;
  // Red edges left in the target would mix with the additive fill.
  Clear();
  R().RenderParticles(false);
  p = Read();
  EXPECT_EQ(Pixel(p, 1.0f, -0.3f), 0xFFFFFFFFu);  // filled again, additive white
}

// Four square rooms of 8 m, walls along x = 0 and z = 0 (and the map border).
TEST_F(ParticlePixels, EachClippedSystemShowsOnlyInsideItsOwnRoom) {
  g_VisibilityEdges = new VisibilityEdges;
  // A map of 16 x 16 m centred on the origin, from -8 to 8; the two walls, 0.4 m thick, cut it
  // into the four rooms.
  g_VisibilityEdges->ResetForMap(16, 16);
  Array<Vector2> wallX, wallZ;
  for (const Vector2& v : {Vector2(-0.2f, -8), Vector2(0.2f, -8), Vector2(0.2f, 8), Vector2(-0.2f, 8)}) wallX.Add(v);
  for (const Vector2& v : {Vector2(-8, -0.2f), Vector2(8, -0.2f), Vector2(8, 0.2f), Vector2(-8, 0.2f)}) wallZ.Add(v);
  Array<Array<Vector2>*> walls;
  walls.Add(&wallX);
  walls.Add(&wallZ);
  g_VisibilityEdges->UpdatePolygons(walls, 1, VisibilityEdges::OP_ADD);

  // A floor at 1 m in the depth buffer: only a volume that rises above it marks the stencil.
  Render::SetDepthTest(true);
  Render::SetDepthFunc(FUNC_LESS);
  // The floor goes into the depth buffer alone; colour writing is switched back on afterwards, or
  // the particles would leave no trace.
  Render::SetColorMask(false, false, false, false);
  // A fan: the centre first, then the corners, with the first corner repeated to close the ring.
  Array<Vector2> floor;
  for (const Vector2& v : {Vector2(0, 0), Vector2(-20, -20), Vector2(20, -20), Vector2(20, 20), Vector2(-20, 20),
                           Vector2(-20, -20)})
    floor.Add(v);
  Render::SetStencilTest(false);
  R().DrawPolygonVolume(R().state->fovMaskProgram, 1.0f, floor, Vector3());
  Render::SetColorMask(true, true, true, true);

  const char* names[4] = {"roomA", "roomB", "roomC", "roomD"};
  const Vector2 rooms[4] = {Vector2(-4, -4), Vector2(4, -4), Vector2(4, 4), Vector2(-4, 4)};
  // At 1.5 m the particles are above the floor drawn at 1 m, so the depth test lets them through.
  for (int i = 0; i < 4; ++i) Spawn(names[i], Vector3(rooms[i].x, 1.5f, rooms[i].y));
  R().RenderParticles(false);
  const std::vector<uint8_t> p = Read();
  const uint32_t colors[4] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu, 0xFFFF00FFu};
  // The fourth system reuses the first one's stencil bit: room A must not show it.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Pixel(p, rooms[i].x, rooms[i].y), colors[i]) << names[i];
    // A second point off the centre, such as (-2, -6) for room A. The exact colour is required, so
    // light leaking in from a neighbour would show.
    EXPECT_EQ(Pixel(p, rooms[i].x * 0.5f, rooms[i].y * 1.5f), colors[i]) << names[i];
  }
  EXPECT_FALSE(log.Has("[Error OpenGL]")) << log.Text();
}
}  // namespace
