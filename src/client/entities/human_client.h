#pragma once
// Human_Client: the client's copy of a person of the mission (trooper,
// hostile, hostage, civilian, rescued). It reads the human's snapshot fields
// through the table it shares with the server, turns them into facing, aim
// and body turn interpolated between snapshots, mirrors the inventory, plays
// the human's entity events, and holds the trooper's planned path, which the
// player edits here and sends to the server as ENTITYEVENT_PATH_EDIT. How it moves
// (animation layers, items in hand, aim pose) is in human_client_anim.cpp;
// how its shots, wounds, death, voice, steps and sight show in human_client_fx.cpp.
#include <cstdint>

#include "client/entities/listedentity_client.h"
#include "client/path/plannedpath.h"
#include "common/cvm/cvmanimation/cvmanimation.h"
#include "common/entitytemplates/entitytemplates.h"
#include "common/gameplay/gameplay.h"
#include "common/gameplay/loadout.h"

class Equipment_Template;
class EqpFirearm_Template;
struct sActionWPData;
struct sHumanSnapshotState;

class Human_Client : public ListedEntity_Client<Human_Client> {
 public:
  // Path edit modes.
  enum ePathEditMode : int32_t { PATHEDIT_NONE = 0, PATHEDIT_EXTEND = 1, PATHEDIT_DETOUR = 2 };
  static constexpr int32_t kSpliceUnknown = 99999;
  // An edit within this many points of the path's end or of the reached point extends the path.
  static constexpr int32_t kExtendReach = 15;
  static constexpr int32_t kMaxCommitActions = 32;
  static constexpr float kSpliceReach = 0.075f;
  static constexpr float kSamePointReach = 0.01f;
  // Room of one event-24 message.
  static constexpr int32_t kPathMessageBytes = 505;
  static constexpr int32_t kMainRibbonPoints = 6000;
  static constexpr int32_t kInsertRibbonPoints = 1500;
  static constexpr float kFadeOutPerMs = 0.0005f;
  static constexpr float kBodyTurnFactor = 1.1f;
  static constexpr float kBodyTurnThreshold = 1.1920929e-7f;
  static constexpr int32_t kVisionOutlinePoints = 200;
  static constexpr int32_t kMaxEntityId = 4095;

  enum eEvent : int32_t {
    EVENT_PATH = ENTITYEVENT_PATH,
    EVENT_EMPTY = ENTITYEVENT_EMPTY,
    EVENT_SHOT = ENTITYEVENT_SHOT,
    EVENT_VOICE = ENTITYEVENT_VOICE,
    EVENT_RELOAD = ENTITYEVENT_RELOAD,
    EVENT_TIMER = ENTITYEVENT_TIMER,
    EVENT_LOADOUT = ENTITYEVENT_LOADOUT,
    EVENT_PATH_EDIT = ENTITYEVENT_PATH_EDIT,
    EVENT_PLAN_ACTION = ENTITYEVENT_ADD_ACTION,
    EVENT_LEADER = ENTITYEVENT_LEADER,
  };

  // One inventory position: 0 the empty hand, 1 to 12 the slots.
  struct sInventoryEntry {
    const Equipment_Template* equipment = nullptr;
    int32_t state = 0;
    int32_t rounds = 0;       // magazine rounds
    int32_t projectiles = 0;  // a launcher's loaded projectiles
    int32_t modelNode = -1;     // the attached model's root node, -1: none
    int32_t modelInstance = -1;  // its render instance slot, -1: none
    int32_t propInstance = -1;   // a launcher's loaded-projectile prop, -1: none
  };

  // Item states as the server sends them for the item in hand.
  enum eItemState : int32_t {
    ITEM_DRAWING = 1,
    ITEM_HOLSTERING = 2,
    ITEM_LOWERED = 3,
    ITEM_RAISING = 4,
    ITEM_RAISED = 5,
    ITEM_LOWERING = 6,
    ITEM_FIRING = 9,
    ITEM_RELOADING = 10,
    ITEM_RAISING_FROM_OTHER = 11,  // a raise too: played as ITEM_RAISING
  };
  // Movement classes of the body against its move direction.
  enum eMoveClass : int32_t { MOVE_STANDING = 0, MOVE_FORWARD = 1, MOVE_BACKWARD = 2, MOVE_LEFT = 3, MOVE_RIGHT = 4 };
  static constexpr float kSprintSpeed = 0.0029f;  // m/ms; faster is a sprint
  static constexpr float kCrossFadePerMs = 0.005f;
  static constexpr uint8_t kPropFlag = 0x20;  // on a render instance: the launcher's prop
  static constexpr int32_t kInjuredVoiceCooldownMs = 5000;
  static constexpr int32_t kShellDropIntervalMs = 200;

  // The animations a snapshot asks for; a duration of 0 plays the clip's own length.
  struct sAnimationRequest {
    static constexpr int32_t kNameSize = 64;
    char fullBody[kNameSize] = {};
    int32_t fullBodyMs = 0;
    char upperBody[kNameSize] = {};
    int32_t upperBodyMs = 0;
    void SetFullBody(const char* name, int32_t ms);
    void SetUpperBody(const char* name, int32_t ms);
    void SetBoth(const char* name, int32_t ms) {
      SetFullBody(name, ms);
      SetUpperBody(name, ms);
    }
  };

  // Fields of a record that were outside what the template and the map
  // allow; the decoded state holds them inside.
  enum eNetField : uint32_t {
    NETFIELD_ANGLES = 1u << 0,
    NETFIELD_SPEED = 1u << 1,
    NETFIELD_TURN_RATE = 1u << 2,
    NETFIELD_HEALTH = 1u << 3,
    NETFIELD_COMMAND = 1u << 4,
    NETFIELD_PATH = 1u << 5,
    NETFIELD_POI = 1u << 6,
    NETFIELD_ITEM_SLOT = 1u << 7,
    NETFIELD_TARGET = 1u << 8,
  };

  // A snapshot record as the client names it.
  struct sNetState {
    Vector3 moveDirection;  // invalid while standing
    Vector3 facing;
    Vector3 aim;
    float moveSpeed = 0.0f;
    float turnRate = 0.0f;
    float health = 0.0f;
    bool crouched = false, revealed = false, controlled = false, arrested = false, surrendered = false,
         blindFiring = false;
    int32_t command = 30;
    Vector3 commandParams;  // invalid unless the command carries them
    int32_t pathProgress = 0;
    uint32_t poiId = 0;
    uint32_t itemHash = 0;
    int32_t itemSlot = 0;
    int32_t itemState = 0;
    int32_t timeInState = 0;
    int32_t stateDuration = 0;
    int32_t rounds = 0;
    int32_t projectiles = 0;
    uint32_t aimTarget = 0;
    uint32_t outOfRange = 0;  // eNetField bits of the values held inside
  };

  explicit Human_Client(Entity_Template* tmpl);
  ~Human_Client() override;

  // ---- slots
  void SerializeXMLWrite(tinyxml2::XMLElement* element) const override;
  void SerializeXMLRead(const tinyxml2::XMLElement* element) override;
  // The editor's inspector: the base panel, then the rows of the human's type.
  bool DrawEditorProperties() override;
  void ReadSnapshot(BitPacker* in) override;
  void Net_OnEntityEvent(uint32_t senderMask, int32_t event, int32_t sequence, BitPacker* payload) override;
  void Init() override;
  void Update(int32_t elapsedMs) override;
  void ReadSnapshotTransform(BitPacker* in) override;

  // ---- snapshot decoding: the shared table's record in the client's terms,
  // every value held to what the human's template (null: none) and the map
  // allow. False for a record that is not whole or not sound (nothing is
  // applied then).
  static bool DecodeNetState(const sHumanSnapshotState& s, const Human_Template* t, sNetState& out);
  // The most health a host may give a human of this template: a heal stands
  // above the template's, never past twice it.
  static double HighestHealth(const Human_Template* t);

  // ---- queries
  // The body's forward axis.
  Vector3 GetForwardAxis() const;
  // Null when the template is not a human's.
  const Human_Template* GetHumanTemplate() const;
  eHumanType GetHumanType() const;
  bool IsTrooper() const { return GetHumanType() == HUMAN_GOODGUY; }
  // The man he follows while he is under the squad's control; null when none
  // (or when the id names no human of this client).
  Human_Client* GetLeader() const;
  // Every template that is not a trooper of the players, as the server counts
  // troopers (GoodGuy and not a VIP): left out of deployment, kept plans and
  // the mission bookkeeping.
  static bool IsExcludedKind(const Entity_Template* tmpl);
  // The inventory position of the current item, 0 when none.
  int32_t GetCurrentItemSlot() const;
  // The count of the item in a slot (rounds of a firearm, else the items
  // left); 0 for an empty or unknown slot.
  int32_t GetItemCount(int32_t slot) const;
  // Slot 1 to 12 whose item is of the equipment type, 0 if none.
  int32_t FindSlotByEquipmentType(int32_t type) const;
  // Slot 1 to 12 holding the item, 0 if none or null.
  int32_t FindSlotOfItem(const Equipment_Template* item) const;
  // Where the plan ends (x, 0, z): the edited path's end point, else the human's own place.
  Vector3 GetPlanEndPoint() const;
  // Whether the human has (about) reached the main-path point.
  bool IsNearPathIndex(int32_t index) const;

  // ---- loadout and items (human_client_anim.cpp): the inventory, its models on their nodes
  void SetLoadout(const sFixedHashedString<32>* bySlot);
  void SetCurrentItem(const Equipment_Template* item, int32_t slot, bool keepModel);

  // ---- planned path
  // Starts editing at a main-path point.
  void BeginPathEdit(float x, float z, int32_t index);
  // Cuts the main path after `index`, appends (x, z) and sends the cut.
  void Net_TruncatePath(int32_t index, float x, float z);
  // Extends the edited path to (x, z) and sends the new points and actions.
  void CommitPathEdit(float x, float z);
  // Sends points first .. first + count - 1 of the path in event-24 chunks, then the actions.
  void Net_SendPath(const PlannedPath& path, int32_t first, int32_t count, int32_t actionCount,
                    const sActionWPData* actions, bool insert);
  // Empties both paths and ends any edit.
  void ClearPlannedPath();
  const PlannedPath& EditedPath() const { return pathEditMode == PATHEDIT_DETOUR ? insertPath : mainPath; }
  PlannedPath& EditedPath() { return pathEditMode == PATHEDIT_DETOUR ? insertPath : mainPath; }

  // ---- animation (human_client_anim.cpp)
  // 0 standing (an invalid direction), else by the angle between the forward
  // axis and the move direction; without an item sideways counts as forwards.
  static int32_t GetMovementClass(const Vector3& forward, const Vector3& moveDirection, bool hasItem);
  void SelectAnimations(const sNetState& state, sAnimationRequest& request) const;
  void SelectUpperBodyAnimation(const sNetState& state, int32_t moveClass, bool sprinting,
                                sAnimationRequest& request) const;
  void ApplyAnimationState(const sNetState& state);
  // The started track, or null for a handle or track that is missing.
  CAnimationTrack* PlayAnimation(const char* name, int32_t durationMs = 0, float speed = 0.0f);
  bool StopUpperBodyAnimation();
  void BuildItemModels();
  // A node of the slot's attached model by name; -1 when either is missing.
  int32_t FindItemNode(int32_t slot, const char* nodeName) const;
  void UpdateAimPose();
  // Turns the node's local rotation toward a direction given in its frame,
  // then its world matrix; a direction with no horizontal part leaves it alone.
  static void TwistNode(CSkeleton::sNode& node, const Vector3& localDirection);

  // ---- shots, damage, death, voices, vision (human_client_fx.cpp)
  // A shot record; the shooter is the human with that id, or none.
  static void ReadShotEvent(BitPacker* in, uint32_t shooterId);
  static void SpawnShotEffects(const Vector3& start, const EqpFirearm_Template* firearm, const Vector3& hitPoint,
                               const Vector3& hitNormal, int32_t hitKind);
  void ShowWeaponFire(const EqpFirearm_Template* firearm, const Vector3& start, const Vector3& direction);
  static void PlayItemSound(const Equipment_Template* item, int32_t ownerId, const Vector3& position,
                            int32_t soundSlot);
  static void PlaySoundAt(const Human_Client* human, const char* sound, float pitchSpread);
  void TakeDamage(sDamageInfo info) override;
  void ApplyDamageTexture(float healthNow);
  static int32_t IgnoreHumansFilter(Entity_Common* entity, uint32_t shapeFlags, void* userData);
  void Kill() override;
  void PlayVoice(const char* line);
  void PlayVoiceLine(uint32_t hash, bool force);
  void GetEyeView(Vector3& outEye, Vector3& outDirection) const;
  // The outline the fog of war opens: a cone, a circle or left as it is.
  void UpdateVisionPolygon();
  sFOVParams GetFieldOfView() const;
  // Process-wide turns of the blood decal families.
  static uint32_t s_SplatterCounter, s_DirectionalCounter;
  // Client time of the last "ShellDrop" (process-wide).
  static int64_t s_LastShellDropMs;

  static EntityType* s_EntityType;

  // ---- members
  float roamRange = 5.0f;
  Human_Template::sTraits traits;
  bool needsRescue = false;
  sHumanId identity;  // "Id", or "IdConcealed" for a concealed template
  bool identityFromLoadout = false;  // a loadout named him: the template's identity no longer applies
  int32_t loadoutXp = 0;
  Array<sTrooperAbility> abilities;
  uint32_t controllerMask = kAllClients;  // one bit per player slot that controls it
  bool crouched = false;
  bool identityRevealed = false;
  bool surrendered = false;
  bool controlled = false;
  bool arrested = false;
  bool blindFiring = false;
  uint32_t leaderId = 0;  // the man he follows, as the server last told it (0 none)
  Vector3 facing;
  Vector3 moveDirection;
  Vector3 aim;
  float moveSpeed = 0.0f;  // metres per millisecond
  float turnRate = 0.0f;
  int32_t command = 30;
  Vector3 commandParams;
  uint32_t poiId = 0;
  int32_t poiPhase = 1;
  sHashedString poiAnimation;
  sAnimationRequest lastRequest;
  const Equipment_Template* displayedItem = nullptr;  // the item whose model is in hand
  int32_t lastItemState = 0;
  bool lastCrouched = false;
  float woundLevel = 0.0f;  // 0 none, 1 light, 2 heavy
  uint32_t woundTexture = 0;
  Vector3 previousFacing, targetFacing;
  Vector3 previousAim, targetAim;
  Vector3 bodyForwardPrevious = Vector3(1, 0, 0);
  Vector3 bodyForward = Vector3(1, 0, 0);
  Vector3 bodyForwardTarget = Vector3(1, 0, 0);
  float bodyTurnStep = 1.0f;
  Array<Vector2> visionOutline;
  // What visionOutline's cone was built from: the same view over unchanged
  // occluders gives the same cone.
  struct sConeKey {
    Vector3 eye, direction;
    float degrees = 0.0f, radius = 0.0f;
    uint32_t generation = 0;
    bool valid = false;
  } coneKey;
  sInventoryEntry inventory[kInventorySlotCount];
  const Equipment_Template* currentItem = nullptr;
  int32_t itemTimeInState = 0;
  int32_t itemStateDuration = 0;
  int32_t pathEditMode = PATHEDIT_NONE;
  int32_t spliceStart = 0;
  int32_t spliceEnd = 0;
  PlannedPath mainPath;
  PlannedPath insertPath;
  int32_t reachedIndex = 0;  // path progress of the last snapshot
  int32_t hurtDirection = 0;
  // The side the latest hit came from (1 front, 2 left, 3 right, 4 back; 0 none yet).
  int32_t lastHitSide = 0;
  Entity_Client* muzzleLight = nullptr;
  uint32_t aimTarget = 0;
  float toeHeights[2] = {0.0f, 0.0f};
  int32_t injuredVoiceCooldown = -1;
  bool crossFadeRequested = false;
  Quaternion deathRotation;
  bool handedToDeadBodies = false;
  // Baked into a flat outline sprite: the sprite is drawn at these points
  // (current, previous) instead of the model.
  bool bodySprite = false;
  Vector3 bodySpritePosition[2];
  float fadeOut = 0.0f;
  uint32_t coverDirections = 0;
  uint32_t lofBlockerId = 0;  // the entity in its line of fire, 0 none
  int64_t voiceUntilMs = 0;  // the voice emitter's sound ends then (OS clock)
  sHashedString voiceSound;
  float voiceMinDistance = 10.0f, voiceMaxDistance = 25.0f;

 private:
  void ApplyPathEdit(BitPacker* in);
  void StartCrossFade();
  // Runs the death animation; true once it has ended.
  bool AnimateDeath(int32_t elapsedMs);
  void AddToDeadBodies();
  void UpdatePointOfInterest();
  void Animate(int32_t elapsedMs);
  void UpdateHurtTracks();
  void UpdateVoiceEmitter();
  void UpdateFootsteps();
  void SetInstanceHumanOptions();
  void ReleaseItemInstance(int32_t slot);
  void UpdateProjectileProp(int32_t slot, int32_t itemState, const Equipment_Template* item, int32_t count);
  void CreateTimerFX(int32_t durationMs, const Vector3& at);
  void StopRenderFX();
};

// The trooper the player has selected (the input side owns it); null for none.
extern Human_Client* g_SelectedHuman;

