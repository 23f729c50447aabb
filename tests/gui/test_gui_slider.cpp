// Sliders read from XML on the null GL: ranges, values, tooltips, the knob's
// place and dragging along the track or around the circle.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <string>

#include "client/gui/gui_slider.h"
#include "client/render/renderinstance.h"
#include "render/render_test_support.h"

namespace {

class GuiSliderTest : public rendertest::NullEngineTest {
 protected:
  // A slider at the origin: a 200 x 12 track and a 20 x 20 knob (travel 180).
  GUI::Slider* Make(const std::string& attributes) {
    const std::string xml = "<Slider name=\"s\" " + attributes +
                            "><BackgroundGraphics><RenderObject2D texture=\"data/textures/gui/slider_track.tga\" "
                            "sizeX=\"200\" sizeY=\"12\"/></BackgroundGraphics><ButtonGraphics><RenderObject2D "
                            "texture=\"data/textures/gui/slider_knob.tga\" sizeX=\"20\" sizeY=\"20\"/>"
                            "</ButtonGraphics></Slider>";
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    slider.reset(new GUI::Slider);
    slider->LoadFromXML(doc.RootElement());
    slider->UpdateLayout(0);
    return slider.get();
  }
  // Presses the knob where it is, then drags to the point.
  void Drag(float x, float y) {
    slider->OnCursorDown(slider->knob->position[0], slider->knob->position[1], 1);
    slider->OnCursorMove(x, y);
    slider->OnCursorUp(x, y);
    slider->UpdateLayout(0);
  }
  std::unique_ptr<GUI::Slider> slider;
};

TEST_F(GuiSliderTest, ReadingSetsTheRangeTheSizeAndTheMiddleValue) {
  struct Case {
    const char* attributes;
    int32_t type;
    float start, end, value;
    bool integers;
  };
  const Case cases[] = {
      {"startValue=\"10\" endValue=\"0\"", GUI::Slider::LINEAR, 0, 10, 5, true},
      {"startValue=\"0\" endValue=\"1\" integerValues=\"FALSE\"", GUI::Slider::LINEAR, 0, 1, 0.5f, false},
      {"sliderType=\"Circular\" startValue=\"300\" endValue=\"60\"", GUI::Slider::CIRCULAR, -60, 60, 0, true},
      {"sliderType=\"circle\" startValue=\"0\" endValue=\"4\" integerValues=\"no\"", GUI::Slider::LINEAR, 0, 4, 2,
       true},
  };
  for (const Case& c : cases) {
    GUI::Slider* s = Make(std::string(c.attributes) + " sizeX=\"50\" sizeY=\"50\"");
    EXPECT_EQ(s->sliderType, c.type) << c.attributes;
    EXPECT_FLOAT_EQ(s->startValue, c.start) << c.attributes;
    EXPECT_FLOAT_EQ(s->endValue, c.end) << c.attributes;
    EXPECT_FLOAT_EQ(s->value, c.value) << c.attributes;
    EXPECT_EQ(s->integerValues, c.integers) << c.attributes;
    // The track's size wins over sizeX and sizeY.
    EXPECT_EQ(s->sizeX, 200);
    EXPECT_EQ(s->sizeY, 12);
  }
}

TEST_F(GuiSliderTest, LinearValuesClampShowAsTooltipAndPlaceTheKnob) {
  GUI::Slider* s = Make("startValue=\"0\" endValue=\"10\"");
  struct Case {
    float set, value, knobX;
    const char* tooltip;
  };
  const Case cases[] = {{-3, 0, -90, "0"}, {2.5f, 2.5f, -45, "2"}, {10, 10, 90, "10"}, {99, 10, 90, "10"}};
  for (const Case& c : cases) {
    s->SetValue(c.set);
    s->UpdateLayout(0);
    EXPECT_FLOAT_EQ(s->value, c.value) << c.set;
    EXPECT_FLOAT_EQ(s->knob->origin[0], c.knobX) << c.set;
    EXPECT_STREQ(s->GetTooltip(), c.tooltip) << c.set;
  }
  s->SetValue(NAN);
  EXPECT_FLOAT_EQ(s->value, 10.0f);
}

TEST_F(GuiSliderTest, DraggingAlongTheTrackRoundsOnlyWithIntegerValues) {
  struct Case {
    const char* integers;
    float value;
    const char* tooltip;
  };
  const Case cases[] = {{"true", 7.0f, "7"}, {"false", 7.4f, "7.4"}};
  for (const Case& c : cases) {
    GUI::Slider* s = Make(std::string("startValue=\"0\" endValue=\"10\" integerValues=\"") + c.integers + "\"");
    Drag(-90.0f + 0.74f * 180.0f, 3.0f);
    EXPECT_NEAR(s->value, c.value, 1e-4f) << c.integers;
    EXPECT_STREQ(s->GetTooltip(), c.tooltip) << c.integers;
    EXPECT_NEAR(s->knob->origin[0], -90.0f + c.value / 10.0f * 180.0f, 1e-3f);
  }
  // Past the end of the track: the end value.
  GUI::Slider* s = Make("startValue=\"0\" endValue=\"10\"");
  Drag(500.0f, 0.0f);
  EXPECT_FLOAT_EQ(s->value, 10.0f);
  // Without a press the cursor moves nothing.
  s->OnCursorMove(-90.0f, 0.0f);
  EXPECT_FLOAT_EQ(s->value, 10.0f);
}

TEST_F(GuiSliderTest, APressOnTheTrackJumpsThereAndAnEmptyRangeNeverMoves) {
  GUI::Slider* s = Make("startValue=\"0\" endValue=\"100\" integerValues=\"false\"");
  // The knob sits in the middle; a press a quarter along the track.
  s->OnCursorDown(-45.0f, 0.0f, 1);
  EXPECT_NEAR(s->value, 25.0f, 1e-3f);
  s->OnCursorUp(-45.0f, 0.0f);

  s = Make("startValue=\"3\" endValue=\"3\"");
  const float knobX = s->knob->origin[0];
  Drag(80.0f, 0.0f);
  EXPECT_FLOAT_EQ(s->value, 3.0f);
  EXPECT_FLOAT_EQ(s->knob->origin[0], knobX);

  // A track no wider than the knob: the value stays, never NaN.
  s = Make("startValue=\"0\" endValue=\"1\"");
  s->background->sprite->width = 20.0f;
  Drag(5.0f, 0.0f);
  EXPECT_FLOAT_EQ(s->value, 0.5f);
}

TEST_F(GuiSliderTest, CircularDragFollowsTheCursorInsideTheArcAndSnapsToTheNearerEndOutside) {
  GUI::Slider* s = Make("sliderType=\"circular\" startValue=\"300\" endValue=\"60\"");
  struct Case {
    float angle, value;
  };
  const Case cases[] = {{350, 350}, {180, 60}, {100, 60}, {250, -60}, {30, 30}};
  for (const Case& c : cases) {
    const float rad = c.angle / GUI::Slider::kRadToDeg;
    Drag(50.0f * std::cos(rad), 50.0f * std::sin(rad));
    EXPECT_NEAR(s->value, c.value, 1e-3f) << c.angle;
    const float back = c.value / GUI::Slider::kRadToDeg;
    EXPECT_NEAR(s->knobDirection[0], std::cos(back), 1e-4f) << c.angle;
    EXPECT_NEAR(s->knobDirection[1], std::sin(back), 1e-4f) << c.angle;
    // The knob stands on the circle, a quarter of its size inside the edge, turned with it.
    EXPECT_NEAR(s->knob->origin[0], (100.0f - 5.0f) * std::cos(back), 1e-3f);
    EXPECT_NEAR(s->knob->origin[1], (6.0f - 5.0f) * std::sin(back), 1e-3f);
    EXPECT_NEAR(s->knob->sprites[0]->right.x, std::cos(back), 1e-4f);
  }
  // A zero-length arc keeps its value.
  s = Make("sliderType=\"circular\" startValue=\"40\" endValue=\"40\"");
  Drag(0.0f, 50.0f);
  EXPECT_FLOAT_EQ(s->value, 40.0f);
}
}  // namespace
