#include "core/options.h"

#include "core/filemanager.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/os.h"
#include "core/random.h"
#include "core/utils.h"
#include "core/utils_path.h"
#include "core/xmlbounds.h"
#include "core/xmlnumbers.h"

#include <SDL.h>
#include <tinyxml2.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

sOptions g_Options;
Array<sModFolder> g_ActiveMods;
Array<sResolution> g_SupportedResolutions;
bool g_DamageNumbers = false;

namespace {
constexpr int kFileVersion = 1;
// The gore slider's top: blood decals per light hit (four times that per heavy hit).
constexpr int kMaxGore = 4;
constexpr int kMaxFPS = 500;
// The largest window size taken from the file; a size the desktop cannot show is cut further.
constexpr int kMaxWindowSize = 16384;
constexpr int kMaxModes = 1024;
constexpr int kMaxDistinctSizes = 128;
// The renderer of the adapter probe when it draws in software; empty otherwise.
char s_SoftwareRenderer[128] = {};
// The render scale the defaults give on this machine; a save writes only another one.
int s_DefaultRenderScale = Options::kRenderScaleFull;

// Until the platform layer lends its SDL2 seam (a program without it): no
// desktop, no modes, no adapter, no language.
class NoOptionsPlatform final : public IOptionsPlatform {
 public:
  bool GetDesktop(int*, int*, int*, int*) override { return false; }
  int GetDisplayModes(sDisplayModeInfo*, int) override { return 0; }
  bool ProbeAdapter(int*, char*, int, char*, int) override { return false; }
  void GetLanguageCode(char* code, int) override { code[0] = 0; }
};

NoOptionsPlatform g_NoPlatform;
IOptionsPlatform* g_DefaultPlatform = &g_NoPlatform;
IOptionsPlatform* g_Platform = &g_NoPlatform;

// ---------------------------------------------------------------------------

struct sTableSize {
  int32_t width, height, aspectClass;
};
const sTableSize kResolutionTable[] = {
    {5120, 1440, 5}, {3840, 1080, 5},
    {7680, 3200, 4}, {5760, 2400, 4}, {4320, 1800, 4}, {3840, 1600, 4}, {2880, 1200, 4},
    {1920, 800, 4},  {8192, 3456, 4}, {7680, 3240, 4}, {5120, 2160, 4}, {2560, 1080, 4},
    {6880, 2880, 4}, {3440, 1440, 4},
    {7680, 4320, 3}, {3840, 2160, 3}, {3200, 1800, 3}, {2560, 1440, 3}, {2048, 1152, 3},
    {1920, 1080, 3}, {1600, 900, 3},  {1366, 768, 3},  {1360, 768, 3},  {1280, 720, 3},
    {3840, 2400, 2}, {2560, 1600, 2}, {1920, 1200, 2}, {1680, 1050, 2}, {1440, 900, 2},
    {1280, 800, 2},
    {1920, 1440, 1}, {1600, 1200, 1}, {1440, 1080, 1}, {1400, 1050, 1}, {1280, 960, 1},
    {1152, 864, 1},  {1024, 768, 1},
    {1280, 1024, 0},
};

// The user id: a uniform draw from 0 to 2^64 - 2.
uint64_t DrawUid() {
  std::uniform_int_distribution<uint64_t> draw(0, UINT64_MAX - 1);
  return draw(g_Random64);
}

void CopyText(char* out, size_t size, const char* text) {
  snprintf(out, size, "%s", text ? text : "");
}

// Where a number outside its range goes: to the nearer bound, or, where the
// bound means nothing ("0 frames a second"), nowhere: the value stays.
enum eBeyond { TO_BOUND, KEEP };

// One refused number in the content files' words; `used` names the value
// that stands in its place, as the file would write it.
void Refuse(const tinyxml2::XMLElement* e, const char* name, const char* text, eXmlNumber why, double lo,
            double hi, const char* used, bool kept) {
  char subject[64];
  snprintf(subject, sizeof(subject), "Options::Load(): %s", e->Name());
  char outcome[64];
  snprintf(outcome, sizeof(outcome), "%s %s", used, kept ? "kept" : "used");
  Xml_ReportNumber(e, subject, name, text, why, lo, hi, outcome);
}

// An integer attribute through the content files' number check (menus index
// lists by these values). No number, nan or inf: the value stays; outside
// [lo, hi]: as below and above say. Each refusal is one line.
void ReadInt(const tinyxml2::XMLElement* e, const char* name, int* value, int lo, int hi,
             eBeyond below = TO_BOUND, eBeyond above = TO_BOUND) {
  const char* text = e->Attribute(name);
  if (!text) return;
  int32_t v = 0;
  // Read over the whole int range: a number beyond that lies beyond [lo, hi]
  // on the side of its sign ("4294967296" is never wrapped, "1e30" never cut to 1).
  const eXmlNumber r = Xml_ParseInt(text, &v);
  if (r == XMLNUMBER_READ && v >= lo && v <= hi) {
    *value = v;
    return;
  }
  int used = *value;  // no number, nan or inf
  bool kept = true;
  if (Xml_HasValue(r)) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    const bool low = r == XMLNUMBER_READ ? v < lo : *p == '-';
    kept = (low ? below : above) == KEEP;
    if (!kept) used = low ? lo : hi;
  }
  char shown[16];
  snprintf(shown, sizeof(shown), "%d", used);
  Refuse(e, name, text, r == XMLNUMBER_READ ? XMLNUMBER_OUT_OF_RANGE : r, lo, hi, shown, kept);
  *value = used;
}

// Set when "options.xml" exists but could not be read: saving would replace a
// file nobody has seen, so it is left alone for the whole run.
bool g_LeaveFileAlone = false;
bool g_SaveFailureLogged = false;

// A float attribute through the same check: no number, nan, inf or more than
// a float holds keep the value; outside [lo, hi] it takes the nearer bound.
void ReadFloat(const tinyxml2::XMLElement* e, const char* name, float* value, float lo, float hi) {
  const char* text = e->Attribute(name);
  if (!text) return;
  float v = 0.0f;
  const eXmlNumber r = Xml_ParseFloat(text, &v);
  v += 0.0f;  // "-0" is 0, and is saved so
  if (r == XMLNUMBER_READ && v >= lo && v <= hi) {
    *value = v;
    return;
  }
  const bool kept = r != XMLNUMBER_READ;
  const float used = kept ? *value : (v < lo ? lo : hi);
  char shown[32];
  snprintf(shown, sizeof(shown), "%g", double(used));  // as the file writes it
  Refuse(e, name, text, kept ? r : XMLNUMBER_OUT_OF_RANGE, lo, hi, shown, kept);
  *value = used;
}

// "true" or "false" as the file writes them, or 0 and 1; anything else
// ("nan", "1e308", "yes") keeps the value with the numbers' line.
void ReadBool(const tinyxml2::XMLElement* e, const char* name, bool* value) {
  const char* text = e->Attribute(name);
  if (!text) return;
  for (const char* word : {"true", "True", "TRUE"})
    if (strcmp(text, word) == 0) {
      *value = true;
      return;
    }
  for (const char* word : {"false", "False", "FALSE"})
    if (strcmp(text, word) == 0) {
      *value = false;
      return;
    }
  int32_t v = 0;
  const eXmlNumber r = Xml_ParseInt(text, &v);
  if (r == XMLNUMBER_READ && (v == 0 || v == 1)) {
    *value = v != 0;
    return;
  }
  const eXmlNumber why = r == XMLNUMBER_READ ? XMLNUMBER_OUT_OF_RANGE : r;
  Refuse(e, name, text, why, 0, 1, *value ? "true" : "false", true);
}

void SetFloatAttribute(tinyxml2::XMLElement* e, const char* name, float value) {
  // "%g": tinyxml2's own float writer gives 0.44999999 for 0.45.
  char text[64];
  snprintf(text, sizeof(text), "%g", static_cast<double>(value + 0.0f));  // never "-0"
  e->SetAttribute(name, text);
}
}  // namespace

namespace Options {

void SetPlatform(IOptionsPlatform* platform) { g_Platform = platform ? platform : g_DefaultPlatform; }

void SetDefaultPlatform(IOptionsPlatform* platform) {
  if (g_Platform == g_DefaultPlatform) g_Platform = platform;
  g_DefaultPlatform = platform;
}
IOptionsPlatform* GetPlatform() { return g_Platform; }

const char* LanguageFromCode(const char* code) {
  static const struct {
    const char* code;
    const char* name;
  } kLanguages[] = {{"de", "German"}, {"en", "English"},  {"es", "Spanish"}, {"fr", "French"},
                    {"ja", "Japanese"}, {"pl", "Polish"}, {"ru", "Russian"}};
  if (code) {
    for (const auto& l : kLanguages) {
      // Only the primary language counts ("de-AT", "de_CH" are German).
      if (strncasecmp(code, l.code, 2) == 0 && (code[2] == 0 || code[2] == '-' || code[2] == '_'))
        return l.name;
    }
  }
  return "English";
}

int32_t AddActiveMod(const char* folder) {
  if (!folder) return -1;
  const size_t n = strlen(folder);
  if (n >= sizeof(sModFolder::path)) return -1;
  sModFolder mod;
  memcpy(mod.path, folder, n + 1);
  return g_ActiveMods.Add(mod);
}

void InitSupportedResolutions() {
  const int dw = g_Options.desktopWidth;
  const int dh = g_Options.desktopHeight;
  g_Logger.Printf("Options::InitSupportedResolutions() desktop resolution: %dx%d\n", dw, dh);
  g_SupportedResolutions.Clear();
  g_SupportedResolutions.Reserve(39);
  g_SupportedResolutions.Add({dw, dh, 6});

  static sDisplayModeInfo modes[kMaxModes];
  const int modeCount = g_Platform->GetDisplayModes(modes, kMaxModes);

  struct Size {
    int32_t w, h;
  };
  Size sizes[kMaxDistinctSizes];
  int sizeCount = 0;
  for (int i = 0; i < modeCount && sizeCount < kMaxDistinctSizes; ++i) {
    const sDisplayModeInfo& m = modes[i];
    if (m.bytesPerPixel < 4 || m.refreshRate < 40 || m.refreshRate > 999) continue;
    bool seen = false;
    for (int j = 0; j < sizeCount && !seen; ++j) seen = sizes[j].w == m.width && sizes[j].h == m.height;
    if (!seen) sizes[sizeCount++] = {m.width, m.height};
  }

  const double desktopAspect = dh > 0 ? static_cast<double>(dw) / dh : 0.0;
  for (const sTableSize& t : kResolutionTable) {
    bool offered = false;
    for (int j = 0; j < sizeCount && !offered; ++j) {
      const Size& s = sizes[j];
      if (s.w != t.width || s.h != t.height) continue;
      if (s.w == dw && s.h == dh) continue;
      if (s.h <= 0 || std::fabs(static_cast<double>(s.w) / s.h - desktopAspect) > 0.1) continue;
      offered = true;
    }
    if (!offered) continue;
    g_SupportedResolutions.Add({t.width, t.height, t.aspectClass});
    g_Logger.Printf("Options::InitSupportedResolutions() %dx%d\n", t.width, t.height);
  }
}

void SetCheapestGraphics(sOptions& o) {
  o.antialiasing = 0;
  o.ssao = 0;
  o.textureQuality = 0;
  o.vfxQuality = 0;
  o.volumetricFog = false;
  o.renderScale = kRenderScaleLow;
}

void SetDefaults() {
  sOptions& o = g_Options;
  o.width = o.desktopWidth;
  o.height = o.desktopHeight;
  o.mode = 1;
  o.maxFPS = 144;
  o.vsync = 1;
  o.gore = 1;
  o.skipLogo = false;
  o.keepDeadBodies = false;
  o.textureQuality = 1;
  o.antialiasing = 3;
  o.ssao = 1;
  o.volumetricFog = true;
  o.vfxQuality = 1;
  o.renderScale = kRenderScaleFull;
  s_DefaultRenderScale = kRenderScaleFull;
  o.masterVolume = 1.0f;
  o.musicVolume = 0.45f;
  o.gameVolume = 1.0f;
  o.dynamicReverb = true;
  o.limitedSelection = false;
  o.DevMode = false;
  o.DisableChroma = false;
  o.callSign[0] = 0;
  g_DevMode = false;
  g_ActiveMods.Clear();
  char code[16];
  g_Platform->GetLanguageCode(code, sizeof(code));
  CopyText(o.language, sizeof(o.language), LanguageFromCode(code));

  int maxSamples = 0;
  char vendor[64] = {};
  char renderer[128] = {};
  s_SoftwareRenderer[0] = 0;
  if (!g_Platform->ProbeAdapter(&maxSamples, vendor, sizeof(vendor), renderer, sizeof(renderer))) return;
  if (OS_IsSoftwareRenderer(renderer)) {
    // Drawn on the processor, the full settings take longer a frame than the
    // game's longest step, and the game falls behind real time.
    CopyText(s_SoftwareRenderer, sizeof(s_SoftwareRenderer), renderer);
    SetCheapestGraphics(o);
    s_DefaultRenderScale = o.renderScale;
    return;
  }
  if (maxSamples <= 1) o.antialiasing = 0;
  else if (maxSamples <= 3) o.antialiasing = 2;
  if (strstr(vendor, "Intel")) {
    o.antialiasing = 0;
    if (o.desktopHeight > 1080) {
      static const int32_t kIntelSizes[3][2] = {{1920, 1200}, {1920, 1080}, {1920, 800}};
      for (const auto& size : kIntelSizes) {
        bool found = false;
        for (const sResolution& r : g_SupportedResolutions)
          if (r.width == size[0] && r.height == size[1]) found = true;
        if (!found) continue;
        o.width = size[0];
        o.height = size[1];
        o.mode = 2;
        break;
      }
    }
  }
}

void SetCallSign(const char* text) {
  char* out = g_Options.callSign;
  const size_t capacity = sizeof(g_Options.callSign);
  size_t n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p == ' ') ++p;
  // Control characters are dropped (the name goes into logs and other games'
  // screens); a multi-byte character that would not fit whole is left out.
  while (*p) {
    if (*p < 0x20 || *p == 0x7F) {
      ++p;
      continue;
    }
    const size_t length = *p < 0xC0 ? 1 : (*p < 0xE0 ? 2 : (*p < 0xF0 ? 3 : 4));
    size_t have = 0;
    while (have < length && p[have]) ++have;
    if (n + have >= capacity) break;
    memcpy(out + n, p, have);
    n += have;
    p += have;
  }
  while (n > 0 && out[n - 1] == ' ') --n;
  out[n] = 0;
}

namespace {
void DrawUidIfMissing() {
  sOptions& o = g_Options;
  if (!o.uid[0]) snprintf(o.uid, sizeof(o.uid), "%llu", static_cast<unsigned long long>(DrawUid()));
}

// Said whenever the defaults are what the game starts with.
void LogSoftwareDefaults() {
  if (s_SoftwareRenderer[0])
    g_Logger.Printf(
        "Options::Load(): the renderer \"%s\" draws in software: starting with the cheapest settings (no "
        "anti-aliasing, no ambient occlusion, no anisotropic filtering, low shadows and particles, the scene at "
        "half size)\n",
        s_SoftwareRenderer);
}

// The defaults stay: the "using defaults" line, and a first session already
// gets its id.
int KeepDefaults(const char* path) {
  g_Logger.Printf("Options::Load(): cannot load options file %s, using defaults !\n", path);
  LogSoftwareDefaults();
  DrawUidIfMissing();
  g_DamageNumbers = g_Options.DevMode;
  return 1;
}

// A file that is there but unusable is kept as "options.xml.bad" before the
// defaults are saved over it.
void KeepBadFile(const char* path, const char* why) {
  char bad[kPathSize + 32];
  if (OS_KeepBadCopy(path, bad, sizeof(bad)))
    g_Logger.Printf("[Warning] Options::Load(): %s %s; kept it as %s and using defaults\n", path, why, bad);
  else
    g_Logger.Printf("[Warning] Options::Load(): %s %s and could not be kept (%s); using defaults\n", path, why,
                    strerror(errno));
}
}  // namespace

int Load() {
  sOptions& o = g_Options;
  g_Logger.Printf("Options::Load()...\n");
  char path[kPathSize + 16];
  snprintf(path, sizeof(path), "%s/options.xml", g_UserFolder);
  char temp[kPathSize + 32];
  snprintf(temp, sizeof(temp), "%s/options.xml.tmp", g_UserFolder);
  // Left behind by a save that was killed half way.
  if (unlink(temp) == 0) g_Logger.Printf("Options::Load(): removed the unfinished %s\n", temp);

  int dw = 0, dh = 0, dpiX = 96, dpiY = 96;
  if (!g_Platform->GetDesktop(&dw, &dh, &dpiX, &dpiY) || dw <= 0 || dh <= 0) {
    dw = 1280;
    dh = 720;
    g_Logger.Printf("[Warning] Options::Load(): cannot read the desktop size, assuming %dx%d\n", dw, dh);
  }
  o.desktopWidth = dw;
  o.desktopHeight = dh;
  g_Logger.Printf("DPI: %d / %d\n", dpiX, dpiY);

  InitSupportedResolutions();
  SetDefaults();
  // Kept only while the file names them.
  o.analyticsHost[0] = 0;
  o.analyticsTid[0] = 0;
  o.lan = false;
  o.lanInterface[0] = 0;
  o.lanPort = 0;
  g_LeaveFileAlone = false;

  // A first start has no file: an ordinary line, no error.
  struct stat st;
  if (stat(path, &st) != 0 && errno == ENOENT) return KeepDefaults(path);
  // Unreadable, a folder, a FIFO: say so once and leave it where it is.
  int error = 0;
  if (stat(path, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) error = errno;
    else close(fd);
  }
  if (error) {
    g_Logger.Printf("[Warning] Options::Load(): cannot read %s (%s); using defaults and leaving it as it is\n", path,
                    error == EINVAL ? "not a regular file" : strerror(error));
    g_LeaveFileAlone = true;
    return KeepDefaults(path);
  }

  tinyxml2::XMLDocument doc;
  if (!g_FileManager->LoadXML(path, &doc, false, kXmlSmallFile)) {
    KeepBadFile(path, "is not readable XML");
    return KeepDefaults(path);
  }
  // A file without the root counts as version 0.
  const XmlFileScope scope(path);  // refused numbers name the file and line
  const tinyxml2::XMLElement* root = doc.FirstChildElement("Options");
  int fileVersion = 0;
  if (root) ReadInt(root, "fileVersion", &fileVersion, INT_MIN, INT_MAX, KEEP, KEEP);
  if (fileVersion != kFileVersion) {
    g_Logger.Printf(
        "[Error] Options::Load() has a different version (%d) from what we're expecting (%d), resetting mods "
        "restoring defaults.\n",
        fileVersion, kFileVersion);
    KeepBadFile(path, root ? "is of another version" : "has no \"Options\" element");
    // Every setting keeps its default, the window's size included: a file of
    // another version may mean anything by them. The anonymous id carries on.
    const tinyxml2::XMLElement* game = root ? root->FirstChildElement("Game") : nullptr;
    const char* uid = game ? game->Attribute("uid") : nullptr;
    if (uid && uid[0]) CopyText(o.uid, sizeof(o.uid), uid);
    DrawUidIfMissing();
    g_DamageNumbers = o.DevMode;
    LogSoftwareDefaults();
    return 0;
  }

  int candidateWidth = o.width;
  int candidateHeight = o.height;
  int candidateMode = o.mode;
  const char* uid = nullptr;

  if (const tinyxml2::XMLElement* e = root->FirstChildElement("Video")) {
    // Far larger than any desktop is cut to one further down.
    ReadInt(e, "width", &candidateWidth, 1, kMaxWindowSize, KEEP, TO_BOUND);
    ReadInt(e, "height", &candidateHeight, 1, kMaxWindowSize, KEEP, TO_BOUND);
    ReadInt(e, "mode", &candidateMode, 0, 2);
    // The frame limiter divides by it; 0 and below mean "no limit asked".
    ReadInt(e, "maxFPS", &o.maxFPS, 1, kMaxFPS, KEEP, TO_BOUND);
    ReadInt(e, "vsync", &o.vsync, -1, 1);
    ReadInt(e, "gore", &o.gore, 0, kMaxGore);
    ReadBool(e, "skipLogo", &o.skipLogo);
    ReadBool(e, "keepDeadBodies", &o.keepDeadBodies);
    ReadInt(e, "antialiasing", &o.antialiasing, 0, 4);
    ReadInt(e, "ssao", &o.ssao, 0, 2);
    ReadInt(e, "textureQuality", &o.textureQuality, 0, 1);
    ReadInt(e, "renderScale", &o.renderScale, 25, kRenderScaleFull);
    ReadBool(e, "volumetricFog", &o.volumetricFog);
    // vfxQuality is written but never read: each start uses the defaults.
    // Only what is no sane number there is said.
    int vfxQuality = o.vfxQuality;
    ReadInt(e, "vfxQuality", &vfxQuality, 0, 1, KEEP, KEEP);
  }
  if (const tinyxml2::XMLElement* e = root->FirstChildElement("Editor"))
    ReadBool(e, "limitedSelection", &o.limitedSelection);
  if (const tinyxml2::XMLElement* e = root->FirstChildElement("Sound")) {
    ReadFloat(e, "masterVolume", &o.masterVolume, 0.0f, 1.0f);
    ReadFloat(e, "musicVolume", &o.musicVolume, 0.0f, 1.0f);
    ReadFloat(e, "gameVolume", &o.gameVolume, 0.0f, 1.0f);
    ReadBool(e, "dynamicReverb", &o.dynamicReverb);
  }
  if (const tinyxml2::XMLElement* e = root->FirstChildElement("Game")) {
    ReadBool(e, "keepPlans", &o.keepPlans);
    ReadFloat(e, "scrollScreenEdgeSpeed", &o.scrollScreenEdgeSpeed, 0.0f, 10.0f);
    uid = e->Attribute("uid");
    SetCallSign(e->Attribute("callSign"));
  }
  if (const tinyxml2::XMLElement* e = root->FirstChildElement("Mods")) {
    for (int i = 0;; ++i) {
      char name[32];
      snprintf(name, sizeof(name), "path%d", i);
      const char* folder = e->Attribute(name);
      if (!folder || !folder[0]) break;
      if (strlen(folder) >= sizeof(sModFolder::path)) {
        // A cut path could name another folder.
        g_Logger.Printf("[Warning] Options::Load(): %s is too long, skipped\n", name);
        continue;
      }
      AddActiveMod(folder);
      char shown[sizeof(sModFolder::path) * 4];
      Utils::EscapeControlChars(folder, shown, sizeof(shown));
      g_Logger.Printf("Using mod: %s\n", shown);
    }
  }
  if (const tinyxml2::XMLElement* e = root->FirstChildElement("DevMode")) ReadBool(e, "value", &o.DevMode);
  g_DevMode = o.DevMode;
  if (root->FirstChildElement("DisableChroma")) o.DisableChroma = true;
  if (const tinyxml2::XMLElement* e = root->FirstChildElement("Language")) {
    const char* language = e->Attribute("value");
    if (language && language[0]) CopyText(o.language, sizeof(o.language), language);
    g_Logger.Printf("Current language: %s\n", o.language);
  }
  if (const tinyxml2::XMLElement* e = root->FirstChildElement("Analytics")) {
    const char* host = e->Attribute("host");
    const char* tid = e->Attribute("tid");
    // Refused rather than cut: a cut host names another machine.
    if (host && strlen(host) < sizeof(o.analyticsHost)) CopyText(o.analyticsHost, sizeof(o.analyticsHost), host);
    if (tid && strlen(tid) < sizeof(o.analyticsTid)) CopyText(o.analyticsTid, sizeof(o.analyticsTid), tid);
  }
  if (const tinyxml2::XMLElement* e = root->FirstChildElement("Network")) {
    ReadBool(e, "LAN", &o.lan);
    const char* iface = e->Attribute("interface");
    if (iface && strlen(iface) < sizeof(o.lanInterface)) CopyText(o.lanInterface, sizeof(o.lanInterface), iface);
    // A port is a name, not an amount: one past the range is no nearer port.
    ReadInt(e, "port", &o.lanPort, 0, 65535, KEEP, KEEP);
  }
  g_Logger.Printf("Options::Load() done!\n");

  if (uid && uid[0]) CopyText(o.uid, sizeof(o.uid), uid);
  else snprintf(o.uid, sizeof(o.uid), "%llu", static_cast<unsigned long long>(DrawUid()));

  // No larger than the desktop can show: a giant window opens off screen.
  int largestWidth = o.desktopWidth, largestHeight = o.desktopHeight;
  for (const sResolution& r : g_SupportedResolutions) {
    largestWidth = std::max(largestWidth, static_cast<int>(r.width));
    largestHeight = std::max(largestHeight, static_cast<int>(r.height));
  }
  if (candidateWidth > largestWidth || candidateHeight > largestHeight) {
    // The largest 16:9 size (the interface's own shape) the desktop holds,
    // else the desktop itself.
    int width = o.desktopWidth, height = o.desktopHeight;
    int64_t best = 0;
    for (const sTableSize& t : kResolutionTable) {
      const int64_t area = int64_t(t.width) * t.height;
      if (t.aspectClass != 3 || t.width > o.desktopWidth || t.height > o.desktopHeight || area <= best) continue;
      best = area;
      width = t.width;
      height = t.height;
    }
    g_Logger.Printf("[Warning] Options::Load(): %dx%d is larger than this desktop shows, using %dx%d\n",
                    candidateWidth, candidateHeight, width, height);
    candidateWidth = width;
    candidateHeight = height;
  }

  // Mode 1 always runs at the desktop size.
  if ((candidateWidth == o.width && candidateHeight == o.height) || candidateMode != 1) {
    o.width = candidateWidth;
    o.height = candidateHeight;
    o.mode = candidateMode;
  }

  g_DamageNumbers = o.DevMode;
  g_Logger.Printf("Options::Load() done!\n");
  return 0;
}

int Save() {
  // Said once at load: a file that could not be read is not replaced.
  if (g_LeaveFileAlone) return 1;
  const sOptions& o = g_Options;
  g_Logger.Printf("Options::Save()...\n");
  char path[kPathSize + 16];
  char temp[kPathSize + 32];
  snprintf(path, sizeof(path), "%s/options.xml", g_UserFolder);
  snprintf(temp, sizeof(temp), "%s/options.xml.tmp", g_UserFolder);

  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration());
  tinyxml2::XMLElement* root = doc.NewElement("Options");
  doc.InsertEndChild(root);
  root->SetAttribute("game", "Brackenmoor2");
  root->SetAttribute("build", "0.1");
  root->SetAttribute("fileVersion", kFileVersion);
  root->InsertEndChild(doc.NewComment(
      "RECOMMENDED resolutions (16:9 format): 2560x1440, 2048x1152, 1920x1080, 1600x900, 1366x768, 1280x720"));
  root->InsertEndChild(doc.NewComment(
      "More or less recommended resolutions (16:10 format): 2560x1600, 1920x1200, 1680x1050, 1440x900, 1280x800"));
  root->InsertEndChild(
      doc.NewComment("Note: The game will work in ANY resolution you set, but it won't look as intended."));
  root->InsertEndChild(doc.NewComment("mode=0 is windowed, mode=1 is fullscreen windowed, mode=2 is fulscreen"));

  tinyxml2::XMLElement* video = root->InsertNewChildElement("Video");
  video->SetAttribute("width", o.width);
  video->SetAttribute("height", o.height);
  video->SetAttribute("mode", o.mode);
  video->SetAttribute("maxFPS", o.maxFPS);
  video->SetAttribute("vsync", o.vsync);
  video->SetAttribute("gore", o.gore);
  video->SetAttribute("skipLogo", o.skipLogo);
  video->SetAttribute("keepDeadBodies", o.keepDeadBodies);
  video->SetAttribute("antialiasing", o.antialiasing);
  video->SetAttribute("ssao", o.ssao);
  video->SetAttribute("textureQuality", o.textureQuality);
  // Only a scale other than this machine's default is the player's choice:
  // files without it stay as they were.
  if (o.renderScale != s_DefaultRenderScale) video->SetAttribute("renderScale", o.renderScale);
  video->SetAttribute("volumetricFog", o.volumetricFog);
  video->SetAttribute("vfxQuality", o.vfxQuality);

  tinyxml2::XMLElement* sound = root->InsertNewChildElement("Sound");
  SetFloatAttribute(sound, "masterVolume", o.masterVolume);
  SetFloatAttribute(sound, "musicVolume", o.musicVolume);
  SetFloatAttribute(sound, "gameVolume", o.gameVolume);
  sound->SetAttribute("dynamicReverb", o.dynamicReverb);

  root->InsertNewChildElement("Editor")->SetAttribute("limitedSelection", o.limitedSelection);

  tinyxml2::XMLElement* game = root->InsertNewChildElement("Game");
  game->SetAttribute("keepPlans", o.keepPlans);
  game->SetAttribute("uid", o.uid);
  SetFloatAttribute(game, "scrollScreenEdgeSpeed", o.scrollScreenEdgeSpeed);
  if (o.callSign[0]) game->SetAttribute("callSign", o.callSign);

  if (g_ActiveMods.Count() > 0) {
    tinyxml2::XMLElement* mods = root->InsertNewChildElement("Mods");
    for (int32_t i = 0; i < g_ActiveMods.Count(); ++i) {
      char name[32];
      snprintf(name, sizeof(name), "path%d", i);
      mods->SetAttribute(name, g_ActiveMods[i].path);
    }
  }
  root->InsertNewChildElement("DevMode")->SetAttribute("value", o.DevMode);
  root->InsertNewChildElement("Language")->SetAttribute("value", o.language);
  if (o.DisableChroma) root->InsertNewChildElement("DisableChroma");
  // Written only once set, so files of players who never asked stay as they were.
  if (o.lan || o.lanInterface[0] || o.lanPort) {
    tinyxml2::XMLElement* network = root->InsertNewChildElement("Network");
    network->SetAttribute("LAN", o.lan);
    if (o.lanInterface[0]) network->SetAttribute("interface", o.lanInterface);
    if (o.lanPort) network->SetAttribute("port", o.lanPort);
  }
  if (o.analyticsHost[0] || o.analyticsTid[0]) {
    tinyxml2::XMLElement* analytics = root->InsertNewChildElement("Analytics");
    if (o.analyticsHost[0]) analytics->SetAttribute("host", o.analyticsHost);
    if (o.analyticsTid[0]) analytics->SetAttribute("tid", o.analyticsTid);
  }

  // Written beside the old file and renamed over it: a crash mid-save keeps the old one.
  Utils::eReplaceStep failedAt = Utils::REPLACE_DONE;
  const bool ok = Utils::ReplaceFileStream(
      path, temp, true, [&doc](FILE* file) { return doc.SaveFile(file, false) == tinyxml2::XML_SUCCESS; },
      &failedAt);
  if (!ok && !g_SaveFailureLogged) {
    g_SaveFailureLogged = true;
    if (failedAt == Utils::REPLACE_OPEN)
      g_Logger.Printf("[Warning] Options::Save(): cannot write %s: %s\n", temp, strerror(errno));
    else
      g_Logger.Printf("[Warning] Options::Save(): cannot replace %s: %s\n", path, strerror(errno));
  }
  g_Logger.Printf(ok ? "Options::Save() done!\n" : "Options::Save() failed!\n");
  return ok ? 0 : 1;
}

}  // namespace Options
