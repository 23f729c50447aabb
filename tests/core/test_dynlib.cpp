/*
 * Asks DynLib_Load for symbols from the system's own C libraries. One call has to fill a function
 * pointer that then works when called; the failing calls have to return false, log which library
 * or symbol was missing and leave the pointer null.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/dynlib.h"
#include "net_test_support.h"

namespace {
using StrlenFn = size_t (*)(const char*);

TEST(DynLib, FindsSymbolsInTheLibrariesAndNamesWhatIsMissing) {
  StrlenFn strlenFn = nullptr, missingFn = nullptr;
  {
    const char* const libraries[] = {"libm.so.6", "libc.so.6"};
    const sDynamicSymbol symbols[] = {{"strlen", reinterpret_cast<void**>(&strlenFn)}};
    EXPECT_TRUE(DynLib_Load("Test", "libc", libraries, 2, symbols, 1));
    ASSERT_NE(strlenFn, nullptr);
    EXPECT_EQ(strlenFn("four"), 4u);
  }
  struct {
    const char* library;
    const char* symbol;
    const char* line;
  } const kFailures[] = {
      {"libno-such-library.so.9", "strlen", "[Error] Test: cannot load libno-such-library.so.9: "},
      {"libc.so.6", "no_such_symbol_anywhere", "[Error] Test: no no_such_symbol_anywhere in libc\n"},
  };
  for (const auto& c : kFailures) {
    nettest::LogCapture log;
    const sDynamicSymbol symbols[] = {{c.symbol, reinterpret_cast<void**>(&missingFn)}};
    EXPECT_FALSE(DynLib_Load("Test", "libc", &c.library, 1, symbols, 1)) << c.library;
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    // Both cases share missingFn, so a value written by the first failure would still show in the
    // second.
    EXPECT_EQ(missingFn, nullptr);
  }
}
}  // namespace
