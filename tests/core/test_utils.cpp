// Name hashing, bounded strings, colours, hashed names, Array<T>, layer-blend
// names and the quad and camera records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/array.h"
#include "client/render/camera.h"
#include "core/layerblend.h"
#include "core/quad.h"
#include "core/utils.h"

// ---------------------------------------------------------------- hashing

TEST(Hash, KnownValuesAndNullSeed) {
  // Worked through from 5381: times 33 plus 97 is 177670, times 33 plus 98 is 5863208, times 33
  // plus 99 is 193485963. The same constant stands for "abc" in the tests below.
  EXPECT_EQ(Utils::HashString("abc"), 193485963u);
  EXPECT_EQ(Utils::HashString("abc", 5381), 193485963u);
  // A null string adds no bytes, so the seed comes back unchanged. HashName differs: it turns both
  // null and empty into 0, the value for no name.
  EXPECT_EQ(Utils::HashString(nullptr, 5381), 5381u);
  EXPECT_EQ(Utils::HashString(nullptr, 77), 77u);
  EXPECT_EQ(Utils::HashString(""), 5381u);  // callers map empty names to 0 themselves
  EXPECT_EQ(Utils::HashName(""), 0u);
  EXPECT_EQ(Utils::HashName(nullptr), 0u);
  EXPECT_EQ(Utils::HashName("abc"), 193485963u);
  EXPECT_EQ(Utils::HashStringN("abc", 0), 5381u);
  EXPECT_EQ(Utils::HashStringN("abcdef", 3), 193485963u);
}

TEST(Hash, BytesAboveAsciiAreUnsigned) {
  // "é" in UTF-8 is C3 A9: 5381*33 + 0xC3 = 177768, *33 + 0xA9 = 5866513.
  EXPECT_EQ(Utils::HashString("\xC3\xA9"), 5866513u);
  EXPECT_EQ(Utils::HashStringN("\xC3\xA9", 2), 5866513u);
  // A signed-char hash would differ; check the whole formula on a longer name.
  const char* name = "caf\xC3\xA9_\xE2\x82\xAC";
  uint32_t h = 5381;
  // Plain reference loop. The cast through uint8_t keeps bytes from 0x80 up positive where char is
  // signed; otherwise 0xC3 would add -61 instead of 195.
  for (const char* p = name; *p; ++p) h = h * 33u + uint32_t(uint8_t(*p));
  EXPECT_EQ(Utils::HashString(name), h);
}

TEST(Hash, EveryLengthMatchesTheByteFormula) {
  // The hash works on several bytes at a time; every length and byte value
  // must still give exactly h = h * 33 + byte.
  char text[80];
  // A fixed start value makes the generated bytes the same in each run, so a failure can be
  // repeated.
  uint32_t state = 99;
  for (int len = 0; len < 80; ++len) {
    for (int k = 0; k < len; ++k) {
      state = state * 1664525u + 1013904223u;
      // The top byte modulo 255 is 0 to 254, and adding 1 gives 1 to 255. A zero here would end
      // the text early for HashString but not for HashStringN.
      text[k] = char(1 + (state >> 24) % 255);  // 0x01..0xFF, never NUL
    }
    text[len] = 0;
    uint32_t h = 5381;
    for (int k = 0; k < len; ++k) h = h * 33u + uint8_t(text[k]);
    EXPECT_EQ(Utils::HashString(text), h) << "length " << len;
    EXPECT_EQ(Utils::HashStringN(text, size_t(len)), h) << "length " << len;
    // Repeats the check with another seed, since the start value must pass correctly through the
    // several-bytes-at-a-time path as well.
    EXPECT_EQ(Utils::HashString(text, 7), [&] {
      uint32_t g = 7;
      for (int k = 0; k < len; ++k) g = g * 33u + uint8_t(text[k]);
      return g;
    }()) << "length " << len;
  }
}

TEST(Hash, HashStringNCoversEmbeddedNuls) {
  const char bytes[3] = {'a', 0, 'b'};
  // The zero byte still counts as a step: it multiplies by 33 and adds nothing, which is why 33
  // appears twice in a row before 'b'.
  EXPECT_EQ(Utils::HashStringN(bytes, 3), (5381u * 33u + 'a') * 33u * 33u + 'b');
}

TEST(Hash, HashConcatJoinsThroughConcatTemp) {
  EXPECT_EQ(Utils::HashConcat("ab", "c"), 193485963u);
  EXPECT_EQ(Utils::HashConcat("abc", nullptr), 193485963u);
  EXPECT_EQ(Utils::HashConcat(nullptr, "abc"), 193485963u);
  // When the joined text is empty the result is 0, as with HashName, and not the bare seed 5381.
  EXPECT_EQ(Utils::HashConcat("", ""), 0u);
  EXPECT_EQ(Utils::HashConcat(nullptr, ""), 0u);
  EXPECT_EQ(Utils::HashConcat(nullptr, nullptr), 0u);
}

// ---------------------------------------------------------------- strings

TEST(Strings, ConcatTempBoundsAndNullSecond) {
  const std::string longA(200, 'a');
  const char* joined = Utils::ConcatTemp(longA.c_str(), "bbb");
  // The joined text is cut to 127 characters. The first part alone fills that here, so nothing of
  // "bbb" remains.
  EXPECT_EQ(std::string(joined), std::string(127, 'a'));

  const char* a = "hello";
  // With no second part there is no copy and no cut: the result is the caller's own pointer and
  // lives only as long as that string does.
  EXPECT_EQ(Utils::ConcatTemp(a, nullptr), a);  // the very same pointer
  EXPECT_EQ(Utils::ConcatTemp(nullptr, nullptr), nullptr);
  EXPECT_STREQ(Utils::ConcatTemp(nullptr, "tail"), "tail");
  EXPECT_STREQ(Utils::ConcatTemp("data/", "x.xml"), "data/x.xml");

  const std::string a100(100, 'x'), b100(100, 'y');
  // The first part keeps its 100 characters and the second gets the 27 left of 127.
  EXPECT_EQ(std::string(Utils::ConcatTemp(a100.c_str(), b100.c_str())), a100 + std::string(27, 'y'));
}

TEST(Strings, CompareNoCaseTable) {
  struct Case {
    const char* a;
    const char* b;
    int n;
    int sign;  // -1, 0, 1
  };
  // The comparison is not symmetric. After n equal characters the next one of each string decides,
  // unless a has ended, which counts as equal. So "xmlz" against "xml" gives 1, but swapping them
  // gives 0.
  const Case cases[] = {
      {"xml", "xml", 3, 0},   {"XML", "xml", 3, 0},  {"xMl", "XmL", 3, 0},
      {"xmlz", "xml", 3, 1},  // a goes on after n equal characters
      {"xml", "xmlz", 3, 0},  // a ends there
      {"xm", "xml", 3, -1},   {"xml", "xm", 3, 1},   {"abc", "abd", 3, -1},
      {"abc", "abd", 2, -1},  // after n equal: next characters decide   {"xml", "XML", 10, 0},  // n past both ends
      {"", "", 5, 0},         {"", "a", 5, -1},      {"a", "", 5, 1},
      {"[", "{", 1, -1},      // only A-Z fold: '[' (0x5B) stays below '{' (0x7B)
      {"Z", "z", 1, 0},       {"abc", "ABC", 0, 1},  // n 0: next characters, unfolded
  };
  for (const Case& c : cases) {
    const int r = Utils::CompareNoCase(c.a, c.b, c.n);
    const int sign = (r > 0) - (r < 0);
    EXPECT_EQ(sign, c.sign) << '"' << c.a << "\" vs \"" << c.b << "\" n=" << c.n << " gave " << r;
  }
  // The result is a character difference, here 'z' minus the terminating NUL. In the next check
  // 'C' is folded first, giving 'b' - 'c' = -1.
  EXPECT_EQ(Utils::CompareNoCase("xmlz", "xml", 3), 'z');
  EXPECT_EQ(Utils::CompareNoCase("ab", "aC", 2), 'b' - 'c');
}

TEST(Strings, CompareNoCaseNeverReadsPastTheEnd) {
  // Exact-size heap buffers: AddressSanitizer catches any read past the NUL.
  char* a = new char[4];
  char* b = new char[4];
  std::memcpy(a, "abc", 4);
  std::memcpy(b, "ABC", 4);
  EXPECT_EQ(Utils::CompareNoCase(a, b, 100), 0);
  // With n equal to the length, the look at the next character lands on the NUL at index 3, the
  // last byte of each buffer.
  EXPECT_EQ(Utils::CompareNoCase(a, b, 3), 0);
  // Shortens b to "AB", so 'c' now meets a NUL and a must compare greater without reading further
  // into b.
  b[2] = 0;
  EXPECT_GT(Utils::CompareNoCase(a, b, 100), 0);
  delete[] a;
  delete[] b;
}

TEST(Strings, FormatStringTruncates) {
  char buffer[8];
  bool cut = false;
  // At most size - 2 characters are stored, so a buffer of 8 holds 6, and the return value is the
  // stored length, not the length wanted.
  EXPECT_EQ(Utils::FormatString(buffer, 8, &cut, "%s", "0123456789"), 6);
  EXPECT_TRUE(cut);
  EXPECT_STREQ(buffer, "012345");

  cut = false;
  EXPECT_EQ(Utils::FormatString(buffer, 8, &cut, "%d", 123456), 6);
  EXPECT_FALSE(cut);
  EXPECT_STREQ(buffer, "123456");

  // Seven digits and a NUL would fit into 8 bytes, but the limit is 6, so this counts as cut.
  EXPECT_EQ(Utils::FormatString(buffer, 8, &cut, "%d", 1234567), 6);  // 7 > size - 2
  EXPECT_TRUE(cut);
  EXPECT_EQ(Utils::FormatString(buffer, 8, nullptr, "%s", "0123456789"), 6);  // no flag given

  EXPECT_EQ(Utils::FormatString(nullptr, 8, &cut, "x"), 0);
  EXPECT_EQ(Utils::FormatString(buffer, 0, &cut, "x"), 0);
  cut = false;
  // A buffer of one byte has room for the terminator alone. Empty text fits and is not cut, while
  // "x" is cut and leaves an empty string.
  EXPECT_EQ(Utils::FormatString(buffer, 1, &cut, "%s", ""), 0);
  EXPECT_FALSE(cut);
  EXPECT_EQ(Utils::FormatString(buffer, 1, &cut, "x"), 0);
  EXPECT_TRUE(cut);
  EXPECT_STREQ(buffer, "");
}

TEST(Strings, CopyStringAndStrDup) {
  char buffer[6];
  EXPECT_EQ(Utils::CopyString(buffer, 6, "abc"), 3);
  EXPECT_STREQ(buffer, "abc");
  // Unlike FormatString, this fills all but one byte: 5 characters and the NUL in a buffer of 6.
  EXPECT_EQ(Utils::CopyString(buffer, 6, "abcdefgh"), 5);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(Utils::CopyString(buffer, 6, nullptr), 0);
  EXPECT_STREQ(buffer, "");
  buffer[0] = 'q';
  EXPECT_EQ(Utils::CopyString(buffer, 0, "abc"), 0);
  EXPECT_EQ(buffer[0], 'q');  // size 0: nothing may be written

  EXPECT_EQ(Utils::StrDup(nullptr), nullptr);
  char* copy = Utils::StrDup("name");
  EXPECT_STREQ(copy, "name");
  // StrDup returns an array the caller owns. This frees it and also clears the caller's variable,
  // so the stale pointer cannot be used again.
  Utils::DeleteArrayAndNull(copy);
  EXPECT_EQ(copy, nullptr);
}

// ---------------------------------------------------------------- hashed names

TEST(HashedString, SetKeepsOrDropsTheText) {
  sHashedString s;
  s.Set("abc", true);
  EXPECT_EQ(s.hash, 193485963u);
  ASSERT_NE(s.text, nullptr);
  EXPECT_STREQ(s.text, "abc");

  // Dropping the text must also clear the pointer left by the call before, or the hash would sit
  // beside an outdated string.
  s.Set("abc", false);
  EXPECT_EQ(s.hash, 193485963u);
  EXPECT_EQ(s.text, nullptr);

  s.Set(nullptr, true);
  EXPECT_EQ(s.hash, 0u);
  EXPECT_EQ(s.text, nullptr);

  s.Set("", true);
  EXPECT_EQ(s.hash, 0u);  // no name, even with its (empty) text kept
}

TEST(HashedString, SetReusesALongEnoughBuffer) {
  sHashedString s;
  s.Set("longer name", true);
  const char* buffer = s.text;
  s.Set("short", true);
  // Comparing addresses proves the reuse: "short" fits into the buffer made for "longer name", so
  // no new one is taken.
  EXPECT_EQ(s.text, buffer);
  EXPECT_STREQ(s.text, "short");
  s.Set("a much longer name than before", true);
  EXPECT_STREQ(s.text, "a much longer name than before");
  EXPECT_EQ(s.hash, Utils::HashString("a much longer name than before"));
  // The source skips "a " and lies in the very buffer being written. Set must neither free that
  // buffer first nor copy in a way that breaks on overlap.
  s.Set(s.text + 2, true);  // overlapping source inside the owned buffer
  EXPECT_STREQ(s.text, "much longer name than before");
}

TEST(HashedString, AssignCopiesPrivately) {
  sHashedString a("first name");
  sHashedString b;
  b.Assign(a);
  EXPECT_EQ(b.hash, a.hash);
  ASSERT_NE(b.text, nullptr);
  // Each object needs its own buffer, because each one frees its text by itself.
  EXPECT_NE(b.text, a.text);
  EXPECT_STREQ(b.text, "first name");

  sHashedString shorter("x");
  const char* buffer = b.text;
  b.Assign(shorter);
  EXPECT_EQ(b.text, buffer);
  EXPECT_STREQ(b.text, "x");

  sHashedString hashOnly;
  // Assigning from a name without text must drop the text b still holds, leaving the hash alone.
  hashOnly.Set("abc", false);
  b.Assign(hashOnly);
  EXPECT_EQ(b.hash, 193485963u);
  EXPECT_EQ(b.text, nullptr);

  sHashedString c(a);  // copy construction and self-assignment
  // Self-assignment has to keep the text; freeing the old buffer before copying would destroy the
  // source.
  c = c;
  EXPECT_STREQ(c.text, "first name");
  sHashedString d(std::move(c));
  EXPECT_STREQ(d.text, "first name");
  // The moved-from object is read on purpose. Its pointer must be null so that the text has one
  // owner and is freed once.
  EXPECT_EQ(c.text, nullptr);
}

TEST(HashedString, FixedNamesCutAndHashWhatTheyStore) {
  sFixedHashedString<32> a;
  const std::string longName(40, 'n');
  a.Set(longName.c_str());
  EXPECT_EQ(std::strlen(a.name), 31u);
  // The hash covers the 31 characters that were stored, not the 40 passed in, so it can be
  // recomputed from the name field at any time.
  EXPECT_EQ(a.hash, Utils::HashString(std::string(31, 'n').c_str()));
  a.Set(nullptr);
  EXPECT_STREQ(a.name, "");
  EXPECT_EQ(a.hash, 0u);
  a.Set("abc");
  EXPECT_EQ(a.hash, 193485963u);

  sFixedHashedString<48> b;
  b.Set(longName.c_str());
  EXPECT_EQ(std::string(b.name), longName);
  b.Set(std::string(60, 'm').c_str());
  EXPECT_EQ(std::strlen(b.name), 47u);
  // The sizes are the text plus four bytes for the hash (32 + 4 and 48 + 4), with no padding.
  static_assert(sizeof(sFixedHashedString<32>) == 36 && sizeof(sFixedHashedString<48>) == 52);
}

// ---------------------------------------------------------------- Array<T>

TEST(ArrayT, GrowsTo2nPlus1AndNeverShrinks) {
  Array<int> a;
  // Growth happens only when the array is full and takes the capacity from n to 2n + 1: 0, 1, 3,
  // 7, 15. Entry i is the capacity after i + 1 adds.
  const int32_t expected[] = {1, 3, 3, 7, 7, 7, 7, 15};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(a.Add(i * 10), i);
    EXPECT_EQ(a.capacity, expected[i]) << "after " << i + 1 << " adds";
  }
  EXPECT_EQ(a.count, 8);
  a.RemoveAt(0);
  a.RemoveAt(0);
  EXPECT_EQ(a.capacity, 15);
  a.Reserve(4);
  EXPECT_EQ(a.capacity, 15);
  // Reserve takes the requested capacity as it is, 40 here, without rounding it to the growth
  // steps. Smaller requests, like the 4 above, do nothing.
  a.Reserve(40);
  EXPECT_EQ(a.capacity, 40);
  EXPECT_EQ(a.count, 6);  // Reserve never changes the count
  EXPECT_EQ(a[0], 20);
  EXPECT_EQ(a[5], 70);
  a.Free();
  EXPECT_EQ(a.items, nullptr);
  EXPECT_EQ(a.capacity, 0);
  EXPECT_EQ(a.count, 0);
}

TEST(ArrayT, FullFixedArrayRefusesAndKeepsItsLastElement) {
  int storage[3] = {};
  {
    Array<int> a(storage, 3);
    EXPECT_EQ(a.Add(1), 0);
    EXPECT_EQ(a.Add(2), 1);
    EXPECT_EQ(a.Add(3), 2);
    // The returned index equals that of the last successful Add, so the count is what shows that
    // the value was refused.
    EXPECT_EQ(a.Add(4), 2);  // count - 1, nothing stored
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(a[2], 3);
    // An array over the caller's storage cannot move to a larger block, so Reserve leaves both
    // capacity and pointer as they are.
    a.Reserve(10);
    EXPECT_EQ(a.capacity, 3);
    EXPECT_EQ(a.items, storage);
    EXPECT_EQ(a.Resize(5), 3);  // limited to the capacity
  }  // destruction never frees the caller's storage (ASan would catch it)
  EXPECT_EQ(storage[0], 1);
}

TEST(ArrayT, RemoveAtTable) {
  struct Case {
    int index;
    int32_t newCount;
    int rest[3];
  };
  // An index at or past the end removes the last element, as 3 and 5 show, while a negative index
  // removes nothing.
  const Case cases[] = {
      {0, 2, {2, 3}}, {1, 2, {1, 3}}, {2, 2, {1, 2}}, {5, 2, {1, 2}}, {3, 2, {1, 2}}, {-1, 3, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    Array<int> a;
    a.Add(1), a.Add(2), a.Add(3);
    EXPECT_EQ(a.RemoveAt(c.index), c.newCount) << "index " << c.index;
    for (int32_t i = 0; i < a.count; ++i) EXPECT_EQ(a[i], c.rest[i]) << "index " << c.index;
  }
  Array<int> empty;
  EXPECT_EQ(empty.RemoveAt(0), 0);
}

TEST(ArrayT, FindAndAddUnique) {
  Array<int> a;
  EXPECT_EQ(a.Find(5), -1);
  EXPECT_EQ(a.AddUnique(5), 0);
  EXPECT_EQ(a.AddUnique(6), 1);
  // -1 means the value was already there; it is not the index of the existing entry.
  EXPECT_EQ(a.AddUnique(5), -1);
  EXPECT_EQ(a.count, 2);
  a.Add(5);
  // Plain Add allows duplicates, and Find returns the first match, index 0 rather than 2.
  EXPECT_EQ(a.Find(5), 0);
  EXPECT_EQ(a.Find(6), 1);
}

TEST(ArrayT, AddingItsOwnElementWhileGrowing) {
  Array<sHashedString> a;
  a.Add(sHashedString("only"));
  EXPECT_EQ(a.capacity, 1);
  a.Add(a[0]);  // the source lives in the storage that growth frees
  EXPECT_STREQ(a[1].text, "only");
  // Both entries must own separate text, since freeing the array destroys each of them.
  EXPECT_NE(a[1].text, a[0].text);
}

TEST(ArrayT, HashedStringsGrowAndFreeCleanly) {
  Array<sHashedString> names;
  for (int i = 0; i < 100; ++i) {
    const std::string n = "name_" + std::to_string(i);
    names.Add(sHashedString(n.c_str()));
  }
  // Doubling plus one runs 1, 3, 7, 15, 31, 63, 127, and 127 is the first step that holds 100
  // names. Each step moves the texts already stored.
  EXPECT_EQ(names.capacity, 127);
  for (int i = 0; i < 100; ++i) {
    const std::string n = "name_" + std::to_string(i);
    ASSERT_STREQ(names[i].text, n.c_str());
    EXPECT_EQ(names[i].hash, Utils::HashString(n.c_str()));
  }
  EXPECT_EQ(names.RemoveAt(0), 99);
  EXPECT_STREQ(names[0].text, "name_1");
  sHashedString probe("name_50");
  // The probe has its own buffer, so the match is by value. Removing the first entry moved name_50
  // from index 50 to 49.
  EXPECT_EQ(names.Find(probe), 49);
  names.Reserve(1000);
  EXPECT_STREQ(names[98].text, "name_99");
  names.Free();  // LeakSanitizer and ASan report any lost or doubly freed text
  EXPECT_EQ(names.count, 0);
}

TEST(ArrayT, ResizeSetsTheCountAndResetsNewEntries) {
  Array<sHashedString> a;
  EXPECT_EQ(a.Resize(3), 3);
  EXPECT_EQ(a.capacity, 3);
  a[0].Set("zero", true);
  a[2].Set("two", true);
  // Shrinking lowers the count only, and the slot that held "two" may keep its storage. Growing
  // again must therefore reset it, or the old name would reappear.
  EXPECT_EQ(a.Resize(1), 1);
  EXPECT_EQ(a.Resize(4), 4);
  EXPECT_STREQ(a[0].text, "zero");
  EXPECT_EQ(a[2].text, nullptr);  // came back into use: reset
  EXPECT_EQ(a[2].hash, 0u);
}

// ---------------------------------------------------------------- colours

TEST(Colors, ParseHexColorTable) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  // Text is read as RRGGBB or RRGGBBAA, but the packed value holds red in the lowest byte and
  // alpha in the highest, so "11223344" becomes 0x44332211. Six digits get alpha FF, and
  // unreadable input gives opaque white.
  const Case cases[] = {
      {"FFFFFF", 0xFFFFFFFFu},   {"FFFFFFFF", 0xFFFFFFFFu}, {"000000", 0xFF000000u},
      {"FF0000", 0xFF0000FFu},   {"00FF00", 0xFF00FF00u},   {"0000ff", 0xFFFF0000u},
      {"00FF0080", 0x8000FF00u},  // half-transparent green
      {"11223344", 0x44332211u}, {nullptr, 0xFFFFFFFFu},    {"", 0xFFFFFFFFu},
      {"zz", 0xFFFFFFFFu},       {"#FF0000", 0xFFFFFFFFu},  {"FFFFFFFFF", 0xFFFFFFFFu},
      {"123456789", 0xFFFFFFFFu},  // 9 digits: defined, saturates
      {"0x00FF00", 0x00FF0000u},   // 8 characters: read as RRGGBBAA (blue, alpha 0)
  };
  for (const Case& c : cases)
    EXPECT_EQ(Utils::ParseHexColor(c.text), c.value) << (c.text ? c.text : "(null)");
}

TEST(Colors, EveryChannelValueRoundTrips) {
  for (uint32_t v = 0; v < 256; ++v) {
    // Each channel gets a different pattern so that swapped channels show. As 7 is odd, v * 7
    // modulo 256 also passes through all 256 values.
    const uint32_t packed = v | (((v * 7) & 0xFF) << 8) | (((255 - v) & 0xFF) << 16) | (v << 24);
    const Color c = Utils::ColorFromUInt32(packed);
    EXPECT_FLOAT_EQ(c.r, float(v) * 0.003921569f);
    EXPECT_FLOAT_EQ(c.a, float(v) * 0.003921569f);
    // Packing truncates, so the scaled float must not land just below its integer or the channel
    // would lose one. Alpha always comes back as FF.
    EXPECT_EQ(Utils::ColorToUInt32(c), (packed & 0x00FFFFFFu) | 0xFF000000u) << v;
  }
}

TEST(Colors, ColorToUInt32ClampsAndForcesAlpha) {
  EXPECT_EQ(Utils::ColorToUInt32(Color(1, 0, 0, 0)), 0xFF0000FFu);
  // 0.5 * 255 is 127.5 and is cut to 127 = 0x7F, not rounded up to 0x80.
  EXPECT_EQ(Utils::ColorToUInt32(Color(0.5f, 0.5f, 0.5f, 0.1f)), 0xFF7F7F7Fu);  // truncated
  EXPECT_EQ(Utils::ColorToUInt32(Color(1.5f, -0.5f, 2.0f, 1)), 0xFFFF00FFu);
  // NAN and negative infinity must be caught before the conversion, because turning such a float
  // into an integer is undefined in C++.
  EXPECT_EQ(Utils::ColorToUInt32(Color(NAN, 0, -INFINITY, 1)), 0xFF000000u);
}

TEST(Colors, SRGBToLinearAroundTheKnee) {
  // The standard sRGB curve: a straight line up to 0.04045 and a power above it. The function
  // under test may differ from it by 2e-6.
  auto reference = [](float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  };
  const float samples[] = {0.0f, 0.02f, 0.04045f, 0.0405f, 0.05f, 0.2f, 0.5f, 0.9f, 1.0f};
  for (float s : samples) {
    const Color l = Utils::SRGBToLinear(Color(s, s, s, 0.25f));
    EXPECT_NEAR(l.r, reference(s), 2e-6f) << s;
    EXPECT_EQ(l.r, l.g);
    EXPECT_EQ(l.r, l.b);
    EXPECT_EQ(l.a, 0.25f);
  }
  EXPECT_FLOAT_EQ(Utils::SRGBToLinear(Color(0.04045f, 0, 0, 0)).r, 0.04045f * 0.07739938f);
  // The two branches meet at the knee.
  const float below = Utils::SRGBToLinear(Color(0.04045f, 0, 0, 0)).r;
  // The next float above the knee already takes the power branch, so the two results compare the
  // branches at practically the same input.
  const float above = Utils::SRGBToLinear(Color(std::nextafter(0.04045f, 1.0f), 0, 0, 0)).r;
  EXPECT_NEAR(above, below, 1e-6f);
  EXPECT_NEAR(Utils::SRGBToLinear(Color(1, 1, 1, 1)).r, 1.0f, 1e-6f);

  // Unpacks to red 00, green 80, blue FF and alpha 80. The colour channels are made linear, while
  // alpha is only scaled to 128 / 255.
  const Color lin = Utils::ColorFromUInt32Linear(0x80FF8000u);
  EXPECT_EQ(lin.r, 0.0f);
  EXPECT_NEAR(lin.g, reference(128 * 0.003921569f), 2e-6f);
  EXPECT_NEAR(lin.b, 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(lin.a, 128 * 0.003921569f);
}

TEST(Colors, DataPointsAtTheComponents) {
  Color c(0.1f, 0.2f, 0.3f, 0.4f);
  float* d = c.Data();
  // Data points into the colour itself, in the order r, g, b, a, so writing index 2 changes b.
  d[2] = 0.9f;
  EXPECT_EQ(c.b, 0.9f);
  EXPECT_EQ(d[3], 0.4f);
}

// ---------------------------------------------------------------- layer blends

TEST(LayerBlend, NamesRoundTrip) {
  // The position in this list is the number of the blend, so a reordered or inserted mode changes
  // what FromName returns.
  const char* names[] = {"none", "normal", "multiply", "multiply_inverse", "add",
                         "add_masked", "screen", "overlay", "replace_masked", "normal_premultiplied_alpha"};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(LayerBlend_FromName(names[i]), i);
    const sHashedString& n = LayerBlend_GetName(i);
    EXPECT_STREQ(n.text, names[i]);
    EXPECT_EQ(n.hash, Utils::HashString(names[i]));
    EXPECT_EQ(LayerBlend_FromName(n.text), i);
  }
  EXPECT_EQ(LayerBlend_FromName("NORMAL"), LAYERBLEND_NONE);  // case-sensitive
  EXPECT_EQ(LayerBlend_FromName(nullptr), LAYERBLEND_NONE);
  EXPECT_EQ(LayerBlend_FromName(""), LAYERBLEND_NONE);
  // Unknown names, like null and empty ones, fall back to LAYERBLEND_NONE with no error, so a
  // misspelt name reads the same as "none".
  EXPECT_EQ(LayerBlend_FromName("addmasked"), LAYERBLEND_NONE);
  EXPECT_STREQ(LayerBlend_GetName(10).text, "INVALID_LAYERBLEND_ENUM");
  EXPECT_STREQ(LayerBlend_GetName(-1).text, "INVALID_LAYERBLEND_ENUM");
  // The getter returns a reference to a lasting object, so callers may keep it instead of copying
  // the text.
  EXPECT_EQ(&LayerBlend_GetName(3), &LayerBlend_GetName(3));  // built once
}

// ---------------------------------------------------------------- record initialisers

TEST(Records, QuadIsTheWhiteUnitSquare) {
  sQuad q;
  // Fills the record with a pattern first, so a field that Init forgets shows up as wrong instead
  // of passing by luck.
  std::memset(static_cast<void*>(&q), 0x5A, sizeof(q));
  q.Init();
  // Each row is x, y, z, u, v. The corners go round the edge from (-1, -1), and u and v are 0
  // where x and y are -1, and 1 where they are 1.
  const float expected[4][5] = {{-1, -1, 0, 0, 0}, {1, -1, 0, 1, 0}, {1, 1, 0, 1, 1}, {-1, 1, 0, 0, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(q.v[i].pos, Vector3(expected[i][0], expected[i][1], expected[i][2])) << i;
    EXPECT_EQ(q.v[i].uv, Vector2(expected[i][3], expected[i][4])) << i;
    EXPECT_EQ(q.v[i].color, 0xFFFFFFFFu) << i;
  }
}

TEST(Records, CameraDefaultsInRecordOrder) {
  Camera cam;
  // The constructor has already set the defaults, so these fields are changed first; otherwise a
  // SetDefaults that did nothing would pass for them.
  cam.velocity = Vector3(5, 5, 5);
  cam.fov = 90;
  cam.view[3] = 7;
  cam.shakeTimeMs = 100;
  cam.tiltByHeight = 1;
  cam.SetDefaults();
  const Matrix4 identity;
  EXPECT_EQ(cam.velocity, Vector3(0, 0, 0));
  EXPECT_EQ(cam.basePosition, Vector3(0, 40, 0));
  EXPECT_EQ(cam.position, Vector3(0, 40, 0));
  EXPECT_EQ(cam.angles, Vector3(-90, 0, 0));
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(cam.view[i], identity[i]);
    EXPECT_EQ(cam.projection[i], identity[i]);
  }
  EXPECT_EQ(cam.moveMin, Vector3(-9999, -9999, -9999));
  EXPECT_EQ(cam.moveMax, Vector3(9999, 9999, 9999));
  EXPECT_EQ(cam.zNear, 20.0f);
  EXPECT_EQ(cam.zFar, 100.0f);
  EXPECT_EQ(cam.frustumLeft, 0.0f);
  EXPECT_EQ(cam.frustumRight, 0.0f);
  EXPECT_EQ(cam.frustumBottom, 0.0f);
  EXPECT_EQ(cam.frustumTop, 0.0f);
  EXPECT_EQ(cam.fov, 20.0f);
  EXPECT_EQ(cam.aspect, 1.7777778f);
  EXPECT_EQ(cam.shakeTimeMs, 0);
  EXPECT_EQ(cam.shakeStrength, 0.0f);
  EXPECT_EQ(cam.tiltByHeight, 0);
  Camera fresh;  // the constructor runs the same defaults
  EXPECT_EQ(fresh.basePosition, Vector3(0, 40, 0));
  EXPECT_EQ(fresh.aspect, 1.7777778f);
}
