// The "Sound debug" window: live distance and wetness settings, the muffling
// equalizer, and which slots each positional source holds. Drawn only while
// "Debug sounds" is set, into the ImGui frame the client has open.
#include <imgui.h>
#include <imgui_internal.h>

#include "client/sound/sound_internal.h"
#include "client/sound/soundmanager.h"
#include "client/sound/soundmanageropenal.h"

namespace {
// One slider of the equalizer: its label and the range it may be dragged over.
struct sEqSlider {
  const char* label;
  float minimum;
  float maximum;
};
// Row i belongs to g_MuffledEffect.eq[i], so the rows must keep the order of that array.
const sEqSlider kEqSliders[MuffledEffect::kEqValues] = {
    {"Low Gain", 0.126f, 7.943f},   {"Low Cutoff", 50.0f, 800.0f},     {"Mid1 Gain", 0.126f, 7.943f},
    {"Mid1 Center", 200.0f, 3000.0f}, {"Mid1 Width", 0.01f, 1.0f},       {"Mid2 Gain", 0.126f, 7.943f},
    {"Mid2 Center", 1000.0f, 8000.0f}, {"Mid2 Width", 0.01f, 1.0f},      {"High Gain", 0.126f, 7.943f},
    {"High Cutoff", 4000.0f, 16000.0f}};
// ImGui identifies a window by its name, so each Begin() with this one adds to the same window.
const char kWindow[] = "Sound debug";
}  // namespace

// Reads ImGui's internal context, which is null before ImGui is set up.
bool Sound_ImGuiFrameOpen() {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  return context && context->WithinFrameScope;
}

// Unlike Sound_DrawDebugSource() this does not check for an open frame, so the caller has to. The
// edits go straight into g_SoundDistance and g_MuffledEffect.
void SoundManager::DrawDebugWindow() {
  sSoundDistance& d = g_SoundDistance;
  ImGui::Begin(kWindow);
  // Equal limits of 0 mean no limits to DragFloat().
  ImGui::DragFloat("minDist", &d.minDist, 1.0f, 0.0f, 0.0f, "%.3f");
  ImGui::DragFloat("maxDist", &d.maxDist, 1.0f, 0.0f, 0.0f, "%.3f");
  ImGui::DragFloat("minVolAtMaxDist", &d.minVolAtMaxDist, 0.001f, 0.001f, 1.0f, "%.3f");
  ImGui::End();

  ImGui::Begin(kWindow);
  ImGui::DragFloat("wetnessAtMaxDist", &d.wetnessAtMaxDist, 0.001f, 0.001f, 1.0f, "%.3f");
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  if (ImGui::TreeNode("Muffled EQ")) {
    bool changed = false;
    for (int32_t i = 0; i < MuffledEffect::kEqValues; ++i)
      changed |= ImGui::SliderFloat(kEqSliders[i].label, &g_MuffledEffect.eq[i], kEqSliders[i].minimum,
                                    kEqSliders[i].maximum, "%.3f");
    // Applied once after the loop, and only when a slider moved.
    if (changed) g_MuffledEffect.ApplyEq();
    ImGui::TreePop();
  }
  ImGui::End();
}

// Adds nothing outside a frame, where ImGui calls are not allowed. The slots below slotCount must
// not be null, as each is read.
void Sound_DrawDebugSource(const SoundManagerOpenAL::sSource& source, float distance, float wetness) {
  if (!Sound_ImGuiFrameOpen()) return;
  ImGui::Begin(kWindow);
  ImGui::Text("sourceId=%d soundId=%d ownerId=%d dist=%f wetness=%f", int(source.id), int(source.buffer),
              int(source.ownerId), double(distance), double(wetness));
  ImGui::Indent();
  for (int32_t i = 0; i < source.slotCount; ++i) {
    const SoundManagerOpenAL::sEffectSlot* slot = source.slots[i];
    ImGui::Text("[%d] %p - slotId=%d effectId=%d\n", int(i), static_cast<const void*>(slot), int(slot->slot),
                int(slot->effect));
  }
  ImGui::Unindent();
  ImGui::End();
}
