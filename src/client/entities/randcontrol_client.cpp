/*
 * Stores a generator marker's tags, external flag and tile limits in map XML and lets the editor
 * change the same fields. Only the first limitCount entries of the fixed limits array are live:
 * writing, drawing and removal go by that count, and slots past it may hold old values. Reading
 * fills the fields in place, so whatever the XML leaves out keeps its present value.
 */
#include "client/entities/randcontrol_client.h"

#include <imgui.h>
#include <tinyxml2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/gui/imguiglue.h"
#include "core/log.h"

EntityType* RandControl_Client::s_EntityType = RandControl_Client::Register("RandControl");

namespace {
// Returns false and leaves out untouched when the attribute is missing or is neither a word nor a
// number. Numbers collapse to a flag: "2" gives 1, "0" gives 0.
bool ReadExternal(const tinyxml2::XMLElement* from, uint8_t& out) {
  const char* text = from->Attribute("external");
  if (!text) return false;
  if (strcmp(text, "true") == 0) {
    out = 1;
  } else if (strcmp(text, "false") == 0) {
    out = 0;
  } else {
    int value = 0;
    if (sscanf(text, "%d", &value) != 1) return false;
    out = value != 0;
  }
  return true;
}
}  // namespace

void RandControl_Client::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  Entity_Client::SerializeXMLWrite(element);
  if (!element) return;
  tinyxml2::XMLElement* own = element->InsertNewChildElement("RandControl");
  own->SetAttribute("required", Tags_ToList(tags).c_str());
  own->SetAttribute("external", int(external));
  // No Limits element is written for an empty list, and the reader then leaves limitCount as it
  // was.
  if (limitCount == 0) return;
  tinyxml2::XMLElement* list = own->InsertNewChildElement("Limits");
  for (int32_t i = 0; i < limitCount && i < kLimitCount; ++i) {
    tinyxml2::XMLElement* l = list->InsertNewChildElement("Limit");
    l->SetAttribute("min", limits[i].minimum);
    l->SetAttribute("max", limits[i].maximum);
    l->SetAttribute("tags", Tags_ToList(limits[i].tags).c_str());
  }
}

void RandControl_Client::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Client::SerializeXMLRead(element);
  if (!element) return;
  // Without its own element the fields stay as they are.
  const tinyxml2::XMLElement* own = element->FirstChildElement("RandControl");
  if (!own) return;
  // An element of its own without attributes sends the reader to the entity's element for both
  // values; the limits still come from the own element.
  const tinyxml2::XMLElement* from = own->FirstAttribute() ? own : element;
  if (const char* text = from->Attribute("required")) tags = Tags_ParseList(text);
  ReadExternal(from, external);
  const tinyxml2::XMLElement* list = own->FirstChildElement("Limits");
  if (!list) return;
  // The count restarts only once a list is found, so the list replaces the earlier limits instead
  // of adding to them.
  limitCount = 0;
  bool warned = false;
  for (const tinyxml2::XMLElement* l = list->FirstChildElement(); l; l = l->NextSiblingElement()) {
    if (limitCount >= kLimitCount) {
      if (!warned)
        g_Logger.Printf("[Warning] RandControl_Client::SerializeXMLRead() %s (%u) has more than %d limits, "
                        "keeping the first %d\n",
                        templateName, id, kLimitCount, kLimitCount);
      warned = true;
      continue;
    }
    // The slot is not cleared first: a missing or malformed number keeps what the slot held.
    sLimit& slot = limits[limitCount++];
    l->QueryIntAttribute("min", &slot.minimum);
    l->QueryIntAttribute("max", &slot.maximum);
    if (const char* text = l->Attribute("tags")) slot.tags = Tags_ParseList(text);
  }
}

// Order is not kept. Removing index 0 of A, B, C leaves C, B; removing the last one just lowers
// the count.
void RandControl_Client::RemoveLimit(int32_t index) {
  if (index < 0 || index >= limitCount) return;
  // The last limit moves into the slot; its own slot keeps its values, shown
  // again when a limit is added there.
  limits[index] = limits[limitCount - 1];
  --limitCount;
}

bool RandControl_Client::AddLimit() {
  if (limitCount >= kLimitCount) return false;
  ++limitCount;
  return true;
}

bool RandControl_Client::DrawEditorProperties() {
  bool changed = Entity_Client::DrawEditorProperties();
  if (!external) {
    changed |= Tags_EditSet("> Tags", &tags, true);
    ImGuiGlue_BeginGroupPanel("Subtile Count Limits", ImVec2(200.0f, 0.0f));
    ImGui::PushItemWidth(200.0f);
    for (int32_t i = 0; i < limitCount; ++i) {
      // The rows share their labels, so the index keeps their ImGui ids apart.
      ImGui::PushID(i);
      changed |= Tags_EditSet("> Limit", &limits[i].tags, true);
      if (ImGui::BeginPopupContextItem("Remove ?")) {
        if (ImGui::Button("Remove ?")) {
          RemoveLimit(i);
          changed = true;
          ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
      }
      // Removing the last row leaves i equal to limitCount, with nothing more to draw. After
      // removing an earlier row, these fields already show the limit that moved in.
      if (i < limitCount) {
        changed |= ImGui::InputInt("Min", &limits[i].minimum, 1, 100);
        changed |= ImGui::InputInt("Max", &limits[i].maximum, 1, 100);
      }
      ImGui::PopID();
    }
    ImGui::PopItemWidth();
    if (limitCount < kLimitCount && ImGui::Button(" + Add Limit")) changed |= AddLimit();
    ImGuiGlue_EndGroupPanel();
  }
  bool isExternal = external != 0;
  if (ImGui::Checkbox("Is external constraint", &isExternal)) {
    external = isExternal;
    changed = true;
  }
  // The hover test refers to the item drawn last, so it must directly follow the checkbox.
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("When set to true, this object must fall outside parent tile and won't influence tile AABB");
  return changed;
}
