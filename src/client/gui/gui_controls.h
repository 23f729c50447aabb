#pragma once
// The interactive widgets: the push button with its three looks and
// interface sounds, the check box made of two state buttons, and the
// one-line edit box. Their private parts (looks, state buttons, frame, text,
// caret) have the widget as parent but are not in its child list; the widget
// lays them out, draws, resolves and deletes them.
#include <cstdint>

#include "client/gui/gui_widgets.h"

namespace GUI {

class Button : public Item {
 public:
  static constexpr int32_t kNumLooks = 3;  // normal, hover, pressed
  enum eState : int32_t { STATE_NORMAL = 0, STATE_HOVER = 1, STATE_PRESSED = 2 };

  Button() = default;
  ~Button() override;
  Item* Clone() const override;
  void UpdateLayout(int32_t ms) override;
  void Render(Array<sDrawCommand>& list) override;
  void LoadFromXML(const tinyxml2::XMLElement* element) override;
  void ResolveActionTargets(Item* rootA, Item* rootB) override;
  int32_t GetType() const override { return TYPE_BUTTON; }
  void Show() override;
  void SetHovered(bool hovered, float x, float y) override;
  void OnCursorDown(float x, float y, int32_t button) override;
  void OnCursorUp(float x, float y) override;

  // Gives the look's sprite that texture (a reference of its own).
  void SetStateTexture(int32_t look, uint32_t texture);
  // The current look's sprite and text, else the normal look's.
  RenderInstance2D* LookSprite() const;
  StaticText* LookText() const;

  int32_t state = STATE_NORMAL;
  bool pressedFlag = false;
  StaticText* texts[kNumLooks] = {};
  RenderInstance2D* sprites[kNumLooks] = {};

 private:
  void ReadLook(int32_t look, const tinyxml2::XMLElement* element);
  sAction* hoverSound = nullptr;
  sAction* clickSound = nullptr;
};

class Checkbox : public Item {
 public:
  Checkbox() = default;
  ~Checkbox() override;
  Item* Clone() const override;
  void UpdateLayout(int32_t ms) override;
  void Render(Array<sDrawCommand>& list) override;
  void LoadFromXML(const tinyxml2::XMLElement* element) override;
  void ResolveActionTargets(Item* rootA, Item* rootB) override;
  int32_t GetType() const override { return TYPE_CHECKBOX; }
  void SetHovered(bool hovered, float x, float y) override;
  void OnCursorDown(float x, float y, int32_t button) override;
  void OnCursorUp(float x, float y) override;
  void SetCallback(const sCallback& callback, bool recursive) override;
  const char* GetTooltip() const override;
  void SetName(const char* text) override;

  // Shows the state's button; with runActions a change also runs the
  // leaving button's OnCursorUp and OnHoverEnd actions.
  void SetState(int32_t newState, bool runActions);
  Button* Current() const { return stateButtons[state == 0 ? 0 : 1]; }

  int32_t state = 1;
  bool autoState = true;
  Button* stateButtons[2] = {};
};

class Editbox : public Item {
 public:
  static constexpr float kCaretShownMs = 500.0f;
  static constexpr float kCaretHiddenMs = 200.0f;

  Editbox() = default;
  ~Editbox() override;
  Item* Clone() const override;
  void UpdateLayout(int32_t ms) override;
  void Render(Array<sDrawCommand>& list) override;
  void LoadFromXML(const tinyxml2::XMLElement* element) override;
  void ResolveActionTargets(Item* rootA, Item* rootB) override;
  int32_t GetType() const override { return TYPE_EDITBOX; }
  void Hide() override;
  void SetHovered(bool hovered, float x, float y) override;
  void OnCursorDown(float x, float y, int32_t button) override;
  void OnCursorUp(float x, float y) override;
  void OnKeyDown(int32_t key) override;
  void OnChar(uint32_t character) override;

  void SetEditing(bool on);
  const char* GetText() const;
  bool CaretShown() const { return editing && blinkTimer > 0.0f; }

  int32_t editing = 0;
  Button* frame = nullptr;
  StaticText* text = nullptr;
  StaticImage* caret = nullptr;
  bool acceptNumbers = true;
  bool acceptLetters = true;
  bool forceUppercase = true;
  uint32_t maxCharacters = 0xFFFFFFFFu;
  uint32_t focusedTextColor = 0xFFFFFFFFu;
  uint32_t normalTextColor = 0xFFFFFFFFu;
  float blinkTimer = 0.0f;

 private:
  sAction* closeSound = nullptr;
};

// The character an edit box with these filters appends, or 0 when refused.
// Letters are upper-cased through the C.UTF-8 locale's mapping.
uint32_t FilterEditCharacter(uint32_t character, bool acceptNumbers, bool acceptLetters, bool forceUppercase);
// UTF-8 bytes of a code point up to 0x10FFFF (no surrogates); 0 otherwise.
int32_t EncodeUtf8(uint32_t character, char out[4]);

}  // namespace GUI
