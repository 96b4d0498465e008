#pragma once
// A person's (or a script's) view of an object file: header, header chunks, reference table and
// the chunk stream as the real reader walks it, with every value it reads.
#include <string>

#include "object_files/SystemArchiveNod.h"

struct SInspectOptions {
  bool m_Json = false;
  // Load mode of the reader: 1 reads everything and tolerates missing references, 7 is strict.
  u32 m_LoadMode = kLoadHeader;
  // Says what a node read from a file of another type holds (a text: its text), as UTF-8;
  // empty when there is nothing to show. Set by programs that know the resource classes.
  std::string (*m_pDescribeContent)(CMwNod& nod) = nullptr;
};

// Reads fid and appends the description to out; false when the file could not be read in full
// (the description then ends where reading stopped, followed by the reasons logged).
bool InspectObjectFile(CSystemFid& fid, const SInspectOptions& options, std::string& out);

// An object file as above; a file that a registered format of another type serves (a text, an
// image) is read through that format and described by its class and m_pDescribeContent.
bool InspectFile(CSystemFid& fid, const SInspectOptions& options, std::string& out);
