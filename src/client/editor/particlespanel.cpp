// The particles panel: the library list, the preview entity, new templates
// and the library writer.
#include "client/editor/particlespanel.h"

#include <imgui.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client/editor/editor.h"
#include "client/game_client.h"
#include "client/scene/particlesystem.h"
#include "common/entitytemplates/entitytemplates.h"
#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/utils.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/particles/particletemplate.h"

// Lists the particle templates of the object library by file and previews one by pointing a shared
// entity template at it and creating a local entity from that. A double click also switches the
// panel to the entity's own property editor. The popup adds a template to the library in memory,
// and edits and additions set the modified flag. Saving depends on that flag: it groups the
// library files by the path they are written to, replaces the particle section of each document
// and clears the flag once every write has succeeded.
bool ParticlesPanel::libraryOpen[ParticlesPanel::kOpenFlags] = {};
// The popup's form is static, so what it holds outlasts a single frame and a single panel object.
ParticlesPanel::sNewTemplate ParticlesPanel::s_NewTemplate;

namespace {
constexpr const char* kPopupName = "New Particle Template";
constexpr const char* kDoneTooltip = "Select which library the new template belongs to";
constexpr ImU32 kHoverFill = IM_COL32(255, 255, 255, 40);
// White at alpha 120 of 255, about 47 percent, against about 16 percent for the hover fill, so the
// previewed entry stands out from one merely under the mouse.
constexpr ImU32 kPreviewFill = IM_COL32(255, 255, 255, 120);

using FileList = std::map<std::string, Array<sParticleTemplate*>>;

// Null while there is no object library, so callers test the result before walking the map.
FileList* Files() { return g_ObjectLibrary ? &g_ObjectLibrary->particleTemplatesByFile : nullptr; }

// The library file at that place in the library's file order, or null.
FileList::value_type* FileAt(int32_t index) {
  FileList* files = Files();
  if (!files || index < 0) return nullptr;
  // The index counts down as the map is walked: with index 2 the tests see 2, 1, 0 and the third
  // file is returned. An index past the end falls through to null. The order is the map's sorted
  // key order, which the popup's combo also counts in.
  for (FileList::value_type& file : *files)
    if (index-- == 0) return &file;
  return nullptr;
}

sParticleTemplate* TemplateByHash(uint32_t hash) {
  // Hash 0 stands for no template, so a form without a copy source finds nothing here.
  if (!g_ObjectLibrary || hash == 0) return nullptr;
  for (sParticleTemplate* t : g_ObjectLibrary->particleTemplates)
    if (t->name.hash == hash) return t;
  return nullptr;
}

// An empty name hashes to 0 and would pass any lookup as free.
bool NameIsFree(const char* name) { return name[0] && !TemplateByHash(Utils::HashName(name)); }

EnvParticles_Template* PreviewParticles(Entity_Template* t) {
  // The entity type is compared before the static_cast, and a null template or one of another type
  // gives null. Callers therefore need only one test.
  return t && t->GetEntityType() == EnvParticles_Template::s_EntityType ? static_cast<EnvParticles_Template*>(t)
                                                                         : nullptr;
}

bool OnDisk(const char* path) { return access(path, F_OK) == 0; }

// One file to write: where, and the library files whose templates go there.
struct sTarget {
  std::string path;
  std::string source;  // the first library file's own path
  // Borrowed pointers into the library's file map. They hold as long as no file is removed from
  // the map, which saving doesn't do.
  std::vector<const Array<sParticleTemplate*>*> lists;
};

// The document a file is written from: its present content, so sections
// other than the particles (animations, entities) stay; else a new one.
void LoadBase(const sTarget& target, tinyxml2::XMLDocument* document) {
  // The file to be overwritten is preferred as the base. Only when it doesn't exist yet, as on the
  // first save into the user folder, is the library file's content taken instead.
  const char* from = OnDisk(target.path.c_str()) ? target.path.c_str() : target.source.c_str();
  if (!OnDisk(from) || !ObjectLibrary::LoadOwnCopy(from, document)) document->Clear();
  // A loaded document has its first node already; only an empty one needs the XML declaration,
  // which has to come first.
  if (!document->FirstChild()) document->InsertEndChild(document->NewDeclaration());
}
}  // namespace

// ---------------------------------------------------------------------------
// Preview

void ParticlesPanel::StopPreview() {
  // The entity goes before the template is reset below, so no preview is left running on a
  // template without a system.
  if (previewEntity) Editor_DeleteEntity(previewEntity);
  previewEntity = nullptr;
  editing = false;
  // The template belongs to the catalogue, which may already be gone at exit.
  EnvParticles_Template* t = g_ObjectLibrary ? PreviewParticles(previewTemplate) : nullptr;
  if (t) t->particles.Set(nullptr, false);
}

void ParticlesPanel::Preview(const sParticleTemplate* particleTemplate) {
  // The old preview goes first, even if no new one can be made, so at most one preview entity
  // exists and a failed call leaves none.
  if (previewEntity) Editor_DeleteEntity(previewEntity);
  previewEntity = nullptr;
  EnvParticles_Template* t = PreviewParticles(previewTemplate);
  if (!t || !particleTemplate || !g_GameClient) return;
  // The shared template must name the chosen system before CreateEntity, because the entity is
  // created from that template by name.
  t->particles.Set(particleTemplate->name.GetText(), true);
  // A local entity: the preview takes no map id.
  Entity_Client* e = g_GameClient->CreateEntity(previewTemplate->name.GetText(), nullptr, true);
  if (!e) return;
  e->Init();
  // The type is tested before the cast below; an entity of another type is deleted at once, as
  // previewEntity would not be there to track it.
  if (!e->IsOfType(EnvParticles_Client::s_EntityType)) {
    Editor_DeleteEntity(e);
    return;
  }
  previewEntity = static_cast<EnvParticles_Client*>(e);
  e->SetTransform(e->GetScale(), previewPosition, e->GetRotation());
}

// ---------------------------------------------------------------------------
// Drawing

void ParticlesPanel::Draw() {
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  if (ImGui::BeginChild("ParticlesPanel", ImVec2(0.0f, 0.0f), false, flags)) {
    if (ImGui::BeginChild("Particle Systems", ImVec2(0.0f, 0.0f), true)) {
      const char* save = modified ? "*Save changes*" : "Save changes";
      if (ImGui::Button(save)) SaveParticleLibrary();
      Editor_RecordWidget(save);
      // While a system is edited: X closes it.
      if (editing) {
        const float side = ImGui::GetFrameHeight();
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - side);
        // Closing only returns to the list. The preview entity stays until another preview or
        // StopPreview replaces or deletes it.
        if (ImGui::Button("X", ImVec2(side, side))) editing = false;
        Editor_RecordWidget("X");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Stop editing");
      } else {
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - kAddButtonFromRight);
        if (ImGui::Button("Add New Template")) s_NewTemplate.openRequested = true;
        Editor_RecordWidget("Add New Template");
      }
      ImGui::Separator();
      // Both are needed: a double click sets editing even if the preview entity could not be
      // created, and then the list stays on screen.
      if (editing && previewEntity) {
        // The edited system's properties.
        ImGui::TextDisabled("Right click to stop editing");
        Editor_RecordWidget("Right click to stop editing");
        ImGui::Separator();
        if (previewEntity->DrawEditorProperties()) modified = true;
      } else {
        // Otherwise the list of systems.
        DrawList();
      }
      DrawNewTemplatePopup();
    }
    // ImGui wants EndChild after every BeginChild, even one that returned false, so both calls
    // stand outside their if blocks. Popups and combos differ: they are ended only when begun
    // successfully.
    ImGui::EndChild();
  }
  ImGui::EndChild();
}

void ParticlesPanel::DrawList() {
  ImGui::TextDisabled("Click to select. Double click to edit. Right click to deselect");
  Editor_RecordWidget("Click to select. Double click to edit. Right click to deselect");
  FileList* files = Files();
  if (!files) return;
  int32_t k = 0;
  for (FileList::value_type& file : *files) {
    // The modulo keeps the index inside the flag array. Files beyond its size share flags: file
    // kOpenFlags opens and closes together with file 0.
    bool& open = libraryOpen[k % kOpenFlags];
    // Every row uses the same "##open" label, so the pushed index is what keeps the arrow buttons
    // apart.
    ImGui::PushID(k);
    ImGui::Separator();
    bool toggle = ImGui::ArrowButton("##open", open ? ImGuiDir_Down : ImGuiDir_Right);
    char label[32];
    snprintf(label, sizeof(label), "file#%d", k);
    Editor_RecordWidget(label);
    ImGui::SameLine();
    ImGui::TextUnformatted(file.first.c_str());
    toggle |= ImGui::IsItemClicked(ImGuiMouseButton_Left);
    ImGui::Separator();
    if (toggle) open = !open;
    if (open) {
      const float half = ImGui::GetContentRegionAvail().x * 0.5f;
      const Array<sParticleTemplate*>& list = file.second;
      for (int32_t i = 0; i < list.Count(); ++i) {
        // Two columns: entries 0 and 1 share a row, 2 and 3 the next. With an odd count the last
        // entry stands alone on the left.
        if (i % 2 == 1) ImGui::SameLine(half);
        DrawTemplateEntry(list[i], half);
      }
    }
    ImGui::PopID();
    ++k;
  }
}

void ParticlesPanel::DrawTemplateEntry(sParticleTemplate* particleTemplate, float width) {
  ImGui::PushID(particleTemplate);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // At least one pixel wide, because InvisibleButton asserts on a zero size and a very narrow
  // panel could otherwise give zero or less.
  const ImVec2 size(width - 5.0f > 1.0f ? width - 5.0f : 1.0f, ImGui::GetFontSize());
  const bool clicked = ImGui::InvisibleButton("##entry", size);
  const bool hovered = ImGui::IsItemHovered();
  const bool doubleClicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  Editor_RecordWidget(particleTemplate->name.GetText());
  const EnvParticles_Template* preview = PreviewParticles(previewTemplate);
  // The preview template names a stand-in system until the first preview.
  const bool previewed = previewEntity && preview && preview->particles.hash == particleTemplate->name.hash;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 end(at.x + size.x, at.y + size.y);
  if (previewed)
    draw->AddRectFilled(at, end, kPreviewFill);
  else if (hovered)
    draw->AddRectFilled(at, end, kHoverFill);
  draw->AddText(ImVec2(at.x + 5.0f, at.y), ImGui::GetColorU32(ImGuiCol_Text), particleTemplate->name.GetText());
  if (doubleClicked) editing = true;
  // A double click previews as well, so the entity to be edited is the one for this entry, created
  // afresh.
  if (clicked || doubleClicked) Preview(particleTemplate);
  ImGui::PopID();
}

void ParticlesPanel::DrawNewTemplatePopup() {
  if (!Files()) return;
  sNewTemplate& s = s_NewTemplate;
  // The button only raises a flag, and the popup is opened here, at the same ID level as
  // BeginPopupModal. ImGui matches the two by ID, so opening it inside another PushID would show
  // nothing.
  if (s.openRequested) {
    s.openRequested = false;
    Utils::CopyString(s.name, sizeof(s.name), "NewParticles");
    s.unique = true;
    // No file is chosen at first, which keeps Done disabled until the user picks one. The copy
    // source is not reset and keeps its last choice.
    s.file = -1;
    ImGui::OpenPopup(kPopupName);
  }
  if (!ImGui::BeginPopupModal(kPopupName, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoResize))
    return;
  // The library is searched only when the text changes, not every frame.
  if (ImGui::InputText("Name", s.name, sizeof(s.name))) s.unique = NameIsFree(s.name);
  Editor_RecordWidget("Name");
  // The library file it goes into.
  const FileList::value_type* chosen = FileAt(s.file);
  if (ImGui::BeginCombo("Library File", chosen ? chosen->first.c_str() : "")) {
    int32_t k = 0;
    for (const FileList::value_type& file : *Files()) {
      ImGui::PushID(k);
      if (ImGui::Selectable(file.first.c_str(), k == s.file)) s.file = k;
      char label[32];
      snprintf(label, sizeof(label), "library#%d", k);
      Editor_RecordWidget(label);
      ImGui::PopID();
      ++k;
    }
    ImGui::EndCombo();
  }
  Editor_RecordWidget("Library File");
  const sParticleTemplate* copyFrom = TemplateByHash(s.copyFromHash);
  if (ImGui::BeginCombo("Copy From", copyFrom ? copyFrom->name.GetText() : "")) {
    for (const sParticleTemplate* t : g_ObjectLibrary->particleTemplates) {
      ImGui::PushID(t);
      if (ImGui::Selectable(t->name.GetText(), t == copyFrom)) s.copyFromHash = t->name.hash;
      char label[kNameSize + 8];
      snprintf(label, sizeof(label), "copy#%s", t->name.GetText());
      Editor_RecordWidget(label);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  Editor_RecordWidget("Copy From");
  // Done only with a library file and a free name.
  if (FileAt(s.file) && s.unique) {
    // CreateNewTemplate runs only on a press. If it refuses, the popup stays open, and its cleared
    // unique flag disables Done from the next frame until the name is edited.
    if (ImGui::Button("Done") && CreateNewTemplate()) ImGui::CloseCurrentPopup();
    Editor_RecordWidget("Done");
  } else {
    ImGui::TextDisabled("Done");
    Editor_RecordWidget("Done (disabled)");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kDoneTooltip);
  }
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
  Editor_RecordWidget("Cancel");
  ImGui::EndPopup();
}

bool ParticlesPanel::CreateNewTemplate() {
  sNewTemplate& s = s_NewTemplate;
  FileList::value_type* file = FileAt(s.file);
  // The name counts as free when the popup opens: it is checked once more
  // here, so two templates never share a name.
  if (!file || !NameIsFree(s.name)) {
    // Reached, for example, when the default name is accepted twice: the second popup opens with
    // the name counted as free, though the first template already holds it.
    s.unique = false;
    return false;
  }
  auto* t = new sParticleTemplate();
  if (const sParticleTemplate* source = TemplateByHash(s.copyFromHash)) {
    // The copy goes through XML: the source saves itself into a scratch element and the new
    // template loads from it. The scratch document owns the element, so it is deleted afterwards
    // to keep the document from growing.
    tinyxml2::XMLElement* scratch = g_ParticleScratchDocument.NewElement("ParticleSystem");
    source->Save(scratch);
    t->Load(scratch);
    g_ParticleScratchDocument.DeleteNode(scratch);
  }
  // Set after the copy, so the name from the popup stands whatever Load has put there.
  t->name.Set(s.name, true);
  g_ObjectLibrary->particleTemplates.Add(t);
  // Both lists need the pointer: the flat one serves lookups by name, the file's own one the
  // panel's list and the writer.
  file->second.Add(t);
  modified = true;
  return true;
}

// ---------------------------------------------------------------------------
// Saving

void ParticlesPanel::WritePath(const char* libraryPath, char* out, int32_t size) {
  // Outside dev mode a path under data/ is redirected: with the user folder "u", "data/p.xml"
  // becomes "u/data/p.xml". Other paths, and every path in dev mode, are kept as they are.
  if (!g_DevMode && g_UserFolder[0] && strncmp(libraryPath, "data/", 5) == 0)
    snprintf(out, size_t(size), "%s/%s", g_UserFolder, libraryPath);
  else
    snprintf(out, size_t(size), "%s", libraryPath);
}

bool ParticlesPanel::SaveParticleLibrary() {
  // Nothing to write counts as success.
  if (!modified) return true;
  FileList* files = Files();
  if (!files || !g_FileManager) return false;
  // An install file and the user copy that overrides it are one file in the
  // user folder: their templates are written together.
  std::vector<sTarget> targets;
  for (const FileList::value_type& file : *files) {
    // Every template was overridden by a later copy: rewriting would empty the file.
    if (file.second.Count() == 0) continue;
    char path[kPathSize];
    WritePath(file.first.c_str(), path, kPathSize);
    sTarget* target = nullptr;
    for (sTarget& t : targets)
      if (t.path == path) target = &t;
    if (!target) {
      targets.push_back(sTarget{path, file.first, {}});
      // This pointer is used only within the current pass, since a later push_back may move the
      // vector's elements.
      target = &targets.back();
    }
    target->lists.push_back(&file.second);
  }
  // Every library file with its templates.
  bool all = true;
  for (const sTarget& target : targets) {
    g_Logger.Printf("ParticlesPanel::SaveParticleLibrary() Saving %s \n", target.path.c_str());
    tinyxml2::XMLDocument document;
    LoadBase(target, &document);
    // The new section is placed right after the first old one before that is deleted, so it keeps
    // its position among the document's other sections.
    tinyxml2::XMLElement* root = document.NewElement("Particles");
    tinyxml2::XMLElement* old = document.FirstChildElement("Particles");
    if (old)
      document.InsertAfterChild(old, root);
    else
      document.InsertEndChild(root);
    while (old) {
      // The next sibling is fetched before the deletion, which would invalidate old. The walk also
      // meets the new root, as it has the same element name, and must skip it.
      tinyxml2::XMLElement* next = old->NextSiblingElement("Particles");
      if (old != root) document.DeleteNode(old);
      old = next;
    }
    for (const Array<sParticleTemplate*>* list : target.lists)
      for (const sParticleTemplate* t : *list) t->Save(root->InsertNewChildElement("ParticleSystem"));
    // Folders come first, and the write is skipped if they can't be made. A failure doesn't stop
    // the loop, so the remaining files are still written.
    const bool written =
        Editor_MakeFoldersFor(target.path.c_str()) && g_FileManager->SaveXML(&document, target.path.c_str());
    if (!written)
      g_Logger.Printf("[Error] ParticlesPanel::SaveParticleLibrary() cannot write %s\n", target.path.c_str());
    all &= written;
  }
  // One failed file keeps the flag set, so the next save writes every target again.
  if (all) modified = false;
  return all;
}
