#include "harness/bm2_test.h"

#include "common/kernel/globals.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bm2test {
namespace {
std::string g_TempDir;
}

void SetTempDir(const std::string& dir) { g_TempDir = dir; }

const std::string& TempDir() { return g_TempDir; }

static void MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
  }
}

std::string UseTempUserFolder() {
  std::string folder = g_TempDir + "/xdg/CorvellanWorks/Brackenmoor2";
  MakeDirs(folder);
  snprintf(g_UserFolder, sizeof(g_UserFolder), "%s", folder.c_str());
  return folder;
}

std::string SourceDir() {
  const char* s = getenv("BM2_SOURCE_DIR");
  return s ? s : ".";
}

bool WriteFile(const std::string& path, const std::string& contents) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) MakeDirs(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  out << contents;
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void MakeDataFolder(const std::string& folder) {
  WriteFile(folder + "/data/gameplay_settings.xml", "<GameplaySettings/>\n");
  WriteFile(folder + "/data/ranks_and_xp_tables.xml", "<RanksAndXP/>\n");
}

bool HaveDisplay() {
  const char* d = getenv("DISPLAY");
  return d && d[0];
}
}  // namespace bm2test
