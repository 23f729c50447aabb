/*
 * Plays keyframe animation on a skeleton of bones and helper nodes. CSkeleton::Init lays out the
 * nodes from a model, GetTrack builds and caches one track per animation name, and Animate
 * advances the tracks in blendList and mixes their poses, in list order, into the skeleton's pose
 * and the nodes' local matrices. UpdateWorldMatrices must follow: it turns locals into world
 * matrices, bends the left arm towards a two-handed grip and derives the skin matrices. Init has
 * to come before GetTrack, because a track copies its starting pose from the nodes. Own nodes and
 * attached extra nodes share one numbering, with the extra ones starting at nodeCount.
 */
#include "common/cvm/cvmanimation/cvmanimation.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/cvm/cvmmath.h"
#include "common/cvm/modellibrary.h"
#include "core/log.h"
#include "core/modfallback.h"
#include "core/os.h"
#include "core/random.h"

// Stands in as the parent of root nodes and of nodes whose parent can't be found, so UpdateWorld
// can read parent->world without a null check.
constinit const CSkeleton::sNode g_SkeletonIdentityNode{};

namespace {
constexpr char kParticleView[] = "Particle View 001";
constexpr float kWristOffset = 0.15f;  // the hand stops this short of the grip
constexpr int kIKPasses = 3;
constexpr int kRemapSize = 128;  // attached models number their nodes below this

// The results are compared with name.hash in FindNodeByHash, so this must give the same value as
// the hash stored there. For "A" it is 5381 * 33 + 65 = 177638.
constexpr uint32_t Djb2(const char* s) {
  uint32_t h = 5381;
  while (*s) h = h * 33u + static_cast<unsigned char>(*s++);
  return h;
}
constexpr uint32_t kHashIKHandL = Djb2("IKHandL");
constexpr uint32_t kHashLeftHand = Djb2("Bip001 L Hand");

// Shared by GetEndPoseBounds: one pose and its world matrices.
Array<CAnimation::sKey> s_ScratchPose;
Array<Matrix3x4> s_ScratchWorld;

// Equals the inverse only for a unit quaternion, which is what MakeAdditive needs from the first
// key.
Quaternion Conjugate(const Quaternion& q) { return {-q.x, -q.y, -q.z, q.w}; }

// A world transform with x along a -> b, y normal to the plane (a, b, c), at a.
Matrix3x4 IK_BuildBasis(const Vector3& a, const Vector3& b, const Vector3& c) {
  // z comes out as the part of c - a that is perpendicular to ab, so it points to c's side. The
  // three points must not lie on one line: the cross product is then zero and gives no direction
  // for y.
  const Vector3 ab = b - a;
  const Vector3 x = cvmmath::Normalised(ab);
  const Vector3 y = cvmmath::Normalised(Cross(c - a, ab));
  const Vector3 z = cvmmath::Normalised(Cross(ab, y));
  Matrix3x4 m;
  cvmmath::SetAxis(m, 0, x);
  cvmmath::SetAxis(m, 1, y);
  cvmmath::SetAxis(m, 2, z);
  cvmmath::SetTranslation(m, a);
  return m;
}

// One backward and forward pass over the chain root - middle - end.
void IK_PlaceJoint(const Vector3& root, Vector3& middle, Vector3& end, float l1, float l2,
                   const Vector3& target) {
  // The order matters: the last two steps restore l1 and l2 exactly, so bone lengths hold even
  // when the target is out of reach. With root 0, middle 1, both lengths 1 and the target at 3 on
  // one line, middle goes to 2 and back to 1, and end stops at 2.
  end = target;
  middle = end + cvmmath::Normalised(middle - end) * l2;
  middle = root + cvmmath::Normalised(middle - root) * l1;
  end = middle + cvmmath::Normalised(end - middle) * l2;
}

void KeyBetween(const CAnimation::sKey& a, const CAnimation::sKey& b, float w, CAnimation::sKey& out) {
  // The blend works in place, so out starts as a copy of a. It must not be the same object as b,
  // which would be overwritten before it is read.
  out = a;
  Animation_BlendKey(out, b, w);
}
}  // namespace

// ---------------------------------------------------------------- keys

void Animation_KeyToMatrix(const CAnimation::sKey& key, Matrix3x4& out) {
  Quaternion::ToMatrix(key.rotation, out);
  const float s[3] = {key.scale.x, key.scale.y, key.scale.z};
  // Each column gets its own factor, so scale acts along the node's own axes before the rotation.
  // Column 3, the translation, is left out of the loop and is therefore not scaled.
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) out.m[row * 4 + c] *= s[c];
  cvmmath::SetTranslation(out, key.position);
}

// Expects a matrix of rotation, scale and translation only. Column lengths can't be negative, so a
// mirrored matrix would not come back the same.
void Animation_MatrixToKey(const Matrix3x4& m, CAnimation::sKey& out) {
  // The scale is what KeyToMatrix puts on the columns; the rotation is taken
  // from the unscaled columns so that the round trip holds.
  Matrix3x4 r = m;
  // Writes x, y and z through one pointer, which relies on the three floats of Vector3 lying side
  // by side.
  float* s = &out.scale.x;
  for (int c = 0; c < 3; ++c) {
    const Vector3 axis = cvmmath::Axis(m, c);
    s[c] = axis.Length();
    // A column of length zero has no direction and is left as it is, which avoids a division by
    // zero.
    if (s[c] > 0.0f) cvmmath::SetAxis(r, c, axis * (1.0f / s[c]));
  }
  Quaternion q = Quaternion::FromMatrix(r);
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // A degenerate matrix can give a zero or non-finite quaternion; the default rotation is used
  // then, so that no NaN gets into the poses.
  if (len > 0.0f && std::isfinite(len))
    q = Quaternion(q.x / len, q.y / len, q.z / len, q.w / len);
  else
    q = Quaternion();
  out.rotation = q;
  out.position = cvmmath::Translation(m);
}

// A t of 0 keeps inOut and 1 gives the other key. Position and scale are linear and not clamped
// here: from 2 towards 6 at 0.25 gives 3.
void Animation_BlendKey(CAnimation::sKey& inOut, const CAnimation::sKey& to, float t) {
  inOut.rotation = Quaternion::Slerp(inOut.rotation, to.rotation, t);
  inOut.position += (to.position - inOut.position) * t;
  inOut.scale += (to.scale - inOut.scale) * t;
}

// ---------------------------------------------------------------- CAnimation

void CAnimation::CopyFrameKeys(const CAnimation* animation, sKey* outKeys, uint32_t frame) {
  // outKeys needs room for nodeCount keys. Without keys it is left untouched; with them frameCount
  // is at least 1, so the subtraction below can't wrap.
  if (!animation || !animation->HasKeys() || !outKeys) return;
  if (frame >= animation->frameCount) frame = animation->frameCount - 1;
  for (uint32_t k = 0; k < animation->nodeCount; ++k) outKeys[k] = animation->Key(k, frame);
}

// Rewrites the keys in place, so every user of this CAnimation sees the relative ones. The flag is
// set even when there are no keys.
void CAnimation::MakeAdditive(CAnimation* animation) {
  if (!animation || animation->additiveConverted) return;
  animation->additiveConverted = true;
  if (!animation->HasKeys()) return;
  const uint32_t frames = animation->frameCount;
  for (uint32_t k = 0; k < animation->nodeCount; ++k) {
    // The product is widened to 64 bits before it is added to the pointer, so a large node and
    // frame count can't wrap it.
    sKey* keys = animation->keys + uint64_t(k) * frames;
    const Quaternion inv0 = Conjugate(keys[0].rotation);
    const Vector3 p0 = keys[0].position;
    for (uint32_t f = 1; f < frames; ++f) {
      // The difference stands on the left of the first key's inverse, matching Animate, which
      // multiplies it onto the left of the current rotation. Positions 5, 7, 4 become 0, 2, -1.
      // Scale is dropped, and the additive branch of Animate doesn't read it.
      keys[f].rotation = cvmmath::Hamilton(keys[f].rotation, inv0);
      keys[f].position = keys[f].position - p0;
      keys[f].scale = Vector3(1.0f, 1.0f, 1.0f);
    }
    // Frame 0 becomes the neutral key, so the layer changes nothing there. Its old values were
    // copied to inv0 and p0 before the loop.
    keys[0].rotation = Quaternion();
    keys[0].position = Vector3();
    keys[0].scale = Vector3(1.0f, 1.0f, 1.0f);
  }
}

void CAnimation::SampleNode(const CAnimation* animation, const sAnimation* description, float timeMs,
                            float durationMs, Matrix3x4& out) {
  // Set first, so that each early return leaves a default matrix in out.
  out = Matrix3x4();
  if (!animation || !animation->HasKeys() || !description) return;
  uint32_t first = 0, end = 0;
  // The range is half open and must hold at least one frame, or the unsigned subtraction below
  // wraps. Frames 10 to 20 give last = 9, meaning ten keys with nine intervals.
  description->GetFrameRange(animation->frameCount, first, end);
  const uint32_t last = end - first - 1;
  const float duration = (durationMs > 0.0f && std::isfinite(durationMs))
                             ? durationMs
                             : static_cast<float>(last) * animation->msPerFrame;
  sKey key = animation->Key(0, first);
  if (last > 0 && duration > 0.0f && std::isfinite(duration)) {
    const float frameTime = duration / static_cast<float>(last);
    float t = timeMs * description->speed;
    // Backward play starts from the end: with speed -1 and a duration of 900, time 100 samples
    // 800.
    if (description->speed < 0.0f) t += duration;
    if (!std::isfinite(t)) t = 0.0f;
    // Stops a hundredth of a frame before the end, so the blend still lies between the last two
    // keys. With duration 900 and last 9 a frame takes 100 and latest is 899; time 899.5 becomes
    // 899, giving key 8 blended 0.99 towards key 9.
    const float latest = duration - 0.01f * frameTime;
    if (t >= 0.0f && t < duration) {
      if (t > latest) t = latest;
      const float f = t / frameTime;
      float fi = std::floor(f);
      if (fi > static_cast<float>(last)) fi = static_cast<float>(last);
      const uint32_t i = static_cast<uint32_t>(fi);
      const uint32_t next = i + 1 > last ? last : i + 1;
      KeyBetween(animation->Key(0, first + i), animation->Key(0, first + next), f - fi, key);
    } else {
      // Outside the duration one key is taken without blending: the first one before the start,
      // and past the end the one in which latest falls, key 8 in the example above.
      t = t < 0.0f ? 0.0f : latest;
      float fi = std::floor(t / frameTime);
      if (!(fi >= 0.0f)) fi = 0.0f;
      if (fi > static_cast<float>(last)) fi = static_cast<float>(last);
      key = animation->Key(0, first + static_cast<uint32_t>(fi));
    }
  }
  Animation_KeyToMatrix(key, out);
}

// ---------------------------------------------------------------- CSkeleton

void CSkeleton::sNode::UpdateWorld() { world = Matrix3x4::Multiply(parent->world, local); }

CSkeleton::CSkeleton() {
  trackCache.Reserve(kTrackRoom);
  blendList.Reserve(kBlendRoom);
}

CSkeleton::~CSkeleton() {
  // The tracks made by GetTrack belong to trackCache, so pointers to them must not be used after
  // the skeleton is gone.
  for (CAnimationTrack* t : trackCache) delete t;
}

// Leaves out.parent alone. The caller has to settle parentIndex, set parent through ResolveParent
// and only then call UpdateWorld, which reads it.
void CSkeleton::InitNode(const CModelNode& modelNode, int32_t index, sNode& out) {
  out.name.Set(modelNode.name);
  out.index = index;
  out.parentIndex = modelNode.parent;
  out.local = modelNode.local;
  out.world = Matrix3x4();
  out.invBind = Matrix3x4::Inverse(modelNode.bind);
}

// Never gives null. With nodeCount 60, number 59 is nodes[59], 62 is extraNodes[2], and -1 or a
// number past the last extra node gives the identity node.
const CSkeleton::sNode* CSkeleton::ResolveParent(int32_t parent) const {
  if (parent >= 0 && parent < nodeCount) return &nodes[parent];
  if (parent >= nodeCount && parent - nodeCount < extraNodes.Count()) return &extraNodes[parent - nodeCount];
  return &g_SkeletonIdentityNode;
}

// Gives -1 for a pointer outside the nodes array, such as an extra node or the identity node.
int32_t CSkeleton::OwnIndexOf(const sNode* node) const {
  if (node < nodes || node >= nodes + nodeCount) return -1;
  return static_cast<int32_t>(node - nodes);
}

namespace {
// Bones then helpers, without a last "Particle View 001", before the cap.
int32_t OwnNodesOf(const CModel* model) {
  int32_t helpers = model->helperNodes.Count();
  if (helpers > 0 && std::strcmp(model->helperNodes[helpers - 1].name, kParticleView) == 0) --helpers;
  return model->boneNodes.Count() + helpers;
}

// A body's need for one animation's nodes (the context).
bool DrivesNoMoreThan(const CModel* model, const void* animation, char* why, size_t size) {
  const CAnimation* a = static_cast<const CAnimation*>(animation);
  const int32_t nodes = CSkeleton::NodeCountOf(model);
  // Compared as 64-bit signed values, so the unsigned node count of the file isn't mixed with a
  // signed int. A null animation asks for nothing and is accepted.
  if (!a || nodes >= static_cast<int64_t>(a->nodeCount)) return true;
  std::snprintf(why, size, "a body of %d nodes for an animation of %u", nodes, a->nodeCount);
  return false;
}
}  // namespace

// Must stay in step with the total in Init, since the model checks judge a body by this number
// before a skeleton is built from it.
int32_t CSkeleton::NodeCountOf(const CModel* model) {
  if (!model) return 0;
  const int32_t total = OwnNodesOf(model);
  return total < kMaxNodes ? total : kMaxNodes;
}

bool CSkeleton::CanAnimate(const CModel* model, const void* set, char* why, size_t size) {
  const CMesh* mesh = model ? model->mesh : nullptr;
  // A usable body needs a mesh with at least one skin stream and a bone to move it.
  if (!mesh || !(mesh->boneIndices || mesh->boneWeights) || model->boneNodes.Count() == 0) {
    std::snprintf(why, size, "a body without bones to animate");
    return false;
  }
  // Only a mod's body gives way, so only a mod's is held to the set: the
  // game's own loads no clip here (each loads when first played).
  if (!set || !ModFallback::IsFromMod(model->name.GetText())) return true;
  const int32_t nodes = NodeCountOf(model);
  for (const sAnimationSet::sEntry& entry : static_cast<const sAnimationSet*>(set)->entries) {
    const sAnimation* a = entry.animation;
    // Entries without a file and clips that come from a mod don't count against the body; neither
    // do clips that fail to load or have no keys.
    if (!a || !a->file.text || ModFallback::IsFromMod(a->file.text)) continue;
    const CModel* clip = CModelLibrary::LoadModel(a->file.text);
    if (!clip || !clip->animation || !clip->animation->HasKeys()) continue;
    if (nodes < static_cast<int64_t>(clip->animation->nodeCount)) {
      std::snprintf(why, size, "a body of %d nodes for the animation %s of %u", nodes, a->name.GetText(),
                    clip->animation->nodeCount);
      return false;
    }
  }
  return true;
}

void CSkeleton::Init(const CModel* model) {
  // Extra nodes are numbered from nodeCount on, so they can't outlive a change of that count.
  FreeExtraNodes();
  for (sNode& n : nodes) n = sNode();
  nodeCount = 0;
  fadeWeight = 0.0f;
  body = sHashedString();
  bodyFromMod = false;
  if (!model) return;
  body.Assign(model->name);
  bodyFromMod = ModFallback::IsFromMod(model->name.GetText());
  const int32_t bones = model->boneNodes.Count();
  int32_t total = OwnNodesOf(model);
  if (total > kMaxNodes) {
    g_Logger.Printf("[Error] CSkeleton::Init(%s) - %d nodes, only the first %d are kept\n",
                    model->name.GetText(), total, kMaxNodes);
    total = kMaxNodes;
  }
  // Has to be set before the loop, because ResolveParent measures parent numbers against it.
  nodeCount = total;
  for (int32_t i = 0; i < total; ++i) {
    // Bones take the first numbers and helpers follow: with 50 bones, node 51 is helperNodes[1].
    const CModelNode& mn = i < bones ? model->boneNodes[i] : model->helperNodes[i - bones];
    sNode& n = nodes[i];
    InitNode(mn, i, n);
    if (n.parentIndex < -1 || n.parentIndex >= total) {
      g_Logger.Printf(
          "[Warning] CSkeleton::Init(%s) - node %s has parent %d outside the skeleton, made a root\n",
          model->name.GetText(), n.name.name, n.parentIndex);
      n.parentIndex = -1;
    }
    n.parent = ResolveParent(n.parentIndex);
    // Nodes are handled in order, so a parent should stand before its children; the world of a
    // later one isn't computed yet at this point.
    n.UpdateWorld();
  }
  for (int32_t i = 0; i < total; ++i) {
    // Both poses start as the rest pose, so nodes that no track drives keep it, and a fade has
    // valid keys to blend with.
    Animation_MatrixToKey(nodes[i].local, pose[i]);
    savedPose[i] = pose[i];
    // invBind takes a vertex from the bind pose into the node's space and world takes it out
    // again, so a node standing in its bind pose leaves vertices where they are.
    skinMatrices[i] = Matrix3x4::Multiply(nodes[i].world, nodes[i].invBind);
  }
}

void CSkeleton::SetParent(int32_t node, int32_t parent) {
  sNode* n = GetNode(node);
  if (!n) return;
  // The number is kept even if nothing has it yet; the pointer is then the identity node. Only
  // this node's world is refreshed, and its children follow at the next UpdateWorldMatrices.
  n->parentIndex = parent;
  n->parent = ResolveParent(parent);
  n->UpdateWorld();
}

int32_t CSkeleton::AttachModel(const CModel* model, int32_t attachNode) {
  if (!model) return -1;
  const int32_t helpers = model->helperNodes.Count();
  // The mesh node is the last candidate, at index helpers, which is how it is recognised below.
  const int32_t candidates = helpers + (model->mesh ? 1 : 0);
  const int32_t first = extraNodes.Count();
  // Makes room for every candidate at once, so the array doesn't move while the loop fills it.
  extraNodes.Resize(first + candidates);

  // The attached model's bones are taken to be the skeleton's own bones.
  int32_t remap[kRemapSize];
  for (int32_t i = 0; i < kRemapSize; ++i) remap[i] = i < model->boneNodes.Count() ? i : -1;
  bool done[256 + 1] = {};
  int32_t next = first;
  int32_t meshNumber = -1;
  // A child may be listed before its parent, so sweeps repeat until one places nothing. With
  // nodeCount 60 and no extra nodes yet, node 71 under 70 listed first is passed over; 70 becomes
  // number 60, the second sweep makes 71 number 61, and the third ends the loop.
  for (bool progress = true; progress;) {
    progress = false;
    for (int32_t c = 0; c < candidates; ++c) {
      if (done[c]) continue;
      const CModelNode& mn = c < helpers ? model->helperNodes[c] : model->mesh->node;
      // Numbers outside the table, and those already taken by a bone or an earlier node, are
      // dropped; the first holder of a number wins.
      if (mn.number >= uint32_t(kRemapSize) || remap[mn.number] != -1) {
        done[c] = true;  // can never be placed
        continue;
      }
      const int32_t p = mn.parent;
      if (p != -1 && (p < 0 || p >= kRemapSize || remap[p] == -1)) continue;  // parent not placed yet
      const int32_t number = nodeCount + next;
      sNode& en = extraNodes[next++];
      InitNode(mn, number, en);
      // Roots of the attached model hang on attachNode; the others follow their parent's new
      // number.
      en.parentIndex = p == -1 ? attachNode : remap[p];
      remap[mn.number] = number;
      done[c] = true;
      progress = true;
      if (c == helpers) meshNumber = number;
    }
  }
  extraNodes.Resize(next);  // slots of nodes that were never placed are dropped

  // Growing moved the extra nodes: every pointer into them is resolved again.
  for (int32_t i = 0; i < nodeCount; ++i)
    if (nodes[i].parentIndex >= nodeCount) nodes[i].parent = ResolveParent(nodes[i].parentIndex);
  for (sNode& en : extraNodes) {
    en.parent = ResolveParent(en.parentIndex);
    en.UpdateWorld();
  }

  if (!model->mesh) return -1;
  if (meshNumber >= 0) return meshNumber;
  // The mesh node wasn't placed, for instance because it shares its number with a bone, so a node
  // with the same name stands in for it.
  const sNode* found = FindNodeByHash(Utils::HashName(model->mesh->node.name));
  return found ? found->index : -1;
}

// Own nodes that hung on an extra node get the identity node instead of a dangling pointer. Their
// parentIndex stays, so a later AttachModel that fills that number connects them again.
void CSkeleton::FreeExtraNodes() {
  extraNodes.Free();
  for (int32_t i = 0; i < nodeCount; ++i)
    if (nodes[i].parentIndex >= nodeCount) nodes[i].parent = &g_SkeletonIdentityNode;
}

CSkeleton::sNode* CSkeleton::FindNodeByHash(uint32_t hash) {
  return const_cast<sNode*>(static_cast<const CSkeleton*>(this)->FindNodeByHash(hash));
}

const CSkeleton::sNode* CSkeleton::FindNodeByHash(uint32_t hash) const {
  if (hash == 0) return nullptr;
  // Extra nodes are searched first, so an attached node hides an own node with the same name. A
  // hash of 0 matches nothing.
  for (const sNode& n : extraNodes)
    if (n.name.hash == hash) return &n;
  for (int32_t i = 0; i < nodeCount; ++i)
    if (nodes[i].name.hash == hash) return &nodes[i];
  return nullptr;
}

// Walks by number, own nodes before extra ones, unlike FindNodeByHash. Calling it again with the
// found number plus one gives the next node of the same name.
CSkeleton::sNode* CSkeleton::FindNodeFrom(int32_t first, uint32_t hash) {
  if (hash == 0 || first < 0) return nullptr;
  for (int32_t i = first; i < GetTotalNodeCount(); ++i) {
    sNode* node = GetNode(i);
    if (node && node->name.hash == hash) return node;
  }
  return nullptr;
}

CSkeleton::sNode* CSkeleton::GetNode(int32_t number) {
  return const_cast<sNode*>(static_cast<const CSkeleton*>(this)->GetNode(number));
}

const CSkeleton::sNode* CSkeleton::GetNode(int32_t number) const {
  if (number >= 0 && number < nodeCount) return &nodes[number];
  if (number >= nodeCount && number - nodeCount < extraNodes.Count()) return &extraNodes[number - nodeCount];
  return nullptr;
}

// Tracks are matched by the hash of the animation's name alone. A cached track comes back as it
// was left, with its time and weight, and isn't rewound here.
CAnimationTrack* CSkeleton::GetTrack(const sAnimation* animation) {
  if (!animation) return nullptr;
  for (CAnimationTrack* t : trackCache)
    if (t->name.hash == animation->name.hash) return t;
  CAnimationTrack* track = new CAnimationTrack;
  track->Init(animation, nodes, nodeCount, this);
  trackCache.Add(track);
  return track;
}

// Freezes the current pose, so call it before the Animate that first shows the new tracks. The
// weight is the share of the old pose, and speed is how much of it goes per millisecond: weight 1
// at speed 0.005 fades in 200 ms.
void CSkeleton::StartCrossFade(float weight, float speed) {
  std::memcpy(static_cast<void*>(savedPose), pose, sizeof(pose));
  fadeWeight = weight;
  fadeSpeed = speed;
}

void CSkeleton::Animate(float dtMs) {
  if (!std::isfinite(dtMs)) dtMs = 0.0f;
  int32_t additiveCount = 0;
  for (CAnimationTrack* t : blendList) {
    t->Advance(dtMs);
    if (t->additive) ++additiveCount;
  }
  const int32_t playing = blendList.Count();
  // With nothing playing, the pose, the local matrices and a running fade stay as they are.
  if (playing == 0) return;
  // With one base track and only additive layers over it, masks play no part.
  const bool singleBase = playing == additiveCount + 1;

  for (int32_t k = 0; k < playing; ++k) {
    const CAnimationTrack* t = blendList[k];
    const CAnimationTrack* prev = k > 0 ? blendList[k - 1] : nullptr;
    if (t->additive) {
      const float w = t->weight;
      const int32_t n = t->animNodeCount < nodeCount ? t->animNodeCount : nodeCount;
      for (int32_t i = 0; i < n; ++i) {
        CAnimation::sKey& p = pose[i];
        // The layer's rotation is applied on top of the current one and then weighted by the
        // track's own weight; position adds its share, so an offset of 2 at weight 0.5 adds 1.
        // Scale is untouched.
        const Quaternion layered = cvmmath::Hamilton(t->pose[i].rotation, p.rotation);
        p.rotation = Quaternion::Slerp(p.rotation, layered, w);
        p.position += t->pose[i].position * w;
      }
      continue;
    }
    // A base track's share comes from the weight of the entry before it, not from its own. With
    // 0.25 there, the pose moves a quarter of the way to this track; the first entry, and one
    // after a weight of exactly 1, replace the pose outright.
    const bool blend = prev && prev->weight != 1.0f;
    const float blendWeight = prev ? prev->weight : 1.0f;
    const CModel::sMaskNode* mask = t->mask;
    uint32_t maskCount = t->maskCount;
    bool invert = t->maskInvert;
    if (singleBase) {
      mask = nullptr;
    } else if (prev && prev->mask) {
      // The previous entry's mask is turned round, so this track fills the nodes that mask left
      // out. It takes precedence over the track's own mask.
      mask = prev->mask;
      maskCount = prev->maskCount;
      invert = !prev->maskInvert;
    }
    const int32_t n = t->poseCount < nodeCount ? t->poseCount : nodeCount;
    for (int32_t i = 0; i < n; ++i) {
      if (mask && !CAnimationTrack::MaskSelects(mask, maskCount, invert, i)) continue;
      if (blend)
        Animation_BlendKey(pose[i], t->pose[i], blendWeight);
      else
        pose[i] = t->pose[i];
    }
  }

  if (fadeWeight > 0.0f) {
    // The weight drops before it is used: from 1 at speed 0.005, a step of 20 ms leaves 0.9, so
    // the result is nine tenths saved pose. The negated test below also turns a NaN into 0.
    fadeWeight -= dtMs * fadeSpeed;
    if (!(fadeWeight > 0.0f)) fadeWeight = 0.0f;
    for (int32_t i = 0; i < nodeCount; ++i) Animation_BlendKey(pose[i], savedPose[i], fadeWeight);
  }

  for (int32_t i = 0; i < nodeCount; ++i) Animation_KeyToMatrix(pose[i], nodes[i].local);
}

// A negative last updates everything. Otherwise only the own nodes up to and including last get
// new world matrices, without the hand, the skin matrices or the extra nodes.
void CSkeleton::UpdateWorldMatrices(int32_t last) {
  const bool all = last < 0;
  const int32_t end = (all || last >= nodeCount) ? nodeCount : last + 1;
  for (int32_t i = 0; i < end; ++i) nodes[i].UpdateWorld();
  if (!all) return;
  // Must run before the skin matrices and the extra nodes are computed, as both depend on the
  // arm's world matrices it changes.
  ApplyHandIK();
  for (int32_t i = 0; i < nodeCount; ++i)
    skinMatrices[i] = Matrix3x4::Multiply(nodes[i].world, nodes[i].invBind);
  for (sNode& en : extraNodes) en.UpdateWorld();
}

void CSkeleton::ApplyHandIK() {
  const CAnimationTrack* drive = nullptr;
  // The last track in the list that isn't additive decides whether and how the hand is held.
  for (int32_t k = blendList.Count() - 1; k >= 0; --k) {
    if (!blendList[k]->additive) {
      drive = blendList[k];
      break;
    }
  }
  if (!drive || !(drive->ikType & ANIMIK_GUN_TWO_HANDED)) return;
  const sNode* grip = FindNodeByHash(kHashIKHandL);
  const sNode* handFound = FindNodeByHash(kHashLeftHand);
  if (!grip || !handFound) return;
  // The IK writes the hand, forearm and upper arm: all three must be own
  // nodes (never the identity node).
  const int32_t h = OwnIndexOf(handFound);
  const int32_t f = h >= 0 ? OwnIndexOf(nodes[h].parent) : -1;
  const int32_t u = f >= 0 ? OwnIndexOf(nodes[f].parent) : -1;
  if (u < 0) return;
  sNode& hand = nodes[h];
  sNode& forearm = nodes[f];
  sNode& upper = nodes[u];
  const Vector3 clavicle = cvmmath::Translation(upper.parent->world);

  const Vector3 s = cvmmath::Translation(upper.world);
  const Vector3 e = cvmmath::Translation(forearm.world);
  const Vector3 hp = cvmmath::Translation(hand.world);
  const Vector3 g = cvmmath::Translation(grip->world);
  // Bone lengths are measured from the animated pose, so the arm isn't stretched by the passes
  // below.
  const float l1 = (s - e).Length();
  const float l2 = (e - hp).Length();
  // The elbow's starting point, shifted along the forearm's y axis; it settles to which side the
  // arm bends.
  const Vector3 pole = e + cvmmath::Axis(forearm.world, 1) * drive->elbowHeightAdjust;
  const Vector3 target = g + cvmmath::Normalised(pole - g) * kWristOffset;

  Vector3 elbow = pole, wrist = hp;
  for (int pass = 0; pass < kIKPasses; ++pass) IK_PlaceJoint(s, elbow, wrist, l1, l2, target);

  // Only world matrices are written. The locals keep the animated arm, so a later UpdateWorld on
  // these nodes undoes the result and it has to be made anew with each full update.
  upper.world = IK_BuildBasis(s, elbow, clavicle);
  forearm.world = IK_BuildBasis(elbow, wrist, s);
  const Vector3 x = cvmmath::Normalised(g - wrist);
  const Vector3 y = cvmmath::Axis(grip->world, 1);
  cvmmath::SetAxis(hand.world, 0, x);
  cvmmath::SetAxis(hand.world, 1, y);
  cvmmath::SetAxis(hand.world, 2, cvmmath::Normalised(Cross(x, y)));
  cvmmath::SetTranslation(hand.world, target);
  // Lets the fingers follow the hand. The upper arm and forearm must be numbered below the hand,
  // or this loop would rebuild them from their locals.
  for (int32_t i = h + 1; i < nodeCount; ++i) nodes[i].UpdateWorld();
}

// The arrays are shared by all skeletons, so two uses must not overlap. They hold at least
// kMaxNodes entries, to spare most calls a resize.
void CSkeleton::ReservePoseScratch(int32_t n) {
  if (n < kMaxNodes) n = kMaxNodes;
  s_ScratchPose.Resize(n);
  s_ScratchWorld.Resize(n);
}

void CSkeleton::FreePoseScratch() {
  s_ScratchPose.Free();
  s_ScratchWorld.Free();
}

void CSkeleton::GetEndPoseBounds(Vector3& outMin, Vector3& outMax) const {
  // The outputs are written only when exactly one track is listed and it has keys; otherwise they
  // keep the caller's values.
  if (blendList.Count() != 1) return;
  const CAnimationTrack* t = blendList[0];
  const CAnimation* anim = t->animation;
  if (!anim || !anim->HasKeys() || t->frameCount == 0) return;
  // The end pose depends on direction: start 10 with 20 frames ends at frame 29 when played
  // forward and at 10 otherwise.
  const uint32_t frame = t->speed > 0.0f ? t->startFrame + t->frameCount - 1 : t->startFrame;
  const int32_t count = static_cast<int32_t>(anim->nodeCount);
  if (s_ScratchPose.Count() < count) ReservePoseScratch(count);
  CAnimation::CopyFrameKeys(anim, s_ScratchPose.Data(), frame);
  Vector3 lo, hi;
  for (int32_t i = 0; i < count; ++i) {
    Matrix3x4 local;
    Animation_KeyToMatrix(s_ScratchPose[i], local);
    const int32_t p = i < nodeCount ? nodes[i].parentIndex : -1;
    // A parent's matrix is ready only if its number is lower. Any other node, including those the
    // skeleton doesn't have, is taken as a root. The box encloses node origins, not the mesh.
    s_ScratchWorld[i] = (p >= 0 && p < i) ? Matrix3x4::Multiply(s_ScratchWorld[p], local) : local;
    const Vector3 pos = cvmmath::Translation(s_ScratchWorld[i]);
    if (i == 0) {
      lo = hi = pos;
      continue;
    }
    for (int a = 0; a < 3; ++a) {
      if (pos[a] < lo[a]) lo[a] = pos[a];
      if (pos[a] > hi[a]) hi[a] = pos[a];
    }
  }
  outMin = lo;
  outMax = hi;
}

// ---------------------------------------------------------------- CAnimationTrack

bool CAnimationTrack::MaskSelects(const CModel::sMaskNode* mask, uint32_t maskCount, bool invert, int32_t i) {
  // Nodes past the end of the list count as 0, so only an inverted mask selects them. A value
  // other than 0 or 1 is selected neither way.
  const uint32_t value = (mask && i >= 0 && uint32_t(i) < maskCount) ? mask[i].inMask : 0u;
  return invert ? value == 0 : value == 1;
}

namespace {
// An animation's need of its model (the context: the skeleton's own node
// count): keys, for no more nodes than the skeleton has.
bool FitsSkeleton(const CModel* model, const void* skeletonNodes, char* why, size_t size) {
  const int32_t nodes = *static_cast<const int32_t*>(skeletonNodes);
  // Comes first because the lines below read model->animation.
  if (!CModelLibrary::HasKeys(model, nullptr, why, size)) return false;
  if (nodes >= static_cast<int64_t>(model->animation->nodeCount)) return true;
  std::snprintf(why, size, "an animation of %u nodes for a skeleton of %d", model->animation->nodeCount, nodes);
  return false;
}

bool HasNodeMask(const CModel* model, const void*, char* why, size_t size) {
  if (model->nodeList) return true;
  std::snprintf(why, size, "no node mask");
  return false;
}

constexpr char kTrackReader[] = "CAnimationTrack::Init()";
}  // namespace

void CAnimationTrack::Init(const sAnimation* description, const CSkeleton::sNode* nodes, int32_t nodeCount,
                          const CSkeleton* owner) {
  // Everything is reset before the first return, so a track without a description is empty rather
  // than half old.
  delete[] pose;
  pose = nullptr;
  poseCount = 0;
  animation = nullptr;
  animNodeCount = 0;
  mask = nullptr;
  maskCount = 0;
  time = duration = msPerFrame = 0.0f;
  startFrame = frameCount = 0;
  ended = false;
  if (!description) return;
  name = description->name;

  CModel* model = CModelLibrary::LoadModelFor(description->file, kTrackReader, FitsSkeleton, &nodeCount);
  if (model && model->animation && model->animation->HasKeys()) {
    if ((description->flags & ANIMFLAG_ADDITIVE) && !model->animation->additiveConverted)
      CAnimation::MakeAdditive(model->animation);
    animation = model->animation;
  }
  if (description->mask.hash) {
    const CModel* maskModel = CModelLibrary::LoadModelFor(description->mask, kTrackReader, HasNodeMask);
    if (maskModel && maskModel->nodeList) {
      mask = maskModel->nodeList;
      maskCount = maskModel->nodeListCount;
    }
  }

  maskInvert = (description->flags & ANIMFLAG_MASK_INVERT) != 0;
  inPlace = (description->flags & ANIMFLAG_IN_PLACE) != 0;
  interpolate = (description->flags & ANIMFLAG_INTERPOLATE) != 0;
  loop = (description->flags & ANIMFLAG_LOOP) != 0;
  additive = (description->flags & ANIMFLAG_ADDITIVE) != 0;
  speed = description->speed;
  ikType = description->ikType;
  elbowHeightAdjust = description->elbowHeightAdjust;
  eventFrame = description->eventFrame;
  weight = 1.0f;
  if (animation) {
    uint32_t end = 0;
    description->GetFrameRange(animation->frameCount, startFrame, end);
    frameCount = end - startFrame;
    msPerFrame = animation->msPerFrame;
    // Time runs over the gaps between frames: 31 frames of 33 ms last 990 ms, and a single frame
    // lasts 0.
    duration = static_cast<float>(frameCount - 1) * msPerFrame;
  }

  uint32_t spread = description->startFrameRandomOffset;
  // Keeps the random start within the clip. Random_Index gets at least 1, and without frames
  // msPerFrame is 0, so the time is 0 as well.
  if (frameCount > 0 && spread > frameCount - 1) spread = frameCount - 1;
  if (frameCount == 0) spread = 0;
  time = static_cast<float>(Random_Index(spread > 1 ? spread : 1)) * msPerFrame;

  if (animation && nodeCount < static_cast<int32_t>(animation->nodeCount)) {
    if (owner && owner->bodyFromMod) {
      // The game's own animation on a mod's body: the body is at fault. This
      // skeleton plays what it can; the bodies to come are the file below it.
      if (owner->body.text) CModelLibrary::FindModelFor(owner->body.text, kTrackReader, DrivesNoMoreThan, animation);
    } else {
      char text[160];
      std::snprintf(text, sizeof(text), "Skeleton and animation nodes don't match. Skeleton has %d, anim %d",
                    nodeCount, static_cast<int32_t>(animation->nodeCount));
      g_Logger.Printf("[Error] %s\n", text);
      OS_ERRORBOX(text);
    }
  }

  poseCount = nodeCount > 0 ? (nodeCount < CSkeleton::kMaxNodes ? nodeCount : CSkeleton::kMaxNodes) : 0;
  if (poseCount > 0) pose = new CAnimation::sKey[poseCount];
  // Starts from the nodes' current locals. Animate copies all poseCount entries, so with 60 nodes
  // and a clip of 40, entries 40 to 59 keep these values instead of garbage.
  for (int32_t i = 0; i < poseCount; ++i) Animation_MatrixToKey(nodes[i].local, pose[i]);
  if (animation) {
    const int32_t k = static_cast<int32_t>(animation->nodeCount);
    animNodeCount = k < poseCount ? k : poseCount;
  }
}

void CAnimationTrack::Advance(float dtMs) {
  // A finished track holds its last pose until SetDuration clears the flag.
  if (ended) return;
  if (!std::isfinite(dtMs)) dtMs = 0.0f;
  time += dtMs * speed;
  ended = time >= duration || time < 0.0f;
  if (ended) {
    if (!loop) {
      if (time < 0.0f) time = 0.0f;
      if (time > duration) time = duration;
    } else {
      // fmod keeps the sign, so backward play needs the added duration: with 900, a time of 950
      // becomes 50 and -50 becomes 850.
      time = duration > 0.0f ? std::fmod(time, duration) : 0.0f;
      if (time < 0.0f) time += duration;
      ended = false;
    }
  }
  if (!std::isfinite(time)) time = 0.0f;
  // Time and the ended flag have already moved on, so a track without keys still runs out; only
  // its pose stays.
  if (!animation || animNodeCount == 0 || frameCount == 0) return;

  const uint32_t lastFrame = frameCount - 1;
  float f = msPerFrame > 0.0f ? time / msPerFrame : 0.0f;
  if (!(f >= 0.0f)) f = 0.0f;
  float fi = std::floor(f);
  if (fi > static_cast<float>(lastFrame)) fi = static_cast<float>(lastFrame);
  uint32_t i = static_cast<uint32_t>(fi);
  // A track that ended rests exactly on its first or last frame.
  if (ended) i = time >= duration && duration > 0.0f ? lastFrame : 0;

  const uint32_t a = startFrame + i;
  if (!ended && interpolate && frameCount > 1) {
    uint32_t next = i + 1;
    // A loop blends its last frame into its first, while other tracks hold the last.
    if (next > lastFrame) next = loop ? next % frameCount : lastFrame;
    const uint32_t b = startFrame + next;
    float w = f - fi;
    if (w < 0.0f) w = 0.0f;
    if (w > 1.0f) w = 1.0f;
    for (int32_t n = 0; n < animNodeCount; ++n)
      KeyBetween(animation->Key(n, a), animation->Key(n, b), w, pose[n]);
  } else {
    for (int32_t n = 0; n < animNodeCount; ++n) pose[n] = animation->Key(n, a);
  }
  if (inPlace) {
    // Removes the horizontal travel of node 0 but keeps its height.
    pose[0].position.x = 0.0f;
    pose[0].position.z = 0.0f;
  }
}

// Stretches the clip and rewinds it: 31 frames over 600 ms give 20 ms per frame. An unusable value
// keeps the old length but still rewinds. Advance goes on applying speed, so at speed 2 the 600 ms
// pass in 300.
void CAnimationTrack::SetDuration(float ms) {
  ended = false;
  if (ms > 0.0f && std::isfinite(ms)) {
    duration = ms;
    msPerFrame = frameCount > 1 ? ms / static_cast<float>(frameCount - 1) : ms;
  }
  // Forward tracks restart at 0, the others at the end, from where they run down.
  time = speed > 0.0f ? 0.0f : duration;
}
