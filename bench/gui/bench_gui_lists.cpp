// An item list of 200 children laid out every frame while it scrolls
// (target under 50 us a frame): the eased scroll, the shifted children and
// their overlap tests.
#include <benchmark/benchmark.h>

#include "client/gui/gui_lists.h"

namespace {

GUI::ItemList* BuildList() {
  auto* list = new GUI::ItemList;
  list->direction = 1;
  list->sizeX = 400;
  list->sizeY = 600;
  list->knob = new GUI::Button;
  list->knob->parent = list;
  list->knob->sizeX = 8;
  for (int i = 0; i < 200; ++i) {
    auto* child = new GUI::Item;
    child->sizeX = 380;
    child->sizeY = 40;
    child->origin[1] = 280.0f - 40.0f * float(i);
    list->AddChild(child);
  }
  list->UpdateLayout(0);
  return list;
}

void BM_ItemListScrollLayout(benchmark::State& state) {
  GUI::ItemList* list = BuildList();
  int32_t sign = 1;
  for (auto _ : state) {
    // A new step whenever the last one ended, back and forth over the content.
    if (list->animTime == 0) {
      if (list->scroll >= list->scrollMax) sign = -1;
      if (list->scroll <= 0.0f) sign = 1;
      for (int i = 0; i < 20; ++i) list->Step(sign);
    }
    list->UpdateLayout(16);
    benchmark::DoNotOptimize(list->scroll);
  }
  delete list;
}
BENCHMARK(BM_ItemListScrollLayout)->Unit(benchmark::kMicrosecond);

}  // namespace
