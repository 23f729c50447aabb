#pragma once
// The editor's entity browser: every template of the catalogue not hidden
// from the editor and every prefab of the prefab files is an entry with a
// thumbnail, sorted into eight category tabs and narrowed by tags, a subtag
// and a search text. A click hands the entry's preview entities to the
// editor, which starts placing copies; Ctrl+clicking an entity on the map
// picks its entry (the eyedropper). Thumbnails are drawn once per Init into
// one 16-bit atlas. Main thread only.
#include <imgui.h>

#include <cstdint>
#include <unordered_map>

#include "client/render/renderinstance.h"
#include "core/array.h"
#include "core/maths.h"

class Entity_Client;
class Entity_Template;

class EntitiesPanel {
 public:
  static constexpr int32_t kCategoryCount = 8;
  static constexpr int32_t kSubtagCount = 5;
  static constexpr int32_t kMaxTags = 256;
  static constexpr int32_t kMaxAtlasEntries = 4096;
  static constexpr int32_t kCell = 128;
  static constexpr int32_t kCellsPerRow = 64;
  static constexpr float kThumbnailScale = 104.06504f;  // pixels over the larger extent
  static constexpr int32_t kSoundTab = 4;
  static constexpr int32_t kObjectTab = 0;
  static constexpr const char* kPrefabFolder = "data/entities/editor_prefabs";

  // One row of the category table: membership test, name and tooltip ids.
  struct sCategory {
    bool (*predicate)(const Entity_Client* entity);
    const char* nameId;
    const char* tooltipId;
  };
  static const sCategory s_Categories[kCategoryCount];

  // The object tab's subtags: a test on the entity's template.
  struct sSubtag {
    const char* name;
    bool (*predicate)(const Entity_Template* t);
  };
  static const sSubtag s_Subtags[kSubtagCount];

  struct sEntry {
    Entity_Client* firstEntity = nullptr;  // head of the preview group
    char name[64] = {};
    RenderInstance2D sprite;  // thumbnails of sprite-only templates
    uint32_t texture = 0;     // texture-manager id the thumbnail is taken from
    float uvRect[4] = {};     // u0, v0, u1, v1
  };

  struct sTabTag {
    bool selected = false;
    int32_t tag = 0;  // index in g_EntityTags
  };

  // Kept for the whole run, one per category.
  struct sTabState {
    int32_t columns = -1;  // 2 to 10; -1: the first grid draw chooses
    bool listView = false;
    ImGuiTextFilter filter;
    sTabTag tags[kMaxTags];
    int32_t tagCount = 0;
    bool subtags[kSubtagCount] = {true, false, false, false, false};
  };
  static sTabState s_TabStates[kCategoryCount];

  using EntryCallback = void (*)(void* user, Entity_Client* firstEntity);

  EntitiesPanel() = default;
  ~EntitiesPanel();
  EntitiesPanel(const EntitiesPanel&) = delete;
  EntitiesPanel& operator=(const EntitiesPanel&) = delete;

  // Entries, prefabs, the thumbnail atlas and the sorted list.
  void Init();
  // Deletes the preview entities and entries and releases the atlas.
  void Clear();
  // The tab; its tags are collected the first time it is shown.
  void SetTab(int32_t tab);
  // The panel; ms animates sprite thumbnails.
  void Draw(int32_t ms);
  // The eyedropper: the entry of a clicked map entity goes to onEntryChosen.
  void SelectEntryForEntity(Entity_Client* entity);
  // Every tab back to its first state (the editor's constructor).
  static void ResetTabStates();

  // The entry whose preview group starts with that entity, or null.
  sEntry* FindEntry(const Entity_Client* firstEntity) const;
  // Filters the list for the current tab: the shown entries in list order
  // (when out is given) and how many belong to the tab at all.
  int32_t CollectShown(Array<sEntry*>* out, int32_t* total) const;
  // The search text of the current tab.
  const char* SearchText() const { return s_TabStates[currentTab].filter.InputBuf; }

  int32_t currentTab = 0;
  float firstWidth = -1.0f;
  EntryCallback onEntryChosen = nullptr;
  void* onEntryUser = nullptr;
  std::unordered_map<const Entity_Client*, sEntry*> entryTable;  // owns the entries
  Array<sEntry*> entries;  // by library index of the first entity's template
  uint32_t atlasTexture = 0;
  int32_t atlasWidth = 0, atlasHeight = 0;

 private:
  void LoadPrefabs();
  void RenderThumbnails();
  // The world box of the group's models; false when none has a model.
  static bool ComputeGroupBounds(Entity_Client* head, Vector3& outMin, Vector3& outMax);
  static void DrawThumbnailModel(Entity_Client* e, const Matrix3x4& placement);
  static void UpdateEntrySprite(sEntry& entry, int32_t ms);
  // The first member of the entry's group in the category, or null.
  static Entity_Client* MemberInCategory(const sEntry& entry, int32_t category);
  void DrawTags();
  void DrawSubtags();
  void DrawEntries(int32_t ms);
  void DrawGridEntry(sEntry& entry, float side);
  void DrawListEntry(sEntry& entry, float width, float height);
  void DrawZoom();
  void Choose(sEntry& entry);

  float bottomHeight = 0.0f;  // the bottom group's height in the last frame
  int32_t shownCount = 0, totalCount = 0;
};
