#pragma once
// The last phases of an import: the info text staged as "Info.cry", the boat name, the catalogue
// entry with its skin saved as "Vehicle.Ksx", and every staged file packed into the boat's zip
// archive in the boats folder. Packaging loses nothing: the archive is written to a temporary
// file and renamed over the target only when complete; staged files go only after that, and only
// once each is known to be removable.
#include <cstddef>
#include <string>
#include <vector>

#include "object_files/FileFormat.h"
#include "object_model/FastString.h"
#include "object_model/MwFailure.h"
#include "streams/Zip.h"

class CSystemFid;
class CSystemFids;

// Object files of the import: compressed body, chunk set "R" (saved with every node loaded; an
// unchanged file is left as it is).
constexpr u32 kStagedSaveFlags = kSaveCompressed | kSaveChunkSetR;

// A staged file deflated for the archive while the import goes on (the solid's, the largest,
// while the boat is built): the packaging takes it when the file in the staging folder still holds
// the same bytes, and reads and deflates it as any other file otherwise.
class CPackageAhead {
 public:
  // Reads the staged file back and starts deflating it; nothing starts when it cannot be read.
  void Start(CSystemFids& tempFolder, const char16_t* name);
  // Whether the staged file at path is the file started and still holds the same bytes.
  bool Matches(const std::u16string& path) const;
  // Its entry, deflated (the calling thread helps with what is left); false for want of memory.
  bool Take(SZipNewEntry& entry);

 private:
  std::u16string m_Path;
  std::vector<SZipNewEntry> m_Entries;  // the one entry being deflated
  CZipDeflateAhead m_Deflate;
  bool m_Started = false;
};

// Phases 10 to 14 after the boat was saved as "Boat.Ksx" in tempFolder. Every file of the
// staging folder but the program's own temporary files goes into the archive. On success
// archiveFullName is the archive's full disk name, and notRemoved, when not empty, the line that
// names the staged files which could not be removed once the archive was in place. On failure
// failure holds the one message, and nothing has changed since the staging: the older archive
// and every staged file stay as they were (a staged file that cannot be removed fails the run
// before the archive is written). Running out of memory throws std::bad_alloc, with the same
// guarantee.
bool PackageBoat(CSystemFids& workFolder, CSystemFids& tempFolder, CSystemFids& boatsFolder, CSystemFid& infoFile,
                 SMwFailure& failure, CFastStringInt& archiveFullName, CFastStringInt& notRemoved,
                 CPackageAhead* ahead = nullptr);

// Removes the temporary files that runs which did not finish left in the staging and boats
// folders, and nothing else; for an import that holds the staging folder's lock.
void RemoveLeftTemporaries(CSystemFids& tempFolder, CSystemFids& boatsFolder);

// The staging folder is the tool's own: a file that an earlier run left there read-only is made
// writable before a save replaces it, as the packaging makes it deletable.
void MakeStagedFileWritable(CSystemFids& tempFolder, SStringParamInt name);

// "Failed to save <name>", followed by why (what SaveNodAs gave) in parentheses when it says.
void SetSaveFailure(SMwFailure& failure, SStringParamInt name, const SMwFailure& why);

// The boat name of an info text: its first line (up to the first CR or LF), decoded as UTF-8 when
// it is valid UTF-8, otherwise each byte as one unit.
CFastStringInt GetBoatName(SStringParam infoText);
// The same first line's bytes as they are: the catalogue entry's name.
SStringParam GetBoatNameBytes(SStringParam infoText);
// The longest boat name, in the bytes of its UTF-8 form: with ".zip" the archive's name must fit
// in the 255 bytes (UTF-8 on Linux, UTF-16 units on Windows) of one file name.
constexpr u32 kBoatNameMaxBytes = 251;
// The bytes of the name's UTF-8 form, as the file system counts them.
u32 BoatNameFileBytes(SStringParamInt name);
// IsUsableBoatName with the message of a name that is not: too long, or not a file name.
bool CheckBoatName(SStringParamInt name, SMwFailure& failure);
// Whether name + ".zip" can be one file name on every system the archive may be copied to: at most
// kBoatNameMaxBytes, none of
// < > : " / \ | ? *, no control character, no trailing dot or space, and not a device name of
// Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case, before any extension).
bool IsUsableBoatName(SStringParamInt name);

// The skin's texture files that are not there (each file once, in the skin's order), by their
// file names; folder receives the full disk name of the folder they are looked for in. The skin
// leaves their entries out.
std::vector<CFastStringInt> FindMissingSkinTextures(CFastStringInt& folder);
