#pragma once
// The glTF model (".glb", ".gltf") as a format of the registry (FileFormat.h).
#include "importer/ModelGltf.h"
#include "object_model/MwNodRef.h"

class CSystemFid;

// Registers ".glb" and ".gltf" files as a format whose load gives the model of the file
// (ReadModelGltf), through LoadNod like any file of the tree. A file that cannot be read gives no
// node and, as the reason, the file's name and what in it is at fault.
void RegisterModelGltfFormat();

// The load of the format, also telling what the file holds that the model leaves out.
CMwNodRef<CPlugModel> LoadModelGltf(CSystemFid& fid, SMwFailure* failure, SGltfLeftOut* leftOut);
