#pragma once
// Writes ".cvm" model files (version 101). Records are plain data; the
// serializer is separate code from the game's reader, so a layout mistake
// cannot hide in both. Nothing is checked here: tests build broken files on
// purpose. Maths is done with deterministic functions of our own, so the
// generated files are the same byte for byte on every machine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/maths.h"

namespace cvmw {

struct Node {
  std::string name;  // 48 bytes on disk; 48 characters leave no NUL
  uint32_t number = 0;
  int32_t parent = -1;
  Matrix3x4 local;
  Matrix3x4 bind;
};

struct HullPolygon {
  float plane[4] = {0, 0, 0, 0};
  uint16_t vertexCount = 0;
  uint16_t indexBase = 0;
};

struct Shape {
  uint32_t kind = 0;  // 0 sphere, 1 box, 2 capsule, 3 hull, 4 mesh, others no data
  Matrix4 transform;
  float radius = 0.0f;
  float halfHeight = 0.0f;
  Vector3 halfExtents;
  std::vector<HullPolygon> polygons;
  std::vector<uint16_t> indices;
  std::vector<Vector3> points;
};

struct Mesh {
  Node node;
  std::vector<Vector3> positions;
  std::vector<Vector3> normals;
  std::vector<uint16_t> indices;
  std::vector<Vector3> triangleVectors;
  bool hasColors = false;
  std::vector<uint8_t> colors;  // 4 per vertex
  std::vector<std::vector<Vector2>> texSets;
  bool hasSkin = false;
  std::vector<float> weights;        // 4 per vertex
  std::vector<uint8_t> boneIndices;  // 4 per vertex
  std::vector<Shape> shapes;
  Vector3 boundsMin;
  Vector3 boundsMax;
};

struct Key {
  Quaternion rotation;
  Vector3 position;
  Vector3 scale{1.0f, 1.0f, 1.0f};
};

struct Animation {
  uint32_t nodeCount = 0;
  float startTime = 0.0f;
  float endTime = 0.0f;
  uint32_t frameCount = 0;
  std::vector<std::string> nodeNames;  // the 52-byte node records (name and number)
  std::vector<Key> keys;               // node by node: all frames of node 0 first
};

struct MaskNode {
  std::string name;
  uint32_t inMask = 0;
};

struct Model {
  char magic[4] = {'C', 'V', 'M', 0};
  uint32_t version = 101;
  std::vector<Node> bones;
  std::vector<Node> helpers;
  bool hasMesh = false;
  Mesh mesh;
  bool hasAnimation = false;
  Animation animation;
  bool hasNodeList = false;
  std::vector<MaskNode> nodeList;
};

// Where each field starts in the serialized bytes.
struct FieldMark {
  size_t offset;
  std::string label;
};

std::vector<uint8_t> Serialize(const Model& model, std::vector<FieldMark>* marks = nullptr);
// Creates the folders on the way; false on failure.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// ---------------------------------------------------------------- meshes

// Vertices as primitives append them; Build turns them into a mesh.
struct MeshBuilder {
  std::vector<Vector3> positions;
  std::vector<Vector3> normals;
  std::vector<Vector2> uvs;
  std::vector<uint32_t> colors;  // RGBA, red in the low byte
  std::vector<int> bones;        // -1: none
  std::vector<uint16_t> indices;
};

struct Style {
  uint32_t color = 0xFFFFFFFFu;
  int bone = -1;
};

// frame: where the primitive's local frame sits in mesh space.
void AddBox(MeshBuilder& b, const Matrix3x4& frame, const Vector3& half, const Style& style);
// Axis along local y, with caps.
void AddCylinder(MeshBuilder& b, const Matrix3x4& frame, float radius, float halfHeight, int segments,
                 const Style& style);
void AddSphere(MeshBuilder& b, const Matrix3x4& frame, float radius, int rings, int segments,
               const Style& style);
// A flat annulus on the local xz plane facing +y.
void AddRing(MeshBuilder& b, const Matrix3x4& frame, float inner, float outer, int segments,
             const Style& style);
// Streams, triangle normals and bounds. Texture set k holds the coordinates
// scaled by k + 1; skin when any vertex names a bone (weight 1 on it).
void BuildMesh(const MeshBuilder& b, int texSets, bool colors, Mesh& out);

// Hull shapes in the shape's own frame.
void HullFromBox(Shape& shape, const Vector3& half);
void HullFromPrism(Shape& shape, float radius, float halfHeight, int sides);

// ---------------------------------------------------------------- maths

// Deterministic sine and cosine of degrees (no dependence on the C library).
double SinDeg(double degrees);
double CosDeg(double degrees);
// Euler angles in degrees, R = Rx Ry Rz.
Quaternion EulerToQuaternion(const Vector3& degrees);
// Rotation (columns scaled by the scale) and translation.
Matrix3x4 MakeTransform(const Quaternion& rotation, const Vector3& position, const Vector3& scale);
Matrix3x4 Multiply(const Matrix3x4& a, const Matrix3x4& b);
Matrix4 ToMatrix4(const Matrix3x4& m);
Vector3 TransformPoint(const Matrix3x4& m, const Vector3& p);
Vector3 TransformVector(const Matrix3x4& m, const Vector3& v);
Vector3 Normalise(const Vector3& v);

}  // namespace cvmw
