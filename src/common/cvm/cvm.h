#pragma once
// Models in the engine's ".cvm" format: named nodes (bones and helpers), an
// optional mesh with its vertex streams, skin and collision shapes, optional
// animation keys and an optional node mask list. CLoader reads one file; the
// cache (modellibrary.h) owns every loaded model.
#include <cstddef>
#include <cstdint>

#include "common/collisionshape.h"
#include "core/array.h"
#include "core/maths.h"
#include "core/utils.h"

class File;
struct sAnimation;

// A named node of a model file. On disk 184 bytes: name 0, number 48,
// parent 52, local 56, 16 unread bytes, bind 120, 16 unread bytes.
struct CModelNode {
  static constexpr int kFileSize = 184;
  static constexpr int kNameSize = 48;

  char name[kNameSize] = {};  // always NUL-terminated in memory
  uint32_t number = 0;        // the exporter's numbering
  int32_t parent = -1;        // parent's number, -1 for none
  Matrix3x4 local;            // relative to the parent
  Matrix3x4 bind;             // world transform of the bind pose
};

// Vertex streams, skin and collision shapes of a model. Streams are new[]
// storage owned by the mesh (freed by its model).
struct CMesh {
  CModelNode node;
  uint32_t vertexCount = 0;
  Vector3* positions = nullptr;
  Vector3* normals = nullptr;
  uint8_t* colors = nullptr;                   // 4 normalised bytes per vertex, or null
  Vector2* texCoords[2] = {nullptr, nullptr};  // the second is never filled from a file
  float* boneWeights = nullptr;                // 4 per vertex, or null
  uint8_t* boneIndices = nullptr;              // 4 per vertex (skeleton node numbers), or null
  uint32_t indexCount = 0;
  uint16_t* indices = nullptr;
  Vector3* triangleVectors = nullptr;  // one per triangle (indexCount / 3)
  uint32_t shapeCount = 0;
  CollisionShape* shapes = nullptr;
  Vector3 boundsMin;
  Vector3 boundsMax;
  float totalShapeVolume = 0.0f;

  // Empty streams and shapes; the node and the bounds are left as they are.
  void Clear();
  // Frees every stream, the hulls' data and the shapes, then Clear.
  void FreeStreams();
};

class CAnimation {
 public:
  // The transform key of files, track poses and skeleton poses (40 bytes).
  struct sKey {
    Quaternion rotation;
    Vector3 position;
    Vector3 scale{1.0f, 1.0f, 1.0f};
  };

  sKey* keys = nullptr;  // nodeCount x frameCount, node by node
  uint32_t nodeCount = 0;
  uint32_t frameCount = 0;
  float msPerFrame = 0.0f;
  bool additiveConverted = false;  // MakeAdditive ran on these keys

  CAnimation() = default;
  ~CAnimation() { delete[] keys; }
  CAnimation(const CAnimation&) = delete;
  CAnimation& operator=(const CAnimation&) = delete;

  bool HasKeys() const { return keys && nodeCount > 0 && frameCount > 0; }
  const sKey& Key(uint32_t node, uint32_t frame) const { return keys[node * frameCount + frame]; }

  // The keys of one frame for every node (the frame is clamped to the last).
  static void CopyFrameKeys(const CAnimation* animation, sKey* outKeys, uint32_t frame);
  // Every key after the first becomes relative to the first (additive layer).
  static void MakeAdditive(CAnimation* animation);
  // The transform of node 0 at a time (the server's root motion); defined
  // with the animation runtime.
  static void SampleNode(const CAnimation* animation, const sAnimation* description, float timeMs,
                         float durationMs, Matrix3x4& out);
};
static_assert(sizeof(CAnimation::sKey) == 40, "animation key is 40 bytes");

class CModel {
 public:
  // A node mask record (52 bytes on disk): record i stands for skeleton node i.
  struct sMaskNode {
    char name[48] = {};
    uint32_t inMask = 0;
  };

  sHashedString name;  // the path the model was loaded from
  CMesh* mesh = nullptr;
  Array<CModelNode> helperNodes;
  Array<CModelNode> boneNodes;
  CAnimation* animation = nullptr;
  sMaskNode* nodeList = nullptr;
  uint32_t nodeListCount = 0;

  CModel() = default;
  ~CModel();
  CModel(const CModel&) = delete;
  CModel& operator=(const CModel&) = delete;

  // The mesh node first, then the bones in order, then the helpers; null when none.
  const CModelNode* FindNode(const char* nodeName) const;
};
static_assert(sizeof(CModel::sMaskNode) == 52, "mask record is 52 bytes");

// Reads one ".cvm" file. Little-endian, field by field; every count is
// checked against the bytes left before anything is allocated.
class CLoader {
 public:
  static constexpr uint32_t kVersion = 101;
  // A model file larger than this is refused before it is read whole (the
  // game's largest is some 50 KB).
  static constexpr int32_t kMaxFileBytes = 64 << 20;

  CLoader() = default;
  ~CLoader();
  CLoader(const CLoader&) = delete;
  CLoader& operator=(const CLoader&) = delete;

  // A new model, or null: missing file or wrong magic silently, anything
  // else with an error line naming the file read. The head is read first,
  // and the rest only when the file is no larger than kMaxFileBytes.
  CModel* LoadModel(const char* path);
  // The same from bytes in memory; name becomes the model's name.
  CModel* LoadModelFromMemory(const char* name, const uint8_t* data, size_t size);
  // Why the last load gave null, in a few words ("" after a model).
  const char* Reason() const { return reason_; }

 private:
  void Close();
  bool ReadMesh(CModel* model);
  bool ReadCollisionShapes(CMesh* mesh);
  bool ReadAnimation(CModel* model, bool* stop);
  bool ReadNode(CModelNode& node);

  CModel* Parse(const char* name, const uint8_t* data, size_t size);
  void Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool Fail(const char* what);
  bool Need(uint64_t count, uint64_t elementSize, const char* what);
  bool U8(uint8_t& v);
  bool U16(uint16_t& v);
  bool U32(uint32_t& v);
  bool F32(float& v);
  bool Floats(float* out, uint64_t n);
  bool Vectors(Vector3* out, uint64_t n);
  bool Skip(uint64_t bytes);

  File* file_ = nullptr;
  uint8_t* buffer_ = nullptr;  // the file's bytes, owned
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t pos_ = 0;
  const char* path_ = "";
  char shown_[512] = {};  // the file its lines name: the one read, a mod's copy too
  char reason_[160] = {};
};
