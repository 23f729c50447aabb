#pragma once
// The fog-of-war benchmarks' scene: a square map, 16 troopers' vision fans
// of 180 points and a 300-entry reveal list.
#include <cmath>
#include <memory>
#include <vector>

#include "client/entities/fovcamera_client.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_internal.h"
#include "common/entitytemplates/entitytemplate.h"
#include "core/options.h"

namespace fogbench {
struct sFogScene {
  Entity_Template plain;
  LinkedList<Entity_Client>::sHead head;
  std::vector<std::unique_ptr<Entity_Client>> objects;
  std::vector<std::unique_ptr<FOVCamera_Client>> fans;
};

// The set-up renderer (g_GameRenderer) on a side x side m map with its map
// targets (vfxQuality 0: 8 fog texels a metre), 16 troopers' fans and 300
// objects in the reveal list. Made once.
inline sFogScene* FogScene(int32_t side) {
  static sFogScene* scene = nullptr;
  if (scene) return scene;
  SceneRenderer& r = *SceneRenderer_Get();
  r.Init();
  scene = new sFogScene;
  r.sceneSource.fixed = true;
  r.sceneSource.entities = &scene->head;
  r.mapInfo.width = side;
  r.mapInfo.height = side;
  g_Options.vfxQuality = 0;
  r.CreateMapTargets();
  const float s = float(side) / 128.0f;
  // 16 troopers' vision: fans of an eye and 179 rim points over 120 degrees, 20 m long.
  for (int i = 0; i < 16; ++i) {
    scene->fans.emplace_back(static_cast<FOVCamera_Client*>(FOVCamera_Client::Create(&scene->plain, true)));
    const Vector2 eye((-56.0f + 7.0f * float(i)) * s, (-40.0f + 5.0f * float(i % 4)) * s);
    Array<Vector2>& cone = scene->fans.back()->cone;
    cone.Add(eye);
    for (int k = 0; k < 179; ++k) {
      const float a = (-60.0f + 120.0f * float(k) / 178.0f + 22.5f * float(i)) * 0.017453292f;
      cone.Add(Vector2(eye.x + 20.0f * s * std::cos(a), eye.y + 20.0f * s * std::sin(a)));
    }
  }
  // 300 objects not yet seen by anyone: the list is tried, never emptied.
  for (int i = 0; i < 300; ++i) {
    scene->objects.emplace_back(Entity_Client::Create(&scene->plain, false));
    Entity_Client* e = scene->objects.back().get();
    e->id = uint32_t(100 + i);
    e->position = Vector3((-60.0f + 0.4f * float(i)) * s, 0.0f, 30.0f * s);
    e->clientNode.owner = e;
    e->clientNode.LinkAtEnd(&scene->head);
    r.state->fogOccluderIds.Add(e->id);
  }
  return scene;
}

}  // namespace fogbench
