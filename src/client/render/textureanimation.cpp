/*
 * Builds flipbook animations from XML and advances them over time. Creation reads the timing and
 * playback attributes, optionally loads a table of frame rectangles from a second XML document,
 * and ends in Restart, which sets up the playback state that Update then moves forward. Clone
 * copies the settings and the table but begins playback afresh. Frame numbers run from startFrame
 * to endFrame inclusive, and backwards when endFrame is the smaller.
 */
#include "client/render/textureanimation.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/filemanager.h"
#include "core/log.h"
#include "core/modfallback.h"
#include "core/random.h"

using tinyxml2::XMLElement;

namespace {
constexpr float kMaxRandomSteps = 64.0f;

// Goes through a local bool because the flags are stored as bytes; a missing or malformed
// attribute leaves *out as it was.
bool ReadByteFlag(const XMLElement* e, const char* name, uint8_t* out) {
  bool value = false;
  if (e->QueryBoolAttribute(name, &value) != tinyxml2::XML_SUCCESS) return false;
  *out = value ? 1 : 0;
  return true;
}

// A frame side below 1 would divide by zero when the cells are laid out.
void KeepSidePositive(int32_t* side, const char* name) {
  if (*side > 0) return;
  g_Logger.Printf("[Warning] TextureAnimation::CreateFromXML() %s %d taken as 1\n", name, *side);
  *side = 1;
}
}  // namespace

TextureAnimation* TextureAnimation::CreateFromXML(const XMLElement* element) {
  if (!element) return nullptr;
  TextureAnimation* a = new TextureAnimation;
  // A tinyxml2 query leaves its target alone when the attribute is absent, so the member defaults
  // stand for whatever the XML omits.
  element->QueryIntAttribute("frameWidth", &a->frameWidth);
  element->QueryIntAttribute("frameHeight", &a->frameHeight);
  KeepSidePositive(&a->frameWidth, "frameWidth");
  KeepSidePositive(&a->frameHeight, "frameHeight");
  element->QueryIntAttribute("startFrame", &a->startFrame);
  element->QueryIntAttribute("endFrame", &a->endFrame);
  element->QueryIntAttribute("animationTimeMS", &a->animationTimeMS);
  element->QueryUnsignedAttribute("numLoops", &a->numLoops);
  ReadByteFlag(element, "randomizeStartTime", &a->randomizeStartTime);
  ReadByteFlag(element, "randomizeFrameOrder", &a->randomizeFrameOrder);
  if (const char* path = element->Attribute("frames"))
    if (path[0]) a->frames = LoadFrames(path, &a->frameCount);
  // Must follow the reads above, since it derives the playback state from numLoops, startFrame,
  // endFrame and randomizeStartTime.
  a->Restart();
  return a;
}

TextureAnimation* TextureAnimation::CreateForTemplate(const XMLElement* element) { return CreateFromXML(element); }

void TextureAnimation::DeleteForTemplate(TextureAnimation* animation) { delete animation; }

TextureAnimation::sFrame* TextureAnimation::LoadFrames(const char* path, int32_t* outCount) {
  *outCount = 0;
  if (!path || !g_FileManager) return nullptr;
  tinyxml2::XMLDocument document;
  const XMLElement* root = ModFallback(path).LoadXML(&document, "TextureAnimation::LoadFrames()");
  if (!root) return nullptr;
  int32_t count = 0;
  // Counting first sizes the array and also bounds the indices accepted below.
  for (const XMLElement* s = root->FirstChildElement("sprite"); s; s = s->NextSiblingElement("sprite")) ++count;
  if (count == 0) return nullptr;
  sFrame* frames = new sFrame[count];
  for (const XMLElement* s = root->FirstChildElement("sprite"); s; s = s->NextSiblingElement("sprite")) {
    const char* n = s->Attribute("n");
    int32_t index = -1;
    // The number before the first '.', the rest being an image file's name.
    if (!n || sscanf(n, "%d.%*s", &index) != 1 || index < 0 || index >= count) continue;
    // Sprites are placed by their number, not by document order; a slot no sprite names keeps the
    // sFrame defaults.
    sFrame& f = frames[index];
    s->QueryIntAttribute("x", &f.x);
    s->QueryIntAttribute("y", &f.y);
    s->QueryIntAttribute("w", &f.w);
    s->QueryIntAttribute("h", &f.h);
    s->QueryFloatAttribute("pX", &f.pivotX);
    s->QueryFloatAttribute("pY", &f.pivotY);
  }
  *outCount = count;
  return frames;
}

TextureAnimation* TextureAnimation::Clone() const {
  TextureAnimation* c = new TextureAnimation;
  c->textureWidth = textureWidth;
  c->textureHeight = textureHeight;
  c->frameWidth = frameWidth;
  c->frameHeight = frameHeight;
  if (frames && frameCount > 0) {
    // The clone gets its own table, so neither object depends on the other's lifetime.
    c->frames = new sFrame[frameCount];
    memcpy(c->frames, frames, sizeof(sFrame) * size_t(frameCount));
    c->frameCount = frameCount;
  }
  c->startFrame = startFrame;
  c->endFrame = endFrame;
  c->animationTimeMS = animationTimeMS;
  c->numLoops = numLoops;
  c->randomizeStartTime = randomizeStartTime;
  c->randomizeFrameOrder = randomizeFrameOrder;
  c->frameU = frameU;
  c->frameV = frameV;
  c->Restart();
  return c;
}

int32_t TextureAnimation::RandomFrame() const { return Random_IntInRange(startFrame, endFrame); }

void TextureAnimation::Restart() {
  // Counts repeats after the first pass: numLoops 2 plays the range three times, 0 plays it once.
  loopsLeft = numLoops;
  playing = 1;
  elapsed = 0.0f;
  currentFrame = randomizeStartTime ? RandomFrame() : startFrame;
}

bool TextureAnimation::Update(float dt) {
  if (startFrame == endFrame) {
    playing = 0;
    return false;
  }
  if (!playing) return false;
  const int32_t entry = currentFrame;
  const int32_t step = endFrame > startFrame ? 1 : -1;
  // Adding step makes both ends count: 0 to 7 gives 8, 7 to 0 gives -8, and 800 ms over either is
  // 100 ms a frame.
  const int32_t span = endFrame - startFrame + step;
  const float frameTime = float(animationTimeMS) / float(std::abs(span));
  elapsed += dt;
  // Bounds the catch-up after a long pause: at 100 ms a frame, 6450 elapsed becomes 150, so the
  // loop picks once and leaves 50.
  if (randomizeFrameOrder && frameTime > 0.0f && elapsed >= frameTime * kMaxRandomSteps)
    elapsed = std::fmod(elapsed, frameTime) + frameTime;  // only the last pick shows
  while (playing && elapsed >= frameTime) {
    elapsed -= frameTime;
    // Random order never reaches the loop count, so it does not stop by itself.
    if (randomizeFrameOrder) {
      currentFrame = RandomFrame();
      // Without a frame time the loop would never end: one frame per update.
      if (frameTime <= 0.0f) break;
    } else if (currentFrame == endFrame) {
      if (loopsLeft > 0) {
        --loopsLeft;
        currentFrame = startFrame;
        // At most one restart happens per update; the time left over carries into the next one.
        break;
      }
      playing = 0;
    } else {
      currentFrame += step;
    }
  }
  // Compares the shown frame only, so a random pick of the same frame reports no change.
  return currentFrame != entry;
}
