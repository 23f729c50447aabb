/*
 * Sets one flag, so repeated requests before it is cleared merge into one.
 */
#include "client/standins/wall_render_standin.h"

bool g_WallStaticOccluderRebuild = false;

void WallRender_RequestStaticOccluderRebuild() { g_WallStaticOccluderRebuild = true; }
