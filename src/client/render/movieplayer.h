#pragma once
// Decodes the video stream of a movie file frame by frame into RGB24 pixels
// (the start screen's logo, menu movies); the caller uploads and draws them.
// Sound is not decoded. Only local files are opened. Main thread only.
#include <cstdint>

class MoviePlayer {
 public:
  MoviePlayer() = default;
  ~MoviePlayer() { Close(); }
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  // 0 on success, -1 on failure (with a logged reason). A mod's movie that
  // does not open gives way, for the rest of the run, to the file of its
  // path below the mod.
  int32_t Load(const char* path);
  // The next frame as width x height x 3 bytes, valid until the next decode
  // or Close; null when no new picture came (its duration then 0). With loop
  // the stream rewinds at its end, at most once per call.
  const uint8_t* DecodeNextFrame(bool loop, int32_t* durationMs);
  // Frees everything; safe when nothing is open.
  void Close();

  bool IsOpen() const { return state_ != nullptr; }
  // The size every frame comes out at (the video's size at load).
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }

 private:
  struct sState;
  // One try at the file the path finds now.
  int32_t Open(const char* path);
  static int32_t FrameDuration(const sState& s);
  sState* state_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
};
