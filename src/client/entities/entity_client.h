#pragma once
// Entity_Client: the client's copy of an entity. Networked entities (ids 1 to
// 4095) are the presentation of what the server simulates: their transform is
// read from snapshots and interpolated between two of them; local entities
// (4097 up) exist only here (editor, debris). The base adds the render
// objects, the fog-of-war hidden flag, the line-of-sight outlines, editor
// grouping and selection, and the client side of entity events.
// "BasicEntity" is served by this class itself.
#include <cstdint>

#include "common/entity_common/entity_common.h"
#include "core/linkedlist.h"
#include "core/utils.h"

struct sRenderObject3D;
struct CMesh;
class RenderInstance2D;
class RenderInstance3D;
class CSkeleton;
struct sAnimationSet;

class Entity_Client : public Entity_Common {
 public:
  // The ring ops of UpdateVisionOccluder (the same codes as the line-of-sight store).
  enum eOccluderOp : int32_t { OCCLUDER_ADD = 0, OCCLUDER_REMOVE = 1, OCCLUDER_UPDATE = 2 };
  static constexpr float kRestEpsilon = 0.0001f;
  static constexpr float kFlatSpriteHeight = 0.25f;
  static constexpr float kPolyPointPickRadius = 0.15f;

  explicit Entity_Client(Entity_Template* tmpl);
  ~Entity_Client() override;

  // ---- slots of the common base
  EntityType* GetEntityType() const override;
  void SerializeXMLWrite(tinyxml2::XMLElement* element) const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  // The full state of the applied snapshot; the entity then rests there.
  void ReadSnapshot(BitPacker* in) override;
  void Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) override;
  void Init() override;
  // dt in game ms; once per client frame.
  void Update(int32_t elapsedMs) override;
  void TakeDamage(sDamageInfo) override {}
  void Kill() override {}
  // True while the fog of war hides the entity from the players.
  bool IsActive() const override { return hidden; }

  // ---- slots 13 to 18
  // The transform of the next queued snapshot's record: the interpolation target.
  virtual void ReadSnapshotTransform(BitPacker* in);
  virtual bool CanUseEquipment(const sHashedString& equipmentName) const;
  virtual void UpdateVisionOccluder(int32_t op);
  // The editor's selection ring notification.
  virtual void SetEditorSelected(bool selected, uintptr_t value);
  // Pick test: distance along the ray and, for PolyShape points, the 1-based
  // index of the point hit (0 otherwise; outPointIndex may be null).
  virtual bool IntersectRay(const Vector3& origin, const Vector3& direction, float& outDistance,
                            int32_t* outPointIndex);
  // The editor's inspector rows (inside the caller's ImGui frame); true when anything changed.
  virtual bool DrawEditorProperties();

  // ---- interpolation
  // Share of the way from the applied snapshot to the next one; unsigned
  // 32-bit differences, at most 1, 0 when both snapshot times are equal.
  static float InterpolationFactor(uint32_t clock, uint32_t appliedTime, uint32_t nextTime);
  // A flat pick box (below 0.25 m high) grows evenly to 0.25 m.
  static void WidenFlatBounds(Vector3& min, Vector3& max);
  bool IsResting() const { return resting; }

  // ---- render set-up and refresh (the entity's render objects)
  // One instance per loaded model of the list (a model that is not loaded is skipped).
  void InitRenderObjects(const Array<sRenderObject3D>& objects);
  // A skeleton for a skinned body with nodes; skinning, attachments, animations.
  void SetupSkeleton();
  // Palettes for skinned instances, the others attached by their attachSlot node.
  void SetupSkinning();
  void SetAnimationSet(const sAnimationSet* set);
  // Layer, shadow skip and lighting options from roofs and the sun (refresh frames).
  void UpdateRenderFlags();
  // World matrices, top heights and palettes (every frame).
  void UpdateRenderTransforms();
  // Init's render step: sprite, model instances and the PolyShape mesh.
  void SetupRenderObjects();
  // The drawn polygon's mesh and instance.
  void AddPolyShapeInstance();
  // A new instance drawing a copy of the mesh (uploaded here; the instance
  // releases it); null without a renderer.
  RenderInstance3D* AddOwnedMeshInstance(const CMesh& mesh, const sRenderObject3D* description);
  // Frees the render instances (their table slots).
  void ReleaseRenderInstances();
  // Frees the sprite, the render instances and the skeleton.
  void ReleaseRenderObjects();
  // Programs re-selected by refreshes so far (they should be rare).
  static uint32_t s_ProgramSelections;
  // The sprite's part of a refresh, of a frame, and its vertices.
  void RefreshSprite();
  void AnimateSprite(int32_t elapsedMs);
  void UpdateSpriteVertices();
  // False without a sprite.
  bool GetSpriteSize(float* width, float* height) const;

  static Entity_Client* Create(Entity_Template* tmpl, bool addToList);
  // Editor groups (defined with the editor): the head's selection ring
  // becomes a new group; every member of e's group joins e's selection ring.
  static void GroupWithSelection(Entity_Client* head);
  static void SelectWholeGroup(Entity_Client* e);
  static EntityType* s_EntityType;

  // ---- members, in the order of the record
  LinkedList<Entity_Client> classNode;  // the "BasicEntity" class list
  bool editorAutoHeight = true;
  uint32_t group = 0;  // editor group, 0 = none
  uintptr_t selectionValue = 0;
  LinkedList<Entity_Client> clientNode;  // the client's entity list
  CircLinkedList<Entity_Client> groupRing;
  CircLinkedList<Entity_Client> selectionRing;
  RenderInstance2D* sprite = nullptr;  // owned
  Array<int32_t> renderInstances;      // slots of the renderer's instance table
  CSkeleton* skeleton = nullptr;       // owned
  const sAnimationSet* animationSet = nullptr;
  bool hidden = false;
  bool dirty = true;
  Vector3 previousPosition;
  Vector3 targetPosition;
  Quaternion previousRotation;
  Quaternion targetRotation;
  // At its target: no interpolation until the next target is read.
  bool resting = true;
};

// The templates a data fault was already logged for, so each is told once.
struct sTemplateNotices {
  Array<const Entity_Template*> told;
  // True the first time a template is asked about.
  bool First(const Entity_Template* t) {
    for (const Entity_Template* w : told)
      if (w == t) return false;
    told.Add(t);
    return true;
  }
};

// The template's fog-of-war kind hides new entities (outside the editor).
bool Entity_Client_StartsHidden(const Entity_Template* tmpl);
