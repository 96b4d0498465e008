#pragma once
// Path texts of the file tree: normalisation, splitting and the component iterator.
#include <string_view>

#include "object_model/FastString.h"

enum ENormalizePath : u32 {
  ENormalizePath_TrailingSeparator = 0x01,  // ensure a trailing backslash
  ENormalizePath_Separators = 0x02,         // backslashes separate components (else one name)
  ENormalizePath_Rooted = 0x04,             // may begin with a drive letter or a root separator
  ENormalizePath_KeepClimbing = 0x08,       // keep ".." that has nothing left to remove
  ENormalizePath_KeepQuestion = 0x10,       // keep '?'
  ENormalizePath_Network = 0x20,            // keep a leading double backslash
  ENormalizePath_Narrow = 0x40,             // restrict to the 8-bit code page first
};
constexpr u32 kNormalizeTreeFolder = 0x03;  // relative tree path with trailing backslash
constexpr u32 kNormalizeDiskPath = 0x16;
constexpr u32 kNormalizeDiskFolder = 0x17;
constexpr u32 kMaxPathUnits = 258;

void NormalizePath(CFastStringInt& path, u32 options);

struct SSplitPath {
  CFastStringInt m_Drive;      // up to and including the first ':'
  CFastStringInt m_Folder;     // up to and including the last backslash
  CFastStringInt m_BaseName;   // up to the first '.'
  CFastStringInt m_Extension;  // from the first '.'
  CFastStringInt m_ClassWord;  // "Solid" for Cube.Solid.Ksx; empty unless the last extension is ".ksx"
};
void SplitPath(SStringParamInt path, SSplitPath& out);

// Walks a relative path one folder component at a time ("Media\\", "Texture\\"); what is left
// when no backslash remains is the file name.
class CSystemPathIterator {
 public:
  explicit CSystemPathIterator(SStringParamInt path);
  // The next folder component with its backslash; false when no folder is left.
  bool NextFolder(SStringParamInt& component);
  // The rest of the path (the file name once NextFolder returned false).
  SStringParamInt GetRest() const { return SStringParamInt(m_pText + m_Pos, m_Length - m_Pos); }

 private:
  const char16_t* m_pText;
  u32 m_Length;
  u32 m_Pos = 0;
};

// Case-insensitive comparisons of tree names.
bool NameEquals(SStringParamInt a, SStringParamInt b);
int NameCompare(SStringParamInt a, SStringParamInt b);
bool NameStartsWith(SStringParamInt text, SStringParamInt prefix);
