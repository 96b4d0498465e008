/*
 * Serves the members of a zip archive as fids. Loading lists the entries into the container's file
 * table, with archive positions and raw names kept in parallel lists under the same index. Reading
 * goes through one shared reader, or through a freshly opened archive stream while that reader is
 * busy. Writing rewrites the archive on disk and then reloads it. An archive whose stream cannot
 * seek is copied into memory and kept there while installed. DropReader waits while an entry is
 * being read through the reader, and CloseEntry completes that deferred drop.
 */
#include "resources/PlugFileZip.h"

#include <new>
#include <utility>

#include "object_model/MwParam.h"
#include "object_model/StringConvert.h"

MW_IMPLEMENT_CLASS(CPlugFileZip, CPlugFileFidContainer);

// A member of the game's editor without effect.
MW_PARAMS_BEGIN(CPlugFileZip)
  MW_PARAM(Dummy, m_Dummy, Natural, kMwParamRW, kMwParamNoEdit)
MW_PARAMS_END(CPlugFileZip)

namespace {

class CLoaderZip : public CLoaderFidContainer {
 public:
  // The loader only forwards to the zip's OpenEntry and CloseEntry; the third open argument is
  // ignored.
  explicit CLoaderZip(CPlugFileZip& owner) : CLoaderFidContainer(owner), m_Zip(owner) {}
  CClassicBuffer* OpenBuffer(CSystemFid& fid, u32 mode, bool) override { return m_Zip.OpenEntry(fid, mode); }
  bool CloseBuffer(CSystemFid& fid, CClassicBuffer* buffer) override { return m_Zip.CloseEntry(fid, buffer); }

 private:
  CPlugFileZip& m_Zip;
};

}  // namespace

CPlugFileZip::CPlugFileZip() { SetContainerLoader(std::make_unique<CLoaderZip>(*this)); }

CPlugFileZip::~CPlugFileZip() { CPlugFileZip::UninstallFids(); }

std::unique_ptr<CClassicBufferMemory> CPlugFileZip::CopyToMemory(CClassicBuffer& stream) {
  // Copies in 16 KiB blocks and returns null once the total would pass kMaxInMemoryBytes or the
  // source reports an error; a successful copy is rewound to 0.
  auto copy = std::make_unique<CClassicBufferMemory>(0x10000);
  u8 block[0x4000];
  for (;;) {
    const u32 got = stream.Read(block, sizeof(block));
    if (got == 0) break;
    // Tested before each write, so the copy never grows past the limit.
    if (u64(copy->GetSize()) + got > kMaxInMemoryBytes) return nullptr;
    copy->Write(block, got);
  }
  if (stream.m_Error) return nullptr;
  copy->SetPosition(0);
  return copy;
}

CClassicBuffer* CPlugFileZip::OpenArchive() {
  // The memory copy is shared and only rewound here; CloseArchive never frees it.
  if (m_pInMemory) {
    m_pInMemory->SetPosition(0);
    return m_pInMemory.get();
  }
  CSystemFid* own = GetFid();
  CLoader* loader = own ? own->GetLoader() : nullptr;
  // Otherwise a new stream comes from the zip's own fid; callers release it through CloseArchive.
  return loader ? loader->OpenBuffer(*own, CClassicBuffer::EMode_Read, false) : nullptr;
}

void CPlugFileZip::DropReader() {
  // A busy reader is not destroyed under the entry reading through it; the flag makes OpenEntry
  // bypass it until CloseEntry finishes the drop.
  if (m_pReader && m_pReader->IsBusy()) {
    m_DropReaderWhenIdle = true;
    return;
  }
  m_pReader.reset();
  CloseArchive(std::exchange(m_pReaderArchive, nullptr));
  m_DropReaderWhenIdle = false;
}

void CPlugFileZip::CloseArchive(CClassicBuffer* archive) {
  // Null and the memory copy are left alone; any other stream goes back to the loader, or is
  // deleted when there is none.
  if (!archive || archive == m_pInMemory.get()) return;
  CSystemFid* own = GetFid();
  if (own && own->GetLoader())
    own->GetLoader()->CloseBuffer(*own, archive);
  else
    delete archive;
}

bool CPlugFileZip::LoadFromFid(CSystemFid& fid) {
  // The fids served so far are gathered before the tables are cleared and handed to
  // RemoveUnservedFids once the new table is in place.
  std::vector<CMwNodRef<CSystemFid>> previous = UninstallServedEntries();
  DropReader();
  m_pInMemory.reset();
  m_KeepInMemory = false;
  m_Files.clear();
  m_Positions.clear();
  m_RawNames.clear();

  bool ok = false;
  CLoader* loader = fid.GetLoader();
  CClassicBuffer* stream = loader ? loader->OpenBuffer(fid, CClassicBuffer::EMode_Read, false) : nullptr;
  try {
    CClassicBuffer* archive = stream;
    // A stream that cannot seek is read into memory. m_KeepInMemory records that a later install
    // must copy it again; a failed copy leaves archive null, and the load fails.
    if (stream && !stream->IsSeekable()) {
      m_pInMemory = CopyToMemory(*stream);
      m_KeepInMemory = m_pInMemory != nullptr;
      archive = m_pInMemory.get();
    }
    std::vector<SZipEntryInfo> entries;
    if (archive && ListZipEntries(*archive, entries)) {
      for (SZipEntryInfo& entry : entries) {
        // Entries with no uncompressed bytes, such as folder entries, are skipped.
        if (entry.m_UncompressedSize == 0) continue;
        CFastStringInt name;
        FromString(name, entry.m_Name);
        name = SafeEntryPath(name);
        if (name.IsEmpty()) continue;  // nothing usable: it would land outside the folder
        SFileDesc desc;
        desc.m_Name = std::move(name);
        desc.m_Values[SFileDesc::EValue_Size] = entry.m_UncompressedSize;
        desc.m_Values[SFileDesc::EValue_Third] = entry.m_CompressedSize;
        m_Files.push_back(std::move(desc));
        // These two lists grow in step with m_Files, so one index addresses all three.
        m_Positions.push_back(entry.m_Pos);
        m_RawNames.push_back(std::move(entry.m_Name));
      }
      // An archive with no usable entry counts as a failed load.
      ok = !m_Files.empty();
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // The loader's stream is closed once listing ends; only the memory copy survives it.
  if (stream && loader) loader->CloseBuffer(fid, stream);
  if (!ok) {
    m_Files.clear();
    m_Positions.clear();
    m_RawNames.clear();
    m_pInMemory.reset();
    m_KeepInMemory = false;
  } else if (GetLocation()) {
    CPlugFileFidContainer::InstallFids(GetLocation(), false);
  }
  // With no location, the memory copy is freed; InstallFids recreates it because m_KeepInMemory
  // stays set.
  if (!GetLocation()) m_pInMemory.reset();
  RemoveUnservedFids(previous);
  return ok;
}

void CPlugFileZip::InstallFids(CSystemFids* folder, bool inSubFolder) {
  // Recreates the memory copy freed by LoadFromFid or UninstallFids; if the copy fails, entries
  // still install but cannot be opened.
  if (m_KeepInMemory && !m_pInMemory) {
    CSystemFid* own = GetFid();
    CLoader* loader = own ? own->GetLoader() : nullptr;
    if (CClassicBuffer* stream = loader ? loader->OpenBuffer(*own, CClassicBuffer::EMode_Read, false) : nullptr) {
      try {
        m_pInMemory = CopyToMemory(*stream);
      } catch (const std::bad_alloc&) {
        m_pInMemory.reset();
      }
      loader->CloseBuffer(*own, stream);
    }
  }
  CPlugFileFidContainer::InstallFids(folder, inSubFolder);
}

void CPlugFileZip::UninstallFids() {
  CPlugFileFidContainer::UninstallFids();
  DropReader();
  m_pInMemory.reset();
}

CClassicBuffer* CPlugFileZip::OpenEntry(CSystemFid& fid, u32 mode) {
  const s32 index = FindEntry(fid, true);
  // The index must also fall inside m_Positions, which is cleared together with the file table.
  if (index < 0 || u32(index) >= m_Positions.size()) return nullptr;
  if (mode == CClassicBuffer::EMode_Read) {
    // The reader is created lazily, and not while a drop is pending; a reader that fails to open
    // gives its archive back at once.
    if (!m_pReader && !m_DropReaderWhenIdle) {
      if (CClassicBuffer* archive = OpenArchive()) {
        try {
          m_pReader = std::make_unique<CZipReader>(*archive);
        } catch (const std::bad_alloc&) {
          m_pReader.reset();
        }
        if (m_pReader && m_pReader->IsOpen()) {
          m_pReaderArchive = archive;
        } else {
          m_pReader.reset();
          CloseArchive(archive);
        }
      }
    }
    // An entry is already being read through the reader: this one opens the archive anew.
    if (m_pReader && !m_pReader->IsBusy() && !m_DropReaderWhenIdle) {
      try {
        return CClassicBufferZip::OpenRead(*m_pReader, m_Positions[u32(index)]).release();
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    CClassicBuffer* archive = OpenArchive();
    if (!archive) return nullptr;
    std::unique_ptr<CClassicBufferZip> entry;
    try {
      entry = CClassicBufferZip::OpenRead(*archive, m_Positions[u32(index)]);
    } catch (const std::bad_alloc&) {
      entry.reset();
    }
    // On failure the new archive stream is closed here; on success the entry holds it, and
    // CloseEntry closes it.
    if (!entry) {
      CloseArchive(archive);
      return nullptr;
    }
    return entry.release();
  }
  // Modes other than read and write are refused.
  if (mode != CClassicBuffer::EMode_Write) return nullptr;
  // The archive is rewritten beside itself on disk; the reader lets go of it first.
  DropReader();
  CSystemFid* own = GetFid();
  if (!own || !own->IsOnDisk()) return nullptr;
  CFastStringInt target;
  own->GetRoot().GetFullName(target, false);
  CClassicBuffer* archive = OpenArchive();
  if (!archive) return nullptr;
  std::unique_ptr<CClassicBufferZip> entry;
  try {
    entry = CClassicBufferZip::OpenRewrite(*archive, target, m_RawNames[u32(index)]);
  } catch (const std::bad_alloc&) {
    entry.reset();
  }
  CloseArchive(archive);
  return entry.release();
}

bool CPlugFileZip::CloseEntry(CSystemFid&, CClassicBuffer* buffer) {
  if (!buffer) return false;
  // Every buffer reaching this point came from OpenEntry, which makes only CClassicBufferZip
  // objects.
  auto* entry = static_cast<CClassicBufferZip*>(buffer);
  const bool wrote = entry->IsWriting();
  // Queried before the entry is deleted, since both answers decide what is closed afterwards.
  const bool throughReader = entry->ReadsThroughReader();
  CClassicBuffer* archive = entry->GetArchiveStream();
  bool ok = entry->Close();
  delete entry;
  // An entry read through the reader leaves the archive to the reader, and a pending drop is
  // carried out now that the reader is idle.
  if (!throughReader)
    CloseArchive(archive);
  else if (m_DropReaderWhenIdle)
    DropReader();
  // A successful write reloads the zip, so the tables and positions describe the rewritten
  // archive.
  if (wrote && ok) ok = Reload();
  return ok;
}
