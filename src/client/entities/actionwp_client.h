#pragma once
// ActionWP_Client: one action waypoint of a trooper's plan ("ActionWaypoint").
// The server owns the real waypoint; this copy shows it, lets the owner's
// player change its action and sends every change at once (ENTITYEVENT_SET_ACTION),
// applying it here before the server echoes it. One client-only instance,
// g_PreviewWaypoint, follows the cursor and is never sent as ENTITYEVENT_SET_ACTION: it
// becomes a real waypoint through ENTITYEVENT_ADD_ACTION on the owner.
//
// Also here: the button table of "data/action_waypoints.xml", the default
// action chosen near an object, and the previews (throw arc, blast and
// charge zones, charge ghost, spy camera slider).
#include <cstdint>

#include "client/entities/listedentity_client.h"
#include "common/actionwp/actionwp.h"

class Human_Client;
class Equipment_Template;
namespace GUI {
class Slider;
}

// One entry of the button table.
struct sActionWPSettings {
  static constexpr int32_t kNameChars = 31;
  static constexpr int32_t kTextChars = 63;
  int32_t type = ACTIONWP_IGNORE;
  char equipment[kNameChars + 1] = {};
  uint32_t equipmentHash = 0;  // 0: any item
  uint32_t pathTexture = 0, potentialTexture = 0, normalTexture = 0, disabledTexture = 0, emptyTexture = 0;
  char ttip[kTextChars + 1] = {};
  char ttipEmpty[kTextChars + 1] = {};
  char ttipDisabled[kTextChars + 1] = {};
};

// One go-code button: two button images, a small icon and a tooltip id.
struct sGoCodeSettings {
  uint32_t textures[3] = {};
  const char* tooltip = "";
};

// One vertex of the throw arc (24 bytes, two per arc point).
struct sArcVertex {
  float x, y, z;
  float distance;  // along the arc from its start
  float sideX, sideZ;
};
static_assert(sizeof(sArcVertex) == 24, "arc vertex layout");

class ActionWP_Client : public ListedEntity_Client<ActionWP_Client> {
 public:
  static constexpr int32_t kMaxSettings = 66;
  static constexpr int32_t kGoCodeButtons = 6;
  static constexpr int32_t kAreaTextures = 4;
  static constexpr int32_t kMaxArcVertices = 2048;
  static constexpr float kReach = 1.472f;
  static constexpr float kChargeNear = 0.65f;
  static constexpr float kPickRadius = 0.736f;
  static constexpr int32_t kMaxPickCandidates = 64;
  static constexpr float kMaxThrow = 35.0f;
  // Entity events.
  static constexpr int32_t EVENT_CHARGE_PLANTED = ENTITYEVENT_CHARGE_PLANTED;
  static constexpr int32_t EVENT_SET_ACTION = ENTITYEVENT_SET_ACTION;
  static constexpr int32_t EVENT_DETONATE = ENTITYEVENT_DETONATE;
  static constexpr int32_t EVENT_REMOVE_ACTION = ENTITYEVENT_REMOVE_ACTION;  // on the owner
  static constexpr int32_t EVENT_ADD_ACTION = ENTITYEVENT_ADD_ACTION;  // on the owner
  static constexpr int32_t EVENT_REMOVE_WAYPOINT = ENTITYEVENT_REMOVE_WAYPOINT;  // on the owner

  explicit ActionWP_Client(Entity_Template* tmpl);
  ~ActionWP_Client() override;

  // ---- slots
  void ReadSnapshot(BitPacker* in) override;
  void Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) override;
  void Update(int32_t elapsedMs) override;

  // ---- the waypoint
  // The owner when it exists and is a Human.
  Human_Client* GetHuman() const;
  bool IsPreview() const;
  // A plan's waypoint neither done nor detached from its owner's path.
  bool IsLive() const;
  // The owner carries the local player's bit.
  bool IsOwnedLocally() const;
  void SetAction(int32_t type, int32_t itemSlot);
  void SetGoCode(int32_t code);
  void SetLookPoint(float x, float z);
  // Type IGNORE, item slot 0 (when the target is free).
  void ClearAction();
  void DeleteWaypoint();
  void TruncatePathHere();
  void Net_RequestRemove();
  // Sends the whole action record to the server (never for a preview).
  void SendRecord();
  // Commits the preview (no effect on any other waypoint).
  void Net_SendAddAction();
  bool IsReachedByOwner() const;
  void MoveToListEnd();
  // The action may change unless another human holds its target and that
  // human's own waypoint on it has started (and does more there than wait
  // for a locked door to be opened).
  bool IsTargetFree() const;
  // The other man who holds this waypoint's door and only waits at its lock;
  // null when nobody does. Beside him only what undoes the lock works.
  Human_Client* WaiterAtTarget() const;
  // Opening or kicking a locked door: the man can only wait at it.
  bool WaitsOnLock() const;
  // A click on this waypoint asked to detonate; true when it did.
  bool OnDetonateClick();

  // ---- previews
  void RefreshVisuals();
  void ReleaseVisuals();
  // Recomputes the throw or launcher line; sends the record unless this is the preview.
  void UpdateThrowArc();
  // The throw simulation from the waypoint to `target`: fills the arc and the
  // landing point, gives the throw origin; false when nothing is drawn.
  bool SimulateThrow(const Vector3& target, Vector3& outOrigin);
  bool SimulateLauncher(const Vector3& target, Vector3& outStart, Vector3& outEnd);
  void PlaceBlastZones();
  void CreateChargeZones();
  void CreateChargePreview();
  void ReleaseChargePreview();
  // Lets humans walk through what stands behind the charge ghost while it is
  // shown (the flags it changed are kept and given back on release).
  void ClearBlockingBehindCharge();
  void RefreshSlider();

  // ---- button table and default actions (actionwp_client_settings.cpp, _defaults.cpp)
  static void LoadSettings();
  static const sActionWPSettings* FindSettings(int32_t type, const Equipment_Template* item);
  static int32_t GetSettingsCount();
  static const sActionWPSettings* GetSettings(int32_t index);
  static const sGoCodeSettings& GetGoCodeSettings(int32_t index);  // 0 to 5
  static uint32_t GetAreaTexture(bool outer, int32_t index);
  static uint64_t s_ArcProgramOptions, s_ChargeProgramOptions;
  // The arc's render instance over a run-time strip of 2048 vertices, laid
  // out as the path ribbons are (x, y, z, distance; side x, z) so the path
  // pass draws it as a ribbon; 0 without the renderer or a free mesh slot.
  static int32_t CreateArcInstance();
  // Hands the arc's vertices written so far to its instance's strip.
  void UploadArc();

  static bool GetInteractionPoint(Entity_Client* target, float x, float z, Vector3& outPoint,
                                  Vector3& outDirection, float& outDistance);
  // Type, item slot, aim point and direction of the action a waypoint at the placement gets.
  static void ChooseDefaultAction(Human_Client* human, Entity_Client* target, const Vector3& placement,
                                  int32_t& outType, int32_t& outSlot, Vector3& outPoint, Vector3& outDirection);
  static bool IsValidTarget(Human_Client* human, Entity_Client* entity);
  // He carries a lock pick, crowbar, ram or charge the door takes, with a use left.
  static bool CarriesWhatUndoesLock(const Human_Client* human, const Entity_Client* door);
  // The target's id (0 for none) with its interaction point and direction.
  static uint32_t PickTarget(Human_Client* human, const Vector3& point, Vector3& outPoint, Vector3& outDirection);

  static EntityType* s_EntityType;
  // The entity when it is an "ActionWaypoint", else null.
  static ActionWP_Client* Cast(Entity_Client* entity);
  // The client entity of that id when it is an "ActionWaypoint", else null.
  static ActionWP_Client* FromId(int32_t id);

  // ---- members, in the order of the record
  sActionWPData action;
  bool visualsEnabled = true;
  Entity_Client* throwTarget = nullptr;
  int32_t areaSlots[2] = {-1, -1};  // inner, outer
  Vector3 landingPoint;
  int32_t arcInstance = 0;
  GUI::Slider* slider = nullptr;  // the spy camera dial (in the GUI tree)
  Entity_Client* chargePreview = nullptr;
  Vector3 chargeBack1, chargeBack4;  // 0.1 m and 0.4 m behind the charge
  float chargeAreaWidth = 0.0f, chargeAreaLength = 0.0f;

  // The arc's vertices written so far (the render instance draws them).
  Array<sArcVertex> arcVertices;
  // Collision flags the charge ghost took from entities behind it, restored on release.
  struct sChangedFlags {
    uint32_t entityId;
    uint32_t flags;
  };
  Array<sChangedFlags> chargeChangedFlags;
  bool throwLineFree = false;
  // The helpers' ids: a helper the map's unload took first is not touched.
  uint32_t throwTargetId = 0, chargePreviewId = 0;

 private:
  // Marks a helper for deletion when it still lives, and forgets it.
  static void DropHelper(Entity_Client*& helper, uint32_t& helperId);
  // When the action has started and its index lies behind the owner's reached point.
  void MoveUpToReachedPoint(Human_Client* owner);
  void OnChargePlanted();
  void AddArcPoint(const Vector3& p, float distance, const Vector3* previous);
  // Frees the arc's render instance and its strip; takes it out of the instance list.
  void RemoveArcInstance();
};

// The client entity of an id; null for 0 or none.
Entity_Client* ActionWP_FindEntity(uint32_t id);
// Builds an action record and sends it as ENTITYEVENT_ADD_ACTION on the owner.
void PlayerAddAction(const Vector3& placement, bool flag, Entity_Client* target, const Vector3* aimPoint,
                     int32_t type, const Vector3& direction, int32_t itemSlot, Human_Client* owner,
                     int32_t pathIndex);
// Whether an action of the type keeps its target id in PlayerAddAction.
bool ActionWP_ActsOnTarget(int32_t type, const Entity_Client* target);
// Detonation: the reliable resume (1 bit 1) and ENTITYEVENT_DETONATE on the waypoint.
void ActionWP_Detonate(ActionWP_Client* waypoint);
