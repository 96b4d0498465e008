/*
 * Flags each Plug node as being read whenever a chunk is read, until OnArchiveLoaded clears it.
 */
#include "resources/Plug.h"

#include "object_files/ClassicArchive.h"

MW_IMPLEMENT_ABSTRACT_CLASS(CPlug, CMwNod);
MW_IMPLEMENT_ABSTRACT_CLASS(CPlugTreeGenerator, CPlug);

void CPlug::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
  if (!archive.IsSaving()) m_IsBeingRead = true;
  CMwNod::ArchiveChunk(archive, chunkId);
}
