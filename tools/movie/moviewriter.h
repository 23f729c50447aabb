#pragma once
// The sample movies, made here from nothing but their description: the logo
// movie (64 x 48 at 10 frames a second, one second red then one second
// green with a light square walking along the top edge, Theora in Ogg), an Ogg file with sound only (FLAC) and a file of
// noise with a movie's extension. Written bit-exact, so a fresh run equals
// the committed files byte for byte.
#include <string>

namespace moview {
constexpr int kLogoWidth = 64;
constexpr int kLogoHeight = 48;
constexpr int kLogoFps = 10;
constexpr int kLogoFrames = 20;

// Each returns false with a reason in error.
bool WriteLogo(const std::string& path, std::string& error);
bool WriteAudioOnly(const std::string& path, std::string& error);
bool WriteGarbage(const std::string& path, std::string& error);
}  // namespace moview
