#pragma once
// Small models built in code with the writer, an install folder in the
// test's temporary folder, and the log of the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cvmwriter.h"
#include "harness/bm2_test.h"

#include "common/animationlibrary/animationlibrary.h"
#include "common/cvm/modellibrary.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/os.h"

namespace cvmfix {

inline Matrix3x4 Translation(float x, float y, float z) {
  Matrix3x4 m;
  m.m[3] = x;
  m.m[7] = y;
  m.m[11] = z;
  return m;
}

// A bone or helper whose bind pose is its parent's bind times the local.
inline cvmw::Node MakeNode(const std::string& name, uint32_t number, int32_t parent, const Matrix3x4& local,
                           const Matrix3x4& parentBind = Matrix3x4()) {
  cvmw::Node n;
  n.name = name;
  n.number = number;
  n.parent = parent;
  n.local = local;
  n.bind = cvmw::Multiply(parentBind, local);
  return n;
}

// A chain of bones "b0".."b<n-1>", each 0.1 m above its parent.
inline void AddBoneChain(cvmw::Model& m, int n) {
  for (int i = 0; i < n; ++i) {
    const Matrix3x4 parentBind = i > 0 ? m.bones[i - 1].bind : Matrix3x4();
    m.bones.push_back(MakeNode("b" + std::to_string(i), uint32_t(i), i - 1,
                               Translation(0, i ? 0.1f : 1.0f, 0), parentBind));
  }
}

// Keys for every bone of the model: frame f turns each bone by f x degrees
// about y and moves it by f x step along z.
inline void AddTurningAnimation(cvmw::Model& m, uint32_t frames, float seconds, float degrees, float step) {
  m.hasAnimation = true;
  cvmw::Animation& a = m.animation;
  a.nodeCount = uint32_t(m.bones.size());
  a.endTime = seconds;
  a.frameCount = frames;
  for (const cvmw::Node& b : m.bones) {
    a.nodeNames.push_back(b.name);
    for (uint32_t f = 0; f < frames; ++f) {
      cvmw::Key k;
      k.rotation = cvmw::EulerToQuaternion({0, degrees * float(f), 0});
      k.position = {b.local.m[3], b.local.m[7], b.local.m[11] + step * float(f)};
      a.keys.push_back(k);
    }
  }
}

inline bool Save(const std::string& path, const cvmw::Model& m) {
  return cvmw::WriteFile(path, cvmw::Serialize(m));
}
inline bool SaveBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  return cvmw::WriteFile(path, bytes);
}

// An install folder (the working directory) with a data folder, indexed;
// the log goes to the temporary folder. Undone in TearDown.
class InstallFixture {
 public:
  void SetUpInstall() {
    // A folder of its own, also when several tests share one process.
    static int s_Count = 0;
    install_ = bm2test::TempDir() + "/install" + std::to_string(++s_Count);
    bm2test::UseTempUserFolder();
    bm2test::WriteFile(install_ + "/data/.keep", "");
    if (chdir(install_.c_str()) != 0) ADD_FAILURE() << "chdir " << install_;
    log_ = bm2test::TempDir() + "/log.txt";
    g_Logger.Open(log_.c_str());
    g_FileManager->Init();
  }
  void TearDownInstall() {
    AnimationLibrary::Clear();
    CModelLibrary::DestroyTable();
    g_FileManager->ClearIndex();
    g_Logger.Close();
  }
  std::string Log() const { return bm2test::ReadFile(log_); }
  static int Count(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  }
  std::string Data(const std::string& relative) const { return install_ + "/" + relative; }

  std::string install_;
  std::string log_;
};

// Records every error box and answers Ignore.
struct ErrorBoxRecorder {
  struct Box {
    std::string caption, text;
  };
  std::vector<Box> boxes;
  static int Hook(const char* caption, const char* text, void* user) {
    static_cast<ErrorBoxRecorder*>(user)->boxes.push_back({caption, text});
    return OS_ERRORBOX_IGNORE;
  }
  ErrorBoxRecorder() { OS_SetErrorBoxHook(&Hook, this); }
  ~ErrorBoxRecorder() { OS_SetErrorBoxHook(nullptr, nullptr); }
};

}  // namespace cvmfix
