/*
 * The process-wide disk loader: it opens the fid's full disk name as a file, and closing marks the
 * fid for a refresh after a write.
 */
#include "file_system/LoaderFile.h"

#include "streams/SystemFile.h"

CLoaderFile& CLoaderFile::Get() {
  static CLoaderFile s_Loader;
  return s_Loader;
}

CClassicBuffer* CLoaderFile::OpenBuffer(CSystemFid& fid, u32 mode, bool safeSave) {
  CFastStringInt path;
  fid.GetRoot().GetFullName(path, false);
  auto* file = new CSystemFile;
  // Safe saving is asked for only when the file is opened for writing.
  if (!file->Open(path, mode, safeSave && mode == CClassicBuffer::EMode_Write)) {
    delete file;
    return nullptr;
  }
  return file;
}

bool CLoaderFile::CloseBuffer(CSystemFid& fid, CClassicBuffer* buffer) {
  if (!buffer) return false;
  // Close resets the mode, so the direction is taken before.
  const bool wrote = buffer->IsWriting();
  const bool ok = buffer->Close();
  delete buffer;
  if (wrote) fid.m_Flags |= CSystemFid::kRefreshBits;
  return ok;
}
