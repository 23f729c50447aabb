#include "core/os.h"

#include "core/exitcodes.h"
#include "core/globals.h"
#include "core/os_x11.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
OS_ErrorBoxHook g_ErrorBoxHook = nullptr;
void* g_ErrorBoxHookUser = nullptr;
SDL_Window* g_ErrorBoxOwner = nullptr;
sErrorBoxInput g_BoxInput = {};

const char* BaseName(const char* path) {
  if (!path) return "";
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

int HeadlessAnswer() {
  const char* a = getenv("BM2_ERRORBOX_ANSWER");
  if (a && strcmp(a, "abort") == 0) return OS_ERRORBOX_ABORT;
  if (a && strcmp(a, "retry") == 0) return OS_ERRORBOX_RETRY;
  return OS_ERRORBOX_IGNORE;
}

const char* AnswerName(int answer) {
  switch (answer) {
    case OS_ERRORBOX_ABORT: return "abort";
    case OS_ERRORBOX_RETRY: return "retry";
    default: return "ignore";
  }
}
}  // namespace

bool OS_IsHeadless() {
  const char* h = getenv("BM2_HEADLESS");
  return h && h[0] && strcmp(h, "0") != 0;
}

void OS_SetErrorBoxHook(OS_ErrorBoxHook hook, void* user) {
  g_ErrorBoxHook = hook;
  g_ErrorBoxHookUser = user;
}

void OS_SetErrorBoxOwner(SDL_Window* window) { g_ErrorBoxOwner = window; }

void OS_SetErrorBoxInput(const sErrorBoxInput& input) { g_BoxInput = input; }

namespace {
// Checked while a box waits: a quit (SIGTERM, the game window closed or lost)
// closes the box, so nothing waits on a person who is gone.
bool BoxQuitRequested() {
  if (g_BoxInput.pumpQuit) g_BoxInput.pumpQuit();
  return g_QuitRequested;
}

// True when the box can be drawn on an X display (SDL on X11, or no video yet
// with an X display named).
bool OnX11() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && strcmp(driver, "x11") == 0;
  }
  const char* display = getenv("DISPLAY");
  return display && display[0];
}

int ShowMessageBox(const char* shownText, const char* shownCaption, eMessageBoxKind kind, SDL_Window* owner) {
  if (!shownText) shownText = "";
  if (!shownCaption) shownCaption = "";
  if (kind == OS_MSGBOX_ERROR_ABORT_RETRY_IGNORE && g_ErrorBoxHook)
    return g_ErrorBoxHook(shownCaption, shownText, g_ErrorBoxHookUser);
  // The text is often the log's line buffer, which the next log line (one
  // written while the box waits) would overwrite.
  const std::string textCopy = shownText, captionCopy = shownCaption;
  const char* text = textCopy.c_str();
  const char* caption = captionCopy.c_str();

  const bool arI = kind == OS_MSGBOX_ERROR_ABORT_RETRY_IGNORE;
  const int escapeAnswer = arI ? OS_ERRORBOX_IGNORE : OS_MSGBOX_OK;
  int answer = -1;
  bool quitting = g_QuitRequested;
  if (!OS_IsHeadless() && !quitting) {
    // The game's grabs would keep the pointer and the keys from the box.
    if (g_BoxInput.release) g_BoxInput.release();
    if (OnX11()) {
      const sX11BoxButton abortRetryIgnore[] = {
          {OS_ERRORBOX_ABORT, "Abort"}, {OS_ERRORBOX_RETRY, "Retry"}, {OS_ERRORBOX_IGNORE, "Ignore"}};
      const sX11BoxButton ok[] = {{OS_MSGBOX_OK, "OK"}};
      answer = _OS_X11MessageBox(caption, text, kind != OS_MSGBOX_INFO_OK, arI ? abortRetryIgnore : ok, arI ? 3 : 1,
                                 arI ? OS_ERRORBOX_RETRY : OS_MSGBOX_OK, escapeAnswer, owner, BoxQuitRequested, -2);
      if (answer == -2) {
        answer = -1;
        quitting = true;
      }
    }
    if (answer < 0 && !quitting && !_OS_X11DisplayLost()) {
      const SDL_MessageBoxButtonData abortRetryIgnore[] = {
          {0, OS_ERRORBOX_ABORT, "Abort"},
          {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, OS_ERRORBOX_RETRY, "Retry"},
          {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, OS_ERRORBOX_IGNORE, "Ignore"},
      };
      const SDL_MessageBoxButtonData ok[] = {
          {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, OS_MSGBOX_OK, "OK"},
      };
      const SDL_MessageBoxData data = {
          kind == OS_MSGBOX_INFO_OK ? SDL_MESSAGEBOX_INFORMATION : SDL_MESSAGEBOX_ERROR,
          owner, caption, text, arI ? 3 : 1, arI ? abortRetryIgnore : ok, nullptr};
      int pressed = -1;
      if (SDL_ShowMessageBox(&data, &pressed) == 0 && pressed >= 0) answer = pressed;
    }
    if (g_BoxInput.restore) g_BoxInput.restore();
  }
  if (answer < 0) {
    // No one to ask, or the game is quitting: answer by ourselves and leave a trace.
    answer = arI && !quitting ? HeadlessAnswer() : escapeAnswer;
    fprintf(stderr, "%s: %s -> %s%s\n", caption, text, arI ? AnswerName(answer) : "ok",
            quitting ? " (quitting)" : "");
  }
  return answer;
}
}  // namespace

int OS_MessageBox(const char* text, const char* caption, eMessageBoxKind kind) {
  return ShowMessageBox(text, caption, kind, nullptr);
}

int OS_ErrorBox(const char* text, const char* sourceFile, unsigned line) {
  char caption[1024];
  snprintf(caption, sizeof(caption), "%s, line %u", BaseName(sourceFile), line);
  // Without an owner set, the window of this thread's OpenGL context is the game window.
  SDL_Window* owner = g_ErrorBoxOwner;
  if (!owner && SDL_WasInit(SDL_INIT_VIDEO)) owner = SDL_GL_GetCurrentWindow();
  const int answer = ShowMessageBox(text, caption, OS_MSGBOX_ERROR_ABORT_RETRY_IGNORE, owner);
  // No shutdown, no closing banner and no crash report (abort() would raise one).
  if (answer == OS_ERRORBOX_ABORT) _Exit(EXIT_CODE_ABORTED);
  return answer;
}
