/*
 * Turns particle templates into XML and back, and compares them field by field. Loading runs
 * downward from template to emitter to material, each level hashing its element's attributes once
 * and reading them through a small reader that logs refused values under the template's name.
 * Saving walks the same tree and mostly leaves out values equal to their defaults, so loading
 * first resets everything it is about to fill. Two process-wide hooks tell outside code when a
 * template is about to be destroyed or has been reloaded in place.
 */
#include "common/particles/particletemplate.h"

#include "core/log.h"
#include "core/xmlnumbers.h"
#include "common/mods/modpaths.h"

#include <tinyxml2.h>

#include <cfloat>
#include <charconv>
#include <cstdio>
#include <cstring>

using tinyxml2::XMLElement;

namespace {
// A printable copy of outside text for a log line (control characters as '?', cut at 64).
const char* Printable(const char* text, char (&buffer)[68]) {
  // At most 64 characters, three dots and the terminator are written, which is exactly the 68
  // bytes of the buffer.
  size_t n = 0;
  for (; text[n] && n < 64; ++n) {
    // Without the unsigned cast, bytes of UTF-8 text could be negative where char is signed,
    // compare below 0x20 and be shown as '?'.
    const unsigned char c = static_cast<unsigned char>(text[n]);
    buffer[n] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  // The loop stops either at the terminator or at 64, so a character still waiting here means the
  // text was cut.
  if (text[n]) buffer[n++] = '.', buffer[n++] = '.', buffer[n++] = '.';
  buffer[n] = 0;
  return buffer;
}

// The attributes of one element, hashed once: the readers below ask for
// every attribute a file may hold, most of them absent.
class Attributes {
 public:
  // Names and values are borrowed from the element, not copied, so the document must outlive this
  // object. A null element gives an empty set in which every lookup misses.
  explicit Attributes(const XMLElement* e) : element_(e) {
    for (const tinyxml2::XMLAttribute* a = e ? e->FirstAttribute() : nullptr; a; a = a->Next()) {
      // A 33rd attribute does not fit. The flag then sends every lookup to the element, so the
      // entries already stored are no longer consulted and nothing past the limit is lost.
      if (count_ == kMax) {
        overflow_ = true;  // unusual: ask the element itself
        break;
      }
      entries_[count_++] = {Utils::HashString(a->Name()), a->Name(), a->Value()};
    }
  }
  const XMLElement* Element() const { return element_; }
  const char* Find(const char* name) const {
    if (overflow_) return element_->Attribute(name);
    // The hash rules out most entries cheaply; the strcmp after it keeps two names that share a
    // hash from being taken for each other.
    const uint32_t hash = Utils::HashString(name);
    for (int32_t i = 0; i < count_; ++i)
      if (entries_[i].hash == hash && strcmp(entries_[i].name, name) == 0) return entries_[i].value;
    return nullptr;
  }

 private:
  static constexpr int32_t kMax = 32;
  struct sEntry {
    uint32_t hash;
    const char* name;
    const char* value;
  };
  // May be null. The overflow flag cannot be set in that case, so Find does not dereference it.
  const XMLElement* element_;
  // Just the first count_ entries hold values; the rest are uninitialised.
  sEntry entries_[kMax];
  int32_t count_ = 0;
  bool overflow_ = false;
};

// Attribute readers that name the template and attribute when they refuse a value.
struct Reader {
  // Borrowed text that goes straight into printf-style formatting, so it must not be null; the
  // loaders put an empty string in place of a null owner.
  const char* owner;

  void Warn(const char* attribute, const char* value, const char* what) const {
    char shown[68];
    g_Logger.Printf("[Warning] Particle template %s: %s=\"%s\" %s\n", owner, attribute, Printable(value, shown), what);
  }

  // A refused number, in the shared words, with the file and line being read.
  void Refuse(const Attributes& e, const char* attribute, const char* value, eXmlNumber why, double min,
              double max) const {
    // snprintf cuts a long template name to the buffer, so the report may show a shortened subject
    // but cannot overrun it.
    char subject[96];
    snprintf(subject, sizeof(subject), "Particle template %s", owner);
    Xml_ReportNumber(e.Element(), subject, attribute, value, why, min, max);
  }

  // Missing: false, silently. Present but no finite number (a word, an
  // empty text, "5m" too): false, with a warning.
  bool Float(const Attributes& e, const char* name, float& out) const {
    // Callers use the false result to fall back on a related value, as scaleMax does on scale, so
    // a missing attribute and a refused one lead to the same fallback.
    const char* text = e.Find(name);
    if (!text) return false;
    const eXmlNumber r = Xml_ParseWholeFloat(text, &out);
    if (r == XMLNUMBER_READ) return true;
    Refuse(e, name, text, r, -FLT_MAX, FLT_MAX);
    return false;
  }

  bool Int(const Attributes& e, const char* name, int32_t& out) const {
    const char* text = e.Find(name);
    if (!text) return false;
    const eXmlNumber r = Xml_ParseWholeInt(text, &out);
    if (r == XMLNUMBER_READ) return true;
    Refuse(e, name, text, r, INT32_MIN, INT32_MAX);
    return false;
  }

  // Reads an integer held to [low, high]: one outside becomes the nearer end,
  // with its line; no number or not finite: told, the value stays.
  void Count(const Attributes& e, const char* name, int32_t& out, int32_t low, int32_t high) const {
    const char* text = e.Find(name);
    if (!text) return;
    // Parsing goes into a copy, and the field changes only if the result carries a value. For
    // example startFrame="-5" with a low end of -1 is reported and stored as -1, while a word is
    // reported and leaves the field alone.
    int32_t v = out;
    const eXmlNumber r = Xml_ParseIntHeld(text, &v, low, high);
    if (r != XMLNUMBER_READ) Held(e, name, text, r, low, high, v);
    if (Xml_HasValue(r)) out = v;
  }

  // A float held to [low, high] the same way; false when nothing was read.
  bool Float(const Attributes& e, const char* name, float& out, double low, double high) const {
    const char* text = e.Find(name);
    if (!text) return false;
    float v = out;
    const eXmlNumber r = Xml_ParseFloatHeld(text, &v, low, high);
    if (r != XMLNUMBER_READ) Held(e, name, text, r, low, high, v);
    // A value moved to the nearer end still counts as read and returns true, so a caller's
    // fallback applies just to missing or unusable text.
    if (!Xml_HasValue(r)) return false;
    out = v;
    return true;
  }

  void Held(const Attributes& e, const char* attribute, const char* value, eXmlNumber why, double min, double max,
            double used) const {
    char subject[96];
    snprintf(subject, sizeof(subject), "Particle template %s", owner);
    Xml_ReportHeld(e.Element(), subject, attribute, value, why, min, max, used);
  }

  // As tinyxml2 reads booleans; anything else leaves the value.
  static void Bool(const Attributes& e, const char* name, bool& out) {
    bool v = false;
    const char* text = e.Find(name);
    // Text that is no boolean is dropped without a log line, unlike the numeric readers.
    if (text && tinyxml2::XMLUtil::ToBool(text, &v)) out = v;
  }

  // Texture and mesh paths come from mods. Missing or refused: the field is emptied.
  template <size_t N>
  void Path(const Attributes& e, const char* name, char (&field)[N]) const {
    // Emptied before anything else, so both early returns leave an empty path and not one from
    // before.
    field[0] = 0;
    const char* text = e.Find(name);
    if (!text) return;
    // The field size goes into the check because the copy below has no bound of its own; it relies
    // on any text too long for the field having been refused here.
    if (!Mods_IsPlainRelativePath(text, N)) {
      Warn(name, text, "is no plain relative path that fits, left empty");
      return;
    }
    memcpy(field, text, strlen(text) + 1);
  }
};

// Degrees read into a radian field.
bool ReadDegrees(const Reader& r, const Attributes& e, const char* name, float& radians) {
  // Goes through a local so that radians is written only after a successful read; 90 in the file
  // becomes about 1.5708. The result lets callers choose a fallback for a missing maximum.
  float degrees = 0.0f;
  if (!r.Float(e, name, degrees)) return false;
  radians = degrees * kParticleDegToRad;
  return true;
}

// Copies at most size - 1 bytes, never ending inside a UTF-8 sequence.
void CopyUtf8(char* field, size_t size, const char* text) {
  // When cutting, n steps back while the first dropped byte is a continuation byte. With a 16-byte
  // field and a two-byte character at bytes 14 and 15, n starts at 15, moves to 14 and the whole
  // character is left out.
  size_t n = strlen(text);
  if (n >= size) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  memcpy(field, text, n);
  field[n] = 0;
}

// The condition passed by the savers has to agree with the value the loader ends up with when the
// attribute is absent; otherwise leaving it out would change the template on the next load.
void SetFloatIf(XMLElement* e, const char* name, float value, bool when) {
  if (when) XML_SetFloatAttribute(e, name, value);
}

// The longest value, -2147483648, takes 11 characters and a terminator, so 16 bytes are enough.
void SetIntAttribute(XMLElement* e, const char* name, int32_t value) {
  char buffer[16];
  snprintf(buffer, sizeof(buffer), "%d", value);
  e->SetAttribute(name, buffer);
}

// Scales 0..1 to 0..255 and drops the fraction, so 0.5 gives 127. Results stay within one byte,
// which the two-digit colour format in the material's Save depends on.
uint32_t ChannelToByte(float c) {
  if (!(c > 0.0f)) return 0;  // NaN too
  if (c >= 1.0f) return 255;
  return static_cast<uint32_t>(c * 255.0f);
}

// Indexed by the shape constant, for reading and for writing, so the order must follow the
// constants. The empty first slot keeps the named shapes at their own index.
const char* const kShapeNames[4] = {"", "sphere", "rect", "end"};
}  // namespace

// Writes three decimals, so 0.12345 is stored as "0.123" and 0.0004 as "0.000"; finer differences
// do not survive a save and a load.
void XML_SetFloatAttribute(XMLElement* element, const char* name, float value) {
  // to_chars is printf's "%.3f" without the process locale.
  char buffer[64];
  // Even the largest float needs 39 digits, a sign, a point and three decimals, 44 characters in
  // all, so the conversion fits. One byte is held back for the terminator, which to_chars does not
  // write.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value, std::chars_format::fixed, 3);
  *result.ptr = 0;
  element->SetAttribute(name, buffer);
}

// ---------------------------------------------------------------------------
// Material
// ---------------------------------------------------------------------------
void sParticleMaterial::Load(const XMLElement* element, const char* owner) {
  // Most attributes overwrite their field only when present, so the caller must hand in a material
  // at its defaults. The template's Load does that by resetting its emitters first.
  if (!element) return;
  const Reader r{owner ? owner : ""};

  // The kind of material comes from which child element exists. If several do, Masked wins over
  // GradientMapped and that over Distorted, and the children that lost are not read.
  const XMLElement* masked = element->FirstChildElement("Masked");
  const XMLElement* graded = element->FirstChildElement("GradientMapped");
  const XMLElement* distorted = element->FirstChildElement("Distorted");
  type = masked ? PARTICLEMATERIAL_MASKED
         : graded ? PARTICLEMATERIAL_GRADIENT_MAPPED
         : distorted ? PARTICLEMATERIAL_DISTORTED
                     : PARTICLEMATERIAL_PLAIN;

  const Attributes attributes(element);
  // The packed colour has red in the lowest byte and alpha in the highest; a top byte of 0x40
  // gives an alpha of 64/255, about 0.25.
  const uint32_t rgba = Utils::ParseHexColor(attributes.Find("colorize"));
  colorize = Color(static_cast<float>(rgba & 0xFF) / 255.0f, static_cast<float>((rgba >> 8) & 0xFF) / 255.0f,
                   static_cast<float>((rgba >> 16) & 0xFF) / 255.0f, static_cast<float>(rgba >> 24) / 255.0f);

  r.Path(attributes, "mainTex", mainTex);
  // A plain material has no second texture and reads none below, so the path is cleared here.
  secondTex[0] = 0;
  if (type == PARTICLEMATERIAL_MASKED) {
    const Attributes m(masked);
    r.Path(m, "maskTex", secondTex);
    r.Float(m, "uvScrollH1", uvScrollH1);
    r.Float(m, "uvScrollV1", uvScrollV1);
    r.Float(m, "uvScrollH2", uvScrollH2);
    r.Float(m, "uvScrollV2", uvScrollV2);
    r.Float(m, "uvOffsetH1", uvOffsetH1);
    r.Float(m, "uvOffsetV1", uvOffsetV1);
    r.Float(m, "uvOffsetH2", uvOffsetH2);
    r.Float(m, "uvOffsetV2", uvOffsetV2);
  } else if (type == PARTICLEMATERIAL_GRADIENT_MAPPED) {
    r.Path(Attributes(graded), "gradingTex", secondTex);
  } else if (type == PARTICLEMATERIAL_DISTORTED) {
    // Distortion has no fields of its own for its strength: uvDistortX and uvDistortY are kept in
    // uvScrollH2 and uvScrollV2. Their meaning therefore depends on type, and Save maps them back
    // the same way.
    const Attributes d(distorted);
    r.Path(d, "distortTex", secondTex);
    r.Float(d, "uvScrollH1", uvScrollH1);
    r.Float(d, "uvScrollV1", uvScrollV1);
    r.Float(d, "uvDistortX", uvScrollH2);
    r.Float(d, "uvDistortY", uvScrollV2);
  }

  r.Float(attributes, "softThickness", softThickness);
  // Fractions of a particle's life.
  r.Float(attributes, "fadeIn", fadeIn, 0.0f, 1.0f);
  r.Float(attributes, "fadeOut", fadeOut, 0.0f, 1.0f);
  r.Float(attributes, "uvOffsetX", uvOffsetX);
  r.Float(attributes, "uvOffsetY", uvOffsetY);
  Reader::Bool(attributes, "distortPostProcess", distortPostProcess);
  r.Float(attributes, "distortAmount", distortAmount);
  Reader::Bool(attributes, "depthSorted", depthSorted);
  Reader::Bool(attributes, "depthTested", depthTested);
  Reader::Bool(attributes, "randomAnimFrame", randomAnimFrame);
  Reader::Bool(attributes, "loopAnimation", loopAnimation);
  // Missing keeps the mode (the writer leaves "normal" out); unknown is "none".
  if (const char* blend = attributes.Find("blendMode")) blendMode = LayerBlend_FromName(blend);
  // A missing or unknown name leaves lit as it was. Save likewise writes just the two names known
  // here.
  if (const char* l = attributes.Find("lit")) {
    if (strcmp(l, "masked") == 0) lit = PARTICLELIT_MASKED;
    else if (strcmp(l, "vert") == 0) lit = PARTICLELIT_VERT;
  }

  if (const XMLElement* animationElement = element->FirstChildElement("TextureAnimation")) {
    const Attributes animation(animationElement);
    r.Count(animation, "frameWidth", frameWidth, 0, kParticleMaxFrameSize);
    r.Count(animation, "frameHeight", frameHeight, 0, kParticleMaxFrameSize);
    // -1 is allowed below the first frame; Save takes -1 in both frame fields as nothing to write.
    r.Count(animation, "startFrame", startFrame, -1, kParticleMaxFrame);
    r.Count(animation, "endFrame", endFrame, -1, kParticleMaxFrame);
    r.Float(animation, "animSpeed", animSpeed, 0.0f, kParticleMaxRate);
  }

  // Both fade spans stay above zero.
  if (fadeIn > 0.0f || fadeOut > 0.0f) {
    // With fadeIn 0 and fadeOut 0.8 the first becomes 0.001; with fadeIn 0.2 and fadeOut 1 the
    // second becomes 0.999. Both limits have three decimals, so they pass through the writer
    // unchanged. With both at 0 neither is touched.
    if (fadeIn < 0.001f) fadeIn = 0.001f;
    if (fadeOut > 0.999f) fadeOut = 0.999f;
  }
}

// Child elements are appended without looking for existing ones, so the element should be a fresh
// one; saving twice into it would duplicate them.
void sParticleMaterial::Save(XMLElement* element) const {
  SetFloatIf(element, "softThickness", softThickness, softThickness != 0.0f);
  SetFloatIf(element, "fadeIn", fadeIn, fadeIn != 0.0f);
  SetFloatIf(element, "fadeOut", fadeOut, fadeOut != 0.0f);
  if (blendMode != LAYERBLEND_NORMAL) element->SetAttribute("blendMode", LayerBlend_GetName(blendMode).GetText());
  if (lit == PARTICLELIT_MASKED) element->SetAttribute("lit", "masked");
  else if (lit == PARTICLELIT_VERT) element->SetAttribute("lit", "vert");
  SetFloatIf(element, "uvOffsetX", uvOffsetX, uvOffsetX != 0.0f);
  SetFloatIf(element, "uvOffsetY", uvOffsetY, uvOffsetY != 0.0f);
  // The amount is written whatever its value, but only beside the flag.
  if (distortPostProcess) {
    element->SetAttribute("distortPostProcess", "1");
    XML_SetFloatAttribute(element, "distortAmount", distortAmount);
  }
  if (depthSorted) element->SetAttribute("depthSorted", "1");
  // Written when off, unlike the other flags: a file without it stands for depth testing on.
  if (!depthTested) element->SetAttribute("depthTested", "0");
  if (randomAnimFrame) element->SetAttribute("randomAnimFrame", "1");
  if (loopAnimation) element->SetAttribute("loopAnimation", "1");

  // The animation element, frames and speed included, is written only when a frame size is set.
  if (frameWidth != 0 || frameHeight != 0) {
    XMLElement* animation = element->InsertNewChildElement("TextureAnimation");
    SetIntAttribute(animation, "frameWidth", frameWidth);
    SetIntAttribute(animation, "frameHeight", frameHeight);
    // Both frames go out together as soon as one differs from -1, so the file shows the whole
    // range.
    if (startFrame != -1 || endFrame != -1) {
      SetIntAttribute(animation, "startFrame", startFrame);
      SetIntAttribute(animation, "endFrame", endFrame);
    }
    SetFloatIf(animation, "animSpeed", animSpeed, animSpeed != 1.0f);
  }

  element->SetAttribute("mainTex", mainTex);
  // Eight digits always, so a channel below 0x10 keeps its leading zero.
  char color[16];
  // Digits run red, green, blue, alpha: a colour of 1, 0.5, 0, 1 becomes "FF7F00FF".
  snprintf(color, sizeof(color), "%02X%02X%02X%02X", ChannelToByte(colorize.r), ChannelToByte(colorize.g),
           ChannelToByte(colorize.b), ChannelToByte(colorize.a));
  element->SetAttribute("colorize", color);

  // The second texture goes into the child that names the type, under that type's attribute name.
  // Load finds the type by this child, so it is written even if everything in it is at its
  // default.
  if (type == PARTICLEMATERIAL_MASKED) {
    XMLElement* masked = element->InsertNewChildElement("Masked");
    masked->SetAttribute("maskTex", secondTex);
    SetFloatIf(masked, "uvScrollH1", uvScrollH1, uvScrollH1 != 0.0f);
    SetFloatIf(masked, "uvScrollV1", uvScrollV1, uvScrollV1 != 0.0f);
    SetFloatIf(masked, "uvScrollH2", uvScrollH2, uvScrollH2 != 0.0f);
    SetFloatIf(masked, "uvScrollV2", uvScrollV2, uvScrollV2 != 0.0f);
    SetFloatIf(masked, "uvOffsetH1", uvOffsetH1, uvOffsetH1 != 0.0f);
    SetFloatIf(masked, "uvOffsetV1", uvOffsetV1, uvOffsetV1 != 0.0f);
    SetFloatIf(masked, "uvOffsetH2", uvOffsetH2, uvOffsetH2 != 0.0f);
    SetFloatIf(masked, "uvOffsetV2", uvOffsetV2, uvOffsetV2 != 0.0f);
  } else if (type == PARTICLEMATERIAL_GRADIENT_MAPPED) {
    element->InsertNewChildElement("GradientMapped")->SetAttribute("gradingTex", secondTex);
  } else if (type == PARTICLEMATERIAL_DISTORTED) {
    XMLElement* distorted = element->InsertNewChildElement("Distorted");
    distorted->SetAttribute("distortTex", secondTex);
    SetFloatIf(distorted, "uvScrollH1", uvScrollH1, uvScrollH1 != 0.0f);
    SetFloatIf(distorted, "uvScrollV1", uvScrollV1, uvScrollV1 != 0.0f);
    SetFloatIf(distorted, "uvDistortX", uvScrollH2, uvScrollH2 != 0.0f);
    SetFloatIf(distorted, "uvDistortY", uvScrollV2, uvScrollV2 != 0.0f);
  }
}

// Floats are compared exactly, so a material can differ from its own saved and reloaded copy by
// the digits beyond the third decimal. Paths are compared up to their terminator, since the bytes
// after it may differ. A new field must be added here or changes to it go unnoticed.
bool sParticleMaterial::operator==(const sParticleMaterial& o) const {
  return strcmp(mainTex, o.mainTex) == 0 && strcmp(secondTex, o.secondTex) == 0 && colorize == o.colorize &&
         uvScrollH1 == o.uvScrollH1 && uvScrollV1 == o.uvScrollV1 && uvScrollH2 == o.uvScrollH2 &&
         uvScrollV2 == o.uvScrollV2 && uvOffsetH1 == o.uvOffsetH1 && uvOffsetV1 == o.uvOffsetV1 &&
         uvOffsetH2 == o.uvOffsetH2 && uvOffsetV2 == o.uvOffsetV2 && scaleFactor1 == o.scaleFactor1 &&
         scaleFactor2 == o.scaleFactor2 && uvOffsetX == o.uvOffsetX && uvOffsetY == o.uvOffsetY &&
         fadeIn == o.fadeIn && fadeOut == o.fadeOut && frameWidth == o.frameWidth && frameHeight == o.frameHeight &&
         startFrame == o.startFrame && endFrame == o.endFrame && animSpeed == o.animSpeed &&
         softThickness == o.softThickness && type == o.type && blendMode == o.blendMode && lit == o.lit &&
         distortPostProcess == o.distortPostProcess && depthSorted == o.depthSorted &&
         depthTested == o.depthTested && randomAnimFrame == o.randomAnimFrame && loopAnimation == o.loopAnimation &&
         distortAmount == o.distortAmount;
}

// ---------------------------------------------------------------------------
// Emitter
// ---------------------------------------------------------------------------
void ParticleTemplate_InitEmitter(sParticleEmitterTemplate* emitter) {
  // Assigns a default-built emitter over the old one, so the object keeps its address and pointers
  // to it stay valid.
  if (emitter) *emitter = sParticleEmitterTemplate();
}

// Expects an emitter already at its defaults, as absent attributes and optional children leave
// their fields alone. Without both a Material and a Particle child nothing is read, and the
// emitter keeps its place in the template with the values it had.
void sParticleEmitterTemplate::Load(const XMLElement* element, const char* owner) {
  if (!element) return;
  const XMLElement* materialElement = element->FirstChildElement("Material");
  const XMLElement* particle = element->FirstChildElement("Particle");
  if (!materialElement || !particle) return;
  const Reader r{owner ? owner : ""};

  material.Load(materialElement, r.owner);
  const Attributes attributes(element);

  // The editor allows 15 characters, the whole field.
  const char* text = attributes.Find("name");
  CopyUtf8(name, sizeof(name), text ? text : "");
  const char* shapeName = attributes.Find("shape");
  // A missing or unknown shape name ends as a point.
  shape = PARTICLESHAPE_POINT;
  for (int32_t i = PARTICLESHAPE_SPHERE; i <= PARTICLESHAPE_END; ++i)
    if (shapeName && strcmp(shapeName, kShapeNames[i]) == 0) shape = i;

  r.Float(attributes, "startDelay", startDelay, 0.0f, kParticleMaxSeconds);
  r.Float(attributes, "duration", duration, 0.0f, kParticleMaxSeconds);
  r.Count(attributes, "emitCount", emitCount, 0, kParticleMaxEmitCount);
  // Any delay of 0 or less is the default's.
  r.Float(attributes, "emitDelay", emitDelay, -kParticleMaxSeconds, kParticleMaxSeconds);
  // Save leaves out exactly 0.1, so a file that says 0 or -2 is loaded as 0.1 and written back
  // without the attribute.
  if (emitDelay <= 0.0f) emitDelay = 0.1f;
  Reader::Bool(attributes, "loop", loop);
  r.Float(attributes, "spawnOffsetX", spawnOffset.x);
  r.Float(attributes, "spawnOffsetY", spawnOffset.y);
  r.Float(attributes, "spawnOffsetZ", spawnOffset.z);
  r.Float(attributes, "spawnBoxSizeX", spawnBoxSize.x);
  r.Float(attributes, "spawnBoxSizeY", spawnBoxSize.y);
  r.Float(attributes, "spawnBoxSizeZ", spawnBoxSize.z);
  Reader::Bool(attributes, "worldSpace", worldSpace);

  const Attributes particleAttributes(particle);
  r.Float(particleAttributes, "lifetime", lifetime, 0.0f, kParticleMaxSeconds);
  // The maximum falls back on the value just read, so the order matters: lifetime="2" alone gives
  // 2 for both. The other pairs of start and maximum follow the same pattern, and Save leaves a
  // maximum out when it equals its partner.
  if (!r.Float(particleAttributes, "lifetimeMax", lifetimeMax, 0.0f, kParticleMaxSeconds)) lifetimeMax = lifetime;
  r.Path(particleAttributes, "mesh", mesh);

  if (const XMLElement* initialElement = element->FirstChildElement("Initial")) {
    const Attributes initial(initialElement);
    r.Float(initial, "scale", scale);
    if (!r.Float(initial, "scaleMax", scaleMax)) scaleMax = scale;
    r.Float(initial, "sizeX", sizeX);
    r.Float(initial, "sizeY", sizeY);
    r.Float(initial, "sizeZ", sizeZ);
    ReadDegrees(r, initial, "orient", orient);
    if (!ReadDegrees(r, initial, "orientMax", orientMax)) orientMax = orient;
  }

  if (const XMLElement* movementElement = element->FirstChildElement("Movement")) {
    const Attributes movement(movementElement);
    r.Float(movement, "speedX", speedX);
    if (!r.Float(movement, "speedXMax", speedXMax)) speedXMax = speedX;
    r.Float(movement, "speedY", speedY);
    if (!r.Float(movement, "speedYMax", speedYMax)) speedYMax = speedY;
    r.Float(movement, "speedZ", speedZ);
    if (!r.Float(movement, "speedZMax", speedZMax)) speedZMax = speedZ;
    r.Float(movement, "friction", friction);
    r.Float(movement, "scaleStart", scaleStart);
    if (!r.Float(movement, "scaleEnd", scaleEnd)) scaleEnd = scaleStart;
    ReadDegrees(r, movement, "rotationPerSec", rotationPerSec);
    const char* direction = movement.Find("direction");
    // Any other direction text is ignored without a warning and leaves the mode unchanged.
    if (direction && strcmp(direction, "orient") == 0) directionMode = PARTICLEDIR_ORIENT;
    Reader::Bool(movement, "gravity", gravity);
    r.Float(movement, "bounce", bounce);
  }

  // The presence of the child is the whole setting; nothing inside it is read.
  if (element->FirstChildElement("Tracer")) particleType = PARTICLE_TRACER;
}

// Mirrors Load attribute by attribute and appends new children, so it needs an empty element. A
// setting added to one of the two must be added to the other with a matching default.
void sParticleEmitterTemplate::Save(XMLElement* element) const {
  element->SetAttribute("name", name);
  if (loop) element->SetAttribute("loop", "true");
  if (shape >= PARTICLESHAPE_SPHERE && shape <= PARTICLESHAPE_END) element->SetAttribute("shape", kShapeNames[shape]);
  SetFloatIf(element, "startDelay", startDelay, startDelay != 0.0f);
  SetFloatIf(element, "duration", duration, duration != 0.0f);
  SetFloatIf(element, "emitDelay", emitDelay, emitDelay != 0.1f);
  if (emitCount != 1) SetIntAttribute(element, "emitCount", emitCount);
  SetFloatIf(element, "spawnOffsetX", spawnOffset.x, spawnOffset.x != 0.0f);
  SetFloatIf(element, "spawnOffsetY", spawnOffset.y, spawnOffset.y != 0.0f);
  SetFloatIf(element, "spawnOffsetZ", spawnOffset.z, spawnOffset.z != 0.0f);
  SetFloatIf(element, "spawnBoxSizeX", spawnBoxSize.x, spawnBoxSize.x != 0.0f);
  SetFloatIf(element, "spawnBoxSizeY", spawnBoxSize.y, spawnBoxSize.y != 0.0f);
  SetFloatIf(element, "spawnBoxSizeZ", spawnBoxSize.z, spawnBoxSize.z != 0.0f);
  if (worldSpace) element->SetAttribute("worldSpace", "1");

  // Written even with nothing special in it, because Load skips an emitter that has no Particle
  // child; the Material at the end is there for the same reason.
  XMLElement* particle = element->InsertNewChildElement("Particle");
  XML_SetFloatAttribute(particle, "lifetime", lifetime);
  SetFloatIf(particle, "lifetimeMax", lifetimeMax, lifetimeMax != lifetime);
  if (mesh[0]) particle->SetAttribute("mesh", mesh);

  XMLElement* initial = element->InsertNewChildElement("Initial");
  SetFloatIf(initial, "scale", scale, scale != 1.0f);
  SetFloatIf(initial, "scaleMax", scaleMax, scaleMax != scale);
  SetFloatIf(initial, "sizeX", sizeX, sizeX != 1.0f);
  SetFloatIf(initial, "sizeY", sizeY, sizeY != 1.0f);
  SetFloatIf(initial, "sizeZ", sizeZ, sizeZ != 1.0f);
  // The start angle is written whenever either angle is set, even at zero: angles of 0 and 1.5708
  // radians give orient="0.000" and orientMax="90.000".
  if (orient != 0.0f || orientMax != 0.0f) {
    XML_SetFloatAttribute(initial, "orient", orient * kParticleRadToDeg);
    SetFloatIf(initial, "orientMax", orientMax * kParticleRadToDeg, orientMax != orient);
  }

  XMLElement* movement = element->InsertNewChildElement("Movement");
  SetFloatIf(movement, "speedX", speedX, speedX != 0.0f);
  // Compared with speedX and not with zero, because that is what Load falls back on. A speed of 3
  // with a maximum of 0 must write the 0, or it would come back as 3.
  SetFloatIf(movement, "speedXMax", speedXMax, speedXMax != speedX);
  SetFloatIf(movement, "speedY", speedY, speedY != 0.0f);
  SetFloatIf(movement, "speedYMax", speedYMax, speedYMax != speedY);
  SetFloatIf(movement, "speedZ", speedZ, speedZ != 0.0f);
  SetFloatIf(movement, "speedZMax", speedZMax, speedZMax != speedZ);
  SetFloatIf(movement, "friction", friction, friction != 0.0f);
  SetFloatIf(movement, "scaleStart", scaleStart, scaleStart != 1.0f);
  SetFloatIf(movement, "scaleEnd", scaleEnd, scaleEnd != scaleStart);
  SetFloatIf(movement, "rotationPerSec", rotationPerSec * kParticleRadToDeg, rotationPerSec != 0.0f);
  if (directionMode == PARTICLEDIR_ORIENT) movement->SetAttribute("direction", "orient");
  if (gravity) movement->SetAttribute("gravity", "true");
  SetFloatIf(movement, "bounce", bounce, bounce != 0.0f);

  if (particleType == PARTICLE_TRACER) element->InsertNewChildElement("Tracer");
  material.Save(element->InsertNewChildElement("Material"));
}

// Exact comparison of the emitter and its material, with the same caution as there: a field
// missing from this list makes two different emitters compare equal.
bool sParticleEmitterTemplate::operator==(const sParticleEmitterTemplate& o) const {
  return strcmp(name, o.name) == 0 && particleType == o.particleType && shape == o.shape &&
         startDelay == o.startDelay && duration == o.duration && emitCount == o.emitCount &&
         emitDelay == o.emitDelay && loop == o.loop && spawnOffset == o.spawnOffset &&
         spawnBoxSize == o.spawnBoxSize && worldSpace == o.worldSpace && lifetime == o.lifetime &&
         lifetimeMax == o.lifetimeMax && scale == o.scale && scaleMax == o.scaleMax && sizeX == o.sizeX &&
         sizeY == o.sizeY && sizeZ == o.sizeZ && speedX == o.speedX && speedY == o.speedY && speedZ == o.speedZ &&
         speedXMax == o.speedXMax && speedYMax == o.speedYMax && speedZMax == o.speedZMax &&
         scaleStart == o.scaleStart && scaleEnd == o.scaleEnd && orient == o.orient && orientMax == o.orientMax &&
         rotationPerSec == o.rotationPerSec && friction == o.friction && directionMode == o.directionMode &&
         gravity == o.gravity && bounce == o.bounce && strcmp(mesh, o.mesh) == 0 && material == o.material;
}

// ---------------------------------------------------------------------------
// Template
// ---------------------------------------------------------------------------
namespace {
// Shared by every template in the process; null means no call is made.
ParticleTemplateHooks::Fn g_BeforeDelete = nullptr;
ParticleTemplateHooks::Fn g_AfterReload = nullptr;
}  // namespace

// Replaces both hooks at once, so a caller that wants to change one must pass the other again;
// null turns a hook off.
void ParticleTemplateHooks::SetHooks(Fn beforeDelete, Fn afterReload) {
  g_BeforeDelete = beforeDelete;
  g_AfterReload = afterReload;
}

sParticleTemplate::~sParticleTemplate() {
  // Runs before the emitters are deleted, so the hook can still read the full template and let go
  // of pointers into it.
  if (g_BeforeDelete) g_BeforeDelete(this);
  for (sParticleEmitterTemplate* emitter : emitters) delete emitter;
  emitters.Free();
}

// Deletes the template itself, and through its destructor the emitters, so the pointer must not be
// used afterwards. Null does nothing.
void sParticleTemplate::DeleteEmitters(sParticleTemplate* particleTemplate) { delete particleTemplate; }

// Also reloads a template already in use: the object stays where it is and emitters are reused by
// position, so only those beyond the new count go away. A null element returns before anything
// changes and without calling the reload hook.
void sParticleTemplate::Load(const XMLElement* element) {
  if (!element) return;
  // Systems running this template are refreshed on every way out, since
  // emitters may have been dropped under them.
  struct sRefresh {
    const sParticleTemplate* t;
    // Taken before the emitters are touched. A template that had none, as on its first load, does
    // not trigger the hook.
    bool had;
    ~sRefresh() {
      if (had && g_AfterReload) g_AfterReload(t);
    }
  } refresh{this, emitters.Count() > 0};
  name.Set(element->Attribute("name"), true);
  // Points into the name's own text, so the name has to be set first and must not change while the
  // reader is in use.
  const Reader r{name.GetText()};

  // Back to the defaults: the writer leaves defaults out, so values of an
  // earlier load would otherwise survive a reload.
  clipRadius = 0.0f;
  poolSize = 4;
  // Every existing emitter is reset, including any that are about to be deleted, because the new
  // count is not known yet.
  for (sParticleEmitterTemplate* emitter : emitters) ParticleTemplate_InitEmitter(emitter);

  int32_t count = 0;
  for (const XMLElement* e = element->FirstChildElement("Emitter"); e; e = e->NextSiblingElement("Emitter")) ++count;
  if (count > kParticleMaxEmitters) {
    g_Logger.Printf("[Warning] Particle template %s: %d emitters, only the first %d read\n", r.owner, count,
                    kParticleMaxEmitters);
    count = kParticleMaxEmitters;
  }

  // Going from five emitters to three deletes indexes 3 and 4 and then lowers the count, which
  // keeps the deleted pointers out of the array. Going the other way, default-built emitters are
  // added until the count matches.
  for (int32_t i = count; i < emitters.Count(); ++i) delete emitters[i];
  if (emitters.Count() > count) emitters.count = count;
  while (emitters.Count() < count) emitters.Add(new sParticleEmitterTemplate());
  // Without emitters the clip radius and pool size in the file are not read, so both keep the
  // defaults set above.
  if (count == 0) return;

  const Attributes attributes(element);
  r.Float(attributes, "clipRadius", clipRadius, 0.0f, kParticleMaxClipRadius);
  r.Count(attributes, "poolSize", poolSize, 0, kParticleMaxPoolSize);

  int32_t i = 0;
  // The index limit matters when the file holds more emitters than the maximum: the array has just
  // count places.
  for (const XMLElement* e = element->FirstChildElement("Emitter"); e && i < count; e = e->NextSiblingElement("Emitter"))
    emitters[i++]->Load(e, r.owner);
}

// The 4 tested for the pool size is the default set in Load, so the two must change together.
// Emitters are written in array order, the order in which Load hands them out again.
void sParticleTemplate::Save(XMLElement* element) const {
  element->SetAttribute("name", name.GetText());
  SetFloatIf(element, "clipRadius", clipRadius, clipRadius > 0.0f);
  if (poolSize != 4) SetIntAttribute(element, "poolSize", poolSize);
  for (const sParticleEmitterTemplate* emitter : emitters) emitter->Save(element->InsertNewChildElement("Emitter"));
}

// Emitters are compared pairwise by position, so the same emitters in another order make the
// templates unequal. The counts are checked first, which keeps the loop within both arrays.
bool sParticleTemplate::Equals(const sParticleTemplate& o) const {
  if (name.hash != o.name.hash || strcmp(name.GetText(), o.name.GetText()) != 0) return false;
  if (clipRadius != o.clipRadius || poolSize != o.poolSize || emitters.Count() != o.emitters.Count()) return false;
  for (int32_t i = 0; i < emitters.Count(); ++i)
    if (!(*emitters[i] == *o.emitters[i])) return false;
  return true;
}
