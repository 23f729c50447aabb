#include "client/gui/gui_slider.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/render/renderinstance.h"
#include "core/maths.h"
#include "core/xmlnumbers.h"

namespace GUI {

namespace {
bool InRect(float x, float y, float cx, float cy, int32_t w, int32_t h) {
  const int32_t hx = w / 2, hy = h / 2;
  return cx - hx <= x && x <= cx + hx && cy - hy <= y && y <= cy + hy;
}

// Angular distance in degrees, 0 to 180.
float AngleDistance(float a, float b) { return 180.0f - std::fabs(std::fmod(std::fabs(a - b), 360.0f) - 180.0f); }

void TurnSprite(RenderInstance2D* sprite, float c, float s) {
  if (!sprite) return;
  if (!(sprite->flags & RenderInstance2D::FLAG_BILLBOARD_SECOND)) sprite->right = Vector3(c, s, 0.0f);
  if (!(sprite->flags & RenderInstance2D::FLAG_BILLBOARD_RIGHT)) sprite->second = Vector3(s, -c, 0.0f);
  sprite->dirty = 1;
}
}  // namespace

Slider::~Slider() {
  delete background;
  delete knob;
}

Item* Slider::Clone() const {
  Slider* copy = new Slider;
  CopyBaseTo(copy);
  copy->sliderType = sliderType;
  copy->startValue = startValue;
  copy->endValue = endValue;
  copy->integerValues = integerValues;
  copy->knobDirection[0] = knobDirection[0];
  copy->knobDirection[1] = knobDirection[1];
  copy->value = value;
  if (background) {
    copy->background = static_cast<StaticImage*>(background->Clone());
    copy->background->parent = copy;
  }
  if (knob) {
    copy->knob = static_cast<Button*>(knob->Clone());
    copy->knob->parent = copy;
  }
  return copy;
}

void Slider::LoadFromXML(const tinyxml2::XMLElement* e) {
  Item::LoadFromXML(e);
  if (!e) return;
  const char* type = e->Attribute("sliderType");
  sliderType = type && EqualNoCase(type, "circular") ? CIRCULAR : LINEAR;
  const char* integers = e->Attribute("integerValues");
  integerValues = !(integers && EqualNoCase(integers, "false"));
  const char* tip = e->Attribute("tooltip");
  SetTooltip(tip);
  delete background;
  background = new StaticImage;
  background->parent = this;
  background->LoadFromXML(e->FirstChildElement("BackgroundGraphics"));
  delete knob;
  knob = new Button;
  knob->parent = this;
  knob->LoadFromXML(e->FirstChildElement("ButtonGraphics"));
  knob->SetTooltip(tip);
  if (background->sprite) {
    sizeX = int32_t(background->sprite->width);
    sizeY = int32_t(background->sprite->height);
  }
  float start = 0.0f, end = 0.0f;
  Xml_ReadFloat(e, "startValue", &start);
  Xml_ReadFloat(e, "endValue", &end);
  SetRange(start, end);
}

void Slider::ResolveActionTargets(Item* rootA, Item* rootB) {
  Item::ResolveActionTargets(rootA, rootB);
  if (knob) knob->ResolveActionTargets(rootA, rootB);
  if (background) background->ResolveActionTargets(rootA, rootB);
}

void Slider::SetRange(float start, float end) {
  if (sliderType == LINEAR) {
    if (start > end) std::swap(start, end);
    startValue = start;
    endValue = end;
    value = start + (end - start) / 2;
    return;
  }
  if (start > end) start -= 360.0f;
  startValue = start;
  endValue = end;
  SetValue(start + (end - start) / 2);
  if (background && background->sprite) {
    const float rad = value / kRadToDeg;
    const float c = std::cos(rad), s = std::sin(rad);
    background->sprite->SetAxes(Vector3(c, s, 0.0f), Vector3(s, -c, 0.0f));
  }
}

void Slider::ShowValueAsTooltip() {
  char text[32];
  if (integerValues)
    std::snprintf(text, sizeof(text), "%d", int(value));
  else
    std::snprintf(text, sizeof(text), "%.1f", double(value));
  SetTooltip(text);
}

void Slider::SetValue(float v) {
  if (std::isnan(v)) return;  // the value stays
  value = v < startValue ? startValue : std::min(endValue, v);
  if (sliderType == LINEAR) {
    ShowValueAsTooltip();
  } else {
    const float rad = value / kRadToDeg;
    knobDirection[0] = std::cos(rad);
    knobDirection[1] = std::sin(rad);
  }
}

float Slider::KnobWidth() const { return knob && knob->sprites[0] ? knob->sprites[0]->width : 0.0f; }
float Slider::KnobHeight() const { return knob && knob->sprites[0] ? knob->sprites[0]->height : 0.0f; }
float Slider::TrackWidth() const {
  return background && background->sprite ? background->sprite->width : 0.0f;
}

void Slider::UpdateKnob() {
  if (!knob) return;
  if (sliderType == LINEAR) {
    if (endValue - startValue > 0.1f) {
      const float e = (TrackWidth() - KnobWidth()) / 2;
      knob->origin[0] = (value - startValue) / (endValue - startValue) * 2 * e - e;
    }
    return;
  }
  const float c = knobDirection[0], s = knobDirection[1];
  knob->origin[0] = (float(sizeX) / 2 - KnobWidth() / 4) * c;
  knob->origin[1] = (float(sizeY) / 2 - KnobHeight() / 4) * s;
  for (RenderInstance2D* sprite : knob->sprites) TurnSprite(sprite, c, s);
}

void Slider::UpdateLayout(int32_t ms) {
  if (hidden) return;
  Item::UpdateLayout(ms);
  UpdateKnob();
  if (background) background->UpdateLayout(ms);
  if (knob) knob->UpdateLayout(ms);
}

void Slider::Render(Array<sDrawCommand>& list) {
  if (hidden) return;
  if (background) background->Render(list);
  if (knob) knob->Render(list);
  Item::Render(list);
}

void Slider::SetHovered(bool hovered, float x, float y) {
  Item::SetHovered(hovered, x, y);
  if (knob && (hovered || knob->state != Button::STATE_PRESSED)) knob->SetHovered(hovered, x, y);
}

void Slider::OnCursorDown(float x, float y, int32_t button) {
  if (!acceptInput) return;
  const bool onKnob = knob && knob->ContainsPoint(x, y);
  Item::OnCursorDown(x, y, button);
  if (!knob) return;
  knob->OnCursorDown(x, y, button);
  // A press on the track: the value jumps to the cursor.
  if (knob->state == Button::STATE_PRESSED && !onKnob) OnCursorMove(x, y);
}

void Slider::OnCursorUp(float x, float y) {
  if (!acceptInput) return;
  Item::OnCursorUp(x, y);
  if (knob) knob->OnCursorUp(x, y);
}

void Slider::OnCursorMove(float x, float y) {
  if (!knob || !knob->pressedFlag || !acceptInput) return;
  if (sliderType == LINEAR) {
    // No room to travel: the value stays.
    const float travel = TrackWidth() - KnobWidth();
    if (!(travel > 0.0f)) return;
    const float v = ((x - position[0]) + travel / 2) / travel * (endValue - startValue) + startValue;
    value = std::clamp(v, startValue, endValue);
  } else {
    // An empty arc: the value stays.
    const float span = std::fabs(endValue - startValue);
    if (!(span > 0.0f)) return;
    const float dx = x - position[0], dy = y - position[1];
    const float length = std::sqrt(dx * dx + dy * dy);
    knobDirection[0] = length > 0.0f ? dx / length : dx;
    knobDirection[1] = length > 0.0f ? dy / length : dy;
    float angle = std::atan2(dy, dx) * kRadToDeg;
    if (angle < 0.0f) angle += 360.0f;
    value = angle;
    const float a = AngleDistance(angle, startValue);
    const float b = AngleDistance(angle, endValue);
    if (a > span || b > span || a + b > span + 1.0f) {
      value = b > a ? startValue : endValue;
      knobDirection[0] = std::cos(value / kRadToDeg);
      knobDirection[1] = std::sin(value / kRadToDeg);
    }
  }
  if (integerValues) {
    value = std::floor(value + 0.5f);
    if (sliderType == CIRCULAR) {
      knobDirection[0] = std::cos(value / kRadToDeg);
      knobDirection[1] = std::sin(value / kRadToDeg);
    }
  }
  if (sliderType == LINEAR) ShowValueAsTooltip();
  Item::OnCursorMove(x, y);
}

bool Slider::ContainsPointLocal(float x, float y) const {
  if (hidden || !knob || IsInputTransparent()) return false;
  return InRect(x, y, origin[0] + knob->origin[0], origin[1] + knob->origin[1], knob->sizeX, knob->sizeY);
}

bool Slider::ContainsPoint(float x, float y) const {
  if (hidden || !knob || IsInputTransparent()) return false;
  return InRect(x, y, knob->position[0], knob->position[1], knob->sizeX, knob->sizeY);
}

}  // namespace GUI
