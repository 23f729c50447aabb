#pragma once
// A recording activity that stands in for the classes of chosen activity ids
// while a test runs: it writes every Start, Update and Stop into one trace,
// reports done when asked and may post an event into its own brain when it
// starts.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <utility>

#include "server/ai/activity.h"
#include "server/ai/ai_brain.h"
#include "server/game_server/game_server.h"
#include "server/human_server/human_server.h"

namespace aitest {

struct Recorder {
  // "+ID<EVENT" started by that event, "~ID!" stopped from outside, "~ID."
  // stopped after reporting done; updates are only counted.
  std::string trace;
  int starts[AI::ACTIVITY_COUNT] = {};
  int updates[AI::ACTIVITY_COUNT] = {};
  int stops[AI::ACTIVITY_COUNT] = {};
  int32_t startTime[AI::ACTIVITY_COUNT] = {};  // game time of the last Start
  bool finishNext[AI::ACTIVITY_COUNT] = {};    // done at its next update
  int32_t postOnStart[AI::ACTIVITY_COUNT];     // an event type, -1 none
  AI::sEvent lastStartEvent[AI::ACTIVITY_COUNT];

  Recorder() {
    for (int32_t& p : postOnStart) p = -1;
  }
  // The trace and the counts; the settings stay.
  void Clear() {
    trace.clear();
    for (int32_t id = 0; id < AI::ACTIVITY_COUNT; ++id) starts[id] = updates[id] = stops[id] = 0;
  }
  static Recorder& Get() {
    static Recorder r;
    return r;
  }
};

class RecordingActivity : public AI::Activity {
 public:
  explicit RecordingActivity(int32_t id_) : id(id_) {}
  void Start(AI::BrainNPC* brain, const AI::sEvent& event) override {
    Recorder& r = Recorder::Get();
    r.trace += std::string(r.trace.empty() ? "" : " ") + "+" + AI::g_ActivityNames[id] + "<" +
               AI::g_EventNames[event.type];
    ++r.starts[id];
    r.startTime[id] = Server_GameTime();
    r.lastStartEvent[id] = event;
    if (r.postOnStart[id] >= 0)
      brain->Post(AI_MakePointEvent(Vector3(1, 0, 1), r.postOnStart[id], nullptr, 0));
  }
  bool Update(AI::BrainNPC*) override {
    Recorder& r = Recorder::Get();
    ++r.updates[id];
    return std::exchange(r.finishNext[id], false);
  }
  void Stop(AI::BrainNPC*, bool stoppedFromOutside) override {
    Recorder& r = Recorder::Get();
    ++r.stops[id];
    r.trace += std::string(r.trace.empty() ? "" : " ") + "~" + AI::g_ActivityNames[id] +
               (stoppedFromOutside ? "!" : ".");
  }
  const int32_t id;
};

template <int32_t Id>
AI::Activity* CreateRecording() {
  return new RecordingActivity(Id);
}

template <size_t... I>
constexpr auto RecordingTable(std::index_sequence<I...>) {
  return std::array<AI::CreateActivityFn, sizeof...(I)>{&CreateRecording<int32_t(I)>...};
}

// Puts the recording activity in place of the given ids' create functions
// (their filters stay) and gives the tables back at the end of the scope.
class RecordActivities {
 public:
  explicit RecordActivities(std::initializer_list<int32_t> ids) {
    std::copy(std::begin(AI::g_CreateActivity), std::end(AI::g_CreateActivity), savedCreate);
    std::copy(std::begin(AI::g_ActivityFilter), std::end(AI::g_ActivityFilter), savedFilter);
    static const auto table = RecordingTable(std::make_index_sequence<AI::ACTIVITY_COUNT>());
    for (int32_t id : ids) AI::g_CreateActivity[id] = table[size_t(id)];
    Recorder::Get() = Recorder();
  }
  ~RecordActivities() {
    std::copy(std::begin(savedCreate), std::end(savedCreate), AI::g_CreateActivity);
    std::copy(std::begin(savedFilter), std::end(savedFilter), AI::g_ActivityFilter);
  }
  void SetFilter(int32_t id, AI::ActivityFilterFn filter) { AI::g_ActivityFilter[id] = filter; }
  Recorder& operator*() { return Recorder::Get(); }
  Recorder* operator->() { return &Recorder::Get(); }

 private:
  AI::CreateActivityFn savedCreate[AI::ACTIVITY_COUNT];
  AI::ActivityFilterFn savedFilter[AI::ACTIVITY_COUNT];
};

inline AI::BrainNPC* Npc(Human_Server* h) {
  return h && h->brain && h->brain->kind == AI::Brain::KIND_NPC ? static_cast<AI::BrainNPC*>(h->brain)
                                                                : nullptr;
}

}  // namespace aitest
