#pragma once
// The disk loader: opens a fid's full disk name as a CSystemFile. Fids without a loader of
// their own use it.
#include "file_system/SystemFid.h"

class CLoaderFile : public CLoader {
 public:
  static CLoaderFile& Get();
  CClassicBuffer* OpenBuffer(CSystemFid& fid, u32 mode, bool safeSave) override;
  bool CloseBuffer(CSystemFid& fid, CClassicBuffer* buffer) override;
  void Refresh(CSystemFid& fid) override { RefreshFid(fid); }
};
