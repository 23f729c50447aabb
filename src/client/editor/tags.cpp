// The tag registry and the tag set editor widget.
#include "client/editor/tags.h"

#include <imgui.h>

#include <cstring>
#include <unordered_map>

#include "client/editor/editor.h"
#include "core/array.h"
#include "core/utils.h"

namespace {
// Fixed-size slot, zero-filled before use, so a cut name still ends in a terminator.
struct sTagName {
  char text[kTagNameSlot];
};

// Lives for the process: indices handed out must stay valid everywhere.
struct sTagRegistry {
  // Maps a name's hash to its position in names; both grow together in Tags_FindOrAdd and are
  // emptied together in Tags_Clear.
  std::unordered_map<uint32_t, int32_t> byHash;
  Array<sTagName> names;
};

sTagRegistry& Registry() {
  static sTagRegistry* registry = new sTagRegistry;  // never freed: used until exit
  return *registry;
}

// One search text and one new tag's text for every widget, emptied each
// time a popup opens; the new tag's text also once the tag is added.
char s_Search[32];
char s_NewTag[64];
}  // namespace

int32_t Tags_FindOrAdd(const char* name, int32_t length) {
  // A length of 0 or less means the name is terminated and gets measured; a positive one lets
  // Tags_ParseList pass a piece of a longer string.
  if (length <= 0) length = name ? int32_t(strlen(name)) : 0;
  // A null or empty name uses hash 0, so all such names share one entry with empty text.
  const uint32_t hash = (name && length > 0) ? Utils::HashStringN(name, size_t(length)) : 0u;
  sTagRegistry& r = Registry();
  auto it = r.byHash.find(hash);
  if (it != r.byHash.end()) return it->second;
  const int32_t index = r.names.Count();
  r.byHash.emplace(hash, index);
  sTagName slot = {};
  // The hash covers the whole name, but the stored text keeps at most kTagNameSlot - 1 bytes.
  const int32_t n = length < kTagNameSlot - 1 ? length : kTagNameSlot - 1;
  if (name && n > 0) memcpy(slot.text, name, size_t(n));
  r.names.Add(slot);
  return index;
}

sTagMask Tags_ParseList(const char* text) {
  sTagMask mask;
  if (!text) return mask;
  const char* p = text;
  while (*p) {
    const char* end = strchr(p, ',');
    if (!end) end = p + strlen(p);
    // Empty pieces are skipped, so "a,,b" gives two tags. Spaces are not trimmed: "a, b" registers
    // " b".
    if (end > p) mask.Set(Tags_FindOrAdd(p, int32_t(end - p)));
    p = *end ? end + 1 : end;
  }
  return mask;
}

bool Tags_MaskToString(char* buffer, int32_t size, const sTagMask& mask) {
  if (!buffer || size <= 0) return false;
  buffer[0] = '\0';
  int32_t at = 0;
  bool any = false;
  for (int32_t i = mask.Next(0); i >= 0; i = mask.Next(i + 1)) {
    const char* name = Tags_Name(i);
    int32_t n = int32_t(strlen(name));
    // One byte is held back for the terminator. With size 8 and the tags "red" and "green", "red,"
    // leaves room for 3, so the result is "red,gre" and the return is false.
    const int32_t room = size - at - 1;
    if (n > room) n = room;
    memcpy(buffer + at, name, size_t(n));
    at += n;
    buffer[at] = '\0';
    if (at >= size - 1) return false;
    buffer[at++] = ',';
    buffer[at] = '\0';
    any = true;
  }
  // Each name was followed by a comma; the last one is replaced by the terminator.
  if (any) buffer[at - 1] = '\0';
  return true;
}

std::string Tags_ToList(const sTagMask& mask) {
  // Each name takes at most kTagNameSlot - 1 bytes plus a comma, so a full mask fits with one byte
  // left for the terminator.
  char buffer[sTagMask::kMaxTags * kTagNameSlot + 1];
  Tags_MaskToString(buffer, int32_t(sizeof(buffer)), mask);
  return buffer;
}

int32_t Tags_Count() { return Registry().names.Count(); }

void Tags_Clear() {
  Registry().byHash.clear();
  Registry().names.Clear();
}

const char* Tags_Name(int32_t index) {
  sTagRegistry& r = Registry();
  return index >= 0 && index < r.names.Count() ? r.names[index].text : "";
}

bool Tags_EditSet(const char* label, sTagMask* mask, bool mayAdd) {
  if (!mask || !label) return false;
  bool changed = false;
  if (ImGui::Button(label)) {
    ImGui::OpenPopup(label);
    s_Search[0] = '\0';
    s_NewTag[0] = '\0';
  }
  Editor_RecordWidget(label);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to change");
  ImGui::SameLine();
  char shown[64];
  Tags_MaskToString(shown, sizeof(shown), *mask);
  ImGui::TextUnformatted(shown);
  if (!ImGui::BeginPopup(label)) return false;
  if (mayAdd) {
    ImGui::SetNextItemWidth(200.0f);
    // With this flag InputText returns true only on Enter, so half-typed names are never
    // registered.
    if (ImGui::InputText("Add new tag", s_NewTag, sizeof(s_NewTag), ImGuiInputTextFlags_EnterReturnsTrue)) {
      if (s_NewTag[0]) {
        mask->Set(Tags_FindOrAdd(s_NewTag, int32_t(strlen(s_NewTag))));
        changed = true;
        s_NewTag[0] = '\0';  // the next tag is typed afresh, not onto this one
      }
    }
    Editor_RecordWidget("Add new tag");
  }
  ImGui::SetNextItemWidth(100.0f);
  ImGui::InputText("Find", s_Search, sizeof(s_Search));
  Editor_RecordWidget("Find");
  ImGui::TextUnformatted(mayAdd ? "Right click to select only 1 tag, Click to toggle"
                                : "Click to select only 1 tag, Right click to toggle");
  const float column = ImGui::CalcTextSize("******************").x + 0.95f;
  int32_t shownCount = 0;
  const int32_t count = Tags_Count();
  // Tags are filtered by a case-sensitive substring, and indices the mask cannot hold are not
  // offered.
  for (int32_t i = 0; i < count && i < sTagMask::kMaxTags; ++i) {
    const char* name = Tags_Name(i);
    if (s_Search[0] && !strstr(name, s_Search)) continue;
    // Four to a row, counting only tags that pass the search: the fifth shown starts a new line.
    if (shownCount % 4 != 0) ImGui::SameLine();
    ++shownCount;
    ImGui::PushID(i);
    const bool selected = mask->Has(i);
    // ImGui needs a non-empty id, so the empty tag gets a hidden one. The popup stays open to
    // allow several toggles in a row.
    const bool left = ImGui::Selectable(name[0] ? name : "##empty", selected, ImGuiSelectableFlags_DontClosePopups,
                                        ImVec2(column, 0.0f));
    const bool right = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    ImGui::PopID();
    Editor_RecordWidget(name);
    // The mouse buttons swap roles with mayAdd, matching the hint above: left toggles when tags
    // may be added, otherwise left selects just one.
    const bool toggle = mayAdd ? left : right;
    const bool only = mayAdd ? right : left;
    if (toggle) {
      if (selected)
        mask->Clear(i);
      else
        mask->Set(i);
      changed = true;
    } else if (only) {
      *mask = sTagMask::Of(i);
      changed = true;
    }
  }
  ImGui::EndPopup();
  return changed;
}
