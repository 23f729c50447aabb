/*
 * Turns blend mode names into enum values by hash, and enum values back into hashed strings. Both
 * directions read one name array, so its order must follow the enum's numbers.
 */
#include "core/layerblend.h"

#include "core/utils.h"

static const char* const kLayerBlendNames[LAYERBLEND_COUNT] = {
    "none", "normal", "multiply", "multiply_inverse", "add",
    "add_masked", "screen", "overlay", "replace_masked", "normal_premultiplied_alpha"};

eLayerBlend LayerBlend_FromName(const char* name) {
  if (!name || !*name) return LAYERBLEND_NONE;
  const uint32_t hash = Utils::HashString(name, Utils::kHashSeed);
  for (int32_t i = 0; i < LAYERBLEND_COUNT; ++i)
    if (Utils::HashString(kLayerBlendNames[i], Utils::kHashSeed) == hash) return eLayerBlend(i);
  return LAYERBLEND_NONE;
}

const sHashedString& LayerBlend_GetName(int32_t mode) {
  // Built on first use; never destroyed, so callers may keep references at exit.
  static const sHashedString* const names = [] {
    // The extra last slot holds the name for invalid modes, so an out-of-range number still yields
    // a valid reference.
    sHashedString* table = new sHashedString[LAYERBLEND_COUNT + 1];
    for (int32_t i = 0; i < LAYERBLEND_COUNT; ++i) table[i].Set(kLayerBlendNames[i], true);
    table[LAYERBLEND_COUNT].Set("INVALID_LAYERBLEND_ENUM", true);
    return table;
  }();
  if (mode < 0 || mode >= LAYERBLEND_COUNT) return names[LAYERBLEND_COUNT];
  return names[mode];
}
