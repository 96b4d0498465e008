#pragma once
// Reader of 3D Studio binary files (".3ds") into the intermediate model.
#include "object_model/FastString.h"
#include "object_model/MwFailure.h"
#include "resources/MeshSmoothingNormals.h"
#include "resources/PlugSolidFromModel.h"

// Limits of the reader; a file beyond one is refused with a message that names the limit.
// Levels of the keyframer hierarchy, root included: the deepest model the conversion takes, so
// that the solid written from it can be read back.
constexpr u32 kModel3dsMaxLevels = kPlugModelMaxDepth;
// Vertices and corners of all mesh copies together: every keyframer node naming a mesh gets its
// own copy, so a small file of many nodes naming one large mesh could otherwise ask for more
// memory than exists. Up to the floor they are always held; beyond it at most so many times the
// vertices and corners of the meshes read, so that the memory grows with the file; and never
// more than the most, some ten times the largest real boats.
constexpr u64 kModel3dsMaxCopiedElements = u64(1) << 25;
constexpr u64 kModel3dsCopiedElementsFloor = u64(1) << 16;
constexpr u64 kModel3dsCopiesPerReadElement = 16;
constexpr u64 Model3dsMaxCopiedElements(u64 readElements) {
  const u64 proportional = readElements * kModel3dsCopiesPerReadElement;
  const u64 allowed = proportional > kModel3dsCopiedElementsFloor ? proportional : kModel3dsCopiedElementsFloor;
  return allowed < kModel3dsMaxCopiedElements ? allowed : kModel3dsMaxCopiedElements;
}
// Different smoothing words (combinations of smoothing groups) on the faces around one vertex:
// the limit of the smoothing-group normals.
constexpr u32 kModel3dsMaxSmoothingWords = kMeshMaxSmoothingWords;

class CClassicBuffer;
class CPlugModel;
class CSystemFid;

struct Model3dsOptions {
  u32 m_MaterialFlag = 0;  // 0: materials of the file are not read
  u32 m_Reserved = 0;
  CFastStringInt m_Folders[2];
};

// The model of the file (one reference for the caller), or null when the file is not a 3DS
// file or is damaged so that no model can be built from it; the detail of failure, when given,
// then receives what is wrong (the same text goes to the log; the file's format names the file).
// The meshes are cleaned on threadCount threads (0: the default count); the model is the same
// whatever the count.
CPlugModel* ReadModel3ds(CClassicBuffer& stream, const Model3dsOptions& options, SMwFailure* failure = nullptr,
                         u32 threadCount = 0);
