/*
 * Shows the program's message boxes through SDL and finds an answer itself when no box can be
 * shown. OS_MessageBox and OS_ErrorBox both end in ShowMessageBox, which tries the hook, then SDL,
 * then the default answer with a line on stderr. OS_ErrorBox adds the caption and an owner window,
 * and ends the process on Abort. The hook and the owner are globals that stay in force until they
 * are set again.
 */
#include "common/kernel/os.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
OS_ErrorBoxHook g_ErrorBoxHook = nullptr;
void* g_ErrorBoxHookUser = nullptr;
SDL_Window* g_ErrorBoxOwner = nullptr;

// Cuts after the last slash of either kind, so "src/a/b.cpp" gives "b.cpp"; a path without one
// comes back whole. The result points into path.
const char* BaseName(const char* path) {
  if (!path) return "";
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

// The match is exact and case-sensitive; an unset variable or any other word means Ignore.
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

// Unset, empty and "0" mean no; any other value means yes. The environment is read at each call.
bool OS_IsHeadless() {
  const char* h = getenv("BM2_HEADLESS");
  return h && h[0] && strcmp(h, "0") != 0;
}

// The user pointer is stored as it is and handed to each hook call, so it must stay valid while
// the hook is set.
void OS_SetErrorBoxHook(OS_ErrorBoxHook hook, void* user) {
  g_ErrorBoxHook = hook;
  g_ErrorBoxHookUser = user;
}

void OS_SetErrorBoxOwner(SDL_Window* window) { g_ErrorBoxOwner = window; }

namespace {
int ShowMessageBox(const char* text, const char* caption, eMessageBoxKind kind, SDL_Window* owner) {
  if (!text) text = "";
  if (!caption) caption = "";
  // Comes before the headless test, so a hook also works in headless runs. OK boxes do not reach
  // it.
  if (kind == OS_MSGBOX_ERROR_ABORT_RETRY_IGNORE && g_ErrorBoxHook)
    return g_ErrorBoxHook(caption, text, g_ErrorBoxHookUser);

  // -1 stands for no answer yet; the button ids are all positive and cannot be mistaken for it.
  int answer = -1;
  if (!OS_IsHeadless()) {
    // The button ids are the answer values themselves. Return picks Retry and Escape picks Ignore;
    // Abort has neither key.
    const SDL_MessageBoxButtonData abortRetryIgnore[] = {
        {0, OS_ERRORBOX_ABORT, "Abort"},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, OS_ERRORBOX_RETRY, "Retry"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, OS_ERRORBOX_IGNORE, "Ignore"},
    };
    const SDL_MessageBoxButtonData ok[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, OS_MSGBOX_OK, "OK"},
    };
    const bool arI = kind == OS_MSGBOX_ERROR_ABORT_RETRY_IGNORE;
    const SDL_MessageBoxData data = {
        kind == OS_MSGBOX_INFO_OK ? SDL_MESSAGEBOX_INFORMATION : SDL_MESSAGEBOX_ERROR,
        owner, caption, text, arI ? 3 : 1, arI ? abortRetryIgnore : ok, nullptr};
    int pressed = -1;
    // If SDL fails, or the box closes without a button, answer stays -1 and the fallback below
    // decides.
    if (SDL_ShowMessageBox(&data, &pressed) == 0 && pressed >= 0) answer = pressed;
  }
  if (answer < 0) {
    // No one to ask: answer by ourselves and leave a trace.
    answer = kind == OS_MSGBOX_ERROR_ABORT_RETRY_IGNORE ? HeadlessAnswer() : OS_MSGBOX_OK;
    fprintf(stderr, "%s: %s -> %s\n", caption, text,
            kind == OS_MSGBOX_ERROR_ABORT_RETRY_IGNORE ? AnswerName(answer) : "ok");
  }
  return answer;
}
}  // namespace

// Hands Abort back to the caller like any other answer; only OS_ErrorBox acts on it.
int OS_MessageBox(const char* text, const char* caption, eMessageBoxKind kind) {
  return ShowMessageBox(text, caption, kind, nullptr);
}

int OS_ErrorBox(const char* text, const char* sourceFile, unsigned line) {
  char caption[1024];
  // snprintf cuts a caption that is too long and still terminates it.
  snprintf(caption, sizeof(caption), "%s, line %u", BaseName(sourceFile), line);
  // Without an owner set, the window of this thread's OpenGL context is the game window.
  SDL_Window* owner = g_ErrorBoxOwner;
  if (!owner && SDL_WasInit(SDL_INIT_VIDEO)) owner = SDL_GL_GetCurrentWindow();
  const int answer = ShowMessageBox(text, caption, OS_MSGBOX_ERROR_ABORT_RETRY_IGNORE, owner);
  // No shutdown, no closing banner and no crash report (abort() would raise one).
  if (answer == OS_ERRORBOX_ABORT) _Exit(3);
  return answer;
}
