// STAND-IN for the passes and terrain layers the map set-up calls (see mapsetup_standin.h).
#include "client/standins/mapsetup_standin.h"

#include "client/scene/gamerenderer.h"
#include "client/standins/standin_journal.h"

namespace Terrain {
void LoadMapLayers(const char* mapName, int32_t width, int32_t height, const Array<char*>& materials) {
  Standin_Record("Terrain::LoadMapLayers %s %d %d %d", mapName ? mapName : "", width, height, materials.Count());
}
}  // namespace Terrain

