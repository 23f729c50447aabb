#pragma once
// The single owner of the interface tree: loads the GUI files, routes input,
// keeps the modal stack and runs the event batches.
#include <cstdint>

#include "client/gui/gui_item.h"
#include "client/gui/gui_events.h"
#include "core/eventsystem.h"

namespace tinyxml2 {
class XMLElement;
}

class GUIManager : public IEventConsumer {
 public:
  static constexpr const char* kConfigPath = "data/gui/_config.xml";
  static constexpr float kWideAspect = 1.76f;
  static constexpr float kHandOffDistanceSq = 225.0f;
  // The configured GUI size before (or without) a usable one from the file:
  // the shipped size. A file's size outside kMinConfigSize..kMaxConfigSize
  // or a tooltip time beyond kMaxTooltipTime is refused with a line.
  static constexpr int32_t kDefaultConfigWidth = 1280, kDefaultConfigHeight = 720;
  static constexpr int32_t kMinConfigSize = 16, kMaxConfigSize = 16384;
  static constexpr int32_t kMaxTooltipTime = 3600000;

  GUIManager() = default;
  ~GUIManager() override;
  GUIManager(const GUIManager&) = delete;
  GUIManager& operator=(const GUIManager&) = delete;

  bool OnEvent(uint32_t eventId, void* parameters) override;

  int32_t Load();
  // The configuration file. An active mod's that cannot be read, has no
  // "GUI" root or has a number refused gives way to the file below it.
  int32_t LoadConfig();
  // One GUI file. An active mod's that cannot be read, has another root or
  // has a number refused is left out whole for the file below it.
  int32_t MergeLoadFromFile(const char* path);
  void ReadEventActionBatches(const tinyxml2::XMLElement* first);
  void CreateItems(const tinyxml2::XMLElement* first, LinkedList<GUI::Item>::sHead* list, GUI::Item* parent);
  void Clear();
  bool ProcessInput();
  GUI::Item* HitTest(GUI::Item* item, float x, float y) const;
  GUI::Item* GetTopModalItem() const { return modalStack.IsEmpty() ? nullptr : modalStack[modalStack.Count() - 1]; }
  int32_t GetModalCount() const { return modalStack.Count(); }
  // Takes the item off the modal stack wherever it stands (what GUI_RELEASE_INPUT does).
  void ReleaseModal(GUI::Item* item);
  int32_t DestroyItem(GUI::Item* item);
  bool ShowMessageBoxOK(const char* caption, const char* text);
  bool ShowMessageBoxYesNo(const char* caption, const char* text, IEventConsumer* consumer, int32_t value);
  void SetProgressBar(GUI::Item* item, float fraction);
  void MirrorItemHorizontally(GUI::Item* item);

  // The client's viewport (pixels from the bottom-left); derives the GUI size
  // and the margins. A zero-sized viewport (minimised window) changes nothing.
  void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
  // The item whose tooltip shows now, or null: the pressed item, else the
  // hovered one after the tooltip time, or at once for a greyed button (its
  // tooltip says why it cannot be used, and a click on it does nothing else)
  // and for an item marked to speak at once. None for a hovered item that was
  // clicked (until the pointer leaves it), that is hidden, or that lies
  // outside the window holding the input: the window or screen it opened is
  // what the player reads now.
  GUI::Item* GetTooltipItem() const;
  // True when the tooltip item lies in tooltipClearOf (shown): its box keeps
  // out of keepOut (left, bottom, right, top), that item's shown rectangle;
  // above tells whether the tooltip item is in its upper half. Also true for
  // an edit box: its tooltip keeps out of the box, under it first.
  bool GetTooltipKeepOut(float keepOut[4], bool* above) const;
  // True when a tooltip box (left, bottom, right, top) of the item would lie
  // over a shown screen drawn after the item's own (a window opened from it,
  // as Options from the main menu's button): it is not drawn there.
  bool TooltipOverLaterScreen(const GUI::Item* item, const float box[4]) const;
  // Lays the tree out (the game screens call it once a frame).
  void UpdateLayout(int32_t ms);
  // The frame's draw list, from the root.
  void BuildDrawList(Array<GUI::sDrawCommand>& list);
  // By name below the root; null without a root.
  GUI::Item* FindItem(const char* name) const;
  // Shows or hides the item of that name; false when there is none.
  bool SetItemShown(const char* name, bool shown);
  // Pointer from a GUI-space point to window pixels (from the bottom-left).
  void GUIToWindow(float x, float y, float* outX, float* outY) const;

  GUI::Item* root = nullptr;
  int32_t guiWidth = 0, guiHeight = 0;
  int32_t viewport[4] = {0, 0, 0, 0};
  int32_t configWidth = kDefaultConfigWidth, configHeight = kDefaultConfigHeight;
  int32_t tooltipTime = 0;
  uint32_t tooltipTextColor = 0xFFFFFFFFu;
  uint32_t tooltipBackColor = 0xFF000000u;
  float cursor[2] = {0.0f, 0.0f};
  GUI::Item* hovered = nullptr;
  int32_t hoverTime = 0;
  GUI::Item* pressed = nullptr;
  float pressPoint[2] = {0.0f, 0.0f};
  // The hovered item a click went to: no tooltip of it until the pointer leaves it.
  GUI::Item* clicked = nullptr;
  // The group whose tooltips are placed clear of it (the ring menu, whose
  // icons and counts a box at the cursor covered); null for none.
  GUI::Item* tooltipClearOf = nullptr;
  // The last tooltip box drawn (left, bottom, right, top), as the renderer placed it.
  float shownTooltipBox[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  Array<GUI::Item*> modalStack;
  Array<GUI::sEventActionBatch*> batches;

 private:
  void BindBatchActions();
  void ApplyGUISize();
  // One reading of the path; with wholeOrNothing, a refused number refuses
  // the file (nothing of it is kept).
  int32_t ReadConfig(bool wholeOrNothing);
  int32_t MergeFile(const char* path, bool wholeOrNothing);
};

// A tooltip box of width x height, as (left, top) in the view (left, bottom,
// right, top): from (x, y) (the cursor) to the right and down; with keepOut,
// outside that rectangle: above it (above) or below it, centred on x, else
// beside it at y. Moved back inside the view.
void GUI_PlaceTooltip(float x, float y, float width, float height, const float view[4], const float* keepOut,
                      bool above, float* left, float* top);

extern GUIManager* g_GUIManager;
