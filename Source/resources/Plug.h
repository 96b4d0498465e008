#pragma once
// Base classes of the Plug engine's resources, and the engine itself.
#include "object_model/MwEngine.h"
#include "object_model/MwNodRef.h"

class CPlugTree;

// Base of every resource of the Plug engine; it holds no data of its own.
class CPlug : public CMwNod {
  MW_DECLARE_CLASS(CPlug, 0x0902B000u)
 public:

  // Marks the node as being read from its first chunk on.
  void ArchiveChunk(CClassicArchive& archive, u32 chunkId) override;
  void OnArchiveLoaded() override { m_IsBeingRead = false; }

  // Set from a node's first chunk read until its chunk stream ends: a reference read to such a
  // node points back up the file's nesting and would make an ownership cycle.
  bool m_IsBeingRead = false;
};

// A node that produces a tree on demand (models, scenes built by code).
class CPlugTreeGenerator : public CPlug {
  MW_DECLARE_CLASS(CPlugTreeGenerator, 0x09051000u)
 public:
  static constexpr u32 kIsSaveGenerated = 1u << 0;
  static constexpr u32 kIsToKeepInSaveAsRelease = 1u << 1;

  bool IsSaveGenerated() const { return (m_GeneratorFlags & kIsSaveGenerated) != 0; }
  bool IsToKeepInSaveAsRelease() const { return (m_GeneratorFlags & kIsToKeepInSaveAsRelease) != 0; }

  // A new tree produced by this generator (the caller adopts the reference), or null.
  virtual CPlugTree* GenerateTree() { return nullptr; }

  u32 m_GeneratorFlags = 0;
};

// The engine of byte 0x09.
class CPlugEngine : public CMwEngine {};
