#pragma once
// Callback registry: the layer posts records, Dispatch() hands them to the
// registered handlers on the game thread (inside SteamAPI_RunCallbacks).
// Call results are one-shot handlers bound to the handle of one request.
#include <cstdint>
#include <cstring>
#include <vector>

class SteamCallbacks;

class SteamCallbackBase {
 public:
  SteamCallbackBase(const SteamCallbackBase&) = delete;
  SteamCallbackBase& operator=(const SteamCallbackBase&) = delete;
  int32_t Kind() const { return kind_; }
  uint64_t Handle() const { return handle_; }

 protected:
  SteamCallbackBase(int32_t kind, SteamCallbacks* registry);
  ~SteamCallbackBase();
  virtual void Run(const void* data, bool ioFailure) = 0;

  int32_t kind_;
  uint64_t handle_ = 0;  // 0: a callback; else the call result's request
  SteamCallbacks* registry_;
  friend class SteamCallbacks;
};

class SteamCallbacks {
 public:
  static constexpr int kMaxQueued = 256;
  static constexpr int kMaxPayload = 320;

  SteamCallbacks() = default;
  SteamCallbacks(const SteamCallbacks&) = delete;
  SteamCallbacks& operator=(const SteamCallbacks&) = delete;

  // The process registry: built on first use, never destroyed, so objects
  // with static lifetime can register and unregister in any order.
  static SteamCallbacks& Global();

  void Register(SteamCallbackBase* cb);
  void Unregister(SteamCallbackBase* cb);

  // Queues a record; handle 0 is a callback, else a call result.
  bool Post(int32_t kind, const void* data, size_t size, uint64_t handle = 0, bool ioFailure = false);
  template <typename T>
  bool Post(const T& record) {
    return Post(T::kKind, &record, sizeof(T));
  }
  template <typename T>
  bool PostResult(uint64_t handle, const T& record, bool ioFailure = false) {
    return Post(T::kKind, &record, sizeof(T), handle, ioFailure);
  }

  // Delivers the records queued before the call, oldest first. Records posted
  // by handlers wait for the next call.
  void Dispatch();
  int QueuedCount() const { return static_cast<int>(queue_.size()); }
  void ClearQueue() { queue_.clear(); }

  // Test hook: sees every record as it is dispatched.
  using Tap = void (*)(int32_t kind, const void* data, uint64_t handle, void* user);
  void SetTap(Tap tap, void* user) {
    tap_ = tap;
    tapUser_ = user;
  }

 private:
  struct sQueued {
    int32_t kind;
    uint32_t size;
    uint64_t handle;
    bool ioFailure;
    alignas(8) unsigned char data[kMaxPayload];
  };
  bool IsRegistered(const SteamCallbackBase* cb) const;

  std::vector<SteamCallbackBase*> listeners_;
  std::vector<sQueued> queue_;
  std::vector<sQueued> dispatching_;
  uint64_t droppedLogMs_ = 0;
  bool inDispatch_ = false;
  Tap tap_ = nullptr;
  void* tapUser_ = nullptr;
};

// A callback bound to a member function: registered for its whole life.
template <typename T, typename O>
class SteamCallback final : public SteamCallbackBase {
 public:
  using Fn = void (O::*)(const T*);
  SteamCallback(O* object, Fn fn, SteamCallbacks* registry = nullptr)
      : SteamCallbackBase(T::kKind, registry), object_(object), fn_(fn) {
    registry_->Register(this);
  }
  ~SteamCallback() { registry_->Unregister(this); }

 private:
  void Run(const void* data, bool) override { (object_->*fn_)(static_cast<const T*>(data)); }
  O* object_;
  Fn fn_;
};

// A call result: Set() binds it to one request; a newer Set() replaces the
// older request, whose answer is then dropped.
template <typename T, typename O>
class SteamCallResult final : public SteamCallbackBase {
 public:
  using Fn = void (O::*)(const T*, bool ioFailure);
  explicit SteamCallResult(SteamCallbacks* registry = nullptr) : SteamCallbackBase(T::kKind, registry) {}
  ~SteamCallResult() { Cancel(); }

  void Set(uint64_t handle, O* object, Fn fn) {
    Cancel();
    if (handle == 0) return;
    object_ = object;
    fn_ = fn;
    handle_ = handle;
    registry_->Register(this);
  }
  bool IsActive() const { return handle_ != 0; }
  void Cancel() {
    if (handle_ == 0) return;
    registry_->Unregister(this);
    handle_ = 0;
  }
  SteamCallbacks* Registry() const { return registry_; }

 private:
  void Run(const void* data, bool ioFailure) override {
    // One-shot: free before the handler, which may set a new request.
    registry_->Unregister(this);
    handle_ = 0;
    (object_->*fn_)(static_cast<const T*>(data), ioFailure);
  }
  O* object_ = nullptr;
  Fn fn_ = nullptr;
};
