// The editor's property panels: one base panel for every entity and the
// rows of the classes with settings of their own. Each writes straight into
// the client entity and reports a change; the editor turns that into an undo
// step once no widget is held, so a drag over many frames is one step.
// Typed values are clamped like dragged ones: a map never stores what the
// widgets would refuse.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/editor/editor.h"
#include "client/entities/decal_client.h"
#include "client/entities/entity_client.h"
#include "client/entities/envparticles_client.h"
#include "client/entities/human_client.h"
#include "client/entities/light_client.h"
#include "client/entities/sniperposition_client.h"
#include "client/entities/soundemitter_client.h"
#include "client/entities/soundshader_client.h"
#include "client/entities/trigger_client.h"
#include "client/entities/waypoints_client.h"
#include "client/gui/imguiglue.h"
#include "client/scene/particlesystem.h"
#include "client/sound/soundmanager.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/entitytype/entitytype.h"
#include "common/objectlibrary/objectlibrary.h"

namespace {
// Draws an entity's settings as ImGui widgets and returns true when one of them altered the
// entity. Except for the sound shader, which draws just its effect list, each class first runs
// Entity_Client::DrawEditorProperties for the shared rows and adds its own below. The helpers do
// the common work: Label builds a widget name with a fixed id, Mark records the widget just
// submitted, and TreeNode opens a section that needs a matching TreePop. Rows are built from the
// entity's present values at each draw, so a box ticked in one row can decide at once which rows
// follow it.
constexpr ImGuiTreeNodeFlags kOpen = ImGuiTreeNodeFlags_DefaultOpen;
constexpr ImGuiSliderFlags kClamp = ImGuiSliderFlags_AlwaysClamp;

// "<localised text>###<id>": the widget keeps its id whatever the language.
const char* Label(const char* id) {
  // Four buffers are used in turn, so a returned label stays intact for the next three calls and
  // is overwritten by the fourth. Use it at once or within one widget's code; never store it.
  static char buffers[4][192];
  static int32_t next = 0;
  char* out = buffers[next];
  // The mask wraps the index from 3 back to 0, which works because the number of buffers is a
  // power of two.
  next = (next + 1) & 3;
  // ImGui hashes just the part from "###" on, so a translated text does not change the widget's
  // identity or lose its open or active state.
  snprintf(out, sizeof(buffers[0]), "%s###%s", Editor_Text(id), id);
  return out;
}

void Help(const char* tipId) { ImGuiGlue_HelpTooltip(Editor_Text(tipId), true); }

// The widget just drawn, recorded under its id for scripted input.
bool Mark(bool changed, const char* id) {
  // The widget is drawn while the caller's arguments are evaluated, so by this point it is ImGui's
  // last item. Wrapping the widget call directly in Mark keeps that order.
  Editor_RecordWidget(id);
  return changed;
}

// Returns whether the section is open. When it is, the caller must end with ImGui::TreePop; when
// it is closed, TreePop must not be called.
bool TreeNode(const char* id) { return ImGui::TreeNodeEx(Label(id), kOpen); }

// Bridges a byte flag to ImGui's bool. The byte is written on a click alone, so a stored value
// such as 2 shows as ticked and stays 2 until someone toggles the box.
bool Checkbox(const char* id, uint8_t* flag) {
  bool on = *flag != 0;
  if (!Mark(ImGui::Checkbox(Label(id), &on), id)) return false;
  *flag = on;
  return true;
}
}  // namespace

// ---------------------------------------------------------------------------
// The base panel

bool Entity_Client::DrawEditorProperties() {
  // A collapsed section returns false, which means no change here; derived panels still go on to
  // draw their own rows.
  if (!TreeNode("@ed_properties_basic")) return false;
  bool changed = false;
  const EntityType* type = GetEntityType();
  ImGui::TextDisabled("Type=%s, ID=%u", type && type->name ? type->name : "", id);

  // The widgets edit copies, so the entity's transform changes through SetTransform alone and a
  // refused edit simply disappears with the copies.
  Vector3 origin = position;
  Vector3 angles = GetRotation().GetEulerAnglesDegrees();
  float newScale = scale;
  // Each result is kept in a variable of its own, since joining the calls with || would skip
  // drawing the later widgets after the first change.
  const bool moved =
      Mark(ImGui::DragFloat3(Label("@ed_origin"), &origin.x, 0.01f, 0.0f, 0.0f, "%.2f"), "@ed_origin");
  const bool turned =
      Mark(ImGui::DragFloat3(Label("@ed_rotation"), &angles.x, 0.5f, 0.0f, 0.0f, "%.2f"), "@ed_rotation");
  Help("@ed_rotation_ttip");
  const bool scaled = Mark(ImGui::SliderFloat("scale", &newScale, 0.1f, 10.0f, "%.2f", kClamp), "scale");
  // A drag field with both limits at zero has no range, so a typed value can be infinite or not a
  // number. One such component drops the whole edit of this frame.
  if ((moved || turned || scaled) && std::isfinite(origin.x) && std::isfinite(origin.y) &&
      std::isfinite(origin.z) && std::isfinite(angles.x) && std::isfinite(angles.y) && std::isfinite(angles.z)) {
    // Rebuilt only when the angles were edited, so moving never drifts the rotation.
    Matrix3 r = GetRotation();
    if (turned) r.SetFromEulerAngles(angles);
    // Clamping again here also covers a scale the slider did not touch: an entity stored at 12
    // becomes 10 as soon as it is moved.
    SetTransform(std::min(std::max(newScale, 0.1f), 10.0f), origin, r);
    changed = true;
  }
  // The |= operator evaluates its right side whatever the left holds, so the checkbox is drawn
  // even when the transform has already changed.
  changed |= Mark(ImGui::Checkbox(Label("@ed_autoheight"), &editorAutoHeight), "@ed_autoheight");
  Help("@ed_autoheight_ttip");

  // What the template decides, shown but not editable.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.4f);
  // The disabled flag blocks input and the lowered alpha shows it. Both pushes must be undone
  // after the group, in reverse order, or the rest of the window would be dimmed and locked too.
  ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
  // Grouping turns the read-only boxes into one item, which lets a single hover test below serve
  // them all.
  ImGui::BeginGroup();
  const uint32_t flags = GetPhysicsFlags();
  const struct {
    const char* label;
    uint32_t bit;
  } bits[] = {{"mblock", 4u}, {"vblock", 8u}, {"cover", 0x10u}, {"solid", 2u}};
  for (int32_t i = 0; i < 4; ++i) {
    if (i > 0) ImGui::SameLine();
    // A local copy feeds the box, so nothing can flow back to the entity. With flags of 0x0A,
    // "vblock" (8) and "solid" (2) are ticked and the other two are not.
    bool on = (flags & bits[i].bit) != 0;
    Mark(ImGui::Checkbox(bits[i].label, &on), bits[i].label);
  }
  const Entity_Template* t = entityTemplate;
  bool physics = t && t->physicsEnabled;
  Mark(ImGui::Checkbox("physics", &physics), "physics");
  // True only when a template exists, which is why the damage kind below can be read through t
  // without another null test.
  bool breakable = t && t->breakable.breakable;
  const char* destruct = "destruct: none";
  if (breakable)
    destruct = t->breakable.breakOnDamage == 0   ? "destruct: bullet"
               : t->breakable.breakOnDamage == 1 ? "destruct: grenade"
                                                 : "destruct: explosive";
  // The visible text depends on the damage kind, so the widget is recorded under the constant name
  // "destruct" instead.
  Mark(ImGui::Checkbox(destruct, &breakable), "destruct");
  ImGui::EndGroup();
  ImGui::PopItemFlag();
  ImGui::PopStyleVar();
  // The group was closed while the disabled flag was still set, so a plain hover test would report
  // false; the extra flag lets the tooltip appear.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("read-only, change from template entity");

  // The section is tried only for a list with entries, so an entity without targets shows no empty
  // heading.
  if (!targets.IsEmpty() && TreeNode("@ed_targets")) {
    for (int32_t i = 0; i < targets.Count(); ++i) {
      // A deleted target keeps its id (the save drops it) but gets no row.
      const Entity_Client* target = Editor_FindEntity(targets[i]);
      if (!target) continue;
      // Every row has a button named "X"; the row index on the id stack keeps them apart.
      ImGui::PushID(i);
      ImGui::Text("%s (%u)", target->templateName ? target->templateName : "", target->id);
      ImGui::SameLine();
      const bool remove = Mark(ImGui::Button("X"), "target X");
      ImGui::PopID();
      // Removal waits until PopID has run, so the id stack is balanced when the loop is left.
      if (remove) {
        targets.RemoveAt(i);
        changed = true;
        // The later targets have moved down one place, so the loop stops here. The remaining rows
        // are missing for this draw and return with the next.
        break;
      }
    }
    ImGui::TreePop();
  }
  ImGui::TreePop();
  return changed;
}

// ---------------------------------------------------------------------------
// Sound shader zone: the effect list only

namespace {
// Holds the sorted rows and the view state of the effect list. Refresh must run before entries is
// read in a draw, because the pointers belong to the sound manager's definitions.
struct sEffectList {
  // Taken anew at each drawing, never kept: the definitions go and come
  // again with the sound system (data reloaded for a mod), often as many.
  Array<const SoundManager::sEffectDef*> entries;
  ImGuiTextFilter filter;  // shared by every sound shader for the run
  bool scrolled = false;   // the selected entry was brought into view once

  void Refresh() {
    entries.Clear();
    for (const auto& entry : SoundManager::s_EffectDefinitions)
      if (entry.second && entry.second->id) entries.Add(entry.second);
    // File order; equal positions of different files by name, so the list never shuffles.
    std::sort(entries.begin(), entries.end(), [](const SoundManager::sEffectDef* a, const SoundManager::sEffectDef* b) {
      // Comparing the index first and the id second gives a full order: two effects at index 3
      // named "cave" and "hall" appear in that order each time, whatever order the map yields them
      // in.
      return a->index != b->index ? a->index < b->index : strcmp(a->id, b->id) < 0;
    });
  }
};
// One list serves all sound shader panels, so a filter typed for one entity still applies when
// another is shown.
sEffectList s_EffectList;

// Plays a random weapon sound through the given effect, so a click in the list lets the mapper
// hear it. It stays silent when no fire sound was picked, its definition is gone or its name is
// empty.
void PlayEffectPreview(const sHashedString& effect) {
  const uint32_t fire = SoundManager::PickRandomFireSound();
  const auto found = SoundManager::s_Definitions.find(fire);
  if (fire == 0 || found == SoundManager::s_Definitions.end() || !found->second.name[0]) return;
  const sHashedString sound(found->second.name);
  SoundManager::sPlayParams params;
  params.effect = &effect;
  SoundManager::Play(sound, 0, 0, params, nullptr);
}
}  // namespace

bool SoundShader_Client::DrawEditorProperties() {
  if (!TreeNode("@ed_properties_soundefx")) return false;
  bool changed = false;
  sEffectList& list = s_EffectList;
  // Runs after the section is known to be open, so a collapsed panel does no sorting.
  list.Refresh();
  ImGui::TextUnformatted(Editor_Text("@ed_effect"));
  ImGui::BeginChild("##effect", ImVec2(0.0f, 250.0f), true);
  for (const SoundManager::sEffectDef* def : list.entries) {
    if (!list.filter.PassFilter(def->id)) continue;
    // The entity's effect is compared by hash, not by pointer or text, so the selection survives
    // definitions being loaded anew.
    const bool selected = Utils::HashName(def->id) == effectId.hash;
    if (Mark(ImGui::Selectable(def->id, selected), def->id)) {
      effectId.Set(def->id, true);
      // The new effect must be set first, because the preview is given the entity's own effectId.
      PlayEffectPreview(effectId);
      changed = true;
    }
    if (selected && !list.scrolled) {
      // Centres the selected row in the child window. After the first time the flag stops it,
      // since repeating this at each draw would undo the user's own scrolling.
      ImGui::SetScrollHereY(0.5f);
      list.scrolled = true;
    }
  }
  // ImGui requires EndChild whatever BeginChild returned, so it stands outside any condition.
  ImGui::EndChild();
  // Drawn below the list it filters, so new text takes effect at the next draw. Filtering is not
  // an edit and leaves the result alone.
  ImGuiGlue_FilterBox(&list.filter, ImGui::GetContentRegionAvail().x);
  ImGui::TreePop();
  return changed;
}

// ---------------------------------------------------------------------------
// Light

bool Light_Client::DrawEditorProperties() {
  // A change in the base panel also counts as an edit of the light, so a move alone reaches the
  // refresh at the end.
  bool edited = Entity_Client::DrawEditorProperties();
  ImGui::Separator();
  if (TreeNode("@ed_properties_light")) {
    // The widgets write into base; the copy into current happens once, after all the rows.
    sParams& p = base;
    // Point and spot lights have a reach, so only they get the radius and the limit rows.
    const bool ranged = p.type == sParams::TYPE_POINT || p.type == sParams::TYPE_SPOT;
    if (ranged)
      edited |= Mark(ImGui::DragFloat(Label("@ed_lightradius"), &p.radiusMeters, 0.1f, 0.25f, 20.0f, "%.3f", kClamp),
                     "@ed_lightradius");
    if (p.type == sParams::TYPE_SPOT)
      edited |= Mark(ImGui::DragFloat(Label("@ed_lightangle"), &p.angleDegrees, 0.1f, 5.0f, 75.0f, "%.3f", kClamp),
                     "@ed_lightangle");
    edited |= Mark(
        ImGui::DragFloat(Label("@ed_lightintensity"), &p.colorMultiplier, 0.01f, 0.05f, 6.0f, "%.3f", kClamp),
        "@ed_lightintensity");
    const ImGuiColorEditFlags noAlpha = ImGuiColorEditFlags_NoAlpha;
    if (p.type != sParams::TYPE_AMBIENTAL) {
      edited |= Mark(ImGui::ColorEdit3(Label("@ed_color"), p.color, noAlpha), "@ed_color");
      Help("@ed_color_ttip");
    } else {
      // The sky's colour from above and the ground's from below.
      const char* sides[2] = {"Up", "Not Up"};
      float* colours[2] = {p.color, p.color2};
      for (int32_t i = 0; i < 2; ++i) {
        char text[16];
        snprintf(text, sizeof(text), "%s %s", Editor_Text("@ed_color"), sides[i]);
        char label[48];
        // The text is cut to 15 characters and the suffix takes 11, so 26 fit easily into 48 and
        // the id is never truncated.
        snprintf(label, sizeof(label), "%s###ambient%d", text, i);
        edited |= Mark(ImGui::ColorEdit3(label, colours[i], noAlpha), i == 0 ? "@ed_color Up" : "@ed_color Not Up");
        Help("@ed_color_ttip");
      }
      edited |= Checkbox("@ed_lightindoors", &indoor);
    }
    if (ranged) {
      const char* kinds[3] = {"None", "Box", "Shadow"};
      for (int32_t k = 0; k < 3; ++k) {
        if (k > 0) ImGui::SameLine();
        // A radio button also reports a click on the choice that is already active. The second
        // test keeps such a click from counting as a change, while Mark still records the button.
        if (Mark(ImGui::RadioButton(kinds[k], p.limitType == k), kinds[k]) && p.limitType != k) {
          p.limitType = k;
          edited = true;
        }
      }
      // Tested after the buttons, so choosing "Box" shows the limit fields in the same frame.
      if (p.limitType == sParams::LIMIT_BOX) {
        // DragFloat4 needs four floats in a row, so the separate members are gathered here and
        // written back in the same order on a change.
        float limits[4] = {p.limitX, p.limitXNeg, p.limitY, p.limitYNeg};
        if (Mark(ImGui::DragFloat4(Label("@ed_lightlimits"), limits, 0.15f, 0.01f, 50.0f, "%.3f", kClamp),
                 "@ed_lightlimits")) {
          p.limitX = limits[0];
          p.limitXNeg = limits[1];
          p.limitY = limits[2];
          p.limitYNeg = limits[3];
          edited = true;
        }
        // Attaches to the last item, the limit field, and opens on a right click there. Nothing
        // else may be submitted between the field and this call.
        if (ImGui::BeginPopupContextItem("LimitPopupMenu")) {
          if (ImGui::Button(Label("@ed_lightlimits_auto"))) {
            for (int32_t side = 0; side < 4; ++side) ProbeLimitDistance(side);
            edited = true;
          }
          const char* sideIds[4] = {"@ed_lightlimits_left", "@ed_lightlimits_right", "@ed_lightlimits_up",
                                    "@ed_lightlimits_down"};
          for (int32_t side = 0; side < 4; ++side)
            if (ImGui::Button(Label(sideIds[side]))) {
              ProbeLimitDistance(side);
              edited = true;
            }
          if (ImGui::Button(Label("@ed_lightlimits_none"))) {
            // Gives all four sides the value that stands for a probe without a hit.
            p.limitX = p.limitXNeg = p.limitY = p.limitYNeg = kProbeNothingHit;
            edited = true;
          }
          ImGui::EndPopup();
        }
        Help("@ed_lightlimits_ttip");
      }
    }
    edited |= Checkbox("@ed_lightdisabled", &disabled);
    if (edited) {
      // Any edit so far, including one in the base panel, carries the disabled flag over to
      // startDisabled while this section is open.
      startDisabled = disabled;
      changed = 1;
    }
    ImGui::TreePop();
  }
  if (edited) {
    // Stands outside the section so that base panel edits are covered when the light rows are
    // collapsed. The copy comes before UpdateClusterState, so the update finds current already
    // equal to base.
    current = base;
    UpdateClusterState();
  }
  // Sets the member flag without ever clearing it here, so an earlier change is not lost on a draw
  // without edits.
  changed |= uint8_t(edited);
  return edited;
}

// ---------------------------------------------------------------------------
// Ambient particles

bool EnvParticles_Client::DrawEditorProperties() {
  bool changed = Entity_Client::DrawEditorProperties();
  if (!TreeNode("@ed_properties_particle")) return changed;
  // The emitter has no target point of its own: the system's template says where it sprays.
  ImGui::Separator();
  // Without a system there is no template to edit, and just the emitter update remains.
  if (ParticleSystem* system = GetSystem()) changed |= ParticleSystem::DrawTemplateEditor(system);
  // Runs at each draw with the section open, whether or not something was edited.
  UpdateEmitter();
  ImGui::TreePop();
  return changed;
}

// ---------------------------------------------------------------------------
// Decal

bool Decal_Client::DrawEditorProperties() {
  bool changed = Entity_Client::DrawEditorProperties();
  if (!TreeNode("@ed_properties_decal")) return changed;
  // ImGui rounds the value to the shown format, so sizes are stored in steps of about 0.1 between
  // 0.1 and 2.
  if (Mark(ImGui::SliderFloat(Label("@ed_decalsize"), &size, 0.1f, 2.0f, "%.1f", kClamp), "@ed_decalsize")) {
    // The bounds follow the texture's shape: the longer side gets the size.
    UpdateClusterState();
    changed = true;
  }
  ImGui::TreePop();
  return changed;
}

// ---------------------------------------------------------------------------
// Human

bool Human_Client::DrawEditorProperties() {
  bool changed = Entity_Client::DrawEditorProperties();
  const Human_Template* t = GetHumanTemplate();
  if (!t) return changed;
  ImGui::Separator();
  // The template's type decides which rows exist; the values themselves belong to this entity.
  switch (t->type) {
    case HUMAN_CIVILIAN:
      changed |= Mark(ImGui::SliderFloat(Label("@ed_roamRange"), &roamRange, 0.0f, 100.0f, "%.1fm", kClamp),
                      "@ed_roamRange");
      Help("@ed_roamRange_ttip");
      break;
    case HUMAN_BADGUY:
      // Leaves the switch when collapsed, which also skips the TreePop that only an open section
      // may have.
      if (!TreeNode("@ed_properties_traits")) break;
      changed |= Mark(ImGui::DragFloat(Label("@ed_trait_investigateMaxDistance"), &traits.investigateMaxDistanceMeters,
                                       1.0f, 0.0f, 100.0f, "%.1fm", kClamp),
                      "@ed_trait_investigateMaxDistance");
      changed |= Mark(ImGui::SliderFloat(Label("@ed_trait_chanceToInvestigate"), &traits.chanceToInvestigate, 0.0f,
                                         1.0f, "%.2f", kClamp),
                      "@ed_trait_chanceToInvestigate");
      changed |= Mark(ImGui::SliderFloat(Label("@ed_trait_chanceToAmbush"), &traits.chanceToAmbush, 0.0f, 1.0f,
                                         "%.2f", kClamp),
                      "@ed_trait_chanceToAmbush");
      changed |= Mark(ImGui::SliderFloat(Label("@ed_trait_chanceToBlindFire"), &traits.chanceToBlindFire, 0.0f, 1.0f,
                                         "%.2f", kClamp),
                      "@ed_trait_chanceToBlindFire");
      // The template test comes first, so the field is drawn for executioners alone.
      if (t->executioner &&
          Mark(ImGui::InputInt(Label("@ed_trait_execution_stoptime"), &traits.executionCooldownMs, 100, 1000),
               "@ed_trait_execution_stoptime")) {
        // InputInt has no range of its own, so a typed -100 is raised to 0 here.
        traits.executionCooldownMs = std::max(traits.executionCooldownMs, 0);
        changed = true;
      }
      ImGui::TreePop();
      break;
    case HUMAN_GOODGUY:
      if (!t->isVIP) break;
      changed |= Mark(ImGui::Checkbox(Label("@ed_rescueVIP"), &needsRescue), "@ed_rescueVIP");
      Help("@ed_rescueVIP_ttip");
      break;
    default:  // hostages and the rescued: nothing more
      break;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// Sniper position

bool SniperPosition_Client::DrawEditorProperties() {
  bool changed = Entity_Client::DrawEditorProperties();
  // One buffer serves every sniper position. That works because it is filled again from the entity
  // whenever the field is not being edited.
  static char typed[32];
  const char* label = Label("@ed_sniper_firearm");
  // The field follows the entity until someone types into it.
  if (ImGui::GetActiveID() != ImGui::GetID(label)) snprintf(typed, sizeof(typed), "%s", firearmName.GetText());
  // Returns true on Enter alone, so half-typed names never reach the entity. The buffer holds 31
  // characters and the terminator.
  if (Mark(ImGui::InputText(label, typed, sizeof(typed), ImGuiInputTextFlags_EnterReturnsTrue),
           "@ed_sniper_firearm")) {
    firearmName.Set(typed, true);
    changed = true;
  }
  changed |= Mark(ImGui::SliderFloat(Label("@ed_sniper_distance"), &aimDistance, 5.0f, 100.0f, "%.1f", kClamp),
                  "@ed_sniper_distance");
  changed |=
      Mark(ImGui::SliderFloat(Label("@ed_sniper_fov"), &aimFOV, 5.0f, 90.0f, "%.1f", kClamp), "@ed_sniper_fov");
  return changed;
}

// ---------------------------------------------------------------------------
// Waypoints

bool Waypoints_Client::DrawEditorProperties() {
  bool changed = Entity_Client::DrawEditorProperties();
  // The waits run parallel to the points, so a path whose two counts differ gets no editor.
  // TreeNode comes last, so these early returns never leave a section open.
  if (path.Count() == 0 || path.waits.count != path.Count() || !TreeNode("@ed_properties_waypoints")) return changed;
  // The point picked in the editor (1-based), else the first.
  int32_t point = selectionValue > 0 ? int32_t(selectionValue) - 1 : 0;
  // A selection beyond the end falls back to the last point: with 3 points, a picked 5 gives index
  // 4 and is lowered to 2.
  point = std::min(point, path.Count() - 1);
  // DragInt needs a full int, so the stored wait is widened here and narrowed again after the
  // edit; the limit of 10000 fits 16 bits.
  int32_t wait = path.waits[point];
  if (Mark(ImGui::DragInt(Label("@ed_waypoints_time"), &wait, 10.0f, 0, 10000, "%d", kClamp), "@ed_waypoints_time")) {
    path.waits[point] = uint16_t(std::min(std::max(wait, 0), 10000));
    changed = true;
  }
  ImGui::TreePop();
  return changed;
}

// ---------------------------------------------------------------------------
// Sound emitter

namespace {
constexpr float kMaxAttenuationDistance = 1e10f;
// The position in this table is the stored trigger value, so the order must not change.
const char* const kPlayConditions[4] = {"Always", "Only before combat", "Only after combat", "Never"};
}  // namespace

bool SoundEmitter_Client::DrawEditorProperties() {
  bool changed = Entity_Client::DrawEditorProperties();
  if (!TreeNode("@ed_properties_sound")) return changed;
  // References, so the fields edit the entity's sound directly and each can correct the other
  // below.
  float& lo = sound.minAttenuationDistance;
  float& hi = sound.maxAttenuationDistance;
  auto distance = [](const char* id, float* value) {
    return Mark(ImGui::DragFloat(Label(id), value, 0.1f, 0.0f, kMaxAttenuationDistance, "%.1f", kClamp), id);
  };
  if (distance("@ed_sound_minattenuationdistance", &lo)) {
    // Keeps the minimum no greater than the maximum by moving the other end: raising the minimum
    // to 30 with a maximum of 20 makes both 30.
    hi = std::max(hi, lo);
    changed = true;
  }
  if (distance("@ed_sound_maxattenuationdistance", &hi)) {
    // The same rule from the other side: a maximum lowered to 5 pulls a minimum of 30 down to 5.
    lo = std::min(lo, hi);
    changed = true;
  }
  const SoundEmitter_Template* t = EmitterTemplate();
  int32_t own = t ? t->trigger : 0;
  // The template's value indexes the name table, so anything outside 0 to 3 is shown as the first
  // entry.
  if (own < 0 || own > 3) own = 0;
  char preview[64];
  // A trigger outside 0 to 3 means that the template decides; the preview then names what the
  // template would choose.
  if (trigger < 0 || trigger > 3)
    snprintf(preview, sizeof(preview), "Default( %s )", kPlayConditions[own]);
  else
    snprintf(preview, sizeof(preview), "%s", kPlayConditions[trigger]);
  if (ImGui::BeginCombo("Play", preview)) {
    char item[64];
    // The text varies with the template, so a fixed id after "###" keeps the row's identity.
    snprintf(item, sizeof(item), "Default( %s )###default", kPlayConditions[own]);
    if (ImGui::Selectable(item, trigger == -1)) {
      trigger = -1;
      changed = true;
    }
    for (int32_t c = 0; c < 4; ++c)
      if (Mark(ImGui::Selectable(kPlayConditions[c], trigger == c), kPlayConditions[c])) {
        trigger = c;
        changed = true;
      }
    ImGui::EndCombo();
  }
  Editor_RecordWidget("Play");
  ImGui::TreePop();
  return changed;
}

// ---------------------------------------------------------------------------
// Trigger

namespace {
// Every BadGuy template, in catalogue order.
void BadGuyTemplates(Array<Entity_Template*>& out) {
  out.Clear();
  if (!g_ObjectLibrary) return;
  g_ObjectLibrary->entities.ForEach([&out](Entity_Template* t) {
    // The exact type test must come first, since it is what makes the cast to Human_Template
    // valid.
    if (t->GetEntityType() == Human_Template::s_EntityType && static_cast<Human_Template*>(t)->type == HUMAN_BADGUY)
      out.Add(t);
  });
  std::sort(out.begin(), out.end(), [](const Entity_Template* a, const Entity_Template* b) { return a->index < b->index; });
}
}  // namespace

bool Trigger_Client::DrawEditorProperties() {
  bool changed = Entity_Client::DrawEditorProperties();
  ImGui::Separator();
  ImGui::TextUnformatted("Trigger");
  ImGui::Indent();
  const struct {
    const char* label;
    uint32_t bit;
  } kConditions[] = {{"when the map starts", Trigger_Template::ON_MAP_START},
                     {"when a goodguy enters area", Trigger_Template::ON_AREA_REACHED},
                     {"when alarm is sounded", Trigger_Template::ON_ALARM},
                     {"when VIP is rescued or arrested", Trigger_Template::ON_RESCUE},
                     {"when combat starts", Trigger_Template::ON_COMBAT_START}};
  for (const auto& c : kConditions) {
    // CheckboxFlags flips one bit in this copy and keeps the others, so the conditions can be
    // combined freely.
    unsigned int bits = conditions;
    if (Mark(ImGui::CheckboxFlags(c.label, &bits, c.bit), c.label)) {
      conditions = bits;
      changed = true;
    }
  }
  ImGui::Unindent();
  if (conditions & Trigger_Template::ON_AREA_REACHED) {
    // An area trigger needs a usable radius, so ticking the condition gives it 1 in the same draw.
    // The report of a change can therefore come without a radius widget having been touched.
    if (radius < 0.1f) {
      radius = 1.0f;
      changed = true;
    }
    changed |= Mark(ImGui::DragFloat("Trigger radius", &radius, 0.2f, 0.1f, 15.0f, "%.3f", kClamp), "Trigger radius");
  } else if (radius > 0.1f) {
    // Without the area condition the radius is cleared. A radius of 6 is thus not remembered:
    // switching the condition off and on again ends at 1.
    radius = 0.0f;
    changed = true;
  }

  ImGui::TextUnformatted("Effects");
  ImGuiGlue_HelpTooltip(
      "To spawn or control enemies, add a waypoint path as a target for this trigger, and choose enemy types to "
      "spawn and their numbers\nTo turn lights on, add them as target and make them disabled by default\nTo play "
      "sounds, target a sound emitter",
      true);
  bool light = false, emitter = false, path = false, human = false;
  for (uint32_t targetId : targets) {
    const Entity_Client* e = Editor_FindEntity(targetId);
    // Ids of deleted entities may still be in the list, and they add nothing to the hints below.
    if (!e) continue;
    light |= e->IsOfType(Light_Client::s_EntityType);
    emitter |= e->IsOfType(SoundEmitter_Client::s_EntityType);
    path |= e->IsOfType(Waypoints_Client::s_EntityType);
    human |= e->IsOfType(Human_Client::s_EntityType);
  }
  ImGui::Indent();
  if (light) ImGui::TextUnformatted("Will toggle linked lights");
  if (emitter) ImGui::TextUnformatted("Will toggle linked sound emitters");
  if (path) {
    if (human) ImGui::TextUnformatted("Will send targeted enemies on linked path");
    ImGui::TextUnformatted("Will spawn enemies on linked path, starting around path entity");
    ImGui::Indent();
    Array<Entity_Template*> enemies;
    // The list is collected and sorted at each draw with a linked path, so it follows the loaded
    // library.
    BadGuyTemplates(enemies);
    for (int32_t j = 0; j < Trigger_Template::kMaxSpawns; ++j) {
      // Rows appear one at a time: with the first two templates set, a third row is offered.
      // Clearing an earlier one hides those behind it without erasing them.
      if (j > 0 && !spawnTemplates[j - 1]) break;
      // The rows share the labels "Enemy" and "#", so the slot number has to tell them apart.
      ImGui::PushID(j);
      const char* preview = spawnTemplates[j] ? NameText(spawnTemplates[j]->name) : "-";
      ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.6f);
      if (ImGui::BeginCombo("Enemy", preview)) {
        if (ImGui::Selectable("-", !spawnTemplates[j])) {
          spawnTemplates[j] = nullptr;
          changed = true;
        }
        for (Entity_Template* t : enemies) {
          const bool selected = t == spawnTemplates[j];
          if (Mark(ImGui::Selectable(NameText(t->name), selected), NameText(t->name))) {
            spawnTemplates[j] = t;
            // A newly chosen enemy with a count of 0 would spawn nothing, so it starts at 1; a
            // count already set is kept.
            if (spawnNumbers[j] == 0) spawnNumbers[j] = 1;
            changed = true;
          }
          if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
      }
      Editor_RecordWidget("Enemy");
      ImGui::SameLine();
      ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
      if (Mark(ImGui::InputInt("#", &spawnNumbers[j], 1, 100), "#")) {
        // InputInt accepts negative numbers, so the count is held at 0 or more here.
        spawnNumbers[j] = std::max(spawnNumbers[j], 0);
        changed = true;
      }
      ImGui::PopID();
    }
    ImGui::Unindent();
  }
  ImGui::Unindent();

  // There is no separate switch: a noise radius above 0 is what turns the noise on. Unticking
  // stores 0, so ticking again starts from 1.
  bool noise = noiseRadius > 0.0f;
  if (Mark(ImGui::Checkbox("Make noise", &noise), "Make noise")) {
    noiseRadius = noise ? 1.0f : 0.0f;
    changed = true;
  }
  if (noiseRadius > 0.0f) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80.0f);
    // The lower limit of 0.1 keeps a drag from reaching 0, which would switch the noise off and
    // hide this row in the user's hand.
    changed |= Mark(ImGui::DragFloat("Radius", &noiseRadius, 0.3f, 0.1f, 200.0f, "%.3f", kClamp), "Radius");
    changed |= Mark(ImGui::Checkbox("Noise is just suspicious", &noiseSuspicion), "Noise is just suspicious");
    ImGuiGlue_HelpTooltip(
        "Suspicious noises do not trigger enemy combat behavior (ex: doors, trooper jumps, window breaking)", true);
    ImGui::SameLine();
    changed |= Mark(ImGui::Checkbox("draw circle", &noiseMakesCircle), "draw circle");
    ImGui::TextUnformatted("Will make a noise at trigger location, with given radius");
  }
  return changed;
}
