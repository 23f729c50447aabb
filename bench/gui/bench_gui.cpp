// The GUI tree each frame: a 2,000-item tree (half of it images and texts)
// laid out and listed for drawing (target under 1 ms), a hover hit test over
// it (target under 50 us), and no heap allocation per frame after warm-up.
#include <benchmark/benchmark.h>

#include <string>

#include "../counting_allocator.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"

namespace {
void MeasureFixed(uint32_t, const char*, int32_t length, int32_t* w, int32_t* h) {
  *w = 8 * length;
  *h = 16;
}

// 40 screens of 12 panels, each panel with a plain item, an image and a text.
GUI::Item* BuildTree() {
  GUI::SetMeasureText(&MeasureFixed);
  GUI::Item* root = new GUI::Item;
  root->sizeX = 1280;
  root->sizeY = 720;
  int n = 1;
  for (int s = 0; s < 40 && n < 2000; ++s) {
    GUI::Item* screen = new GUI::Item;
    screen->align = GUI::ALIGN_FILL;
    root->AddChild(screen);
    ++n;
    for (int p = 0; p < 12 && n < 2000; ++p) {
      GUI::Item* panel = new GUI::Item;
      panel->sizeX = 100;
      panel->sizeY = 50;
      panel->origin[0] = float(p * 90 - 500);
      panel->alignOffset[0] = panel->origin[0];
      panel->align = GUI::ALIGN_TOP;
      panel->clipChildren = (p % 3) == 0;
      panel->SetTooltip("tip");
      screen->AddChild(panel);
      ++n;
      GUI::Item* plain = new GUI::Item;
      plain->sizeX = 20;
      plain->sizeY = 20;
      panel->AddChild(plain);
      GUI::StaticImage* image = new GUI::StaticImage;
      image->sizeX = 100;
      image->sizeY = 50;
      panel->AddChild(image);
      GUI::StaticText* text = new GUI::StaticText;
      panel->AddChild(text);
      text->textAlign = GUI::ALIGN_LEFT;
      text->SetText(("label " + std::to_string(n)).c_str());
      n += 3;
    }
  }
  return root;
}

void BM_LayoutAndList(benchmark::State& state) {
  GUI::Item* root = BuildTree();
  Array<GUI::sDrawCommand> list;
  for (int i = 0; i < 3; ++i) {  // warm-up: the list reaches its size
    list.Clear();
    root->UpdateLayout(16);
    root->Render(list);
  }
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) {
    list.Clear();
    root->UpdateLayout(16);
    root->Render(list);
    benchmark::DoNotOptimize(list.Count());
  }
  const uint64_t allocations = g_Allocations.load() - before;
  state.counters["commands"] = double(list.Count());
  state.counters["allocs_per_frame"] = double(allocations) / double(state.iterations());
  if (allocations) state.SkipWithError("the frame allocated");
  delete root;
  GUI::SetMeasureText(nullptr);
}
BENCHMARK(BM_LayoutAndList)->Unit(benchmark::kMicrosecond);

void BM_HoverHitTest(benchmark::State& state) {
  GUI::Item* root = BuildTree();
  root->UpdateLayout(16);
  GUIManager manager;
  float x = -640.0f;
  const uint64_t before = g_Allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager.HitTest(root, x, 300.0f));
    x = x > 640.0f ? -640.0f : x + 7.0f;
  }
  if (g_Allocations.load() != before) state.SkipWithError("the hit test allocated");
  delete root;
  GUI::SetMeasureText(nullptr);
}
BENCHMARK(BM_HoverHitTest)->Unit(benchmark::kMicrosecond);
}  // namespace
