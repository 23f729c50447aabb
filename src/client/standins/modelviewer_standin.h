#pragma once
// STAND-IN for the developer model viewer of the scene renderer until it lands.
namespace ModelViewer {
// Shows a model with optional diffuse and specular textures in a scene of
// sceneSize x sceneSize metres.
void Open(const char* model, const char* diffuse, const char* specular, float sceneSize);
void Clear();
// Its frame, drawn instead of the game's (client flag 0x20); nothing yet.
void Render();
}  // namespace ModelViewer
