#include "importer/PackageBoat.h"

#include <libdeflate.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <thread>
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
#include "text/ClassicI18n.h"
#include "text/CrashReport.h"

namespace {

u32 g_FaultAt = 0;
u32 g_Operations = 0;
u32 g_ThreadCount = 0;
size_t g_SplitSize = 0;

// Counts one file operation; true when the test hook makes it fail.
bool InjectedFault() {
  ++g_Operations;
  return g_FaultAt != 0 && g_Operations == g_FaultAt;
}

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
  SMwFailure why;
  if (!SaveNodAs(u"Info.txt", text.Get(), &tempFolder, kSaveDefault, kLoadAll,
                 true, &why)) {
    SetSaveFailure(failure, u"Info.txt", why);
    return {};
  }
  return text;
}

// Phase 12: the catalogue entry of the boat saved in "Boat.Ksx", with its skin.
bool SaveVehicleEntry(CSystemFids& tempFolder, SStringParamInt boatName, SMwFailure& failure) {
  CSystemFid* boatFile = FindFid(&tempFolder, u"Boat.Ksx", true);
  CMwNodRef<CMwNod> boat = boatFile ? LoadNod(boatFile) : CMwNodRef<CMwNod>();
  if (!boat) {
    FormatMessage(failure.m_Message, u"|BoatImporter|Failed to load %1", u"Boat.Ksx");
    return false;
  }
  CMwNodRef<CConstructionCollectorVehicle> entry = MwNew<CConstructionCollectorVehicle>();
  entry->SetVehicle(boat.Get());
  CFastString name;
  ToUtf8(name, boatName, false);
  entry->m_CollectorName.SetName(name);
  entry->m_Collection.SetName("Vehicles");
  entry->m_Author.SetName("Velmo");
  CMwNodRef<CGameSkin> skin = MwNew<CGameSkin>();
  skin->m_DirName = "Boats\\Default\\";
  // A texture that is not there is left out of the skin.
  for (const SCustomizable& file : kSkinFiles)
    skin->AddCustomizable(file.m_pPath, file.m_pName, CPlugFileImg::kClassId, file.m_MipMap);
  entry->SetSkin(skin.Get());
  SMwFailure why;
  if (!SaveNodAs(u"Vehicle.Ksx", entry.Get(), &tempFolder,
                 kStagedSaveFlags, kLoadAll,
                 true, &why)) {
    SetSaveFailure(failure, u"Vehicle.Ksx", why);
    return false;
  }
  return true;
}

struct SStagedFile {
  std::u16string m_Name;
  std::u16string m_Path;
  std::vector<u8> m_Bytes;
  std::vector<u8> m_Deflated;
  u32 m_Crc = 0;
};

// Every regular file of the staging folder, in case-insensitive name order, read whole.
bool ReadStagedFiles(const CFastStringInt& tempDir, std::vector<SStagedFile>& files, SMwFailure& failure) {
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
    if (!entry.m_Info.m_IsRegular) continue;
    SStagedFile& file = files.emplace_back();
    file.m_Name = entry.m_Name;
    file.m_Path = std::u16string(View(tempDir)) + entry.m_Name;
    Platform::CFileHandle handle;
    if (!handle.OpenRead(file.m_Path)) {
      FormatMessage(failure.m_Message, u"|BoatImporter|Failed to open %1", Param(file.m_Path));
      return false;
    }
    const u64 size = handle.Size();
    if (size > 0xFFFFFFFFull) {
      FormatMessage(failure.m_Message, u"|BoatImporter|Failed to raw read %1", Param(file.m_Path));
      return false;
    }
    file.m_Bytes.resize(size_t(size));
    if (size && handle.Read(file.m_Bytes.data(), u32(size)) != s64(size)) {
      FormatMessage(failure.m_Message, u"|BoatImporter|Failed to raw read %1", Param(file.m_Path));
      return false;
    }
  }
  return true;
}

// Raw deflate at the default level (6). An entry of a few megabytes or more is deflated as two
// pieces at once: the head by zlib, ending with a sync flush so that its blocks are byte-aligned
// and not final, then the tail as a stream of its own by libdeflate, whose last block ends the
// entry. Any inflater reads the joined bytes as one stream. zlib is the slower of the two, so the
// head is the smaller piece, sized so that both end at about the same time on two cores. The split
// depends only on the entry's size: the archive is the same whatever the number of workers.
constexpr size_t kSplitFrom = size_t(4) << 20;

size_t HeadSize(size_t size) {
  return size < (g_SplitSize ? g_SplitSize : kSplitFrom) ? 0 : (size / 7 * 2) & ~size_t(0xFFFF);
}

struct SDeflatePiece {
  SStagedFile* m_pFile = nullptr;
  size_t m_Begin = 0;
  size_t m_End = 0;
  bool m_IsHead = false;
  std::vector<u8> m_Deflated;
};

bool DeflateHead(SDeflatePiece& piece) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  const size_t size = piece.m_End - piece.m_Begin;
  // The bound of a finished stream, plus the empty stored block of the sync flush.
  piece.m_Deflated.resize(deflateBound(&stream, uLong(size)) + 16);
  stream.next_in = piece.m_pFile->m_Bytes.data() + piece.m_Begin;
  stream.avail_in = uInt(size);
  stream.next_out = piece.m_Deflated.data();
  stream.avail_out = uInt(piece.m_Deflated.size());
  const int result = deflate(&stream, Z_SYNC_FLUSH);
  const bool ok = result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0;
  piece.m_Deflated.resize(stream.total_out);
  deflateEnd(&stream);
  return ok;
}

bool DeflateTail(SDeflatePiece& piece) {
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(libdeflate_alloc_compressor(6),
                                                                                     &libdeflate_free_compressor);
  if (!compressor) return false;
  const size_t size = piece.m_End - piece.m_Begin;
  piece.m_Deflated.resize(libdeflate_deflate_compress_bound(compressor.get(), size));
  const size_t n = libdeflate_deflate_compress(compressor.get(), piece.m_pFile->m_Bytes.data() + piece.m_Begin, size,
                                               piece.m_Deflated.data(), piece.m_Deflated.size());
  if (n == 0) return false;
  piece.m_Deflated.resize(n);
  return true;
}

bool Deflate(SDeflatePiece& piece) try {
  return piece.m_IsHead ? DeflateHead(piece) : DeflateTail(piece);
} catch (const std::bad_alloc&) {
  return false;
}

// Deflates every piece on a small pool of workers, each taking the next piece not yet taken.
struct SDeflateJob {
  std::vector<SDeflatePiece>* m_pPieces;
  std::atomic<size_t> m_Next{0};
  std::atomic<bool> m_Failed{false};
};

u32 DeflateWorker(void* argument) {
  auto* job = static_cast<SDeflateJob*>(argument);
  for (size_t i; (i = job->m_Next.fetch_add(1)) < job->m_pPieces->size();)
    if (!Deflate((*job->m_pPieces)[i])) job->m_Failed = true;
  return 0;
}

bool DeflateAll(std::vector<SStagedFile>& files) try {
  // Heads first: they take longest.
  std::vector<SDeflatePiece> pieces, tails;
  size_t bytes = 0;
  for (SStagedFile& file : files) {
    const size_t size = file.m_Bytes.size(), head = HeadSize(size);
    if (head) pieces.push_back({&file, 0, head, true, {}});
    tails.push_back({&file, head, size, false, {}});
    bytes += size;
  }
  std::move(tails.begin(), tails.end(), std::back_inserter(pieces));

  SDeflateJob job;
  job.m_pPieces = &pieces;
  // A small archive is deflated faster than a thread starts.
  u32 workers = g_ThreadCount         ? g_ThreadCount
                : bytes < (1u << 20) ? 1u
                                     : std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  workers = u32(std::min<size_t>(workers, pieces.size()));
  std::vector<std::thread> threads;
  for (u32 i = 1; i < workers; ++i) {
    try {
      threads.emplace_back([&job] { RunProtected(&DeflateWorker, &job); });
    } catch (const std::exception&) {  // no thread to be had, or no memory for one
      break;  // fewer workers: the calling thread does the rest
    }
  }
  DeflateWorker(&job);
  for (std::thread& t : threads) t.join();
  if (job.m_Failed) return false;

  for (SDeflatePiece& piece : pieces) {
    std::vector<u8>& out = piece.m_pFile->m_Deflated;
    if (piece.m_IsHead) {
      out = std::move(piece.m_Deflated);
    } else {
      out.insert(out.end(), piece.m_Deflated.begin(), piece.m_Deflated.end());
      piece.m_pFile->m_Crc = u32(libdeflate_crc32(0, piece.m_pFile->m_Bytes.data(), piece.m_pFile->m_Bytes.size()));
    }
  }
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

// The archive is assembled in memory (where the zip library cannot meet a failing write halfway
// through an entry) and then written to its file in one checked step.
struct SZipImage {
  std::vector<u8> m_Bytes;
  u64 m_Position = 0;
  bool m_OutOfMemory = false;  // an exception must not cross the zip library's C frames
};

voidpf ZipOpen(voidpf opaque, const void*, int) { return opaque; }
uLong ZipRead(voidpf, voidpf, void*, uLong) { return 0; }
uLong ZipWrite(voidpf, voidpf stream, const void* bytes, uLong size) {
  auto* image = static_cast<SZipImage*>(stream);
  const u64 end = image->m_Position + size;
  try {
    if (end > image->m_Bytes.size()) image->m_Bytes.resize(size_t(end));
  } catch (const std::bad_alloc&) {
    image->m_OutOfMemory = true;
    return 0;
  }
  std::memcpy(image->m_Bytes.data() + image->m_Position, bytes, size);
  image->m_Position = end;
  return size;
}
ZPOS64_T ZipTell(voidpf, voidpf stream) { return static_cast<SZipImage*>(stream)->m_Position; }
long ZipSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* image = static_cast<SZipImage*>(stream);
  const u64 base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? image->m_Position : image->m_Bytes.size();
  if (base + offset > image->m_Bytes.size()) return -1;
  image->m_Position = base + offset;
  return 0;
}
int ZipClose(voidpf, voidpf) { return 0; }
int ZipError(voidpf, voidpf) { return 0; }

// Writes bytes to path and makes them durable; every step checked.
bool WriteWholeFile(const std::u16string& path, const std::vector<u8>& bytes) {
  Platform::CFileHandle handle;
  if (!handle.OpenWrite(path, true)) return false;
  u64 done = 0;
  while (done < bytes.size()) {
    const u32 n = u32(std::min<u64>(bytes.size() - done, 1u << 30));
    if (InjectedFault() || handle.Write(bytes.data() + done, n) != s64(n)) return false;
    done += n;
  }
  handle.Flush();
  // A close that fails may have lost what was written.
  return handle.Close() && !InjectedFault();
}

// Writes the archive into path; false on any fault of the zip library or the file.
bool WriteArchive(const std::u16string& path, const std::vector<SStagedFile>& files) {
  SZipImage image;
  zlib_filefunc64_def io = {};
  io.zopen64_file = &ZipOpen;
  io.zread_file = &ZipRead;
  io.zwrite_file = &ZipWrite;
  io.ztell64_file = &ZipTell;
  io.zseek64_file = &ZipSeek;
  io.zclose_file = &ZipClose;
  io.zerror_file = &ZipError;
  io.opaque = &image;
  zipFile zip = zipOpen2_64(&image, APPEND_STATUS_CREATE, nullptr, &io);
  if (!zip) return false;
  bool ok = true;
  for (const SStagedFile& file : files) {
    const Platform::SLocalTime now = Platform::GetLocalTime();
    zip_fileinfo info = {};
    info.tmz_date.tm_sec = now.m_Second;
    info.tmz_date.tm_min = now.m_Minute;
    info.tmz_date.tm_hour = now.m_Hour;
    info.tmz_date.tm_mday = now.m_Day;
    info.tmz_date.tm_mon = now.m_Month0;
    info.tmz_date.tm_year = now.m_Year;
    const std::string name = Platform::Utf16ToUtf8(file.m_Name);
    ok = zipOpenNewFileInZip2(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 1) == ZIP_OK;
    if (ok && !file.m_Deflated.empty())
      ok = zipWriteInFileInZip(zip, file.m_Deflated.data(), unsigned(file.m_Deflated.size())) == ZIP_OK;
    if (ok) ok = zipCloseFileInZipRaw(zip, uLong(file.m_Bytes.size()), uLong(file.m_Crc)) == ZIP_OK;
    if (!ok) break;
  }
  const bool closed = zipClose(zip, nullptr) == ZIP_OK;
  if (image.m_OutOfMemory) throw std::bad_alloc();
  return ok && closed && WriteWholeFile(path, image.m_Bytes);
}

bool IsValidUtf8(SStringParam bytes) {
  const u8* p = reinterpret_cast<const u8*>(bytes.m_pText);
  const u8* end = p + bytes.m_Length;
  while (p < end) {
    const u8 c = *p++;
    u32 more = 0, code = 0, min = 0;
    if (c < 0x80) continue;
    if ((c & 0xE0) == 0xC0) more = 1, code = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) more = 2, code = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) more = 3, code = c & 0x07, min = 0x10000;
    else return false;
    if (u32(end - p) < more) return false;
    for (u32 i = 0; i < more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = code << 6 | (p[i] & 0x3F);
    }
    p += more;
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  }
  return true;
}

}  // namespace

void SetSaveFailure(SMwFailure& failure, SStringParamInt name, const SMwFailure& why) {
  CFastStringInt general;
  FormatMessage(general, u"|BoatImporter|Failed to save %1", name);
  failure.SetWithReason(general, why.m_Message);
  failure.m_Detail = why.m_Detail;
}

void SetPackageFaultAt(u32 operation) { g_FaultAt = operation; }
void SetPackageThreadCount(u32 count) { g_ThreadCount = count; }
void SetPackageSplitSize(size_t bytes) { g_SplitSize = bytes; }
u32 GetPackageOperationCount() { return g_Operations; }

CFastStringInt GetBoatName(SStringParam infoText) {
  u32 n = 0;
  while (n < infoText.m_Length && infoText.m_pText[n] != '\r' && infoText.m_pText[n] != '\n') ++n;
  const SStringParam line(infoText.m_pText, n);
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

bool IsUsableBoatName(SStringParamInt name) {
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

bool PackageBoat(CSystemFids& workFolder, CSystemFids& tempFolder, CSystemFids& boatsFolder, CSystemFid& infoFile,
                 SMwFailure& failure, CFastStringInt& archiveFullName) {
  (void)workFolder;
  g_Operations = 0;
  // Phase 10: the info text.
  CMwNodRef<CPlugFileText> info = ImportInfoText(tempFolder, infoFile, failure);
  if (!info) return false;
  // Phase 11: the boat name, which names the archive.
  const CFastStringInt boatName = GetBoatName(info->m_Text);
  if (!IsUsableBoatName(boatName)) {
    FormatMessage(failure.m_Message, u"|BoatImporter|The boat name \"%1\" cannot be a file name", boatName);
    return false;
  }
  // Phase 12: catalogue entry and skin.
  if (!SaveVehicleEntry(tempFolder, boatName, failure)) return false;

  // Phase 13: the archive, written beside its target and renamed over it when complete.
  const CFastStringInt boatsDir = FolderDiskName(boatsFolder);
  CFastStringInt zipName(boatsDir);
  zipName.Append(boatName);
  zipName.Append(u".zip");
  std::vector<SStagedFile> files;
  const CFastStringInt tempDir = FolderDiskName(tempFolder);
  if (!ReadStagedFiles(tempDir, files, failure)) return false;
  // Deflating fails only for want of memory, which the driver reports as such.
  if (!DeflateAll(files)) throw std::bad_alloc();
  // A failure names the system's reason when it gave one.
  auto fail = [&failure](const char16_t* key, SStringParamInt name) {
    CFastStringInt general, reason;
    FormatMessage(general, key, name);
    const std::string text = Platform::GetFileErrorText();
    FromUtf8(reason, SStringParam(text.data(), u32(text.size())));
    failure.SetWithReason(general, reason);
    return false;
  };
  Platform::ClearFileError();
  const std::u16string staging = Platform::CreateTempFile(View(boatsDir), u".package");
  if (staging.empty()) return fail(u"|BoatImporter|Unable to create zip %1", zipName);
  // Removed again unless it became the archive, however the packaging ends here.
  struct SStaging {
    const std::u16string& m_Path;
    bool m_Kept = false;
    ~SStaging() {
      if (!m_Kept) Platform::DeleteOneFile(m_Path);
    }
  } archive{staging};
  const bool written = WriteArchive(staging, files);
  archive.m_Kept = written && !InjectedFault() && Platform::MoveFileReplacing(staging, View(zipName));
  if (!archive.m_Kept) return fail(u"|BoatImporter|Unable to create zip %1", zipName);
  // The archive is in place: the staged files go now.
  for (const SStagedFile& file : files) {
    Platform::SetReadOnly(file.m_Path, false);
    Platform::ClearFileError();
    if (InjectedFault() || !Platform::DeleteOneFile(file.m_Path)) {
      UpdateTree(&tempFolder, false);
      return fail(u"|BoatImporter|Failed to delete %1", Param(file.m_Path));
    }
  }
  UpdateTree(&tempFolder, false);
  archiveFullName = zipName;
  return true;
}
