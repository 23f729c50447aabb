#include "client/gui/gui_widgets.h"

#include <tinyxml2.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/gui/gui_internal.h"
#include "client/render/font.h"
#include "client/render/movieplayer.h"
#include "client/render/render.h"
#include "client/render/renderinstance.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "core/layerblend.h"
#include "core/log.h"
#include "core/utils_path.h"
#include "core/xmlnumbers.h"

namespace GUI {

namespace {
MeasureTextFn s_Measure = nullptr;

void MeasureWithFonts(uint32_t fontHash, const char* text, int32_t length, int32_t* w, int32_t* h) {
  *w = *h = 0;
  if (!g_FontManager) return;
  sHashedString name;
  name.hash = fontHash;
  if (IFont* font = g_FontManager->GetFontHashed(name)) font->MeasureText(text, length, 0, w, h);
}

void Measure(uint32_t fontHash, const char* text, int32_t length, int32_t* w, int32_t* h) {
  (s_Measure ? s_Measure : MeasureWithFonts)(fontHash, text, length, w, h);
}

}  // namespace

std::string BreakLongWords(const char* text, uint32_t fontHash, int32_t maxWidth) {
  std::string out;
  if (!text) return out;
  const int32_t total = int32_t(std::strlen(text));
  int32_t w = 0, h = 0;
  for (int32_t pos = 0; pos < total;) {
    // A word, through its blank, hyphen or line feed.
    int32_t end = pos;
    while (end < total) {
      const char ch = text[end++];
      if (ch == ' ' || ch == '-' || ch == '\n') break;
    }
    Measure(fontHash, text + pos, end - pos, &w, &h);
    if (maxWidth <= 0 || w < maxWidth) {
      out.append(text + pos, size_t(end - pos));
      pos = end;
      continue;
    }
    // Too wide: pieces that fit, each ending after its last slash when it has one.
    for (int32_t start = pos; start < end;) {
      int32_t fit = start, slash = -1;
      for (int32_t i = start; i < end;) {
        int32_t next = i + 1;
        while (next < end && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        Measure(fontHash, text + start, next - start, &w, &h);
        if (w >= maxWidth && fit > start) break;
        if (text[i] == '/' || text[i] == '\\') slash = next;
        fit = next;
        i = next;
      }
      const int32_t cut = fit < end && slash > start ? slash : fit;
      out.append(text + start, size_t(cut - start));
      if (cut < end) out.push_back('\n');
      start = cut;
    }
    pos = end;
  }
  return out;
}

void PlaceSprite(RenderInstance2D* sprite, const float* position, int32_t ms) {
  sprite->dirty = 1;
  sprite->position = Vector3(position[0], position[1], 0.0f);
  sprite->Update(float(ms));
  sprite->UpdateVertices();
}

size_t TrimIncompleteUtf8(const char* text, size_t length) {
  size_t lead = length;
  int back = 0;
  while (lead > 0 && back < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
    --lead;
    ++back;
  }
  if (lead == 0) return length;
  const unsigned char c = static_cast<unsigned char>(text[lead - 1]);
  const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return (length - (lead - 1) < need) ? lead - 1 : length;
}

void SetMeasureText(MeasureTextFn fn) { s_Measure = fn; }

// ---------------------------------------------------------------- image

StaticImage::~StaticImage() {
  RenderInstance2D::Delete(sprite);
  sprite = nullptr;
}

Item* StaticImage::Clone() const {
  StaticImage* copy = new StaticImage;
  CopyBaseTo(copy);
  if (sprite) {
    copy->sprite = new RenderInstance2D;
    copy->sprite->CopyFrom(*sprite);
  }
  return copy;
}

void StaticImage::LoadFromXML(const tinyxml2::XMLElement* e) {
  Item::LoadFromXML(e);
  if (!e) return;
  RenderInstance2D::Delete(sprite);
  sprite = RenderInstance2D::CreateFromXML(e->FirstChildElement("RenderObject2D"));
  if (sprite) {
    if (sizeX == 0) sizeX = int32_t(sprite->width);
    if (sizeY == 0) sizeY = int32_t(sprite->height);
  }
}

void StaticImage::UpdateLayout(int32_t ms) {
  if (hidden) return;
  Item::UpdateLayout(ms);
  if (sprite) PlaceSprite(sprite, position, ms);
}

void StaticImage::Render(Array<sDrawCommand>& list) {
  if (hidden) return;
  if (sprite) {
    sDrawCommand c;
    c.sprite = sprite;
    list.Add(c);
  }
  Item::Render(list);
}

void StaticImage::SetTexture(const char* path) {
  if (!sprite) return;
  const uint32_t tex = g_TextureManager.Load(path, true);
  if (tex != sprite->texture) {
    sprite->SetTexture(tex);
    sprite->dirty = 1;
  }
  g_TextureManager.Release(tex);  // the sprite holds its own reference
}

void StaticImage::SetTextureWithSize(const char* path) {
  if (!sprite) return;
  const uint32_t tex = g_TextureManager.Load(path, true);
  if (tex != sprite->texture) {
    sprite->SetTexture(tex);
    sprite->dirty = 1;
    const sTexture& t = g_TextureManager.GetTexture(tex);
    sprite->width = float(t.width);
    sprite->height = float(t.height);
  }
  g_TextureManager.Release(tex);
}

// ---------------------------------------------------------------- text

StaticText::StaticText() { font.Set("paragraph_3", false); }

StaticText::~StaticText() {
  ClearLines();
  Utils::DeleteArrayAndNull(textBuffer);
}

void StaticText::ClearLines() {
  for (sTextLine& l : lines)
    if (l.owned) delete[] l.text;
  lines.Clear();
}

Item* StaticText::Clone() const {
  StaticText* copy = new StaticText;
  CopyBaseTo(copy);
  copy->color = color;
  copy->textAlign = textAlign;
  copy->wordWrap = wordWrap;
  copy->fixedSize = fixedSize;
  copy->font = font;
  copy->SetText(textBuffer);
  return copy;
}

void StaticText::LoadFromXML(const tinyxml2::XMLElement* e) {
  Item::LoadFromXML(e);
  if (!e) return;
  fixedSize = sizeX != 0 || sizeY != 0;
  const char* text = e->Attribute("text");
  const char* c = e->Attribute("textColor");
  color = c ? Utils::ParseHexColor(c) : 0xFFFFFFFFu;
  font.Set(e->Attribute("font"), true);
  textAlign = align;
  align = 0;
  wordWrap = e->BoolAttribute("wordWrap", false);
  SetText(text);
}

void StaticText::SetText(const char* value) {
  const char* text = value;
  if (value) {
    const char* localised = LookupText(value);
    if (localised) text = localised;
  }
  if (text && textBuffer && std::strcmp(textBuffer, text) == 0) return;
  ClearLines();
  if (!fixedSize) sizeX = sizeY = 0;
  if (!text) {
    if (textBuffer) textBuffer[0] = 0;
    return;
  }
  const size_t length = std::strlen(text);
  if (!textBuffer || capacity < length) {
    char* fresh = new char[length + 1];
    delete[] textBuffer;
    textBuffer = fresh;
    capacity = uint32_t(length);
  }
  std::memcpy(textBuffer, text, length + 1);
  BreakLines();
  if (!fixedSize) {
    int32_t w = 0;
    int64_t h = 0;  // a million lines of a tall font pass 32 bits
    for (const sTextLine& l : lines) {
      if (l.width > w) w = l.width;
      h += l.height;
    }
    sizeX = w;
    sizeY = IFont::ClampExtent(h);
  }
}

void StaticText::SetTextFormat(const char* format, ...) {
  if (!format) {
    SetText(nullptr);
    return;
  }
  char buffer[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (n < 0) buffer[0] = 0;
  // A cut output never ends inside a character.
  buffer[TrimIncompleteUtf8(buffer, std::strlen(buffer))] = 0;
  SetText(buffer);
}

void StaticText::SetColor(uint32_t c) {
  color = c;
  for (sTextLine& l : lines) l.color = c;
}

void StaticText::GetTextOrigin(float* x, float* y) const {
  if (!lines.IsEmpty()) {
    *x = lines[0].x;
    *y = lines[0].y;
    return;
  }
  const float pw = parent ? float(parent->sizeX) : 0.0f;
  *y = position[1];
  if (textAlign & ALIGN_LEFT)
    *x = position[0] - pw / 2;
  else if (textAlign & ALIGN_RIGHT)
    *x = position[0] + pw / 2;
  else
    *x = position[0];
}

void StaticText::BreakLines() {
  const char* text = textBuffer;
  const int32_t total = int32_t(std::strlen(text));
  const bool limited = parent && parent->sizeX != 0;
  const int32_t maxWidth = limited ? parent->sizeX : 0;
  if (!std::strchr(text, '\n')) {
    int32_t w = 0, h = 0;
    Measure(font.hash, text, total, &w, &h);
    if (!wordWrap || !limited || maxWidth >= w) {
      sTextLine line;
      line.text = textBuffer;
      line.color = color;
      line.fontHash = font.hash;
      line.width = w;
      line.height = h;
      line.length = total;
      line.hash = Utils::HashString(textBuffer);
      lines.Add(line);
      return;
    }
  }
  int32_t lineHeight = 0, dummy = 0;
  Measure(font.hash, "", 0, &dummy, &lineHeight);
  // The current line's bytes (an owned, growing buffer).
  char* buf = nullptr;
  int32_t len = 0, cap = 0;
  int64_t width = 0;  // words of a wide font pass 32 bits
  auto closeLine = [&]() {
    sTextLine line;
    line.text = new char[len + 1];
    if (len) std::memcpy(line.text, buf, size_t(len));
    line.text[len] = 0;
    line.owned = true;
    line.color = color;
    line.fontHash = font.hash;
    line.width = IFont::ClampExtent(width);
    line.height = lineHeight;
    line.length = len;
    line.hash = Utils::HashString(line.text);
    lines.Add(line);
    len = 0;
    width = 0;
  };
  int32_t pos = 0;
  while (pos < total) {
    int32_t end;
    if (text[pos] == '\n') {
      end = pos + 1;
    } else {
      end = pos;
      while (end < total) {
        const char ch = text[end];
        if (ch == '\n') break;  // a line feed starts its own step
        ++end;
        if (wordWrap && (ch == ' ' || ch == '-')) break;
      }
    }
    const bool feed = text[pos] == '\n';
    int32_t w = 0, h = 0;
    if (!feed) Measure(font.hash, text + pos, end - pos, &w, &h);
    if (feed || (limited && width + w >= maxWidth)) {
      closeLine();
      if (feed) {
        pos = end;
        continue;
      }
    }
    if (len + (end - pos) > cap) {
      cap = (len + (end - pos)) * 2 + 16;
      char* grown = new char[cap];
      if (len) std::memcpy(grown, buf, size_t(len));
      delete[] buf;
      buf = grown;
    }
    std::memcpy(buf + len, text + pos, size_t(end - pos));
    len += end - pos;
    width += w;
    pos = end;
  }
  closeLine();
  delete[] buf;
}

void StaticText::UpdateLayout(int32_t ms) {
  if (hidden) return;
  Item::UpdateLayout(ms);
  if (lines.IsEmpty()) return;
  const float pw = parent ? float(parent->sizeX) : 0.0f;
  const float ph = parent ? float(parent->sizeY) : 0.0f;
  float b = 0.0f;
  if (parent && parent->GetType() == TYPE_STATIC_TEXT) {
    float ox, oy;
    static_cast<const StaticText*>(parent)->GetTextOrigin(&ox, &oy);
    b = ox - parent->position[0] + pw / 2;
  }
  const int32_t n = lines.Count();
  for (int32_t i = 0; i < n; ++i) {
    sTextLine& l = lines[i];
    const float h = float(l.height), lw = float(l.width);
    if (textAlign & ALIGN_LEFT)
      l.x = position[0] - pw / 2 + b;
    else if (textAlign & ALIGN_RIGHT)
      l.x = position[0] + pw / 2 + b - lw;
    else
      l.x = position[0] - lw / 2 + b;
    if (textAlign & ALIGN_TOP)
      l.y = position[1] + ph / 2 - h - float(i) * h;
    else if (textAlign & ALIGN_BOTTOM)
      l.y = position[1] - ph / 2 - h + float(n - i) * h;
    else
      l.y = position[1] + float(n) * h / 2 - h - float(i) * h;
  }
}

void StaticText::Render(Array<sDrawCommand>& list) {
  if (hidden) return;
  for (const sTextLine& l : lines) {
    if (!l.text || !l.text[0]) continue;
    sDrawCommand c;
    c.text = &l;
    list.Add(c);
  }
  Item::Render(list);
}

// ---------------------------------------------------------------- movie

Movie::~Movie() { Close(); }

Item* Movie::Clone() const {
  Movie* copy = new Movie;
  CopyBaseTo(copy);
  std::memcpy(copy->file, file, sizeof(file));
  copy->fps = fps;
  copy->blendMode = blendMode;
  copy->loop = loop;
  copy->autoHide = autoHide;
  copy->autoPlay = autoPlay;
  copy->countdown = 0;
  return copy;
}

void Movie::LoadFromXML(const tinyxml2::XMLElement* e) {
  Item::LoadFromXML(e);
  if (!e) return;
  if (const char* f = e->Attribute("file")) Utils::CopyString(file, sizeof(file), f);
  Xml_ReadInt(e, "fps", &fps);
  loop = e->BoolAttribute("loop", loop);
  autoHide = e->BoolAttribute("autoHide", autoHide);
  autoPlay = e->BoolAttribute("autoPlay", autoPlay);
  blendMode = LayerBlend_FromName(e->Attribute("blendMode"));
  countdown = autoPlay ? 0 : kPaused;
}

void Movie::Open() {
  player = new MoviePlayer;
  if (player->Load(file) != 0) {
    delete player;
    player = nullptr;
    openFailed = true;
    return;
  }
  sprite = new RenderInstance2D;
  sprite->Init();
  const int32_t w = player->GetWidth(), h = player->GetHeight();
  char texName[160];
  std::snprintf(texName, sizeof(texName), "%u_%s", id, Utils::GetFileName(file, nullptr));
  const uint32_t tex = g_TextureManager.CreateTexture(texName, w, h, 2, TEXFMT_SRGB8, 0, false, nullptr, 0);
  g_TextureManager.SetMipRange(tex, 0, 1);
  sprite->SetTexture(tex);
  g_TextureManager.Release(tex);  // the sprite holds the texture now
  if (sizeX != 0 && sizeY != 0) {
    sprite->width = float(sizeX);
    sprite->height = float(-sizeY);
  } else {
    sprite->width = float(w);
    sprite->height = float(-h);
  }
  g_TextureManager.SetWrapMode(tex, TEXWRAP_CLAMP_TO_EDGE, TEXWRAP_CLAMP_TO_EDGE, 0);
  sprite->blendMode = blendMode;
  if (autoPlay) return;
  if (g_ShaderManager) {
    sShaderOptions options;
    options.SetOption(SHADER_PIXEL_TEXTURE_DIFFUSE, true);
    options.layout = g_DefaultVertexLayout;
    greyProgram = g_ShaderManager->GetProgram(kUnifiedVertPath, "data/shaders/grayscale.frag", options);
    if (greyProgram < 0) greyProgram = 0;
  }
  Advance(0);
}

void Movie::Close() {
  if (sprite) {
    RenderInstance2D::Delete(sprite);
    sprite = nullptr;
  }
  if (player) {
    player->Close();
    delete player;
    player = nullptr;
  }
}

int32_t Movie::Advance(int32_t t) {
  if (!player || !sprite) return 0;
  do {
    int32_t duration = 0;
    const uint8_t* picture = player->DecodeNextFrame(loop, &duration);
    if (picture) {
      const sTexture& tex = g_TextureManager.GetTexture(sprite->texture);
      const int32_t w = tex.width > 0 ? tex.width : 1, h = tex.height > 0 ? tex.height : 1;
      g_TextureManager.UploadSubImage(sprite->texture, 0, 0, 0, w, h, picture);
      g_TextureManager.GenerateMipmaps(sprite->texture);
    }
    int32_t frameTime = fps > 0 ? 1000 / fps : duration;
    if (!picture && frameTime == 0) return 0;
    // A frame time of 0 (a very high fps, a frame without duration) counts as
    // 1 ms, so the loop always ends.
    if (frameTime <= 0) frameTime = 1;
    t -= frameTime;
  } while (t >= 0);
  return -t;
}

void Movie::UpdateLayout(int32_t ms) {
  if (hidden) return;
  Item::UpdateLayout(ms);
  if (!player && !openFailed) Open();
  if (!sprite) return;
  countdown -= ms;
  if (countdown <= 0) {
    const int32_t r = Advance(-countdown);
    if (r == 0 && autoHide) {
      Hide();
      return;
    }
    countdown = r;
  }
  PlaceSprite(sprite, position, ms);
}

void Movie::Render(Array<sDrawCommand>& list) {
  if (hidden || !sprite) return;
  const bool paused = greyProgram != 0 && countdown > kPausedAbove;
  const uint32_t tint = paused ? kPausedTint : 0xFFFFFFFFu;
  for (sQuadVertex& v : sprite->corners) v.color = tint;
  sDrawCommand c;
  c.sprite = sprite;
  c.program = paused ? greyProgram : 0;
  list.Add(c);
  Item::Render(list);
}

void Movie::Show() {
  if (hidden) {
    Close();
    openFailed = false;
    Open();
  }
  Item::Show();
}

void Movie::Hide() {
  if (!hidden) Close();
  Item::Hide();
}

void Movie::OnHidden() {
  if (!hidden) Close();
}

}  // namespace GUI
