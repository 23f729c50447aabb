// The HUD's co-op layer: the player board (names, pings, who is deploying
// or paused) and the chat lines fading with their age. Names and messages
// come from other players: they are only ever "%s" arguments, with
// malformed UTF-8 replaced.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/game_client.h"
#include "client/gui/gui_item.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/font.h"
#include "client/render/render.h"
#include "client/render/render2d.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/scene/passes/hud_internal.h"
#include "common/game_common/game_common.h"

namespace HUD {
// Turns client state into draw records, then draws them. ChatLines and BoardLines read the
// GameClient and fill the caller's array without drawing, passing names and messages through
// CleanRemoteText before formatting. The two GameRenderer methods at the end fetch a font, place
// those records in camera frustum units and give them to Render2D. They do nothing when the client
// or the font is absent.
float ChatLineAlpha(int32_t ageMs) {
  const double t = double(ageMs) / double(kChatFadeMs);
  // The tenth power keeps a line almost opaque for most of its life: half way through, alpha is
  // still 0.999, at nine tenths it is about 0.65, and past 19991 ms it turns negative, which
  // ChatLines takes as the end.
  return float(1.0 - std::pow(t, 10.0));
}

// The lost check comes first, so a silent player's flags are not looked at; its empty text makes
// the board leave the status word out.
sBoardStatus BoardStatus(int32_t ping, uint32_t gameFlags, int32_t slot) {
  // 999 marks a silent server; anything from 900 up shows as lost.
  if (ping >= 900) return {"", kStatusRed};
  const int32_t s = slot & 3;
  // Each flag constant is slot 0's bit and the following bits belong to the next slots, so slot 2
  // tests the constant shifted by 2. Deploy is tested before pause and wins when both bits are
  // set.
  if (gameFlags & (uint32_t(GAMEFLAG_DEPLOY) << s)) return {"deploy", kStatusRed};
  if (gameFlags & (uint32_t(GAMEFLAG_PAUSE) << s)) return {"paused", kStatusRed};
  return {"playing", kPlayingWhite};
}

float ReadoutAlpha(float distance) {
  // A linear ramp from 0 at 1.2 to 1 at 2.4; a distance of 1.8 gives 0.5.
  const float a = (distance - 1.2f) * 0.8333333f;
  // Written as a negated comparison so that a NaN distance also gives 0.
  if (!(a > 0.0f)) return 0.0f;
  return a > 1.0f ? 1.0f : a;
}

void CleanRemoteText(const char* in, int32_t maxChars, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!in) return;
  static const char kReplacement[] = "\xEF\xBF\xBD";
  size_t used = 0;
  int32_t chars = 0;
  // The scan stops after 4096 bytes even when no terminator is found.
  const int32_t available = int32_t(strnlen(in, 4096));
  int32_t at = 0;
  while (at < available && chars < maxChars) {
    int32_t length = 0;
    const uint32_t code = IFont::GetCodePointFromUTF8(in + at, available - at, &length);
    const bool bad = length <= 0 || code == IFont::kBadCodePoint || at + length > available;
    const char* piece = bad ? kReplacement : in + at;
    const size_t pieceBytes = bad ? 3 : size_t(length);
    // A piece is copied whole or not at all, with one byte kept for the terminator: with 6 bytes
    // used of 8, a 3-byte piece would need 10, so the text ends there.
    if (used + pieceBytes + 1 > size) break;
    memcpy(out + used, piece, pieceBytes);
    used += pieceBytes;
    ++chars;
    // Moving on by at least one byte guarantees that the loop ends when the decoder reports no
    // length.
    at += length > 0 ? length : 1;
    if (at > available) at = available;
  }
  out[used] = 0;
}

int32_t ChatLines(const GameClient& client, bool fading, sChatDraw* out, int32_t capacity) {
  const int32_t count = client.chatCount;
  if (count <= 0) return 0;
  const int32_t lines = count < GameClient::kChatLines ? count : GameClient::kChatLines;
  int32_t n = 0;
  for (int32_t i = 0; i < lines && n < capacity; ++i) {
    // The line array is a ring indexed by the running count. If it held 8 lines and 10 had
    // arrived, the newest would be number 9, in entry 1, and older ones would follow backwards
    // from there.
    const GameClient::sChatLine& l = client.chatLines[uint32_t(count - 1 - i) % uint32_t(GameClient::kChatLines)];
    float alpha = 1.0f;
    if (fading) {
      alpha = ChatLineAlpha(client.clientTime - l.time);
      if (alpha < 0.0f) break;  // older lines are gone too
    }
    sChatDraw& d = out[n++];
    const int32_t sender = l.sender & 3;
    char name[GameClient::kPlayerNameSize];
    CleanRemoteText(client.connection.players[sender].name, GameClient::kPlayerNameSize, name, sizeof(name));
    snprintf(d.tag, sizeof(d.tag), "[%s]", name);
    // A malformed byte grows to three bytes when replaced, so the buffer size can cut the message
    // before the character limit does.
    CleanRemoteText(l.text, int32_t(sizeof(l.text)), d.message, sizeof(d.message));
    d.tagColor = client.GetPlayerColor(1u << sender);
    d.alpha = alpha;
  }
  return n;
}

sBoardPlace BoardPlace(float frustumLeft, float frustumRight, float frustumTop, float letter, float line,
                       bool deploying) {
  const float width = 29.0f * letter * 0.5f;
  // With a letter of 10 the width is 145, so the deploying board starts 155 left of the right edge
  // and ends one letter short of it.
  const float left = deploying ? frustumRight - letter - width : frustumLeft + letter;
  return {left, frustumTop - 4.5f * line, width};
}

// Unconnected slots are skipped, so an entry's index in the output is not its player slot; colour
// and status are therefore taken from the slot here.
int32_t BoardLines(const GameClient& client, sBoardDraw* out, int32_t capacity) {
  int32_t n = 0;
  for (int32_t slot = 0; slot < GameClient::kMaxPlayers && n < capacity; ++slot) {
    const GameClient::sPlayerSlot& p = client.connection.players[slot];
    if (p.connected != 1) continue;
    sBoardDraw& d = out[n++];
    char name[GameClient::kPlayerNameSize];
    CleanRemoteText(p.name, kBoardNameChars, name, sizeof(name));
    snprintf(d.text, sizeof(d.text), "%.*s (%d)", int(strlen(name)), name, p.ping);
    d.color = client.GetPlayerColor(1u << slot);
    d.status = BoardStatus(p.ping, client.gameFlags, slot);
  }
  return n;
}
}  // namespace HUD

namespace {
uint32_t WithAlpha(uint32_t color, float alpha) {
  // The clamp keeps the scaled alpha within a byte, and the colour's own alpha is multiplied
  // rather than replaced: 0x7F at 0.5 becomes 64.
  const float a = alpha < 0.0f ? 0.0f : alpha > 1.0f ? 1.0f : alpha;
  const uint32_t byte = uint32_t(float((color >> 24) & 0xFFu) * a + 0.5f);
  return (color & 0x00FFFFFFu) | (byte << 24);
}

IFont* Font(const char* name) { return g_FontManager ? g_FontManager->GetFont(name) : nullptr; }

bool ModalGUI() { return g_GameGUI && g_GameGUI->IsKeyboardCaptured(); }

int32_t TextWidth(IFont* font, const char* text) {
  int32_t w = 0, h = 0;
  font->MeasureText(text, int32_t(strlen(text)), 0, &w, &h);
  return w;
}
}  // namespace

void GameRenderer::DrawCoopPlayerBoard() {
  GameClient* client = g_GameClient;
  if (!client || client->runState != RUNSTATE_RUNNING || client->CountPlayers() < 2) return;
  IFont* font = Font("paragraph_3");
  if (!font) return;
  const Camera& cam = camera;
  const GameClient::sServerConnection& c = client->connection;

  // The host has gone silent for us: say so in the middle of the screen.
  const int32_t own = c.ownPlayerIndex & 3;
  if (c.players[own].ping >= 900 && !ModalGUI()) {
    const char* id = "@menu_m_coop_waiting_host";
    const char* text = GUI::LookupText(id);
    // An id without a translation is drawn as it stands.
    if (!text) text = id;
    if (IFont* header = Font("header_2")) {
      int32_t w = 0, h = 0;
      header->MeasureText(text, int32_t(strlen(text)), 0, &w, &h);
      const float x = (cam.frustumLeft + cam.frustumRight - float(w)) * 0.5f;
      const float y = (cam.frustumBottom + cam.frustumTop - float(h)) * 0.5f;
      Render2D::DrawText(header, 0xFFFFFFFFu, x, y, text);
    }
  }

  const float letter = font->charWidth, line = font->lineHeight;
  const HUD::sBoardPlace place = HUD::BoardPlace(cam.frustumLeft, cam.frustumRight, cam.frustumTop, letter,
                                                 line, client->IsPlayerDeploying(1u << own));
  const float left = place.left, top = place.top, width = place.width;
  const int32_t shown = client->CountPlayers();
  // Two players give 2.5 line heights, which reaches half a line below the last text position, as
  // the text starts one line under the top.
  const float height = (float(shown) + 0.5f) * line;
  // The panel behind the lines: black at alpha 230.
  if (state->colorProgram >= 0) {
    sQuadVertex corners[4];
    const float xs[4] = {left - letter * 0.5f, left + width, left + width, left - letter * 0.5f};
    const float ys[4] = {top - height, top - height, top + 0.25f * line, top + 0.25f * line};
    for (int32_t i = 0; i < 4; ++i) {
      corners[i].pos = Vector3(xs[i], ys[i], 0.0f);
      corners[i].uv = Vector2(0.0f, 0.0f);
      corners[i].color = 0xE6000000u;
    }
    Render::SetBlend(true, BLEND_SRC_ALPHA, BLEND_ONE_MINUS_SRC_ALPHA);
    // The corners are already in HUD units, so the model matrix is the identity.
    Render2D::UseProgramWithMatrices(state->colorProgram, cam.projection, cam.view, Matrix4());
    Render2D::DrawQuadVertices(corners);
  }
  float y = top - line;
  HUD::sBoardDraw lines[GameClient::kMaxPlayers];
  const int32_t n = HUD::BoardLines(*client, lines, GameClient::kMaxPlayers);
  for (int32_t i = 0; i < n; ++i) {
    const HUD::sBoardDraw& d = lines[i];
    Render2D::DrawText(font, d.color, left, y, d.text);
    // The status is right-aligned, ending one letter inside the line's width.
    if (d.status.text[0])
      Render2D::DrawText(font, d.status.color, left + width - float(TextWidth(font, d.status.text)) - letter, y,
                         d.status.text);
    y -= line;
  }
}

void GameRenderer::DrawCoopChat() {
  GameClient* client = g_GameClient;
  if (!client || client->chatCount <= 0) return;
  IFont* font = Font("paragraph_2");
  if (!font) return;
  const GUI::Item* edit = g_GUIManager ? g_GUIManager->FindItem("Menu_CoopChat_Edit") : nullptr;
  // A missing edit box counts as hidden, so the chat fades; while the box is visible every line is
  // drawn at full alpha.
  const bool fading = !edit || edit->hidden;
  const Camera& cam = camera;
  const float line = font->lineHeight;
  const float x = cam.frustumLeft + font->charWidth * 0.5f;
  float y = cam.frustumTop - 320.0f;
  HUD::sChatDraw lines[GameClient::kChatLines];
  const int32_t n = HUD::ChatLines(*client, fading, lines, GameClient::kChatLines);
  for (int32_t i = 0; i < n; ++i) {
    const HUD::sChatDraw& d = lines[i];
    Render2D::DrawText(font, WithAlpha(d.tagColor, d.alpha), x, y, d.tag);
    const float messageX = x + float(TextWidth(font, d.tag)) + font->charWidth * 0.5f;
    Render2D::DrawText(font, WithAlpha(0xFFFFFFFFu, d.alpha), messageX, y, d.message);
    // The newest line is on top and older ones go down from it.
    y -= line;
  }
}
