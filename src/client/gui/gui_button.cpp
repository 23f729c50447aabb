/*
 * Drives two clickable widgets: a push button that switches between three looks, and a two-state
 * box that wraps one such button per state. Cursor handlers run the base Item version first, which
 * fires the configured actions, and then set the button's state; layout and drawing read that
 * state through LookSprite and LookText. The box forwards input, layout and drawing to the button
 * that Current() picks, and SetState swaps the two. Item's walks over children do not reach looks
 * and state buttons, so cloning and target resolution handle them here.
 */
#include <tinyxml2.h>

#include <cstring>

#include "client/gui/gui_controls.h"
#include "client/gui/gui_internal.h"
#include "client/render/renderinstance.h"

namespace GUI {

// The sound name counts only on the first call for a slot; later calls replay the stored action.
// This action type needs no resolved target, so it can run at once.
void PlayItemSound(Item* owner, sAction** slot, const char* sound) {
  if (!*slot) {
    sAction* a = new sAction;
    a->owner = owner;
    a->type = ACTION_PLAY_SOUND;
    a->targetName = Utils::StrDup(sound);
    *slot = a;
  }
  ExecuteAction(*slot);
}

namespace {
StaticText* CloneText(const StaticText* text, Item* parent) {
  if (!text) return nullptr;
  StaticText* copy = static_cast<StaticText*>(text->Clone());
  copy->parent = parent;
  return copy;
}

Button* CloneButton(const Button* button, Item* parent) {
  if (!button) return nullptr;
  Button* copy = static_cast<Button*>(button->Clone());
  copy->parent = parent;
  return copy;
}
}  // namespace

// ---------------------------------------------------------------- button

Button::~Button() {
  for (int32_t i = 0; i < kNumLooks; ++i) {
    delete texts[i];
    RenderInstance2D::Delete(sprites[i]);
  }
  delete hoverSound;
  delete clickSound;
}

// The two sound actions are not copied: the clone makes its own on first use, with itself as owner
// and so with its own id for the sound.
Item* Button::Clone() const {
  Button* copy = new Button;
  CopyBaseTo(copy);
  copy->state = state;
  copy->pressedFlag = pressedFlag;
  for (int32_t i = 0; i < kNumLooks; ++i) {
    copy->texts[i] = CloneText(texts[i], copy);
    if (sprites[i]) {
      copy->sprites[i] = new RenderInstance2D;
      copy->sprites[i]->CopyFrom(*sprites[i]);
    }
  }
  return copy;
}

void Button::ReadLook(int32_t look, const tinyxml2::XMLElement* e) {
  if (!e) return;
  if (const tinyxml2::XMLElement* r = e->FirstChildElement("RenderObject2D")) {
    RenderInstance2D::Delete(sprites[look]);
    sprites[look] = RenderInstance2D::CreateFromXML(r);
    if (sprites[look]) {
      // Each axis is taken from the sprite only while it is 0, so an explicit size or an earlier
      // look wins: sizeX 0 and sizeY 40 with a 128 by 64 sprite give 128 by 40.
      if (sizeX == 0) sizeX = int32_t(sprites[look]->width);
      if (sizeY == 0) sizeY = int32_t(sprites[look]->height);
    }
  }
  if (const tinyxml2::XMLElement* t = e->FirstChildElement("ButtonText")) {
    delete texts[look];
    texts[look] = new StaticText;
    texts[look]->parent = this;
    texts[look]->LoadFromXML(t);
  }
}

void Button::LoadFromXML(const tinyxml2::XMLElement* e) {
  Item::LoadFromXML(e);
  if (!e) return;
  ReadLook(STATE_NORMAL, e);
  // OnHover and OnClick also hold the action lists that Item::LoadFromXML has just read; that
  // reader skips elements not called Action, so looks and actions can share one element.
  ReadLook(STATE_HOVER, e->FirstChildElement("OnHover"));
  ReadLook(STATE_PRESSED, e->FirstChildElement("OnClick"));
  if (sizeX == 0 && sizeY == 0 && !sprites[0] && texts[0]) {
    sizeX = texts[0]->sizeX;
    sizeY = texts[0]->sizeY;
  }
}

RenderInstance2D* Button::LookSprite() const {
  // A state outside 0 to 2 counts as normal, which keeps the index in range. With state 2 and
  // sprites only for 0 and 1, the result is sprites[0], not the hover sprite.
  const int32_t look = (state >= 0 && state < kNumLooks) ? state : 0;
  return sprites[look] ? sprites[look] : sprites[0];
}

StaticText* Button::LookText() const {
  const int32_t look = (state >= 0 && state < kNumLooks) ? state : 0;
  return texts[look] ? texts[look] : texts[0];
}

void Button::UpdateLayout(int32_t ms) {
  if (hidden) return;
  Item::UpdateLayout(ms);
  if (RenderInstance2D* sprite = LookSprite()) PlaceSprite(sprite, position, ms);
  if (StaticText* text = LookText()) text->UpdateLayout(ms);
}

void Button::Render(Array<sDrawCommand>& list) {
  if (hidden) return;
  if (RenderInstance2D* sprite = LookSprite()) {
    sDrawCommand c;
    c.sprite = sprite;
    list.Add(c);
  }
  if (StaticText* text = LookText()) text->Render(list);
  Item::Render(list);
}

void Button::ResolveActionTargets(Item* rootA, Item* rootB) {
  Item::ResolveActionTargets(rootA, rootB);
  for (StaticText* text : texts)
    if (text) text->ResolveActionTargets(rootA, rootB);
}

void Button::Show() {
  const bool wasHidden = hidden;
  Item::Show();
  if (wasHidden) state = pressedFlag ? STATE_HOVER : STATE_NORMAL;
}

void Button::SetHovered(bool hovered, float x, float y) {
  if (!acceptInput) return;
  Item::SetHovered(hovered, x, y);
  if (hovered) {
    // Coming back with the button still held is silent and restores the pressed look; leaving
    // while held falls back to the hover look, not to normal.
    if (!pressedFlag) PlayItemSound(this, &hoverSound, "gui_hover");
    state = pressedFlag ? STATE_PRESSED : STATE_HOVER;
  } else {
    state = pressedFlag ? STATE_HOVER : STATE_NORMAL;
  }
}

void Button::OnCursorDown(float x, float y, int32_t button) {
  if (!acceptInput) return;
  Item::OnCursorDown(x, y, button);
  if (button != 1) return;
  pressedFlag = true;
  state = STATE_PRESSED;
  PlayItemSound(this, &clickSound, "gui_click");
}

void Button::OnCursorUp(float x, float y) {
  if (!acceptInput) return;
  // Inside first: a release away from the button never clicks it.
  const bool inside = ContainsPoint(x, y);
  Item::OnCursorUp(x, y);
  pressedFlag = false;
  state = STATE_NORMAL;
  if (inside) {
    // The click actions run with the press already over and the look at normal; the hover look
    // follows because the release point lies on the button.
    FireEvent(EVENT_ON_CLICK, x, y);
    state = STATE_HOVER;
  }
}

void Button::SetStateTexture(int32_t look, uint32_t texture) {
  if (look < 0 || look >= kNumLooks || !sprites[look] || sprites[look]->texture == texture) return;
  sprites[look]->SetTexture(texture);
  sprites[look]->dirty = 1;
}

// ---------------------------------------------------------------- check box

Checkbox::~Checkbox() {
  delete stateButtons[0];
  delete stateButtons[1];
}

Item* Checkbox::Clone() const {
  Checkbox* copy = new Checkbox;
  CopyBaseTo(copy);
  copy->state = state;
  copy->autoState = autoState;
  for (int32_t i = 0; i < 2; ++i) copy->stateButtons[i] = CloneButton(stateButtons[i], copy);
  return copy;
}

void Checkbox::LoadFromXML(const tinyxml2::XMLElement* e) {
  Item::LoadFromXML(e);
  if (!e) return;
  static const char* const kStateElements[2] = {"UncheckedState", "CheckedState"};
  for (int32_t i = 0; i < 2; ++i) {
    delete stateButtons[i];
    stateButtons[i] = new Button;
    stateButtons[i]->parent = this;
  }
  for (int32_t i = 0; i < 2; ++i) {
    const tinyxml2::XMLElement* s = e->FirstChildElement(kStateElements[i]);
    if (!s) continue;
    stateButtons[i]->LoadFromXML(s);
    stateButtons[i]->SetName(name.text);
    sizeX = stateButtons[i]->sizeX;
    sizeY = stateButtons[i]->sizeY;
  }
  // Any value other than exactly UncheckedState selects state 1; without the attribute the state
  // stays as it was.
  if (const char* d = e->Attribute("defaultState")) SetState(std::strcmp(d, "UncheckedState") == 0 ? 0 : 1, false);
  autoState = e->BoolAttribute("autoState", autoState);
}

// The leaving button is hidden before anything else and the new one shown last, with the box
// taking its size. Even with runActions false, Hide and Show run the buttons' OnClose and OnOpen
// actions.
void Checkbox::SetState(int32_t newState, bool runActions) {
  newState = newState == 0 ? 0 : 1;
  Button* old = Current();
  if (old) old->Hide();
  if (newState != state && runActions && old) {
    // Hidden now: its OnCursorUp actions run, its OnClick does not.
    old->OnCursorUp(old->position[0], old->position[1]);
    old->SetHovered(false, 0.0f, 0.0f);
  }
  state = newState;
  if (Button* now = Current()) {
    now->Show();
    sizeX = now->sizeX;
    sizeY = now->sizeY;
  }
}

void Checkbox::UpdateLayout(int32_t ms) {
  if (hidden) return;
  Item::UpdateLayout(ms);
  if (Button* b = Current()) b->UpdateLayout(ms);
}

void Checkbox::Render(Array<sDrawCommand>& list) {
  if (hidden) return;
  if (Button* b = Current()) b->Render(list);
  Item::Render(list);
}

void Checkbox::ResolveActionTargets(Item* rootA, Item* rootB) {
  Item::ResolveActionTargets(rootA, rootB);
  for (Button* b : stateButtons)
    if (b) b->ResolveActionTargets(rootA, rootB);
}

void Checkbox::SetHovered(bool hovered, float x, float y) {
  if (!acceptInput) return;
  Item::SetHovered(hovered, x, y);
  if (Button* b = Current()) b->SetHovered(hovered, x, y);
}

void Checkbox::OnCursorDown(float x, float y, int32_t button) {
  if (!acceptInput) return;
  Item::OnCursorDown(x, y, button);
  if (Button* b = Current()) b->OnCursorDown(x, y, button);
}

void Checkbox::OnCursorUp(float x, float y) {
  if (!acceptInput) return;
  Button* b = Current();
  const bool inside = b && b->ContainsPoint(x, y);
  Item::OnCursorUp(x, y);
  // Decided before the button's own release actions run, since these may move, hide or disable it.
  const bool toggle = autoState && b && b->acceptInput && inside;
  if (b) b->OnCursorUp(x, y);
  if (!toggle) return;
  // State 1 becomes 0 and 0 becomes 1. The swap itself does not hover the new button, so it is
  // told here: the cursor is still over the box.
  SetState((state + 1) % 2, false);
  if (Button* now = Current()) now->SetHovered(true, now->origin[0], now->origin[1]);
}

void Checkbox::SetCallback(const sCallback& cb, bool recursive) {
  Item::SetCallback(cb, recursive);
  for (Button* b : stateButtons)
    if (b) b->SetCallback(cb, recursive);
}

const char* Checkbox::GetTooltip() const {
  const Button* b = Current();
  const char* own = b ? b->GetTooltip() : nullptr;
  return own ? own : tooltip;
}

// The shared name causes no double match: FindChildByHash walks child lists, and the state buttons
// are in none.
void Checkbox::SetName(const char* text) {
  Item::SetName(text);
  for (Button* b : stateButtons)
    if (b) b->SetName(text);
}

}  // namespace GUI
