#pragma once
// Per-archive state of identifiers: the format version and the names already read or written,
// so that each name is stored once per archive.
#include <unordered_map>

#include "object_model/FastArray.h"
#include "platform/Types.h"

struct SMwIdArchiveState {
  static constexpr u32 kWrittenVersion = 3;
  // Back references carry the list position + 1 in bits 27..0.
  static constexpr u32 kIndexMask = 0x0FFFFFFFu;

  u32 m_Version = kWrittenVersion;
  // Reading: the identifiers in the order their names came.
  CFastBuffer<u32> m_Names;
  // Writing: identifier value -> list position.
  std::unordered_map<u32, u32> m_Positions;
};
