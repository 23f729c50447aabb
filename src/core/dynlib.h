#pragma once
// Optional shared libraries opened on first use instead of linked, so the
// game's start does not map them (libcurl, the movie libraries).
#include <cstdint>

struct sDynamicSymbol {
  const char* name;
  void** slot;  // the function pointer the symbol is written into
};

// Opens the libraries in order, then finds every symbol in them (the first
// library that has it). At the first failure logs "[Error] <owner>: cannot
// load <library>: <reason>" or "[Error] <owner>: no <symbol> in <what>" and
// returns false; slots already filled stay filled, so the caller keeps its
// own loaded flag.
bool DynLib_Load(const char* owner, const char* what, const char* const* libraries, int32_t libraryCount,
                 const sDynamicSymbol* symbols, int32_t symbolCount);
