#pragma once
// The sun's shadow map (GameRenderer::RenderShadowMap, FitShadowCamera).

// The near and far distances of the slice of the view the shadow map covers
// with "Projection type" 1: from 9 m above the tallest object down to the
// lowest point of the scene along the view (viewDirY, negative looking
// down), at most 30 m deep; never nearer than 1 m. A level camera, or one
// looking up, takes the full 30 m.
void Shadow_SliceDepths(float cameraHeight, float viewDirY, float sceneMinY, float sceneMaxY, float* zNear,
                        float* zFar);
