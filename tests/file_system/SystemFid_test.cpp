/*
 * Exercises the fid tree: folder nodes holding leaf fids and sub-folder trees, found by name in
 * any case with either separator, filled from disk on demand or by UpdateTree rescans, and
 * extended in memory by the FindOrAdd calls. Each test starts from a temporary start directory
 * holding GameData, which is the home folder when no ini file names a user sub-directory. The
 * tests then check the climbing rules, the fid-added hook for container fids, large folders with
 * renames and removals, full and relative names, node links, read-only handling, crash marking,
 * parametrized fids and the parameter ids the classes expose.
 */
#include "file_system/SystemFid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_system/SystemEngine.h"
#include "file_system/TempStartDir.h"
#include "object_model/MwNodRef.h"
#include "object_model/MwParam.h"
#include "platform/PlatformFiles.h"

namespace {

class FileTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildClassRegistry();
    // GameData is made before any start, so the home folder exists on disk in every test.
    m_Start.MakeDir("GameData");
  }
  void TearDown() override { m_Start.StopEngine(); }
  // Valid only after StartEngine; TearDown stops the engine at the end of each test.
  CSystemFids* Home() { return m_Start.m_pEngine->GetHomeFolder(); }
  CTempStartDir m_Start;
};

// Serves fids whose bytes live in a container: claims every name it was given.
class CFakeContainerLoader : public CLoader {
 public:
  // A fid given this loader by the hook below reports that it is not on disk; this loader opens
  // nothing and closes nothing.
  CClassicBuffer* OpenBuffer(CSystemFid&, u32, bool) override { return nullptr; }
  bool CloseBuffer(CSystemFid&, CClassicBuffer*) override { return false; }
};

}  // namespace

TEST_F(FileTreeTest, FoldersAreFoundWhateverTheirCase) {
  m_Start.MakeDir("GameData/boats");
  m_Start.MakeDir("GameData/WORKVEHICLE/Sub");
  m_Start.StartEngine();
  // The third argument lets the lookup ask the disk and the fourth allows climbing with ".."; the
  // folder node keeps the disk's spelling of the name.
  CSystemFids* boats = FindFids(Home(), u"Boats\\", true, false);
  ASSERT_NE(boats, nullptr);
  EXPECT_EQ(Wide(static_cast<CSystemFidsFolder*>(boats)->m_DirName), u"boats");  // the disk's spelling
  EXPECT_EQ(FindFids(Home(), u"boats\\", true, false), boats);
  EXPECT_NE(FindFids(Home(), u"WorkVehicle/sub/", true, false), nullptr);
  // A folder missing on disk gives null whether or not the disk is asked.
  EXPECT_EQ(FindFids(Home(), u"Missing\\", true, false), nullptr);
  EXPECT_EQ(FindFids(Home(), u"Missing\\", false, false), nullptr);
  // The two folders are known by one node each, and no failed lookup left one behind.
  EXPECT_EQ(Home()->FindTree(u"BOATS"), boats);
  EXPECT_EQ(Home()->FindTree(u"workvehicle"), FindFids(Home(), u"WorkVehicle\\", false, false));
  EXPECT_NE(Home()->FindTree(u"workvehicle"), nullptr);
  EXPECT_EQ(Home()->FindTree(u"Missing"), nullptr);
}

TEST_F(FileTreeTest, ClimbingNeedsTheClimbFlag) {
  m_Start.MakeDir("GameData/Boats");
  m_Start.MakeDir("Other");
  m_Start.StartEngine();
  // Without the climb flag ".." is refused, even when the path first goes down into Boats.
  EXPECT_EQ(FindFids(Home(), u"..\\Other\\", true, false), nullptr);
  EXPECT_EQ(FindFids(Home(), u"Boats\\..\\..\\Other\\", true, false), nullptr);
  CSystemFids* other = FindFids(Home(), u"..\\Other\\", true, true);
  ASSERT_NE(other, nullptr);
  // With the flag, Other is found as a child of the data drive, one level above GameData.
  EXPECT_EQ(other->m_pParent, m_Start.m_pEngine->GetDrive(ESystemDrive_Data));
  // FindOrAddFids and FindFid have no climb flag and refuse ".." outright.
  EXPECT_EQ(FindOrAddFids(Home(), u"..\\Other\\"), nullptr);
  EXPECT_EQ(FindFid(Home(), u"..\\Velmo.ini", true), nullptr);
}

TEST_F(FileTreeTest, FilesFoundWithEitherSeparatorAndAnyCase) {
  m_Start.WriteFile("GameData/WorkVehicle/solid.3DS", "3ds");
  m_Start.StartEngine();
  CSystemFid* a = FindFid(Home(), u"WorkVehicle\\Solid.3ds", true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(FindFid(Home(), u"WorkVehicle/Solid.3ds", true), a);
  EXPECT_EQ(FindFid(Home(), u"workvehicle\\SOLID.3ds", false), a);
  // The fid keeps the file name as spelled on disk.
  EXPECT_EQ(Wide(static_cast<CSystemFidFile*>(a)->m_FileName), u"solid.3DS");
  CFastStringInt full;
  // false gives the disk path, true the name with the drive prefix.
  a->GetFullName(full, false);
  EXPECT_EQ(Wide(full), Wide(m_Start.EnginePath("GameData/WorkVehicle/solid.3DS")));
  a->GetFullName(full, true);
  EXPECT_EQ(Wide(full), u":data:\\GameData\\WorkVehicle\\solid.3DS");
  RefreshFid(*a);
  // The refresh reads the size from disk: the 3 bytes written above.
  EXPECT_EQ(static_cast<CSystemFidFile*>(a)->m_FileSize, 3u);

  // Absolute names: the drive prefix or the disk directory.
  EXPECT_EQ(FindFid(nullptr, u":data:\\GameData\\WorkVehicle\\Solid.3ds", true), a);
  EXPECT_EQ(FindFid(nullptr, m_Start.EnginePath("GameData/WorkVehicle/Solid.3ds"), true), a);
  EXPECT_EQ(FindFid(nullptr, u":nowhere:\\x", true), nullptr);
}

TEST_F(FileTreeTest, MissingFileLeavesNoFidBehind) {
  m_Start.MakeDir("GameData/WorkVehicle");
  m_Start.StartEngine();
  CSystemFids* work = FindFids(Home(), u"WorkVehicle\\", true, false);
  ASSERT_NE(work, nullptr);
  // Asking the disk for a file it does not have gives null without adding a fid.
  EXPECT_EQ(FindFid(work, u"Solid.3ds", true), nullptr);
  // A later lookup that does not ask the disk finds nothing either.
  EXPECT_EQ(FindFid(work, u"Solid.3ds", false), nullptr);
  EXPECT_EQ(work->FindLeaf(u"Solid.3ds"), nullptr);
}

TEST_F(FileTreeTest, ContainerHookKeepsAClaimedFid) {
  m_Start.MakeDir("GameData/WorkVehicle");
  m_Start.StartEngine();
  static CFakeContainerLoader s_Loader;
  // The hook sees each fid as it is added; returning true keeps a fid the disk does not have, here
  // only Packed.txt, after giving it the container loader.
  auto claim = [](CSystemFid* fid, void*) {
    if (!NameEquals(fid->GetFileName(), u"Packed.txt")) return false;
    fid->SetLoader(&s_Loader);
    return true;
  };
  m_Start.m_pEngine->AddFidAddedHook(claim, nullptr);
  CSystemFids* work = FindFids(Home(), u"WorkVehicle\\", true, false);
  CSystemFid* packed = FindFid(work, u"Packed.txt", true);
  ASSERT_NE(packed, nullptr);
  EXPECT_FALSE(packed->IsOnDisk());
  // Claiming the fid flags its folder and the home folder above it as holding container fids.
  EXPECT_TRUE(work->m_Flags & CSystemFids::EFlags_HoldsContainerFids);
  EXPECT_TRUE(Home()->m_Flags & CSystemFids::EFlags_HoldsContainerFids);
  CFastStringInt full;
  packed->GetFullName(full, true);
  // A fid that is not on disk shows a "<virtual>" prefix before its drive-prefixed name.
  EXPECT_EQ(Wide(full), u"<virtual>:data:\\GameData\\WorkVehicle\\Packed.txt");

  // A rescan keeps what a container serves, even though the disk does not have it.
  UpdateTree(work, true);
  EXPECT_EQ(work->FindLeaf(u"Packed.txt"), packed);
  // The same function and context identify the hook to remove.
  m_Start.m_pEngine->RemoveFidAddedHook(claim, nullptr);
}

TEST_F(FileTreeTest, RescanFollowsTheDisk) {
  m_Start.WriteFile("GameData/WorkVehicle/b.txt", "bb");
  m_Start.WriteFile("GameData/WorkVehicle/A.txt", "a");
  m_Start.WriteFile("GameData/WorkVehicle/Sub/c.txt", "cccc");
  m_Start.StartEngine();
  CSystemFids* work = FindFids(Home(), u"WorkVehicle\\", true, false);
  ASSERT_NE(work, nullptr);
  // The rescan reads the folder from disk: two files and the Sub folder.
  UpdateTree(work, true);
  ASSERT_EQ(work->m_Leaves.GetCount(), 2u);
  EXPECT_EQ(Wide(static_cast<CSystemFidFile*>(work->m_Leaves[0])->m_FileName), u"A.txt");  // sorted, any case
  EXPECT_EQ(Wide(static_cast<CSystemFidFile*>(work->m_Leaves[1])->m_FileName), u"b.txt");
  // The sub-folder and its file are found without asking the disk again.
  ASSERT_NE(work->FindTree(u"Sub"), nullptr);
  EXPECT_NE(FindFid(work, u"Sub\\c.txt", false), nullptr);
  // The total size counts files below as well: 2 + 1 + 4 = 7 bytes for b.txt, A.txt and Sub/c.txt.
  EXPECT_EQ(static_cast<CSystemFidsFolder*>(work)->m_TotalSize, 7u);

  // The reference keeps b.txt alive across the rescan that drops it.
  CMwNodRef<CSystemFid> kept(work->FindLeaf(u"b.txt"));
  std::remove((m_Start.m_Dir + "/GameData/WorkVehicle/b.txt").c_str());
  m_Start.Remove("GameData/WorkVehicle/Sub");
  m_Start.WriteFile("GameData/WorkVehicle/New.txt", "n");
  // This rescan drops b.txt and Sub and adds New.txt; the total becomes 1 + 1 = 2 bytes for A.txt
  // and New.txt.
  UpdateTree(work, true);
  EXPECT_EQ(work->FindLeaf(u"b.txt"), nullptr);
  EXPECT_EQ(kept->m_pParent, nullptr);  // a holder keeps a detached fid, not a dangling one
  EXPECT_NE(work->FindLeaf(u"new.txt"), nullptr);
  EXPECT_EQ(work->FindTree(u"Sub"), nullptr);
  EXPECT_EQ(FindFid(work, u"Sub\\c.txt", false), nullptr);
  EXPECT_EQ(static_cast<CSystemFidsFolder*>(work)->m_TotalSize, 2u);
}

// A folder of many leaves and sub-folders finds each by its name in any case, and follows
// removals, renames and a name given twice (the first in the list answers), as a small one does.
TEST_F(FileTreeTest, LargeFoldersFindEntriesByNameInAnyCase) {
  m_Start.StartEngine();
  // FindOrAddFids builds Big in memory only; folder names end in a separator, file names do not.
  CSystemFids* big = FindOrAddFids(Home(), u"Big\\");
  ASSERT_NE(big, nullptr);
  auto text = [](const std::string& utf8) { return Platform::Utf8ToUtf16(utf8); };
  std::vector<CSystemFid*> fids;
  for (u32 i = 0; i < 100; ++i) {
    const std::u16string file = text("File" + std::to_string(i) + ".txt");
    const std::u16string dir = text("Dir" + std::to_string(i) + "\\");
    // Each pass adds one file and one folder, so Big ends with 100 of each.
    fids.push_back(FindOrAddFid(big, SStringParamInt(file.data(), u32(file.size()))));
    ASSERT_NE(fids.back(), nullptr);
    ASSERT_NE(FindOrAddFids(big, SStringParamInt(dir.data(), u32(dir.size()))), nullptr);
  }
  EXPECT_EQ(big->FindLeaf(u"FILE57.TXT"), fids[57]);
  // A name that differs only in case returns the existing fid and adds none, so the count stays
  // 100.
  EXPECT_EQ(FindOrAddFid(big, u"file99.Txt"), fids[99]);
  EXPECT_EQ(big->m_Leaves.GetCount(), 100u);
  EXPECT_EQ(big->FindLeaf(u"File100.txt"), nullptr);
  CSystemFids* dir = big->FindTree(u"dir42");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(Wide(static_cast<CSystemFidsFolder*>(dir)->m_DirName), u"Dir42");
  EXPECT_EQ(FindOrAddFids(big, u"DIR42\\"), dir);
  EXPECT_EQ(big->m_Trees.GetCount(), 100u);

  // Destroying a fid removes it from the name lookup.
  DestroyFid(fids[10]);
  EXPECT_EQ(big->FindLeaf(u"File10.txt"), nullptr);
  // Renaming re-keys the lookup: the old name finds nothing and the new one finds the fid.
  static_cast<CSystemFidFile*>(fids[11])->SetFileName(u"Renamed.txt");
  EXPECT_EQ(big->FindLeaf(u"file11.txt"), nullptr);
  EXPECT_EQ(big->FindLeaf(u"RENAMED.txt"), fids[11]);
  // fids[12] now has fids[11]'s name in another case; fids[11], earlier in the list, answers until
  // it is destroyed.
  static_cast<CSystemFidFile*>(fids[12])->SetFileName(u"renamed.TXT");
  EXPECT_EQ(big->FindLeaf(u"Renamed.txt"), fids[11]);
  DestroyFid(fids[11]);
  EXPECT_EQ(big->FindLeaf(u"Renamed.txt"), fids[12]);
  // Renaming a folder re-keys its lookup in the same way.
  static_cast<CSystemFidsFolder*>(dir)->SetDirName(u"Moved");
  EXPECT_EQ(big->FindTree(u"Dir42"), nullptr);
  EXPECT_EQ(big->FindTree(u"moved"), dir);
}

TEST_F(FileTreeTest, FindOrAddFidCreatesWithoutDiskAndLogsFailures) {
  m_Start.StartEngine();
  u32 counter = 0;
  // The counter is 1 after the call that creates the fid and stays 1 after the lookup that finds
  // it; nothing is made on disk.
  CSystemFid* fid = FindOrAddFid(Home(), u"Temp\\Out.Ksx", &counter);
  ASSERT_NE(fid, nullptr);
  EXPECT_EQ(counter, 1u);
  EXPECT_EQ(FindOrAddFid(Home(), u"temp\\out.ksx", &counter), fid);
  EXPECT_EQ(counter, 1u);
  EXPECT_FALSE(m_Start.Exists("GameData/Temp"));

  CLogCapture log;
  // A climbing name is refused and logged with the folder's disk path and the name as given, each
  // field on its own tab-indented line ending in CRLF.
  EXPECT_EQ(FindOrAddFid(Home(), u"..\\x.txt"), nullptr);
  CFastStringInt home;
  Home()->GetFullName(home, false);
  std::string homeText(home.GetData(), home.GetData() + home.GetLength());
  EXPECT_EQ(log.m_Text, "CSystemFids::FindOrAddFid fails with :\r\n\tthis=" + homeText + "\r\n\t_FileName=..\\x.txt\r\n");
}

TEST_F(FileTreeTest, FullNamesOfTemporaryAndDetachedFolders) {
  m_Start.StartEngine();
  // CreateFid on the temp drive builds the Fake folder and the fid in memory.
  CSystemFid* fake = m_Start.m_pEngine->CreateFid(m_Start.m_pEngine->GetDrive(ESystemDrive_Temp), u"Fake\\Node.Ksx");
  ASSERT_NE(fake, nullptr);
  CFastStringInt full;
  fake->GetFullName(full, true);
  EXPECT_EQ(Wide(full), u":temp:\\Fake\\Node.Ksx");
  bool created = true;
  // An absolute name in another case finds the same fid, and created comes back false.
  EXPECT_EQ(m_Start.m_pEngine->CreateFid(nullptr, u":temp:\\fake\\node.ksx", &created), fake);
  EXPECT_FALSE(created);

  CMwNodRef<CSystemFidsFolder> loose(CSystemManagerFile::CreateFolder(u"Loose\\"));
  loose->GetFullName(full, true);
  EXPECT_EQ(Wide(full), u":null:\\Loose\\");
  CFastStringInt name;
  CSystemEngine::GetDriveName(nullptr, name);
  EXPECT_EQ(Wide(name), u":null:\\");
  CSystemEngine::GetDriveName(loose.Get(), name);
  EXPECT_EQ(Wide(name), u":???:\\");

  CFastStringInt relative;
  // A relative name exists only below the given folder; the home folder is not above the temp fid,
  // so that call fails.
  EXPECT_TRUE(GetRelativeName(*fake, m_Start.m_pEngine->GetDrive(ESystemDrive_Temp), relative));
  EXPECT_EQ(Wide(relative), u"Fake\\Node.Ksx");
  EXPECT_FALSE(GetRelativeName(*fake, Home(), relative));
}

TEST_F(FileTreeTest, NodeLinkIsCutWhenTheNodeGoes) {
  m_Start.StartEngine();
  CMwNod* nod = new CMwNod;
  nod->AddRef();
  // CreateFakeFid puts the fid under Fake of the temp drive and links fid and node both ways,
  // taking the node's class id.
  CSystemFid* fid = m_Start.m_pEngine->CreateFakeFid(nod, u"Thing");
  ASSERT_NE(fid, nullptr);
  EXPECT_EQ(fid->m_pNod, nod);
  EXPECT_EQ(nod->GetFid(), fid);
  EXPECT_EQ(fid->m_ClassId, kMwNodClassId);
  nod->Release();  // last reference: node deleted, fid stays
  // Deleting the node cuts the link, and the fid stays in its folder.
  EXPECT_EQ(fid->m_pNod, nullptr);
  EXPECT_NE(m_Start.m_pEngine->GetDrive(ESystemDrive_Temp)->FindTree(u"Fake")->FindLeaf(u"Thing"), nullptr);

  CMwNodRef<CMwNod> other(new CMwNod);
  // Detaching clears both sides of the link.
  AttachNod(fid, other.Get());
  DetachNod(other.Get());
  EXPECT_EQ(fid->m_pNod, nullptr);
  EXPECT_EQ(other->GetFid(), nullptr);
  AttachNod(fid, other.Get());
  m_Start.m_pEngine->RemoveFid(fid);  // the node outlives the fid, unlinked
  EXPECT_EQ(other->GetFid(), nullptr);
}

TEST_F(FileTreeTest, ReadOnlyFilesAreMadeWritableOnlyOnUserAndSharedDrives) {
  m_Start.WriteFile("Velmo.ini", "[Tool]\n");
  m_Start.WriteFile("GameData/ro.txt", "x");
  m_Start.WriteFile("home/Documents/Tool/ro.txt", "x");
  m_Start.MakeReadOnly("GameData/ro.txt");
  m_Start.MakeReadOnly("home/Documents/Tool/ro.txt");
  m_Start.StartEngine();
  CSystemFid* onData = FindFid(m_Start.m_pEngine->GetDrive(ESystemDrive_Data), u"GameData\\ro.txt", true);
  CSystemFid* onUser = FindFid(m_Start.m_pEngine->GetDrive(ESystemDrive_User), u"ro.txt", true);
  ASSERT_NE(onData, nullptr);
  ASSERT_NE(onUser, nullptr);
  // The data drive's file is not made writable; the user drive's file is, and the disk shows it.
  EXPECT_FALSE(MakeFidWritable(*onData));
  EXPECT_TRUE(MakeFidWritable(*onUser));
  Platform::SFileInfo info;
  ASSERT_TRUE(Platform::GetFileInfo(Wide(m_Start.EnginePath("home/Documents/Tool/ro.txt")), info));
  EXPECT_FALSE(info.m_IsReadOnly);
}

TEST_F(FileTreeTest, CrashWhileLoadingMarksOnlyUserAndSharedFiles) {
  m_Start.WriteFile("Velmo.ini", "[Tool]\n");
  m_Start.WriteFile("GameData/Data.Ksx", "x");
  m_Start.WriteFile("home/Documents/Tool/Profile.Ksx", "x");
  m_Start.StartEngine();
  CSystemFid* onData = FindFid(m_Start.m_pEngine->GetDrive(ESystemDrive_Data), u"GameData\\Data.Ksx", true);
  CSystemFid* onUser = FindFid(m_Start.m_pEngine->GetDrive(ESystemDrive_User), u"Profile.Ksx", true);
  ASSERT_NE(onData, nullptr);
  ASSERT_NE(onUser, nullptr);
  {
    CLogCapture log;
    PushLoadingFid(onData);
    PushLoadingFid(onData);  // not pushed twice
    EXPECT_EQ(GetLoadingStack().GetCount(), 1u);
    // With only a data fid on the stack, no list is written in GameData nor in the start
    // directory, and the log says the folder is read-only.
    WriteLoadingCrashReport();
    PopLoadingFid();
    EXPECT_FALSE(m_Start.Exists("GameData/CorruptedFiles.txt"));
    EXPECT_FALSE(m_Start.Exists("CorruptedFiles.txt"));
    EXPECT_NE(log.m_Text.find("This file is located in a read-only folder => file can't be corrupted !!\r\n"),
              std::string::npos);
  }
  {
    CLogCapture log;
    PushLoadingFid(onData);
    PushLoadingFid(onUser);
    // With a user fid innermost, that fid is listed, and the log begins with the crash line naming
    // it.
    WriteLoadingCrashReport();
    PopLoadingFid();
    PopLoadingFid();
    const std::string userFile = m_Start.m_Dir + "/home/Documents/Tool/Profile.Ksx";
    std::string userEngine = userFile;
    for (char& c : userEngine)
      if (c == '/') c = '\\';
    EXPECT_EQ(m_Start.ReadFile("home/Documents/Tool/CorruptedFiles.txt"), userEngine);
    EXPECT_EQ(log.m_Text.rfind("Crash while loading \"" + userEngine + "\"\r\n", 0), 0u);
    EXPECT_NE(log.m_Text.find("StartupClean file created : \""), std::string::npos);
    EXPECT_NE(log.m_Text.find("Loading callstack:\r\n\t"), std::string::npos);
  }
}

TEST_F(FileTreeTest, ParametrizedFidsAnswerForTheirBaseAndGoWithIt) {
  m_Start.WriteFile("GameData/WorkVehicle/Hull.dds", "dds");
  m_Start.WriteFile("GameData/WorkVehicle/Keep.txt", "k");
  m_Start.StartEngine();
  CSystemFids* work = FindFids(Home(), u"WorkVehicle\\", true, false);
  UpdateTree(work, false);
  CSystemFid* base = work->FindLeaf(u"Hull.dds");
  ASSERT_NE(base, nullptr);
  // A derived fid named with a "?0" suffix and linked to its base by hand in both directions; it
  // reports the base's file name and the parametrized loader.
  CSystemFidFile* derived = CSystemManagerFile::CreateFileFid(u"Hull.dds?0");
  derived->m_pBaseFid = base;
  derived->m_Kind = base->m_Kind;
  work->AddLeaf(derived);
  base->m_DerivedFids.Add(derived);
  EXPECT_EQ(Wide(CFastStringInt(derived->GetFileName())), u"Hull.dds");
  EXPECT_TRUE(derived->GetLoader() == &CLoaderParametrized::Get());
  UpdateTree(work, false);  // the base is still on disk: both stay, the base is the named entry
  // Three leaves: the base, the derived fid and Keep.txt; a name lookup answers with the base.
  EXPECT_EQ(work->m_Leaves.GetCount(), 3u);
  EXPECT_EQ(FindFid(work, u"hull.dds", false), base);

  std::remove((m_Start.m_Dir + "/GameData/WorkVehicle/Hull.dds").c_str());
  UpdateTree(work, false);
  // With the base gone from disk, the rescan removes the derived fid along with it, leaving only
  // Keep.txt.
  ASSERT_EQ(work->m_Leaves.GetCount(), 1u);
  EXPECT_EQ(Wide(CFastStringInt(work->m_Leaves[0]->GetFileName())), u"Keep.txt");
}

TEST_F(FileTreeTest, MembersSeenByTheParameterSystem) {
  m_Start.WriteFile("GameData/WorkVehicle/Hull.Solid.Ksx", std::string(3000, 'h'));
  m_Start.StartEngine();
  CSystemFids* work = FindFids(Home(), u"WorkVehicle\\", true, false);
  UpdateTree(work, false);
  CSystemFid* fid = work->FindLeaf(u"Hull.Solid.Ksx");
  ASSERT_NE(fid, nullptr);

  struct Case {
    const char* name;
    u32 paramId;
  };
  // Nod, Text and Compressed carry ids from one block and the file members ids from another, and a
  // lookup on the file fid finds both.
  const Case ids[] = {{"Nod", 0x0B008000},      {"Text", 0x0B008001},         {"Compressed", 0x0B008002},
                      {"ByteSize", 0x0B00A000}, {"IsReadOnly", 0x0B00A002},   {"FileName", 0x0B00A003},
                      {"FullFileName", 0x0B00A004}, {"ShortFileName", 0x0B00A005},
                      {"CopyToFileRelative", 0x0B00A006}};
  for (const Case& c : ids) {
    const SMwParamInfo* info = FindParam(fid->GetClassInfo(), c.name);
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(info->m_ParamId, c.paramId) << c.name;
  }
  EXPECT_EQ(FindParam(work->GetClassInfo(), "Leaves")->m_ParamId, 0x0B009001u);
  EXPECT_EQ(FindParam(work->GetClassInfo(), "FullDirName")->m_ParamId, 0x0B00B003u);
  EXPECT_EQ(FindParam(m_Start.m_pEngine->GetClassInfo(), "AnalyzerHasWrittenDuringPreviousFrame")->m_ParamId,
            0x0B000002u);

  // Builds the path by name and reads the value into out; the expectations below require 0 from
  // each read.
  auto get = [](CMwNod& nod, const char* name, void* out) {
    CMwStack path;
    EXPECT_EQ(BuildPath(path, nod.GetClassId(), &nod, SStringParam(name)), 0u) << name;
    return MwGetParam(nod, path, out);
  };
  u32 size = 0;
  EXPECT_EQ(get(*fid, "ByteSize", &size), 0u);
  // 3000 bytes give a ByteSize of 2, consistent with whole kibibytes rounded down: 3000 / 1024 is
  // about 2.93.
  EXPECT_EQ(size, 2u);
  CFastStringInt text;
  EXPECT_EQ(get(*fid, "ShortFileName", &text), 0u);
  // ShortFileName drops everything from the first dot: "Hull.Solid.Ksx" gives "Hull".
  EXPECT_EQ(Wide(text), u"Hull");
  bool compressed = false;
  EXPECT_EQ(get(*fid, "Compressed", &compressed), 0u);
  EXPECT_TRUE(compressed);
  // The folder's DirName reads back through the same path, with the disk's spelling.
  EXPECT_EQ(get(*work, "DirName", &text), 0u);
  EXPECT_EQ(Wide(text), u"WorkVehicle");
}
