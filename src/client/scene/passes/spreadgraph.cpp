// A developer chart of a weapon's spread over distance: white axes, one or
// two series, and "%g" tick labels; every matrix and the viewport are the
// scene's again afterwards.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/render/font.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/render/shadermanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"

namespace {
constexpr int32_t kPoints = 60;

void SetColor(const sShaderProgram* p, const float color[4]) {
  if (p && p->multiplyColor >= 0) g_GL.glUniform4fv(p->multiplyColor, 1, color);
}

void DrawPoints(const Vector3* points, int32_t count, int32_t primitive) {
  sVertexLayout layout = {};
  layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, int32_t(sizeof(Vector3)), reinterpret_cast<uintptr_t>(points));
  Render::DrawClientArrays(layout, nullptr, count, primitive);
}

void DrawSeries(const Vector2* series, const sShaderProgram* p, const float color[4]) {
  Vector3 points[kPoints];
  for (int32_t i = 0; i < kPoints; ++i) points[i] = Vector3(series[i].x, series[i].y, 0.0f);
  SetColor(p, color);
  DrawPoints(points, kPoints, PRIM_LINE_STRIP);
}

// Text at (x, y) of the plot, its pixels scaled to plot units.
void Label(IFont* font, const Matrix4& projection, float x, float y, float sx, float sy, const char* text) {
  Matrix4 model;
  model.m[0] = sx;
  model.m[5] = sy;
  model.m[3] = x;
  model.m[7] = y;
  Render2D::DrawTextImmediate(model, projection, Matrix4(), font, 0xFFFFFFFFu, text);
}
}  // namespace

void GameRenderer::DrawSpreadGraph(const float* xRange, const float* yRange, const Vector2* seriesA,
                                   const Vector2* seriesB, const float colorA[4], const float colorB[4]) {
  if (!seriesA) return;
  // Ranges: given, else the bounds of series A.
  float xMin = 4294967296.0f, xMax = -4294967296.0f, yMin = 2147483648.0f, yMax = -2147483648.0f;
  for (int32_t i = 0; i < kPoints; ++i) {
    xMin = std::fmin(xMin, seriesA[i].x);
    xMax = std::fmax(xMax, seriesA[i].x);
    yMin = std::fmin(yMin, seriesA[i].y);
    yMax = std::fmax(yMax, seriesA[i].y);
  }
  if (xRange) xMin = xRange[0], xMax = xRange[1];
  if (yRange) yMin = yRange[0], yMax = yRange[1];
  if (!std::isfinite(xMin) || !std::isfinite(xMax) || !std::isfinite(yMin) || !std::isfinite(yMax)) return;
  // An empty range would divide by zero in the projection.
  if (xMax == xMin) xMax = xMin + 1.0f;
  if (yMax == yMin) yMax = yMin + 1.0f;

  // The plot.
  Matrix4 projection;
  projection.SetOrtho(xMin, xMax, yMin, yMax, -1.0f, 1.0f);
  const Matrix4 identity;
  Render::SetViewport(60, 60, 300, 300);
  Render::SetDepthTest(false);
  Render::SetDepthWrite(false);
  Render::SetBlend(false, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
  sShaderProgram* p = state->flatColorProgram >= 0 && g_ShaderManager ? g_ShaderManager->GetProgramByIndex(state->flatColorProgram)
                                                                 : nullptr;
  if (p && p->glName) {
    Render2D::UseProgramWithMatrices(state->flatColorProgram, projection, identity, identity);
    // Axes.
    Render::SetLineWidth(6.0f);
    static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    SetColor(p, kWhite);
    const Vector3 axes[4] = {Vector3(xMin, yMin, 0.0f), Vector3(xMax, yMin, 0.0f), Vector3(xMin, yMin, 0.0f),
                             Vector3(xMin, yMax, 0.0f)};
    DrawPoints(axes, 4, PRIM_LINES);
    // Series.
    Render::SetLineWidth(2.0f);
    DrawSeries(seriesA, p, colorA);
    if (seriesB) DrawSeries(seriesB, p, colorB);
  }

  // Labels.
  IFont* font = g_FontManager ? g_FontManager->GetFont("paragraph_3") : nullptr;
  if (font) {
    Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    const float w = xMax - xMin, h = yMax - yMin;
    // Glyph pixels to plot units: 0.2 of the x units per pixel of a 300-pixel plot, y alike.
    const float sx = 0.2f * w / 60.0f, sy = 0.2f * h / 60.0f;
    const float charWidth = 0.1f * float(font->size) * sx;
    char text[32];
    // Below the plot.
    Matrix4 below;
    below.SetOrtho(xMin - 0.1f * w, xMax, yMin - 0.1f * h, yMax, -1.0f, 1.0f);
    Render::SetViewport(60, 36, 300, 324);
    const float labelY = yMin - 0.08f * h;
    Label(font, below, (xMin + xMax) * 0.5f - 4.0f * charWidth, labelY, sx, sy, "distance");
    snprintf(text, sizeof(text), "%g", double(xMin));
    Label(font, below, xMin, labelY, sx, sy, text);
    snprintf(text, sizeof(text), "%g", double(xMax));
    Label(font, below, xMax - float(strlen(text)) * charWidth, labelY, sx, sy, text);
    // Left of the plot: "spread" one letter per line, then the whole values.
    Render::SetViewport(24, 60, 336, 300);
    Matrix4 left;
    left.SetOrtho(xMin - 0.12f * w, xMax, yMin, yMax, -1.0f, 1.0f);
    const char* word = "spread";
    const float lineH = h / 12.0f;
    for (int32_t i = 0; i < 6; ++i) {
      const char letter[2] = {word[i], 0};
      Label(font, left, xMin - 0.11f * w, yMin + h * 0.5f + (2.5f - float(i)) * lineH, sx, sy, letter);
    }
    const int32_t steps = int32_t(h);
    for (int32_t k = 0; k <= steps && k <= 1000; ++k) {
      snprintf(text, sizeof(text), "%g", double(yMin + float(k)));
      Label(font, left, xMin - 0.06f * w, yMin + float(k), sx, sy, text);
    }
  }

  // The scene's state again.
  Render::SetLineWidth(1.0f);
  g_Render2DProjection = camera.projection;
  g_Render2DModel.SetIdentity();
  g_Render2DView = camera.view;
  Render::SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}
