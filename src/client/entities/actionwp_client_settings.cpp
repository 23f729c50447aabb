// The waypoint button table ("data/action_waypoints.xml"), the go-code
// buttons, the area-of-effect textures and the program variants the
// waypoint visuals draw with.
#include <cstdio>
#include <cstring>

#include "client/entities/actionwp_client.h"
#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/modfallback.h"
#include "core/utils.h"
#include "tinyxml2.h"

// Both masks stay 0 until LoadSettings has run with a shader manager present, because
// MakeProgramVariants is what fills them.
uint64_t ActionWP_Client::s_ArcProgramOptions = 0;
uint64_t ActionWP_Client::s_ChargeProgramOptions = 0;

namespace {
constexpr const char* kSettingsFile = "data/action_waypoints.xml";
constexpr const char* kGoCodeFolder = "data/textures/gui_ingame/waypoints/";
constexpr int32_t kPathChars = 127;

// Only the first s_SettingsCount entries hold table rows. Entry 0 is the exception: it must stay
// usable even when the count is 0, since FindSettings falls back to it.
sActionWPSettings s_Settings[ActionWP_Client::kMaxSettings];
int32_t s_SettingsCount = 0;
sGoCodeSettings s_GoCodes[ActionWP_Client::kGoCodeButtons];
// The first index is 0 for the inner zone and 1 for the outer one, matching GetAreaTexture and the
// rows of kAreaTextureNames.
uint32_t s_AreaTextures[2][ActionWP_Client::kAreaTextures];

struct sGoCodeEntry {
  const char* images[3];
  const char* tooltip;
};
// The row order is the index that GetGoCodeSettings takes, so moving a row changes which button a
// caller gets. The hold row repeats one image to fill all three slots.
const sGoCodeEntry kGoCodes[ActionWP_Client::kGoCodeButtons] = {
    {{"gocode_a_01", "gocode_a_02", "gocode_a_small"}, "@menu_game_gocodea_ttip"},
    {{"gocode_b_01", "gocode_b_02", "gocode_b_small"}, "@menu_game_gocodeb_ttip"},
    {{"gocode_c_01", "gocode_c_02", "gocode_c_small"}, "@menu_game_gocodec_ttip"},
    {{"gocode_d_01", "gocode_d_02", "gocode_d_small"}, "@menu_game_gocoded_ttip"},
    {{"gocode_clear_01", "gocode_clear_02", "gocode_clear_small"}, "@menu_game_waitclear_ttip"},
    {{"gocode_hold_small", "gocode_hold_small", "gocode_hold_small"}, ""},
};
const char* const kAreaTextureNames[2][ActionWP_Client::kAreaTextures] = {
    {"data/textures/gui_ingame/aoe_killzone.dds", "data/textures/gui_ingame/aoe_stun.dds",
     "data/textures/gui_ingame/aoe_scatter.dds", "data/textures/gui_ingame/aoe_scatter.dds"},
    {"data/textures/gui_ingame/aoe_blastzone.dds", "data/textures/gui_ingame/aoe_stun.dds",
     "data/textures/gui_ingame/aoe_scatter.dds", "data/textures/gui_ingame/aoe_scatter.dds"},
};

uint32_t LoadTexture(const char* path) { return g_TextureManager.Load(path, true); }

// Loads the texture when it exists in the data (0 otherwise).
uint32_t LoadIfExists(const char* path) {
  // The conditional binds looser than &&, so a missing file manager gives 0 just as a missing file
  // does.
  return g_FileManager && g_FileManager->FileExists(path) ? LoadTexture(path) : 0u;
}

// A null source becomes an empty string, and text longer than the buffer is cut but still
// terminated.
void CopyText(char* to, size_t size, const char* from) {
  snprintf(to, size, "%s", from ? from : "");
}

// A prefix that could leave the data folders is refused.
bool IsSafePrefix(const char* p) {
  // Null and empty text are refused too, so callers that accept "no prefix" must test for null
  // first.
  if (!p || !*p) return false;
  // Absolute paths and drive prefixes such as "c:" are refused. p[1] is read only once p[0] is
  // known not to be the terminator.
  if (p[0] == '/' || p[0] == '\\' || (p[0] && p[1] == ':')) return false;
  return strstr(p, "..") == nullptr;
}

// The order of defaults is path, disabled, normal, potential, which is not the order of the state
// images below. LoadSettings fills the array in that same order.
void ReadEntry(const tinyxml2::XMLElement* wp, sActionWPSettings& s, const uint32_t defaults[4]) {
  s = sActionWPSettings();
  const int32_t type = ActionWP_GetTypeByName(wp->Attribute("type") ? wp->Attribute("type") : "");
  // An unknown or absent type name becomes ACTIONWP_IGNORE, and the row still takes up a slot in
  // the table.
  s.type = type < 0 ? ACTIONWP_IGNORE : type;
  CopyText(s.equipment, sizeof(s.equipment), wp->Attribute("equipment"));
  // Hash 0 marks a row for any equipment, which FindSettings relies on. The hash is taken from the
  // copied text, so a name cut by CopyText hashes in its cut form.
  s.equipmentHash = s.equipment[0] ? Utils::HashName(s.equipment) : 0u;

  const char* prefix = wp->Attribute("ui_prefix");
  // An absent prefix passes quietly, while an empty one ends up here and is logged.
  if (prefix && !IsSafePrefix(prefix)) {
    g_Logger.Printf("[Warning] ActionWP_Client::LoadSettings() ui_prefix \"%s\" leaves the data folders, ignored\n",
                    prefix);
    prefix = nullptr;
  }
  if (prefix) {
    char path[kPathChars + 1];
    snprintf(path, sizeof(path), "%s_path.tga", prefix);
    // For the path image the .tga wins and the .dds is tried only without it, the reverse of the
    // state images.
    if (!g_FileManager || !g_FileManager->FileExists(path)) snprintf(path, sizeof(path), "%s_path.dds", prefix);
    s.pathTexture = LoadIfExists(path);
    // A ".dds" image wins over a ".tga" one of the same name: it is tried last.
    uint32_t* states[4] = {&s.potentialTexture, &s.normalTexture, &s.disabledTexture, &s.emptyTexture};
    const char* names[4] = {"potential", "normal", "disabled", "empty"};
    for (const char* ext : {"tga", "dds"})
      for (int32_t i = 0; i < 4; ++i) {
        snprintf(path, sizeof(path), "%s_%s.%s", prefix, names[i], ext);
        // A missing file gives 0 and must not overwrite an id found in the .tga pass.
        if (const uint32_t id = LoadIfExists(path)) *states[i] = id;
      }
  }
  if (!s.pathTexture) s.pathTexture = defaults[0];
  if (!s.potentialTexture) s.potentialTexture = defaults[3];
  if (!s.normalTexture) s.normalTexture = defaults[2];
  if (!s.disabledTexture) s.disabledTexture = defaults[1];
  // This has to follow the line above, so that a row without an empty image also inherits the
  // default disabled one.
  if (!s.emptyTexture) s.emptyTexture = s.disabledTexture;

  CopyText(s.ttip, sizeof(s.ttip), wp->Attribute("ttip"));
  CopyText(s.ttipDisabled, sizeof(s.ttipDisabled), wp->Attribute("ttip_disabled"));
  CopyText(s.ttipEmpty, sizeof(s.ttipEmpty), wp->Attribute("ttip_empty"));
}

void MakeProgramVariants() {
  if (!g_ShaderManager) return;
  // The throw arc: position, then distance and side vector (24 bytes).
  sShaderOptions arc;
  // Three floats take 12 bytes, so the second attribute starts at 12 and the stride is 12 + 12 =
  // 24.
  arc.layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 24, 0);
  arc.layout.Add(VATTR_TEXCOORD1, VCT_FLOAT, 3, false, 24, 12);
  arc.SetOption(SHADER_PIXEL_TEXTURE_DIFFUSE, true);
  arc.SetOption(SHADER_FOG_OF_WAR, true);
  g_ShaderManager->GetProgram("data/shaders/unified.vert", "data/shaders/unified.frag", arc);
  ActionWP_Client::s_ArcProgramOptions = arc.mask;
  // The depth variant shares the arc's layout and options. Its mask is not kept; only the arc's
  // own is stored.
  sShaderOptions depth = arc;
  depth.SetOption(SHADER_VERTEX_OUTPUT_DEPTH, true);
  g_ShaderManager->GetProgram("data/shaders/unified.vert", "data/shaders/unified.frag", depth);
  // The charge ghost: position, normal, texture coordinates (32 bytes).
  sShaderOptions charge;
  charge.layout.Add(VATTR_POSITION, VCT_FLOAT, 3, false, 32, 0);
  charge.layout.Add(VATTR_NORMAL, VCT_FLOAT, 3, false, 32, 12);
  // The offsets are 0, 12 and 24, and the last two floats end the vertex at 24 + 8 = 32 bytes.
  charge.layout.Add(VATTR_TEXCOORD1, VCT_FLOAT, 2, false, 32, 24);
  charge.SetOption(SHADER_VERTEX_MULTIPLY_COLOR, true);
  g_ShaderManager->GetProgram("data/shaders/unified.vert", "data/shaders/unified.frag", charge);
  ActionWP_Client::s_ChargeProgramOptions = charge.mask;
}
}  // namespace

void ActionWP_Client::LoadSettings() {
  // Resetting the count lets a repeated load refill the table from the start instead of appending.
  s_SettingsCount = 0;
  s_Settings[0] = sActionWPSettings();  // what lookups give without a table
  tinyxml2::XMLDocument doc;
  // Without a file manager or a parsed document the table stays empty, but the go-code images,
  // programs and area textures below are still requested.
  const tinyxml2::XMLElement* root =
      g_FileManager ? ModFallback(kSettingsFile).LoadXML(&doc, "ActionWP_Client::LoadSettings()") : nullptr;
  if (root) {
    uint32_t defaults[4] = {};  // path, disabled, buttonNormal, buttonPotential
    const tinyxml2::XMLElement* d = root->FirstChildElement("defaults");
    const char* names[4] = {"path", "disabled", "buttonNormal", "buttonPotential"};
    for (int32_t i = 0; i < 4; ++i) {
      const char* path = d ? d->Attribute(names[i]) : nullptr;
      defaults[i] = LoadTexture(path && IsSafePrefix(path) ? path : "");
    }
    // Rows past kMaxSettings are dropped, which keeps the index below within s_Settings.
    for (const tinyxml2::XMLElement* wp = root->FirstChildElement("wp"); wp && s_SettingsCount < kMaxSettings;
         wp = wp->NextSiblingElement("wp"))
      ReadEntry(wp, s_Settings[s_SettingsCount++], defaults);
  }

  char path[kPathChars + 1];
  for (int32_t i = 0; i < kGoCodeButtons; ++i) {
    for (int32_t k = 0; k < 3; ++k) {
      snprintf(path, sizeof(path), "%s%s.dds", kGoCodeFolder, kGoCodes[i].images[k]);
      s_GoCodes[i].textures[k] = LoadTexture(path);
    }
    s_GoCodes[i].tooltip = kGoCodes[i].tooltip;
  }
  MakeProgramVariants();
  for (int32_t z = 0; z < 2; ++z)
    for (int32_t i = 0; i < kAreaTextures; ++i) s_AreaTextures[z][i] = LoadTexture(kAreaTextureNames[z][i]);
}

// Table order matters: for an item with hash 7, rows of the type with hashes 5, 0, 7 give the
// second, as the general row comes before the exact one. With hashes 5 and 9 nothing matches and
// the last is returned. The result is never null, but without a row of the type it is entry 0,
// whatever type that has.
const sActionWPSettings* ActionWP_Client::FindSettings(int32_t type, const Equipment_Template* item) {
  const sActionWPSettings* last = nullptr;
  const uint32_t hash = item ? item->name.hash : 0u;
  for (int32_t i = 0; i < s_SettingsCount; ++i) {
    const sActionWPSettings& s = s_Settings[i];
    if (s.type != type) continue;
    if (!item || s.equipmentHash == 0 || s.equipmentHash == hash) return &s;
    last = &s;
  }
  return last ? last : &s_Settings[0];
}

int32_t ActionWP_Client::GetSettingsCount() { return s_SettingsCount; }

// Unlike FindSettings, this returns null for an index outside the loaded rows.
const sActionWPSettings* ActionWP_Client::GetSettings(int32_t index) {
  return index >= 0 && index < s_SettingsCount ? &s_Settings[index] : nullptr;
}

// An index out of range gives the first button, so the reference is always valid.
const sGoCodeSettings& ActionWP_Client::GetGoCodeSettings(int32_t index) {
  return s_GoCodes[index < 0 || index >= kGoCodeButtons ? 0 : index];
}

uint32_t ActionWP_Client::GetAreaTexture(bool outer, int32_t index) {
  return s_AreaTextures[outer ? 1 : 0][index < 0 || index >= kAreaTextures ? 0 : index];
}
