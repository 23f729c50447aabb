#pragma once
// One owner for the game-wide objects a test makes: the object library, the
// server, the client, the editor, and which game is current. A binary runs
// whole (tools/run-test-binaries.sh), so whatever a test leaves in a global
// reaches the next test: make them through a GameGlobals (or derive the
// fixture from GameFixture) instead of by hand.
//
//   class MyTest : public bm2test::GameFixture {
//     void SetUp() override {
//       Own(new ObjectLibrary(), g_ObjectLibrary)->Load();
//       server = Own(new GameServer(), g_GameServer);
//       client = Own(new GameClient(), g_GameClient);
//       Defer([] { delete g_Editor; });  // an editor left open goes first
//     }
//   };
//
// Teardown deletes them newest first (editor, client, server, library), each
// game current while it goes, sets every global it published back to null
// and leaves g_CurrentGame null. Tests may still switch g_CurrentGame freely.
// Each starts with the default options, and with the client's once-a-second
// fault lines free to be told again (a test before may have told one).
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <vector>

#include "common/game_common/game_common.h"
#include "core/options.h"

// In the client library; binaries without it (the server's tests) have no
// client faults to forget.
void Client_ForgetLoggedFaults() __attribute__((weak));

namespace bm2test {

class GameGlobals {
 public:
  // Options start as a fresh process has them (a test before may have
  // skipped the logo or changed a volume).
  GameGlobals() {
    g_Options = sOptions();
    if (Client_ForgetLoggedFaults) Client_ForgetLoggedFaults();
  }
  GameGlobals(const GameGlobals&) = delete;
  GameGlobals& operator=(const GameGlobals&) = delete;
  ~GameGlobals() { Release(); }

  // Owns the object and publishes it in `global`; a game is made current.
  template <class T, class G>
  T* Own(T* object, G*& global) {
    global = object;
    G** where = &global;
    Push(object, [where, object] {
      if (*where == object) *where = nullptr;
    });
    return object;
  }
  // Owns an object that publishes itself (the editor sets g_Editor).
  template <class T>
  T* Own(T* object) {
    Push(object, [] {});
    return object;
  }
  // Runs `cleanup` at teardown in the same newest-first order (e.g. after
  // making the client: `Defer([] { delete g_Editor; })`, so any editor a
  // test left open goes before the client).
  void Defer(std::function<void()> cleanup) { owned_.push_back({nullptr, std::move(cleanup)}); }
  // Deletes one owned object now (its game current while it goes), as the
  // teardown would; null is ignored.
  template <class T>
  void Delete(T* object) {
    for (size_t i = owned_.size(); i-- > 0;) {
      if (!object || owned_[i].object != static_cast<const void*>(object)) continue;
      Entry e = std::move(owned_[i]);
      owned_.erase(owned_.begin() + std::ptrdiff_t(i));
      e.destroy();
      return;
    }
  }
  // Deletes everything owned, newest first; g_CurrentGame ends null.
  void Release() {
    while (!owned_.empty()) {
      Entry e = std::move(owned_.back());
      owned_.pop_back();
      e.destroy();
    }
    g_CurrentGame = nullptr;
  }

 private:
  struct Entry {
    const void* object;
    std::function<void()> destroy;
  };
  template <class T>
  void Push(T* object, std::function<void()> unpublish) {
    if constexpr (std::is_base_of_v<GameCommon, T>) g_CurrentGame = object;
    owned_.push_back({object, [object, unpublish] {
                        if constexpr (std::is_base_of_v<GameCommon, T>) g_CurrentGame = object;
                        delete object;
                        unpublish();
                        if constexpr (std::is_base_of_v<GameCommon, T>) {
                          if (g_CurrentGame == object) g_CurrentGame = nullptr;
                        }
                      }});
  }
  std::vector<Entry> owned_;
};

// A fixture whose game-wide objects go at teardown (see GameGlobals).
class GameFixture : public testing::Test, public GameGlobals {
 protected:
  void TearDown() override { Release(); }
};

}  // namespace bm2test
