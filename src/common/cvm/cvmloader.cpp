// The ".cvm" reader. The whole file is read into memory once, then parsed
// field by field with a bounds check before every read and every allocation,
// so a short or hostile file is refused instead of over-reading.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/cvm/cvm.h"
#include "core/filemanager.h"
#include "core/log.h"

namespace {
// Matched only against the last helper in ReadMesh; such a helper gets no skeleton node, so skin
// indices may not refer to it.
constexpr char kParticleView[] = "Particle View 001";
// Equals CSkeleton::kMaxNodes. The two must change together, because a bone index accepted here
// later picks one of the skeleton's own nodes.
constexpr uint32_t kMaxSkinNodes = 64;
// Smallest shape on disk: kind and transform.
constexpr uint64_t kShapeHeadSize = 4 + 16 * 4;
}  // namespace

// LoadModel nulls both pointers once it is done with them, so this only has work when a load was
// left part way.
CLoader::~CLoader() {
  delete file_;
  delete[] buffer_;
}

// Formats the reason into a fixed buffer, cutting long text. LoadModel and LoadModelFromMemory
// empty it first, so each load reports its own reason.
void CLoader::Refuse(const char* format, ...) {
  // The first refusal is the reason; what follows from it is not.
  if (reason_[0]) return;
  va_list args;
  va_start(args, format);
  vsnprintf(reason_, sizeof(reason_), format, args);
  va_end(args);
}

// Logs the problem and records it as the reason. The result is false so that a reader can return
// the call directly. The readers test before they advance, so for a short read the position is
// where the field begins.
bool CLoader::Fail(const char* what) {
  g_Logger.Printf("[Error] CLoader::LoadModel(%s) - %s at byte %llu of %llu\n", shown_, what,
                  static_cast<unsigned long long>(pos_), static_cast<unsigned long long>(size_));
  Refuse("%s at byte %llu of %llu", what, static_cast<unsigned long long>(pos_),
         static_cast<unsigned long long>(size_));
  return false;
}

// Tests that count elements fit in the bytes left, without advancing. The subtraction relies on
// pos_ staying at or below size_, which holds as long as every advance is checked first. A count
// of 0 passes. Callers run this before they allocate, so a damaged count cannot ask for more
// elements than the file could hold.
bool CLoader::Need(uint64_t count, uint64_t elementSize, const char* what) {
  // count < 2^32 and elementSize small: the product cannot overflow.
  if (count * elementSize <= size_ - pos_) return true;
  g_Logger.Printf(
      "[Error] CLoader::LoadModel(%s) - %s %llu needs more bytes than the %llu left at byte %llu\n", shown_,
      what, static_cast<unsigned long long>(count), static_cast<unsigned long long>(size_ - pos_),
      static_cast<unsigned long long>(pos_));
  Refuse("%s %llu needs more bytes than the %llu left", what, static_cast<unsigned long long>(count),
         static_cast<unsigned long long>(size_ - pos_));
  return false;
}

bool CLoader::U8(uint8_t& v) {
  if (size_ - pos_ < 1) return Fail("file ends early");
  v = data_[pos_++];
  return true;
}

// Little-endian whatever the host's byte order: bytes 34 12 (hex) give 0x1234.
bool CLoader::U16(uint16_t& v) {
  if (size_ - pos_ < 2) return Fail("file ends early");
  const uint8_t* p = data_ + pos_;
  v = static_cast<uint16_t>(p[0] | (p[1] << 8));
  pos_ += 2;
  return true;
}

bool CLoader::U32(uint32_t& v) {
  if (size_ - pos_ < 4) return Fail("file ends early");
  const uint8_t* p = data_ + pos_;
  // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
  // signed int.
  v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  pos_ += 4;
  return true;
}

// Copies the bit pattern unchanged, so NaN and infinity get through; a caller that minds must test
// for them, as ReadAnimation does for its timing.
bool CLoader::F32(float& v) {
  uint32_t bits;
  if (!U32(bits)) return false;
  std::memcpy(&v, &bits, 4);
  return true;
}

// One check covers the whole run, which is why the results of the single F32 calls can be ignored.
// On failure nothing has been read and out is untouched.
bool CLoader::Floats(float* out, uint64_t n) {
  if (!Need(n, 4, "float run")) return false;
  for (uint64_t i = 0; i < n; ++i) F32(out[i]);
  return true;
}

bool CLoader::Skip(uint64_t bytes) {
  if (size_ - pos_ < bytes) return Fail("file ends early");
  pos_ += bytes;
  return true;
}

// The check for a whole record stands in for checks on the fields, so kFileSize has to match the
// bytes consumed here: the name, two 32-bit numbers, and two matrices of 12 floats with 16 unused
// bytes after each.
bool CLoader::ReadNode(CModelNode& node) {
  if (!Need(1, CModelNode::kFileSize, "node record")) return false;
  std::memcpy(node.name, data_ + pos_, CModelNode::kNameSize);
  node.name[CModelNode::kNameSize - 1] = 0;  // a name without NUL is cut to 47 characters
  pos_ += CModelNode::kNameSize;
  uint32_t parent = 0;
  U32(node.number);
  U32(parent);
  // The cast turns a stored 0xFFFFFFFF into -1, the number of a node without a parent.
  node.parent = static_cast<int32_t>(parent);
  Floats(node.local.m, 12);
  Skip(16);
  Floats(node.bind.m, 12);
  Skip(16);
  return true;
}

bool CLoader::Vectors(Vector3* out, uint64_t n) {
  if (!Need(n, 12, "vector run")) return false;
  for (uint64_t i = 0; i < n; ++i) {
    F32(out[i].x);
    F32(out[i].y);
    F32(out[i].z);
  }
  return true;
}

// Returns a new model that the caller owns, or null with the reason recorded. The file is closed
// before parsing starts, and the buffer is freed after it, so what Parse keeps of the contents has
// to be a copy.
CModel* CLoader::LoadModel(const char* path) {
  path_ = path ? path : "";
  reason_[0] = 0;
  g_FileManager->ShownPath(path_, shown_);
  if (g_FileManager->DirectoryExists(path_)) {
    Refuse("a folder, not a file");
    return nullptr;
  }
  file_ = g_FileManager->OpenFile(path_, "rb");
  if (!file_) {
    // The existence test runs only after opening has failed, to tell a file that is there but
    // cannot be opened from one that is not there.
    Refuse("%s", g_FileManager->FileExists(path_) ? "cannot be opened" : "no such file");
    return nullptr;
  }
  const int32_t size = file_->GetSize();
  // The head first: a file of another kind is left before its bulk is read.
  uint8_t head[8];
  const int32_t headSize = size < int32_t(sizeof(head)) ? size : int32_t(sizeof(head));
  // The length test comes first, so a file under 3 bytes is refused without a read and the
  // comparison sees only bytes that were filled.
  if (headSize < 3 || file_->Read(head, headSize) != headSize || std::memcmp(head, "CVM", 3) != 0) {
    Close();
    Refuse("no model: it does not begin \"CVM\"");
    return nullptr;
  }
  if (size > kMaxFileBytes) {
    g_Logger.Printf("[Error] CLoader::LoadModel(%s) - %d bytes, more than the %d a model may have\n", shown_,
                    size, kMaxFileBytes);
    Refuse("%d bytes, more than the %d a model may have", size, kMaxFileBytes);
    Close();
    return nullptr;
  }
  buffer_ = new uint8_t[size];
  // The head has already been consumed from the file, so it is copied in and the next read goes on
  // behind it. With 100 bytes, 8 come from head and 92 are read.
  std::memcpy(buffer_, head, size_t(headSize));
  const int32_t got = headSize + file_->Read(buffer_ + headSize, size - headSize);
  Close();
  // Parse gets the count really read, not the file's size, so a read that stops short ends in a
  // bounds failure instead of parsing unfilled buffer bytes.
  CModel* model = Parse(path_, buffer_, static_cast<size_t>(got));
  delete[] buffer_;
  buffer_ = nullptr;
  return model;
}

void CLoader::Close() {
  delete file_;
  file_ = nullptr;
}

// Parses bytes the caller keeps owning; they need to stay valid only during the call. The name
// serves for messages and as the model's name.
CModel* CLoader::LoadModelFromMemory(const char* name, const uint8_t* data, size_t size) {
  reason_[0] = 0;
  snprintf(shown_, sizeof(shown_), "%s", name ? name : "");
  return Parse(name, data, size);
}

// Reads the sections in their fixed order: bones, helpers, mesh, animation, mask. No section
// stores its offset, so each must consume exactly its own bytes for the next to start in the right
// place.
CModel* CLoader::Parse(const char* name, const uint8_t* data, size_t size) {
  path_ = name ? name : "";
  data_ = data;
  // Null data counts as empty, so it fails the signature test below without being read.
  size_ = data ? size : 0;
  pos_ = 0;
  if (size_ < 3 || std::memcmp(data_, "CVM", 3) != 0) {
    Refuse("no model: it does not begin \"CVM\"");
    return nullptr;
  }
  pos_ = 3;
  uint8_t fourth;  // any value
  uint32_t version;
  if (!U8(fourth) || !U32(version)) return nullptr;
  if (version != kVersion) {
    Refuse("wrong file version %u, expected %u", version, kVersion);
    g_Logger.Printf("[Error] CLoader::LoadModel(%s) - wrong file version %u, expected %u\n", shown_, version,
                    kVersion);
    return nullptr;
  }

  // From here on failures go through ok instead of returning, so that the single exit below
  // deletes the half-filled model. Each part is attached to the model as soon as it is allocated
  // for the same reason.
  CModel* model = new CModel;
  model->name.Set(path_, true);
  bool ok = true;
  bool stop = false;

  uint8_t count = 0;
  ok = U8(count) && Need(count, CModelNode::kFileSize, "bone count");
  if (ok && count) {
    model->boneNodes.Resize(count);
    for (uint8_t i = 0; ok && i < count; ++i) ok = ReadNode(model->boneNodes[i]);
  }
  ok = ok && U8(count) && Need(count, CModelNode::kFileSize, "helper count");
  if (ok && count) {
    model->helperNodes.Resize(count);
    for (uint8_t i = 0; ok && i < count; ++i) ok = ReadNode(model->helperNodes[i]);
  }

  uint8_t flag = 0;
  ok = ok && U8(flag);
  if (ok && flag) {
    model->mesh = new CMesh;
    model->mesh->Clear();
    ok = ReadNode(model->mesh->node);
    if (ok) {
      CModelNode& n = model->mesh->node;
      // Number and parent are capped at 255. The parent is signed, so -1 passes unchanged.
      if (n.number >= 256) n.number = 255;
      if (n.parent > 255) n.parent = 255;
      ok = ReadMesh(model);
    }
  }
  ok = ok && ReadAnimation(model, &stop);
  // After a stop the read position is still inside the animation section, so reading a mask from
  // there would take key data for names.
  if (ok && !stop) {
    ok = U8(flag);
    if (ok && flag) {
      uint32_t n = 0;
      // 52 bytes per record: a 48-byte name and a 32-bit mask value.
      ok = U32(n) && Need(n, 52, "mask node count");
      if (ok && n) {
        model->nodeList = new CModel::sMaskNode[n];
        model->nodeListCount = n;
        for (uint32_t i = 0; i < n; ++i) {
          CModel::sMaskNode& m = model->nodeList[i];
          std::memcpy(m.name, data_ + pos_, 48);
          m.name[47] = 0;
          pos_ += 48;
          U32(m.inMask);
        }
      }
    }
  }

  // The caller may free the bytes as soon as this returns, so the pointer is not kept.
  data_ = nullptr;
  if (!ok) {
    delete model;
    // Takes effect only if no reader gave a more exact reason, since the first one recorded stays.
    Refuse("does not load");
    return nullptr;
  }
  return model;
}

bool CLoader::ReadMesh(CModel* model) {
  CMesh* mesh = model->mesh;
  uint32_t v = 0;
  // 24 bytes per vertex: a position and a normal of 12 bytes each, stored as two separate runs.
  // This one check covers both Vectors calls.
  if (!U32(v) || !Need(v, 24, "vertex count")) return false;
  mesh->vertexCount = v;
  if (v) {
    mesh->positions = new Vector3[v];
    mesh->normals = new Vector3[v];
    Vectors(mesh->positions, v);
    Vectors(mesh->normals, v);
  }

  uint32_t n = 0;
  if (!U32(n) || !Need(n, 2, "index count")) return false;
  mesh->indexCount = n;
  if (n) {
    mesh->indices = new uint16_t[n];
    for (uint32_t i = 0; i < n; ++i) {
      U16(mesh->indices[i]);
      // Keeps every stored index below the vertex count. A mesh without vertices can therefore
      // have no indices, as even index 0 fails.
      if (mesh->indices[i] >= v) return Fail("triangle index past the vertices");
    }
  }
  // Indices beyond a multiple of three form no triangle: 7 indices give 2 triangles and so 2
  // vectors in the file.
  const uint32_t triangles = n / 3;
  if (!Need(triangles, 12, "triangle count")) return false;
  if (triangles) {
    mesh->triangleVectors = new Vector3[triangles];
    Vectors(mesh->triangleVectors, triangles);
  }

  uint8_t flag = 0;
  if (!U8(flag)) return false;
  if (flag) {
    if (!Need(v, 4, "colour count")) return false;
    // The product is taken in 64 bits so it cannot wrap, and the extra byte keeps the array from
    // being empty when there are no vertices.
    mesh->colors = new uint8_t[uint64_t(v) * 4 + 1];
    std::memcpy(mesh->colors, data_ + pos_, uint64_t(v) * 4);
    pos_ += uint64_t(v) * 4;
  }

  uint32_t sets = 0;
  // Checks all sets at once at 8 bytes per vertex: 2 sets for 1000 vertices need 16000 bytes. The
  // reads and skips in the loop rely on it.
  if (!U32(sets) || !Need(uint64_t(sets) * v, 8, "texture coordinate sets")) return false;
  // Without vertices a set holds no bytes (and a huge count must not spin).
  for (uint32_t s = 0; v && s < sets; ++s) {
    if (s == 0 && v) {
      mesh->texCoords[0] = new Vector2[v];
      for (uint32_t i = 0; i < v; ++i) {
        F32(mesh->texCoords[0][i].x);
        F32(mesh->texCoords[0][i].y);
      }
    } else {
      // Set 1 and any further sets are consumed but not kept.
      Skip(uint64_t(v) * 8);
    }
  }

  if (!U8(flag)) return false;
  if (flag) {
    // 20 bytes per vertex: four float weights, then four one-byte indices. All weights come first
    // in the file, followed by all indices.
    if (!Need(v, 20, "skinned vertex count")) return false;
    // Counts nodes the way CSkeleton::Init does: bones, then helpers without a trailing particle
    // view, at most 64. With 60 bones and 10 ordinary helpers the limit is 64, so index 63 is
    // accepted and 64 refused.
    uint32_t own = uint32_t(model->boneNodes.Count()) + uint32_t(model->helperNodes.Count());
    if (model->helperNodes.Count() > 0 &&
        std::strcmp(model->helperNodes[model->helperNodes.Count() - 1].name, kParticleView) == 0)
      --own;
    if (own > kMaxSkinNodes) own = kMaxSkinNodes;
    mesh->boneWeights = new float[uint64_t(v) * 4 + 1];
    mesh->boneIndices = new uint8_t[uint64_t(v) * 4 + 1];
    Floats(mesh->boneWeights, uint64_t(v) * 4);
    for (uint64_t i = 0; i < uint64_t(v) * 4; ++i) {
      mesh->boneIndices[i] = data_[pos_++];
      if (mesh->boneIndices[i] >= own) return Fail("bone index past the model's nodes");
    }
  }

  if (!ReadCollisionShapes(mesh)) return false;
  if (!Vectors(&mesh->boundsMin, 1) || !Vectors(&mesh->boundsMax, 1)) return false;

  const Vector3 extent = mesh->boundsMax - mesh->boundsMin;
  const float boxVolume = extent.x * extent.y * extent.z;
  float total = 0.0f;
  for (uint32_t i = 0; i < mesh->shapeCount; ++i) {
    const CollisionShape& shape = mesh->shapes[i];
    // These two kinds count as the volume of the mesh's whole bounding box. That is why the sum
    // waits until the bounds, stored after the shapes, have been read.
    if (shape.kind == CollisionShape::KIND_HULL || shape.kind == CollisionShape::KIND_MESH)
      total += boxVolume;
    else
      total += CollisionShape::GetVolume(shape);
  }
  mesh->totalShapeVolume = total;
  return true;
}

bool CLoader::ReadCollisionShapes(CMesh* mesh) {
  uint32_t count = 0;
  // Only the smallest size per shape can be checked up front. What a kind adds behind its head is
  // checked as it is read.
  if (!U32(count) || !Need(count, kShapeHeadSize, "shape count")) return false;
  if (!count) return true;
  mesh->shapes = new CollisionShape[count];
  mesh->shapeCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    CollisionShape& shape = mesh->shapes[i];
    uint32_t kind = 0;
    if (!U32(kind) || !Floats(shape.transform.m, 16)) return false;
    shape.kind = kind;
    switch (kind) {
      case CollisionShape::KIND_SPHERE:
        if (!F32(shape.radius)) return false;
        break;
      case CollisionShape::KIND_BOX:
        if (!Vectors(&shape.halfExtents, 1)) return false;
        break;
      case CollisionShape::KIND_CAPSULE:
        if (!F32(shape.radius) || !F32(shape.halfHeight)) return false;
        break;
      case CollisionShape::KIND_HULL: {
        sConvexHull& hull = shape.hull;
        shape.share = true;
        uint32_t n = 0;
        // 20 bytes per polygon: a plane of four floats and two 16-bit numbers.
        if (!U32(n) || !Need(n, 20, "hull polygon count")) return false;
        if (n) {
          hull.polygons = new sHullPolygon[n];
          hull.polygonCount = n;
          for (uint32_t p = 0; p < n; ++p) {
            sHullPolygon& poly = hull.polygons[p];
            Floats(poly.plane, 4);
            U16(poly.vertexCount);
            U16(poly.indexBase);
          }
        }
        if (!U32(n) || !Need(n, 2, "hull index count")) return false;
        if (n) {
          hull.indices = new uint16_t[n];
          hull.indexCount = n;
          for (uint32_t k = 0; k < n; ++k) U16(hull.indices[k]);
        }
        if (!U32(n) || !Need(n, 12, "hull point count")) return false;
        if (n) {
          hull.points = new Vector3[n];
          hull.pointCount = n;
          Vectors(hull.points, n);
        }
        // Possible only now, because the polygons come before the index list they point into. A
        // polygon with base 6 and 4 vertices needs 10 indices, so a list of 9 is refused.
        for (uint32_t p = 0; p < hull.polygonCount; ++p) {
          const sHullPolygon& poly = hull.polygons[p];
          if (uint32_t(poly.indexBase) + poly.vertexCount > hull.indexCount)
            return Fail("hull polygon past the index list");
        }
        for (uint32_t k = 0; k < hull.indexCount; ++k)
          if (hull.indices[k] >= hull.pointCount) return Fail("hull index past the points");
        break;
      }
      default:
        // Mesh shapes and unknown kinds carry no data.
        break;
    }
  }
  return true;
}

// Returns false only for data that cannot be read. Unusable timing returns true and leaves the
// model with an animation without keys, so its other parts still load.
bool CLoader::ReadAnimation(CModel* model, bool* stop) {
  uint8_t hasKeys = 0;
  if (!U8(hasKeys)) return false;
  if (!hasKeys) return true;
  CAnimation* anim = new CAnimation;
  model->animation = anim;
  uint32_t nodes = 0, frames = 0;
  float start = 0.0f, end = 0.0f;
  if (!U32(nodes) || !F32(start) || !F32(end) || !U32(frames)) return false;
  if (start != 0.0f) {
    g_Logger.Printf(
        "[ERROR] Found non-zero StartTime when loading animation %s. Please export entire animation.\n",
        model->name.GetText());
    *stop = true;
    return true;
  }
  if (!Need(nodes, 52, "animation node count")) return false;
  // The node records are passed over; keys are matched to nodes by position alone.
  Skip(uint64_t(nodes) * 52);
  // Widened before multiplying: 70000 nodes by 70000 frames would not fit 32 bits.
  const uint64_t keyCount = uint64_t(nodes) * frames;
  if (!Need(keyCount, 40, "animation key count")) return false;
  // The end time is in seconds and spans the gaps between frames: 2 s with 61 frames gives 2000 /
  // 60, about 33.3 ms. A single frame divides by 1 instead of 0.
  const float msPerFrame = end * 1000.0f / static_cast<float>(frames > 1 ? frames - 1 : 1);
  if (!std::isfinite(msPerFrame) || end < 0.0f || frames == 0) {
    // Timing that cannot be played: the keys are passed over.
    g_Logger.Printf(
        "[Error] CLoader::LoadModel(%s) - bad animation timing (end time %f s, %u frames), no keys kept\n",
        shown_, static_cast<double>(end), frames);
    // Moves past the keys, whose size was checked above, so that the mask section is still read
    // from its proper place.
    pos_ += keyCount * 40;
    return true;
  }
  if (keyCount) {
    anim->keys = new CAnimation::sKey[keyCount];
    for (uint64_t k = 0; k < keyCount; ++k) {
      CAnimation::sKey& key = anim->keys[k];
      F32(key.rotation.x);
      F32(key.rotation.y);
      F32(key.rotation.z);
      F32(key.rotation.w);
      F32(key.position.x);
      F32(key.position.y);
      F32(key.position.z);
      F32(key.scale.x);
      F32(key.scale.y);
      F32(key.scale.z);
    }
  }
  // Set only once the keys are in place, so the counts do not announce keys that were passed over.
  anim->nodeCount = nodes;
  anim->frameCount = frames;
  anim->msPerFrame = msPerFrame;
  return true;
}
