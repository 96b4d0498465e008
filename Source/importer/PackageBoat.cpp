#include "importer/PackageBoat.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "boat/ConstructionCollector.h"
#include "boat/GameSkin.h"
#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwNodRef.h"
#include "object_model/StringConvert.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformSystem.h"
#include "resources/PlugFile.h"
#include "resources/PlugFileImg.h"
#include "streams/ClassicBuffer.h"
#include "streams/Zip.h"
#include "text/ClassicI18n.h"

namespace {

struct SCustomizable {
  const char* m_pName;
  const char16_t* m_pPath;
  bool m_MipMap;
};
// "Sails1" shares the file of "Sails2".
const SCustomizable kSkinFiles[] = {
    {"Hull", u"Vehicles\\Media\\Texture\\Image\\Hull.dds", true},
    {"Sails", u"Vehicles\\Media\\Texture\\Image\\Sails.dds", true},
    {"Sails1", u"Vehicles\\Media\\Texture\\Image\\Sails2.dds", true},
    {"Sails2", u"Vehicles\\Media\\Texture\\Image\\Sails2.dds", true},
    {"Spi", u"Vehicles\\Media\\Texture\\Image\\Spi.dds", true},
    {"Spi2", u"Vehicles\\Media\\Texture\\Image\\Spi2.dds", true},
    {"TeamMate", u"Vehicles\\Media\\Texture\\Image\\TeamMate.dds", true},
    {"Icon", u"Vehicles\\Media\\Texture\\Image\\NoIcon.tga", false},
};

std::u16string_view View(SStringParamInt text) { return std::u16string_view(text.m_pText, text.m_Length); }
SStringParamInt Param(const std::u16string& text) { return SStringParamInt(text.data(), u32(text.size())); }

// A path as the system names it, for a message: native separators.
CFastStringInt ShownPath(SStringParamInt path) {
  CFastStringInt shown;
  const std::string native = Platform::ResolvePath(View(path));
  FromUtf8(shown, SStringParam(native.data(), u32(native.size())));
  return shown;
}

// A reason the system gave, as text of a message.
CFastStringInt ReasonText(const std::string& reason) {
  CFastStringInt why;
  FromUtf8(why, SStringParam(reason.data(), u32(reason.size())));
  return why;
}

// "<general> (<reason>)" where key names the path in its system's form.
void FailNamingPath(SMwFailure& failure, const char16_t* key, SStringParamInt path, const std::string& reason) {
  CFastStringInt general;
  FormatMessage(general, key, ShownPath(path));
  failure.SetWithReason(general, ReasonText(reason));
}

CFastStringInt FolderDiskName(const CSystemFids& folder) {
  CFastStringInt name;
  folder.GetFullName(name, false);
  if (name.GetLength() && name[name.GetLength() - 1] != u'\\') name.AppendChar(u'\\');
  return name;
}

// Phase 10: the info text, detached from its source and staged scrambled as "Info.cry".
CMwNodRef<CPlugFileText> ImportInfoText(CSystemFids& tempFolder, CSystemFid& infoFile, SMwFailure& failure) {
  CMwNodRef<CMwNod> nod = LoadNod(&infoFile);
  if (!nod) {
    FormatMessage(failure.m_Message, u"|BoatImporter|Failed to load %1", u"Info.txt");
    return {};
  }
  if (!nod->IsKindOf(CPlugFileText::kClassId)) {
    FormatMessage(failure.m_Message, u"|BoatImporter|wrong file type : %1", u"Info.txt");
    return {};
  }
  CMwNodRef<CPlugFileText> text(static_cast<CPlugFileText*>(nod.Get()));
  DetachNod(text.Get());
  MakeStagedFileWritable(tempFolder, u"Info.cry");
  SMwFailure why;
  if (!SaveNodAs(u"Info.txt", text.Get(), &tempFolder, kSaveDefault, kLoadAll,
                 true, &why)) {
    SetSaveFailure(failure, u"Info.txt", why);
    return {};
  }
  return text;
}

// Phase 12: the catalogue entry of the boat saved in "Boat.Ksx", with its skin.
// The entry's name holds the first line's bytes as they are: a text saved in a code page stays in
// it, as the game shows it.
bool SaveVehicleEntry(CSystemFids& tempFolder, SStringParam boatNameBytes, SMwFailure& failure) {
  CSystemFid* boatFile = FindFid(&tempFolder, u"Boat.Ksx", true);
  CMwNodRef<CMwNod> boat = boatFile ? LoadNod(boatFile) : CMwNodRef<CMwNod>();
  if (!boat) {
    FormatMessage(failure.m_Message, u"|BoatImporter|Failed to load %1", u"Boat.Ksx");
    return false;
  }
  CMwNodRef<CConstructionCollectorVehicle> entry = MwNew<CConstructionCollectorVehicle>();
  entry->SetVehicle(boat.Get());
  entry->m_CollectorName.SetName(boatNameBytes);
  entry->m_Collection.SetName("Vehicles");
  entry->m_Author.SetName("Velmo");
  CMwNodRef<CGameSkin> skin = MwNew<CGameSkin>();
  skin->m_DirName = "Boats\\Default\\";
  // A texture that is not there is left out of the skin.
  for (const SCustomizable& file : kSkinFiles)
    skin->AddCustomizable(file.m_pPath, file.m_pName, CPlugFileImg::kClassId, file.m_MipMap);
  entry->SetSkin(skin.Get());
  MakeStagedFileWritable(tempFolder, u"Vehicle.Ksx");
  SMwFailure why;
  if (!SaveNodAs(u"Vehicle.Ksx", entry.Get(), &tempFolder,
                 kStagedSaveFlags, kLoadAll,
                 true, &why)) {
    SetSaveFailure(failure, u"Vehicle.Ksx", why);
    return false;
  }
  return true;
}

// A staged file: where it lies, and its entry of the archive.
struct SStagedFile {
  std::u16string m_Path;
  SZipNewEntry m_Entry;
  bool m_Ahead = false;  // deflated by the packaging ahead
};

// A staged file read whole: no larger than an archive entry may be. False with the reason in why.
enum class EStagedRead { Read, NotOpened, NotRead };
EStagedRead ReadStagedFile(const std::u16string& path, std::vector<u8>& bytes, std::string* why = nullptr) {
  Platform::ClearFileError();
  Platform::CFileHandle handle;
  if (!handle.OpenRead(path)) {
    if (why) *why = Platform::GetReadErrorText();
    return EStagedRead::NotOpened;
  }
  const u64 size = handle.Size();
  if (size > 0xFFFFFFFFull) {
    if (why) *why = "larger than the 4 GiB an archive entry can hold";
    return EStagedRead::NotRead;
  }
  bytes.resize(size_t(size));
  if (size == 0 || handle.Read(bytes.data(), u32(size)) == s64(size)) return EStagedRead::Read;
  if (why) {
    *why = Platform::GetReadErrorText();
    if (why->empty()) *why = "the file ends before its size";
  }
  return EStagedRead::NotRead;
}

// Whether the file holds exactly bytes, read a block at a time.
bool FileHoldsBytes(const std::u16string& path, const std::vector<u8>& bytes) {
  Platform::CFileHandle handle;
  if (!handle.OpenRead(path) || handle.Size() != bytes.size()) return false;
  std::vector<u8> block(std::min<size_t>(bytes.size(), size_t(1) << 18));
  for (size_t at = 0; at < bytes.size();) {
    const u32 n = u32(std::min(block.size(), bytes.size() - at));
    if (handle.Read(block.data(), n) != s64(n) || std::memcmp(block.data(), bytes.data() + at, n) != 0) return false;
    at += n;
  }
  return true;
}

// Every regular file of the staging folder, in case-insensitive name order, read whole.
bool ReadStagedFiles(const CFastStringInt& tempDir, std::vector<SStagedFile>& files, CPackageAhead* ahead,
                     SMwFailure& failure) {
  std::vector<Platform::SDirEntry> entries;
  if (!Platform::ListDirectory(View(tempDir), entries)) {
    FormatMessage(failure.m_Message, u"|BoatImporter|%1 directory not found", u"Temp\\");
    return false;
  }
  std::sort(entries.begin(), entries.end(), [](const Platform::SDirEntry& a, const Platform::SDirEntry& b) {
    const int order = Platform::CompareNoCase(a.m_Name, b.m_Name);
    return order != 0 ? order < 0 : a.m_Name < b.m_Name;
  });
  for (const Platform::SDirEntry& entry : entries) {
    // A temporary file of this program is never part of a boat: a save or an archive that did
    // not finish (an earlier run killed, say) would be a broken entry.
    if (!entry.m_Info.m_IsRegular || Platform::IsProgramTempFileName(entry.m_Name)) continue;
    SStagedFile& file = files.emplace_back();
    file.m_Entry.m_Name = Platform::Utf16ToUtf8(entry.m_Name);
    file.m_Path = std::u16string(View(tempDir)) + entry.m_Name;
    if (ahead && ahead->Matches(file.m_Path)) {
      file.m_Ahead = true;
      continue;
    }
    std::string why;
    const EStagedRead read = ReadStagedFile(file.m_Path, file.m_Entry.m_Bytes, &why);
    if (read != EStagedRead::Read) {
      const char16_t* key =
          read == EStagedRead::NotOpened ? u"|BoatImporter|Failed to open %1" : u"|BoatImporter|Failed to raw read %1";
      FailNamingPath(failure, key, Param(file.m_Path), why);
      return false;
    }
  }
  return true;
}

// The temporary files of this program in a folder (none of anything else), removed; true when
// any was there.
bool RemoveTemporaries(const CFastStringInt& folder) {
  std::vector<Platform::SDirEntry> entries;
  if (!Platform::ListDirectory(View(folder), entries)) return false;
  bool any = false;
  for (const Platform::SDirEntry& entry : entries) {
    if (!entry.m_Info.m_IsRegular || !Platform::IsProgramTempFileName(entry.m_Name)) continue;
    any = true;
    const std::u16string path = std::u16string(View(folder)) + entry.m_Name;
    Platform::SetReadOnly(path, false);
    Platform::DeleteOneFile(path);
  }
  return any;
}

}  // namespace

void RemoveLeftTemporaries(CSystemFids& tempFolder, CSystemFids& boatsFolder) {
  // What the next run finds is then as the last one left it but for its unfinished files.
  if (RemoveTemporaries(FolderDiskName(tempFolder))) UpdateTree(&tempFolder, false);
  if (RemoveTemporaries(FolderDiskName(boatsFolder))) UpdateTree(&boatsFolder, false);
  Platform::ClearFileError();
}

void MakeStagedFileWritable(CSystemFids& tempFolder, SStringParamInt name) {
  const std::u16string path = std::u16string(View(FolderDiskName(tempFolder))) + std::u16string(View(name));
  Platform::SFileInfo info;
  if (Platform::GetFileInfo(path, info) && info.m_IsReadOnly && Platform::SetReadOnly(path, false))
    if (CSystemFid* fid = FindFid(&tempFolder, name, false)) fid->SetReadOnly(false);
}

void SetSaveFailure(SMwFailure& failure, SStringParamInt name, const SMwFailure& why) {
  CFastStringInt general;
  FormatMessage(general, u"|BoatImporter|Failed to save %1", name);
  failure.SetWithReason(general, why.m_Message);
  failure.m_Detail = why.m_Detail;
}

SStringParam GetBoatNameBytes(SStringParam infoText) {
  u32 n = 0;
  while (n < infoText.m_Length && infoText.m_pText[n] != '\r' && infoText.m_pText[n] != '\n') ++n;
  return SStringParam(infoText.m_pText, n);
}

CFastStringInt GetBoatName(SStringParam infoText) {
  const SStringParam line = GetBoatNameBytes(infoText);
  CFastStringInt name;
  if (IsValidUtf8(line)) {
    name = CFastStringInt(Param(Platform::Utf8ToUtf16(std::string_view(line.m_pText, line.m_Length))));
  } else {
    // Built whole and handed over once: the string grows to exactly each length asked.
    std::u16string units(line.m_Length, u'\0');
    for (u32 i = 0; i < line.m_Length; ++i) units[i] = char16_t(u8(line.m_pText[i]));
    name = CFastStringInt(Param(units));
  }
  return name;
}

std::vector<CFastStringInt> FindMissingSkinTextures(CFastStringInt& folder) {
  // Where AddCustomizable looks: "GameData\\" of the data drive, whether or not it exists.
  constexpr std::u16string_view kFolder = u"Vehicles\\Media\\Texture\\Image\\";
  folder.Clear();
  CSystemEngine* engine = CSystemEngine::Get();
  if (CSystemFids* drive = engine ? engine->GetDrive(ESystemDrive_Data) : nullptr) folder = FolderDiskName(*drive);
  folder.Append(u"GameData\\");
  folder.Append(SStringParamInt(kFolder.data(), u32(kFolder.size())));
  CSystemFids* data = GetGameDataFolder();
  std::vector<CFastStringInt> missing;
  for (const SCustomizable& file : kSkinFiles) {
    const std::u16string_view path(file.m_pPath);
    const std::u16string_view name = path.substr(kFolder.size());
    bool listed = false;
    for (const CFastStringInt& known : missing) listed = listed || View(known) == name;
    if (listed || (data && FindFid(data, file.m_pPath, true))) continue;
    missing.emplace_back(SStringParamInt(name.data(), u32(name.size())));
  }
  return missing;
}

u32 BoatNameFileBytes(SStringParamInt name) {
  u32 bytes = 0;
  for (u32 i = 0; i < name.m_Length; ++i) {
    const char16_t c = name.m_pText[i];
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.m_Length && name.m_pText[i + 1] >= 0xDC00 &&
             name.m_pText[i + 1] <= 0xDFFF) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

bool CheckBoatName(SStringParamInt name, SMwFailure& failure) {
  if (BoatNameFileBytes(name) > kBoatNameMaxBytes) {
    // Its start is enough to tell which name it is.
    CFastStringInt most, start;
    most.Format("%u", kBoatNameMaxBytes);
    FormatMessage(failure.m_Message,
                  u"|BoatImporter|The boat name \"%1\" is too long to be a file name (more than %2 bytes)",
                  ShortenForMessage(name, start, 48), most);
    return false;
  }
  if (IsUsableBoatName(name)) return true;
  FormatMessage(failure.m_Message, u"|BoatImporter|The boat name \"%1\" cannot be a file name", name);
  return false;
}

bool IsUsableBoatName(SStringParamInt name) {
  if (BoatNameFileBytes(name) > kBoatNameMaxBytes) return false;
  // The archive is copied to Windows: its name must be one that Windows can create.
  for (char16_t c : name)
    if (c < 32 || c == 127 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos) return false;
  const std::u16string_view view = View(name);
  if (!view.empty() && (view.back() == u'.' || view.back() == u' ')) return false;
  // Device names stay devices whatever follows their first dot ("CON.zip", "nul .txt.zip").
  std::u16string_view stem = view.substr(0, view.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL"})
    if (Platform::EqualsNoCase(stem, device)) return false;
  if (stem.size() == 4 && stem[3] >= u'1' && stem[3] <= u'9')
    for (const char16_t* device : {u"COM", u"LPT"})
      if (Platform::EqualsNoCase(stem.substr(0, 3), device)) return false;
  return true;
}

void CPackageAhead::Start(CSystemFids& tempFolder, const char16_t* name) {
  m_Path = std::u16string(View(FolderDiskName(tempFolder))) + name;
  m_Entries.resize(1);
  m_Started = ReadStagedFile(m_Path, m_Entries[0].m_Bytes) == EStagedRead::Read && m_Deflate.Start(m_Entries);
  if (!m_Started) m_Entries.clear();
}

bool CPackageAhead::Matches(const std::u16string& path) const {
  return m_Started && path == m_Path && FileHoldsBytes(path, m_Entries[0].m_Bytes);
}

bool CPackageAhead::Take(SZipNewEntry& entry) {
  if (!m_Started || !m_Deflate.Finish()) return false;
  m_Started = false;
  entry = std::move(m_Entries[0]);
  m_Entries.clear();
  return true;
}

bool PackageBoat(CSystemFids& workFolder, CSystemFids& tempFolder, CSystemFids& boatsFolder, CSystemFid& infoFile,
                 SMwFailure& failure, CFastStringInt& archiveFullName, CFastStringInt& notRemoved,
                 CPackageAhead* ahead) {
  notRemoved.Clear();
  (void)workFolder;
  // Phase 10: the info text.
  CMwNodRef<CPlugFileText> info = ImportInfoText(tempFolder, infoFile, failure);
  if (!info) return false;
  // Phase 11: the boat name, which names the archive.
  const CFastStringInt boatName = GetBoatName(info->m_Text);
  if (!CheckBoatName(boatName, failure)) return false;
  // Phase 12: catalogue entry and skin.
  if (!SaveVehicleEntry(tempFolder, GetBoatNameBytes(info->m_Text), failure)) return false;

  // Phase 13: the archive, written beside its target and renamed over it when complete.
  const CFastStringInt boatsDir = FolderDiskName(boatsFolder);
  CFastStringInt zipName(boatsDir);
  zipName.Append(boatName);
  zipName.Append(u".zip");
  std::vector<SStagedFile> files;
  const CFastStringInt tempDir = FolderDiskName(tempFolder);
  if (!ReadStagedFiles(tempDir, files, ahead, failure)) return false;
  // What goes in, in this order; the zip module deflates and writes it. Deflating fails only for
  // want of memory, which the driver reports as such.
  // The rest first, while the worker ahead may still be busy.
  std::vector<SZipNewEntry> rest;
  for (SStagedFile& file : files)
    if (!file.m_Ahead) rest.push_back(std::move(file.m_Entry));
  if (!DeflateZipEntries(rest)) throw std::bad_alloc();
  std::vector<SZipNewEntry> entries;
  entries.reserve(files.size());
  for (size_t i = 0, next = 0; i < files.size(); ++i) {
    if (!files[i].m_Ahead) {
      entries.push_back(std::move(rest[next++]));
      continue;
    }
    if (!ahead->Take(entries.emplace_back())) throw std::bad_alloc();
    entries.back().m_Name = files[i].m_Entry.m_Name;
  }
  for (SZipNewEntry& entry : entries) std::vector<u8>().swap(entry.m_Bytes);  // deflated: no longer needed
  // A failure names the system's reason when it gave one.
  auto fail = [&failure](const char16_t* key, SStringParamInt name) {
    FailNamingPath(failure, key, name, Platform::GetFileErrorText());
    return false;
  };
  // A run that fails changes nothing: a staged file that could not be removed once the archive
  // is in place would fail the run after it replaced the older archive. So every staged file
  // must be removable before the archive is written.
  for (const SStagedFile& file : files) {
    Platform::ClearFileError();
    if (!Platform::CanDeleteFile(file.m_Path)) return fail(u"|BoatImporter|Failed to delete %1", Param(file.m_Path));
  }
  // The archive is written beside its target and renamed over it when complete.
  {
    Platform::ClearFileError();
    Platform::CAtomicFile file;
    const bool built = file.Open(View(zipName), u"archive", Platform::ESync::Durable) &&
                       WriteDeflatedZip(entries,
                                        [&file](const void* bytes, size_t size) { return file.WriteAll(bytes, size); }) &&
                       file.Commit();
    if (!built) return fail(u"|BoatImporter|Unable to create zip %1", zipName);
  }
  // The archive is in place, and the run has succeeded: the staged files go now. One that still
  // cannot be removed (it changed since it was asked about) is named beside the success.
  CFastStringInt left, reason;
  bool anyLeft = false;
  for (const SStagedFile& file : files) {
    Platform::SetReadOnly(file.m_Path, false);
    Platform::ClearFileError();
    if (Platform::DeleteOneFile(file.m_Path)) continue;
    if (!anyLeft) reason = ReasonText(Platform::GetFileErrorText());
    anyLeft = true;
    if (!left.IsEmpty()) left.AppendLiteral(u", ");
    left.Append(ShownPath(Param(file.m_Path)));
  }
  UpdateTree(&tempFolder, false);
  if (anyLeft) {
    CFastStringInt general;
    FormatMessage(general, u"|BoatImporter|Could not remove %1 from the staging folder", left);
    SMwFailure note;
    note.SetWithReason(general, reason);
    notRemoved = note.m_Message;
  }
  archiveFullName = zipName;
  return true;
}
