/*
 * Reads "@id=text" lines into one table and answers lookups from it. LoadAll() walks the folder's
 * files and retries a path when a mod's copy is refused; LoadLocalizationFile() parses one file
 * and adds its entries. The table maps the hash of an id to a text it owns, so a returned pointer
 * holds only until Clear(). Ids without a text come back through one static buffer that each
 * fallback overwrites.
 */
#include "client/gui/localizationmanager.h"

#include <cstring>
#include <string>
#include <vector>

#include "client/gui/gui_internal.h"
#include "common/mods/mods.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/utils.h"

CLocalizationManager* g_LocalizationManager = nullptr;
char CLocalizationManager::s_SharedBuffer[kIdBufferSize] = {};

CLocalizationManager::CLocalizationManager() : texts(kStartBuckets) {}

CLocalizationManager::~CLocalizationManager() { Clear(); }

void CLocalizationManager::Clear() {
  for (auto& entry : texts) delete[] entry.second;
  // Swapped with a fresh map because clear() may keep the grown bucket array.
  std::unordered_map<uint32_t, char*> fresh(kStartBuckets);
  texts.swap(fresh);
}

void CLocalizationManager::LoadAll() {
  texts.reserve(kReservedEntries);
  std::vector<std::string> files;
  GUI::ListDataFiles(kFolder, ".txt", files);
  for (const std::string& path : files) {
    ModFallback fallback(path.c_str());
    for (;;) {
      // Ends on a file with entries, on a readable one that is not a mod's, or when
      // RefusedForGood() returns false. Otherwise the same path is read again.
      int32_t entries = 0;
      // A mod's file of no entry would show every text of the game as its id.
      if (LoadLocalizationFile(path.c_str(), &entries) && (entries > 0 || !fallback.FromMod())) break;
      if (!fallback.RefusedForGood("CLocalizationManager::LoadAll()")) break;
    }
  }
}

namespace {
bool IsLineEnd(char c) { return c == '\n' || c == '\r' || c == '\0'; }
}  // namespace

bool CLocalizationManager::LoadLocalizationFile(const char* path, int32_t* entries) {
  if (entries) *entries = 0;
  if (!path || !g_FileManager) return false;
  // The lines name the file read (a mod's copy, not the path that finds it).
  char real[FileManager::kMaxPathLength + 1];
  g_FileManager->GetRealPath(path, real);
  const int32_t size = g_FileManager->GetFileSize(path);
  if (size > kMaxFileBytes) {
    g_Logger.Printf(
        "[Error] CLocalizationManager::LoadLocalizationFile(): '%s' is %d bytes, more than the %d a "
        "localization file may hold: not read.\n",
        real, int(size), int(kMaxFileBytes));
    return false;
  }
  char* buffer = new char[size_t(size) + 1];
  if (!g_FileManager->ReadFile(path, size, buffer)) {
    delete[] buffer;
    g_Logger.Printf("[Error] CLocalizationManager::LoadLocalizationFile(): While reading localizations file '%s'.\n",
                    real);
    return false;
  }
  buffer[size] = 0;
  const char* p = buffer;
  const char* const end = buffer + size;
  // A byte order mark would hide the first "@", and the reader would skip that whole line.
  if (size > 2 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
      static_cast<unsigned char>(p[2]) == 0xBF)
    p += 3;
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;

  std::string text;
  // Line numbers for the log, counted as the reader moves on.
  int32_t line = 1;
  const char* counted = buffer;
  // The count only moves forward, so positions must be asked for in rising order. In return the
  // file is counted through once at most.
  auto lineAt = [&](const char* at) {
    for (; counted < at; ++counted) line += *counted == '\n';
    return line;
  };
  while (p < end) {
    // Only a line that starts with "@" opens an entry; one indented later in the file is skipped
    // like a remark.
    if (*p != '@') {
      const void* feed = std::memchr(p, '\n', size_t(end - p));
      if (!feed) break;
      p = static_cast<const char*>(feed) + 1;
      continue;
    }
    // The id runs to the first "=", across line ends.
    const char* eq = static_cast<const char*>(std::memchr(p, '=', size_t(end - p)));
    // No "=" in the rest of the file means no further entry.
    if (!eq) break;
    const char* id = p;
    const size_t idLength = size_t(eq - p);
    // The text: to the line's end, backslash-n the only escape.
    text.clear();
    const char* t = eq + 1;
    bool cut = false;
    for (; t < end && !IsLineEnd(*t); ++t) {
      if (text.size() >= size_t(kMaxTextBytes)) {
        cut = true;
        continue;  // on to the line's end
      }
      // The two characters become one line feed. Other backslashes stay as written, so "\t"
      // remains two characters.
      if (t[0] == '\\' && t + 1 < end && t[1] == 'n') {
        text.push_back('\n');
        ++t;
      } else {
        text.push_back(*t);
      }
    }
    if (cut) {
      text.resize(GUI::TrimIncompleteUtf8(text.data(), text.size()));  // never inside a character
      g_Logger.Printf(
          "[Warning] CLocalizationManager::LoadLocalizationFile(): '%s' line %d: a text longer than %d "
          "bytes, cut to %d.\n",
          real, int(lineAt(eq)), int(kMaxTextBytes), int(text.size()));
    }
    // Past one end character only. After "\r\n" this rests on the "\n", which the next turn skips
    // as a line without "@".
    p = t < end ? t + 1 : end;

    // Tested after the text was read, so p already stands beyond the entry. A zero byte would end
    // the string early and hash a shorter id.
    if (idLength >= size_t(kIdBufferSize) || std::memchr(id, '\0', idLength)) {
      g_Logger.Printf("[Warning] CLocalizationManager::LoadLocalizationFile(): id of %u bytes dropped in '%s' "
                      "(at most %d bytes, no zero byte).\n",
                      unsigned(idLength), real, kIdBufferSize - 1);
      continue;
    }
    char idText[kIdBufferSize];
    std::memcpy(idText, id, idLength);
    idText[idLength] = 0;
    const uint32_t key = Utils::HashString(idText);
    // Counted before the duplicate test, so a file that only repeats known ids does not pass for
    // an empty one.
    if (entries) ++*entries;
    // Only the hash is stored: two different ids with the same hash also count as duplicates, and
    // the first text stays.
    if (texts.count(key)) {
      g_Logger.Printf("[Error] CLocalizationManager::MergeLocalizationFile(): While reading localization entry, "
                      "found duplicate entry id '%s', in file '%s'. \n",
                      idText, real);
      continue;
    }
    char* owned = new char[text.size() + 1];
    std::memcpy(owned, text.c_str(), text.size() + 1);
    texts.emplace(key, owned);
  }
  delete[] buffer;
  return true;
}

const char* CLocalizationManager::GetTextForId(const char* id, bool warn) const {
  // Plain text without "@" gives null here with no warning, even when one is asked for.
  if (!id || id[0] != '@') return nullptr;
  // Ids of 512 bytes or more are never stored; a long text asked for every frame costs nothing.
  const size_t length = strnlen(id, size_t(kIdBufferSize));
  const auto found = length < size_t(kIdBufferSize) ? texts.find(Utils::HashString(id)) : texts.end();
  if (found != texts.end()) return found->second;
  if (warn)
    g_Logger.Printf("[Warning] CLocalizationManager::GetTextForId(): Not found localized text for requested id: '%s'.\n",
                    id);
  return nullptr;
}

const char* CLocalizationManager::GetTextOrId(const char* id, bool warn) const {
  if (const char* text = GetTextForId(id, warn)) return text;
  return FallbackToId(id);
}

const char* CLocalizationManager::FallbackToId(const char* id) {
  // A null id is given the length limit, so it takes the same path as one that is too long.
  const size_t length = id ? std::strlen(id) : size_t(kIdBufferSize);
  if (length < size_t(kIdBufferSize))
    std::memcpy(s_SharedBuffer, id, length + 1);
  else
    s_SharedBuffer[0] = 0;
  // One buffer for all callers: two fallbacks used in the same printf call would both show the
  // same id.
  return s_SharedBuffer;
}
