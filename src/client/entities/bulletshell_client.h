#pragma once
// BulletShell_Client: a spent cartridge thrown out by a firearm. Purely
// local: it flies out sideways, bounces, spins, comes to rest, fades over its
// last two seconds and removes itself.
#include <cstdint>

#include "client/entities/listedentity_client.h"

class BulletShell_Client : public ListedEntity_Client<BulletShell_Client> {
 public:
  static constexpr float kRestSpeed = 0.1f;  // m/s
  static constexpr int32_t kFadeMs = 2000;
  static constexpr float kGroundHeight = 0.0f;
  static constexpr float kBounce = 0.2f;  // share of the speed kept by a bounce
  // Live shells at most: a third of the local id pool, which lights and
  // effects share. A new shell beyond it removes the oldest.
  static constexpr int32_t kMaxLive = 500;

  using ListedEntity_Client::ListedEntity_Client;
  // Throws the shell out to the side of its forward axis.
  void Init() override;
  void Update(int32_t elapsedMs) override;
  // The fade's alpha on the sprite and every instance.
  void ApplyAlpha(float alpha);
  static EntityType* s_EntityType;
  static inline int64_t s_Made = 0;  // shells thrown out so far (benchmarks)

  Vector3 velocity;     // m/s
  float spin = 20.0f;   // degrees per 16 ms step
  int32_t life = 6000;  // ms left once at rest
  bool settled = false;  // at rest, its looks updated once: nothing more to redo
  // Nothing solid but people within reach of its flight: it steps without a
  // ray while it stays inside `clearMin`-`clearMax` (the ground still stops it).
  bool clearChecked = false, clear = false;
  bool poseBehind = false;  // moved since its collision pose was last set
  Vector3 clearMin, clearMax;

 private:
  // Whether the box its flight can reach holds nothing solid but humans.
  bool FindClearFlight();
};
