#pragma once
// A flip-book: the frames of a sprite sheet played over time, either as a
// grid of equal cells or from a frame list ("sprite" elements of an atlas
// description). Read from a "TextureAnimation" element. Main thread only.
#include <cstdint>

namespace tinyxml2 {
class XMLElement;
}

class TextureAnimation {
 public:
  struct sFrame {
    int32_t x = 0, y = 0, w = 0, h = 0;  // pixels from the top-left of the texture
    float pivotX = 0.0f, pivotY = 0.0f;
  };

  TextureAnimation() = default;
  ~TextureAnimation() { delete[] frames; }
  TextureAnimation(const TextureAnimation&) = delete;
  TextureAnimation& operator=(const TextureAnimation&) = delete;

  // A new animation from the element's attributes, restarted; null for null.
  static TextureAnimation* CreateFromXML(const tinyxml2::XMLElement* element);
  // The same for the world model's hooks (their signature), and its delete.
  static TextureAnimation* CreateForTemplate(const tinyxml2::XMLElement* element);
  static void DeleteForTemplate(TextureAnimation* animation);
  // The frames of a frame-list file, indexed by the number before the first
  // '.' of each "sprite"'s "n"; null with count 0 when there are none.
  static sFrame* LoadFrames(const char* path, int32_t* outCount);

  // A copy including the frame list, restarted.
  TextureAnimation* Clone() const;
  void Restart();
  // Advances by dt ms; true when the frame changed.
  bool Update(float dt);

  // The time of the whole sequence in ms.
  int32_t GetTotalTime() const { return animationTimeMS; }
  void SetTotalTime(int32_t ms) { animationTimeMS = ms; }

  int32_t textureWidth = 1;
  int32_t textureHeight = 1;
  int32_t frameWidth = 1;
  int32_t frameHeight = 1;
  sFrame* frames = nullptr;  // owned
  int32_t frameCount = 0;
  int32_t startFrame = 0;
  int32_t endFrame = 1;
  int32_t animationTimeMS = 0;
  uint32_t numLoops = 0;
  uint8_t randomizeStartTime = 0;
  uint8_t randomizeFrameOrder = 0;
  float frameU = 1.0f;
  float frameV = 1.0f;
  uint8_t playing = 0;
  int32_t currentFrame = 0;
  float elapsed = 0.0f;
  uint32_t loopsLeft = 0;

 private:
  int32_t RandomFrame() const;
};
