#pragma once
// The HUD pass's own rules, kept apart from its drawing so that tests and
// benchmarks reach them: the scissor stack of the GUI records, the wrap
// rule, the co-op board's status, the chat fade, the waypoint readout's
// fade, the GPU stats list and the handling of remote text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sProfilerStat;
class GameClient;
class GameRenderer;
class SceneRenderer;

namespace HUD {
constexpr int32_t kMaxScissors = 4;
constexpr int32_t kMaxGPUStats = 33;
constexpr int32_t kBoardNameChars = 17;
constexpr float kChatFadeMs = 19991.0f;
constexpr uint32_t kStatusRed = 0xFF1D1DC8u;      // (200, 29, 29), red in the low byte
constexpr uint32_t kPlayingWhite = 0x7FFFFFFFu;  // white at alpha 127
constexpr uint32_t kAttackInfoOrange = 0xFF03B9FAu;  // (250, 185, 3)

// What a record did to the scissor test.
enum eScissorChange : int32_t { SCISSOR_NONE = 0, SCISSOR_SET = 1, SCISSOR_OFF = 2 };

// At most 4 nested rectangles (pixels: x, y, width, height).
struct sScissorStack {
  int32_t rects[kMaxScissors][4] = {};
  int32_t count = 0;
  // A 5th push is ignored; a pop with one rectangle left (or none) clears the stack.
  eScissorChange Push(const int32_t rect[4]);
  eScissorChange Pop();
  const int32_t* Top() const { return count > 0 ? rects[count - 1] : nullptr; }
};

// Clamp to edge for a texture-coordinate range of exactly 1 x 1, else repeat
// (eTextureWrap values).
int32_t WrapModeForRange(float u, float v);

// A chat line's alpha at its age while the edit box is hidden; below 0 ends the list.
float ChatLineAlpha(int32_t ageMs);

struct sBoardStatus {
  const char* text;
  uint32_t color;  // packed RGBA, red in the low byte
};
// A player's status on the co-op board from its ping and the game flags.
sBoardStatus BoardStatus(int32_t ping, uint32_t gameFlags, int32_t slot);

// The waypoint-drag readout's alpha (0 to 1) at d metres from the anchor.
float ReadoutAlpha(float distance);

// The text with every malformed UTF-8 sequence replaced by U+FFFD, cut to
// at most maxChars characters (on a character boundary) and to the buffer.
void CleanRemoteText(const char* in, int32_t maxChars, char* out, size_t size);

// One chat line as drawn: "[name]" in the sender's colour, then the message
// in white, both at the line's alpha.
struct sChatDraw {
  char tag[160];
  char message[200];
  uint32_t tagColor;
  float alpha;
};
// The lines to draw, newest first; fading while the edit box is hidden.
int32_t ChatLines(const GameClient& client, bool fading, sChatDraw* out, int32_t capacity);

// One player's line on the co-op board.
struct sBoardDraw {
  char text[160];  // "%.*s (%d)"
  uint32_t color;  // the player's colour
  sBoardStatus status;
};
int32_t BoardLines(const GameClient& client, sBoardDraw* out, int32_t capacity);
// Where the board's lines start (its first line's left and the top it hangs
// from) and their width, in the HUD camera's units: near the top-left
// corner, or the top-right one while this player deploys (the deploy
// screen's squad panel holds the left).
struct sBoardPlace {
  float left, top, width;
};
sBoardPlace BoardPlace(float frustumLeft, float frustumRight, float frustumTop, float letter, float line,
                       bool deploying);

// The developer statistics' lines, top down; an empty line is a gap.
void StatisticsLines(const SceneRenderer& renderer, std::vector<std::string>* out);

// The GPU stats that have a time, at most kMaxGPUStats, sorted by name as strcmp.
int32_t CollectGPUStats(const sProfilerStat** out, int32_t capacity);
}  // namespace HUD

