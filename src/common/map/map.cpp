/*
 * Turns a map's XML file into a Map and back, and keeps the tally of entity elements a load could
 * not use. Map::Load repeats Read until it succeeds or the fallback declines another try; Read
 * fills the fields and keeps the parsed document, which LoadEntities walks later, so a load has to
 * come first. Save builds a new document from the fields and takes the entities from its callback,
 * not from the kept document. MapEntityDrops collects refusals through Admit and Drop during one
 * load, and Summarise closes it with a single line.
 */
#include "common/map/map.h"

#include <tinyxml2.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/modfallback.h"
#include "core/utils.h"
#include "core/xmlnumbers.h"
#include "common/objectlibrary/objectlibrary.h"
#include "common/pathfinder/pathfinder.h"

namespace {
// Indexed by eScenarioType and matched against the "type" attribute, so the order has to follow
// the enum. Entry 0 also stands in when a type outside the range is saved.
const char* const kScenarioNames[SCENARIO_TYPE_COUNT] = {"None",        "ClearHostiles", "HostageRescue",
                                                         "BombDefusal", "Abduction",     "StopExecution",
                                                         "ProtectVIP",  "ExtractVIP"};

// "%d" / "%u" / "%f" of an attribute that is present; false when absent.
bool ReadInt(const tinyxml2::XMLElement* e, const char* name, int32_t* out) {
  const char* text = e->Attribute(name);
  if (!text) return false;
  int v = 0;
  // A text without a number leaves v at 0 and still counts as present: "abc" stores 0, "12abc"
  // stores 12, and both return true.
  sscanf(text, "%d", &v);
  *out = v;
  return true;
}

bool ReadUInt(const tinyxml2::XMLElement* e, const char* name, uint32_t* out) {
  const char* text = e->Attribute(name);
  if (!text) return false;
  unsigned v = 0;
  sscanf(text, "%u", &v);
  *out = v;
  return true;
}

// A terrain size: the whole text a decimal integer. False for anything else
// ("NaN", "1e9", "12abc") and for values beyond 64 bits.
bool ParseTerrainSize(const char* text, int64_t* out) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good number.
  errno = 0;
  const long long v = strtoll(text, &end, 10);
  // When no digits were found, end stays at the start of the text; this catches the empty string
  // as well.
  if (end == text || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Blanks and tabs after the number have been skipped, so "120 " passes while "120m" stops here.
  if (*end) return false;
  *out = v;
  return true;
}

// Non-finite values read as 0.
bool ReadFloat(const tinyxml2::XMLElement* e, const char* name, float* out) {
  const char* text = e->Attribute(name);
  if (!text) return false;
  float v = 0.0f;
  // "%f" also accepts "nan" and "inf", which is why the result is tested before it is stored.
  sscanf(text, "%f", &v);
  *out = std::isfinite(v) ? v : 0.0f;
  return true;
}

int32_t ColourByte(float c) {
  // Written as a negated comparison so that NaN, which fails every comparison, gives 0 too.
  if (!(c > 0.0f)) return 0;
  // The fraction is cut, not rounded: 0.5 gives 127.5 and so 127. Values of 1 and above are caught
  // first, which keeps the result within one byte.
  return c >= 1.0f ? 255 : int32_t(c * 255.0f);
}
}  // namespace

// ---------------------------------------------------------------------------
// sScenario

const char* sScenario::GetTypeName(int32_t type) {
  return type >= 0 && type < SCENARIO_TYPE_COUNT ? kScenarioNames[type] : nullptr;
}

int32_t sScenario::GetTypeByName(const char* name) {
  if (!name) return -1;
  for (int32_t i = 0; i < SCENARIO_TYPE_COUNT; ++i)
    if (Utils::CompareNoCase(name, kScenarioNames[i], INT_MAX) == 0) return i;
  return -1;
}

// Attributes that are absent leave their fields as they are, with one exception: the reference
// time starts from 0 seconds here, so a missing "referenceWinTimeSeconds" resets it to 0.
void sScenario::LoadXML(const tinyxml2::XMLElement* e) {
  if (!e) return;
  const int32_t found = GetTypeByName(e->Attribute("type"));
  // An unknown or missing type name gives -1 and keeps the current type.
  if (found >= 0) type = found;
  e->QueryBoolAttribute("noVisualIntel", &noVisualIntel);
  float seconds = 0.0f;
  ReadFloat(e, "referenceWinTimeSeconds", &seconds);
  // Truncated milliseconds, kept within 32 bits.
  const double ms = double(seconds) * 1000.0;
  // The limits are tested before the cast, because converting a double outside the int32_t range
  // is undefined. 90.5 seconds become 90500; 10,000,000 seconds would be 10^10 ms and are held at
  // INT32_MAX.
  referenceWinTimeMs =
      ms >= double(INT32_MAX) ? INT32_MAX : (ms <= double(INT32_MIN) ? INT32_MIN : int32_t(ms));
  ReadInt(e, "numKnownHostiles", &numKnownHostiles);
  ReadInt(e, "numUncertainHostiles", &numUncertainHostiles);
  ReadInt(e, "numArrestWarrants", &numArrestWarrants);
  ReadInt(e, "numKnownHostages", &numKnownHostages);
  ReadUInt(e, "challenges", &challenges);
}

void sScenario::SaveXML(tinyxml2::XMLElement* e) const {
  const char* typeName = GetTypeName(type);
  e->SetAttribute("type", typeName ? typeName : kScenarioNames[0]);
  e->SetAttribute("noVisualIntel", noVisualIntel);
  // In double first, so 90500 ms prints as 90.5.
  e->SetAttribute("referenceWinTimeSeconds", float(double(referenceWinTimeMs) * 0.001));
  e->SetAttribute("numKnownHostiles", numKnownHostiles);
  e->SetAttribute("numUncertainHostiles", numUncertainHostiles);
  e->SetAttribute("numArrestWarrants", numArrestWarrants);
  e->SetAttribute("numKnownHostages", numKnownHostages);
  e->SetAttribute("challenges", unsigned(challenges));
}

// ---------------------------------------------------------------------------
// sMapGraphics

void sMapGraphics::LoadXML(const tinyxml2::XMLElement* e) {
  // Without the element even the fog colour keeps its value; the white default applies only to a
  // "Graphics" element that lacks the attribute.
  if (!e) return;
  // Always applied: a missing colour is opaque white.
  fogColor = Utils::ColorFromUInt32(Utils::ParseHexColor(e->Attribute("fogColor")));
  ReadFloat(e, "fogDensity", &fogDensity);
  ReadFloat(e, "windSpeed", &windSpeed);
  ReadInt(e, "windDirection", &windDirection);
  ReadFloat(e, "cloudDensity", &cloudDensity);
  ReadFloat(e, "waterClarity", &waterClarity);
  ReadFloat(e, "terrainNormalsStrength", &terrainNormalsStrength);
  ReadFloat(e, "gossaoStrength", &gossaoStrength);
  ReadFloat(e, "gossaoStrengthTerrain", &gossaoStrengthTerrain);
  ReadFloat(e, "gossaoDirectionalOcclusion", &gossaoDirectionalOcclusion);
  ReadFloat(e, "gossaoLevelsMin", &gossaoLevelsMin);
}

void sMapGraphics::SaveXML(tinyxml2::XMLElement* e) const {
  // RGB without alpha and without leading zeros.
  char text[16];
  // Packs one byte per channel, red highest. The default fog colour 0.91, 0.77, 0.49 gives the
  // bytes 232, 196 and 124, written as "E8C47C".
  const uint32_t rgb = uint32_t(ColourByte(fogColor.r)) * 65536u + uint32_t(ColourByte(fogColor.g)) * 256u +
                       uint32_t(ColourByte(fogColor.b));
  snprintf(text, sizeof(text), "%X", rgb);
  e->SetAttribute("fogColor", text);
  e->SetAttribute("fogDensity", fogDensity);
  e->SetAttribute("windSpeed", windSpeed);
  e->SetAttribute("windDirection", windDirection);
  e->SetAttribute("cloudDensity", cloudDensity);
  e->SetAttribute("waterClarity", waterClarity);
  e->SetAttribute("terrainNormalsStrength", terrainNormalsStrength);
  e->SetAttribute("gossaoStrength", gossaoStrength);
  e->SetAttribute("gossaoStrengthTerrain", gossaoStrengthTerrain);
  e->SetAttribute("gossaoDirectionalOcclusion", gossaoDirectionalOcclusion);
  e->SetAttribute("gossaoLevelsMin", gossaoLevelsMin);
}

// ---------------------------------------------------------------------------
// Map

Map::Map(const char* path) { filePath = Utils::StrDup(path); }

// The arrays hold bare pointers to strings the map owns, so the strings are deleted before the
// arrays give up their storage.
Map::~Map() {
  delete[] filePath;
  delete document;
  delete[] name;
  delete[] tutorialMovie;
  FreeTexts(musicTracks);
  FreeTexts(materials);
  musicTracks.Free();
  materials.Free();
}

// Clearing follows at once, so that no deleted pointer stays in the array for a later Read or the
// destructor to delete again.
void Map::FreeTexts(Array<char*>& texts) {
  for (char* t : texts) delete[] t;
  texts.Clear();
}

void Map::SetFilePath(const char* path) {
  delete[] filePath;
  filePath = Utils::StrDup(path);
}

// Each pass asks the fallback anew whether the path now leads to a mod's file, and Read is
// stricter if it does. After a failure, RefusedForGood decides whether another pass makes sense;
// once it says no, the last error is returned.
int32_t Map::Load() {
  ModFallback fallback(filePath);
  int32_t result = 0;
  // For good: the list, the server and the client each load the path.
  while ((result = Read(fallback.FromMod())) != 0 && fallback.RefusedForGood("Map::Load()")) {
  }
  return result;
}

int32_t Map::Read(bool wholeOrNothing) {
  delete document;
  document = new tinyxml2::XMLDocument;
  // The previous document is already gone here, so a failure leaves the pointer null, which
  // LoadEntities tests before it walks anything.
  if (!filePath || !g_FileManager->LoadXML(filePath, document, false)) {
    delete document;
    document = nullptr;
    return -1;
  }
  // Freed only after the new file has been parsed: a file that cannot be read leaves the old
  // tracks, materials and name in place.
  FreeTexts(musicTracks);
  FreeTexts(materials);
  Utils::DeleteArrayAndNull(name);

  const tinyxml2::XMLElement* root = document->FirstChildElement("Map");
  if (!root) {
    // A document without the root: nothing to take, and no entities either.
    g_Logger.Printf("[Warning] Map::Load() %s has no \"Map\" element\n", filePath);
    // Outside a mod this counts as loaded: the document stays, and LoadEntities finds no "Map"
    // element and calls nothing. For a mod's file it is a failure, which lets Load try the map
    // below it.
    if (!wholeOrNothing) return 0;
    delete document;
    document = nullptr;
    return -1;
  }
  name = Utils::StrDup(root->Attribute("name"));
  // The query writes only when the attribute is there and readable, so otherwise the flag keeps
  // its value.
  root->QueryBoolAttribute("isTutorial", &isTutorial);
  delete[] tutorialMovie;
  tutorialMovie = Utils::StrDup(root->Attribute("tutorialMovie"));

  scenario.LoadXML(root->FirstChildElement("Scenario"));
  graphics.LoadXML(root->FirstChildElement("Graphics"));

  if (const tinyxml2::XMLElement* terrain = root->FirstChildElement("Terrain")) {
    // Every grid of the map is sized from these: refused here, before any of
    // them exists, unless the navigation grid can hold the map.
    const char* widthText = terrain->Attribute("widthMeters");
    const char* heightText = terrain->Attribute("heightMeters");
    // Starts from the current size, so a file that gives one side is checked together with the
    // side the map already has. 64 bits let a number such as 5000000000 reach the check whole
    // instead of wrapped into a plausible size.
    int64_t width = terrainWidth, height = terrainHeight;
    if (widthText || heightText) {
      const bool parsed = (!widthText || ParseTerrainSize(widthText, &width)) &&
                          (!heightText || ParseTerrainSize(heightText, &height));
      if (!parsed || !Pathfinder::IsValidMapSize(width, height)) {
        // The texts come straight from the file, so control characters are escaped before they
        // reach the log.
        char shownWidth[48], shownHeight[48];
        Utils::EscapeControlChars(widthText ? widthText : "", shownWidth, 40);
        Utils::EscapeControlChars(heightText ? heightText : "", shownHeight, 40);
        g_Logger.Printf("[Error] Map::Load(%s) refused: terrain \"%s\" x \"%s\" metres; a map is 1 to %d metres a "
                        "side and at most %lld square metres\n",
                        filePath, shownWidth, shownHeight, Pathfinder::kMaxSideMeters,
                        static_cast<long long>(Pathfinder::kMaxAreaSquareMeters));
        // The attribute texts and the elements belong to the document, so it is deleted only after
        // the message, and nothing may use them afterwards.
        delete document;
        document = nullptr;
        return -1;
      }
      // Both sides are stored together and only after the check, so a refused size never replaces
      // half of the old one.
      terrainWidth = static_cast<int32_t>(width);
      terrainHeight = static_cast<int32_t>(height);
    }
    if (const tinyxml2::XMLElement* mats = terrain->FirstChildElement("Materials")) {
      int32_t num = 0;
      ReadInt(mats, "num", &num);
      char attribute[32];
      // Reads mat0, mat1 and so on up to "num", and stops at the first gap or empty name: with num
      // 5 but only mat0, mat1 and mat3 present, two layers are taken. The gap also ends the loop
      // early when "num" is far too large, and a missing "num" means no materials at all.
      for (int32_t i = 0; i < num; ++i) {
        snprintf(attribute, sizeof(attribute), "mat%d", i);
        const char* text = mats->Attribute(attribute);
        if (!text || !*text) break;
        materials.Add(Utils::StrDup(text));
      }
    }
  }

  if (const tinyxml2::XMLElement* tracks = root->FirstChildElement("MusicTracks")) {
    // The tag of the children is not looked at. A track without a name is kept as an empty string,
    // so the tracks after it keep their positions.
    for (const tinyxml2::XMLElement* t = tracks->FirstChildElement(); t; t = t->NextSiblingElement()) {
      const char* trackName = t->Attribute("name");
      musicTracks.Add(Utils::StrDup(trackName ? trackName : ""));
    }
  }
  return 0;
}

void Map::LoadEntities(EntityCallback callback, void* user, bool afterLocalServer) {
  const char* mapName = name ? name : "";
  if (!document) {
    g_Logger.Printf("[Error] Map::LoadEntities(%s) no map loaded\n", mapName);
    return;
  }
  g_Logger.Printf("Map::LoadEntities(%s): %s ...\n", mapName, filePath ? filePath : "");
  // The numbers one read told, for the next read of the same load (the
  // server's, then the client's, on the main thread).
  static XmlToldNumbers s_Told;
  // Static, so it outlives the call: a first read starts with an empty record, while the client's
  // read after the local server keeps what the server's read already told.
  if (!afterLocalServer) s_Told.Clear();
  char shown[FileManager::kMaxPathLength + 1] = "";
  if (filePath && g_FileManager)
    g_FileManager->ShownPath(filePath, shown);
  else
    Utils::CopyString(shown, sizeof(shown), filePath);
  // Has to stay alive through the loop, since the callbacks read their numbers under this file's
  // name.
  const XmlFileScope scope(shown, &s_Told);
  tinyxml2::XMLElement* root = document->FirstChildElement("Map");
  tinyxml2::XMLElement* entities = root ? root->FirstChildElement("Entities") : nullptr;
  if (entities && callback) {
    // The next sibling is looked up after the callback returns, so a callback may change its
    // element but must not remove it from the document.
    for (tinyxml2::XMLElement* e = entities->FirstChildElement(); e; e = e->NextSiblingElement())
      callback(e, user);
  }
  g_Logger.Printf("Map::LoadEntities(%s) end\n", mapName);
}

// Works on a document of its own. The kept one is not touched, so LoadEntities still hands out the
// elements of the last load after a save.
int32_t Map::Save(SaveCallback callback, void* user) {
  if (!filePath) return -1;
  tinyxml2::XMLDocument doc;
  // The XML declaration has to stand before the root element.
  doc.InsertEndChild(doc.NewDeclaration());
  tinyxml2::XMLElement* root = doc.NewElement("Map");
  doc.InsertEndChild(root);
  root->SetAttribute("name", name ? name : "");
  if (isTutorial) root->SetAttribute("isTutorial", true);
  if (tutorialMovie) root->SetAttribute("tutorialMovie", tutorialMovie);

  scenario.SaveXML(root->InsertNewChildElement("Scenario"));
  graphics.SaveXML(root->InsertNewChildElement("Graphics"));

  tinyxml2::XMLElement* terrain = root->InsertNewChildElement("Terrain");
  terrain->SetAttribute("widthMeters", terrainWidth);
  terrain->SetAttribute("heightMeters", terrainHeight);
  tinyxml2::XMLElement* mats = terrain->InsertNewChildElement("Materials");
  // "num" and the matN names form the pair Read expects: it takes no more than "num" entries,
  // counted from mat0 without gaps.
  mats->SetAttribute("num", materials.count);
  char attribute[32];
  for (int32_t i = 0; i < materials.count; ++i) {
    snprintf(attribute, sizeof(attribute), "mat%d", i);
    mats->SetAttribute(attribute, materials[i]);
  }

  tinyxml2::XMLElement* tracks = root->InsertNewChildElement("MusicTracks");
  for (const char* track : musicTracks) tracks->InsertNewChildElement("Track")->SetAttribute("name", track);

  tinyxml2::XMLElement* entities = root->InsertNewChildElement("Entities");
  // Without a callback the element stays empty, and the written file has no entities even if the
  // loaded one had some.
  if (callback) callback(entities, "Entity", user);

  return g_FileManager->SaveXML(&doc, filePath) ? 0 : -1;
}

const char* Map::GetThumbnailPath() const {
  static char s_Buffer[kPathSize];
  static const char kSuffix[] = "_thumb.png";
  // Emptied first, so that both early returns give an empty string and not the path of an earlier
  // call.
  s_Buffer[0] = 0;
  if (!filePath) return s_Buffer;
  // Finds the start of the file name behind the last slash of either kind, so a dot in a folder
  // name is not taken for the extension.
  const char* fileName = filePath;
  for (const char* p = filePath; *p; ++p)
    if (*p == '/' || *p == '\\') fileName = p + 1;
  // The first dot counts, not the last: "maps/v1.2/house.map.xml" becomes
  // "maps/v1.2/house_thumb.png".
  const char* dot = strchr(fileName, '.');
  const size_t keep = dot ? size_t(dot - filePath) : strlen(filePath);
  // sizeof(kSuffix) is 11, ten characters and the terminator, so the kept part may be at most
  // kPathSize - 11 long. The second copy below brings the terminator along.
  if (keep + sizeof(kSuffix) > sizeof(s_Buffer)) {
    g_Logger.Printf("[Error] Map::GetThumbnailPath() path too long: %s\n", filePath);
    return s_Buffer;
  }
  memcpy(s_Buffer, filePath, keep);
  memcpy(s_Buffer + keep, kSuffix, sizeof(kSuffix));
  return s_Buffer;
}

// ---------------------------------------------------------------------------
// Entities a map load dropped

const char* MapEntityDrops::ModFile() {
  // Worked out once and then reused. The flag is set before the early returns, so "not a mod's
  // file" is remembered too, as an empty text.
  if (modAsked_) return modFile_.c_str();
  modAsked_ = true;
  const char* path = map_ ? map_->filePath : nullptr;
  if (!path || !g_FileManager) return "";
  // As a read of the path finds it now (a refused mod's map is not it).
  if (!ModFallback::IsFromMod(path)) return "";
  char mod[kPathSize * 8 + 8];
  ModFallback::Describe(g_FileManager->GetRootFolder(g_FileManager->FindRoot(path)), mod, sizeof(mod));
  char real[FileManager::kMaxPathLength + 1];
  g_FileManager->ResolvePath(path, real);
  // Escaping can make the text longer, hence a buffer four times the size of the path.
  char shown[sizeof(real) * 4];
  Utils::EscapeControlChars(real, shown, sizeof(shown));
  modFile_ = std::string(" (the mod ") + mod + " gives " + shown + ")";
  return modFile_.c_str();
}

bool MapEntityDrops::Drop(const tinyxml2::XMLElement* element, eMapEntityDrop why) {
  // Counted before the limit on log lines is looked at, so the totals stay complete. The old count
  // being 0 marks the first drop of this kind.
  const bool first = counts_[why]++ == 0;
  // Drops of the last two kinds get no line here. The other two share one limit of eight: with 6
  // elements lacking a template and 5 of unknown ones, the first eight in file order are named and
  // all 11 are counted.
  if (why == MAPDROP_NOT_MADE || why == MAPDROP_NO_FREE_ID || named_ >= kNamedDrops) return first;
  ++named_;
  const char* path = map_ && map_->filePath ? map_->filePath : "";
  const int line = element ? element->GetLineNum() : 0;
  if (why == MAPDROP_NO_TEMPLATE) {
    g_Logger.Printf("[Error] %s(%s) line %d: an entity element without a template, dropped%s\n", who_, path,
                    line, ModFile());
    return first;
  }
  // The name comes from the file: shown with its control characters escaped, cut.
  char name[80] = "";
  const char* text = element ? element->Attribute("template") : nullptr;
  if (text) {
    char cut[65];
    Utils::CopyString(cut, sizeof(cut), text);
    Utils::EscapeControlChars(cut, name, sizeof(name));
  }
  g_Logger.Printf("[Error] %s(%s) line %d: an entity of the unknown template '%s', dropped%s\n", who_, path,
                  line, name, ModFile());
  return first;
}

// Unlike Drop, this needs a real element; null is not accepted.
bool MapEntityDrops::Admit(const tinyxml2::XMLElement* element) {
  const char* name = element->Attribute("template");
  if (!name || !name[0]) {
    Drop(element, MAPDROP_NO_TEMPLATE);
    return false;
  }
  // Without a catalogue no name can be looked up, and the element is let through. Drop stands
  // first in the condition below so that the element is counted whichever file the map came from.
  if (g_ObjectLibrary && !g_ObjectLibrary->FindEntity(Utils::HashName(name))) {
    // A mod's map raises no box: its line above is the whole report.
    if (Drop(element, MAPDROP_UNKNOWN_TEMPLATE) && !ModFile()[0]) g_ObjectLibrary->GetEntity(name);
    return false;
  }
  return true;
}

int32_t MapEntityDrops::Count() const {
  int32_t n = 0;
  for (const int32_t c : counts_) n += c;
  return n;
}

void MapEntityDrops::Summarise() const {
  if (Count() == 0) return;
  // Said only when it happened: the ordinary line stays as it was.
  char pool[64] = "";
  // The total includes these drops while the fixed part of the line does not list them. With
  // counts 2, 3, 1 and 4 the line says 10 dropped, then 2, 3 and 1, and this part supplies the
  // missing 4.
  if (IdPoolFull())
    snprintf(pool, sizeof(pool), ", %d past the id pool", int(counts_[MAPDROP_NO_FREE_ID]));
  g_Logger.Printf(
      "[Error] %s(%s) %d map entities dropped: %d without a template, %d of unknown templates, %d not "
      "made%s\n",
      who_, map_ && map_->filePath ? map_->filePath : "", int(Count()), int(counts_[MAPDROP_NO_TEMPLATE]),
      int(counts_[MAPDROP_UNKNOWN_TEMPLATE]), int(counts_[MAPDROP_NOT_MADE]), pool);
}
