// The terrain painter's side panel: brush settings, shapes, the map's
// materials with their layer thumbnails, the material picker, the brush
// mode and the terrain-only view.
#include <imgui.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/editor/editor.h"
#include "client/gui/gui_events.h"
#include "client/editor/editor_internal.h"
#include "client/editor/terrainbrushes.h"
#include "client/gui/imguiglue.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/texturemanager.h"
#include "client/scene/terrain_files.h"
#include "core/eventsystem.h"

namespace {
const ImVec4 kGrey(0.5f, 0.5f, 0.5f, 1.0f);

// Turns a texture manager id into the GL name, which is what the ImGui back end expects as its
// texture handle.
ImTextureID TextureOf(int32_t id) {
  return reinterpret_cast<ImTextureID>(uintptr_t(g_TextureManager.GetTexture(uint32_t(id)).glName));
}

const char* MaterialName(int32_t index) {
  const Array<Terrain::sMaterial>& library = Terrain::Library();
  return index >= 0 && index < library.Count() ? library[index].name : "";
}

// A localised label keeping the id as its ImGui id.
struct sLabel {
  char text[256];
  // ImGui derives the identity from "###" onwards, so a widget keeps its state when the visible
  // text changes with the language.
  explicit sLabel(const char* id) { snprintf(text, sizeof(text), "%s###%s", Editor_Text(id), id); }
};

// The text a widget shows, recorded under itself so tests find it by what it reads.
void RecordText(const char* format, ...) __attribute__((format(printf, 1, 2)));
void RecordText(const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Editor_RecordWidget(text);
}

// Frames the item submitted last, so it must be called before any other widget is added.
void Outline(ImU32 color, float thickness) {
  ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), color, 0.0f, 0,
                                      thickness);
}

ImGuiTextFilter g_PickerFilter;
float g_PickerEntryWidth = -1.0f;
}  // namespace

void TerrainBrushes_HelpMarker(const char* text) {
  ImGui::SameLine();
  ImGui::TextDisabled("(?)");
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
    ImGui::TextUnformatted(Editor_Text(text));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

// The ImGui back end draws with its own GL calls: the cache is kept in step.
void TerrainBrushes_DisableBlendCallback(const ImDrawList*, const ImDrawCmd*) {
  // Runs when ImGui's draw list is rendered, not while the panel is being built. Updating the
  // cached state as well matters because the two would otherwise disagree about blending after
  // this direct GL call.
  g_GL.glDisable(GL_BLEND);
  g_RenderState.blendEnabled = 0;
}

void TerrainBrushes_EnableBlendCallback(const ImDrawList*, const ImDrawCmd*) {
  g_GL.glEnable(GL_BLEND);
  g_GL.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  g_RenderState.blendEnabled = 1;
  g_RenderState.blendSrc = g_RenderState.blendSrcAlpha = BLEND_SRC_ALPHA;
  g_RenderState.blendDst = g_RenderState.blendDstAlpha = BLEND_ONE_MINUS_SRC_ALPHA;
}

void TerrainBrushes::DrawPanel() {
  DrawBrushSettings();
  DrawShapes();
  DrawMaterials();
  // Mode.
  ImGui::Separator();
  ImGui::TextUnformatted(Editor_Text("@ed_brushes_mode"));
  TerrainBrushes_HelpMarker("@ed_brushes_mode_ttip");
  // Alt and Ctrl override the mode only while held; `mode` itself stays as it was. BeginStroke
  // reads altHeld and HandleMouse reads ctrlHeld, so both see the state of the last panel draw.
  altHeld = Editor_KeyHeld(GAMEKEY_ALT);
  ctrlHeld = Editor_KeyHeld(GAMEKEY_CTRL);
  struct sRadio {
    const char* id;
    int32_t mode;
    bool lit;
  };
  // The lit state shows what a click on the terrain would do, not just the stored mode: holding
  // Ctrl in paint mode unlights paint and lights pick. Two can be lit together, for example height
  // mode with Ctrl held.
  const sRadio radios[] = {
      {"@ed_brushes_mode_paint", MODE_PAINT, mode == MODE_PAINT && !altHeld && !ctrlHeld},
      {"@ed_brushes_mode_height", MODE_HEIGHT, mode == MODE_HEIGHT || altHeld},
      {"@ed_brushes_mode_pick", MODE_PICK, mode == MODE_PICK || ctrlHeld},
      {"@menu_generic_copy", MODE_COPY, mode == MODE_COPY},
      {"@menu_generic_paste", MODE_PASTE, mode == MODE_PASTE},
  };
  for (int32_t i = 0; i < 5; ++i) {
    if (i > 0) ImGui::SameLine();
    const sLabel label(radios[i].id);
    if (ImGui::RadioButton(label.text, radios[i].lit)) mode = radios[i].mode;
    Editor_RecordWidget(radios[i].id);
    if (radios[i].lit) RecordText("lit %s", radios[i].id);
  }
  // Options.
  ImGui::Separator();
  ImGui::TextUnformatted(Editor_Text("@ed_options"));
  const sLabel canvas("@ed_canvas_only");
  // ImGui has already flipped canvasOnly when this returns true, so the event follows the new
  // value.
  if (ImGui::Checkbox(canvas.text, &canvasOnly))
    g_EventSystem.TriggerEvent(
        canvasOnly ? GUI_EDITOR_ENABLE_SHOW_TERRAIN_ONLY : GUI_EDITOR_DISABLE_SHOW_TERRAIN_ONLY, nullptr);
  Editor_RecordWidget("@ed_canvas_only");
  TerrainBrushes_HelpMarker("@ed_canvas_only_ttip");
}

void TerrainBrushes::DrawBrushSettings() {
  ImGui::TextUnformatted(Editor_Text("@ed_brushes_brush"));
  char format[32];
  // Size: half-metre steps.
  int32_t value = int32_t(2.0f * size);
  // This text is passed to SliderInt as its format. It contains no conversion, so the slider shows
  // metres instead of its integer position: position 5 reads "2.50 m".
  snprintf(format, sizeof(format), "%.2f m", double(size));
  ImGui::TextUnformatted(Editor_Text("@ed_brushes_size"));
  TerrainBrushes_HelpMarker("@ed_brushes_size_ttip");
  ImGui::SetNextItemWidth(-1.0f);
  // The size is written back only when the slider moves. SetSize ignores the change while a stroke
  // is in progress.
  if (ImGui::SliderInt("##ed_brushes_size", &value, 0, 10, format)) SetSize(float(value) * 0.5f);
  Editor_RecordWidget("@ed_brushes_size");
  RecordText("%.2f m", double(size));
  // Opacity in per cent, never below 20.
  value = int32_t(std::lround(opacity * 100.0f));
  ImGui::TextUnformatted(Editor_Text("@ed_brushes_opacity"));
  ImGui::SetNextItemWidth(-1.0f);
  if (ImGui::SliderInt("##ed_brushes_opacity", &value, 20, 100, "%d%%")) {
    // The slider's range does not bind values typed in with Ctrl+click, so the result is clamped
    // again: 150 becomes 1.0 and 5 becomes 0.2.
    const float o = float(value) * 0.01f;
    opacity = o < 0.2f ? 0.2f : (o > 1.0f ? 1.0f : o);
  }
  Editor_RecordWidget("@ed_brushes_opacity");
  RecordText("%d%%", int32_t(std::lround(opacity * 100.0f)));
  // Spacing: eight quarter-metre positions.
  value = int32_t((spacing - 0.25f) * 4.0f);
  snprintf(format, sizeof(format), "%.2f m", double(spacing));
  ImGui::TextUnformatted(Editor_Text("@ed_brushes_spacing"));
  ImGui::SetNextItemWidth(-1.0f);
  if (ImGui::SliderInt("##ed_brushes_spacing", &value, 0, 7, format)) SetSpacing(float(value + 1) * 0.25f);
  Editor_RecordWidget("@ed_brushes_spacing");
}

void TerrainBrushes::DrawShapes() {
  ImGui::Separator();
  ImGui::TextUnformatted(Editor_Text("@ed_brushes_shapes"));
  const int32_t n = brushTextures.Count();
  // Leaves before the width calculation, which divides by the number of brushes.
  if (n == 0) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  // Shares the row between n buttons after taking off the n - 1 gaps, then removes each button's
  // own padding. With 300 pixels, 4 brushes, gaps of 8 and padding of 4: (300 - 24) / 4 - 8 = 61.
  float side = (ImGui::GetContentRegionAvail().x - style.ItemSpacing.x * float(n - 1)) / float(n) -
               2.0f * style.FramePadding.x;
  if (side < 4.0f) side = 4.0f;
  const ImVec4 highlight = style.Colors[ImGuiCol_ButtonActive];
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) ImGui::SameLine();
    // The index keeps the buttons apart for ImGui even if two brushes share a texture.
    ImGui::PushID(i);
    const bool selected = i == selectedBrush;
    if (ImGui::ImageButton(TextureOf(brushTextures[i]), ImVec2(side, side), ImVec2(0, 0), ImVec2(1, 1), -1,
                           ImVec4(0, 0, 0, 0), selected ? highlight : ImVec4(1, 1, 1, 1)))
      selectedBrush = i;
    char label[32];
    snprintf(label, sizeof(label), "brush %d", i);
    Editor_RecordWidget(label);
    if (selected) Outline(ImGui::GetColorU32(highlight), 2.0f);
    ImGui::PopID();
  }
}

// Draws the add picker and one row per listed material. The pickers and the context menu can
// change `materials` during this call, so the row loop reads its count afresh and checks its own
// entry after the replace picker.
void TerrainBrushes::DrawMaterials() {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImU32 highlight = ImGui::GetColorU32(style.Colors[ImGuiCol_ButtonActive]);
  // The header, with the picker that adds a material at the right.
  ImGui::Separator();
  ImGui::TextUnformatted(Editor_Text("@ed_brushes_materials"));
  ImGui::SameLine();
  const float comboWidth = ImGui::GetFrameHeight();
  const float addWidth = ImGui::CalcTextSize("Add material").x + style.ItemSpacing.x + comboWidth;
  const float right = ImGui::GetWindowContentRegionMax().x - addWidth;
  // Aligns to the right only when there is room; in a narrow panel the group stays beside the
  // title instead of overlapping it.
  if (right > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right);
  ImGui::BeginGroup();
  ImGui::TextUnformatted("Add material");
  ImGui::SameLine();
  // Remembers whether the combo was open in the previous frame, so that the picker clears its
  // filter on the first frame and keeps what is typed afterwards.
  static bool addWasOpen = false;
  if (ImGui::BeginCombo("##add_material_combo", nullptr, ImGuiComboFlags_NoPreview)) {
    if (DrawMaterialPicker(false, !addWasOpen, -1)) ImGui::CloseCurrentPopup();
    addWasOpen = true;
    ImGui::EndCombo();
  } else {
    addWasOpen = false;
  }
  Editor_RecordWidget("##add_material_combo");
  ImGui::EndGroup();

  // One row per material of the map.
  ImGui::BeginChild("##materials", ImVec2(0.0f, 300.0f), false);
  // The row whose replace combo is open, or -1. One variable serves all rows because one such
  // popup is open at a time.
  static int32_t s_ReplaceOpenFor = -1;
  for (int32_t k = 0; k < materials.Count(); ++k) {
    const int32_t o = materials[k];
    // Each row uses the same literal widget ids, and the row number makes them distinct.
    ImGui::PushID(k);
    const bool selected = o == selectedMaterial;
    ImGui::TextColored(selected ? style.Colors[ImGuiCol_ButtonActive] : kGrey, "%s", MaterialName(o));
    Editor_RecordWidget(MaterialName(o));
    if (selected) TerrainBrushes_HelpMarker("@ed_brushes_material_ttip");
    ImGui::SameLine();
    const float replaceWidth = ImGui::CalcTextSize("Replace").x + style.ItemSpacing.x + comboWidth;
    const float at = ImGui::GetWindowContentRegionMax().x - replaceWidth;
    if (at > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(at);
    ImGui::BeginGroup();
    ImGui::TextColored(kGrey, "Replace");
    ImGui::SameLine();
    bool framed = false;
    if (ImGui::BeginCombo("##replace_material_combo", nullptr, ImGuiComboFlags_NoPreview)) {
      const bool justOpened = s_ReplaceOpenFor != k;
      s_ReplaceOpenFor = k;
      // Opening the combo also selects the row's material, and `framed` outlines all its
      // thumbnails to show what is about to be replaced.
      selectedMaterial = o;
      framed = true;
      if (DrawMaterialPicker(true, justOpened, o)) ImGui::CloseCurrentPopup();
      ImGui::EndCombo();
    } else if (s_ReplaceOpenFor == k) {
      // Only the row that owns the value resets it. If each closed row did so, the open one would
      // look newly opened in every frame and its filter would be wiped.
      s_ReplaceOpenFor = -1;
    }
    char record[96];
    snprintf(record, sizeof(record), "##replace_material_combo %s", MaterialName(o));
    Editor_RecordWidget(record);
    ImGui::EndGroup();
    // ReplaceMaterial may have moved or removed entries, so `o` no longer describes row k. Drawing
    // stops here, with the ID stack balanced, and the next frame shows the new list.
    if (k >= materials.Count() || materials[k] != o) {  // replaced while drawn
      ImGui::PopID();
      break;
    }

    // The layer thumbnails, without blending.
    const Array<int32_t>* textures = o >= 0 && o < materialTextures.Count() ? materialTextures[o] : nullptr;
    const bool popupOpen = ImGui::IsPopupOpen("##material_context_popup");
    bool openContext = false;
    framed |= popupOpen && selected;
    if (textures && textures->Count() > 0) {
      // Fits four thumbnails in a row. With 300 pixels, gaps of 8 and padding of 4: (300 - 24 - 5)
      // / 4 - 2 - 4 = 61.75. The minimum of 4 keeps the size positive in a very narrow panel.
      const float width = (ImGui::GetContentRegionAvail().x - 3.0f * style.ItemSpacing.x - 5.0f) / 4.0f -
                          2.0f - style.FramePadding.x;
      const float side = width > 4.0f ? width : 4.0f;
      // Without blending, a texture's alpha channel cannot let the panel show through its
      // thumbnail. The callback is queued in the draw list, so it takes effect exactly between the
      // widgets before and after it.
      ImGui::GetWindowDrawList()->AddCallback(&TerrainBrushes_DisableBlendCallback, nullptr);
      for (int32_t slot = 0; slot < textures->Count(); ++slot) {
        if (slot % 4 != 0) ImGui::SameLine();
        ImGui::PushID(slot);
        if (ImGui::ImageButton(TextureOf((*textures)[slot]), ImVec2(side, side))) {
          selectedMaterial = o;
          selectedLayer = slot;
        }
        char label[96];
        snprintf(label, sizeof(label), "%s layer %d", MaterialName(o), slot);
        Editor_RecordWidget(label);
        // Only noted here. The popup is opened after the loop, outside the slot's ID scope,
        // because OpenPopup and BeginPopup must see the same ID stack to mean the same popup.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) openContext = true;
        if (framed || (selected && slot == selectedLayer)) Outline(highlight, 3.0f);
        ImGui::PopID();
      }
      ImGui::GetWindowDrawList()->AddCallback(&TerrainBrushes_EnableBlendCallback, nullptr);
      // Asks the ImGui back end to set up its whole render state again, after the blend callback
      // has brought the cache back in line.
      ImGui::GetWindowDrawList()->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    }
    // A right click opens the material's menu.
    if (openContext) {
      selectedMaterial = o;
      selectedLayer = 0;
      ImGui::OpenPopup("##material_context_popup");
    }
    if (ImGui::BeginPopup("##material_context_popup")) {
      Editor_RecordWidget("##material_context_popup");
      ImGui::Text("Material: %s", MaterialName(o));
      RecordText("Material: %s", MaterialName(o));
      // The count comes from the library, and neither strokes nor replacements here update it.
      // With unsaved painting it would be out of date, so it is not shown.
      if (terrainSaved) {
        const int32_t texels =
            o >= 0 && o < Terrain::Library().Count() ? Terrain::Library()[o].usageCount : 0;
        ImGui::Text("Texels: %u", uint32_t(texels));
        RecordText("Texels: %u", uint32_t(texels));
      } else {
        ImGui::TextUnformatted("Texels: n/a <map not saved>");
        Editor_RecordWidget("Texels: n/a <map not saved>");
      }
      ImGui::Separator();
      const sLabel with("@ed_brushes_replace_with");
      if (ImGui::BeginMenu(with.text)) {
        const Array<Terrain::sMaterial>& library = Terrain::Library();
        int32_t chosen = -1;
        bool any = false;
        // The first pass lists materials already on the map, dimmed but still selectable, the
        // second the rest. The separator appears only if the first pass listed something. The
        // material itself is left out of both.
        for (int32_t pass = 0; pass < 2; ++pass) {
          if (pass == 1 && any) ImGui::Separator();
          for (int32_t m = 0; m < library.Count(); ++m) {
            if (m == o || (materials.Find(m) >= 0) != (pass == 0)) continue;
            any = true;
            if (pass == 0) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, style.Alpha * 0.5f);
            if (ImGui::MenuItem(library[m].name)) chosen = m;
            // `style` refers to the live style, so popping before the next item keeps the halved
            // alpha from being halved again.
            if (pass == 0) ImGui::PopStyleVar();
          }
        }
        ImGui::EndMenu();
        // Done after the menu is finished, because the replacement edits `materials`, which both
        // passes consult.
        if (chosen >= 0) ReplaceMaterial(o, chosen);
      }
      ImGui::EndPopup();
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
}

// Shared by the add and replace combos, and drawn inside their open popup. Returns true in the
// frame a material was chosen, which tells the caller to close the popup. `replaced` matters only
// when `replace` is set; the add combo passes -1.
bool TerrainBrushes::DrawMaterialPicker(bool replace, bool justOpened, int32_t replaced) {
  const Array<Terrain::sMaterial>& library = Terrain::Library();
  const ImGuiStyle& style = ImGui::GetStyle();
  // A fresh filter on opening; the longest name sets the entry width, once.
  if (justOpened) g_PickerFilter.Clear();
  // Measured once and then reused by both pickers. "Longest" is by character count, and only that
  // name's pixel width is measured. Adding 0.95 before truncating rounds up: 70.2 becomes 71,
  // while 71.0 stays 71.
  if (g_PickerEntryWidth < 0.0f) {
    int32_t longest = -1;
    size_t length = 0;
    for (int32_t m = 0; m < library.Count(); ++m)
      if (longest < 0 || strlen(library[m].name) > length) longest = m, length = strlen(library[m].name);
    g_PickerEntryWidth =
        longest >= 0 ? std::trunc(ImGui::CalcTextSize(library[longest].name).x + 0.95f) : 32.0f;
  }
  const float entryWidth = g_PickerEntryWidth, entryHeight = ImGui::GetTextLineHeight();
  // The filter, and the materials it lets through.
  ImGuiGlue_FilterBox(&g_PickerFilter, ImGui::GetContentRegionAvail().x);
  ImGui::Separator();
  // A separate list of indices, so a click that changes `materials` inside the loop does not
  // disturb the grid being drawn.
  Array<int32_t> candidates;
  for (int32_t m = 0; m < library.Count(); ++m)
    if (g_PickerFilter.PassFilter(library[m].name) && !(replace && m == replaced)) candidates.Add(m);
  // A grid of at most three columns.
  const int32_t count = candidates.Count();
  // At least one column, so the division below is valid when the filter lets nothing through.
  // Seven candidates give 3 columns and (7 + 2) / 3 = 3 rows.
  const int32_t columns = count < 3 ? (count < 1 ? 1 : count) : 3;
  const int32_t rows = (count + columns - 1) / columns;
  RecordText("picker columns %d", columns);
  bool chosen = false;
  int32_t hovered = -1;
  ImGui::BeginChild("##items",
                    ImVec2((entryWidth + style.ItemSpacing.x) * float(columns),
                           (entryHeight + style.ItemSpacing.y) * float(rows > 0 ? rows : 1)),
                    false);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t m = candidates[i];
    if (i % columns != 0) ImGui::SameLine();
    // A material already on the map is disabled when adding, since it would be a duplicate. When
    // replacing it is merely dimmed: choosing it merges the two, and ReplaceMaterial drops the
    // spare entry.
    const bool listed = materials.Find(m) >= 0;
    ImGui::PushID(m);
    if (listed && !replace) ImGui::BeginDisabled();
    if (listed && replace) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, style.Alpha * 0.5f);
    const bool clicked = ImGui::Selectable(library[m].name, false, 0, ImVec2(entryWidth, entryHeight));
    if (listed && replace) ImGui::PopStyleVar();
    if (listed && !replace) ImGui::EndDisabled();
    char label[96];
    snprintf(label, sizeof(label), "%s %s%s", replace ? "replace" : "add", library[m].name,
             listed && !replace ? " (disabled)" : "");
    Editor_RecordWidget(label);
    // ImGui does not report a disabled item as hovered unless this flag asks for it, so without it
    // the tooltip would not appear.
    if (listed && !replace && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("<already added>");
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) hovered = m;
    ImGui::PopID();
    // A click adds the material, or replaces the one chosen.
    if (clicked && !chosen) {
      chosen = true;
      if (replace)
        ReplaceMaterial(replaced, m);
      else
        materials.AddUnique(m);
    }
  }
  ImGui::EndChild();
  // The hovered material's textures.
  if (hovered >= 0 && hovered < materialTextures.Count()) {
    const Array<int32_t>& textures = *materialTextures[hovered];
    ImGui::GetWindowDrawList()->AddCallback(&TerrainBrushes_DisableBlendCallback, nullptr);
    for (int32_t slot = 0; slot < textures.Count(); ++slot) {
      if (slot > 0) ImGui::SameLine();
      ImGui::Image(TextureOf(textures[slot]), ImVec2(48.0f, 48.0f));
    }
    ImGui::GetWindowDrawList()->AddCallback(&TerrainBrushes_EnableBlendCallback, nullptr);
    ImGui::GetWindowDrawList()->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
  }
  return chosen;
}
