#include "streams/SystemDisk.h"

#include "platform/PlatformFiles.h"

bool DiskFileExists(SStringParamInt path) { return Platform::FileExists(TextView(path)); }

bool DiskDirectoryExists(SStringParamInt path) { return Platform::DirectoryExists(TextView(path)); }

bool ClearReadOnly(SStringParamInt path) { return Platform::SetReadOnly(TextView(path), false); }

ECreateDirectories CreateDirectories(SStringParamInt path) {
  const std::u16string_view text = TextView(path);
  const size_t last = text.find_last_of(u"\\/");
  if (last == std::u16string_view::npos) return ECreateDirectories_Existed;
  ECreateDirectories result = ECreateDirectories_Existed;
  // Skip the root (a leading separator or a drive letter) and create component by component.
  size_t i = 0;
  while (i < last && (text[i] == u'\\' || text[i] == u'/')) ++i;
  while (i <= last) {
    size_t end = text.find_first_of(u"\\/", i);
    if (end == std::u16string_view::npos || end > last) end = last;
    const std::u16string_view folder = text.substr(0, end);
    if (end > i && !(end == i + 2 && text[i + 1] == u':')) {
      if (Platform::DirectoryExists(folder)) {
        result = ECreateDirectories_Existed;
      } else if (Platform::CreateOneDirectory(folder)) {
        result = ECreateDirectories_Created;
      } else {
        return ECreateDirectories_Failed;
      }
    }
    i = end + 1;
  }
  return result;
}

bool MoveFileReplace(SStringParamInt source, SStringParamInt target, bool /*rename*/) {
  if (CreateDirectories(target) == ECreateDirectories_Failed) return false;
  // rename(2) replaces the target atomically, which is what both forms ask for here; across
  // file systems the platform copies and removes the source.
  return Platform::MoveFileReplacing(TextView(source), TextView(target));
}

namespace {
bool g_FileWasRead = false;
bool g_FileWasWritten = false;
}  // namespace

void MarkFileRead() { g_FileWasRead = true; }
void MarkFileWritten() { g_FileWasWritten = true; }
bool TakeFileReadMarker() {
  const bool was = g_FileWasRead;
  g_FileWasRead = false;
  return was;
}
bool TakeFileWriteMarker() {
  const bool was = g_FileWasWritten;
  g_FileWasWritten = false;
  return was;
}
