#pragma once
// Checks of the model's meshes against their UV twins, and the names the output uses.
#include <string>
#include <vector>

#include "object_model/MwFailure.h"
#include "object_model/FastString.h"
#include "object_model/MwId.h"

class CPlugModel;

// A mesh and the twin that carries its second texture-coordinate set.
struct SMeshUvPair {
  const char* m_pMesh;
  const char* m_pTwin;
};
// The twenty pairs, in the order they are processed.
extern const SMeshUvPair kMeshUvPairs[20];

// How a twin's polygons find the mesh's: by their order (a 3DS file keeps both in one order), or
// by where their corners are (other exporters write a mesh of several materials one material
// after the other, its twin in modelling order; see UvTwinMatch.h).
enum class EUvTwinMatch { ByOrder, ByPosition };

// Copies the twin's coordinates into set 1 of the mesh and removes the twin from the tree.
// 1 when the pair is acceptable (also when either node is absent), 0 with the message in
// failure otherwise.
u32 MergeUvTwin(CPlugModel& model, CMwId twinName, CMwId meshName, SMwFailure& failure,
                EUvTwinMatch match = EUvTwinMatch::ByOrder);
// MergeUvTwin, then a mesh still holding one coordinate set gets a set 1 of zeros.
u32 PairMeshUv(CPlugModel& model, CMwId twinName, CMwId meshName, SMwFailure& failure,
               EUvTwinMatch match = EUvTwinMatch::ByOrder);

// Import phase 5: PairMeshUv for every pair of kMeshUvPairs in order; stops at the first
// failing pair (0, its message in failure).
u32 PairAllMeshUvs(CPlugModel& model, SMwFailure& failure, EUvTwinMatch match = EUvTwinMatch::ByOrder);
// Import phase 6: "MainSAcc" becomes "MainSailAcc" and "StaySAcc" becomes "StaySailAcc" on
// every node of the tree, the root included.
void RenameSailAccessoryNodes(CPlugModel& model);

// A mesh whose name differs from a name of kMeshUvPairs (a mesh or its twin) only in letter case:
// names are matched exactly, so it is not paired and stays a mesh of its own.
struct SMeshNameCaseMiss {
  CFastString m_Found;   // the mesh's name
  const char* m_pMeant;  // the name of the table
};
// Each such name once, in the order of a pre-order walk of the tree.
std::vector<SMeshNameCaseMiss> FindMeshNameCaseMisses(CPlugModel& model);

// Two nodes with meshes under one name (the accessories' short names counted as their final
// ones). Where the import looks a mesh up by that name, one would be taken for the other.
struct SSharedMeshName {
  std::string m_Name;                // as the import will call the meshes (final names)
  std::string m_First, m_Second;     // the two places: "node N (path)", first in a pre-order walk
  bool m_LookedUp = false;           // a name of kMeshUvPairs (a mesh or its twin), or a final accessory name
};
// Each such name once, in the order its second mesh is met in a pre-order walk of the tree.
std::vector<SSharedMeshName> FindSharedMeshNames(CPlugModel& model);
