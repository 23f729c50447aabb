#pragma once
// A knob dragged along a straight track (volumes and the like) or around a
// circle (a direction in degrees). The knob and the track are private parts
// with the slider as parent; the value shows as the tooltip.
#include <cstdint>

#include "client/gui/gui_controls.h"

namespace GUI {

class Slider : public Item {
 public:
  enum eSliderType : int32_t { LINEAR = 0, CIRCULAR = 1 };
  static constexpr float kRadToDeg = 57.29578f;

  Slider() = default;
  ~Slider() override;
  Item* Clone() const override;
  void UpdateLayout(int32_t ms) override;
  void Render(Array<sDrawCommand>& list) override;
  void LoadFromXML(const tinyxml2::XMLElement* element) override;
  void ResolveActionTargets(Item* rootA, Item* rootB) override;
  int32_t GetType() const override { return TYPE_SLIDER; }
  void SetHovered(bool hovered, float x, float y) override;
  void OnCursorMove(float x, float y) override;
  void OnCursorDown(float x, float y, int32_t button) override;
  void OnCursorUp(float x, float y) override;
  bool ContainsPointLocal(float x, float y) const override;
  bool ContainsPoint(float x, float y) const override;

  // Clamped to the range; linear sliders show it as their tooltip.
  void SetValue(float v);
  // Linear: ends in order, value in the middle. Circular: an arc through 0
  // degrees when start > end.
  void SetRange(float start, float end);
  // Places the knob for the value (and turns it on circular sliders).
  void UpdateKnob();

  int32_t sliderType = LINEAR;
  float startValue = 0.0f, endValue = 0.0f;
  bool integerValues = true;
  StaticImage* background = nullptr;
  Button* knob = nullptr;
  float knobDirection[2] = {1.0f, 0.0f};
  float value = 0.0f;

 private:
  void ShowValueAsTooltip();
  float KnobWidth() const;
  float KnobHeight() const;
  float TrackWidth() const;
};

}  // namespace GUI
