// The entities panel: entries from the catalogue and the prefab files, the
// tabs' filters, the eyedropper and the panel's widgets. The thumbnail atlas
// is drawn in entitiespanel_atlas.cpp.
#include "client/editor/entitiespanel.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/entities/entity_client.h"
#include "client/gui/imguiglue.h"
#include "client/gui/localizationmanager.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "common/entitytemplates/entitytemplate.h"
#include "common/entitytype/entitytype.h"
#include "core/filemanager.h"
#include "core/modfallback.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/utils.h"
#include "common/objectlibrary/objectlibrary.h"

// The states are static, so the filters, zoom and view of each tab are shared between panel
// objects and survive Clear.
EntitiesPanel::sTabState EntitiesPanel::s_TabStates[kCategoryCount];

namespace {
// Preview entities live outside the game: no id, no collision, not drawn.
using OutsideGameScope = EditorOutsideScope;

// Accepts even a missing template, which the other subtag predicates turn down.
bool AnySubtag(const Entity_Template*) { return true; }
bool BlocksVision(const Entity_Template* t) { return t && (t->physicsFlags & PHYSICS_BLOCKS_VISION); }
bool UsableCover(const Entity_Template* t) { return t && (t->physicsFlags & PHYSICS_USABLE_COVER); }
bool Physics(const Entity_Template* t) { return t && t->physicsEnabled; }
bool OtherSubtag(const Entity_Template* t) {
  return t && !UsableCover(t) && !Physics(t) && !BlocksVision(t);
}

// An index outside the tag table gives an empty string, so callers need no range check of their
// own.
const char* TagText(int32_t tag) { return tag >= 0 && tag < g_EntityTags.Count() ? g_EntityTags[tag].text : ""; }

// Case-insensitive: text begins with prefix.
bool StartsWithNoCase(const char* text, const char* prefix) {
  // An empty prefix matches any text, and a text shorter than the prefix fails. The casts are
  // needed because tolower is undefined for negative char values.
  for (; *prefix; ++prefix, ++text)
    if (!*text || tolower(static_cast<unsigned char>(*text)) != tolower(static_cast<unsigned char>(*prefix)))
      return false;
  return true;
}

// Negative, zero or positive as with strcmp. The loop ends at the first difference or where both
// texts end.
int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = tolower(static_cast<unsigned char>(*a)), cb = tolower(static_cast<unsigned char>(*b));
    if (ca != cb || !ca) return ca - cb;
  }
}

// A localised count line: only "%d" is formatted (the text comes from data),
// anything else is copied as it stands.
void FormatCounts(char* out, size_t size, const char* format, const int32_t* values, int32_t count) {
  // "%d of %d" with the values 12 and 40 gives "12 of 40". "%%" becomes a single percent sign, and
  // a "%d" without a value left is copied literally. The size must be at least 1 to hold the
  // terminator.
  size_t n = 0;
  int32_t used = 0;
  for (const char* p = format; *p && n + 1 < size; ++p) {
    if (p[0] == '%' && p[1] == 'd' && used < count) {
      n += size_t(snprintf(out + n, size - n, "%d", values[used++]));
      // snprintf returns the length it wanted, not what fitted. With size 4 and n at 2, the value
      // 123 raises n to 5, and the clamp to 3 keeps the terminator inside the buffer.
      if (n >= size) n = size - 1;
      ++p;
      continue;
    }
    if (p[0] == '%' && p[1] == '%') ++p;
    out[n++] = *p;
  }
  out[n] = 0;
}

const char* LocalisedOrId(const char* id) {
  return g_LocalizationManager ? g_LocalizationManager->GetTextOrId(id, true) : id;
}

// Without an entity or template the index is 0, so the sort in Init has a value for each entry.
int32_t TemplateIndex(const Entity_Client* e) {
  const Entity_Template* t = e ? e->GetTemplate() : nullptr;
  return t ? t->index : 0;
}

const Entity_Template* TemplateOf(const Entity_Client* e) { return e ? e->GetTemplate() : nullptr; }

// Deletes the head along with the rest of its group, so the caller must not use the pointer
// afterwards.
void DeletePreviewGroup(Entity_Client* head) {
  Array<Entity_Client*> members;
  Editor_GroupMembers(head, members);
  OutsideGameScope scope;
  // All members leave their rings before the first is deleted, so no link leads to freed memory
  // while the others go.
  for (Entity_Client* e : members) {
    e->selectionRing.Leave();
    e->groupRing.Leave();
  }
  for (Entity_Client* e : members) delete e;
}

ImTextureID TextureIdOf(uint32_t texture) {
  if (!texture) return ImTextureID(nullptr);
  return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_TextureManager.GetTexture(texture).glName));
}

ImVec4 SRGBToLinear(uint32_t packed) {
  const Color c = Utils::ColorFromUInt32Linear(packed);
  return ImVec4(c.r, c.g, c.b, c.a);
}

constexpr int32_t kMaxSearchTags = 32;

// The search terms over several texts: an excluding term ("-word") found in
// any of them drops the entry; otherwise one including term must be found in
// one of them (no including term: everything passes).
bool PassesSearch(const ImGuiTextFilter& filter, const char* const* texts, int32_t count) {
  // With the filter "crate,-wood", "Big Crate" passes, "Wood Crate" is dropped and "Barrel" fails
  // for lack of an including term. With "-wood" alone, "Barrel" passes.
  bool anyInclude = false, included = false;
  for (const ImGuiTextFilter::ImGuiTextRange& term : filter.Filters) {
    if (term.empty()) continue;
    const bool exclude = term.b[0] == '-';
    const char* b = exclude ? term.b + 1 : term.b;
    // A lone "-" has no word behind it and is ignored, so the list does not go empty while an
    // excluding term is being typed.
    if (b == term.e) continue;
    bool found = false;
    for (int32_t i = 0; i < count && !found; ++i) found = ImStristr(texts[i], nullptr, b, term.e) != nullptr;
    if (exclude) {
      if (found) return false;
    } else {
      anyInclude = true;
      included |= found;
    }
  }
  return !anyInclude || included;
}

const float kListRowHeights[6] = {64.0f, 48.0f, 32.0f, 24.0f, 16.0f, 12.0f};

// An entry is chosen as the button goes down on it: a click shorter than a
// slow frame, or one followed at once by a click on the map, shows ImGui no
// release over the entry, and the map's click must find the preview there.
bool ChosenByPress() { return ImGui::IsItemClicked(ImGuiMouseButton_Left); }
}  // namespace

const EntitiesPanel::sSubtag EntitiesPanel::s_Subtags[kSubtagCount] = {
    {"<all>", &AnySubtag},     {"blocks vis.", &BlocksVision}, {"cover", &UsableCover},
    {"physics", &Physics},     {"other", &OtherSubtag},
};

EntitiesPanel::~EntitiesPanel() { Clear(); }

void EntitiesPanel::ResetTabStates() {
  for (sTabState& s : s_TabStates) {
    // -1 means that the column count is not known yet; DrawEntries works it out when it first
    // draws the grid.
    s.columns = -1;
    s.listView = false;
    s.filter.Clear();
    // A zero count also makes the next SetTab collect the tab's tags again.
    s.tagCount = 0;
    for (int32_t i = 0; i < kSubtagCount; ++i) s.subtags[i] = i == 0;
  }
  // This tab starts as a list, and the list view never works out a column count. Without a value
  // here Draw would hide its zoom controls. The 5 selects rows 32 high.
  s_TabStates[kSoundTab].columns = 5;
  s_TabStates[kSoundTab].listView = true;
}

// ---------------------------------------------------------------------------
// Entries

void EntitiesPanel::Init() {
  // Without the library the panel stays empty. LoadPrefabs relies on this check, as it uses the
  // library without testing it.
  if (!g_ObjectLibrary) return;
  entryTable.reserve(size_t(g_ObjectLibrary->entities.Count()));
  // The templates the editor shows.
  Array<Entity_Template*> templates;
  g_ObjectLibrary->entities.ForEach([&](Entity_Template* t) {
    if (!t->hideInEditor) templates.Add(t);
  });
  {
    // The scope covers only the creation of the template entities; LoadPrefabs opens its own.
    OutsideGameScope scope;
    for (Entity_Template* t : templates) {
      Entity_Client* e = EntityType::CreateClientInstance(NameText(t->name), false);
      if (!e) continue;
      sEntry* entry = new sEntry;
      entry->firstEntity = e;
      Utils::CopyString(entry->name, sizeof(entry->name), NameText(t->name));
      // The table finds an entry by its first entity, while the array gives the display order.
      // Both hold the same pointer, and Clear deletes it once, through the array.
      entryTable[e] = entry;
      entries.Add(entry);
    }
  }
  // Prefabs are added after the templates. The sort below is stable, so a prefab, which has the
  // index of its head's template, ends up behind that template's own entry.
  LoadPrefabs();
  // In template order before the atlas is made, so that its cells follow the list.
  std::stable_sort(entries.begin(), entries.end(), [](const sEntry* a, const sEntry* b) {
    return TemplateIndex(a->firstEntity) < TemplateIndex(b->firstEntity);
  });
  RenderThumbnails();
}

void EntitiesPanel::LoadPrefabs() {
  if (!g_FileManager) return;
  // Every listed copy, each as itself: a mod's that does not load leaves
  // the game's as it was.
  static constexpr const char* kReader = "EntitiesPanel::LoadPrefabs()";
  Array<FileManager::sIndexEntry*> found;
  ModFallback::ListFiles(kPrefabFolder, ".xml", kReader, found);
  for (const FileManager::sIndexEntry* file : found) {
    if (!file || !file->path) continue;
    char path[FileManager::kMaxPathLength + 3];
    ModFallback::ListedCopy(file->path, path, sizeof(path));
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* root =
        g_FileManager->LoadXML(path, &doc, false) ? doc.FirstChildElement("Prefabs") : nullptr;
    // An unreadable file, or one without a "Prefabs" root, is reported and skipped, and the
    // remaining files still load.
    if (!root) {
      ModFallback::RefusedListed(kReader, file->path);
      continue;
    }
    for (const tinyxml2::XMLElement* prefab = root->FirstChildElement(); prefab;
         prefab = prefab->NextSiblingElement()) {
      Entity_Client* head = nullptr;
      char joined[64] = {};
      {
        OutsideGameScope scope;
        for (const tinyxml2::XMLElement* c = prefab->FirstChildElement(); c; c = c->NextSiblingElement()) {
          const char* templateName = c->Attribute("template");
          // An element with an unknown template is left out, and the rest of the prefab is still
          // built.
          if (!templateName || !g_ObjectLibrary->FindEntity(Utils::HashName(templateName))) continue;
          Entity_Client* e = EntityType::CreateClientInstance(templateName, false);
          if (!e) continue;
          e->SerializeXMLRead(c);
          // The first entity made becomes the head and the later ones join its group ring. That
          // ring is what the filters, the eyedropper and the deletion walk.
          if (!head) {
            head = e;
          } else {
            e->groupRing.Join(head->groupRing.prev);
          }
          // The joined names stop before the 63rd character.
          const size_t used = strlen(joined);
          // The limit of 63 - used counts the terminator, so at most 62 characters are kept.
          // Elements "barrel" and "crate" give "barrel+crate", which serves as the name when the
          // prefab has none.
          snprintf(joined + used, 63 - used, "%s%s", used ? "+" : "", templateName);
        }
      }
      if (!head) continue;
      // The group is joined into a selection ring as well, because Editor::PlaceCopyAtCursor
      // copies the selection ring of the entity it is given.
      Entity_Client::SelectWholeGroup(head);
      sEntry* entry = new sEntry;
      entry->firstEntity = head;
      const char* name = prefab->Attribute("name");
      Utils::CopyString(entry->name, sizeof(entry->name), name ? name : joined);
      entryTable[head] = entry;
      entries.Add(entry);
    }
  }
}

// Deletes the entries with their entities and resets the atlas fields, which leaves the panel
// ready for another Init.
void EntitiesPanel::Clear() {
  for (sEntry* entry : entries) {
    DeletePreviewGroup(entry->firstEntity);
    delete entry;
  }
  entries.Clear();
  entryTable.clear();
  // The texture is released only while the renderer exists; otherwise just the id is forgotten.
  if (atlasTexture && g_GameRenderer) g_TextureManager.Release(atlasTexture);
  atlasTexture = 0;
  atlasWidth = atlasHeight = 0;
}

// Only the first entity of an entry is a key, so another member of a prefab gives null.
EntitiesPanel::sEntry* EntitiesPanel::FindEntry(const Entity_Client* firstEntity) const {
  const auto it = entryTable.find(firstEntity);
  return it == entryTable.end() ? nullptr : it->second;
}

// Returns the first group member that the category accepts, or null. A prefab can therefore appear
// on several tabs, each time represented by a different member.
Entity_Client* EntitiesPanel::MemberInCategory(const sEntry& entry, int32_t category) {
  if (category < 0 || category >= kCategoryCount || !entry.firstEntity) return nullptr;
  CircLinkedList<Entity_Client>* n = &entry.firstEntity->groupRing;
  do {
    if (s_Categories[category].predicate(n->owner)) return n->owner;
    n = n->next;
  } while (n != &entry.firstEntity->groupRing);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Tabs and filtering

void EntitiesPanel::SetTab(int32_t tab) {
  if (tab < 0 || tab >= kCategoryCount) return;
  currentTab = tab;
  sTabState& s = s_TabStates[tab];
  // The tags are collected once per tab and kept until ResetTabStates. A tab on which no tags were
  // found is searched again on each call.
  if (s.tagCount > 0) return;
  bool told = false;
  for (const sEntry* entry : entries) {
    // Only the member that represents the entry on this tab contributes tags, not the whole
    // prefab.
    const Entity_Client* member = MemberInCategory(*entry, tab);
    const Entity_Template* t = TemplateOf(member);
    if (!t) continue;
    for (int32_t tag : t->tags) {
      bool listed = false;
      for (int32_t i = 0; i < s.tagCount && !listed; ++i) listed = s.tags[i].tag == tag;
      if (listed) continue;
      if (s.tagCount >= kMaxTags) {
        // The flag limits the warning to one per call, however many tags are left over.
        if (!told)
          g_Logger.Printf("[Warning] EntitiesPanel: more than %d tags on tab %d, the rest are not listed\n", kMaxTags,
                          tab);
        told = true;
        continue;
      }
      s.tags[s.tagCount].selected = false;
      s.tags[s.tagCount].tag = tag;
      ++s.tagCount;
    }
  }
  // Sorted by text, since DrawTags shows the tags in array order.
  std::sort(s.tags, s.tags + s.tagCount,
            [](const sTabTag& a, const sTabTag& b) { return CompareNoCase(TagText(a.tag), TagText(b.tag)) < 0; });
}

// An entry has to pass the tag, subtag and search filters together. The total counts the entries
// that belong to the tab before filtering. Either pointer may be null when the caller needs only
// the other results.
int32_t EntitiesPanel::CollectShown(Array<sEntry*>* out, int32_t* total) const {
  const sTabState& s = s_TabStates[currentTab];
  bool anyTag = false;
  for (int32_t i = 0; i < s.tagCount; ++i) anyTag |= s.tags[i].selected;
  const bool searching = s.filter.IsActive();
  int32_t shown = 0, counted = 0;
  if (out) out->Clear();
  for (sEntry* entry : entries) {
    const Entity_Client* member = MemberInCategory(*entry, currentTab);
    if (!member) continue;
    ++counted;
    const Entity_Template* t = TemplateOf(member);
    // Tags: a template tag beginning with a selected tag's name.
    if (anyTag) {
      // One match among the selected tags is enough. The comparison is by prefix, so selecting
      // "wood" also keeps an entry tagged "wooden".
      bool found = false;
      for (int32_t i = 0; i < s.tagCount && !found; ++i) {
        if (!s.tags[i].selected) continue;
        const char* prefix = TagText(s.tags[i].tag);
        if (t)
          for (int32_t tag : t->tags)
            if (StartsWithNoCase(TagText(tag), prefix)) {
              found = true;
              break;
            }
      }
      if (!found) continue;
    }
    // Subtags: the object tab's own row.
    if (currentTab == kObjectTab) {
      bool subtag = false;
      // The selected subtags are alternatives too; "<all>" accepts every entry.
      for (int32_t i = 0; i < kSubtagCount && !subtag; ++i) subtag = s.subtags[i] && s_Subtags[i].predicate(t);
      if (!subtag) continue;
    }
    // Search: the name, the type name or a tag name.
    if (searching) {
      const EntityType* type = member->GetEntityType();
      // Room for 34 texts: the name, the type name and at least 32 tags. Tags that no longer fit
      // are not searched.
      const char* texts[1 + kMaxSearchTags + 1];
      int32_t count = 0;
      texts[count++] = entry->name;
      if (type && type->name) texts[count++] = type->name;
      if (t)
        for (int32_t tag : t->tags)
          if (count < int32_t(sizeof(texts) / sizeof(texts[0]))) texts[count++] = TagText(tag);
      if (!PassesSearch(s.filter, texts, count)) continue;
    }
    ++shown;
    if (out) out->Add(entry);
  }
  if (total) *total = counted;
  return shown;
}

// ---------------------------------------------------------------------------
// The eyedropper

void EntitiesPanel::SelectEntryForEntity(Entity_Client* entity) {
  if (!entity) return;
  sEntry* chosen = nullptr;
  const bool grouped = !entity->groupRing.IsAlone();
  if (grouped) {
    Array<Entity_Client*> clicked;
    Editor_GroupMembers(entity, clicked);
    const int32_t n = clicked.Count();
    Array<Entity_Client*> members;
    for (sEntry* entry : entries) {
      if (entry->firstEntity->groupRing.IsAlone()) continue;
      Editor_GroupMembers(entry->firstEntity, members);
      if (members.Count() != n) continue;
      // The clicked entity may stand anywhere in its ring, so the comparison starts at the first
      // clicked member that has the template of the entry's first one.
      int32_t start = 0;
      for (int32_t i = 0; i < n; ++i)
        if (TemplateOf(clicked[i]) == TemplateOf(members[0])) {
          start = i;
          break;
        }
      // The rings may run in opposite directions, so both are tried. For an entry A, B, C, the
      // clicked order B, C, A matches forward from its third member, and C, B, A matches backward
      // from its third.
      bool forward = true, backward = true;
      for (int32_t k = 0; k < n && (forward || backward); ++k) {
        const Entity_Template* c = TemplateOf(clicked[(start + k) % n]);
        forward = forward && c == TemplateOf(members[k]);
        // The outer modulo maps k = 0 to member 0; without it the index would be n, one past the
        // end.
        backward = backward && c == TemplateOf(members[(n - k) % n]);
      }
      if (forward || backward) {
        chosen = entry;
        break;
      }
    }
  }
  // With no exact ring match, an entry whose first entity has the same template is taken, but only
  // a group for a grouped entity and a single one for a lone entity.
  if (!chosen)
    for (sEntry* entry : entries)
      if (TemplateOf(entry->firstEntity) == TemplateOf(entity) && !entry->firstEntity->groupRing.IsAlone() == grouped) {
        chosen = entry;
        break;
      }
  if (chosen) Choose(*chosen);
}

// The callback receives the entry's first entity, from which the rest of a prefab is reached
// through its rings.
void EntitiesPanel::Choose(sEntry& entry) {
  if (onEntryChosen) onEntryChosen(onEntryUser, entry.firstEntity);
}

// ---------------------------------------------------------------------------
// Sprite thumbnails

void EntitiesPanel::UpdateEntrySprite(sEntry& entry, int32_t ms) {
  CircLinkedList<Entity_Client>* n = &entry.firstEntity->groupRing;
  do {
    const Entity_Template* t = TemplateOf(n->owner);
    // A single member with 3D objects is enough to leave the entry's texture and uv values
    // untouched. Only purely flat entries take the sprite path below.
    if (t && !t->renderObjects3D.IsEmpty()) return;
    n = n->next;
  } while (n != &entry.firstEntity->groupRing);
  const Entity_Template* t = TemplateOf(entry.firstEntity);
  if (!t || !t->renderObject2D) return;
  RenderInstance2D& sprite = entry.sprite;
  // The sprite is set up the first time its entry is shown; later calls only advance it by the
  // elapsed milliseconds.
  if (!sprite.texture) {
    sprite.InitFromDesc(*t->renderObject2D);
    sprite.position = Vector3(0.0f, 0.0f, 0.0f);
  }
  sprite.Update(float(ms));
  sprite.dirty = 1;
  sprite.UpdateVertices();
  entry.texture = sprite.texture;
  // A sprite without an animation gets its v coordinates mirrored, so 0.25 becomes 0.75. Corners 0
  // and 2 supply the two ends of the rectangle.
  const bool flip = sprite.animation == nullptr;
  entry.uvRect[0] = sprite.corners[0].uv.x;
  entry.uvRect[1] = flip ? 1.0f - sprite.corners[0].uv.y : sprite.corners[0].uv.y;
  entry.uvRect[2] = sprite.corners[2].uv.x;
  entry.uvRect[3] = flip ? 1.0f - sprite.corners[2].uv.y : sprite.corners[2].uv.y;
}

// ---------------------------------------------------------------------------
// Drawing

void EntitiesPanel::Draw(int32_t ms) {
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar;
  if (!ImGui::BeginChild("EntitiesPanel", ImVec2(0.0f, 0.0f), false, flags)) {
    // EndChild is due even when BeginChild returns false.
    ImGui::EndChild();
    return;
  }
  sTabState& s = s_TabStates[currentTab];
  // With a single tag there is nothing to choose between, so the tag box is left out.
  if (s.tagCount > 1) DrawTags();
  if (currentTab == kObjectTab) DrawSubtags();
  // The search box.
  const ImVec2 searchAt = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGuiGlue_FilterBox(&s.filter, width);
  Editor_RecordWidgetRect("search", searchAt.x, searchAt.y,
                          searchAt.x + width - ImGui::GetFrameHeight() - ImGui::GetStyle().ItemSpacing.x,
                          searchAt.y + ImGui::GetFrameHeight());
  // The entries, above the bottom bar.
  const float entriesHeight = -(bottomHeight > 0.0f ? bottomHeight : ImGui::GetFrameHeightWithSpacing() * 2.0f);
  // The list is sized before the bar below it is drawn, so it uses the bar height measured in the
  // previous frame, or two rows the first time. The height is negative, which tells ImGui to leave
  // that much free at the bottom.
  if (ImGui::BeginChild("Entities", ImVec2(0.0f, entriesHeight), true)) DrawEntries(ms);
  ImGui::EndChild();
  // The bottom bar: zoom and counts.
  ImGui::BeginGroup();
  // The count is still -1 if the entries were not drawn or the tab has only been shown as a list;
  // the slider would have no meaningful value then.
  if (s.columns != -1) DrawZoom();
  ImGui::Separator();
  char line[128];
  const int32_t counts[2] = {shownCount, totalCount};
  FormatCounts(line, sizeof(line), LocalisedOrId("@ed_entities_showing"), counts, 2);
  ImGui::TextUnformatted(line);
  Editor_RecordWidget("@ed_entities_showing");
  if (totalCount - shownCount > 0) {
    ImGui::SameLine();
    const int32_t hidden = totalCount - shownCount;
    FormatCounts(line, sizeof(line), LocalisedOrId("@ed_entities_hidden"), &hidden, 1);
    ImGui::TextUnformatted(line);
  }
  ImGui::EndGroup();
  // Kept for the next frame, where it sets the height of the list.
  bottomHeight = ImGui::GetItemRectSize().y + ImGui::GetFrameHeightWithSpacing();
  ImGui::EndChild();
}

void EntitiesPanel::DrawTags() {
  sTabState& s = s_TabStates[currentTab];
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
  const int32_t items = s.tagCount + 1;
  // The grid is kept roughly square. Nine tags and "<all>" make 10 items; the root of 10 rounds up
  // to 4 rows, and (10 + 3) / 4 gives 3 columns.
  const int32_t rows = std::max(1, int32_t(std::ceil(std::sqrt(float(items)))));
  const int32_t columns = std::max(2, (items + rows - 1) / rows);
  const float height = float(rows) * ImGui::GetTextLineHeightWithSpacing() + ImGui::GetStyle().WindowPadding.y * 2.0f;
  if (ImGui::BeginChild("##tags", ImVec2(0.0f, height), true, ImGuiWindowFlags_NoScrollbar)) {
    ImGui::Columns(columns, "##columns", false);
    bool anySelected = false;
    for (int32_t i = 0; i < s.tagCount; ++i) anySelected |= s.tags[i].selected;
    const bool ctrl = ImGui::GetIO().KeyCtrl || Editor_KeyHeld(GAMEKEY_CTRL);
    for (int32_t item = 0; item < items; ++item) {
      // Items fill a column from top to bottom before the next one starts.
      if (item > 0 && item % rows == 0) ImGui::NextColumn();
      if (item == 0) {
        if (ImGui::Selectable("<all>", !anySelected))
          for (int32_t i = 0; i < s.tagCount; ++i) s.tags[i].selected = false;
        Editor_RecordWidget("tag:<all>");
        continue;
      }
      sTabTag& tag = s.tags[item - 1];
      // The item number serves as the ID, so tags with equal text still work as separate widgets.
      ImGui::PushID(item);
      if (ImGui::Selectable(TagText(tag.tag), tag.selected)) {
        // A plain click replaces the selection and Ctrl adds to it. Clicking a selected tag does
        // not turn it off; "<all>" clears them.
        if (!ctrl)
          for (int32_t i = 0; i < s.tagCount; ++i) s.tags[i].selected = false;
        tag.selected = true;
      }
      ImGui::PopID();
      char label[40];
      snprintf(label, sizeof(label), "tag:%s", TagText(tag.tag));
      Editor_RecordWidget(label);
    }
    ImGui::Columns(1);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

void EntitiesPanel::DrawSubtags() {
  sTabState& s = s_TabStates[currentTab];
  const float height = ImGui::GetTextLineHeightWithSpacing() + ImGui::GetStyle().WindowPadding.y * 2.0f;
  if (ImGui::BeginChild("##subtags", ImVec2(0.0f, height), true, ImGuiWindowFlags_NoScrollbar)) {
    ImGui::Columns(kSubtagCount, "##columns", false);
    for (int32_t i = 0; i < kSubtagCount; ++i) {
      // A click sets this subtag and clears the others, so the row works like radio buttons.
      if (ImGui::Selectable(s_Subtags[i].name, s.subtags[i]))
        for (int32_t k = 0; k < kSubtagCount; ++k) s.subtags[k] = k == i;
      Editor_RecordWidget(s_Subtags[i].name);
      ImGui::NextColumn();
    }
    ImGui::Columns(1);
  }
  ImGui::EndChild();
}

void EntitiesPanel::DrawEntries(int32_t ms) {
  sTabState& s = s_TabStates[currentTab];
  // The width is taken once, so resizing the panel later does not alter the default column count
  // of tabs opened after that.
  if (firstWidth < 0.0f) firstWidth = ImGui::GetContentRegionAvail().x;
  Array<sEntry*> shown;
  shownCount = CollectShown(&shown, &totalCount);
  // All shown entries are advanced, not just the visible rows, so sprites keep animating while
  // scrolled out of view.
  for (sEntry* entry : shown) UpdateEntrySprite(*entry, ms);
  const ImGuiStyle& style = ImGui::GetStyle();
  if (!s.listView) {
    if (s.columns == -1) s.columns = std::max(4, int32_t(std::lround(firstWidth / float(kCell))));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2.0f, 3.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, ImVec2(0.0f, 0.0f));
    const int32_t columns = s.columns;
    // The scroll bar, the padding and the 2 pixel gaps are taken off before dividing. A window 400
    // wide with a 14 pixel bar, 8 pixels of padding and 5 columns gives (400 - 14 - 16 - 8) / 5 =
    // 72.4.
    const float side = (ImGui::GetWindowWidth() - style.ScrollbarSize - 2.0f * style.WindowPadding.x -
                        float(columns - 1) * 2.0f) /
                       float(columns);
    // Rounded up, so that a partial last row counts: 11 entries in 5 columns need 3 rows.
    const int32_t rows = (shown.Count() + columns - 1) / columns;
    ImGuiListClipper clipper;
    // The clipper steps through visible rows only and trusts this height, which must equal the
    // cell plus the vertical spacing of 3 pushed above.
    clipper.Begin(rows, side + 3.0f);
    while (clipper.Step())
      for (int32_t row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row)
        for (int32_t c = 0; c < columns; ++c) {
          const int32_t i = row * columns + c;
          if (i >= shown.Count()) break;
          if (c > 0) ImGui::SameLine();
          ImGui::PushID(i);
          DrawGridEntry(*shown[i], side > 1.0f ? side : 1.0f);
          ImGui::PopID();
        }
    ImGui::PopStyleVar(2);
    return;
  }
  // Fewer columns mean taller rows. 2 or 3 columns select 64, 5 select 32, and 8 or more select
  // 12; the clamp also covers a count still at -1.
  const float height = kListRowHeights[std::clamp(s.columns - 3, 0, 5)];
  const float width = ImGui::GetContentRegionAvail().x * 0.5f;
  const int32_t rows = (shown.Count() + 1) / 2;
  ImGuiListClipper clipper;
  clipper.Begin(rows, height + style.ItemSpacing.y);
  while (clipper.Step())
    for (int32_t row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row)
      for (int32_t c = 0; c < 2; ++c) {
        const int32_t i = row * 2 + c;
        if (i >= shown.Count()) break;
        // The second entry starts at a fixed offset, so both columns stay aligned whatever the
        // length of the names.
        if (c > 0) ImGui::SameLine(width + style.WindowPadding.x);
        ImGui::PushID(i);
        DrawListEntry(*shown[i], width - style.ItemSpacing.x, height);
        ImGui::PopID();
      }
}

void EntitiesPanel::DrawGridEntry(sEntry& entry, float side) {
  // The height of one atlas cell in texture coordinates, or 0 without an atlas, which avoids a
  // division by zero.
  const float cell = atlasHeight > 0 ? float(kCell) / float(atlasHeight) : 0.0f;
  const bool atlas = entry.texture != 0 && entry.texture == atlasTexture;
  // For an atlas picture the two v ends move towards each other by one cell. If they are one cell
  // apart, this swaps them and turns the picture over: with a cell of 0.25, 0.5 to 0.75 becomes
  // 0.75 to 0.5. Other textures are used as stored.
  const ImVec2 uv0(entry.uvRect[0], entry.uvRect[1] + (atlas ? cell : 0.0f));
  const ImVec2 uv1(entry.uvRect[2], entry.uvRect[3] - (atlas ? cell : 0.0f));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 1.0f, 1.0f, 20.0f / 255.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.0f, 1.0f, 1.0f, 40.0f / 255.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(1.0f, 1.0f, 1.0f, 60.0f / 255.0f));
  // Only an entry with its own sprite has a vertex colour to apply; white leaves the others
  // unchanged.
  const ImVec4 tint = entry.sprite.texture ? SRGBToLinear(entry.sprite.corners[0].color) : ImVec4(1, 1, 1, 1);
  ImGui::ImageButton(TextureIdOf(entry.texture), ImVec2(side, side), uv0, uv1, 0, ImVec4(0, 0, 0, 0), tint);
  // This asks about the last ImGui item, so it has to follow the button before another item is
  // submitted. The callback itself runs at the end, once the styles are popped and the item
  // queries are done.
  const bool clicked = ChosenByPress();
  ImGui::PopStyleColor(3);
  Editor_RecordWidget(entry.name);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", entry.name);
  // The name is drawn only where about seven letters fit, and it is clipped to the cell. The
  // tooltip shows it in full at any size.
  if (side > ImGui::CalcTextSize("aaaaaaa").x) {
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    const float textY = hi.y - ImGui::GetTextLineHeight();
    ImGui::GetWindowDrawList()->PushClipRect(lo, hi, true);
    ImGui::GetWindowDrawList()->AddText(ImVec2(lo.x + 2.0f, textY), ImGui::GetColorU32(ImGuiCol_Text), entry.name);
    ImGui::GetWindowDrawList()->PopClipRect();
  }
  if (clicked) Choose(entry);
}

void EntitiesPanel::DrawListEntry(sEntry& entry, float width, float height) {
  // The button provides only the clickable area, and the row is painted over it through the draw
  // list. ImGui does not accept a width of zero, hence the minimum of 1.
  ImGui::InvisibleButton("##row", ImVec2(width > 1.0f ? width : 1.0f, height));
  const bool clicked = ChosenByPress();
  Editor_RecordWidget(entry.name);
  const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (ImGui::IsItemHovered()) {
    // Drawn before the picture and the text, so the highlight lies beneath them.
    draw->AddRectFilled(lo, hi, IM_COL32(255, 255, 255, 40));
    ImGui::SetTooltip("%s", entry.name);
  }
  const float cell = atlasHeight > 0 ? float(kCell) / float(atlasHeight) : 0.0f;
  const bool atlas = entry.texture != 0 && entry.texture == atlasTexture;
  if (entry.texture)
    draw->AddImage(TextureIdOf(entry.texture), lo, ImVec2(lo.x + height, lo.y + height),
                   ImVec2(entry.uvRect[0], entry.uvRect[1] + (atlas ? cell : 0.0f)),
                   ImVec2(entry.uvRect[2], entry.uvRect[3] - (atlas ? cell : 0.0f)));
  // Centres the line in the row: with a height of 48 and text 16 high, it starts 16 below the top.
  const float textY = lo.y + (height - ImGui::GetTextLineHeight()) * 0.5f;
  draw->PushClipRect(lo, hi, true);
  draw->AddText(ImVec2(lo.x + height + 4.0f, textY), ImGui::GetColorU32(ImGuiCol_Text), entry.name);
  draw->PopClipRect();
  if (clicked) Choose(entry);
}

void EntitiesPanel::DrawZoom() {
  sTabState& s = s_TabStates[currentTab];
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(1.0f, 0.0f));
  const float square = ImGui::GetFrameHeight();
  const float group = 2.0f * square + 2.0f + square + ImGui::CalcTextSize("L").x + ImGui::GetStyle().ItemInnerSpacing.x;
  // The slider runs against the column count, so moving it right enlarges the cells. 5 columns
  // show as 7; "+" makes that 8, which gives 4 columns.
  int32_t value = 12 - s.columns;
  ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x - group - 1.0f));
  bool changed = ImGui::SliderInt("##Zoom", &value, 2, 10, "");
  Editor_RecordWidget("##Zoom");
  ImGui::SameLine();
  ImGui::BeginGroup();
  if (ImGui::Button("-", ImVec2(square, square))) {
    --value;
    changed = true;
  }
  Editor_RecordWidget("zoom -");
  ImGui::SameLine();
  if (ImGui::Button("+", ImVec2(square, square))) {
    ++value;
    changed = true;
  }
  Editor_RecordWidget("zoom +");
  ImGui::SameLine();
  // The box writes straight into the tab state. The entries are drawn before this bar, so the view
  // switches in the next frame.
  ImGui::Checkbox("L", &s.listView);
  Editor_RecordWidget("L");
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  // The buttons can step past the slider's range: at 10 columns "-" gives 1, which would mean 11
  // columns, and the clamp returns it to 10. Writing only on a change lets a default above 10
  // stand until the zoom is used.
  if (changed) s.columns = std::clamp(12 - value, 2, 10);
}
