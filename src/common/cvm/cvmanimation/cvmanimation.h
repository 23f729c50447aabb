#pragma once
// Skeletal animation: a skeleton per model instance, tracks that play
// animation descriptions on it, layering, cross-fade, world and skin
// matrices, attached models and the left-hand IK. A frame's animation
// allocates nothing: a skeleton holds fixed room for its own nodes.
#include <cstddef>
#include <cstdint>

#include "common/animationlibrary/animationlibrary.h"
#include "common/cvm/cvm.h"
#include "core/array.h"
#include "core/maths.h"
#include "core/utils.h"

class CAnimationTrack;

class CSkeleton {
 public:
  static constexpr int32_t kMaxNodes = 64;
  static constexpr int32_t kTrackRoom = 200;
  static constexpr int32_t kBlendRoom = 2;

  struct sNode {
    sFixedHashedString<48> name;
    Matrix3x4 local;  // relative to the parent
    Matrix3x4 world;
    Matrix3x4 invBind;  // inverse of the bind pose's world transform
    int32_t index = -1;
    int32_t parentIndex = -1;
    const sNode* parent;  // never null: roots point at g_SkeletonIdentityNode

    constexpr sNode();
    // world = parent world x local.
    void UpdateWorld();
  };

  int32_t nodeCount = 0;
  sNode nodes[kMaxNodes];
  sHashedString body;       // the model the own nodes came from
  bool bodyFromMod = false;  // an active mod gave that model
  CAnimation::sKey pose[kMaxNodes];       // layered local transforms of the own nodes
  Matrix3x4 skinMatrices[kMaxNodes];      // world x inverse bind: the bone palette
  Array<sNode> extraNodes;                // nodes of attached models, numbered nodeCount + j
  Array<CAnimationTrack*> trackCache;     // owned, one per animation name
  Array<CAnimationTrack*> blendList;      // playing tracks from the cache, in layer order
  CAnimation::sKey savedPose[kMaxNodes];  // the pose a cross-fade starts from
  float fadeWeight = 0.0f;                // 1 = all saved pose
  float fadeSpeed = 0.0f;                 // weight per millisecond
  bool animate = true;                    // the owner's switch; the skeleton itself ignores it

  CSkeleton();
  ~CSkeleton();
  CSkeleton(const CSkeleton&) = delete;
  CSkeleton& operator=(const CSkeleton&) = delete;

  // Own nodes from the model's bones then helpers (a last helper "Particle
  // View 001" left out; at most 64), their world matrices; no extra nodes.
  void Init(const CModel* model);
  // The own nodes a skeleton of the model has (as Init counts them).
  static int32_t NodeCountOf(const CModel* model);
  // The model library's need of a body animated with a set (the context):
  // a skinned mesh, bones, and, for a mod's body, the nodes every animation
  // of the set that the game itself gives drives (a mod's animation that
  // drives more is the one at fault, and gives way when it is played). The
  // game's own body is never held to its set, whose clips load when played.
  static bool CanAnimate(const CModel* model, const void* set, char* why, size_t size);
  static void InitNode(const CModelNode& modelNode, int32_t index, sNode& out);
  // Re-parents an own or extra node and recomputes its world matrix; an
  // unresolvable parent number (-1 included) gives the identity node.
  void SetParent(int32_t node, int32_t parent);
  // Attaches a model's helpers and mesh node below the attach node; returns
  // the number of the node carrying its mesh, or -1.
  int32_t AttachModel(const CModel* model, int32_t attachNode);
  void FreeExtraNodes();
  // Extra nodes first, then own nodes; null for hash 0 or no match.
  sNode* FindNodeByHash(uint32_t hash);
  const sNode* FindNodeByHash(uint32_t hash) const;
  // By a name record's hash.
  template <size_t N>
  sNode* FindNodeByHash(const sFixedHashedString<N>& name) {
    return FindNodeByHash(name.hash);
  }
  sNode* FindNodeByHash(const sHashedString& name) { return FindNodeByHash(name.hash); }
  // The first node numbered from `first` on with the name; null for hash 0,
  // a negative start or no match (an attached model's nodes from its root).
  sNode* FindNodeFrom(int32_t first, uint32_t hash);
  // Own node, extra node, or null.
  sNode* GetNode(int32_t number);
  const sNode* GetNode(int32_t number) const;
  int32_t GetTotalNodeCount() const { return nodeCount + extraNodes.Count(); }

  // The cached track of the description, set up on first use.
  CAnimationTrack* GetTrack(const sAnimation* animation);
  // Starts a cross-fade out of the current pose.
  void StartCrossFade(float weight, float speed);

  void Animate(float dtMs);
  // World matrices of own nodes 0..last (all for -1); with -1 also the hand
  // IK, the skin matrices and the extra nodes.
  void UpdateWorldMatrices(int32_t last);
  void ApplyHandIK();
  // Bounds of the node positions in the end pose of the one playing track;
  // untouched unless exactly one track plays.
  void GetEndPoseBounds(Vector3& outMin, Vector3& outMax) const;
  // Room in the shared scratch pose of GetEndPoseBounds.
  static void ReservePoseScratch(int32_t nodes);
  static void FreePoseScratch();

 private:
  const sNode* ResolveParent(int32_t parent) const;
  int32_t OwnIndexOf(const sNode* node) const;
};

// The parent of every root: identity transforms, its own parent. Built at
// compile time, read-only memory: it is never written.
extern const CSkeleton::sNode g_SkeletonIdentityNode;

constexpr CSkeleton::sNode::sNode() : parent(&g_SkeletonIdentityNode) {}

class CAnimationTrack {
 public:
  CAnimation::sKey* pose = nullptr;  // one key per skeleton node
  int32_t poseCount = 0;
  sHashedString name;
  const CAnimation* animation = nullptr;
  int32_t animNodeCount = 0;  // nodes the animation drives (at most poseCount)
  const CModel::sMaskNode* mask = nullptr;
  uint32_t maskCount = 0;
  bool maskInvert = false;
  uint32_t ikType = 0;
  float elbowHeightAdjust = 0.0f;
  uint32_t eventFrame = 0;
  float time = 0.0f;  // ms
  float duration = 0.0f;
  float msPerFrame = 0.0f;
  uint32_t startFrame = 0;
  uint32_t frameCount = 0;
  float weight = 1.0f;
  float speed = 1.0f;
  bool loop = false;
  bool ended = false;
  bool inPlace = false;
  bool additive = false;
  bool interpolate = false;

  CAnimationTrack() = default;
  ~CAnimationTrack() { delete[] pose; }
  CAnimationTrack(const CAnimationTrack&) = delete;
  CAnimationTrack& operator=(const CAnimationTrack&) = delete;

  // The description's animation for a skeleton of nodeCount own nodes. An
  // active mod's animation (or mask) that does not fit it gives way to the
  // file below it; the game's own animation that drives more nodes than the
  // skeleton has raises the box, unless the owner's body was a mod's:
  // that body then gives way for the bodies to come.
  void Init(const sAnimation* description, const CSkeleton::sNode* nodes, int32_t nodeCount,
            const CSkeleton* owner = nullptr);
  void Advance(float dtMs);
  void SetDuration(float ms);
  // Whether the mask selects node i (missing records are outside the mask).
  static bool MaskSelects(const CModel::sMaskNode* mask, uint32_t maskCount, bool invert, int32_t i);
};

// Pose key <-> local matrix: rotation with its columns scaled by the scale,
// position as translation.
void Animation_KeyToMatrix(const CAnimation::sKey& key, Matrix3x4& out);
void Animation_MatrixToKey(const Matrix3x4& m, CAnimation::sKey& out);
// Rotation slerp, position and scale linear.
void Animation_BlendKey(CAnimation::sKey& inOut, const CAnimation::sKey& to, float t);
