#pragma once
// The game itself in a child process, as a user runs it: started in a folder
// of the test's choosing with its user folder below the temporary
// XDG_DATA_HOME, on the test's display or on a private X server of its own,
// driven with xdotool and looked at through the X server's pixels.
#include "harness/bm2_test.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace gameproc {
inline std::string GameBinary() {
  const char* dir = getenv("BM2_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/bin/Brackenmoor2";
}

inline std::string UserFolder() { return bm2test::TempDir() + "/xdg/CorvellanWorks/Brackenmoor2"; }

inline bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct sChild {
  pid_t pid = -1;
};

// Starts argv[0] (the game unless `binary` says otherwise) in cwd; extraEnv
// entries ("NAME=value") replace the inherited ones, "NAME" alone removes
// one. stdout and stderr go to stderrPath when given. The child leads its own
// process group, so a test can end it and whatever it started.
inline sChild Start(const std::string& cwd, const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv = {}, const std::string& stderrPath = "",
                    const std::string& binary = GameBinary()) {
  std::vector<std::string> env;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extraEnv) replaced |= nameOf(entry) == nameOf(x);
    if (!replaced) env.push_back(entry);
  }
  for (const std::string& x : extraEnv)
    if (x.find('=') != std::string::npos) env.push_back(x);
  std::vector<std::string> argStore = {binary};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  sChild child;
  child.pid = fork();
  if (child.pid == 0) {
    setpgid(0, 0);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (!stderrPath.empty()) {
      const int fd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return child;
}

// Waits for the child's end, at most `seconds`; a child still there then is
// killed with its group and the test fails. Returns the wait status.
inline int Wait(const sChild& child, int seconds = 60, const char* what = "the game did not end") {
  int status = 0;
  for (int i = 0; i < seconds * 100; ++i) {
    const pid_t r = waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) return status;
    usleep(10000);
  }
  kill(-child.pid, SIGKILL);
  waitpid(child.pid, &status, 0);
  ADD_FAILURE() << what;
  return status;
}

inline bool Running(const sChild& child) { return waitpid(child.pid, nullptr, WNOHANG) == 0; }

// Waits until the file holds the text (or the child has ended).
inline bool WaitForText(const sChild& child, const std::string& path, const std::string& text, int seconds = 60) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (bm2test::ReadFile(path).find(text) != std::string::npos) return true;
    if (!Running(child)) return bm2test::ReadFile(path).find(text) != std::string::npos;
    usleep(10000);
  }
  return false;
}

// Waits until the game runs its frame loop (or has ended).
inline bool WaitForFrameLoop(const sChild& child, int seconds = 60) {
  return WaitForText(child, UserFolder() + "/log.txt", " - Common_RunGame() ...\n", seconds);
}

// A program's output and exit status (127 when it could not start).
struct sRun {
  int status = -1;
  std::string out;
};
inline sRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
                    const std::string& cwd = ".") {
  const std::string outPath = bm2test::TempDir() + "/tool.out";
  const std::string program = args.at(0);
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
      if (access((dir + program).c_str(), X_OK) == 0) {
        path = dir + program;
        break;
      }
  }
  const sChild child = Start(cwd, std::vector<std::string>(args.begin() + 1, args.end()), extraEnv, outPath, path);
  sRun run;
  run.status = Wait(child, 60, "a tool did not end");
  run.out = bm2test::ReadFile(outPath);
  return run;
}

// A private X server (Xvfb without a window manager, as on a fresh machine),
// so input and pixels are this test's alone.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(int width = 1280, int height = 720) {
    const std::string numberFile = bm2test::TempDir() + "/xvfb." + std::to_string(getpid()) + ".display";
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      close(fds[0]);
      dup2(fds[1], 3);
      const int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 2);
      const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    size_t got = 0;
    // The server writes its display number once it takes connections.
    while (got < sizeof(buffer) - 1) {
      const ssize_t n = read(fds[0], buffer + got, sizeof(buffer) - 1 - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (memchr(buffer, '\n', got)) break;
    }
    close(fds[0]);
    if (got > 0 && buffer[0] >= '0' && buffer[0] <= '9') name_ = ":" + std::string(buffer, strcspn(buffer, "\n"));
  }
  ~PrivateDisplay() { Stop(); }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  bool Ok() const { return !name_.empty(); }
  const std::string& Name() const { return name_; }
  std::string Env() const { return "DISPLAY=" + name_; }

  // Ends the server (what a display that goes away looks like).
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  // Sends the server a signal (SIGSTOP freezes it as a hung server would).
  int Signal(int signalNumber) const { return pid_ > 0 ? kill(pid_, signalNumber) : -1; }

  // xdotool on this display; its output.
  sRun Xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool(all, {Env()});
  }

  // The id of the first window whose name matches the pattern, waiting up to
  // `seconds` for it; "" when none came.
  std::string FindWindow(const std::string& pattern, int seconds = 30) const {
    for (int i = 0;; ++i) {
      const sRun r = Xdotool({"search", "--onlyvisible", "--name", pattern});
      if (r.status == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
      if (i >= seconds * 10) return "";
      usleep(100000);
    }
  }

  struct sGeometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  sGeometry Geometry(const std::string& window) const {
    sGeometry g;
    const sRun r = Xdotool({"getwindowgeometry", "--shell", window});
    auto value = [&r](const char* key) {
      const size_t at = r.out.find(std::string(key) + "=");
      return at == std::string::npos ? -1 : atoi(r.out.c_str() + at + strlen(key) + 1);
    };
    g.x = value("X");
    g.y = value("Y");
    g.width = value("WIDTH");
    g.height = value("HEIGHT");
    return g;
  }

  // Clicks the left button at a point of the screen, as a person would.
  void Click(int x, int y) const {
    Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    Xdotool({"click", "1"});
  }

  // The whole screen, RGB rows top first.
  std::vector<uint8_t> Screenshot(int* width, int* height) const {
    std::vector<uint8_t> rgb;
    Display* d = XOpenDisplay(name_.c_str());
    if (!d) return rgb;
    const int screen = DefaultScreen(d);
    *width = DisplayWidth(d, screen);
    *height = DisplayHeight(d, screen);
    XImage* image = XGetImage(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(*width),
                              static_cast<unsigned>(*height), AllPlanes, ZPixmap);
    if (image) {
      rgb.resize(static_cast<size_t>(*width) * static_cast<size_t>(*height) * 3);
      for (int y = 0; y < *height; ++y)
        for (int x = 0; x < *width; ++x) {
          const unsigned long p = XGetPixel(image, x, y);
          uint8_t* o = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(*width) + static_cast<size_t>(x)) * 3];
          o[0] = static_cast<uint8_t>((p >> 16) & 0xFF);
          o[1] = static_cast<uint8_t>((p >> 8) & 0xFF);
          o[2] = static_cast<uint8_t>(p & 0xFF);
        }
      XDestroyImage(image);
    }
    XCloseDisplay(d);
    return rgb;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Pixels of the picture within `tolerance` of the colour, per channel.
inline int CountColour(const std::vector<uint8_t>& rgb, unsigned colour, int tolerance) {
  const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  int n = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    n += std::abs(rgb[i] - r) <= tolerance && std::abs(rgb[i + 1] - g) <= tolerance &&
         std::abs(rgb[i + 2] - b) <= tolerance;
  return n;
}

// An options file that starts the game in a small window without its logo.
inline void WriteOptions(const std::string& video) {
  bm2test::WriteFile(UserFolder() + "/options.xml",
                     "<?xml version=\"1.0\"?>\n<Options fileVersion=\"1\"><Video " + video + "/></Options>\n");
}
}  // namespace gameproc
