#pragma once
// The model of a solid that lives in its own file.
class CPlugSolid;
class CSystemFid;

// The solid of the file: the node already linked to it, or the file loaded now. Null when the
// file holds no solid or cannot be read.
CPlugSolid* LoadPlugSolidModel(CSystemFid* fid);
