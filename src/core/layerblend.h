#pragma once
// Layer blend modes by name, as content files write them. The blend state of
// each mode belongs to the renderer.
#include <cstdint>

struct sHashedString;

enum eLayerBlend : int32_t {
  LAYERBLEND_NONE = 0,
  LAYERBLEND_NORMAL = 1,
  LAYERBLEND_MULTIPLY = 2,
  LAYERBLEND_MULTIPLY_INVERSE = 3,
  LAYERBLEND_ADD = 4,
  LAYERBLEND_ADD_MASKED = 5,
  LAYERBLEND_SCREEN = 6,
  LAYERBLEND_OVERLAY = 7,
  LAYERBLEND_REPLACE_MASKED = 8,
  LAYERBLEND_NORMAL_PREMULTIPLIED_ALPHA = 9,
  LAYERBLEND_COUNT = 10
};

// The mode whose name has the text's hash; null, empty or unknown: LAYERBLEND_NONE.
eLayerBlend LayerBlend_FromName(const char* name);
// The mode's name with its text; outside 0-9 "INVALID_LAYERBLEND_ENUM".
const sHashedString& LayerBlend_GetName(int32_t mode);
