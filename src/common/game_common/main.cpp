/*
 * Works out the per-user data folder, creates it, records the working directory and returns
 * whatever Common_RunGame returns as the exit code.
 */
#include "common/game_common/common.h"
#include "common/kernel/globals.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* xdg = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  char base[kPathSize];
  int n;
  // Only an absolute XDG_DATA_HOME counts; without one the folder goes under HOME, or under the
  // current directory when HOME is unset too.
  if (xdg && xdg[0] == '/') n = snprintf(base, sizeof(base), "%s", xdg);
  else n = snprintf(base, sizeof(base), "%s/.local/share", home ? home : ".");
  if (n < 0 || n >= kPathSize) {
    fprintf(stderr, "Brackenmoor2: the user data folder path is too long\n");
    return 2;
  }
  char folder[kPathSize * 2];
  snprintf(folder, sizeof(folder), "%s/%s/", base, "CorvellanWorks");
  // mkdir makes one level at a time, so the parent comes first.
  mkdir(folder, 0700);
  n = snprintf(folder, sizeof(folder), "%s/%s/%s", base, "CorvellanWorks", "Brackenmoor2");
  if (n < 0 || n >= kPathSize) {
    fprintf(stderr, "Brackenmoor2: the user data folder path is too long\n");
    return 2;
  }
  memcpy(g_UserFolder, folder, static_cast<size_t>(n) + 1);
  mkdir(g_UserFolder, 0700);
  if (!getcwd(g_InstallFolder, sizeof(g_InstallFolder))) g_InstallFolder[0] = 0;
  return Common_RunGame(argc, argv);
}
