#pragma once
// STAND-IN for the renderer's static-occluder rebuild flag until the frame
// that serves it lands: a breach raises it so the next frame rebuilds the
// static ground-occlusion map. Tests read the flag.
extern bool g_WallStaticOccluderRebuild;
void WallRender_RequestStaticOccluderRebuild();
