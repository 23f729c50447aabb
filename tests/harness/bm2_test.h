#pragma once
// Helpers shared by every test executable.
#include <string>

namespace bm2test {
// The temporary folder of this test process (removed at exit).
const std::string& TempDir();
// Creates the user folder below the temporary XDG_DATA_HOME and points
// g_UserFolder at it; returns its path.
std::string UseTempUserFolder();
// The project's source folder (data/, tests/fixtures/).
std::string SourceDir();
// Writes a file, creating its folders; returns false on failure.
bool WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);
// Makes "<folder>/data" a folder the game takes as its data: its marker
// files (gameplay_settings.xml, ranks_and_xp_tables.xml, with empty roots)
// and nothing else.
void MakeDataFolder(const std::string& folder);
// True when an X display is available (tests run under Xvfb).
bool HaveDisplay();
}  // namespace bm2test
