#pragma once
// The last phases of an import: the info text staged as "Info.cry", the boat name, the catalogue
// entry with its skin saved as "Vehicle.Ksx", and every staged file packed into the boat's zip
// archive in the boats folder. Packaging loses nothing: the archive is written to a temporary
// file and renamed over the target only when complete; staged files go only after that.
#include <cstddef>

#include "object_model/FastString.h"
#include "object_model/MwFailure.h"

class CSystemFid;
class CSystemFids;

// Phases 10 to 14 after the boat was saved as "Boat.Ksx" in tempFolder. On success
// archiveFullName is the archive's full disk name; on failure failure holds the one message.
bool PackageBoat(CSystemFids& workFolder, CSystemFids& tempFolder, CSystemFids& boatsFolder, CSystemFid& infoFile,
                 SMwFailure& failure, CFastStringInt& archiveFullName);

// The boat name of an info text: its first line (up to the first CR or LF), decoded as UTF-8 when
// it is valid UTF-8, otherwise each byte as one unit.
CFastStringInt GetBoatName(SStringParam infoText);
// Whether name + ".zip" can be one file name: no separator, no control character, not "." or "..".
bool IsUsableBoatName(SStringParamInt name);

// Workers that deflate the entries (0, the default: up to 4, as the machine has cores). The
// archive's bytes do not depend on it.
void SetPackageThreadCount(u32 count);
// Size from which an entry is deflated as two pieces at once (0, the default: 4 MiB). The
// archive's bytes depend on it, not on the number of workers.
void SetPackageSplitSize(size_t bytes);

// Test hook for the write-fault tests: the n-th file operation of the packaging (writes, closes,
// renames and deletions of the archive, counted from 1) fails; 0 turns it off. The count of the
// last run is returned by GetPackageOperationCount.
void SetPackageFaultAt(u32 operation);
u32 GetPackageOperationCount();
