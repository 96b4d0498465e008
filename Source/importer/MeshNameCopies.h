#pragma once
// Meshes named like a copy of a mesh of the set: "Hull.001" is the name a modelling tool gives a
// duplicate the artist did not rename. Names are matched exactly, so the copy is neither paired
// nor taken for the mesh: it shows as a mesh of its own, with a second coordinate set of zeros.
#include <vector>

#include "object_model/FastString.h"

class CPlugModel;

struct SMeshNameCopy {
  CFastString m_Found;   // the mesh's name, "Hull.001"
  const char* m_pOf;     // the name of the set it copies, "Hull"
};

// Each node carrying a mesh whose name is a name of the mesh set or a twin followed by a dot and
// digits, once, in the order of a pre-order walk of the tree.
std::vector<SMeshNameCopy> FindMeshNameCopies(const CPlugModel& model);
