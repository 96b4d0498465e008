/*
 * Routes crash events to the file tree. A general crash writes the loading report, and a video
 * crash marks the file of the video that was playing. A fid description appends its full disk name
 * to the crash line.
 */
#include "file_system/SystemFidCrashDump.h"

#include "file_system/SystemFid.h"
#include "object_model/StringConvert.h"

void CSystemFidCrashDump::OnCrash() { WriteLoadingCrashReport(); }

void CSystemFidCrashDump::OnVideoCrash() {
  if (CSystemFid* video = GetPlayingVideoFid()) MarkCorruptedFile(*video, "Crash in BinkW32.dll: was playing");
}

void CSystemFidCrashDump::DescribeFid(CSystemFid* fid, CFastString& line) {
  // Fids that are not CSystemFidFile, such as memory fids, leave the line untouched.
  if (!fid || !fid->IsKindOf(CSystemFidFile::s_ClassInfo.m_ClassId)) return;
  CFastStringInt full;
  fid->GetFullName(full, false);
  CFastString name;
  ToUtf8WithSignature(name, full, false);
  WritePrefix(line);
  line.Append("Linked to file=\"");
  line.Append(name);
  line.Append("\"");
}

void InstallSystemCrashListener() {
  static CSystemFidCrashDump s_Listener;
  SetCrashListener(&s_Listener);
}
