#include "boat/HmsItem.h"

#include <cstring>

#include "object_files/ClassicArchive.h"
#include "object_model/MwChunk.h"
#include "object_model/MwNodRef.h"
#include "resources/PlugNodSlot.h"
#include "resources/PlugSolid.h"

MW_IMPLEMENT_CLASS(CHmsItem, CMwNod);

CHmsItem::~CHmsItem() { MwClearSlot(m_pSolid); }

void CHmsItem::SetSolid(CPlugSolid* solid) {
  if (solid != m_pSolid) MwSetSlot(m_pSolid, solid);
}

// Only the solid and the settings word are written; the other chunks are of older layouts.
MW_CHUNKS_BEGIN(CHmsItem)
  MW_CHUNK_UNREADABLE(0x000),
  MW_CHUNK(0x001, kMwChunkSaved, ArchiveSolidChunk),
  MW_CHUNK_UNREADABLE(0x002),
  MW_CHUNK_UNREADABLE(0x003),
  MW_CHUNK_UNREADABLE(0x004),
  MW_CHUNK_UNREADABLE(0x005),
  MW_CHUNK_UNREADABLE(0x006),
  MW_CHUNK_UNREADABLE(0x007),
  MW_CHUNK_UNREADABLE(0x008),
  MW_CHUNK_UNREADABLE(0x009),
  MW_CHUNK_UNREADABLE(0x00A),
  MW_CHUNK_UNREADABLE(0x00B),
  MW_CHUNK_UNREADABLE(0x00C),
  MW_CHUNK_UNREADABLE(0x00D),
  MW_CHUNK_UNREADABLE(0x00E),
  MW_CHUNK_UNREADABLE(0x00F),
  MW_CHUNK_UNREADABLE(0x010),
  MW_CHUNK(0x011, kMwChunkSaved, ArchiveSettingsChunk),
MW_CHUNKS_END;

void CHmsItem::ArchiveSolidChunk(CClassicArchive& archive) {
  if (archive.IsSaving()) {
    CPlugSolid* written = m_pSolid;
    archive.ReadWriteNodRef(written);
    return;
  }
  CPlugSolid* read = nullptr;
  archive.ReadWriteNodRef(read);
  CMwNodRef<CPlugSolid> held(read);
  // An instance read gives the item a fresh instance of the same source solid, with its own
  // copy of the tree (the file holds the instance without its tree).
  if (read && read->GetModel()) {
    CMwNodRef<CPlugSolid> instance = MwNew<CPlugSolid>();
    instance->SetModel(read->GetModel());
    SetSolid(instance.Get());
  } else {
    SetSolid(read);
  }
}

void CHmsItem::ArchiveSettingsChunk(CClassicArchive& archive) {
  m_Flags &= kStoredFlagsMask;
  u8 words[8];
  std::memcpy(words, &m_Flags, 4);
  std::memcpy(words + 4, &m_Second, 4);
  archive.ReadWriteData(words, 8);
  if (!archive.IsSaving()) {
    std::memcpy(&m_Flags, words, 4);
    std::memcpy(&m_Second, words + 4, 4);
  }
  archive.ReadWriteNat16(m_Setting);
}
