/*
 * Implements one-line text entry on top of a button frame, a text and a caret. A release inside
 * the frame calls SetEditing(true), which raises GUI_CAPTURE_INPUT; from then on OnChar filters,
 * encodes and appends characters, OnKeyDown removes the last one, and the cursor handlers do
 * nothing. Enter, Escape or hiding the box calls SetEditing(false), which raises
 * GUI_RELEASE_INPUT. Layout, drawing and cursor input expect the three parts to exist, so the box
 * must be loaded, or cloned from a loaded one, first.
 */
#include <locale.h>
#include <tinyxml2.h>
#include <wctype.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/gui/gui_controls.h"
#include "client/gui/gui_events.h"
#include "client/gui/gui_internal.h"
#include "core/eventsystem.h"
#include "core/xmlnumbers.h"
#include "platform/gamekeys.h"
#include "platform/os_window.h"

namespace GUI {

namespace {
// The process keeps the "C" locale, whose mapping knows ASCII only.
locale_t UnicodeLocale() {
  // Made once and kept for the life of the process; it is null if the C library has no such
  // locale, and the filter then uses towupper.
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// Minus and dot count as numbers, so -1.5 passes in a box that refuses letters; the second range
// holds the fullwidth digits.
bool IsNumberCharacter(uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19) || c == '-' || c == '.';
}

// The block a GUI_CAPTURE_INPUT or GUI_RELEASE_INPUT hands on: sender first.
struct sEventParameters {
  Item* sender;
  float x, y;
  int32_t value;
};
}  // namespace

// Returns the byte count and writes no terminator. U+20AC takes the three-byte branch: 0x20AC >>
// 12 is 2, the middle six bits are 2 and the low six are 0x2C, giving E2 82 AC.
int32_t EncodeUtf8(uint32_t c, char out[4]) {
  if (c < 0x80) {
    out[0] = char(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = char(0xC0 | (c >> 6));
    out[1] = char(0x80 | (c & 0x3F));
    return 2;
  }
  if (c >= 0xD800 && c <= 0xDFFF) return 0;
  if (c < 0x10000) {
    out[0] = char(0xE0 | (c >> 12));
    out[1] = char(0x80 | ((c >> 6) & 0x3F));
    out[2] = char(0x80 | (c & 0x3F));
    return 3;
  }
  if (c <= 0x10FFFF) {
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
  }
  return 0;
}

uint32_t FilterEditCharacter(uint32_t c, bool acceptNumbers, bool acceptLetters, bool forceUppercase) {
  // Not characters: the text can reach peers through chat.
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  if (c >= 0x10000) return c;
  if (acceptNumbers && IsNumberCharacter(c)) return c;
  // acceptLetters governs all that is left below 0x10000, spaces and punctuation included; higher
  // code points have already passed, whatever the flags.
  if (!acceptLetters) return 0;
  if (forceUppercase) {
    const locale_t locale = UnicodeLocale();
    const wint_t upper = locale ? towupper_l(wint_t(c), locale) : towupper(wint_t(c));
    if (upper != 0 && uint32_t(upper) <= 0xFFFF && !(upper >= 0xD800 && upper <= 0xDFFF)) c = uint32_t(upper);
  }
  return c;
}

Editbox::~Editbox() {
  delete frame;
  delete text;
  delete caret;
  delete closeSound;
}

Item* Editbox::Clone() const {
  Editbox* copy = new Editbox;
  CopyBaseTo(copy);
  copy->editing = editing;
  copy->acceptNumbers = acceptNumbers;
  copy->acceptLetters = acceptLetters;
  copy->forceUppercase = forceUppercase;
  copy->maxCharacters = maxCharacters;
  copy->focusedTextColor = focusedTextColor;
  copy->normalTextColor = normalTextColor;
  copy->blinkTimer = 0.0f;
  if (frame) {
    copy->frame = static_cast<Button*>(frame->Clone());
    copy->frame->parent = copy;
  }
  if (text) {
    copy->text = static_cast<StaticText*>(text->Clone());
    copy->text->parent = copy;
  }
  if (caret) {
    copy->caret = static_cast<StaticImage*>(caret->Clone());
    copy->caret->parent = copy;
  }
  return copy;
}

void Editbox::LoadFromXML(const tinyxml2::XMLElement* e) {
  Item::LoadFromXML(e);
  if (!e) return;
  acceptNumbers = e->BoolAttribute("acceptNumbers", acceptNumbers);
  acceptLetters = e->BoolAttribute("acceptLetters", acceptLetters);
  forceUppercase = e->BoolAttribute("forceUppercase", forceUppercase);
  Xml_ReadUInt(e, "maxCharacters", &maxCharacters);
  const char* focused = e->Attribute("focusedTextColor");
  focusedTextColor = focused ? Utils::ParseHexColor(focused) : 0xFFFFFFFFu;

  // The frame is the box's own element read as a button: its looks and texts.
  delete frame;
  frame = new Button;
  frame->parent = this;
  frame->LoadFromXML(e);
  // The frame was read from the box's element and so got its name and tooltip too; only the box
  // keeps them.
  frame->SetName(nullptr);
  frame->SetTooltip(nullptr);
  // Shown without running its OnOpen actions: nothing is open yet.
  frame->hidden = false;
  // The element's origin already places the box. Kept on the frame as well, it would count twice:
  // 100 50 would put the frame at 200 100 under a parent at 0 0.
  frame->origin[0] = frame->origin[1] = 0.0f;
  sizeX = frame->sizeX;
  sizeY = frame->sizeY;
  editing = 0;

  delete text;
  text = new StaticText;
  text->parent = this;
  if (const tinyxml2::XMLElement* t = e->FirstChildElement("TextFormat")) {
    text->LoadFromXML(t);
    if (text->textBuffer) normalTextColor = text->color;
  }
  delete caret;
  caret = new StaticImage;
  caret->parent = this;
  if (const tinyxml2::XMLElement* c = e->FirstChildElement("Cursor")) caret->LoadFromXML(c);
}

void Editbox::UpdateLayout(int32_t ms) {
  if (hidden) return;
  Item::UpdateLayout(ms);
  frame->UpdateLayout(ms);
  text->UpdateLayout(ms);
  caret->UpdateLayout(ms);
  blinkTimer -= float(ms);
  // The timer runs from 500 down past -200 and starts again, and the caret shows while it is above
  // 0: about 500 ms on, 200 ms off.
  if (blinkTimer < -kCaretHiddenMs) blinkTimer = kCaretShownMs;
  // Right after the first line, at the box's vertical centre.
  float ox = 0.0f, oy = 0.0f;
  text->GetTextOrigin(&ox, &oy);
  const float firstWidth = text->lines.IsEmpty() ? 0.0f : float(text->lines[0].width);
  // The text origin is absolute and the caret's is relative, so the box position comes off: width
  // 60, ox 80 and position 100 give 40.
  caret->origin[0] = firstWidth + ox - position[0];
  caret->origin[1] = 0.0f;
}

void Editbox::Render(Array<sDrawCommand>& list) {
  if (hidden) return;
  frame->Render(list);
  text->Render(list);
  if (CaretShown()) caret->Render(list);
  Item::Render(list);
}

void Editbox::ResolveActionTargets(Item* rootA, Item* rootB) {
  Item::ResolveActionTargets(rootA, rootB);
  if (frame) frame->ResolveActionTargets(rootA, rootB);
  if (text) text->ResolveActionTargets(rootA, rootB);
  if (caret) caret->ResolveActionTargets(rootA, rootB);
}

void Editbox::Hide() {
  Item::Hide();
  // Ends editing so that a hidden box does not hold the input capture; it does nothing when the
  // box is not being edited.
  SetEditing(false);
}

void Editbox::SetHovered(bool hovered, float x, float y) {
  if (!acceptInput || editing) return;
  Item::SetHovered(hovered, x, y);
  frame->SetHovered(hovered, x, y);
}

void Editbox::OnCursorDown(float x, float y, int32_t button) {
  if (!acceptInput || editing) return;
  Item::OnCursorDown(x, y, button);
  frame->OnCursorDown(x, y, button);
}

void Editbox::OnCursorUp(float x, float y) {
  if (!acceptInput || editing) return;
  const bool inside = frame->ContainsPoint(x, y);
  Item::OnCursorUp(x, y);
  frame->OnCursorUp(x, y);
  if (frame->acceptInput && inside) SetEditing(true);
}

void Editbox::SetEditing(bool on) {
  // Returning on no change keeps capture and release events paired, and editing is set before they
  // fire, so a nested call with the same value stops here.
  if ((editing != 0) == on || !frame || !text) return;
  editing = on ? 1 : 0;
  sEventParameters block = {this, 0.0f, 0.0f, 0};
  const float fx = frame->position[0], fy = frame->position[1];
  if (on) {
    frame->SetHovered(true, fx, fy);
    g_EventSystem.TriggerEvent(GUI_CAPTURE_INPUT, &block);
    text->SetColor(focusedTextColor);
    // Called on the base directly: Editbox::SetHovered ignores hover while editing is set.
    Item::SetHovered(true, fx, fy);
    if (g_OSWindow.slateMode) {
      OS_ClipCursor(false);
      OS_ShowTouchKeyboard(true);
    }
  } else {
    frame->SetHovered(false, fx, fy);
    g_EventSystem.TriggerEvent(GUI_RELEASE_INPUT, &block);
    text->SetColor(normalTextColor);
    PlayItemSound(this, &closeSound, "gui_click");
    Item::SetHovered(false, fx, fy);
    if (g_OSWindow.slateMode) {
      OS_ShowTouchKeyboard(false);
      if (g_OSWindow.cursorClipWanted) OS_ClipCursor(true);
    }
  }
}

const char* Editbox::GetText() const { return text ? text->GetText() : ""; }

void Editbox::OnChar(uint32_t character) {
  if (!editing || !text) return;
  const uint32_t c = FilterEditCharacter(character, acceptNumbers, acceptLetters, forceUppercase);
  char bytes[5] = {};
  const int32_t n = c ? EncodeUtf8(c, bytes) : 0;
  if (n == 0) return;
  const char* current = text->textBuffer;
  if (!current || !current[0]) {
    text->SetText(bytes);
    return;
  }
  const size_t length = std::strlen(current);
  // Whole characters only: the formatted text holds 2047 bytes.
  if (length + size_t(n) > size_t(StaticText::kFormatBufferSize - 1)) return;
  // The limit is compared with bytes: with 4 allowed, a three-byte text refuses a two-byte
  // character.
  if (uint64_t(maxCharacters) < uint64_t(length) + uint64_t(n)) return;
  // The text goes in as an argument, not as the format, so a typed % stays a plain character here.
  text->SetTextFormat("%s%s", current, bytes);
}

void Editbox::OnKeyDown(int32_t key) {
  if (!editing) return;
  Item::OnKeyDown(key);
  if (key == GAMEKEY_BACKSPACE || key == GAMEKEY_DELETE) {
    const char* current = text ? text->textBuffer : nullptr;
    if (!current || !current[0]) return;
    size_t end = std::strlen(current) - 1;
    // Back over the continuation bytes to the lead byte (never before the start).
    while (end > 0 && (static_cast<unsigned char>(current[end]) & 0xC0) == 0x80) --end;
    // For the bytes 61 C3 A9, end starts at 2, steps back over A9 to C3 at 1, and one byte is
    // kept. The kept part is copied out because current points into the text's own buffer.
    const std::string kept(current, end);
    text->SetText(kept.c_str());
  } else if (key == GAMEKEY_ENTER || key == GAMEKEY_ESCAPE) {
    SetEditing(false);
  }
}

}  // namespace GUI
