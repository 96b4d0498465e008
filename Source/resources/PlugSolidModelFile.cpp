/*
 * Loads a file's node and returns it typed as a solid; empty for no file, no node or another
 * class.
 */
#include "resources/PlugSolidModelFile.h"

#include "object_files/ObjectFile.h"
#include "resources/PlugSolid.h"

CMwNodRef<CPlugSolid> LoadPlugSolidModel(CSystemFid* fid) {
  if (!fid) return {};
  CMwNodRef<CMwNod> nod = LoadNod(fid);
  if (!nod || !nod->IsKindOf(CPlugSolid::kClassId)) return {};
  return CMwNodRef<CPlugSolid>(static_cast<CPlugSolid*>(nod.Get()));
}
