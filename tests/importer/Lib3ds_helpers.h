#pragma once
// Test fixtures written by lib3ds, an independent 3DS writer, loaded at run time so that no
// build rule of the tests has to change. Skip the test when Lib3dsAvailable() is false.
#include <array>
#include <string>
#include <vector>

#include "platform/Types.h"

struct STestMesh3ds {
  std::string m_Name;
  std::vector<std::array<f32, 3>> m_Points;
  std::vector<std::array<f32, 2>> m_Texels;
  std::vector<std::array<u16, 3>> m_Faces;
  std::vector<u32> m_Smoothing;  // per face; empty: all 0
  // X axis, Y axis, Z axis, origin, as the file stores them.
  f32 m_Matrix[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
};

struct STestNode3ds {
  std::string m_Name;
  u16 m_NodeId = 0;
  u16 m_ParentId = 65535;
  std::string m_Instance;
  std::array<f32, 3> m_Pivot{0, 0, 0};
  std::array<f32, 3> m_Position{0, 0, 0};
  f32 m_Angle = 0;
  std::array<f32, 3> m_Axis{0, 0, 1};
  std::array<f32, 3> m_Scale{1, 1, 1};
};

// A mesh as lib3ds places it: for each object node naming a mesh, the node's evaluated matrix
// (frame 0), then minus the pivot, then the inverse mesh matrix, applied to the points lib3ds
// read; in a file without nodes, the points as read, with the mesh matrix standing for the
// node matrix (m_NodeDeterminant). File axes.
struct SLib3dsPlaced {
  std::string m_Name;
  std::vector<std::array<f32, 3>> m_World;
  std::vector<std::array<u16, 3>> m_Faces;
  f32 m_NodeDeterminant = 1;  // of the node's evaluated matrix: negative when it mirrors
};

bool Lib3dsAvailable();
// Why a test that needs lib3ds is skipped.
std::string Lib3dsMissing();
// The bytes of the file lib3ds writes for these meshes and keyframer nodes (empty on failure).
std::vector<u8> WriteWithLib3ds(const std::vector<STestMesh3ds>& meshes, const std::vector<STestNode3ds>& nodes);

// Every mesh as lib3ds places it, in the order of a depth-first walk of its nodes; false when
// lib3ds cannot read the file.
bool PlaceWithLib3ds(const std::string& path, std::vector<SLib3dsPlaced>& placed);

// A mesh of the unit cube's 8 corners and 12 triangles, all in the given smoothing groups.
STestMesh3ds MakeCube3ds(const std::string& name, u32 smoothing, bool withTexels);
// A node naming a mesh, at the origin, without rotation.
STestNode3ds MakeNode3ds(const std::string& name, u16 nodeId, u16 parentId = 65535);
