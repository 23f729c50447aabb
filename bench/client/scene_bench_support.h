#pragma once
// The scene renderer's benchmarks: a renderer over the null GL with the
// project's data as the install folder (BM2_BENCH_SOURCE_DIR).
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "client/entities/entity_client.h"
#include "client/game_client.h"
#include "client/render/gltable.h"
#include "client/render/render.h"
#include "client/render/shadermanager.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer_internal.h"
#include "client/render/renderinstance.h"
#include "common/entitytemplates/entitytemplate.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/options.h"
#include "common/objectlibrary/objectlibrary.h"

namespace scenebench {
// The catalogue and a client with the shipped sample map loaded (no server,
// the log closed); null when the data folder or the map is missing.
inline GameClient* LoadSampleHouse() {
  g_Logger.Close();
  if (chdir(BM2_BENCH_SOURCE_DIR) != 0) return nullptr;
  g_FileManager->Init();
  g_ObjectLibrary = new ObjectLibrary();
  g_ObjectLibrary->Load();
  GameClient* client = new GameClient();
  g_GameClient = client;
  g_CurrentGame = client;
  client->LoadMapLists();
  client->currentMapIndex = client->FindMap("data/maps/sample_house.xml");
  return client->LoadMap() == 0 ? client : nullptr;
}

// Makes g_GameRenderer once (not yet set up); false when the data folder is missing.
inline bool StartRenderer(int32_t width, int32_t height) {
  if (g_GameRenderer) return true;
  if (chdir(BM2_BENCH_SOURCE_DIR) != 0) return false;
  Render::UseNullGL();
  Render::Init();
  g_FileManager->Init();
  g_TextureManager.Init();
  g_ShaderManager = new ShaderManager;
  g_ShaderManager->Init();
  g_GameRenderer = new SceneRenderer;
  Render::SetDefaultFramebufferSize(width, height);
  return true;
}

// 4,000 instances on 1,000 entities (4 meshes x 8 textures) in a 40 x 25 grid
// 1.2 m apart, all in view of a camera 40 m above, under a sun; the renderer
// set up and reading these entities. Made once; null without the data folder.
struct sGridScene {
  static constexpr int kEntities = 1000;
  static constexpr int kPerEntity = 4;
  LinkedList<Entity_Client>::sHead head;
  Entity_Template plain;
  std::vector<std::unique_ptr<Entity_Client>> entities;
  std::deque<sRenderObject3D> descriptions;
  sSceneDirectionalLight sun;
};

inline sGridScene* GridScene() {
  static sGridScene* scene = nullptr;
  if (scene) return scene;
  if (!StartRenderer(1280, 720)) return nullptr;
  SceneRenderer& r = *SceneRenderer_Get();
  r.Init();
  scene = new sGridScene;
  r.sceneSource.fixed = true;
  r.sceneSource.entities = &scene->head;
  r.camera.SetDefaults();
  r.camera.SetPerspective(1280.0f, 720.0f, 60.0f, 20.0f, 100.0f);
  r.camera.Update(0);
  scene->sun.direction = Vector3(0.3f, -0.9f, 0.3f);
  r.directionalLight = &scene->sun;
  g_Options.vfxQuality = 1;

  const char* models[4] = {"data/models/fx/cube.cvm", "data/models/fx/sphere.cvm", "data/models/fx/cylinder.cvm",
                           "data/models/props/crate.cvm"};
  const char* textures[8] = {"data/textures/props/crate.dds", "data/textures/props/chair.dds",
                             "data/textures/props/camera.dds", "data/textures/fx/smoke.dds",
                             "data/textures/fx/spark.dds",     "data/textures/fx/mote.dds",
                             "data/textures/fx/scorch.dds",    "data/textures/fx/blast.dds"};
  for (int i = 0; i < sGridScene::kEntities; ++i) {
    scene->entities.emplace_back(Entity_Client::Create(&scene->plain, false));
    Entity_Client* e = scene->entities.back().get();
    const Vector3 at(-24.0f + 1.2f * float(i % 40), 0.0f, -15.0f + 1.2f * float(i / 40));
    e->position = at;
    e->worldBoundsMin = Vector3(at.x - 0.5f, 0.0f, at.z - 0.5f);
    e->worldBoundsMax = Vector3(at.x + 0.5f, 1.0f, at.z + 0.5f);
    e->clientNode.LinkAtEnd(&scene->head);
    for (int j = 0; j < sGridScene::kPerEntity; ++j) {
      const int kind = (i * 7 + j * 13) % 32;
      sRenderObject3D d;
      strcpy(d.model, models[kind % 4]);
      strcpy(d.diffuseTex, textures[kind / 4]);
      d.disableLighting = true;
      scene->descriptions.push_back(d);
      const int32_t slot = r.AddRenderInstance(&scene->descriptions.back());
      e->renderInstances.Add(slot);
      r.GetRenderInstance(slot)->transform.SetTranslation(at);
    }
  }
  return scene;
}
}  // namespace scenebench
