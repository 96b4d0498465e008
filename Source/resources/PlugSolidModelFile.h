#pragma once
// The model of a solid that lives in its own file.
#include "object_model/MwNodRef.h"

class CPlugSolid;
class CSystemFid;

// The solid of the file: the node already linked to it, or the file loaded now. Empty when the
// file holds no solid or cannot be read.
CMwNodRef<CPlugSolid> LoadPlugSolidModel(CSystemFid* fid);
