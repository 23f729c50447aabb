// Virtual file system: index, resolution through the search roots, listing,
// files, and hostile paths.
#include <gtest/gtest.h>

#include "harness/bm2_test.h"

#include "core/filemanagerimpl.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/os.h"
#include "core/utils.h"

#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
// The fixture tree of an install folder (the working directory), a user
// folder and two mods.
class VfsTest : public testing::Test {
 protected:
  // The copies of a.xml hold the name of their layer as text, so reading the file shows which
  // layer won. The same goes for z.xml, which exists only in the mods.
  void SetUp() override {
    install_ = bm2test::TempDir() + "/install";
    user_ = bm2test::UseTempUserFolder();
    Write(install_ + "/data/entities/a.xml", "<a>install</a>");
    Write(install_ + "/data/gui/x.xml", "<x/>");
    Write(install_ + "/data/gui/y.txt", "y text");
    Write(install_ + "/data/gui/sub/w.xml", "<w/>");
    Write(user_ + "/data/entities/a.xml", "<a>user</a>");
    Write(install_ + "/mods/m1/entities/a.xml", "<a>m1</a>");
    Write(install_ + "/mods/m1/gui/z.xml", "<z>m1</z>");
    Write(install_ + "/mods/m2/entities/a.xml", "<a>m2</a>");
    Write(install_ + "/mods/m2/gui/z.xml", "<z>m2</z>");
    // Paths such as "data/gui/x.xml" are relative, so the install folder has to be the working
    // directory before anything is indexed.
    ASSERT_EQ(chdir(install_.c_str()), 0);
    log_ = bm2test::TempDir() + "/log.txt";
    ASSERT_TRUE(g_Logger.Open(log_.c_str()));
  }
  // The file manager and the logger are program-wide. Clearing the index also drops the search
  // roots and read confinement, so neither carries over into the next test.
  void TearDown() override {
    g_FileManager->ClearIndex();
    g_Logger.Close();
  }
  // ASSERT_TRUE in a helper only returns from the helper. The calling test is marked as failed but
  // keeps running.
  static void Write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(bm2test::WriteFile(path, text)) << path;
  }
  // Init has to come first, because it resets the roots to the install and user folders. The mods
  // are added on top in the given order, and a later one takes precedence over an earlier one.
  void InitWithMods(std::vector<const char*> mods) {
    g_FileManager->Init();
    g_FileManager->AddSearchPaths(mods.data(), static_cast<int32_t>(mods.size()));
  }
  // The result flag is dropped on purpose, as the path is filled in either way. The buffer of 512
  // fits the longest accepted path, 511 characters, and its terminator.
  static std::string Resolve(const char* path) {
    char out[512];
    g_FileManager->ResolvePath(path, out);
    return out;
  }
  // A failed load comes back as "(null)", so that it can be compared like any other text. The
  // reported size must not include the terminator. The buffer belongs to the caller and is
  // released with delete[].
  static std::string Text(const char* path) {
    int32_t size = -1;
    char* text = g_FileManager->LoadTextFile(path, &size);
    if (!text) return "(null)";
    std::string s(text);
    EXPECT_EQ(static_cast<size_t>(size), s.size());
    delete[] text;
    return s;
  }
  // The entries belong to the index and are not deleted here. Their paths are copied into strings,
  // so the result stays valid after the index is cleared.
  static std::vector<std::string> List(const char* folder, const char* filter) {
    Array<FileManager::sIndexEntry*> out;
    g_FileManager->ListFiles(folder, filter, out);
    std::vector<std::string> paths;
    for (const FileManager::sIndexEntry* e : out) paths.push_back(e->path);
    return paths;
  }
  std::string Log() const { return bm2test::ReadFile(log_); }

  std::string install_;
  std::string user_;
  std::string log_;
};

using Strings = std::vector<std::string>;
}  // namespace

TEST(VfsSlots, InterfacesKeepTheirSlotOrder) {
  // Itanium ABI: a pointer to a virtual member holds 1 + the byte offset of its
  // slot; the virtual destructor takes the first two slots.
  auto slot = [](auto member) {
    // A pointer to a member function is larger than one word under this ABI. Only its first word,
    // which holds the slot, is copied.
    uintptr_t raw = 0;
    memcpy(&raw, &member, sizeof(raw));
    // With 8-byte pointers, Init sits in the third slot and its raw value is 1 + 16 = 17. (17 - 1)
    // / 8 = 2, and taking off one for the second destructor slot gives 1.
    return static_cast<int>((raw - 1) / sizeof(void*)) - 1;
  };
  // Inserting, removing or reordering a virtual method shifts the numbers of those after it. Code
  // built against the old order would then call the wrong method.
  EXPECT_EQ(slot(&FileManager::Init), 1);
  EXPECT_EQ(slot(&FileManager::ClearIndex), 2);
  EXPECT_EQ(slot(&FileManager::AddSearchPaths), 3);
  EXPECT_EQ(slot(&FileManager::GetRealPath), 4);
  EXPECT_EQ(slot(&FileManager::OpenFile), 5);
  EXPECT_EQ(slot(&FileManager::ReadFile), 6);
  EXPECT_EQ(slot(&FileManager::LoadFile), 7);
  EXPECT_EQ(slot(&FileManager::LoadTextFile), 8);
  EXPECT_EQ(slot(&FileManager::LoadXML), 9);
  EXPECT_EQ(slot(&FileManager::SaveXML), 10);
  EXPECT_EQ(slot(&FileManager::GetFileSize), 11);
  EXPECT_EQ(slot(&FileManager::FileExists), 12);
  EXPECT_EQ(slot(&FileManager::DirectoryExists), 13);
  EXPECT_EQ(slot(&FileManager::ListFiles), 14);
  EXPECT_EQ(slot(&File::Read), 1);
  EXPECT_EQ(slot(&File::Write), 2);
  EXPECT_EQ(slot(&File::Seek), 3);
  EXPECT_EQ(slot(&File::Tell), 4);
  EXPECT_EQ(slot(&File::IsEOF), 5);
  EXPECT_EQ(slot(&File::GetSize), 6);
  EXPECT_EQ(slot(&File::GetHandle), 7);
}

TEST_F(VfsTest, InitIndexesAndSetsTheRoots) {
  // The second mod is given with a trailing slash, which must be stripped: root 3 is expected as
  // "mods/m2".
  InitWithMods({"mods/m1", "mods/m2/"});
  auto* impl = static_cast<FileManagerImpl*>(g_FileManager);
  ASSERT_EQ(impl->GetSearchRootCount(), 4);
  EXPECT_STREQ(impl->GetSearchRoot(0), "data");
  EXPECT_EQ(std::string(impl->GetSearchRoot(1)), user_ + "/data");
  EXPECT_STREQ(impl->GetSearchRoot(2), "mods/m1");
  EXPECT_STREQ(impl->GetSearchRoot(3), "mods/m2");
  const std::string log = Log();
  EXPECT_NE(log.find("FileManager::Init() took "), std::string::npos);
  EXPECT_NE(log.find(" miliseconds\n"), std::string::npos);

  const FileManager::sIndexEntry* e = g_FileManager->FindEntry("data/gui/x.xml");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->hash, Utils::HashString("data/gui/x.xml"));
  EXPECT_EQ(e->size, 4);
  const FileManager::sIndexEntry* folder = g_FileManager->FindEntry("data/gui");
  ASSERT_NE(folder, nullptr);
  // A size of -1 marks a folder in the index, while GetFileSize reports 0 for one.
  EXPECT_EQ(folder->size, -1);

  // Init again rebuilds rather than doubling up.
  g_FileManager->Init();
  // A second Init also forgets the mod roots, so four roots become two. That is why the listing
  // below no longer contains the mods' z.xml.
  EXPECT_EQ(impl->GetSearchRootCount(), 2);
  EXPECT_EQ(List("data/gui", ".xml"), Strings{"data/gui/x.xml"});
  g_FileManager->ClearIndex();
  EXPECT_EQ(impl->GetSearchRootCount(), 0);
  EXPECT_EQ(impl->GetIndexedFileCount(), 0);
  EXPECT_EQ(g_FileManager->FindEntry("data/gui/x.xml"), nullptr);
}

TEST_F(VfsTest, DataPathsResolveModThenUserThenInstall) {
  struct Case {
    std::vector<const char*> mods;
    bool userCopy;
    const char* want;
  };
  const Case cases[] = {
      {{"mods/m1", "mods/m2"}, true, "mods/m2/entities/a.xml"},
      {{"mods/m2", "mods/m1"}, true, "mods/m1/entities/a.xml"},
      {{"mods/m1"}, true, "mods/m1/entities/a.xml"},
      {{}, true, nullptr},  // the user's copy
      {{}, false, "data/entities/a.xml"},
  };
  const std::string userCopy = user_ + "/data/entities/a.xml";
  for (const Case& c : cases) {
    // The copy is deleted before InitWithMods so that the new index does not contain it. The case
    // that does this must stay last, as any later case would find the user's file gone.
    if (!c.userCopy) unlink(userCopy.c_str());
    InitWithMods(c.mods);
    const std::string want = c.want ? c.want : userCopy;
    EXPECT_EQ(Resolve("data/entities/a.xml"), want);
    char out[512];
    EXPECT_TRUE(g_FileManager->GetRealPath("data/entities/a.xml", out));
    EXPECT_EQ(std::string(out), want);
  }

  Write(userCopy, "<a>user</a>");
  InitWithMods({"mods/m1", "mods/m2"});
  EXPECT_EQ(Text("data/entities/a.xml"), "<a>m2</a>");
  EXPECT_EQ(Resolve("data/gui/z.xml"), "mods/m2/gui/z.xml");
  EXPECT_EQ(Resolve("data/gui/x.xml"), "data/gui/x.xml");
  // The size is that of the winning layer: "<a>m2</a>" has 9 bytes, while the install's copy has
  // 14.
  EXPECT_EQ(g_FileManager->GetFileSize("data/entities/a.xml"), 9);

  // Other paths are found only as written.
  EXPECT_NE(g_FileManager->FindEntry("mods/m1/gui/z.xml"), nullptr);
  EXPECT_EQ(g_FileManager->FindEntry("entities/a.xml"), nullptr);
  EXPECT_EQ(g_FileManager->FindEntry("./data/gui/x.xml"), nullptr);
  // Files of the user folder are indexed under their full path, so that path finds them directly
  // as well as through "data/".
  EXPECT_NE(g_FileManager->FindEntry(userCopy.c_str()), nullptr);
  EXPECT_EQ(g_FileManager->FindEntry(""), nullptr);

  // Not indexed: the path comes back unchanged.
  char out[512];
  // An unknown but well-formed path returns false and is still copied to the output. A refused
  // path differs: it leaves the output empty.
  EXPECT_FALSE(g_FileManager->ResolvePath("data/nothing.xml", out));
  EXPECT_STREQ(out, "data/nothing.xml");

  // Written after Init: on disk, not in the index.
  Write(install_ + "/data/late.xml", "<late/>");
  // FileExists and loading fall back to the disk when the index has no entry, whereas FindEntry
  // looks in the index alone.
  EXPECT_TRUE(g_FileManager->FileExists("data/late.xml"));
  EXPECT_EQ(g_FileManager->FindEntry("data/late.xml"), nullptr);
  EXPECT_EQ(Text("data/late.xml"), "<late/>");
  EXPECT_TRUE(g_FileManager->FileExists("data/gui/x.xml"));
  EXPECT_FALSE(g_FileManager->FileExists("data/none.xml"));
  // This path would lead to the existing data/gui/x.xml, so it is the ".." segments that make the
  // answer false and not a missing file.
  EXPECT_FALSE(g_FileManager->FileExists("data/gui/sub/../../gui/x.xml"));
}

// A reader that refused a mod's file reads the one of the same path under
// it: only that path, only on that thread, only while the limit lives, and
// an inner limit never lifts an outer one.
TEST_F(VfsTest, AReadBelowALayerFindsTheSamePathUnderIt) {
  InitWithMods({"mods/m1", "mods/m2"});
  const char* path = "data/entities/a.xml";
  // FindRoot gives the index of the winning root: 0 is the install, 1 the user folder, 2 m1 and 3
  // m2. -1 means that no root has the file.
  EXPECT_EQ(g_FileManager->FindRoot(path), 3);
  EXPECT_EQ(g_FileManager->FindRoot("data/gui/x.xml"), 0);
  EXPECT_EQ(g_FileManager->FindRoot("data/none.xml"), -1);
  EXPECT_EQ(g_FileManager->FindRoot("mods/m1/entities/a.xml"), -1);  // no "data/" path
  const bool modRoots[] = {false, false, true, true, false};
  // The loop runs one step past both ends of the four roots. The check for root >= 0 keeps -1 from
  // indexing the array.
  for (int32_t root = -1; root < 5; ++root)
    EXPECT_EQ(g_FileManager->IsModRoot(root), root >= 0 && modRoots[root]) << root;
  EXPECT_STREQ(g_FileManager->GetRootFolder(2), "mods/m1");
  EXPECT_STREQ(g_FileManager->GetRootFolder(4), "");

  const struct {
    int32_t below;
    int32_t root;
    std::string text;
  } kSteps[] = {{3, 2, "<a>m1</a>"}, {2, 1, "<a>user</a>"}, {1, 0, "<a>install</a>"}};
  {
    FileManager::ReadBelow below(path);
    EXPECT_EQ(g_FileManager->FindRoot(path), 3);  // no limit until one is set
    for (const auto& step : kSteps) {
      SCOPED_TRACE(step.below);
      // Below(n) hides root n and the ones above it. With n = 3 the search starts at m1, with 2 at
      // the user's copy and with 1 at the install's.
      below.Below(step.below);
      EXPECT_EQ(g_FileManager->FindRoot(path), step.root);
      EXPECT_EQ(Text(path), step.text);
    }
    below.Below(0);
    EXPECT_EQ(g_FileManager->FindRoot(path), -1);
    // The same object may raise its limit again: after 0, which hides every root, 2 brings the
    // user's copy back.
    below.Below(2);
    EXPECT_EQ(Text(path), "<a>user</a>");
    EXPECT_EQ(Resolve("data/gui/z.xml"), "mods/m2/gui/z.xml");  // other paths as ever
    {
      // An inner limit starts out without one of its own, so the outer limit of 2 still applies.
      // Once the inner object is gone, reads are back at the outer limit.
      FileManager::ReadBelow inner(path);
      EXPECT_EQ(Text(path), "<a>user</a>");
      inner.Below(1);
      EXPECT_EQ(Text(path), "<a>install</a>");
    }
    EXPECT_EQ(Text(path), "<a>user</a>");
    std::string elsewhere;
    // The join comes before elsewhere is read, so the two threads never use the string at the same
    // time. The new thread has no limit and finds m2's copy.
    std::thread([&] { elsewhere = Resolve(path); }).join();
    EXPECT_EQ(elsewhere, "mods/m2/entities/a.xml");
  }
  EXPECT_EQ(Text(path), "<a>m2</a>");
}

TEST_F(VfsTest, ListingGoesThroughTheRootsInOrder) {
  InitWithMods({"mods/m1", "mods/m2"});
  struct Case {
    const char* folder;
    const char* filter;
    Strings want;
  };
  // A null or empty filter lists files only, while "/" adds the subfolders ahead of the files.
  // Files inside subfolders are not listed, so sub/w.xml never appears. Layers are not merged
  // either: z.xml is listed once for each mod that has it.
  const Case cases[] = {
      {"data/gui", ".xml", {"data/gui/x.xml", "mods/m1/gui/z.xml", "mods/m2/gui/z.xml"}},
      {"data/gui/", nullptr, {"data/gui/x.xml", "data/gui/y.txt", "mods/m1/gui/z.xml", "mods/m2/gui/z.xml"}},
      {"data/gui", "/", {"data/gui/sub", "data/gui/x.xml", "data/gui/y.txt", "mods/m1/gui/z.xml", "mods/m2/gui/z.xml"}},
      {"data/gui", ".txt", {"data/gui/y.txt"}},
      {"data/gui", "m1", {"mods/m1/gui/z.xml"}},  // the filter is a substring of the real path
      {"data/entities", "", {"data/entities/a.xml", user_ + "/data/entities/a.xml", "mods/m1/entities/a.xml", "mods/m2/entities/a.xml"}},
      {"mods/m1", "/", {"mods/m1/entities", "mods/m1/gui"}},
      {"mods/m1", "", {}},
      {"data/none", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(List(c.folder, c.filter), c.want) << c.folder << " " << (c.filter ? c.filter : "(null)");

  EXPECT_TRUE(g_FileManager->DirectoryExists("data/gui"));
  EXPECT_TRUE(g_FileManager->DirectoryExists("data/gui/"));
  EXPECT_TRUE(g_FileManager->DirectoryExists("mods/m1"));
  EXPECT_FALSE(g_FileManager->DirectoryExists("data/gui/x.xml"));
  EXPECT_FALSE(g_FileManager->DirectoryExists("data/none"));
  EXPECT_EQ(g_FileManager->GetFileSize("data/gui"), 0);
  EXPECT_EQ(g_FileManager->GetFileSize("data/none.xml"), 0);

  // The folder is still on disk, so an empty result shows that listing works from the index alone.
  g_FileManager->ClearIndex();
  EXPECT_EQ(List("data/gui", ""), Strings{});
}

TEST_F(VfsTest, FilesReadWriteAndSeek) {
  InitWithMods({});
  // A FileImpl without a handle still reports the size it was given, but reads, writes and seeks
  // do nothing and it counts as being at the end.
  FileImpl empty(nullptr, 7);
  char byte = 0;
  EXPECT_EQ(empty.Read(&byte, 1), 0);
  EXPECT_EQ(empty.Write(&byte, 1), 0);
  EXPECT_EQ(empty.Tell(), 0);
  EXPECT_TRUE(empty.IsEOF());
  EXPECT_FALSE(empty.Seek(0, 0));
  EXPECT_EQ(empty.GetSize(), 7);
  EXPECT_EQ(empty.GetHandle(), nullptr);

  File* f = g_FileManager->OpenFile("data/gui/y.txt", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetSize(), 6);
  EXPECT_NE(f->GetHandle(), nullptr);
  char buffer[16] = {};
  // Asking for more than the file holds returns the 6 bytes there are and sets the end-of-file
  // state. The buffer was zeroed, so the text is terminated.
  EXPECT_EQ(f->Read(buffer, 16), 6);
  EXPECT_STREQ(buffer, "y text");
  EXPECT_TRUE(f->IsEOF());
  // The second argument is the origin: 0 start, 1 current position, 2 end. From the end, 6 - 4 =
  // 2; one further is 3, where "y text" continues with "ext". Any other origin is rejected.
  EXPECT_TRUE(f->Seek(-4, 2));
  EXPECT_EQ(f->Tell(), 2);
  EXPECT_TRUE(f->Seek(1, 1));
  EXPECT_EQ(f->Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "ext");
  EXPECT_TRUE(f->Seek(0, 0));
  EXPECT_EQ(f->Tell(), 0);
  EXPECT_FALSE(f->Seek(0, 3));
  EXPECT_EQ(f->Read(buffer, -1), 0);
  delete f;

  File* folder = g_FileManager->OpenFile("data/gui", "rb");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetSize(), 0);
  delete folder;
  EXPECT_EQ(g_FileManager->OpenFile("data/none.txt", "rb"), nullptr);
  EXPECT_EQ(g_FileManager->OpenFile("data/gui/y.txt", ""), nullptr);

  const std::string saved = user_ + "/save.bin";
  File* w = g_FileManager->OpenFile(saved.c_str(), "wb");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Write("abc", 3), 3);
  // Deleting the File closes it, which flushes the buffered bytes. The content can only be checked
  // after that.
  delete w;
  EXPECT_EQ(bm2test::ReadFile(saved), "abc");
  EXPECT_EQ(Log().find("trying to write outside"), std::string::npos);

  int32_t size = -1;
  uint8_t* raw = g_FileManager->LoadFile("data/gui/y.txt", &size, false);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(memcmp(raw, "y text", 6), 0);
  delete[] raw;
  // The last argument asks for a zero byte after the content. The file has 6 bytes, so the
  // terminator is raw[6], and the size may be left out by passing null.
  raw = g_FileManager->LoadFile("data/gui/y.txt", nullptr, true);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw[6], 0);
  delete[] raw;
  EXPECT_EQ(g_FileManager->LoadFile("data/none.txt", &size, true), nullptr);
  // A failed load sets the size to 0, so the 6 from the earlier load does not linger.
  EXPECT_EQ(size, 0);
  // ReadFile succeeds when the file has at least the requested number of bytes. Asking for 2 of 6
  // works, but 7 fails.
  EXPECT_TRUE(g_FileManager->ReadFile("data/gui/y.txt", 2, buffer));
  EXPECT_FALSE(g_FileManager->ReadFile("data/gui/y.txt", 7, buffer));  // fewer bytes than asked
  EXPECT_FALSE(g_FileManager->ReadFile("data/gui/y.txt", -1, buffer));
}

TEST_F(VfsTest, WritingOutsideTheUserFolderWarnsAndWrites) {
  InitWithMods({});
  File* f = g_FileManager->OpenFile("screens/shot.txt", "wb");
  EXPECT_EQ(f, nullptr);  // no such folder: the open fails, after the warning
  // OpenFile does not create missing folders, so the same call succeeds only once the folder
  // exists.
  ASSERT_EQ(mkdir("screens", 0700), 0);
  f = g_FileManager->OpenFile("screens/shot.txt", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Write("ok", 2), 2);
  delete f;
  EXPECT_EQ(bm2test::ReadFile(install_ + "/screens/shot.txt"), "ok");
  const std::string log = Log();
  EXPECT_NE(log.find("[Warning] FileManager::OpenFile(screens/shot.txt) trying to write outside the documents folder!\n"),
            std::string::npos);

  // A write mode never resolves: "data/gui/x.xml" stays the install path.
  f = g_FileManager->OpenFile("data/entities/a.xml", "wb");
  ASSERT_NE(f, nullptr);
  delete f;
  EXPECT_EQ(bm2test::ReadFile(install_ + "/data/entities/a.xml"), "");
  EXPECT_EQ(bm2test::ReadFile(user_ + "/data/entities/a.xml"), "<a>user</a>");
}

TEST_F(VfsTest, HashCollisionsKeepBothFiles) {
  // The test needs two names with equal hashes. If the hash function changes, this stops the test,
  // and a new colliding pair has to be found.
  ASSERT_EQ(Utils::HashString("data/gui/Ez.xml"), Utils::HashString("data/gui/FY.xml"));
  Write(install_ + "/data/gui/Ez.xml", "<ez/>");
  Write(install_ + "/data/gui/FY.xml", "<fy/>");
  InitWithMods({});
  // Both entries share one hash, so a lookup has to compare the path too. Otherwise one name would
  // return the other's file.
  EXPECT_EQ(Resolve("data/gui/Ez.xml"), "data/gui/Ez.xml");
  EXPECT_EQ(Resolve("data/gui/FY.xml"), "data/gui/FY.xml");
  EXPECT_EQ(Text("data/gui/Ez.xml"), "<ez/>");
  EXPECT_EQ(Text("data/gui/FY.xml"), "<fy/>");
  EXPECT_EQ(List("data/gui", "Ez"), Strings{"data/gui/Ez.xml"});
  EXPECT_EQ(List("data/gui", "FY"), Strings{"data/gui/FY.xml"});
}

TEST_F(VfsTest, HostilePathsAreRefused) {
  // The target really exists, so the refusals below cannot be explained by a missing file.
  Write(install_ + "/secret.txt", "secret");
  InitWithMods({"mods/m1"});
  // 5 + 595 = 600 characters, well over the limit of 511.
  const std::string longPath = "data/" + std::string(595, 'a');
  const std::string escape = user_ + "/../escape.txt";
  const char* refused[] = {"data/../secret.txt", "data/gui/..", "data/gui/../../secret.txt", "../install/secret.txt",
                           "data\\..\\secret.txt", longPath.c_str(), escape.c_str()};
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    // The buffer starts with "x" so that a refusal which left it untouched would be noticed.
    char out[512] = "x";
    EXPECT_EQ(g_FileManager->FindEntry(path), nullptr);
    EXPECT_FALSE(g_FileManager->ResolvePath(path, out));
    EXPECT_STREQ(out, "");
    EXPECT_EQ(g_FileManager->OpenFile(path, "rb"), nullptr);
    EXPECT_EQ(g_FileManager->OpenFile(path, "wb"), nullptr);
    EXPECT_FALSE(g_FileManager->FileExists(path));
    EXPECT_FALSE(g_FileManager->DirectoryExists(path));
    EXPECT_EQ(g_FileManager->GetFileSize(path), 0);
    EXPECT_EQ(g_FileManager->LoadTextFile(path, nullptr), nullptr);
    tinyxml2::XMLDocument doc;
    EXPECT_FALSE(g_FileManager->LoadXML(path, &doc, true));
    EXPECT_FALSE(g_FileManager->SaveXML(&doc, path));
    EXPECT_EQ(List(path, ""), Strings{});
  }
  // The write attempt on the escaping path must not have left a file beside the user folder.
  EXPECT_NE(access((bm2test::TempDir() + "/xdg/CorvellanWorks/escape.txt").c_str(), F_OK), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("[Warning] FileManager::OpenFile(data/../secret.txt) path with a \"..\" segment, refused\n"),
            std::string::npos);
  EXPECT_NE(log.find("path longer than 511 characters, refused"), std::string::npos);

  // ".." inside a name is no segment; the user-folder prefix is taken as given.
  Write(install_ + "/data/gui/a..b.xml", "<ab/>");
  EXPECT_EQ(Text("data/gui/a..b.xml"), "<ab/>");
  const std::string dotted = bm2test::TempDir() + "/xdg/../xdg/CorvellanWorks/Brackenmoor2";
  // The user folder itself now contains a ".." segment. Only the part of a path after this prefix
  // is checked, so ok.txt opens while a further ".." behind the prefix is refused.
  snprintf(g_UserFolder, sizeof(g_UserFolder), "%s", dotted.c_str());
  File* f = g_FileManager->OpenFile((dotted + "/ok.txt").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  delete f;
  EXPECT_EQ(g_FileManager->OpenFile((dotted + "/../x.txt").c_str(), "wb"), nullptr);

  // Search roots with ".." are refused too.
  const char* badRoot[] = {"mods/../../etc"};
  g_FileManager->AddSearchPaths(badRoot, 1);
  // The count stays at install, user folder and m1, so the refused root was not added.
  EXPECT_EQ(static_cast<FileManagerImpl*>(g_FileManager)->GetSearchRootCount(), 3);
}

TEST_F(VfsTest, StrictResolutionTakesOnlyIndexedDataPaths) {
  InitWithMods({"mods/m1"});
  struct Case {
    std::string path;
    const char* want;  // null: refused
  };
  // Strict resolution accepts only paths that start with "data/" and are in the index. Folders
  // qualify and resolve to the topmost layer that has them. A full path into the user folder or a
  // direct mod path is refused even though the file exists.
  const Case cases[] = {
      {"data/gui/x.xml", "data/gui/x.xml"},
      {"data/gui/z.xml", "mods/m1/gui/z.xml"},
      {"data/gui", "mods/m1/gui"},
      {"data/nothing.xml", nullptr},
      {"/etc/passwd", nullptr},
      {user_ + "/data/entities/a.xml", nullptr},
      {"mods/m1/gui/z.xml", nullptr},
      {"data/../data/gui/x.xml", nullptr},
      {"data\\gui\\x.xml", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    char out[512] = "x";
    EXPECT_EQ(g_FileManager->ResolvePathStrict(c.path.c_str(), out), c.want != nullptr) << c.path;
    EXPECT_STREQ(out, c.want ? c.want : "") << c.path;
  }
}

TEST_F(VfsTest, IndexingSurvivesLinksOddNamesAndSpecialFiles) {
  // These two links point back into the tree, so an indexer that followed folder links would
  // descend without end. The link to a plain file is still indexed.
  ASSERT_EQ(symlink("..", (install_ + "/data/gui/up").c_str()), 0);
  ASSERT_EQ(symlink(".", (install_ + "/data/gui/self").c_str()), 0);
  ASSERT_EQ(symlink("x.xml", (install_ + "/data/gui/alias.xml").c_str()), 0);
  ASSERT_EQ(mkfifo((install_ + "/data/gui/pipe.xml").c_str(), 0600), 0);
  Write(install_ + "/data/gui/\xff\xfe.xml", "<odd/>");
  // Root can read a folder whatever its permission bits say, so the checks on the locked folder
  // make sense only for an ordinary user.
  const bool root = geteuid() == 0;
  Write(install_ + "/data/locked/hidden.xml", "<h/>");
  ASSERT_EQ(chmod((install_ + "/data/locked").c_str(), 0), 0);

  InitWithMods({});
  // The folder has to be locked while Init walks the tree. Restoring the permissions afterwards
  // allows its contents to be deleted again.
  chmod((install_ + "/data/locked").c_str(), 0700);
  EXPECT_EQ(List("data/gui", "/"),
            (Strings{"data/gui/sub", "data/gui/alias.xml", "data/gui/x.xml", "data/gui/y.txt", "data/gui/\xff\xfe.xml"}));
  EXPECT_EQ(g_FileManager->FindEntry("data/gui/up"), nullptr);
  EXPECT_EQ(g_FileManager->FindEntry("data/gui/pipe.xml"), nullptr);
  // Opening a FIFO for reading normally waits until something opens it for writing, so its type
  // has to be found out before the open.
  EXPECT_EQ(g_FileManager->OpenFile("data/gui/pipe.xml", "rb"), nullptr);  // never blocks on a FIFO
  EXPECT_EQ(Text("data/gui/alias.xml"), "<x/>");
  tinyxml2::XMLDocument doc;
  // The bytes ff and fe never occur in valid UTF-8. Names have to be treated as plain bytes for
  // this file to be indexed and loaded.
  EXPECT_TRUE(g_FileManager->LoadXML("data/gui/\xff\xfe.xml", &doc, true));
  if (!root) {
    EXPECT_NE(Log().find("[Warning] FileManager::Init() cannot read data/locked ("), std::string::npos);
    EXPECT_EQ(g_FileManager->FindEntry("data/locked/hidden.xml"), nullptr);
  }
}

TEST_F(VfsTest, AFileThatShrinksAfterItsSizeWasTakenFailsTheRead) {
  Write(install_ + "/data/big.bin", std::string(1000, 'b'));
  InitWithMods({});
  const int32_t size = g_FileManager->GetFileSize("data/big.bin");
  ASSERT_EQ(size, 1000);
  // The file shrinks from 1000 to 10 bytes after its size was taken. ReadFile with the old size
  // must fail rather than leave 990 bytes unfilled, while LoadFile reports the 10 bytes that are
  // there.
  ASSERT_EQ(truncate((install_ + "/data/big.bin").c_str(), 10), 0);
  std::vector<char> buffer(static_cast<size_t>(size));
  EXPECT_FALSE(g_FileManager->ReadFile("data/big.bin", size, buffer.data()));
  int32_t now = 0;
  uint8_t* data = g_FileManager->LoadFile("data/big.bin", &now, false);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(now, 10);
  delete[] data;
}

// Reads confined to the game's folders: data and mods of the install and the
// user folder, links followed; a link inside a mod reaches nothing.
TEST_F(VfsTest, ConfinedReadsStayInsideTheGamesFolders) {
  const std::string outside = bm2test::TempDir() + "/outside";
  Write(outside + "/secret.xml", "<secret/>");
  Write(install_ + "/data/gui/inner.xml", "<inner/>");
  ASSERT_EQ(symlink("inner.xml", (install_ + "/data/gui/alias2.xml").c_str()), 0);  // inside: fine
  ASSERT_EQ(symlink((outside + "/secret.xml").c_str(), (install_ + "/data/gui/out.xml").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/secret.xml").c_str(), (user_ + "/data/out.xml").c_str()), 0);
  // The target lies inside the game's own data folder. Reading it through the mod is refused all
  // the same, because the link itself is what counts there.
  ASSERT_EQ(symlink((install_ + "/data/gui/inner.xml").c_str(), (install_ + "/mods/m1/gui/link.xml").c_str()), 0);
  ASSERT_EQ(symlink((install_ + "/data/gui").c_str(), (install_ + "/mods/m1/dir").c_str()), 0);
  ASSERT_EQ(mkfifo((user_ + "/pipe.xml").c_str(), 0600), 0);
  InitWithMods({"mods/m1"});

  // Without confinement (tools and tests) a path outside is read as it stands.
  EXPECT_EQ(Text((outside + "/secret.xml").c_str()), "<secret/>");
  // Confinement is off until it is asked for, so the same outside file that was just read is
  // refused from here on.
  g_FileManager->ConfineReads(true);
  EXPECT_TRUE(g_FileManager->ReadsConfined());
  struct Case {
    std::string path;
    const char* text;  // null: refused
    const char* why;
  };
  // A folder under mods may be read even when it is not a search root, as m2 shows here. The
  // spelling with "./" and "//" checks that the mod rule works on the cleaned-up path rather than
  // on the text.
  const Case cases[] = {
      {"data/gui/x.xml", "<x/>", nullptr},
      {"data/gui/alias2.xml", "<inner/>", nullptr},
      {"data/gui/z.xml", "<z>m1</z>", nullptr},
      {install_ + "/data/gui/x.xml", "<x/>", nullptr},
      {user_ + "/data/entities/a.xml", "<a>user</a>", nullptr},
      {"mods/m2/gui/z.xml", "<z>m2</z>", nullptr},
      {outside + "/secret.xml", nullptr, "outside the game's folders"},
      {"/etc/passwd", nullptr, "outside the game's folders"},
      {"data/gui/out.xml", nullptr, "outside the game's folders"},
      {user_ + "/data/out.xml", nullptr, "outside the game's folders"},
      {"mods/m1/gui/link.xml", nullptr, "a link inside a mod"},
      {install_ + "/mods/m1/gui/link.xml", nullptr, "a link inside a mod"},
      {install_ + "/mods/./m1//gui/link.xml", nullptr, "a link inside a mod"},
      {"mods/m1/dir/x.xml", nullptr, "a link inside a mod"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The log keeps growing over the cases. Remembering its length limits the search to what this
    // case added.
    const size_t before = Log().size();
    EXPECT_EQ(Text(c.path.c_str()), c.text ? c.text : "(null)");
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(g_FileManager->LoadXML(c.path.c_str(), &doc, false), c.text != nullptr);
    File* f = g_FileManager->OpenFile(c.path.c_str(), "rb");
    EXPECT_EQ(f != nullptr, c.text != nullptr);
    // f is null for the refused cases, and deleting a null pointer does nothing.
    delete f;
    char real[512];
    EXPECT_EQ(g_FileManager->ResolveForReading(c.path.c_str(), real), c.text != nullptr);
    if (c.why) {
      const std::string added = Log().substr(before);
      EXPECT_NE(added.find("FileManager::OpenFile(" + c.path + ") reaches "), std::string::npos) << added;
      EXPECT_NE(added.find(std::string(c.why) + ": refused\n"), std::string::npos) << added;
    }
  }
  // A FIFO inside is never opened, and a missing file is no refusal.
  char real[512];
  // The FIFO lies in an allowed folder, so it is refused for its type and not for its place.
  EXPECT_FALSE(g_FileManager->ResolveForReading((user_ + "/pipe.xml").c_str(), real));
  EXPECT_NE(Log().find("ResolveForReading(" + user_ + "/pipe.xml) is not a regular file, refused"), std::string::npos);
  EXPECT_EQ(g_FileManager->LoadTextFile((user_ + "/pipe.xml").c_str(), nullptr), nullptr);
  EXPECT_EQ(Log().find("(data/none.xml) reaches"), std::string::npos);
  EXPECT_EQ(Text("data/none.xml"), "(null)");
  // Writing is not a read: the user folder still takes new files.
  File* f = g_FileManager->OpenFile((user_ + "/new.txt").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  delete f;
  // A new index starts unconfined: the game turns it on with its file system.
  g_FileManager->ClearIndex();
  EXPECT_FALSE(g_FileManager->ReadsConfined());
}
