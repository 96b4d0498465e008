/*
 * Each static chunk table links itself into one list when it is constructed. BindChunkTables then
 * points each class record at its table and checks the ids. The lookups walk a class's parent
 * chain from the most basic record down and treat the chain's tables as one list. Indexes count
 * across the tables in that order, so a class's own entries come after all inherited ones. Lookups
 * reach tables through m_pChunks, so they only see what the last binding set.
 */
#include "object_model/MwChunk.h"

namespace {

const CMwChunkTable* g_pTables = nullptr;  // constant-initialised: tables of any file chain in

// The class records from the most basic one down to info.
template <typename Visit>
bool ForChain(const CMwClassInfo* info, Visit&& visit) {
  // Records are gathered from info upward and visited in reverse order. A chain deeper than 64
  // keeps only the 64 records nearest info. A true answer from visit stops the walk.
  const CMwClassInfo* chain[64];
  u32 depth = 0;
  for (; info && depth < 64; info = info->m_pParent) chain[depth++] = info;
  while (depth-- > 0)
    if (chain[depth]->m_pChunks && visit(*chain[depth]->m_pChunks)) return true;
  return false;
}

}  // namespace

CMwChunkTable::CMwChunkTable(CMwClassInfo& info, std::initializer_list<SMwChunk> chunks,
                             std::initializer_list<SMwHeaderChunk> headerChunks)
    : m_Info(info), m_Chunks(chunks), m_HeaderChunks(headerChunks), m_pNext(g_pTables) {
  // Pushed at the head, so the list runs newest first and grows without allocating.
  g_pTables = this;
}

const SMwChunk* CMwChunkTable::Find(u32 chunkId) const {
  for (const SMwChunk& chunk : m_Chunks)
    if (chunk.m_Id == chunkId) return &chunk;
  return nullptr;
}

const SMwHeaderChunk* CMwChunkTable::FindHeader(u32 chunkId) const {
  for (const SMwHeaderChunk& chunk : m_HeaderChunks)
    if (chunk.m_Id == chunkId) return &chunk;
  return nullptr;
}

bool BindChunkTables(SMwFailure& failure) {
  // Clearing every bound record first lets a second build run without reporting each table as a
  // duplicate of itself.
  for (const CMwChunkTable* table = g_pTables; table; table = table->m_pNext) table->m_Info.m_pChunks = nullptr;
  for (const CMwChunkTable* table = g_pTables; table; table = table->m_pNext) {
    if (table->m_Info.m_pChunks) {
      failure.m_Detail.Format("class %s has two chunk tables", table->m_Info.m_pName);
      return false;
    }
    table->m_Info.m_pChunks = table;
  }
  // A chunk id may stand only once in a class chain: reading could not tell the entries apart.
  for (const CMwChunkTable* table = g_pTables; table; table = table->m_pNext) {
    // Runs only after every table is bound, because ForChain reaches the tables through m_pChunks.
    // The chunk itself accounts for one, so any other count means the id repeats in its own class
    // or in an ancestor.
    for (const SMwChunk& chunk : table->m_Chunks) {
      u32 seen = 0;
      ForChain(&table->m_Info, [&](const CMwChunkTable& t) {
        for (const SMwChunk& other : t.m_Chunks) seen += other.m_Id == chunk.m_Id;
        return false;
      });
      if (seen != 1) {
        failure.m_Detail.Format("chunk %08X stands %u times in the chunks of class %s", chunk.m_Id, seen,
                                table->m_Info.m_pName);
        return false;
      }
    }
  }
  return true;
}

u32 GetChunkCount(const CMwClassInfo* info) {
  u32 count = 0;
  ForChain(info, [&](const CMwChunkTable& table) {
    count += u32(table.m_Chunks.size());
    return false;
  });
  return count;
}

const SMwChunk* GetChunkAt(const CMwClassInfo* info, u32 index) {
  const SMwChunk* found = nullptr;
  ForChain(info, [&](const CMwChunkTable& table) {
    // Example: a base table of 1 entry and a derived table of 3. Index 2 skips the base table
    // (index becomes 1) and answers the derived table's second entry. An index past the end
    // answers null.
    if (index < table.m_Chunks.size()) {
      found = &table.m_Chunks[index];
      return true;
    }
    index -= u32(table.m_Chunks.size());
    return false;
  });
  return found;
}

const SMwChunk* FindChunk(const CMwClassInfo* info, u32 chunkId) {
  const SMwChunk* found = nullptr;
  // The most basic class's entry would win, but binding allows each id only once per chain.
  ForChain(info, [&](const CMwChunkTable& table) { return (found = table.Find(chunkId)) != nullptr; });
  return found;
}

u32 GetHeaderChunkCount(const CMwClassInfo* info) {
  u32 count = 0;
  ForChain(info, [&](const CMwChunkTable& table) {
    count += u32(table.m_HeaderChunks.size());
    return false;
  });
  return count;
}

const SMwHeaderChunk* GetHeaderChunkAt(const CMwClassInfo* info, u32 index) {
  const SMwHeaderChunk* found = nullptr;
  ForChain(info, [&](const CMwChunkTable& table) {
    if (index < table.m_HeaderChunks.size()) {
      found = &table.m_HeaderChunks[index];
      return true;
    }
    index -= u32(table.m_HeaderChunks.size());
    return false;
  });
  return found;
}

const SMwHeaderChunk* FindHeaderChunk(const CMwClassInfo* info, u32 chunkId) {
  const SMwHeaderChunk* found = nullptr;
  ForChain(info, [&](const CMwChunkTable& table) { return (found = table.FindHeader(chunkId)) != nullptr; });
  return found;
}
