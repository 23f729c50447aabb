// Timed sprite effects: life cycle, fades by texture and blend, following an
// entity (rows of its stored rotation), interpolations and labels.
#include <cstring>
#include <map>
#include <string>

#include "client/render/renderfx.h"
#include "client/render/texturemanager.h"
#include "common/entity_common/entity_common.h"
#include "common/entitytemplates/entitytemplate.h"
#include "render_test_support.h"

using namespace rendertest;

namespace {
// The least entity an effect can follow: it stubs the overrides and is used for its transform
// alone.
class Marker : public Entity_Common {
 public:
  explicit Marker(Entity_Template* t) : Entity_Common(t) {}
  EntityType* GetEntityType() const override { return nullptr; }
  bool IsActive() const override { return false; }
};

// Holds plain pointers and owns nothing. A test that adds an entity deletes it itself and takes it
// out of the map first.
std::map<uint32_t, Entity_Common*> g_Entities;
// Stands in for the game's entity search. An unknown id gives null, which is how an effect learns
// that its entity has gone.
Entity_Common* Lookup(uint32_t id) {
  auto it = g_Entities.find(id);
  return it == g_Entities.end() ? nullptr : it->second;
}

class RenderFXTest : public NullEngineTest {
 protected:
  void SetUp() override {
    NullEngineTest::SetUp();
    RenderFX_SetEntityLookup(Lookup);
  }
  // The lookup is withdrawn before the map is emptied and the base class torn down, so no later
  // effect calls into this fixture's entities.
  void TearDown() override {
    RenderFX_SetEntityLookup(nullptr);
    g_Entities.clear();
    NullEngineTest::TearDown();
  }
  // A member, not a local, because entities are built on a pointer to it; it lives as long as the
  // fixture.
  Entity_Template tmpl;
};

TEST_F(RenderFXTest, AnEffectRunsItsDurationThenFinishes) {
  RenderFX fx;
  fx.duration = 100;
  struct Step {
    int elapsed, state;
  };
  // Six updates of 40 ms against a duration of 100. The first only starts the effect and adds no
  // time. The update that reaches 120 still leaves it running; the next finds the duration passed
  // and finishes it, and elapsed then stays at 120.
  const Step steps[] = {{0, RenderFX::STATE_RUNNING},  {40, RenderFX::STATE_RUNNING},
                        {80, RenderFX::STATE_RUNNING}, {120, RenderFX::STATE_RUNNING},
                        {120, RenderFX::STATE_FINISHED}, {120, RenderFX::STATE_FINISHED}};
  EXPECT_EQ(fx.state, RenderFX::STATE_NEW);
  for (const Step& s : steps) {
    fx.Update(40);
    EXPECT_EQ(fx.elapsed, s.elapsed);
    EXPECT_EQ(fx.state, s.state);
  }
  fx.Reset();
  EXPECT_EQ(fx.state, RenderFX::STATE_NEW);
  EXPECT_EQ(fx.elapsed, 0);
}

TEST_F(RenderFXTest, FadesByAlphaOrByDarkeningAsTextureAndBlendAllow) {
  const uint32_t withAlpha = g_TextureManager.CreateTexture("fx_rgba", 4, 4, 1, TEXFMT_RGBA8, 0, false, nullptr, 0);
  const uint32_t noAlpha = g_TextureManager.CreateTexture("fx_rgb", 4, 4, 1, TEXFMT_RGB8, 0, false, nullptr, 0);
  // The alpha byte starts at 0, so a result such as 0x7F336699 shows that the fade writes the
  // alpha itself rather than scaling the old one.
  const uint32_t base = 0x00336699u;
  struct Case {
    const char* name;
    int type;
    uint32_t texture;
    int blend;
    int mode;
    int fadeTime;
    int elapsed;     // when checked
    uint32_t color;  // of the corners, the vertices or the label
  };
  // Half way is 0.5 * 255 = 127.5, expected as 0x7F, so the value is cut, not rounded. With a
  // normal blend and an alpha channel only the top byte changes. With an additive blend or a
  // texture without alpha all four bytes take the fade level, and the base colour is replaced.
  const Case cases[] = {
      {"fade in, half way", RenderFX::TYPE_SPRITE, withAlpha, LAYERBLEND_NORMAL, RenderFX::FADE_IN, 200, 100,
       0x7F336699u},
      {"fade in, done", RenderFX::TYPE_SPRITE, withAlpha, LAYERBLEND_NORMAL, RenderFX::FADE_IN, 200, 200, 0xFF336699u},
      {"fade out, done", RenderFX::TYPE_SPRITE, withAlpha, LAYERBLEND_NORMAL, RenderFX::FADE_OUT, 200, 200,
       0x00336699u},
      {"no fade time: at once", RenderFX::TYPE_SPRITE, withAlpha, LAYERBLEND_NORMAL, RenderFX::FADE_OUT, 0, 0,
       0x00336699u},
      {"additive darkens every byte", RenderFX::TYPE_SPRITE, withAlpha, LAYERBLEND_ADD, RenderFX::FADE_IN, 200, 100,
       0x7F7F7F7Fu},
      {"no alpha channel darkens", RenderFX::TYPE_SPRITE, noAlpha, LAYERBLEND_NORMAL, RenderFX::FADE_OUT, 200, 100,
       0x7F7F7F7Fu},
      {"no fade leaves the colour", RenderFX::TYPE_SPRITE, withAlpha, LAYERBLEND_NORMAL, RenderFX::FADE_NONE, 200, 100,
       base},
      {"vertex list, alpha", RenderFX::TYPE_VERTICES, withAlpha, LAYERBLEND_NORMAL, RenderFX::FADE_IN, 200, 100,
       0x7F336699u},
      {"vertex list, darkened", RenderFX::TYPE_VERTICES, noAlpha, LAYERBLEND_NORMAL, RenderFX::FADE_IN, 200, 100,
       0x7F7F7F7Fu},
      {"label", RenderFX::TYPE_LABEL, 0, LAYERBLEND_NORMAL, RenderFX::FADE_IN, 200, 100, 0x7F336699u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderFX fx;
    fx.type = c.type;
    fx.duration = 1000;
    fx.fadeMode = c.mode;
    fx.fadeTime = c.fadeTime;
    fx.sprite.SetTexture(c.texture);
    fx.sprite.blendMode = c.blend;
    for (sQuadVertex& v : fx.sprite.corners) v.color = base;
    fx.textColor = base;
    // The list goes in before the first update, so its vertices take part in the fade from the
    // start.
    if (c.type == RenderFX::TYPE_VERTICES) {
      sQuadVertex* list = new sQuadVertex[3];
      for (int i = 0; i < 3; ++i) list[i].color = base;
      fx.SetVertices(list, 3);
    }
    // The first update starts the effect without adding time; the loop then adds 50 per step, two
    // steps for 100. The duration of 1000 is far enough away that no case finishes.
    fx.Update(0);
    for (int t = 0; t < c.elapsed; t += 50) fx.Update(50);
    ASSERT_EQ(fx.elapsed, c.elapsed);
    if (c.type == RenderFX::TYPE_LABEL)
      EXPECT_EQ(fx.textColor, c.color);
    else if (c.type == RenderFX::TYPE_VERTICES)
      for (int i = 0; i < 3; ++i) EXPECT_EQ(fx.vertices[i].color, c.color);
    else
      for (const sQuadVertex& v : fx.sprite.corners) EXPECT_EQ(v.color, c.color);
  }
  // A darkening effect without vertices darkens its quad whatever its fade mode.
  RenderFX dark;
  dark.type = RenderFX::TYPE_VERTICES_DARKEN;
  dark.duration = 100;
  // One update with no time passed must already leave the first corner at 0, alpha included.
  dark.Update(0);
  EXPECT_EQ(dark.sprite.corners[0].color, 0u);
  g_TextureManager.Release(withAlpha);
  g_TextureManager.Release(noAlpha);
}

TEST_F(RenderFXTest, FollowsARotatedEntityAlongItsOwnAxesUntilItIsGone) {
  Marker* entity = new Marker(&tmpl);
  Matrix3 turn;
  turn.SetFromEulerAngles(0, 90, 0);  // local X to -z, local Z to +x
  entity->AssignTransform(1.0f, Vector3(10, 0, 5), turn);
  g_Entities[5] = entity;

  RenderFX fx;
  fx.duration = 1000;
  fx.entityId = 5;
  fx.follow = 1;
  fx.orient = 1;
  // The three parts go along different axes of the entity: x along its local Z, y along its local
  // Y, and z against its local X. From (10, 0, 5) this adds (1, 0, 0), (0, 2, 0) and (0, 0, 3),
  // which gives (11, 2, 8).
  fx.offset = Vector3(1, 2, 3);
  fx.sprite.width = fx.sprite.height = 2;
  fx.Update(16);
  // P + 1 x local Z + 2 x local Y - 3 x local X; right = local Z, second = -local X.
  EXPECT_NEAR((fx.sprite.position - Vector3(11, 2, 8)).Length(), 0.0f, 1e-5f);
  const Vector3 expected[4] = {{10, 2, 9}, {12, 2, 9}, {12, 2, 7}, {10, 2, 7}};
  // A size of 2 puts the corners one unit from the centre along right (1, 0, 0) and second (0, 0,
  // 1). Corner 0 is the centre minus right plus second, (10, 2, 9); the others follow round the
  // quad.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR((fx.sprite.corners[i].pos - expected[i]).Length(), 0.0f, 1e-5f) << i;

  // Out of the map before the delete, otherwise the next update would be handed a pointer to freed
  // memory. The effect then ends although little of its 1000 has passed.
  g_Entities.erase(5);
  delete entity;
  fx.Update(16);
  EXPECT_EQ(fx.state, RenderFX::STATE_FINISHED);
}

TEST_F(RenderFXTest, InterpolationsAreAbsoluteAndClamped) {
  RenderFX fx;
  fx.duration = 1000;
  fx.interpolations = RenderFX::INTERP_SIZE | RenderFX::INTERP_ROTATION | RenderFX::INTERP_POSITION;
  // The size vector's x drives the width and its z the height, both doubled, as if they were half
  // sizes; y is left at 0.
  fx.sizeStart = Vector3(1, 0, 2);
  fx.sizeEnd = Vector3(3, 0, 4);
  fx.sizeTime = 100;
  fx.rotationEnd = Vector3(0, 90, 0);
  fx.rotationTime = 100;
  fx.positionStart = Vector3(0, 1, 0);
  fx.positionEnd = Vector3(10, 1, 0);
  fx.positionTime = 0;  // no time: at the end at once
  fx.Update(0);
  // Elapsed is 50 of 100 after this call, so size and rotation are half way, while the position
  // with its zero time has already arrived.
  fx.Update(50);
  EXPECT_FLOAT_EQ(fx.sizeProgress, 0.5f);
  EXPECT_FLOAT_EQ(fx.sprite.width, 4.0f);   // 2 x (1 + 2 x 0.5)
  EXPECT_FLOAT_EQ(fx.sprite.height, 6.0f);  // 2 x (2 + 2 x 0.5)
  EXPECT_EQ(fx.sprite.position, Vector3(10, 1, 0));
  // Brings elapsed to 200, twice the interpolation times. Progress must stop at 1: unclamped, the
  // width would be 2 * (1 + 2 * 2) = 10 instead of 6.
  for (int i = 0; i < 3; ++i) fx.Update(50);
  EXPECT_FLOAT_EQ(fx.rotationProgress, 1.0f);
  EXPECT_FLOAT_EQ(fx.sprite.width, 6.0f);
  // Turned to 90 degrees about y, not by 90 degrees per update.
  EXPECT_NEAR((fx.sprite.right - Vector3(0, 0, -1)).Length(), 0.0f, 1e-5f);
  EXPECT_NEAR((fx.sprite.second - Vector3(1, 0, 0)).Length(), 0.0f, 1e-5f);
}

// A label keeps at most 63 bytes, and a UTF-8 character that would cross that limit is dropped
// whole. With 62 plain bytes and a two-byte character, a cut at 63 would leave its lead byte
// alone, so 62 are kept; with 61 and a four-byte one, 61 are kept.
TEST_F(RenderFXTest, LabelsAreCutAtACharacterBoundary) {
  struct Case {
    const char* name;
    std::string text;
    size_t kept;
  };
  const Case cases[] = {
      {"short", "Go", 2},
      {"63 bytes fit", std::string(70, 'x'), 63},
      {"a two-byte character across the cut", std::string(62, 'x') + "\xC3\xA9" + "yz", 62},
      {"a four-byte character across the cut", std::string(61, 'x') + "\xF0\x9F\x98\x80", 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderFX fx;
    fx.SetText(c.text.c_str());
    // The length shows where the terminating zero was put; the next check shows that the bytes
    // before it are unchanged.
    EXPECT_EQ(strlen(fx.text), c.kept);
    EXPECT_EQ(std::string(fx.text), c.text.substr(0, c.kept));
  }
}
}  // namespace
