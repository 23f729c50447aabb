// The tag registry: parsing lists, printing sets and the limits of a set.
// Each test starts from an empty registry.
#include <gtest/gtest.h>

#include <string>

#include "client/editor/tags.h"

namespace {
// The registry is shared by the whole process. Clearing it before a test makes indices start at 0
// again, which the index checks rely on, and clearing it afterwards keeps these names away from
// other tests.
class EditorTags : public testing::Test {
 protected:
  void SetUp() override { Tags_Clear(); }
  void TearDown() override { Tags_Clear(); }
};

// Builds the expected set name by name, without the list parser. It registers names that are
// missing, so it can change Tags_Count().
sTagMask Of(std::initializer_list<const char*> names) {
  sTagMask m;
  for (const char* n : names) m.Set(Tags_FindOrAdd(n, 0));
  return m;
}
}  // namespace

TEST_F(EditorTags, ListsSkipEmptyEntriesKeepSpacesAndCaseAndRegisterOnce) {
  struct Case {
    const char* list;
    std::initializer_list<const char*> members;
  };
  const Case cases[] = {
      {"a,,b,", {"a", "b"}},
      {",,", {}},
      {"", {}},
      {"a, b", {"a", " b"}},
      {"A,a", {"A", "a"}},
      {"b,a", {"a", "b"}},
  };
  for (const Case& c : cases) {
    const int32_t before = Tags_Count();
    const sTagMask parsed = Tags_ParseList(c.list);
    if (c.members.size() == 0) {
      EXPECT_TRUE(parsed.IsEmpty()) << c.list;
      EXPECT_EQ(Tags_Count(), before) << c.list << ": an empty list registers nothing";
      continue;
    }
    // Taken after the parse but before Of(). Had the parser missed a member, Of() would register
    // it now and the count would rise.
    const int32_t registered = Tags_Count();
    EXPECT_EQ(parsed, Of(c.members)) << c.list;
    EXPECT_EQ(Tags_Count(), registered) << c.list;
    EXPECT_EQ(Tags_ParseList(c.list), parsed) << c.list;
    EXPECT_EQ(Tags_Count(), registered) << c.list << ": a second parse registers nothing";
  }
  EXPECT_NE(Tags_FindOrAdd("A", 0), Tags_FindOrAdd("a", 0));
  EXPECT_STREQ(Tags_Name(Tags_FindOrAdd(" b", 0)), " b");
}

TEST_F(EditorTags, SetsPrintInIndexOrderAndReportAFullBuffer) {
  // The 71 names get the indices 0 to 70, so bit 70 is "t70". Setting 70 before 3 shows that the
  // text follows the index and not the order of setting.
  for (int32_t i = 0; i < 71; ++i) Tags_FindOrAdd(("t" + std::to_string(i)).c_str(), 0);
  sTagMask m;
  m.Set(70);
  m.Set(3);
  char text[64];
  EXPECT_TRUE(Tags_MaskToString(text, sizeof(text), m));
  EXPECT_STREQ(text, "t3,t70");
  EXPECT_TRUE(Tags_MaskToString(text, sizeof(text), sTagMask()));
  EXPECT_STREQ(text, "");

  const sTagMask abc = Tags_ParseList("abc");
  struct Case {
    int32_t size;
    const char* text;
    bool whole;
  };
  // "abc" with its terminator fills 4 bytes, yet size 4 reports false: true needs a byte to spare.
  // Size 3 keeps "ab" and the terminator.
  const Case cases[] = {{5, "abc", true}, {4, "abc", false}, {3, "ab", false}};
  for (const Case& c : cases) {
    char buffer[8];
    EXPECT_EQ(Tags_MaskToString(buffer, c.size, abc), c.whole) << c.size;
    EXPECT_STREQ(buffer, c.text) << c.size;
  }
}

TEST_F(EditorTags, IndicesFrom128AreRegisteredButNeverMembers) {
  // Indices run from 0 to 129 while a set holds 0 to 127, so the last two names exist but parse to
  // nothing.
  for (int32_t i = 0; i < 130; ++i) Tags_FindOrAdd(("n" + std::to_string(i)).c_str(), 0);
  EXPECT_EQ(Tags_Count(), 130);
  EXPECT_TRUE(Tags_ParseList("n128,n129").IsEmpty());
  EXPECT_EQ(Tags_ParseList("n127,n128"), sTagMask::Of(127));
  // Every word of the set is visited.
  const sTagMask wide = Tags_ParseList("n1,n40,n70,n127");
  char text[64];
  ASSERT_TRUE(Tags_MaskToString(text, sizeof(text), wide));
  EXPECT_STREQ(text, "n1,n40,n70,n127");
}

TEST_F(EditorTags, LongNamesAreHashedWholeAndShownCut) {
  // Both names have 70 characters and share their first 63, which is as much as is kept for
  // showing. The hash over the full length tells them apart. A length of 0 means the whole string.
  const std::string a(70, 'x');
  const std::string b = std::string(63, 'x') + "yyyyyyy";
  const int32_t ia = Tags_FindOrAdd(a.c_str(), 0), ib = Tags_FindOrAdd(b.c_str(), int32_t(b.size()));
  EXPECT_NE(ia, ib);
  EXPECT_EQ(std::string(Tags_Name(ia)), std::string(63, 'x'));
  EXPECT_EQ(std::string(Tags_Name(ib)), std::string(63, 'x'));
  // The length counts: a prefix is another tag.
  EXPECT_NE(Tags_FindOrAdd(a.c_str(), 3), ia);
  EXPECT_STREQ(Tags_Name(Tags_FindOrAdd(a.c_str(), 3)), "xxx");
}
