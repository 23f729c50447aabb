// The font manager: definition files, shared FreeType faces, lookup by name.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <tinyxml2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/render/font.h"
#include "common/kernel/filemanager.h"
#include "common/kernel/log.h"

using tinyxml2::XMLElement;

CFontManager* g_FontManager = nullptr;

namespace {
int32_t NonNegative(int32_t v) { return v < 0 ? 0 : v; }

bool EndsWithXml(const char* path) {
  const size_t n = strlen(path);
  return n >= 4 && strcmp(path + n - 4, ".xml") == 0;
}
}  // namespace

CFontManager::~CFontManager() {
  for (IFont* font : fonts) delete font;
  fonts.Free();
  for (sFontFace* f : faces) {
    if (f->face) FT_Done_Face(f->face);
    delete[] f->path;
    delete f;
  }
  faces.Free();
  if (library) FT_Done_FreeType(library);
  library = nullptr;
}

bool CFontManager::InitLibrary() {
  if (library) return true;
  if (FT_Init_FreeType(&library) != 0) {
    library = nullptr;
    g_Logger.Printf("[Error] CFontHybrid::LoadTrueTypeFont() Could not init FreeType font library! \n");
    return false;
  }
  return true;
}

namespace {
// One definition per file name: a mod's file stands in for the game's.
std::vector<std::string> DefinitionFiles(const char* folder) {
  std::vector<std::string> files;
  if (!g_FileManager) return files;
  Array<FileManager::sIndexEntry*> entries;
  g_FileManager->ListFiles(folder, ".xml", entries);
  for (FileManager::sIndexEntry* e : entries) {
    if (!e || !e->path || e->size < 0 || !EndsWithXml(e->path)) continue;
    const char* slash = strrchr(e->path, '/');
    const std::string path = std::string(folder) + "/" + (slash ? slash + 1 : e->path);
    bool known = false;
    for (const std::string& f : files) known |= f == path;
    if (!known) files.push_back(path);
  }
  return files;
}
}  // namespace

void CFontManager::LoadAll(const char* folder) {
  for (const std::string& path : DefinitionFiles(folder)) LoadFontsXML(path.c_str());
  InitFonts();
}

int32_t CFontManager::FindMissingFaces(const char* folder, std::string* firstFile, std::string* packages) {
  int32_t missing = 0;
  for (const std::string& path : DefinitionFiles(folder)) {
    tinyxml2::XMLDocument document;
    if (!g_FileManager->LoadXML(path.c_str(), &document, false)) continue;
    const XMLElement* root = document.FirstChildElement("Fonts");
    for (const XMLElement* e = root ? root->FirstChildElement("Font") : nullptr; e; e = e->NextSiblingElement("Font")) {
      const char* type = e->Attribute("type");
      const char* file = e->Attribute("file");
      if ((type && strcmp(type, "bitmap") == 0) || !file || !file[0] || g_FileManager->FileExists(file)) continue;
      if (missing++ == 0 && firstFile) *firstFile = file;
      const char* package = e->Attribute("package");
      if (packages && package && package[0] && (" " + *packages + " ").find(std::string(" ") + package + " ") == std::string::npos)
        *packages += (packages->empty() ? "" : " ") + std::string(package);
    }
  }
  return missing;
}

void CFontManager::InitFonts() {
  for (IFont* font : fonts) {
    if (font->type != FONT_TRUETYPE) continue;
    ++trueTypeCount;
    if (!InitLibrary()) continue;
    sFontFace* face = InitFreeTypeFontFace(font->file.GetText());
    if (face) static_cast<CFontHybrid*>(font)->LoadTrueTypeFont(library, face->face);
  }
  for (IFont* font : fonts) font->Load();
}

bool CFontManager::LoadFontsXML(const char* path) {
  tinyxml2::XMLDocument document;
  if (!g_FileManager || !g_FileManager->LoadXML(path, &document, false)) return false;
  const XMLElement* root = document.FirstChildElement("Fonts");
  if (!root) return false;
  int32_t children = 0;
  for (const XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) ++children;
  fonts.Reserve(fonts.Count() + children);
  for (const XMLElement* e = root->FirstChildElement("Font"); e; e = e->NextSiblingElement("Font")) {
    const char* type = e->Attribute("type");
    IFont* font = nullptr;
    if (type && strcmp(type, "bitmap") == 0) {
      font = new CFontBitmap;
    } else {
      CFontHybrid* hybrid = new CFontHybrid;
      e->QueryIntAttribute("forceCharHeight", &hybrid->forceCharHeight);
      e->QueryIntAttribute("spaceCharWidth", &hybrid->spaceCharWidth);
      e->QueryIntAttribute("paddingLeft", &hybrid->paddingLeft);
      e->QueryIntAttribute("paddingRight", &hybrid->paddingRight);
      e->QueryIntAttribute("paddingTop", &hybrid->paddingTop);
      e->QueryIntAttribute("paddingBottom", &hybrid->paddingBottom);
      hybrid->paddingLeft = NonNegative(hybrid->paddingLeft);
      hybrid->paddingRight = NonNegative(hybrid->paddingRight);
      hybrid->paddingTop = NonNegative(hybrid->paddingTop);
      hybrid->paddingBottom = NonNegative(hybrid->paddingBottom);
      font = hybrid;
    }
    font->name.Set(e->Attribute("name"), true);
    font->file.Set(e->Attribute("file"), true);
    font->size = e->IntAttribute("size", 0);
    fonts.Add(font);
  }
  return true;
}

CFontManager::sFontFace* CFontManager::InitFreeTypeFontFace(const char* fontFile) {
  if (!fontFile || !fontFile[0] || !InitLibrary()) return nullptr;
  for (sFontFace* f : faces)
    if (strcmp(f->path, fontFile) == 0) {
      ++f->refCount;
      return f;
    }
  char real[FileManager::kMaxPathLength + 1] = {};
  if (!g_FileManager || !g_FileManager->GetRealPath(fontFile, real) || !real[0])
    snprintf(real, sizeof(real), "%s", fontFile);
  g_Logger.Printf("CFontManager::InitFreeTypeFontFace() Loading font '%s'\n", real);
  FT_Face face = nullptr;
  if (FT_New_Face(library, real, 0, &face) != 0) {
    g_Logger.Printf("[Error] CFontManager::InitFreeTypeFontFace() Could not create font face from file '%s'! \n",
                    fontFile);
    return nullptr;
  }
  sFontFace* f = new sFontFace;
  const size_t n = strlen(fontFile);
  f->path = new char[n + 1];
  memcpy(f->path, fontFile, n + 1);
  f->face = face;
  f->refCount = 1;
  faces.Add(f);
  return f;
}

IFont* CFontManager::Find(uint32_t hash, const char* text) {
  for (IFont* font : fonts)
    if (font->name.hash == hash) return font;
  g_Logger.Printf("[Error] cannot find font %s\n", text ? text : "");
  return fonts.Count() > 0 ? fonts[0] : nullptr;
}

IFont* CFontManager::GetFont(const char* name) { return Find(Utils::HashName(name), name); }

IFont* CFontManager::GetFontHashed(const sHashedString& name) { return Find(name.hash, name.GetText()); }
