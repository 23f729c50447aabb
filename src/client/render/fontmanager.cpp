// The font manager: definition files, shared FreeType faces, lookup by name.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <tinyxml2.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/render/font.h"
#include "common/mods/mods.h"
#include "core/filemanager.h"
#include "core/log.h"

using tinyxml2::XMLElement;

CFontManager* g_FontManager = nullptr;

namespace {
// A definition's number: its default when missing, refused (the default,
// with a line) outside lo..hi.
int32_t ReadBounded(const XMLElement* e, const char* attribute, int32_t fallback, int32_t lo, int32_t hi) {
  int64_t v = fallback;
  if (e->QueryInt64Attribute(attribute, &v) != tinyxml2::XML_SUCCESS) return fallback;
  if (v >= lo && v <= hi) return int32_t(v);
  const char* name = e->Attribute("name");
  g_Logger.Printf("[Error] CFontManager::LoadFontsXML() font %s: %s=%lld is outside %d..%d, refused\n",
                  name ? name : "", attribute, static_cast<long long>(v), lo, hi);
  return fallback;
}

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
    delete[] f->bytes;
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

namespace {
// Why a face cannot be read, or false when it can (a missing one gives an
// empty reason). `real` is where the name leads. `root` is the search root
// the naming definition came from: what a mod holds under the face's name
// but the index passed over (a FIFO, a link) is what the mod meant.
bool FaceProblem(const char* file, const std::string& root, std::string* real, std::string* reason) {
  char resolved[FileManager::kMaxPathLength + 1] = {};
  g_FileManager->ResolvePath(file, resolved);
  *real = resolved;
  reason->clear();
  if (!resolved[0]) {
    *reason = "its path leaves the game's folders";
    return true;
  }
  struct stat st;
  if (lstat(resolved, &st) != 0) {
    if (root.empty() || strncmp(file, "data/", 5) != 0) return true;
    const std::string own = root + (file + 4);
    if (lstat(own.c_str(), &st) != 0) return true;
    *real = own;
    *reason =
        S_ISLNK(st.st_mode) ? "it is a link, and a mod's files must be its own" : "it is not a regular file";
    return true;
  }
  char readable[FileManager::kMaxPathLength + 1];
  if (g_FileManager->ResolveForReading(file, readable)) return false;
  if (stat(resolved, &st) == 0 && S_ISREG(st.st_mode))
    *reason = "it lies outside the game's folders";
  else
    *reason = "it is not a regular file";
  return true;
}

// The first bytes of a face are a TrueType, OpenType or WOFF signature.
// Judged before a mod's face is read whole: a file of any size that is no
// font is refused unread.
bool HasFontSignature(const char* file) {
  uint8_t head[4];
  static const char* const kSignatures[] = {"\x00\x01\x00\x00", "true", "OTTO", "ttcf", "typ1", "wOFF", "wOF2"};
  bool font = false;
  if (g_FileManager->ReadFile(file, sizeof(head), head))
    for (const char* s : kSignatures) font |= memcmp(head, s, sizeof(head)) == 0;
  return font;
}

// A face's bytes read whole and opened by FreeType (face 0); the bytes stay
// the face's. False, with nothing kept, when FreeType cannot make a face of them.
bool OpenFace(FT_Library library, const char* file, uint8_t** bytes, FT_Face* face) {
  int32_t size = 0;
  *bytes = g_FileManager->LoadFile(file, &size, false);
  *face = nullptr;
  if (*bytes && size > 0 && FT_New_Memory_Face(library, *bytes, FT_Long(size), 0, face) == 0) return true;
  *face = nullptr;
  delete[] *bytes;
  *bytes = nullptr;
  return false;
}

// A readable face that the game would not take from a mod: no font
// signature, or nothing FreeType can open (InitFreeTypeFontFace judges a
// mod's face the same way), so the font would draw nothing.
bool NotAFont(const char* file, std::string* reason) {
  bool font = HasFontSignature(file);
  FT_Library library = nullptr;
  if (font && FT_Init_FreeType(&library) == 0) {
    uint8_t* bytes = nullptr;
    FT_Face face = nullptr;
    font = OpenFace(library, file, &bytes, &face);
    if (face) FT_Done_Face(face);
    delete[] bytes;
    FT_Done_FreeType(library);
  }
  if (!font) *reason = "it is no font file";
  return !font;
}

// The folder of a search root for FaceProblem: "" for the install's own data.
std::string RootFolder(int32_t root) { return root > 0 ? g_FileManager->GetRootFolder(root) : ""; }

bool IsTrueType(const XMLElement* e) {
  const char* type = e->Attribute("type");
  return !type || strcmp(type, "bitmap") != 0;
}

const char* TextOf(const XMLElement* e, const char* attribute) {
  const char* text = e ? e->Attribute(attribute) : nullptr;
  return text ? text : "";
}

// A definition file as the path finds it now: its "Fonts" element, its real
// path and its search root.
const XMLElement* LoadDefinition(const char* path, tinyxml2::XMLDocument* document, std::string* real,
                                 int32_t* root) {
  if (!g_FileManager->LoadXML(path, document, false)) return nullptr;
  const XMLElement* fonts = document->FirstChildElement("Fonts");
  if (!fonts) return nullptr;
  char resolved[FileManager::kMaxPathLength + 1] = {};
  g_FileManager->ResolvePath(path, resolved);
  *real = resolved;
  *root = g_FileManager->FindRoot(path);
  return fonts;
}

// A font entry the game takes, with the definition it came from.
struct sTakenFont {
  const XMLElement* element;
  const std::string& definition;  // real path
  int32_t root;                   // its search root
};

// The Font entries of one definition path as the game takes them. An active
// mod's definition that cannot be read gives way to the file below it; an
// active mod's TrueType entry whose face cannot be used gives way to the
// entry of the same name in the file of the path below the mod (none when
// that file has none), each such entry told to `skipped` with what took its
// place. False when no definition could be read.
template <typename Take>
bool WalkDefinition(const char* path, bool quiet, std::vector<CFontManager::sFaceProblem>* skipped,
                    const Take& take) {
  if (!g_FileManager) return false;
  ModFallback fallback(path, quiet);
  tinyxml2::XMLDocument document;
  std::string definition;
  int32_t root = -1;
  const XMLElement* fonts = nullptr;
  while (!(fonts = LoadDefinition(path, &document, &definition, &root)) &&
         fallback.Refused("CFontManager::LoadFontsXML()")) {
    document.Clear();
  }
  if (!fonts) return false;
  for (const XMLElement* e = fonts->FirstChildElement("Font"); e; e = e->NextSiblingElement("Font")) {
    const XMLElement* use = e;
    std::string useDefinition = definition;
    int32_t useRoot = root;
    // The files read below the mod, kept while `use` points into one.
    std::vector<std::unique_ptr<tinyxml2::XMLDocument>> lower;
    FileManager::ReadBelow below(path);
    while (use && IsTrueType(use) && g_FileManager->IsModRoot(useRoot)) {
      CFontManager::sFaceProblem p;
      p.file = TextOf(use, "file");
      if (p.file.empty() ||
          (!FaceProblem(p.file.c_str(), RootFolder(useRoot), &p.real, &p.reason) && !NotAFont(p.file.c_str(), &p.reason)))
        break;
      p.definition = useDefinition;
      p.package = TextOf(use, "package");
      p.mod = g_FileManager->GetRootFolder(useRoot);
      p.font = TextOf(use, "name");
      below.Below(useRoot);
      lower.push_back(std::make_unique<tinyxml2::XMLDocument>());
      const XMLElement* fontsBelow = LoadDefinition(path, lower.back().get(), &useDefinition, &useRoot);
      use = nullptr;
      for (const XMLElement* f = fontsBelow ? fontsBelow->FirstChildElement("Font") : nullptr; f && !use;
           f = f->NextSiblingElement("Font"))
        if (p.font == TextOf(f, "name")) use = f;
      if (use) {
        p.replacement = TextOf(use, "file");
        p.replacementDefinition = useDefinition;
      }
      if (!quiet) {
        char mod[4096];
        Mods_Describe(p.mod.c_str(), mod, sizeof(mod));
        const char* why = p.reason.empty() ? "it is not there" : p.reason.c_str();
        if (use)
          g_Logger.Printf(
              "[Warning] CFontManager::LoadFontsXML(): the mod %s names the font file %s for the font %s "
              "in %s, which cannot be used: %s; the game's font %s (%s, from %s) is used in its place\n",
              mod, p.file.c_str(), p.font.c_str(), p.definition.c_str(), why, p.font.c_str(),
              p.replacement.c_str(), p.replacementDefinition.c_str());
        else
          g_Logger.Printf(
              "[Warning] CFontManager::LoadFontsXML(): the mod %s names the font file %s for the font %s "
              "in %s, which cannot be used: %s; the game has no font %s to use in its place\n",
              mod, p.file.c_str(), p.font.c_str(), p.definition.c_str(), why, p.font.c_str());
      }
      if (skipped) skipped->push_back(p);
    }
    if (use) take(sTakenFont{use, useDefinition, useRoot});
  }
  return true;
}
}  // namespace

std::vector<CFontManager::sFaceProblem> CFontManager::FindUnusableFaces(const char* folder) {
  std::vector<sFaceProblem> problems;
  if (!g_FileManager) return problems;
  auto known = [&problems](const std::string& file) {
    for (const sFaceProblem& p : problems)
      if (p.file == file) return true;
    return false;
  };
  // Files of taken entries judged so far: one face serves several fonts.
  std::vector<std::string> judged;
  for (const std::string& path : DefinitionFiles(folder)) {
    std::vector<sFaceProblem> skipped;
    WalkDefinition(path.c_str(), true, &skipped, [&](const sTakenFont& font) {
      const char* file = font.element->Attribute("file");
      if (!IsTrueType(font.element) || !file || !file[0] || known(file)) return;
      if (std::find(judged.begin(), judged.end(), file) != judged.end()) return;
      judged.push_back(file);
      // An active mod's face of the file's path that is no font gives way to
      // the face below it (InitFreeTypeFontFace); what is read then is judged below.
      FileManager::ReadBelow below(file);
      const size_t refused = problems.size();
      for (int32_t root; g_FileManager->IsModRoot(root = g_FileManager->FindRoot(file));) {
        sFaceProblem p;
        if (!FaceProblem(file, RootFolder(root), &p.real, &p.reason) && !NotAFont(file, &p.reason)) break;
        p.file = file;
        p.definition = font.definition;
        p.package = TextOf(font.element, "package");
        p.mod = g_FileManager->GetRootFolder(root);
        p.font = TextOf(font.element, "name");
        p.modFace = true;
        below.Below(root);
        problems.push_back(p);
      }
      char used[FileManager::kMaxPathLength + 1] = {};
      if (g_FileManager->FindRoot(file) >= 0) g_FileManager->ResolvePath(file, used);
      for (size_t i = refused; i < problems.size(); ++i) problems[i].replacement = used;
      sFaceProblem p;
      if (!FaceProblem(file, RootFolder(font.root), &p.real, &p.reason)) return;
      p.file = file;
      p.definition = font.definition;
      p.package = TextOf(font.element, "package");
      problems.push_back(p);
    });
    for (const sFaceProblem& p : skipped)
      if (!known(p.file)) problems.push_back(p);
  }
  sFaceProblem panels;
  if (!known(kPanelFace) && FaceProblem(kPanelFace, "", &panels.real, &panels.reason)) {
    panels.file = kPanelFace;
    panels.package = kPanelFacePackage;
    panels.panels = true;
    problems.push_back(panels);
  }
  return problems;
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
  return WalkDefinition(path, false, nullptr, [this](const sTakenFont& font) { AddFont(font.element); });
}

void CFontManager::AddFont(const XMLElement* e) {
  const char* type = e->Attribute("type");
  IFont* font = nullptr;
  if (type && strcmp(type, "bitmap") == 0) {
    font = new CFontBitmap;
  } else {
    CFontHybrid* hybrid = new CFontHybrid;
    // A negative padding counts as none.
    auto padding = [e](const char* attribute, int32_t fallback) {
      const int32_t v = ReadBounded(e, attribute, fallback, INT32_MIN, kMaxPadding);
      return v < 0 ? 0 : v;
    };
    const int32_t forced = ReadBounded(e, "forceCharHeight", -1, -1, 2 * kMaxFontSize);
    hybrid->forceCharHeight = forced == 0 ? -1 : forced;
    hybrid->spaceCharWidth = ReadBounded(e, "spaceCharWidth", -1, -1, 2 * kMaxFontSize);
    hybrid->paddingLeft = padding("paddingLeft", hybrid->paddingLeft);
    hybrid->paddingRight = padding("paddingRight", hybrid->paddingRight);
    hybrid->paddingTop = padding("paddingTop", hybrid->paddingTop);
    hybrid->paddingBottom = padding("paddingBottom", hybrid->paddingBottom);
    font = hybrid;
  }
  font->name.Set(e->Attribute("name"), true);
  font->file.Set(e->Attribute("file"), true);
  // 0 leaves the font without a size: its face is not bound.
  font->size = e->Attribute("size") ? ReadBounded(e, "size", 0, 1, kMaxFontSize) : 0;
  fonts.Add(font);
}

CFontManager::sFontFace* CFontManager::InitFreeTypeFontFace(const char* fontFile) {
  if (!fontFile || !fontFile[0] || !InitLibrary()) return nullptr;
  for (sFontFace* f : faces)
    if (strcmp(f->path, fontFile) == 0) {
      ++f->refCount;
      return f;
    }
  // Read whole through the file manager, so its checks hold (a regular file
  // inside the game's folders); FreeType reads the bytes for the face's life.
  // A face an active mod gives that is no font (its signature is judged
  // first, as the start-up's check does) or cannot be made gives way to the
  // file of its path below the mod.
  if (!g_FileManager) return nullptr;
  ModFallback fallback(fontFile);
  uint8_t* bytes = nullptr;
  FT_Face face = nullptr;
  for (;;) {
    char real[FileManager::kMaxPathLength + 1];
    g_FileManager->ShownPath(fontFile, real);
    g_Logger.Printf("CFontManager::InitFreeTypeFontFace() Loading font '%s'\n", real);
    if ((!fallback.FromMod() || HasFontSignature(fontFile)) && OpenFace(library, fontFile, &bytes, &face)) break;
    g_Logger.Printf("[Error] CFontManager::InitFreeTypeFontFace() Could not create font face from file '%s'! \n",
                    real);
    if (!fallback.Refused("CFontManager::InitFreeTypeFontFace()")) return nullptr;
  }
  sFontFace* f = new sFontFace;
  f->bytes = bytes;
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
  // Asked for every frame by a text that names it: said once.
  if (std::find(unknownNames.begin(), unknownNames.end(), hash) == unknownNames.end()) {
    unknownNames.push_back(hash);
    g_Logger.Printf("[Error] cannot find font %s\n", text ? text : "");
  }
  return fonts.Count() > 0 ? fonts[0] : nullptr;
}

IFont* CFontManager::GetFont(const char* name) { return Find(Utils::HashName(name), name); }

IFont* CFontManager::GetFontHashed(const sHashedString& name) { return Find(name.hash, name.GetText()); }
