#pragma once
// The display widgets: a sprite, a localisable broken text, a movie.
#include <cstdint>
#include <string>

#include "client/gui/gui_item.h"

class MoviePlayer;

namespace GUI {

// What the list widgets do for the scroll actions; they fill it in when
// they register.
struct sWidgetActions {
  void (*scroll)(Item* list, int32_t actionType, Item* owner) = nullptr;
};
extern sWidgetActions g_WidgetActions;

class StaticImage : public Item {
 public:
  StaticImage() = default;
  ~StaticImage() override;
  Item* Clone() const override;
  void UpdateLayout(int32_t ms) override;
  void Render(Array<sDrawCommand>& list) override;
  void LoadFromXML(const tinyxml2::XMLElement* element) override;
  int32_t GetType() const override { return TYPE_STATIC_IMAGE; }

  void SetTexture(const char* path);
  void SetTextureWithSize(const char* path);

  RenderInstance2D* sprite = nullptr;
};

// Text measuring: width and height of `length` bytes in the font of that hash.
using MeasureTextFn = void (*)(uint32_t fontHash, const char* text, int32_t length, int32_t* width,
                               int32_t* height);
// Tests measure without fonts; null restores the font manager.
void SetMeasureText(MeasureTextFn fn);

// The text with a line feed put inside every word (a run without blanks,
// hyphens or line feeds) at least maxWidth wide in the font: after a path's
// slash where one fits, else between two characters. Word wrapping never
// splits a word, so a long path shown in a box would run past it.
std::string BreakLongWords(const char* text, uint32_t fontHash, int32_t maxWidth);

class StaticText : public Item {
 public:
  StaticText();
  ~StaticText() override;
  Item* Clone() const override;
  void UpdateLayout(int32_t ms) override;
  void Render(Array<sDrawCommand>& list) override;
  void LoadFromXML(const tinyxml2::XMLElement* element) override;
  int32_t GetType() const override { return TYPE_STATIC_TEXT; }

  void SetText(const char* value);
  void SetTextFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void SetColor(uint32_t c);
  void GetTextOrigin(float* x, float* y) const;
  const char* GetText() const { return textBuffer ? textBuffer : ""; }

  static constexpr int32_t kFormatBufferSize = 2048;

  char* textBuffer = nullptr;
  uint32_t capacity = 0;
  uint32_t color = 0xFFFFFFFFu;
  sHashedString font;
  bool wordWrap = false;
  uint32_t textAlign = 0;
  bool fixedSize = false;
  Array<sTextLine> lines;

 private:
  void ClearLines();
  void BreakLines();
};

class Movie : public Item {
 public:
  static constexpr int32_t kPaused = 999999999;
  static constexpr int32_t kPausedAbove = 9999;
  static constexpr uint32_t kPausedTint = 0xFF91D5FFu;

  Movie() = default;
  ~Movie() override;
  Item* Clone() const override;
  void UpdateLayout(int32_t ms) override;
  void Render(Array<sDrawCommand>& list) override;
  void LoadFromXML(const tinyxml2::XMLElement* element) override;
  int32_t GetType() const override { return TYPE_MOVIE; }
  void Show() override;
  void Hide() override;
  void OnHidden() override;

  void Open();
  void Close();
  // Decodes the frames due within t ms; the time until the next one.
  int32_t Advance(int32_t t);

  char file[128] = {};
  int32_t fps = 0;
  int32_t blendMode = 0;
  bool loop = true;
  bool autoHide = false;
  bool autoPlay = true;
  MoviePlayer* player = nullptr;
  RenderInstance2D* sprite = nullptr;
  int32_t countdown = 0;
  int32_t greyProgram = 0;
  bool openFailed = false;  // not opened again until hidden and shown
};

}  // namespace GUI
