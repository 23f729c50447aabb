/*
 * Frees what a mesh and a model own and finds a model's nodes by name. The model's destructor runs
 * FreeStreams before deleting the mesh, and FreeStreams ends in Clear, so a second call finds only
 * null pointers.
 */
#include <cstring>

#include "common/cvm/cvm.h"

void CMesh::Clear() {
  vertexCount = 0;
  positions = nullptr;
  normals = nullptr;
  colors = nullptr;
  texCoords[0] = texCoords[1] = nullptr;
  boneWeights = nullptr;
  boneIndices = nullptr;
  indexCount = 0;
  indices = nullptr;
  triangleVectors = nullptr;
  shapeCount = 0;
  shapes = nullptr;
  totalShapeVolume = 0.0f;
}

void CMesh::FreeStreams() {
  delete[] positions;
  delete[] normals;
  delete[] colors;
  delete[] texCoords[0];
  delete[] texCoords[1];
  delete[] boneWeights;
  delete[] boneIndices;
  delete[] indices;
  delete[] triangleVectors;
  // Hulls hold memory of their own, freed while the array is still there.
  for (uint32_t i = 0; shapes && i < shapeCount; ++i)
    if (shapes[i].kind == CollisionShape::KIND_HULL) shapes[i].hull.Free();
  delete[] shapes;
  Clear();
}

CModel::~CModel() {
  if (mesh) {
    mesh->FreeStreams();
    delete mesh;
  }
  delete animation;
  delete[] nodeList;
}

// The mesh node comes first, then bones, then helpers, so that order settles a duplicated name.
const CModelNode* CModel::FindNode(const char* nodeName) const {
  if (!nodeName) return nullptr;
  if (mesh && std::strncmp(mesh->node.name, nodeName, CModelNode::kNameSize) == 0) return &mesh->node;
  for (const CModelNode& n : boneNodes)
    if (std::strncmp(n.name, nodeName, CModelNode::kNameSize) == 0) return &n;
  for (const CModelNode& n : helperNodes)
    if (std::strncmp(n.name, nodeName, CModelNode::kNameSize) == 0) return &n;
  return nullptr;
}
