#pragma once
// A client on a scripted platform (input events fed by the test, no window,
// no waiting), and a server writer that builds updates byte by byte as the
// game's server writes them.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/clientsound.h"
#include "client/gui/gui_events.h"
#include "client/game_client.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "core/filemanager.h"
#include "platform/inputqueue.h"
#include "core/options.h"
#include "core/utils.h"
#include "common/map/map.h"
#include "core/networkprotocol/bitpacker.h"
#include "core/networkprotocol/snapshot.h"
#include "core/net_test_support.h"
#include "harness/game_globals.h"

namespace cltest {

// The window's events of the next frames and what the client asked of the platform.
struct Platform {
  static inline std::vector<std::vector<sInputEvent>> frames;  // one list per coming frame
  static inline int swaps = 0;
  static inline std::vector<uint32_t> sleeps;

  static void Pump(InputQueue* queue) {
    if (frames.empty()) return;
    for (const sInputEvent& e : frames.front())
      queue->AddEvent(e.type, e.value, e.state, e.time, e.x, e.y, e.extra[0], e.extra[1]);
    frames.erase(frames.begin());
  }
  static void Swap() { ++swaps; }
  static void Sleep(uint32_t ms) { sleeps.push_back(ms); }
  static void Install() {
    frames.clear();
    swaps = 0;
    sleeps.clear();
    g_ClientPlatform = {&Pump, &Swap, &Sleep, nullptr};  // no look for a quit between update and draw
  }
};

inline sInputEvent Event(int32_t type, int32_t value, int32_t state, float x = 0.0f, float y = 0.0f,
                         const char* text = nullptr) {
  sInputEvent e = {};
  e.type = type;
  e.value = value;
  e.state = state;
  e.x = x;
  e.y = y;
  e.extra[0] = reinterpret_cast<uintptr_t>(text);
  e.extra[1] = text ? strlen(text) + 1 : 0;
  return e;
}
inline sInputEvent Key(int32_t key, bool down) { return Event(INPUT_EVENT_KEY, key, down ? 1 : 0); }

// The project's data as the install folder (read only): the client plays
// the shipped sounds on OpenAL Soft's null device.
inline void UseProjectData() {
  bm2test::UseTempUserFolder();
  ASSERT_EQ(chdir(bm2test::SourceDir().c_str()), 0);
  g_FileManager->Init();
}

// The source playing a sound (by name) for an owner (0: the client's own); null when none.
inline SoundManagerOpenAL::sSource* Playing(const char* name, int32_t owner = 0) {
  return Client_FindPlayingSource(Utils::HashName(name), owner);
}

// Holds OpenAL's mixer still while it lives: what plays stays playing where
// it is, however slowly a loaded machine runs the test (a stream whose
// worker comes late never runs dry and stops).
class HeldMixer {
 public:
  HeldMixer() {
    device_ = alcGetContextsDevice(alcGetCurrentContext());
    if (!device_) return;
    pause_ = reinterpret_cast<LPALCDEVICEPAUSESOFT>(alcGetProcAddress(device_, "alcDevicePauseSOFT"));
    resume_ = reinterpret_cast<LPALCDEVICERESUMESOFT>(alcGetProcAddress(device_, "alcDeviceResumeSOFT"));
    EXPECT_TRUE(pause_ && resume_) << "OpenAL Soft without ALC_SOFT_pause_device";
    if (pause_) pause_(device_);
  }
  ~HeldMixer() {
    if (device_ && resume_) resume_(device_);
  }

 private:
  ALCdevice* device_ = nullptr;
  LPALCDEVICEPAUSESOFT pause_ = nullptr;
  LPALCDEVICERESUMESOFT resume_ = nullptr;
};

// How many sources play a sound (by name) for an owner.
inline int32_t PlayingCount(const char* name, int32_t owner) {
  int32_t n = 0;
  for (int32_t i = 0; i < SoundManagerOpenAL::s_NumSources; ++i) {
    const SoundManagerOpenAL::sSource& s = SoundManagerOpenAL::s_Sources[i];
    if (s.soundHash != Utils::HashName(name) || s.ownerId != owner) continue;
    ALint state = AL_STOPPED;
    alGetSourcei(s.id, AL_SOURCE_STATE, &state);
    n += state == AL_PLAYING;
  }
  return n;
}

// The shipped OK box takes the keyboard (opening it captures the input), or
// every modal item closes. Loads the GUI when the client has not yet.
inline void CaptureKeyboard(bool captured) {
  if (!g_GUIManager || !g_GUIManager->root) g_GameGUI->Init();
  if (captured)
    ASSERT_TRUE(g_GUIManager->ShowMessageBoxOK("", ""));
  else
    g_GameGUI->HideModalItems();
  ASSERT_EQ(g_GameGUI->IsKeyboardCaptured(), captured);
}

// The text of the static text `text` inside the GUI item `item`; "(none)" when either is missing.
inline std::string GUIText(const char* item, const char* text) {
  GUI::Item* box = g_GUIManager ? g_GUIManager->FindItem(item) : nullptr;
  GUI::Item* found = box ? box->FindChild(text) : nullptr;
  if (!found || found->GetType() != GUI::TYPE_STATIC_TEXT) return "(none)";
  return static_cast<GUI::StaticText*>(found)->GetText();
}

// Records the end screen's won, lost and co-op events while it lives.
struct EndscreenEvents : IEventConsumer {
  EndscreenEvents() {
    for (uint32_t e : {GAME_GUI_ENDSCREEN_WON, GAME_GUI_ENDSCREEN_LOST, GAME_GUI_ENDSCREEN_FIX_COOP})
      g_EventSystem.RegisterConsumer(this, e);
  }
  ~EndscreenEvents() override { g_EventSystem.RemoveConsumer(this); }
  bool OnEvent(uint32_t id, void*) override {
    raised.push_back(id);
    return true;
  }
  std::vector<uint32_t> raised;
};

// A client on the scripted platform, current and published as g_GameClient.
class ClientFixture : public bm2test::GameFixture {
 protected:
  void SetUp() override {
    Platform::Install();
    UseProjectData();
    client = Own(new GameClient(), g_GameClient);
  }
  // One frame `us` microseconds after the previous one.
  void Frame(uint64_t us = 16000) {
    now += us;
    g_CurrentGame = client;
    client->Update(now);
  }
  // Straight to the menus: no logo.
  void ToMenus() {
    g_Options.skipLogo = true;
    Frame();
    Frame();
    ASSERT_EQ(client->GetState(), GAMECLIENT_STATE_MENUS);
  }

  GameClient* client = nullptr;
  uint64_t now = 1000000;
};

// One server message as the server's block carries it.
struct Message {
  int32_t type = 0;
  uint32_t age = 0;
  std::vector<uint8_t> bytes;
};

inline Message Joined(int32_t index, const std::string& name, uint32_t age = 0) {
  Message m;
  m.type = SMSG_CLIENT_JOINED;
  m.age = age;
  m.bytes.push_back(uint8_t(index));
  m.bytes.insert(m.bytes.end(), name.begin(), name.end());
  m.bytes.push_back(0);
  return m;
}

// Builds server updates the way the game's server writes them.
struct UpdateWriter {
  uint8_t buffer[kNetMaxMessageSize];
  int32_t size = 0;

  // snapshot null: no snapshot block. distance 0 with a snapshot: delta against base.
  const uint8_t* Write(uint32_t sequence, uint32_t acknowledged, const sSnapshot* base, sSnapshot* snapshot,
                       uint32_t distance, const std::vector<Message>& messages,
                       const int32_t* pings = nullptr) {
    BitPacker out;
    out.Init(buffer, kNetMaxMessageSize);
    out.WriteBits(int32_t(sequence), 32);
    out.WriteBits(int32_t(acknowledged), 32);
    out.WriteBits(0, 16);
    const int32_t start = out.bytePos;
    if (snapshot) {
      out.WriteBits(int32_t(distance), 16);
      EXPECT_TRUE(Net_WriteSnapshotDelta(base, snapshot, &out));
      out.WriteBytes(nullptr, 0);
    }
    const int32_t length = out.bytePos - start;
    buffer[start - 2] = uint8_t(length);
    buffer[start - 1] = uint8_t(length >> 8);
    out.WriteBytes(nullptr, 0);
    out.WriteBits(int32_t(messages.size()), 8);
    for (const Message& m : messages) {
      out.WriteBits(m.type, 4);
      out.WriteVarUInt(m.age);
      out.WriteVarUInt(uint32_t(m.bytes.size()));
      out.WriteBytes(m.bytes.data(), int32_t(m.bytes.size()));
    }
    out.WriteBit(pings != nullptr);
    if (pings)
      for (int32_t i = 0; i < 4; ++i) out.WriteBits(pings[i], 10);
    size = out.BytesUsed();
    return buffer;
  }
};

// A snapshot of a few entities: the odd ones change with the time, the even ones never.
inline void FillSnapshot(sSnapshot* s, uint32_t time, int32_t mapLoadCounter, int32_t entities) {
  s->time = time;
  s->mapLoadCounter = mapLoadCounter;
  s->gameTime = time / 2;
  s->runState = 1;
  s->gameFlags = 0;
  s->entities.Clear();
  for (int32_t i = 0; i < entities; ++i) {
    sSnapshot::sEntity e;
    e.id = i + 1;
    e.templateHash = 0x1000u + uint32_t(i);
    e.size = 3;
    e.state[0] = uint8_t(i);
    e.state[1] = i % 2 ? uint8_t(time) : 0;
    e.state[2] = i % 2 ? uint8_t(time >> 8) : 0;
    s->entities.Add(e);
  }
}

}  // namespace cltest
