#include "services/steam/steamcallbacks.h"

#include "core/log.h"
#include "core/os.h"

#include <algorithm>
#include <new>

SteamCallbackBase::SteamCallbackBase(int32_t kind, SteamCallbacks* registry)
    : kind_(kind), registry_(registry ? registry : &SteamCallbacks::Global()) {}

SteamCallbackBase::~SteamCallbackBase() = default;

SteamCallbacks& SteamCallbacks::Global() {
  // Placement into static storage and never destroyed: g_SteamP2P registers
  // from a static initialiser and unregisters from a global destructor.
  alignas(SteamCallbacks) static unsigned char storage[sizeof(SteamCallbacks)];
  static SteamCallbacks* registry = new (storage) SteamCallbacks();
  return *registry;
}

void SteamCallbacks::Register(SteamCallbackBase* cb) {
  if (!cb || IsRegistered(cb)) return;
  listeners_.push_back(cb);
}

void SteamCallbacks::Unregister(SteamCallbackBase* cb) {
  auto it = std::find(listeners_.begin(), listeners_.end(), cb);
  if (it != listeners_.end()) listeners_.erase(it);
}

bool SteamCallbacks::IsRegistered(const SteamCallbackBase* cb) const {
  return std::find(listeners_.begin(), listeners_.end(), cb) != listeners_.end();
}

bool SteamCallbacks::Post(int32_t kind, const void* data, size_t size, uint64_t handle, bool ioFailure) {
  if (size > kMaxPayload) return false;
  if (queue_.size() >= static_cast<size_t>(kMaxQueued)) {
    // A peer cannot grow this without bound; the overflow is dropped.
    const uint64_t now = OS_GetTimeMicroseconds() / 1000;
    if (droppedLogMs_ == 0 || now - droppedLogMs_ >= 1000) {
      droppedLogMs_ = now == 0 ? 1 : now;
      g_Logger.Printf("Steam:: callback queue full, dropping callback %d\n", kind);
    }
    return false;
  }
  sQueued& q = queue_.emplace_back();
  q.kind = kind;
  q.size = static_cast<uint32_t>(size);
  q.handle = handle;
  q.ioFailure = ioFailure;
  if (size) memcpy(q.data, data, size);
  return true;
}

void SteamCallbacks::Dispatch() {
  // A handler that pumps again must not re-enter the batch being delivered.
  if (queue_.empty() || inDispatch_) return;
  inDispatch_ = true;
  dispatching_.swap(queue_);
  queue_.clear();
  std::vector<SteamCallbackBase*> targets;
  for (const sQueued& q : dispatching_) {
    if (tap_) tap_(q.kind, q.data, q.handle, tapUser_);
    targets.clear();
    for (SteamCallbackBase* cb : listeners_)
      if (cb->kind_ == q.kind && cb->handle_ == q.handle) targets.push_back(cb);
    for (SteamCallbackBase* cb : targets) {
      // A handler may have removed a later target (or re-bound a call result).
      if (!IsRegistered(cb) || cb->kind_ != q.kind || cb->handle_ != q.handle) continue;
      cb->Run(q.data, q.ioFailure);
    }
  }
  dispatching_.clear();
  inDispatch_ = false;
}
