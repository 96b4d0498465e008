#include "resources/PlugSolidModelFile.h"

#include "resources/PlugSolid.h"

CPlugSolid* LoadPlugSolidModel(CSystemFid* fid) {
  (void)fid;
  return nullptr;
}
