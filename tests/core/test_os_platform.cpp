// Platform services: listing, threads, clock, deletion, shell open, formatting.
#include <gtest/gtest.h>

#include "harness/bm2_test.h"

#include "core/array.h"
#include "core/log.h"
#include "core/os.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
// The paths keep the order of the list, so a comparison with the result checks sorting as well as
// content.
std::vector<std::string> Paths(const Array<sFileEntry>& list) {
  std::vector<std::string> out;
  for (const sFileEntry& e : list) out.emplace_back(e.path);
  return out;
}

// A folder with two sub-folders, files of mixed case, links, a FIFO and a socket.
std::string MakeListingFixture() {
  const std::string dir = bm2test::TempDir() + "/listing";
  // This write has to come before the mkdir calls, because nothing else here creates the listing
  // folder. The three files hold 3, 2 and 1 bytes, so a size tells them apart.
  EXPECT_TRUE(bm2test::WriteFile(dir + "/c.XML", "ccc"));
  EXPECT_TRUE(bm2test::WriteFile(dir + "/b.xml", "bb"));
  EXPECT_TRUE(bm2test::WriteFile(dir + "/a.txt", "a"));
  EXPECT_EQ(mkdir((dir + "/b_dir").c_str(), 0700), 0);
  EXPECT_EQ(mkdir((dir + "/a_dir").c_str(), 0700), 0);
  // Link targets are relative and resolve from the folder that holds the link, whatever the
  // current directory is.
  EXPECT_EQ(symlink("a_dir", (dir + "/z_dirlink").c_str()), 0);
  EXPECT_EQ(symlink("b.xml", (dir + "/l.xml").c_str()), 0);
  EXPECT_EQ(symlink("missing", (dir + "/dangling.xml").c_str()), 0);
  EXPECT_EQ(mkfifo((dir + "/fifo.xml").c_str(), 0600), 0);
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = dir + "/sock.xml";
  // sun_path is a short fixed array. When the temp path is too long for it, the fixture simply has
  // no socket, and the expected lists stay the same because they never name it. The extra byte
  // copied is the terminator.
  if (s >= 0 && sock.size() < sizeof(addr.sun_path)) {
    memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  }
  // Closing the descriptor leaves the socket's entry in the folder, which is what the listing has
  // to skip.
  if (s >= 0) close(s);
  return dir;
}
}  // namespace

TEST(OSListFiles, FiltersSortsAndSkipsSpecialFiles) {
  const std::string dir = MakeListingFixture();
  struct Case {
    const char* filter;
    bool prefix;
    std::vector<std::string> want;
  };
  const std::string p = dir + "/";
  // A filter of "/" picks folders; other text is matched against the end of the name without
  // regard to case, so ".XML" finds b.xml too. Empty and null filters both take every regular
  // file. The dangling link, the FIFO and the socket end in .xml but appear in no row.
  const Case cases[] = {
      {"/", false, {"a_dir", "b_dir"}},  // the link to a folder is not a folder here
      {"/", true, {p + "a_dir", p + "b_dir"}},
      {".xml", false, {"b.xml", "c.XML", "l.xml"}},
      {".XML", true, {p + "b.xml", p + "c.XML", p + "l.xml"}},
      {"", false, {"a.txt", "b.xml", "c.XML", "l.xml"}},
      {nullptr, false, {"a.txt", "b.xml", "c.XML", "l.xml"}},
      {"b.xml", false, {"b.xml"}},
      {".png", false, {}},
  };
  for (const Case& c : cases) {
    // Each case needs a new list, since OS_ListFiles appends to what is already there.
    Array<sFileEntry> list;
    ASSERT_TRUE(OS_ListFiles(dir.c_str(), c.filter, c.prefix, list));
    EXPECT_EQ(Paths(list), c.want) << "filter " << (c.filter ? c.filter : "(null)") << " prefix " << c.prefix;
    for (const sFileEntry& e : list) {
      EXPECT_EQ(e.reserved, 0u);
      // Cuts off the folder when the case asked for prefixed paths, so one size check serves both
      // forms.
      const std::string name = strrchr(e.path, '/') ? strrchr(e.path, '/') + 1 : e.path;
      // The final 2 covers b.xml and l.xml. The link's own text, "b.xml", is 5 bytes long, so 2
      // can only come from the target.
      const uint32_t want = name == "c.XML" ? 3 : name == "a.txt" ? 1 : name.ends_with("_dir") ? 0 : 2;
      EXPECT_EQ(e.size, want) << name;  // a link has its target's size
    }
  }
}

TEST(OSListFiles, AppendsToTheListAndReportsMissingFolders) {
  const std::string dir = MakeListingFixture();
  Array<sFileEntry> list;
  ASSERT_TRUE(OS_ListFiles(dir.c_str(), "/", false, list));
  ASSERT_TRUE(OS_ListFiles(dir.c_str(), ".txt", false, list));
  // Only the new entries are sorted: in a sort of the whole list by bytes, a.txt would come before
  // a_dir, as '.' is below '_'.
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"a_dir", "b_dir", "a.txt"}));

  EXPECT_FALSE(OS_ListFiles((dir + "/nothing").c_str(), "", false, list));
  EXPECT_FALSE(OS_ListFiles(nullptr, "", false, list));
  // Both failed calls leave the three earlier entries as they were.
  EXPECT_EQ(list.Count(), 3);

  // A full list with fixed storage drops what does not fit.
  sFileEntry storage[2];
  Array<sFileEntry> fixed(storage, 2);
  ASSERT_TRUE(OS_ListFiles(dir.c_str(), "", false, fixed));
  // The call still succeeds when entries are dropped, and the two kept are the first in sorted
  // order, not the first read from disk.
  EXPECT_EQ(Paths(fixed), (std::vector<std::string>{"a.txt", "b.xml"}));
}

TEST(OSListFiles, SkipsPathsThatDoNotFitInsteadOfCuttingThem) {
  // A folder path of 300 characters; names chosen so "folder/name" is 511 or 512 bytes.
  std::string folder = bm2test::TempDir() + "/";
  // Pads to the next multiple of 200: a start of 30 characters gets 170 more, then the slash and
  // 99 letters make 300. Two levels are used because a single name may not exceed 255 bytes on
  // common file systems.
  folder += std::string(200 - folder.size() % 200, 'd');
  folder += "/" + std::string(99, 'e');
  // Stops the test if the temp path is so long that the padding went past 300. Otherwise the
  // unsigned subtraction below could wrap round.
  ASSERT_LT(folder.size() + 1, 511u - 200u);
  const size_t fit = 511 - folder.size() - 1;
  // With a folder of 300, fit is 210: 206 letters plus ".xml" give 300 + 1 + 210 = 511. The other
  // name has one letter more and reaches 512.
  const std::string longest = std::string(fit - 4, 'n') + ".xml";
  const std::string tooLong = std::string(fit - 3, 'm') + ".xml";
  ASSERT_TRUE(bm2test::WriteFile(folder + "/" + longest, "x"));
  ASSERT_TRUE(bm2test::WriteFile(folder + "/" + tooLong, "y"));

  Array<sFileEntry> withPrefix;
  ASSERT_TRUE(OS_ListFiles(folder.c_str(), ".xml", true, withPrefix));
  ASSERT_EQ(withPrefix.Count(), 1);
  EXPECT_EQ(std::string(withPrefix[0].path), folder + "/" + longest);
  EXPECT_EQ(strlen(withPrefix[0].path), 511u);

  Array<sFileEntry> namesOnly;
  ASSERT_TRUE(OS_ListFiles(folder.c_str(), ".xml", false, namesOnly));
  // Without the prefix only the name has to fit, so 210 and 211 characters both pass.
  EXPECT_EQ(namesOnly.Count(), 2);
}

namespace {
// Shared by the test and its thread without a lock, which works because the test reads the name
// only after the join.
struct sThreadProbe {
  char name[32] = {};
  int value = 0;
};

// Reads the name from inside the running thread, so it must have been set before this function
// starts. Doubling the value shows that both the argument and the return code get through.
unsigned ProbeThread(void* p) {
  auto* probe = static_cast<sThreadProbe*>(p);
  pthread_getname_np(pthread_self(), probe->name, sizeof(probe->name));
  return static_cast<unsigned>(probe->value * 2);
}
}  // namespace

TEST(OSThreads, NamesAreCutToFifteenBytesOnACharacterBoundary) {
  struct Case {
    const char* name;
    const char* want;
  };
  // Linux allows 16 bytes for a thread name, terminator included. The last row has eight two-byte
  // characters; a cut at 15 would split the eighth, so seven remain, 14 bytes.
  const Case cases[] = {
      {"Log Window", "Log Window"},
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},
      {"\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85", "\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85"},
  };
  for (const Case& c : cases) {
    sThreadProbe probe;
    probe.value = 21;
    sOSThread* t = OS_CreateThread(&probe, ProbeThread, c.name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(OS_JoinThread(t), 42u);
    EXPECT_STREQ(probe.name, c.want);
  }
  EXPECT_EQ(OS_CreateThread(nullptr, nullptr, "x"), nullptr);
}

TEST(OSClock, NeverDecreasesAcrossFourThreads) {
  std::atomic<uint64_t> latest{OS_GetTimeMicroseconds()};
  std::atomic<int> backwards{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      uint64_t own = 0;
      for (int i = 0; i < 200000; ++i) {
        // The shared value must be loaded before the clock is read. In the other order, another
        // thread could publish a later time in between and be counted as a step backwards.
        const uint64_t seen = latest.load();
        const uint64_t now = OS_GetTimeMicroseconds();
        if (now < seen || now < own) backwards.fetch_add(1);
        own = now;
        uint64_t expected = seen;
        // Raises latest to now unless it is already as high. A failed exchange reloads expected:
        // with now at 105 and another thread's 103 it tries again, with 107 it stops.
        while (expected < now && !latest.compare_exchange_weak(expected, now)) {
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(backwards.load(), 0);
}

TEST(OSDeleteFile, DeletesFilesOnly) {
  const std::string file = bm2test::TempDir() + "/del/file.txt";
  ASSERT_TRUE(bm2test::WriteFile(file, "x"));
  EXPECT_EQ(OS_DeleteFile(file.c_str()), 0);
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  EXPECT_EQ(OS_DeleteFile(file.c_str()), -1);
  const std::string folder = bm2test::TempDir() + "/del";
  // The folder is empty by now, so a plain remove() would have deleted it.
  EXPECT_EQ(OS_DeleteFile(folder.c_str()), -1);
  EXPECT_EQ(access(folder.c_str(), F_OK), 0);
  EXPECT_EQ(OS_DeleteFile(std::string(1100, 'a').c_str()), -1);
  EXPECT_EQ(OS_DeleteFile(nullptr), -1);
}

namespace {
// Installs a stand-in xdg-open that records its arguments, one per line.
std::string FakeXdgOpen() {
  const std::string bin = bm2test::TempDir() + "/bin";
  const std::string record = bm2test::TempDir() + "/xdg-open.args";
  // The record is written under a .part name and then renamed, so WaitForFile cannot pick up a
  // half-written one.
  EXPECT_TRUE(bm2test::WriteFile(bin + "/xdg-open",
                                 "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record +
                                     ".part\nmv " + record + ".part " + record + "\n"));
  chmod((bin + "/xdg-open").c_str(), 0700);
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  return record;
}

std::string WaitForFile(const std::string& path) {
  // Another process writes the file, so this polls every 10 ms for about 5 seconds at most.
  for (int i = 0; i < 500 && access(path.c_str(), F_OK) != 0; ++i) usleep(10000);
  return bm2test::ReadFile(path);
}
}  // namespace

TEST(OSOpenURL, RefusesAnythingButWebLinksAndFolders) {
  const std::string log = bm2test::TempDir() + "/log.txt";
  ASSERT_TRUE(g_Logger.Open(log.c_str()));
  const std::string tooLong = "https://example.com/" + std::string(2100, 'a');
  const char* refused[] = {"/bin/sh",        "file:///etc",       "http://",         "https://a b",
                           "javascript:x()", "-h",                "ftp://example.com", "https://x\n-y",
                           "",               tooLong.c_str()};
  for (const char* target : refused) EXPECT_FALSE(OS_OpenURL(target)) << target;
  EXPECT_FALSE(OS_OpenURL(nullptr));

  // Headless: accepted targets are only logged.
  ASSERT_TRUE(OS_IsHeadless());
  EXPECT_TRUE(OS_OpenURL("https://example.com/a?b=1&c=2"));
  EXPECT_TRUE(OS_OpenURL(bm2test::TempDir().c_str()));
  g_Logger.Close();
  const std::string text = bm2test::ReadFile(log);
  EXPECT_NE(text.find("[Warning] OS_OpenURL(/bin/sh) refused"), std::string::npos);
  EXPECT_NE(text.find("OS_OpenURL(https://example.com/a?b=1&c=2) headless, not opened"), std::string::npos);
}

TEST(OSOpenURL, PassesTheTargetAsOneArgumentWithoutAShell) {
  const std::string record = FakeXdgOpen();
  unsetenv("BM2_HEADLESS");
  // The tests after this one must never show a box that waits on a person.
  struct HeadlessAgain {
    // A destructor also runs when a failed ASSERT leaves the test early.
    ~HeadlessAgain() { setenv("BM2_HEADLESS", "1", 1); }
  } headlessAgain;
  ASSERT_FALSE(OS_IsHeadless());
  // Full of characters a shell would act on. ${IFS} stands where a space would go, since a target
  // with a real space is refused.
  const std::string url = "https://example.com/a?b=1;touch${IFS}pwned&c=$(id)'\"";
  ASSERT_TRUE(OS_OpenURL(url.c_str()));
  EXPECT_EQ(WaitForFile(record), url + "\n");
  // Without this the next wait would return at once with the old record.
  unlink(record.c_str());

  // A folder goes as its absolute real path, so "-name" cannot read as an option.
  const std::string folder = bm2test::TempDir() + "/-opts";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chdir(bm2test::TempDir().c_str()), 0);
  char real[4096];
  ASSERT_NE(realpath(folder.c_str(), real), nullptr);
  ASSERT_TRUE(OS_OpenURL("-opts"));
  EXPECT_EQ(WaitForFile(record), std::string(real) + "\n");
  EXPECT_NE(access((bm2test::TempDir() + "/pwned").c_str(), F_OK), 0);
}

TEST(OSVersionString, NamesTheKernelAndRelease) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  // Copied into a string, so the second call below cannot change the text it is compared with.
  const std::string v = OS_GetVersionString();
  EXPECT_NE(v.find(u.sysname), std::string::npos) << v;
  EXPECT_NE(v.find(u.release), std::string::npos) << v;
  EXPECT_EQ(std::string(OS_GetVersionString()), v);
}

TEST(OSFormatString, ReportsTruncationAndAlwaysTerminates) {
  struct Case {
    int size;
    int want;
    const char* text;
  };
  // The text has 8 characters and needs 9 bytes with its terminator. At size 8 it loses the last
  // digit and the result is -1, where snprintf would return 8.
  const Case cases[] = {
      {16, 8, "abc-1234"}, {9, 8, "abc-1234"}, {8, -1, "abc-123"}, {1, -1, ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    // Filled with 'x' so that a missing terminator shows up in the string comparison.
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(OS_FormatString(buffer, c.size, "%s-%d", "abc", 1234), c.want) << c.size;
    EXPECT_STREQ(buffer, c.text);
  }
  char b[4] = "zz";
  // With size 0 there is no room even for a terminator, so the buffer must stay untouched.
  EXPECT_EQ(OS_FormatString(b, 0, "%d", 1), -1);
  EXPECT_STREQ(b, "zz");
  EXPECT_EQ(OS_FormatString(nullptr, 10, "%d", 1), -1);
}
