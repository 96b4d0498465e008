#pragma once
// Disk operations of the file tree, on full disk names in the engine's backslash form.
#include "object_model/FastString.h"

bool DiskFileExists(SStringParamInt path);
// A trailing backslash is ignored.
bool DiskDirectoryExists(SStringParamInt path);
// Rewrites the attributes without the read-only bit.
bool ClearReadOnly(SStringParamInt path);

enum ECreateDirectories : u32 { ECreateDirectories_Created = 0, ECreateDirectories_Existed = 1, ECreateDirectories_Failed = 2 };
// Creates every folder of path (the part up to its last backslash), first component first.
ECreateDirectories CreateDirectories(SStringParamInt path);
// Makes the target's folder, then renames (rename flag) or moves replacing the target.
bool MoveFileReplace(SStringParamInt source, SStringParamInt target, bool rename);

// Markers set by every file read and write; the system engine's per-frame step takes them.
void MarkFileRead();
void MarkFileWritten();
bool TakeFileReadMarker();
bool TakeFileWriteMarker();
