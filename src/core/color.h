#pragma once
// Colour of four floats; the packed form is 32-bit RGBA with red in the low byte.
struct Color {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}
  float* Data() { return &r; }
  const float* Data() const { return &r; }
  bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const Color& o) const { return !(*this == o); }
};
