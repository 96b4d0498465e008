// Packaging run like the driver runs it after the boat was saved: the engines started as the
// entry starts them, a staging folder holding "Boat.Ksx", then PackageBoat.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "file_system/SystemEngine.h"
#include "file_system/TempStartDir.h"
#include "importer/ImportBoat.h"
#include "importer/PackageBoat.h"
#include "importer/ZipEntries.h"
#include "object_model/TestEnv.h"
#include "object_files/ObjectFile.h"
#include "platform/PlatformFiles.h"
#include "boat/ConstructionCollector.h"
#include "boat/GameSkin.h"
#include "boat/SceneToyBoat.h"
#include "object_model/SameBytes.h"
#include "resources/Plug.h"
#include "streams/Zip.h"

namespace {

// The host's Python is the independent reader of the archive; Windows programs run without it.
#ifdef _WIN32
#define SKIP_WITHOUT_HOST_PYTHON() GTEST_SKIP() << "the independent zip reader is the host's Python"
#else
#define SKIP_WITHOUT_HOST_PYTHON() static_cast<void>(0)
#endif

// What a command prints on its standard output and error.
std::string Shell(const std::string& command, const std::string& scratch) {
  const std::string out = scratch + "/shell.out";
  if (testenv::RunCommand(command + " >'" + out + "' 2>&1") == -1) return {};
  std::ifstream in(out, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::remove(out.c_str());
  return text;
}

// Entry names of a folder, one a line, as ls -A gives them.
std::string Listing(const std::string& folder) {
  std::string out;
  for (const std::string& name : ListNames(folder)) out += name + "\n";
  return out;
}

// Every entry of a zip archive into a folder, through minizip: a reader that is not ours.
bool Extract(const std::string& zip, const std::string& folder) {
  std::vector<SZipEntry> entries;
  const bool ok = ReadZipEntries(zip, entries);
  for (const SZipEntry& entry : entries) std::ofstream(folder + "/" + entry.m_Name, std::ios::binary) << entry.m_Bytes;
  return ok;
}

class PackageBoatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Start.WriteFile("GameData/WorkVehicle/Info.txt", "Sloop 36\r\nA fast boat\r\n");
    m_Start.MakeDir("GameData/Temp/Sub");
    m_Start.WriteFile("GameData/Temp/Sub/Kept.txt", "sub-folder content");
    m_Start.WriteFile("GameData/Temp/README", "stray file without a dot");
    m_Start.MakeDir("GameData/Boats");
    for (const char* texture : {"Hull.dds", "Sails.dds", "Sails2.dds", "Spi.dds", "Spi2.dds", "TeamMate.dds"})
      m_Start.WriteFile(std::string("GameData/Vehicles/Media/Texture/Image/") + texture, "texture");
  }

  // One packaging in freshly started engines; a stand-in boat is saved as "Boat.Ksx" first, then
  // armed() runs just before the packaging.
  // With ahead, the staged file aheadName is deflated ahead before armed() runs.
  bool Package(SMwFailure& failure, std::u16string& archive, const std::function<void()>& armed = {},
               CPackageAhead* ahead = nullptr, const char16_t* aheadName = nullptr) {
    CImporterEngines engines;
    CSystemFids* home = CSystemEngine::Get()->GetHomeFolder();
    CSystemFids* work = FindFids(home, u"WorkVehicle\\", true, false);
    CSystemFids* temp = FindFids(home, u"Temp\\", true, false);
    CSystemFids* boats = FindFids(home, u"Boats\\", true, false);
    EXPECT_TRUE(work && temp && boats);
    if (!work || !temp || !boats) return false;
    CSystemFid* info = FindFid(work, u"Info.txt", true);
    if (!info) return false;
    CMwNodRef<CSceneToyBoat> boat = MwNew<CSceneToyBoat>();
    EXPECT_TRUE(SaveNodAs(u"Boat.Ksx", boat.Get(), temp, kStagedSaveFlags));
    if (ahead) ahead->Start(*temp, aheadName);
    if (armed) armed();
    CFastStringInt name;
    const bool ok = PackageBoat(*work, *temp, *boats, *info, failure, name, m_NotRemoved, ahead);
    archive = Wide(name);
    return ok;
  }

  std::string Zip() const { return m_Start.m_Dir + "/GameData/Boats/Sloop 36.zip"; }
  CTempStartDir m_Start;
  CFastStringInt m_NotRemoved;  // of the last packaging
};

// Lists entry names with their sizes, CRC check and a zlib inflate of every entry.
const char kPythonCheck[] = R"(
import sys, zipfile, zlib, struct
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
assert z.comment == b''
for i in z.infolist():
    raw = open(sys.argv[1], 'rb')
    raw.seek(i.header_offset)
    h = raw.read(30)
    n, e = struct.unpack('<HH', h[26:30])
    raw.seek(i.header_offset + 30 + n + e)
    data = zlib.decompress(raw.read(i.compress_size), -15)
    assert len(data) == i.file_size and zlib.crc32(data) == i.CRC and data == z.read(i.filename)
    assert i.compress_type == 8 and i.date_time[0] >= 2020
    print(i.filename, i.file_size)
)";

// The archive with the time and date of every entry blanked (local and central headers), so that
// two runs a second apart compare equal.
std::string WithoutTimes(std::string zip) {
  auto u16 = [&](size_t at) { return size_t(u8(zip[at])) | size_t(u8(zip[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  size_t at = 0;
  while (at + 30 <= zip.size() && u32(at) == 0x04034b50) {
    std::memset(&zip[at + 10], 0, 4);
    at += 30 + u16(at + 26) + u16(at + 28) + u32(at + 18);
  }
  while (at + 46 <= zip.size() && u32(at) == 0x02014b50) {
    std::memset(&zip[at + 12], 0, 4);
    at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
  }
  EXPECT_TRUE(at + 22 <= zip.size() && u32(at) == 0x06054b50) << "archive walked to " << at;
  return zip;
}

}  // namespace

TEST_F(PackageBoatTest, StagedFilesBecomeOneArchiveAndLeaveTheStagingFolder) {
  SMwFailure failure;
  std::u16string archive;
  ASSERT_TRUE(Package(failure, archive)) << Platform::Utf16ToUtf8(Wide(failure.m_Message));
  EXPECT_EQ(Platform::Utf16ToUtf8(archive), Platform::Utf16ToUtf8(m_Start.EnginePath("GameData/Boats/Sloop 36.zip").GetData()));
  EXPECT_EQ(Listing(m_Start.m_Dir + "/GameData/Temp"), "Sub\n");
  EXPECT_EQ(Listing(m_Start.m_Dir + "/GameData/Boats"), "Sloop 36.zip\n");
  // The work folder is only read.
  EXPECT_EQ(m_Start.ReadFile("GameData/WorkVehicle/Info.txt"), "Sloop 36\r\nA fast boat\r\n");
  SKIP_WITHOUT_HOST_PYTHON();
  m_Start.WriteFile("check.py", kPythonCheck);
  // Case-insensitive name order; the sub-folder is neither packed nor removed.
  const std::string listing = Shell("python3 check.py '" + Zip() + "'", m_Start.m_Dir);
  EXPECT_NE(listing.find("Boat.Ksx "), std::string::npos) << listing;
  const size_t boat = listing.find("Boat.Ksx"), info = listing.find("Info.cry"), readme = listing.find("README 24"),
               vehicle = listing.find("Vehicle.Ksx");
  EXPECT_TRUE(boat < info && info < readme && readme < vehicle && vehicle != std::string::npos) << listing;
  EXPECT_EQ(listing.find("Info.txt"), std::string::npos);
  EXPECT_EQ(listing.find("Kept"), std::string::npos);
}

// Every write, rename, close and deletion of the packaging made to fail in turn, with the
// platform's fault injection. A packaging that fails has changed nothing: it names the file at
// fault, and the older archive and every staged file are as they were. One that succeeds has its
// archive whole and an empty staging folder, or names on its second line each staged file it
// could not remove, which alone stay. Neither leaves a temporary file.
TEST_F(PackageBoatTest, AFailureAtAnyFileOperationLosesNothing) {
  using Platform::EFileFault;
  m_Start.WriteFile("GameData/Boats/Sloop 36.zip", "older archive");
  const std::vector<std::string> staged = {"Boat.Ksx", "Info.cry", "README", "Sub", "Vehicle.Ksx"};
  const std::vector<std::string> packed = {"Boat.Ksx", "Info.cry", "README", "Vehicle.Ksx"};
  auto temporaries = [this] {
    std::vector<std::string> names;
    for (const char* folder : {"/GameData/Temp", "/GameData/Boats"})
      for (const std::string& name : ListNames(m_Start.m_Dir + folder))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
    return names;
  };
  // Every run starts from the same folders.
  auto reset = [this] {
    for (const std::string& name : ListNames(m_Start.m_Dir + "/GameData/Temp"))
      if (name.find('.') != std::string::npos) m_Start.Remove("GameData/Temp/" + name);
    m_Start.WriteFile("GameData/Temp/README", "stray file without a dot");
    m_Start.WriteFile("GameData/Boats/Sloop 36.zip", "older archive");
  };
  // A clean run counts the operations of each kind the packaging makes.
  reset();
  {
    SMwFailure failure;
    std::u16string archive;
    ASSERT_TRUE(Package(failure, archive, [] { Platform::ResetFileFaults(); }));
  }
  const struct {
    EFileFault m_Kind;
    const char* m_pName;
    u32 m_Count;
  } kinds[] = {{EFileFault::Write, "write", Platform::GetFileOperationCount(EFileFault::Write)},
               {EFileFault::Rename, "rename", Platform::GetFileOperationCount(EFileFault::Rename)},
               {EFileFault::Close, "close", Platform::GetFileOperationCount(EFileFault::Close)},
               {EFileFault::Delete, "deletion", Platform::GetFileOperationCount(EFileFault::Delete)}};
  Platform::ResetFileFaults();
  u32 failures = 0, notes = 0;
  for (const auto& kind : kinds) {
    EXPECT_GT(kind.m_Count, 0u) << kind.m_pName;
    for (u32 n = 1; n <= kind.m_Count; ++n) {
      reset();
      SMwFailure failure;
      std::u16string archive;
      const bool ok = Package(failure, archive, [&] {
        Platform::ResetFileFaults();
        Platform::InjectFileFault(kind.m_Kind, n);
      });
      Platform::ResetFileFaults();
      const std::string message = Platform::Utf16ToUtf8(Wide(failure.m_Message));
      const std::string note = Platform::Utf16ToUtf8(Wide(m_NotRemoved));
      SCOPED_TRACE(::testing::Message() << kind.m_pName << " " << n << " of " << kind.m_Count
                                        << " failed; the packaging answered \"" << message << "\", \"" << note << "\"");
      EXPECT_EQ(temporaries(), std::vector<std::string>{});
      const std::vector<std::string> left = ListNames(m_Start.m_Dir + "/GameData/Temp");
      if (ok) {
        // The new archive, whole; the staging folder empty but for what the second line names.
        std::vector<SZipEntry> entries;
        EXPECT_TRUE(ReadZipEntries(Zip(), entries));
        EXPECT_EQ(ZipEntryNames(entries), packed);
        std::vector<std::string> named = {"Sub"};
        for (const std::string& name : packed)
          if (note.find(testenv::NativePath("Temp/" + name)) != std::string::npos) named.push_back(name);
        std::sort(named.begin(), named.end());
        EXPECT_EQ(left, named) << "a staged file stayed without being named, or a named one went";
        if (!note.empty()) {
          ++notes;
          EXPECT_EQ(note.rfind("Could not remove ", 0), 0u);
          EXPECT_NE(note.find("from the staging folder (No space left on device)"), std::string::npos);
        }
        continue;
      }
      ++failures;
      EXPECT_EQ(note, "");
      // Nothing else changed: the older archive, and what was staged before the step at fault.
      EXPECT_EQ(m_Start.ReadFile("GameData/Boats/Sloop 36.zip"), "older archive");
      EXPECT_EQ(Listing(m_Start.m_Dir + "/GameData/Boats"), "Sloop 36.zip\n");
      if (message.rfind("Failed to save ", 0) == 0) {
        for (const std::string& name : left) EXPECT_NE(std::find(staged.begin(), staged.end(), name), staged.end()) << name;
        continue;
      }
      if (message.rfind("Failed to delete ", 0) == 0) {
        // Found out before the archive was written: every staged file stays, with its bytes.
        EXPECT_NE(message.find(testenv::NativePath("/GameData/Temp/")), std::string::npos);
        EXPECT_NE(message.find(" (No space left on device)"), std::string::npos);
        EXPECT_EQ(left, staged);
        EXPECT_EQ(m_Start.ReadFile("GameData/Temp/README"), "stray file without a dot");
        continue;
      }
      EXPECT_EQ(message.rfind("Unable to create zip ", 0), 0u);
      EXPECT_NE(message.find("Sloop 36.zip"), std::string::npos);
      EXPECT_EQ(left, staged);
    }
  }
  EXPECT_GT(failures, 3u);
  EXPECT_GT(notes, 0u) << "no deletion after the archive was in place failed";
}

// Only the program's own temporary files are left out of the archive: a file that an artist
// keeps in the staging folder is packed whatever its name, "Notes.tmp" too.
TEST_F(PackageBoatTest, TheProgramsTemporaryFilesAreNeverPacked) {
  const std::vector<std::string> own = {"lyx-saving-a1B2c3.tmp", "lyx-archive-ZZZZZZ.tmp", "Fbx0aZ9bY.tmp",
                                        ".package123456.tmp"};
  const std::vector<std::string> artists = {"Notes.tmp", "lyx-saving-a1B2c.tmp", "Fbx0aZ9b.tmp", "lyx-.tmp"};
  for (const std::string& name : own) m_Start.WriteFile("GameData/Temp/" + name, "half a save");
  for (const std::string& name : artists) m_Start.WriteFile("GameData/Temp/" + name, "the artist's " + name);
  SMwFailure failure;
  std::u16string archive;
  ASSERT_TRUE(Package(failure, archive)) << Platform::Utf16ToUtf8(Wide(failure.m_Message));
  std::vector<SZipEntry> entries;
  ASSERT_TRUE(ReadZipEntries(Zip(), entries));
  std::vector<std::string> names = ZipEntryNames(entries);
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"Boat.Ksx", "Info.cry", "README", "Vehicle.Ksx"};
  expected.insert(expected.end(), artists.begin(), artists.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  for (const SZipEntry& entry : entries) {
    if (std::find(artists.begin(), artists.end(), entry.m_Name) != artists.end()) {
      EXPECT_EQ(entry.m_Bytes, "the artist's " + entry.m_Name);
    }
  }
  // What is not packed is not the packaging's to remove: it stays, as every sub-folder does.
  std::vector<std::string> kept = own;
  kept.push_back("Sub");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(ListNames(m_Start.m_Dir + "/GameData/Temp"), kept);
}

// An import that holds the lock removes what runs that did not finish left half written in the
// staging and boats folders: the program's temporary files, and nothing else.
TEST_F(PackageBoatTest, LeftTemporaryFilesAreRemovedAndNothingElse) {
  const std::vector<std::string> own = {"lyx-saving-a1B2c3.tmp", "lyx-archive-ZZZZZZ.tmp", "Fbx0aZ9bY.tmp",
                                        ".package123456.tmp"};
  for (const std::string& name : own) {
    m_Start.WriteFile("GameData/Temp/" + name, "half a save");
    m_Start.WriteFile("GameData/Boats/" + name, "half an archive");
  }
  m_Start.WriteFile("GameData/Temp/Notes.tmp", "the artist's");
  m_Start.WriteFile("GameData/Boats/Notes.tmp", "the artist's");
  m_Start.WriteFile("GameData/Boats/Older.zip", "older archive");
  m_Start.MakeDir("GameData/Temp/lyx-saving-dir123.tmp");
  m_Start.WriteFile("GameData/Temp/Sub/lyx-saving-a1B2c3.tmp", "below: not looked at");
  {
    CImporterEngines engines;
    CSystemFids* home = CSystemEngine::Get()->GetHomeFolder();
    CSystemFids* temp = FindFids(home, u"Temp\\", true, false);
    CSystemFids* boats = FindFids(home, u"Boats\\", true, false);
    ASSERT_TRUE(temp && boats);
    RemoveLeftTemporaries(*temp, *boats);
    // The file tree no longer knows the removed files.
    EXPECT_EQ(FindFid(temp, u"lyx-saving-a1B2c3.tmp", false), nullptr);
  }
  EXPECT_EQ(Listing(m_Start.m_Dir + "/GameData/Temp"), "Notes.tmp\nREADME\nSub\nlyx-saving-dir123.tmp\n");
  EXPECT_EQ(Listing(m_Start.m_Dir + "/GameData/Boats"), "Notes.tmp\nOlder.zip\n");
  EXPECT_EQ(ListNames(m_Start.m_Dir + "/GameData/Temp/Sub"), (std::vector<std::string>{"Kept.txt", "lyx-saving-a1B2c3.tmp"}));
}

TEST_F(PackageBoatTest, ANameThatCannotBeAFileNameIsRefused) {
  m_Start.WriteFile("GameData/WorkVehicle/Info.txt", "../Escape\r\n");
  SMwFailure failure;
  std::u16string archive;
  EXPECT_FALSE(Package(failure, archive));
  EXPECT_EQ(Wide(failure.m_Message), u"The boat name \"../Escape\" cannot be a file name");
  EXPECT_EQ(Listing(m_Start.m_Dir + "/GameData/Boats"), "");
  EXPECT_FALSE(m_Start.Exists("GameData/Escape.zip"));
}

TEST_F(PackageBoatTest, AnEmptyNameGivesDotZip) {
  m_Start.WriteFile("GameData/WorkVehicle/Info.txt", "\r\nno name");
  SMwFailure failure;
  std::u16string archive;
  ASSERT_TRUE(Package(failure, archive));
  EXPECT_TRUE(m_Start.Exists("GameData/Boats/.zip"));
}

// Text with numbers, so that both pieces of a split entry hold matches and literals and a piece
// that ends in the wrong place would not inflate to the same bytes.
std::string TextEntry(size_t size) {
  std::string text;
  for (u32 i = 0; text.size() < size; ++i) text += "vertex " + std::to_string(i * 2654435761u % 100003) + "\n";
  return text;
}

// An entry above the split size is deflated in pieces, and the archive does not depend on
// how many workers deflate them.
TEST_F(PackageBoatTest, TheArchiveIsTheSameWhateverTheNumberOfWorkers) {
  const std::string large = TextEntry(600u << 10);
  auto package = [&](size_t splitSize, u32 workers) {
    m_Start.WriteFile("GameData/Temp/Large.bin", large);
    m_Start.WriteFile("GameData/Temp/README", "stray file without a dot");
    SetZipDeflateSplitSize(splitSize);
    SetZipDeflateThreadCount(workers);
    SMwFailure failure;
    std::u16string archive;
    const bool ok = Package(failure, archive);
    SetZipDeflateThreadCount(0);
    SetZipDeflateSplitSize(0);
    EXPECT_TRUE(ok) << workers << " workers: " << Platform::Utf16ToUtf8(Wide(failure.m_Message));
    return WithoutTimes(m_Start.ReadFile("GameData/Boats/Sloop 36.zip"));
  };
  const std::string whole = package(size_t(1) << 30, 1);  // below the split size: one piece
  const std::string first = package(64u << 10, 1);
  EXPECT_NE(first, whole) << "the entry was not split";
  for (u32 workers : {2u, 5u}) EXPECT_TRUE(SameBytes(package(64u << 10, workers), first)) << workers << " workers";
  // minizip inflates the entry with zlib and checks its CRC; so does Python where it is at hand.
  m_Start.MakeDir("GameData/Check");
  ASSERT_TRUE(Extract(Zip(), m_Start.m_Dir + "/GameData/Check"));
  EXPECT_TRUE(SameBytes(m_Start.ReadFile("GameData/Check/Large.bin"), large));
  SKIP_WITHOUT_HOST_PYTHON();
  m_Start.WriteFile("check.py", kPythonCheck);
  const std::string listing = Shell("python3 check.py '" + Zip() + "'", m_Start.m_Dir);
  EXPECT_NE(listing.find("Large.bin " + std::to_string(large.size())), std::string::npos) << listing;
}

// A staged file deflated ahead goes into the archive as the staging folder holds it when packed:
// the archive is the one packed without the ahead, and a file changed after the ahead started is
// packed with its new bytes, whatever their size.
TEST_F(PackageBoatTest, AFileDeflatedAheadIsPackedAsTheStagingFolderHoldsIt) {
  const std::string solid = TextEntry(300u << 10);
  auto package = [&](bool ahead, const std::string& changed) {
    m_Start.WriteFile("GameData/Temp/Solid.Ksx", solid);
    m_Start.WriteFile("GameData/Temp/README", "stray file without a dot");
    CPackageAhead packing;
    SMwFailure failure;
    std::u16string archive;
    const bool ok = Package(
        failure, archive, [&] { if (!changed.empty()) m_Start.WriteFile("GameData/Temp/Solid.Ksx", changed); },
        ahead ? &packing : nullptr, u"Solid.Ksx");
    EXPECT_TRUE(ok) << Platform::Utf16ToUtf8(Wide(failure.m_Message));
    EXPECT_FALSE(m_Start.Exists("GameData/Temp/Solid.Ksx"));
    return WithoutTimes(m_Start.ReadFile("GameData/Boats/Sloop 36.zip"));
  };
  const std::string plain = package(false, "");
  EXPECT_TRUE(SameBytes(package(true, ""), plain));
  std::string sameSize = solid;
  sameSize[sameSize.size() / 2] ^= 1;
  for (const std::string& changed : {sameSize, TextEntry(100u << 10)}) {
    EXPECT_TRUE(SameBytes(package(true, changed), package(false, changed))) << changed.size() << " bytes";
    m_Start.MakeDir("GameData/Check");
    ASSERT_TRUE(Extract(Zip(), m_Start.m_Dir + "/GameData/Check"));
    EXPECT_TRUE(SameBytes(m_Start.ReadFile("GameData/Check/Solid.Ksx"), changed));
  }
}

TEST_F(PackageBoatTest, ANameWithAByteThatIsNotUtf8NamesTheArchiveInUtf8) {
  m_Start.WriteFile("GameData/WorkVehicle/Info.txt", "Sloop\xFF\r\nrest");
  SMwFailure failure;
  std::u16string archive;
  ASSERT_TRUE(Package(failure, archive)) << Platform::Utf16ToUtf8(Wide(failure.m_Message));
  EXPECT_TRUE(m_Start.Exists("GameData/Boats/Sloop\xC3\xBF.zip"));
  EXPECT_EQ(archive.substr(archive.size() - 10), u"Sloop\u00FF.zip");
}

namespace {

// The skin of the catalogue entry with and without the icon's file.
struct SIconCase {
  const char* m_What;
  bool m_IconFile;          // "NoIcon.tga" among the textures
  u32 m_Customizables;      // "Sails1" and "Sails2" share one file: one entry each
  const char* m_IconName;   // of the entry's icon fid; null: none
};
std::ostream& operator<<(std::ostream& out, const SIconCase& c) {
  return out << c.m_What << ": " << c.m_Customizables << " customizable files, icon "
             << (c.m_IconName ? c.m_IconName : "none");
}

}  // namespace

// "Vehicle.Ksx" taken out of the archive reads back as the catalogue entry of the boat, with an
// icon when "NoIcon.tga" is there and without one (and one texture fewer) when it is not.
TEST_F(PackageBoatTest, TheEntryReadsBackFromTheArchive) {
  const SIconCase cases[] = {{"without the icon's file", false, 7, nullptr}, {"with the icon's file", true, 8, "NoIcon.tga"}};
  for (const SIconCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c);
    m_Start.Remove("GameData/Check");
    m_Start.Remove("GameData/Vehicles/Media/Texture/Image/NoIcon.tga");
    if (c.m_IconFile) {
      const std::string tga("\0\0\2\0\0\0\0\0\0\0\0\0\2\0\2\0\x18\0" "abcdefghijkl", 30);
      m_Start.WriteFile("GameData/Vehicles/Media/Texture/Image/NoIcon.tga", tga);
    }
    SMwFailure failure;
    std::u16string archive;
    ASSERT_TRUE(Package(failure, archive)) << Platform::Utf16ToUtf8(Wide(failure.m_Message));
    m_Start.MakeDir("GameData/Check");
    ASSERT_TRUE(Extract(Zip(), m_Start.m_Dir + "/GameData/Check"));
    CImporterEngines engines;
    CSystemFids* check = FindFids(CSystemEngine::Get()->GetHomeFolder(), u"Check\\", true, false);
    ASSERT_TRUE(check);
    UpdateTree(check, false);
    CLogCapture log;
    CSystemFid* file = FindFid(check, u"Vehicle.Ksx", true);
    ASSERT_TRUE(file);
    CMwNodRef<CMwNod> nod = LoadNod(file);
    ASSERT_TRUE(nod && nod->IsKindOf(CConstructionCollectorVehicle::kClassId)) << log.m_Text;
    auto& entry = static_cast<CConstructionCollectorVehicle&>(*nod);
    EXPECT_STREQ(entry.m_CollectorName.GetNameText(), "Sloop 36");
    EXPECT_STREQ(entry.m_Collection.GetNameText(), "Vehicles");
    EXPECT_STREQ(entry.m_Author.GetNameText(), "Velmo");
    ASSERT_TRUE(entry.GetVehicle());
    EXPECT_TRUE(entry.GetVehicle()->IsKindOf(CSceneToyBoat::kClassId));
    ASSERT_TRUE(entry.GetSkin());
    EXPECT_EQ(entry.GetSkin()->GetCustomizableCount(), c.m_Customizables);
    if (!c.m_IconName) {
      EXPECT_EQ(entry.m_pIconFid, nullptr);
    } else {
      ASSERT_TRUE(entry.m_pIconFid);
      EXPECT_EQ(Platform::Utf16ToUtf8(Wide(entry.m_pIconFid->GetFileName())), c.m_IconName);
    }
  }
}

TEST(BoatName, FirstLineDecoded) {
  struct Case {
    const char* text;
    std::u16string name;
  };
  const Case cases[] = {
      {"Sloop 36\r\nrest", u"Sloop 36"},
      {"Sloop 36", u"Sloop 36"},
      {"\r\nrest", u""},
      {"J\xC3\xB6rg\n", u"J\u00F6rg"},  // valid UTF-8
      {"Ab\xFF", u"Ab\u00FF"},            // not UTF-8: one unit per byte
      {"\xC3", u"\u00C3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Wide(GetBoatName(c.text)), c.name) << c.text;
  // A long first line in an 8-bit code page: every byte one unit, however long.
  const std::string line(300000, '\xE9');
  EXPECT_EQ(Wide(GetBoatName(SStringParam((line + "\r\nrest").c_str()))), std::u16string(line.size(), u'\u00E9'));
}

TEST(BoatName, OnlyNamesThatStayOneFileName) {
  for (const char16_t* bad : {u"a/b", u"a\\b", u"..", u".", u"tab\there"}) EXPECT_FALSE(IsUsableBoatName(bad)) << Platform::Utf16ToUtf8(bad);
  for (const char16_t* good : {u"", u"Sloop 36", u"J\u00F6rg", u"a..b"}) EXPECT_TRUE(IsUsableBoatName(good));
}
