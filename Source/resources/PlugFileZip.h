#pragma once
// A zip archive as a folder of the file tree: its entries become fids whose bytes are read out
// of the archive, and writing such a fid rewrites the archive.
#include <memory>
#include <vector>

#include "resources/PlugFileFidContainer.h"
#include "streams/Zip.h"

class CPlugFileZip : public CPlugFileFidContainer {
  MW_DECLARE_CLASS(CPlugFileZip, 0x09084000u)
 public:
  // A zip read from a stream that cannot seek is copied into memory; larger ones do not load.
  static constexpr u32 kMaxInMemoryBytes = 0x2FFFFF;

  CPlugFileZip();
  ~CPlugFileZip() override;

  // Lists the archive's entries (files of size 0 and folders left out); when installed, the new
  // list replaces the old one in the same folder. Fails without a message.
  bool LoadFromFid(CSystemFid& fid) override;
  void InstallFids(CSystemFids* folder, bool inSubFolder) override;
  void UninstallFids() override;

  // The loader's work: the entry fid stands for, opened for reading or for a rewrite.
  CClassicBuffer* OpenEntry(CSystemFid& fid, u32 mode);
  bool CloseEntry(CSystemFid& fid, CClassicBuffer* buffer);

  bool IsKeptInMemory() const { return m_KeepInMemory; }

  u32 m_Dummy = 0;

 private:
  CClassicBuffer* OpenArchive();
  void CloseArchive(CClassicBuffer* archive);
  // Closes the reader, or, while an entry is read through it, has the entry's closing do it.
  void DropReader();
  // Copies a stream that cannot seek into memory; null when it is too large or unreadable.
  static std::unique_ptr<CClassicBufferMemory> CopyToMemory(CClassicBuffer& stream);

  std::vector<SZipEntryPos> m_Positions;  // per file descriptor
  std::vector<CFastString> m_RawNames;    // per file descriptor: the name as the archive has it
  std::unique_ptr<CClassicBufferMemory> m_pInMemory;
  bool m_KeepInMemory = false;
  // The archive held open for reading the entries one after the other, from the first read
  // until the archive is listed again, rewritten or uninstalled.
  std::unique_ptr<CZipReader> m_pReader;
  CClassicBuffer* m_pReaderArchive = nullptr;
  bool m_DropReaderWhenIdle = false;
};
