#pragma once
// The editor's side panel for the particle library: every template listed
// under the library file that defines it, one of them shown live in the map
// on a preview entity and edited there, new templates (empty or copied), and
// the library files written back. Main thread only, inside the editor's
// ImGui frame.
#include <cstdint>

#include "client/entities/envparticles_client.h"
#include "core/maths.h"

class Entity_Template;
struct sParticleTemplate;

class ParticlesPanel {
 public:
  // Open flags shared by the library files: file k uses flag k mod 11.
  static constexpr int32_t kOpenFlags = 11;
  static constexpr int32_t kNameSize = 64;
  static constexpr float kAddButtonFromRight = 105.0f;

  // The panel: the library by file, or the preview's editor while editing.
  void Draw();
  // Writes every library file; true when all were written (and nothing
  // needed writing when nothing was modified).
  bool SaveParticleLibrary();
  // The preview goes, editing ends and the preview template names no system.
  void StopPreview();
  bool HasUnsavedChanges() const { return modified; }
  // The template shown on a new preview entity at previewPosition.
  void Preview(const sParticleTemplate* particleTemplate);
  // Where a library file is written: outside developer mode an install
  // file goes to the user folder's data at the same path (read over the
  // install copy at the next start).
  static void WritePath(const char* libraryPath, char* out, int32_t size);

  // The "PS_ParticlePreview" entity template; its particle name points at
  // the template being previewed.
  Entity_Template* previewTemplate = nullptr;
  EnvParticles_Client* previewEntity = nullptr;  // owned
  Vector3 previewPosition;
  bool modified = false;
  bool editing = false;

  // Process-wide: the library files' open flags and the new-template
  // popup's state ("Copy From" is kept between openings).
  static bool libraryOpen[kOpenFlags];
  struct sNewTemplate {
    char name[kNameSize] = {};
    bool unique = true;
    int32_t file = -1;          // index in the library's file order
    uint32_t copyFromHash = 0;  // 0: an empty template
    bool openRequested = false;
  };
  static sNewTemplate s_NewTemplate;

 private:
  void DrawList();
  void DrawTemplateEntry(sParticleTemplate* particleTemplate, float width);
  void DrawNewTemplatePopup();
  // Makes the popup's template; false when its name is taken after all.
  bool CreateNewTemplate();
};
