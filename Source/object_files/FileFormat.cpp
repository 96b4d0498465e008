#include "object_files/FileFormat.h"

#include <cstring>

#include "file_system/SystemFid.h"

namespace {

std::vector<SFileFormat>& Formats() {
  static std::vector<SFileFormat> s_Formats;
  return s_Formats;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

}  // namespace

void RegisterFileFormat(const SFileFormat& format) {
  for (SFileFormat& known : Formats()) {
    if (std::strcmp(known.m_pName, format.m_pName) == 0) {
      known = format;
      return;
    }
  }
  Formats().push_back(format);
}

void ClearFileFormats() { Formats().clear(); }

bool FileNameHasExtension(SStringParamInt name, SStringParamInt extension) {
  if (name.m_Length <= extension.m_Length) return false;
  const char16_t* tail = name.m_pText + (name.m_Length - extension.m_Length);
  for (u32 i = 0; i < extension.m_Length; ++i) {
    if (tail[i] > 127 || Lower(tail[i]) != Lower(extension.m_pText[i])) return false;
  }
  return true;
}

const SFileFormat* FindFileFormat(SStringParamInt fileName, u32* extensionIndex) {
  for (const SFileFormat& format : Formats()) {
    for (u32 i = 0; i < format.m_Extensions.size(); ++i) {
      const char16_t* extension = format.m_Extensions[i];
      if (!FileNameHasExtension(fileName, SStringParamInt(extension, SStringParamInt::Measure(extension)))) continue;
      if (extensionIndex) *extensionIndex = i;
      return &format;
    }
  }
  return nullptr;
}

const SFileFormat* FindFileFormat(const CSystemFid& fid, u32* extensionIndex) {
  if (fid.m_Kind & CSystemFid::EKind_Memory) {
    for (const SFileFormat& format : Formats()) {
      if (!format.m_HoldsMemoryFids) continue;
      if (extensionIndex) *extensionIndex = 0;
      return &format;
    }
    return nullptr;
  }
  return FindFileFormat(fid.GetRoot().GetFileName(), extensionIndex);
}
