#pragma once
// The developer model viewer: a model file dropped on the window (with
// optional diffuse and specular textures) shown alone under three lights,
// turned with the middle mouse button, its template and render object edited
// in the "Model Viewer" ImGui panel and shown as template XML. While the
// client's model-viewer flag is set the frame draws only the viewer.
#include <cstdint>
#include <string>

#include "core/maths.h"

class Entity_Template;
class Entity_Client;
struct Camera;
struct sRenderObject3D;

namespace ModelViewer {
// Closes what is open, then shows the model (paths of at most 127
// characters; empty or null texture paths are none). A model that does not
// load leaves the viewer empty. sceneSize: the side in metres of the ground
// the viewer's lights are clustered over.
void Open(const char* model, const char* diffuse, const char* specular, float sceneSize = 12.0f);
// Deletes the lights and the template and frees the instance.
void Clear();
// The viewer's frame, panel included, instead of the game's.
void Render();
// The "Model Viewer" panel (inside an ImGui frame).
void DrawPanel(int32_t instanceIndex, Camera* camera, bool* visualizeMips);
// A pixel of the bound framebuffer on the unit arcball; (0, 0, 0) for a
// framebuffer of no size.
Vector3 ScreenToArcball(float x, float y);
// The turn of a drag from arcball point a to b, in camera space: false when
// there is none (no angle or no axis).
bool ArcballTurn(const Vector3& a, const Vector3& b, float* angle, Vector3* axis);

// ---- what the panel and tests read
bool IsOpen();
Entity_Template* GetTemplate();
int32_t GetInstanceIndex();
// The lights the viewer made (0 to 3).
int32_t GetLightCount();
Entity_Client* GetLight(int32_t i);
// The template as XML text, rebuilt only when `changed` is set or there is
// none yet; the text.
const std::string& RefreshXML(bool changed);
// Blending on switches alpha test off (the panel hides its checkbox).
void ApplyBlendingRule(sRenderObject3D* object);
}  // namespace ModelViewer
