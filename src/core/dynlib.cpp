/*
 * Opens shared libraries at run time and writes the addresses of the wanted symbols into the
 * caller's function pointers, stopping with a log line at the first library or symbol that is
 * missing.
 */
#include "core/dynlib.h"

#include <dlfcn.h>

#include <vector>

#include "core/log.h"

bool DynLib_Load(const char* owner, const char* what, const char* const* libraries, int32_t libraryCount,
                 const sDynamicSymbol* symbols, int32_t symbolCount) {
  // These handles are not closed on either outcome, so addresses already written to slots stay
  // valid.
  std::vector<void*> handles;
  for (int32_t i = 0; i < libraryCount; ++i) {
    // Global, as linking would be: a later library and its look-ups see the earlier ones.
    void* handle = dlopen(libraries[i], RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
      g_Logger.Printf("[Error] %s: cannot load %s: %s\n", owner, libraries[i], dlerror());
      return false;
    }
    handles.push_back(handle);
  }
  for (int32_t i = 0; i < symbolCount; ++i) {
    void* found = nullptr;
    for (void* handle : handles)
      if ((found = dlsym(handle, symbols[i].name))) break;
    if (!found) {
      g_Logger.Printf("[Error] %s: no %s in %s\n", owner, symbols[i].name, what);
      return false;
    }
    *symbols[i].slot = found;
  }
  return true;
}
