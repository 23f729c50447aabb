// STAND-IN for what a human's effects ask of the camera, the lighting and
// vision sides until those land: each records its call.
#include "client/standins/human_parts_standin.h"

#include "client/visibilityedges.h"

#include <cmath>

#include "client/entities/human_client.h"
#include "client/scene/gamerenderer.h"
#include "client/standins/standin_journal.h"

void HumanFX_CameraShake(int32_t durationMs, float strength) {
  Standin_Record("GameClient::CameraShake %d %.3f", durationMs, double(strength));
}

void HumanFX_RequestDamageLighting() { Standin_Record("Lighting::DamageEffect"); }

void HumanFX_RestartLight(Entity_Client* light, const Vector3& at) {
  Standin_Record("Light_Client::Restart %u %.2f %.2f %.2f", light ? light->GetId() : 0u, double(at.x), double(at.y),
                 double(at.z));
}

namespace {
constexpr float kConeReach = 30.0f;  // metres the fan reaches without walls
}  // namespace

void HumanFX_ComputeCone(const Vector3& eye, const Vector3& direction, float fovDegrees, float eyeRadius,
                         Array<Vector2>& out) {
  // Called every frame: not journaled. The client's occluder store when it
  // exists; without it the eye, then an arc across the field of view.
  if (g_VisibilityEdges) {
    g_VisibilityEdges->ComputeCone(eye, direction, fovDegrees, eyeRadius, out);
    return;
  }
  out.Clear();
  out.Add(Vector2(eye.x, eye.z));
  const float base = std::atan2(direction.z, direction.x);
  const float half = fovDegrees * 0.5f * 0.017453292f;
  for (int32_t i = 0; i <= 8; ++i) {
    const float a = base - half + 2.0f * half * float(i) / 8.0f;
    out.Add(Vector2(eye.x + std::cos(a) * kConeReach, eye.z + std::sin(a) * kConeReach));
  }
}
