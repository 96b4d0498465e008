#pragma once
// The disk loader: opens a fid's full disk name as a CSystemFile. The file tree sits below the
// byte streams, so this loader is registered with it (SetLoaderFile) at static initialisation.
#include "file_system/SystemFid.h"

class CLoaderFile : public CLoader {
 public:
  static CLoaderFile& Get();
  CClassicBuffer* OpenBuffer(CSystemFid& fid, u32 mode, bool safeSave) override;
  bool CloseBuffer(CSystemFid& fid, CClassicBuffer* buffer) override;
  void Refresh(CSystemFid& fid) override { RefreshFid(fid); }
};
