#pragma once
// One chunk of a node written to or read from bytes through a binary archive, for tests that
// check chunk bodies against bytes written out by hand.
#include <vector>

#include "object_files/ClassicArchive.h"
#include "streams/ClassicBuffer.h"

// The bytes one chunk writes.
inline std::vector<u8> WriteChunk(CMwNod& nod, u32 chunkId, bool chunkSetR = true) {
  CClassicArchive archive;
  auto* buffer = new CClassicBufferMemory;
  buffer->m_Mode = CClassicBuffer::EMode_ReadWrite;
  archive.SetBuffer(buffer);
  archive.SetSaving(true);
  archive.SetChunkSetR(chunkSetR);
  nod.ArchiveChunk(archive, chunkId);
  return std::vector<u8>(buffer->GetData(), buffer->GetData() + buffer->GetSize());
}

// Reads one chunk from bytes into nod; false when the archive reports damage, runs short or
// leaves bytes unread.
inline bool ReadChunk(CMwNod& nod, u32 chunkId, const std::vector<u8>& bytes) {
  CClassicArchive archive;
  auto* buffer = new CClassicBufferMemory;
  buffer->m_Mode = CClassicBuffer::EMode_ReadWrite;
  buffer->Write(bytes.data(), u32(bytes.size()));
  buffer->SetPosition(0);
  archive.SetBuffer(buffer);
  archive.SetSaving(false);
  try {
    nod.ArchiveChunk(archive, chunkId);
  } catch (const CClassicArchiveDamaged&) {
    return false;
  } catch (const CClassicBufferException&) {
    return false;
  }
  return buffer->GetPosition() == buffer->GetSize();
}

// The chunk ids a node writes, in the order of its chunk list.
inline std::vector<u32> WrittenChunks(CMwNod& nod) {
  std::vector<u32> written;
  for (u32 i = 0; i < nod.GetChunkCount(); ++i)
    if (nod.GetChunkFlags(nod.GetChunkId(i)) & 2) written.push_back(nod.GetChunkId(i));
  return written;
}
