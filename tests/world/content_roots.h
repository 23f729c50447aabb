#pragma once
// A temporary install folder (the working directory), user folder and mods
// for tests that load content through the file system.
#include "core/filemanager.h"
#include "core/globals.h"
#include "harness/bm2_test.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace cattest {
class ContentRoots {
 public:
  ContentRoots() {
    install = bm2test::TempDir() + "/install";
    user = bm2test::UseTempUserFolder();
    std::filesystem::create_directories(install + "/data");
  }
  ~ContentRoots() { g_FileManager->ClearIndex(); }

  // Writes a file below the install folder ("data/..." or "mods/...").
  void Install(const std::string& relative, const std::string& text) { Write(install + "/" + relative, text); }
  // Writes a file below the user folder ("data/...").
  void User(const std::string& relative, const std::string& text) { Write(user + "/" + relative, text); }
  static void Write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(bm2test::WriteFile(path, text)) << path;
  }
  // Indexes the roots with the mods given ("mods/<name>"), later ones winning.
  void Index(std::vector<const char*> mods = {}) {
    ASSERT_EQ(chdir(install.c_str()), 0);
    g_FileManager->Init();
    g_FileManager->AddSearchPaths(mods.data(), static_cast<int32_t>(mods.size()));
  }

  std::string install;
  std::string user;
};
}  // namespace cattest
