#pragma once
// Two containers that scroll their children along one axis. The item list
// keeps its children's positions, shifts them by a scroll distance and shows
// a knob to drag; the scroll list is a touch-style carousel dragged by its
// content, flicked with the release velocity and snapped onto its anchor.
// Both show only the children that overlap their own rectangle.
#include <cstdint>

#include "client/gui/gui_controls.h"

namespace GUI {

struct sPoint2 {
  float x = 0.0f, y = 0.0f;
};

// 0 horizontal when the text starts with 'x' or 'X', else 1 vertical.
int32_t ParseListDirection(const char* text);

class ItemList : public Item {
 public:
  static constexpr int32_t kAnimMs = 600;

  ItemList() = default;
  ~ItemList() override;
  Item* Clone() const override;
  void UpdateLayout(int32_t ms) override;
  void Render(Array<sDrawCommand>& list) override;
  void LoadFromXML(const tinyxml2::XMLElement* element) override;
  void ResolveActionTargets(Item* rootA, Item* rootB) override;
  int32_t GetType() const override { return TYPE_ITEM_LIST; }
  void SetHovered(bool hovered, float x, float y) override;
  void OnCursorMove(float x, float y) override;
  void OnCursorDown(float x, float y, int32_t button) override;
  void OnCursorUp(float x, float y) override;
  bool ContainsPointLocal(float x, float y) const override;
  bool ContainsPoint(float x, float y) const override;

  // Takes the children's origins as their base and sizes the knob.
  void RefreshItems();
  // One child's length forward (+1) or back (-1), eased over 600 ms.
  void Step(int32_t sign);
  // Scrolls so the item comes into view; nothing while an animation runs.
  void ScrollToItem(const Item* item);

  int32_t direction = 0;
  Button* knob = nullptr;
  Array<sPoint2> basePositions;
  float grabOffset[2] = {0.0f, 0.0f};
  float scroll = 0.0f;
  float scrollMax = 1.0f;
  int32_t animTime = 0;
  float animFrom = 0.0f, animTo = 0.0f;

 private:
  float Length() const { return float(direction == 0 ? sizeX : sizeY); }
  float KnobLength() const;
};

class ScrollList : public Item {
 public:
  static constexpr float kAnimMs = 600.0f;
  static constexpr float kResistance = 0.8f;
  static constexpr float kEpsilon = 1.1920929e-7f;

  ScrollList() = default;
  Item* Clone() const override;
  void UpdateLayout(int32_t ms) override;
  void LoadFromXML(const tinyxml2::XMLElement* element) override;
  int32_t GetType() const override { return TYPE_SCROLL_LIST; }
  void OnCursorDown(float x, float y, int32_t button) override;
  void OnCursorUp(float x, float y) override;
  void OnDrag(float x, float y) override;
  void OnHidden() override;

  void RefreshItems();
  void ScrollForward();
  void ScrollBackward();
  // Eases the shown child nearest to the anchor (or the last one past the
  // end) onto its resting place.
  void Snap();

  int32_t direction = 0;
  bool singleItemScroll = false;
  float impulseMultiplier = 200.0f;
  sPoint2 pressPos, dragPos;
  bool dragging = false;
  Array<sPoint2> basePositions;
  sPoint2 boundsMin, boundsMax;
  sPoint2 anchor, endAnchor;
  bool animating = false;
  float animElapsed = 0.0f, animDuration = 0.0f;
  sPoint2 animFrom, animTo, animOffset;

 private:
  void TakeBasePositions();
  void StartAnimation(sPoint2 to);
  void Flick(sPoint2 v);
};

// Shows the child while its rectangle overlaps the list's, else hides it.
void UpdateChildVisibility(const Item* list, Item* child);

}  // namespace GUI
