// Zip archives as folders of the file tree: archives built by hand and by independent tools
// install and read back, entry names cannot leave the folder, and a rewrite keeps every other
// entry's bytes and survives failing writes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "object_model/SameBytes.h"
#include "file_system/SystemEngine.h"
#include "file_system/TempStartDir.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwEngine.h"
#include "object_model/MwParam.h"
#include "platform/PlatformFiles.h"
#include "resources/PlugFilePack.h"
#include "resources/PlugFileZip.h"
#include "resources/resources_helpers.h"
#include "streams/ClassicBuffer.h"

// Windows programs run where the host's Python is not to be had.
#ifdef _WIN32
#define SKIP_WITHOUT_HOST_PYTHON() GTEST_SKIP() << "the independent zip writer and reader is the host's Python"
#else
#define SKIP_WITHOUT_HOST_PYTHON() static_cast<void>(0)
#endif

namespace {

// Splits v into two chars, low byte first, so 0x0A0B becomes "\x0B\x0A", which is the
// little-endian order the zip headers use.
std::string Bytes16(u16 v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
// Low half first, then high half, so 0x04034b50 comes out as the bytes 50 4B 03 04, which read as
// "PK\x03\x04".
std::string Bytes32(u32 v) { return Bytes16(u16(v)) + Bytes16(u16(v >> 16)); }

// One stored entry: local header, data; and its central record.
struct SHandEntry {
  // Stored into the local header and the central record exactly as given.
  std::string m_Name;
  // Written as is; the compressed and uncompressed sizes are both its length, since nothing is
  // compressed.
  std::string m_Data;
  // Never computed here: it is copied verbatim into both headers, so a caller can give a wrong CRC
  // on purpose (DamagedEntriesFailCleanly flips one bit).
  u32 m_Crc;
};

// A stored (method 0) archive laid out byte by byte: local headers, central directory, end record.
std::string HandZip(const std::vector<SHandEntry>& entries) {
  // out collects each local header followed by its data; central collects the matching records,
  // which are appended only after every entry.
  std::string out, central;
  for (const SHandEntry& e : entries) {
    // Start of this entry's local header, taken before it is appended; the central record stores
    // it so a reader can go from the directory to the data.
    const u32 offset = u32(out.size());
    // Local header fields in order: signature, version needed 10, flags, method 0, time, date,
    // CRC, compressed size, uncompressed size, name length, extra length 0, then name and data.
    out += Bytes32(0x04034b50) + Bytes16(10) + Bytes16(0) + Bytes16(0) + Bytes16(0) + Bytes16(0x21) + Bytes32(e.m_Crc) +
           Bytes32(u32(e.m_Data.size())) + Bytes32(u32(e.m_Data.size())) + Bytes16(u16(e.m_Name.size())) + Bytes16(0) +
           e.m_Name + e.m_Data;
    // The central record adds version made by 20, a comment length, a disk number and internal and
    // external attributes (all 0), and the local header offset ahead of the name.
    central += Bytes32(0x02014b50) + Bytes16(20) + Bytes16(10) + Bytes16(0) + Bytes16(0) + Bytes16(0) + Bytes16(0x21) +
               Bytes32(e.m_Crc) + Bytes32(u32(e.m_Data.size())) + Bytes32(u32(e.m_Data.size())) +
               Bytes16(u16(e.m_Name.size())) + Bytes16(0) + Bytes16(0) + Bytes16(0) + Bytes16(0) + Bytes32(0) +
               Bytes32(offset) + e.m_Name;
  }
  // Equals the total length of all local headers and data, which is where the central directory
  // begins.
  const u32 centralOffset = u32(out.size());
  out += central;
  // End record: both disk numbers 0, the entry count on this disk and in total, the directory's
  // size and offset, and an empty comment; the counts are cut to 16 bits.
  out += Bytes32(0x06054b50) + Bytes16(0) + Bytes16(0) + Bytes16(u16(entries.size())) + Bytes16(u16(entries.size())) +
         Bytes32(u32(central.size())) + Bytes32(centralOffset) + Bytes16(0);
  return out;
}

constexpr u32 kCrcHello = 0x3610A686u;  // CRC-32 of "hello"

class PlugFileZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests write their files under GameData of m_Start and look them up relative to Home(), so
    // configuring from the start directory has to follow the start steps.
    m_Started.emplace(ResourcesStartSteps(true));
    CSystemEngine::Get()->ConfigureFromStartDirectory(u"Software\\Velmo\\Tarnwel", u"Velmo.ini");
  }
  void TearDown() override {
    // The archive node is released first, while the engine that m_Started keeps running is still
    // alive.
    m_Zip = CMwNodRef<CPlugFileZip>();
    m_Started.reset();
  }
  CSystemFids* Home() { return CSystemEngine::Get()->GetHomeFolder(); }
  // Loads GameData/<path> as a zip and installs it in a folder named after it.
  bool Install(const char16_t* path) {
    // Returns false, not a crash, when the archive file is not in the tree.
    CSystemFid* fid = FindFid(Home(), path, true);
    if (!fid) return false;
    CMwNodRef<CMwNod> nod = LoadNod(fid);
    // LoadNod chooses the class, so a file that loads as another kind is rejected here as well.
    if (!nod || !nod->IsKindOf(CPlugFileZip::kClassId)) return false;
    // Held in m_Zip so the archive and the fids it installs stay alive until the next Install or
    // TearDown.
    m_Zip = CMwNodRef<CPlugFileZip>(static_cast<CPlugFileZip*>(nod.Get()));
    m_Zip->UiInstallFidsInSubFolder();
    return true;
  }
  static bool WriteFid(CSystemFid* fid, const std::string& bytes) {
    // For a zip entry, this write stream is what rewrites the archive.
    CClassicBuffer* stream = fid->GetLoader()->OpenBuffer(*fid, CClassicBuffer::EMode_Write, false);
    if (!stream) return false;
    const bool wrote = stream->WriteExactly(bytes.data(), u32(bytes.size()));
    // Close runs even after a failed write, so the stream is never left open; the result is true
    // only when the write and the close both succeed.
    const bool closed = fid->GetLoader()->CloseBuffer(*fid, stream);
    return wrote && closed;
  }
  // The host's Python (and zip) as independent writers and readers of archives.
  std::string Python(const std::string& script) {
    // Scripts write into GameData, so it must exist before they run.
    m_Start.MakeDir("GameData");
    m_Start.WriteFile("script.py", script);
    // stdout and stderr both go to out.txt, so a silent script returns "" and any output or error
    // message makes the test's comparison with "" fail and show it.
    const std::string command = "cd '" + m_Start.m_Dir + "' && python3 script.py > out.txt 2>&1";
    // A non-zero exit yields a tagged string carrying the output, which never equals "".
    if (testenv::RunCommand(command) != 0) return "<python failed: " + m_Start.ReadFile("out.txt") + ">";
    return m_Start.ReadFile("out.txt");
  }
  // No file that a rewrite writes before it takes the archive's place.
  bool NoTemporaries(const std::string& folder) {
    for (const std::string& name : ListNames(m_Start.m_Dir + "/" + folder))
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) return false;
    return true;
  }

  // Members are destroyed in reverse order: m_Zip first, then the engine, and the temporary
  // directory last, so the directory outlives the engine.
  CTempStartDir m_Start;
  std::optional<CMwStartUp> m_Started;
  CMwNodRef<CPlugFileZip> m_Zip;
};

TEST_F(PlugFileZipTest, HandBuiltArchiveInstallsInSubFolderAndReadsBack) {
  m_Start.WriteFile("GameData/Mods/Pack.zip",
                    HandZip({{"Data/Sub/File.txt", "hello", kCrcHello}, {"Data/Empty/", "", 0}, {"Zero.txt", "", 0}}));
  ASSERT_TRUE(Install(u"Mods\\Pack.zip"));
  // Only File.txt counts: the folder entry and the zero-length entry make no file.
  EXPECT_EQ(m_Zip->GetFileCount(), 1u);
  CSystemFid* fid = FindFid(Home(), u"Mods\\Pack\\Data\\Sub\\File.txt", false);
  ASSERT_NE(fid, nullptr);
  EXPECT_TRUE(fid->IsReadOnly());
  // 5 is the length of "hello", taken from the entry's size fields.
  EXPECT_EQ(static_cast<CSystemFidFile*>(fid)->m_FileSize, 5u);
  EXPECT_EQ(ReadFidContent(fid), "hello");
  // Case does not matter in the tree.
  EXPECT_EQ(FindFid(Home(), u"mods\\pack\\DATA\\sub\\file.TXT", false), fid);
  // A zero-length entry gets no fid at all.
  EXPECT_EQ(FindFid(Home(), u"Mods\\Pack\\Zero.txt", false), nullptr);
  // A folder entry alone does not create a folder.
  EXPECT_EQ(FindFids(Home(), u"Mods\\Pack\\Data\\Empty\\", false, false), nullptr);

  m_Zip->UninstallFids();
  EXPECT_EQ(FindFid(Home(), u"Mods\\Pack\\Data\\Sub\\File.txt", false), nullptr);
  // Uninstalling removes the fids but leaves the folders they were in.
  EXPECT_NE(FindFids(Home(), u"Mods\\Pack\\Data\\Sub\\", false, false), nullptr);
}

// The same through the reflected members: the install action, the counts and the location.
TEST_F(PlugFileZipTest, ReflectedMembersInstallAndCount) {
  m_Start.WriteFile("GameData/Mods/Pack.zip", HandZip({{"Data/Sub/File.txt", "hello", kCrcHello},
                                                      {"Data/Other.txt", "hello", kCrcHello}}));
  CMwNodRef<CMwNod> nod = LoadNod(FindFid(Home(), u"Mods\\Pack.zip", true));
  ASSERT_TRUE(nod && nod->IsKindOf(CPlugFileZip::kClassId));
  // Pushes the member with this id onto the stack, so each stack addresses one reflected member.
  auto member = [&](CMwStack& path, u32 id) { path.PushParam(GetParamInfo(id)); };
  CMwStack install, files, folders, location, uninstall;
  member(install, 0x09035001u);  // UiInstallFidsInSubFolder
  member(files, 0x09035007u);
  member(folders, 0x09035006u);
  member(location, 0x09035000u);
  member(uninstall, 0x09035003u);
  ASSERT_STREQ(install.GetCurrentParam()->m_pName, "UiInstallFidsInSubFolder");
  // A zero result means success; the install member is an action and takes no value.
  ASSERT_EQ(MwSetParam(*nod, install, nullptr), 0u);
  EXPECT_NE(FindFid(Home(), u"Mods\\Pack\\Data\\Sub\\File.txt", false), nullptr);
  u32 count = 0;
  ASSERT_EQ(MwGetParam(*nod, files, &count), 0u);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(MwGetParam(*nod, folders, &count), 0u);
  // The folder count reported through reflection must match the C++ accessor.
  EXPECT_EQ(count, static_cast<CPlugFileZip&>(*nod).GetFolderCount());
  CMwNod* folder = nullptr;
  ASSERT_EQ(MwGetParam(*nod, location, &folder), 0u);
  EXPECT_EQ(folder, FindFids(Home(), u"Mods\\Pack\\", false, false));
  // Counts and the location are read only.
  files.SetPosition(0);
  // A non-zero result is the refusal to set a read-only member.
  EXPECT_NE(MwSetParam(*nod, files, &count), 0u);
  ASSERT_EQ(MwSetParam(*nod, uninstall, nullptr), 0u);
  EXPECT_EQ(FindFid(Home(), u"Mods\\Pack\\Data\\Sub\\File.txt", false), nullptr);
}

// The archive is opened once for the entries read one after the other; an entry opened while
// another is read opens it anew, and a rewrite (even one during a read) is seen by the next read.
TEST_F(PlugFileZipTest, EntriesReadInTurnTogetherAndAfterARewrite) {
  auto entry = [](const std::string& name, const std::string& data) {
    // zlib's crc32 seeded with 0 gives each entry its true CRC, so the reads below pass the check.
    return SHandEntry{name, data, u32(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())))};
  };
  m_Start.WriteFile("GameData/T.zip", HandZip({entry("A.txt", "alpha"), entry("B.txt", std::string(5000, 'b')),
                                               entry("Sub/C.txt", "charlie")}));
  ASSERT_TRUE(Install(u"T.zip"));
  CSystemFid* a = FindFid(Home(), u"T\\A.txt", false);
  CSystemFid* b = FindFid(Home(), u"T\\B.txt", false);
  CSystemFid* c = FindFid(Home(), u"T\\Sub\\C.txt", false);
  ASSERT_TRUE(a && b && c);
  // The second round reads the same entries again after the first has finished with them.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ReadFidContent(a), "alpha");
    EXPECT_EQ(ReadFidContent(b), std::string(5000, 'b'));
    EXPECT_EQ(ReadFidContent(c), "charlie");
  }

  // Two at once, read in turns.
  CClassicBuffer* first = a->GetLoader()->OpenBuffer(*a, CClassicBuffer::EMode_Read, false);
  CClassicBuffer* second = b->GetLoader()->OpenBuffer(*b, CClassicBuffer::EMode_Read, false);
  ASSERT_TRUE(first && second);
  char x[3] = {}, y[3] = {};
  EXPECT_EQ(first->Read(x, 3), 3u);
  EXPECT_EQ(second->Read(y, 3), 3u);
  EXPECT_EQ(std::string(x, 3), "alp");
  EXPECT_EQ(std::string(y, 3), "bbb");
  // Only two bytes of "alpha" are left after the first three, so the read stops short at 2.
  EXPECT_EQ(first->Read(x, 3), 2u);
  EXPECT_EQ(std::string(x, 2), "ha");
  EXPECT_TRUE(a->GetLoader()->CloseBuffer(*a, first));
  EXPECT_TRUE(b->GetLoader()->CloseBuffer(*b, second));
  // Once both streams are closed, a third entry still reads normally.
  EXPECT_EQ(ReadFidContent(c), "charlie");

  ASSERT_TRUE(WriteFid(b, "bravo"));
  // Rewriting B must keep A's bytes.
  EXPECT_EQ(ReadFidContent(a), "alpha");
  EXPECT_EQ(ReadFidContent(b), "bravo");
#ifndef _WIN32
  // Windows does not replace a file that is open: only here can an entry be read through the
  // rewrite of another.
  CClassicBuffer* during = a->GetLoader()->OpenBuffer(*a, CClassicBuffer::EMode_Read, false);
  ASSERT_TRUE(during);
  // "al" has been read; the rest of A is read after the archive has been rewritten under it.
  EXPECT_EQ(during->Read(x, 2), 2u);
  ASSERT_TRUE(WriteFid(c, "charlie 2"));
  EXPECT_EQ(during->Read(x, 3), 3u);
  // The open stream keeps returning A's bytes, "pha", through the rewrite of C.
  EXPECT_EQ(std::string(x, 3), "pha");
  EXPECT_TRUE(a->GetLoader()->CloseBuffer(*a, during));
  EXPECT_EQ(ReadFidContent(c), "charlie 2");
  // The rewrite of C keeps B's earlier rewrite.
  EXPECT_EQ(ReadFidContent(b), "bravo");
#endif
}

TEST_F(PlugFileZipTest, DamagedEntriesFailCleanly) {
  // kCrcHello ^ 1 differs by one bit, so only BadCrc.txt fails its check when read.
  std::string zip = HandZip({{"Good.txt", "hello", kCrcHello}, {"BadCrc.txt", "hello", kCrcHello ^ 1}});
  m_Start.WriteFile("GameData/Bad.zip", zip);
  ASSERT_TRUE(Install(u"Bad.zip"));
  EXPECT_EQ(ReadFidContent(FindFid(Home(), u"Bad\\Good.txt", false)), "hello");
  // Reading must fail, giving the helper's failure marker, not bytes that do not match the CRC.
  EXPECT_EQ(ReadFidContent(FindFid(Home(), u"Bad\\BadCrc.txt", false)), "<fail>");

  struct SCase {
    const char* m_pWhat;
    std::string m_Bytes;
  };
  const std::string good = HandZip({{"A.txt", "hello", kCrcHello}});
  std::string bigSize = good;
  // Offset 24 in a central record is the uncompressed size (after signature, versions, flags,
  // method, time, date, CRC and compressed size: 4+2+2+2+2+2+2+4+4); the compressed size stays 5.
  bigSize.replace(good.find("PK\x01\x02") + 24, 4, Bytes32(0x7FFFFFFF));  // uncompressed size in the record
  const SCase cases[] = {
      {"empty", ""},
      {"garbage", std::string(300, 'x')},
      {"truncated", good.substr(0, good.size() - 5)},
      {"size beyond the archive", bigSize},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_pWhat);
    m_Start.WriteFile("GameData/Case.zip", c.m_Bytes);
    // Looked up again on each pass, since Case.zip is rewritten each time.
    CSystemFid* fid = FindFid(Home(), u"Case.zip", true);
    ASSERT_NE(fid, nullptr);
    // Attached by hand so LoadFromFid is called directly and its false result can be seen, not
    // only a missing node from LoadNod.
    CMwNodRef<CPlugFileZip> zip = MwNew<CPlugFileZip>();
    AttachNod(fid, zip.Get());
    EXPECT_FALSE(zip->LoadFromFid(*fid));
    EXPECT_EQ(zip->GetFileCount(), 0u);
    // Detached so the next case starts with a fresh node on the same fid.
    DetachNod(zip.Get());
  }
}

TEST_F(PlugFileZipTest, EntryNamesStayInsideTheFolder) {
  SKIP_WITHOUT_HOST_PYTHON();
  const std::string out = Python(
      "import zipfile\n"
      "with zipfile.ZipFile('GameData/Evil.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for n in ['../../escape.txt', '/abs.txt', 'C:/drive.txt', 'a/../../up.txt', '..', 'ok/./x.txt']:\n"
      "        z.writestr(n, 'payload ' + n)\n");
  ASSERT_EQ(out, "");
  ASSERT_TRUE(Install(u"Evil.zip"));
  for (u32 i = 0; i < m_Zip->GetFileCount(); ++i) {
    const SFileDesc& desc = m_Zip->GetFiles()[i];
    ASSERT_NE(desc.m_pFid, nullptr);
    CFastStringInt relative;
    // Each installed fid must have a relative name under Evil\, so no entry was placed outside the
    // folder.
    EXPECT_TRUE(GetRelativeName(*desc.m_pFid, FindFids(Home(), u"Evil\\", false, false), relative));
  }
  // The leading "../.." steps are dropped, so the entry lands directly in Evil.
  EXPECT_EQ(ReadFidContent(FindFid(Home(), u"Evil\\escape.txt", false)), "payload ../../escape.txt");
  EXPECT_EQ(ReadFidContent(FindFid(Home(), u"Evil\\abs.txt", false)), "payload /abs.txt");
  // The "." step is dropped.
  EXPECT_EQ(ReadFidContent(FindFid(Home(), u"Evil\\ok\\x.txt", false)), "payload ok/./x.txt");
  // Nothing was written to disk outside the archive, neither beside the start directory nor in
  // GameData.
  EXPECT_FALSE(m_Start.Exists("escape.txt"));
  EXPECT_FALSE(m_Start.Exists("GameData/escape.txt"));
}

TEST_F(PlugFileZipTest, ArchivesOfIndependentToolsReadBackByteForByte) {
  SKIP_WITHOUT_HOST_PYTHON();
  // Builds Py.zip with Python's zipfile (a stored entry, since ZipInfo stores by default, a
  // deflated one, and two names that differ only in case), then Cmd.zip with the zip command from
  // the src folder.
  const std::string out = Python(
      "import zipfile, os, random\n"
      "random.seed(7)\n"
      "big = bytes(random.getrandbits(8) for _ in range(70000)) + b'a' * 50000\n"
      "os.makedirs('src/Sub', exist_ok=True)\n"
      "open('src/Sub/Big.bin', 'wb').write(big)\n"
      "open('src/Note.txt', 'wb').write(b'note\\n')\n"
      "with zipfile.ZipFile('GameData/Py.zip', 'w') as z:\n"
      "    z.writestr(zipfile.ZipInfo('Stored.bin'), big[:1000])\n"
      "    z.writestr('Deflated.bin', big, zipfile.ZIP_DEFLATED)\n"
      "    z.writestr('Twin.txt', 'first', zipfile.ZIP_DEFLATED)\n"
      "    z.writestr('TWIN.txt', 'second', zipfile.ZIP_DEFLATED)\n"
      "os.system('cd src && zip -q -r ../GameData/Cmd.zip .')\n");
  ASSERT_EQ(out, "");
  const std::string big = m_Start.ReadFile("src/Sub/Big.bin");
  // 70000 random bytes plus 50000 'a' bytes make 120000.
  ASSERT_EQ(big.size(), 120000u);

  ASSERT_TRUE(Install(u"Py.zip"));
  EXPECT_TRUE(SameBytes(ReadFidContent(FindFid(Home(), u"Py\\Stored.bin", false)), big.substr(0, 1000)));
  EXPECT_TRUE(SameBytes(ReadFidContent(FindFid(Home(), u"Py\\Deflated.bin", false)), big));
  // Two names that differ only in case are one fid: the later entry serves it.
  EXPECT_EQ(ReadFidContent(FindFid(Home(), u"Py\\twin.txt", false)), "second");

  ASSERT_TRUE(Install(u"Cmd.zip"));
  // The zip command stores folder paths, so Sub/Big.bin shows up as a subfolder.
  EXPECT_TRUE(SameBytes(ReadFidContent(FindFid(Home(), u"Cmd\\Sub\\Big.bin", false)), big));
  EXPECT_EQ(ReadFidContent(FindFid(Home(), u"Cmd\\Note.txt", false)), "note\n");
}

// Name, CRC, compressed size and a digest of the compressed bytes of every entry, as Python sees them.
const char* const kDumpScript =
    "import zipfile, struct, hashlib, sys\n"
    "f = open('GameData/W.zip', 'rb')\n"
    "z = zipfile.ZipFile(f)\n"
    "assert z.testzip() is None\n"
    "for i in z.infolist():\n"
    "    f.seek(i.header_offset + 26)\n"
    "    n, e = struct.unpack('<HH', f.read(4))\n"
    "    f.seek(i.header_offset + 30 + n + e)\n"
    "    raw = f.read(i.compress_size)\n"
    "    print(i.filename, i.CRC, i.compress_size, i.compress_type, hashlib.sha1(raw).hexdigest())\n";

TEST_F(PlugFileZipTest, RewritingAnEntryKeepsEveryOtherEntryRaw) {
  SKIP_WITHOUT_HOST_PYTHON();
  // The kept entries use deflate levels 9 and 1; their raw digests before and after show whether
  // their compressed bytes came through the rewrite unchanged.
  const std::string made = Python(
      "import zipfile\n"
      "with zipfile.ZipFile('GameData/W.zip', 'w') as z:\n"
      "    z.writestr('Keep/One.txt', 'one ' * 100, zipfile.ZIP_DEFLATED, 9)\n"
      "    z.writestr('Edit.txt', 'old text', zipfile.ZIP_STORED)\n"
      "    z.writestr('Two.bin', bytes(range(256)) * 10, zipfile.ZIP_DEFLATED, 1)\n");
  ASSERT_EQ(made, "");
  const std::string before = Python(kDumpScript);
  ASSERT_TRUE(Install(u"W.zip"));
  // Found in lower case; the write below goes to the stored entry Edit.txt.
  CSystemFid* edit = FindFid(Home(), u"W\\edit.TXT", false);
  ASSERT_TRUE(WriteFid(edit, "the new text, deflated"));
  // Rewriting reloads the archive but keeps the same fid for the entry.
  EXPECT_EQ(FindFid(Home(), u"W\\Edit.txt", false), edit);  // same fid after the reload
  EXPECT_EQ(ReadFidContent(edit), "the new text, deflated");
  EXPECT_TRUE(NoTemporaries("GameData"));

  const std::string after = Python(kDumpScript);
  auto line = [](const std::string& dump, const std::string& name) {
    // Matching on the name followed by a space keeps one name from matching a longer one; an
    // absent name gives "".
    const size_t at = dump.find(name + " ");
    return at == std::string::npos ? std::string() : dump.substr(at, dump.find('\n', at) - at);
  };
  EXPECT_EQ(line(after, "Keep/One.txt"), line(before, "Keep/One.txt"));
  EXPECT_EQ(line(after, "Two.bin"), line(before, "Two.bin"));
  EXPECT_NE(line(after, "Edit.txt"), "");
  // In the dump, the column after the compressed size is the method, and 8 is deflate.
  EXPECT_NE(line(after, "Edit.txt").find(" 8 "), std::string::npos);  // deflated
  // Python's print adds the trailing newline.
  EXPECT_EQ(Python("import zipfile\nprint(zipfile.ZipFile('GameData/W.zip').read('Edit.txt').decode())\n"),
            "the new text, deflated\n");
}

TEST_F(PlugFileZipTest, AFailedRewriteLeavesTheArchiveWhole) {
  m_Start.WriteFile("GameData/W.zip", HandZip({{"A.txt", "hello", kCrcHello}, {"B.txt", "hello", kCrcHello}}));
  const std::string original = m_Start.ReadFile("GameData/W.zip");
  ASSERT_TRUE(Install(u"W.zip"));
  CSystemFid* fid = FindFid(Home(), u"W\\A.txt", false);
  // Each kind of file operation is made to fail in turn at every position it reaches during the
  // rewrite.
  const std::pair<Platform::EFileFault, const char*> kinds[] = {
      {Platform::EFileFault::Write, "write"}, {Platform::EFileFault::Rename, "rename"}, {Platform::EFileFault::Close, "close"}};
  for (const auto& [kind, name] : kinds) {
    // nth counts up from 1; if a rewrite does three writes, nth 1 to 3 each fail one of them and
    // nth 4 is never reached, which ends that kind.
    for (u32 nth = 1;; ++nth) {
      // The only file written is W.zip, rewritten beside itself and renamed over it.
      SCOPED_TRACE(testing::Message() << name << " " << nth << " of the rewrite of W.zip failed");
      Platform::ResetFileFaults();
      Platform::InjectFileFault(kind, nth);
      const bool ok = WriteFid(fid, "replacement");
      // Tells whether the rewrite got as far as the nth operation of this kind, that is, whether
      // the injected fault fired.
      const bool reached = Platform::GetFileOperationCount(kind) >= nth;
      Platform::ResetFileFaults();
      EXPECT_TRUE(NoTemporaries("GameData"));
      if (!reached) {
        // The fault was never hit: this run went through; put the archive back for the next kind.
        ASSERT_TRUE(ok);
        // The run that went through left "replacement" in A.txt; the original bytes and a Reload
        // give the next kind the same starting archive.
        m_Start.WriteFile("GameData/W.zip", original);
        ASSERT_TRUE(m_Zip->Reload());
        break;
      }
      EXPECT_FALSE(ok);
      // A failed rewrite leaves the archive identical on disk and A still reading "hello".
      EXPECT_TRUE(SameBytes(m_Start.ReadFile("GameData/W.zip"), original));
      EXPECT_EQ(ReadFidContent(fid), "hello");
      // Limits the loop in case faults keep being reached.
      ASSERT_LT(nth, 50u);
    }
  }
}

// A zip read through a stream that cannot seek (here an entry of a pack) is copied into memory
// and served from there, also when installed anew; one larger than the copy limit does not load.
TEST_F(PlugFileZipTest, ArchivesFromStreamsThatCannotSeekAreKeptInMemory) {
  struct SCase {
    const char* m_pWhat;
    std::string m_Zip;
    bool m_Compress;
    bool m_Loads;
  };
  // The payload alone fills the limit, so the archive is over it by its headers: 30+7 local, 46+7
  // central and 22 end bytes, 112 in all.
  const std::string big(CPlugFileZip::kMaxInMemoryBytes, 'z');
  const SCase cases[] = {
      {"deflated entry", HandZip({{"Sub/Hello.txt", "hello", kCrcHello}}), true, true},
      {"stored entry", HandZip({{"Sub/Hello.txt", "hello", kCrcHello}}), false, true},
      {"beyond the copy limit", HandZip({{"Big.bin", big, 0}}), true, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_pWhat);
    SPackSource source;
    SPackSourceFile inner;
    inner.m_Name = u"Inner.zip";
    inner.m_Bytes.assign(c.m_Zip.begin(), c.m_Zip.end());
    source.m_Files.push_back(std::move(inner));
    const u8 key[16] = {};
    // m_Compress decides whether the pack stores Inner.zip compressed, so the zip is read through
    // both kinds of pack stream.
    const std::vector<u8> pakBytes = BuildPack(source, key, c.m_Compress);
    m_Start.WriteFile("GameData/Outer.pak", std::string(pakBytes.begin(), pakBytes.end()));
    CSystemFid* pakFid = FindFid(Home(), u"Outer.pak", true);
    ASSERT_NE(pakFid, nullptr);
    CMwNodRef<CPlugFilePack> pack = MwNew<CPlugFilePack>();
    AttachNod(pakFid, pack.Get());
    ASSERT_TRUE(pack->LoadFromFid(*pakFid));
    pack->UiInstallFids();
    // The pack installs its entries at the home root, beside Outer.pak.
    CSystemFid* zipFid = FindFid(Home(), u"Inner.zip", false);
    ASSERT_NE(zipFid, nullptr);
    CMwNodRef<CMwNod> nod = LoadNod(zipFid);
    if (!c.m_Loads) {
      // Past the limit, the load must not produce a zip node.
      EXPECT_FALSE(nod && nod->IsKindOf(CPlugFileZip::kClassId));
    } else {
      ASSERT_TRUE(nod && nod->IsKindOf(CPlugFileZip::kClassId));
      m_Zip = CMwNodRef<CPlugFileZip>(static_cast<CPlugFileZip*>(nod.Get()));
      EXPECT_TRUE(m_Zip->IsKeptInMemory());
      // The second round installs again after an uninstall, so the in-memory copy has to outlive
      // the first install.
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "installed anew" : "first install");
        m_Zip->UiInstallFidsInSubFolder();
        EXPECT_EQ(ReadFidContent(FindFid(Home(), u"Inner\\Sub\\Hello.txt", false)), "hello");
        m_Zip->UninstallFids();
        EXPECT_EQ(FindFid(Home(), u"Inner\\Sub\\Hello.txt", false), nullptr);
      }
      // The zip node is released while the pack that served its bytes is still installed.
      m_Zip = CMwNodRef<CPlugFileZip>();
    }
    nod = CMwNodRef<CMwNod>();
    pack->UninstallFids();
    // Uninstalled and detached so the next case can write and load Outer.pak afresh.
    DetachNod(pack.Get());
  }
}

}  // namespace
