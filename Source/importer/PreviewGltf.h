#pragma once
// A preview of the converted boat as binary glTF 2.0, for any glTF viewer: every triangle visual
// of the solid's tree in its world placement (baked into the vertices, so that every placement a
// tree can have, mirrored or sheared ones included, stays a valid file), with its normals, its
// first texture-coordinate set and one material per skin texture name.
#include <string>

#include "object_model/FastString.h"
#include "object_model/MwFailure.h"

class CPlugSolid;
class CPlugTree;

// The skin texture a tree's geometry is painted with: "Spi" for the spinnakers, "Sails" for the
// other sails and their accessories, "Hull" for everything else. The nearest tree up the parent
// chain whose name starts like a sail decides.
const char* PreviewSkinTextureName(const CPlugTree& tree);

// The file's bytes; false with the reason in the detail of failure when the solid holds geometry
// that no valid file can carry (an index beyond its vertices, a coordinate that is not a finite
// number).
bool BuildPreviewGlb(const CPlugSolid& solid, std::string& glb, SMwFailure& failure);

// BuildPreviewGlb written to path (an engine path), first beside it and renamed over it when
// complete. On failure: "Failed to write preview %1 (reason)".
bool WritePreviewGlb(const CPlugSolid& solid, SStringParamInt path, SMwFailure& failure);
