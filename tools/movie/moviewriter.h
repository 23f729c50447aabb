#pragma once
// The sample movies, made here from nothing but their description: the logo
// movie (640 x 360 at 10 frames a second for 4.2 s, the game's start-up
// logo: its mark, a bracken frond in a rust ring, over "BRACKENMOOR 2" in
// parchment block letters and "CORVELLAN WORKS" below, on a dark moor green,
// faded in, lit by a passing light, faded out; Theora in Ogg), an Ogg file
// with sound only (FLAC) and a file of noise with a movie's extension.
// Written bit-exact, so a fresh run equals the committed files byte for byte.
#include <string>

namespace moview {
constexpr int kLogoWidth = 640;
constexpr int kLogoHeight = 360;
constexpr int kLogoFps = 10;
constexpr int kLogoFrames = 42;

// Each returns false with a reason in error.
bool WriteLogo(const std::string& path, std::string& error);
bool WriteAudioOnly(const std::string& path, std::string& error);
bool WriteGarbage(const std::string& path, std::string& error);
}  // namespace moview
