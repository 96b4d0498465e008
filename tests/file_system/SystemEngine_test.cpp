/*
 * Checks the system engine as started from a temporary start directory: which drives and home
 * folders exist with and without a user sub-directory in the ini file, and how that file's first
 * section, keys, values and size limit are read. Further tests cover the built-in resource fids,
 * the moving aside of files listed as corrupted, the machine lines written to the log, the
 * per-frame command in the first periodic buffer, and where config files are found or made. The
 * fixture builds the class registry before each test and stops the engine after it.
 */
#include "file_system/SystemEngine.h"

#include <gtest/gtest.h>

#include "file_system/TempStartDir.h"
#include "object_model/MwCmdBufferCore.h"
#include "platform/PlatformProbe.h"
#include "platform/PlatformSystem.h"
#include "streams/SystemDisk.h"

namespace {

class SystemEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildClassRegistry(); }
  // TearDown stops the engine again even in tests that have already stopped it.
  void TearDown() override { m_Start.StopEngine(); }
  // GetFullName with false gives the disk path rather than the drive-prefixed name.
  std::u16string DiskName(CSystemFids* folder) {
    CFastStringInt full;
    folder->GetFullName(full, false);
    return Wide(full);
  }
  CTempStartDir m_Start;
};

}  // namespace

TEST_F(SystemEngineTest, WithoutIniTheHomeIsGameDataOfTheStartDirectory) {
  CSystemEngine* engine = m_Start.StartEngine();
  // Without an ini file there is no user sub-directory, so neither the user nor the shared drive
  // exists.
  EXPECT_EQ(engine->GetDrive(ESystemDrive_User), nullptr);
  EXPECT_EQ(engine->GetDrive(ESystemDrive_Shared), nullptr);
  ASSERT_NE(engine->GetDrive(ESystemDrive_Data), nullptr);
  EXPECT_EQ(DiskName(engine->GetDrive(ESystemDrive_Data)), Wide(m_Start.EnginePath("")));
  EXPECT_EQ(DiskName(engine->GetDrive(ESystemDrive_Resource)), Wide(m_Start.EnginePath("Resource/")));
  EXPECT_EQ(DiskName(engine->GetHomeFolder()), Wide(m_Start.EnginePath("GameData/")));
  EXPECT_EQ(engine->GetSharedHomeFolder(), engine->GetHomeFolder());
  EXPECT_EQ(GetSystemConfig().m_Version, "6.6.6.6");
  EXPECT_TRUE(GetSystemConfig().m_UserSubDir.IsEmpty());
  EXPECT_EQ(GetSystemConfig().m_RegistryKey, "Software\\Velmo\\Tarnwel");
  CFastStringInt temp;
  engine->GetDrive(ESystemDrive_Temp)->GetFullName(temp, false);
  // The temp drive has no disk folder; its full name is a marker, and the in-memory temp folder
  // sits directly below it.
  EXPECT_EQ(Wide(temp), u"<fake>\\");
  ASSERT_NE(engine->GetMemoryTempFolder(), nullptr);
  EXPECT_EQ(engine->GetMemoryTempFolder()->m_pParent, engine->GetDrive(ESystemDrive_Temp));
}

// The first section of "Velmo.ini" names the user sub-directory; with one, the user and shared
// drives are that folder in the documents and the all-users folders, and the home folder is the
// user drive; without one (or with an empty one) the work stays in "GameData" of the start
// directory.
TEST_F(SystemEngineTest, IniRulesDrivesAndHomeFolder) {
  struct Case {
    std::string ini;
    std::string version;
    std::u16string userSubDir;
    std::string distro;
  };
  // A 100-character value shows that long values are kept whole.
  const std::string longVersion(100, '7');
  // A file of the largest size read, of many sections, the first among them again in other case.
  std::string manySections = "[Tool]\nUserSubDir=Many\n";
  // Sections are appended until the file is within 64 bytes of the largest size read; i = 0 and
  // every multiple of 1000 add the first section again as "[TOOL]" with another UserSubDir, and
  // the expected "Many" shows the first section's value wins.
  for (u32 i = 0; manySections.size() < Platform::kIniMaxFileBytes - 64; ++i)
    manySections += i % 1000 ? "[S" + std::to_string(i) + "]\nk=v\n" : std::string("[TOOL]\nUserSubDir=Other\n");
  // In order: only the first section counts and a comment line is skipped; an empty UserSubDir
  // means none; section and key names match in any case, spaces around a value are trimmed and
  // quotes are stripped; with no UserSubDir key the first section's name is used; a key given
  // twice keeps its first value.
  const Case cases[] = {
      {"; comment\n[Tool]\nVersion = \"1.2.3\"\n[Other]\nUserSubDir=Nope\n", "1.2.3", u"Tool", ""},
      {"[Tool]\nUserSubDir=\n", "6.6.6.6", u"", ""},
      {"[tool]\nUSERSUBDIR = My Boats \nDISTRO='Steam'\n", "6.6.6.6", u"My Boats", "Steam"},
      {"[A]\nVersion=1\nVersion=2\n", "1", u"A", ""},
      {"[S]\nversion=" + longVersion + "\n", longVersion, u"S", ""},
      {manySections, "6.6.6.6", u"Many", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini.substr(0, 200));
    // Home and common are removed before each case, so the later check that home/Documents exists
    // shows the engine made it.
    m_Start.Remove("home");
    m_Start.Remove("common");
    m_Start.WriteFile("Velmo.ini", c.ini);
    CSystemEngine* engine = m_Start.StartEngine();
    EXPECT_EQ(GetSystemConfig().m_Version, c.version.c_str());
    EXPECT_EQ(Wide(GetSystemConfig().m_UserSubDir), c.userSubDir);
    EXPECT_EQ(GetSystemConfig().m_Distro, c.distro.c_str());
    if (c.userSubDir.empty()) {
      EXPECT_EQ(engine->GetDrive(ESystemDrive_User), nullptr);
      EXPECT_EQ(engine->GetDrive(ESystemDrive_Shared), nullptr);
      EXPECT_EQ(DiskName(engine->GetHomeFolder()), Wide(m_Start.EnginePath("GameData/")));
      EXPECT_EQ(engine->GetSharedHomeFolder(), engine->GetHomeFolder());
    } else {
      // Every case's sub-directory is ASCII, so copying code unit by code unit gives the path
      // text.
      const std::string sub(c.userSubDir.begin(), c.userSubDir.end());
      ASSERT_NE(engine->GetDrive(ESystemDrive_User), nullptr);
      ASSERT_NE(engine->GetDrive(ESystemDrive_Shared), nullptr);
      EXPECT_EQ(DiskName(engine->GetDrive(ESystemDrive_User)), Wide(m_Start.EnginePath("home/Documents/" + sub + "/")));
      EXPECT_EQ(DiskName(engine->GetDrive(ESystemDrive_Shared)), Wide(m_Start.EnginePath("common/" + sub + "/")));
      EXPECT_EQ(engine->GetHomeFolder(), engine->GetDrive(ESystemDrive_User));
      EXPECT_EQ(engine->GetSharedHomeFolder(), engine->GetDrive(ESystemDrive_Shared));
      EXPECT_TRUE(m_Start.Exists("home/Documents"));  // made when missing
    }
    m_Start.StopEngine();
  }
}

TEST_F(SystemEngineTest, BuiltinResourceFids) {
  CSystemEngine* engine = m_Start.StartEngine();
  u32 count = 0;
  for (u32 slot = 0; slot < kBuiltinFidCount; ++slot) count += engine->GetBuiltinFid(slot) != nullptr;
  // 42 of the kBuiltinFidCount slots hold a fid; slots 0 and 44 are among the empty ones.
  EXPECT_EQ(count, 42u);
  EXPECT_EQ(engine->GetBuiltinFid(0), nullptr);
  EXPECT_EQ(engine->GetBuiltinFid(44), nullptr);
  CSystemFid* cube = engine->GetBuiltinFid(9);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->m_Kind, 5u);
  EXPECT_EQ(static_cast<CSystemFidFile*>(cube)->m_BuiltinIndex, 9u);
  CFastStringInt full;
  cube->GetFullName(full, true);
  EXPECT_EQ(Wide(full), u":resource:\\Media\\Solid\\Cube.Solid.Ksx");
  // A lookup in lower case that does not ask the disk finds the same fid, so built-in fids sit in
  // the resource drive's tree.
  EXPECT_EQ(FindFid(nullptr, u":resource:\\media\\solid\\cube.solid.ksx", false), cube);
  // Slots 7 ("vsh") and 30 ("Vsh") share one folder.
  EXPECT_EQ(engine->GetBuiltinFid(7)->m_pParent, engine->GetBuiltinFid(30)->m_pParent);
}

TEST_F(SystemEngineTest, CorruptedFileIsMovedAsideOnlyFromItsOwnDrive) {
  const std::string user = "home/Documents/Tool/";
  m_Start.WriteFile("Velmo.ini", "[Tool]\n");
  m_Start.WriteFile(user + "Profiles/Bad.Ksx", "bad");
  // The list names the file by its full disk path with backslashes, the form the engine itself
  // writes.
  std::string badName = m_Start.m_Dir + "/" + user + "Profiles/Bad.Ksx";
  for (char& c : badName)
    if (c == '/') c = '\\';
  m_Start.WriteFile(user + "CorruptedFiles.txt", badName);
  CLogCapture log;
  m_Start.StartEngine();
  EXPECT_FALSE(m_Start.Exists(user + "Profiles/Bad.Ksx"));
  // The file is moved under CorruptedFiles, keeping its path relative to the user drive, and the
  // list is deleted.
  EXPECT_EQ(m_Start.ReadFile(user + "CorruptedFiles/Profiles/Bad.Ksx"), "bad");
  EXPECT_FALSE(m_Start.Exists(user + "CorruptedFiles.txt"));
  EXPECT_NE(log.m_Text.find("Moving \"" + badName + "\" to \""), std::string::npos);
}

TEST_F(SystemEngineTest, CorruptedFileOutsideTheDriveIsLeftAlone) {
  const std::string user = "home/Documents/Tool/";
  m_Start.WriteFile("Velmo.ini", "[Tool]\n");
  m_Start.WriteFile("GameData/Keep.Ksx", "keep");
  std::string other = m_Start.m_Dir + "/GameData/Keep.Ksx";
  // Neither an absolute path on the data drive nor one that climbs out of the user drive with ".."
  // is moved, and for each the list stays.
  std::string climbing = m_Start.m_Dir + "/" + user + "../../../GameData/Keep.Ksx";
  for (const std::string& name : {other, climbing}) {
    std::string text = name;
    for (char& c : text)
      if (c == '/') c = '\\';
    m_Start.WriteFile(user + "CorruptedFiles.txt", text);
    m_Start.StartEngine();
    EXPECT_EQ(m_Start.ReadFile("GameData/Keep.Ksx"), "keep") << name;
    EXPECT_TRUE(m_Start.Exists(user + "CorruptedFiles.txt")) << name;
    m_Start.StopEngine();
  }
}

TEST(SystemMachine, MemoryIsLoggedInWholeSixteenMegabytes) {
  EXPECT_EQ(PhysicalMemoryMegabytes(512ull << 20), 512u);
  // 1000 MB is logged as 1008, that is 63 × 16; 512 is already a multiple of 16 and stays.
  EXPECT_EQ(PhysicalMemoryMegabytes(1000ull << 20), 1008u);
  // 16 GiB is 16 × 1024 = 16384 MB.
  EXPECT_EQ(PhysicalMemoryMegabytes((16ull << 30)), 16384u);  // no 12-bit cap
}

TEST(SystemMachine, FourSysLinesWhenTheLogIsOn) {
  CLogCapture log;
  // Constructing and deleting an engine with the log captured is enough to write the machine
  // lines, which must come in the order Os, Cpu, memory, display.
  CSystemEngine* engine = new CSystemEngine;
  delete engine;
  const std::string& text = log.m_Text;
  const size_t os = text.find("[Sys] Os = ");
  const size_t cpu = text.find("[Sys] Cpu = ");
  const size_t memory = text.find("[Sys] Physical memory = ");
  // The display's line: its mode when it is known, otherwise what is known of it.
  size_t gdi = text.find("[Sys] Windows GDI resolution = ");
  if (gdi == std::string::npos) gdi = text.find("[Sys] Display = ");
  ASSERT_NE(os, std::string::npos);
  EXPECT_TRUE(os < cpu && cpu < memory && memory < gdi && gdi != std::string::npos) << text;
  // A display mode of zeros would print as "0x0x0b".
  EXPECT_EQ(text.find("0x0x0b"), std::string::npos);
  EXPECT_NE(text.find(" Mb\r\n"), std::string::npos);
  EXPECT_NE(text.find(" MHz\r\n"), std::string::npos);
}

TEST(SystemMachine, TheDisplayLineNeverShowsAModeOfZeros) {
  SMachineInfo machine;
  machine.m_DisplayText = "none";
  // The line gives the display text when one is set and "unknown" when it is empty; width and
  // height alone still give "unknown", and the mode appears only once bytes per pixel is set too,
  // 4 showing as 32b.
  EXPECT_EQ(std::string(DisplayLogLine(machine).c_str()), "[Sys] Display = none");
  machine.m_DisplayText = "";
  EXPECT_EQ(std::string(DisplayLogLine(machine).c_str()), "[Sys] Display = unknown");
  machine.m_DesktopWidth = 1920;
  machine.m_DesktopHeight = 1080;
  EXPECT_EQ(std::string(DisplayLogLine(machine).c_str()), "[Sys] Display = unknown");  // depth still unknown
  machine.m_DesktopBytesPerPixel = 4;
  EXPECT_EQ(std::string(DisplayLogLine(machine).c_str()), "[Sys] Windows GDI resolution = 1920x1080x32b");
}

#ifndef _WIN32
// A system without a registry and without DirectX: the operating system is of code 0, a registry
// write writes nothing and says so, and the display probe never asks for DirectX.
TEST(SystemMachine, LinuxHasNoRegistryNorDirectX) {
  EXPECT_EQ(Platform::GetOsCode(), 0u);
  EXPECT_FALSE(Platform::ProbeDisplay().m_DirectXMissing);
  CLogCapture log;
  CSystemEngine engine;
  EXPECT_EQ(engine.GetMachineInfo().m_OsCode, 0u);
  // WriteRegistry returns false and logs why instead of writing.
  EXPECT_FALSE(engine.WriteRegistry(u"Language", u"en"));
  EXPECT_NE(log.m_Text.find("[Sys] Registry value \"Language\" not written: this system has no registry\r\n"),
            std::string::npos)
      << log.m_Text;
  EXPECT_EQ(log.m_Text.find("DirectX"), std::string::npos);
}
#endif

// The engine's per-frame command sits in the first periodic buffer while the engine is started;
// running it takes the file markers into the engine's flags.
TEST_F(SystemEngineTest, ThePerFrameCommandTakesTheFileMarkers) {
  CSystemEngine* engine = m_Start.StartEngine();
  ASSERT_NE(engine->GetPerFrameCommand(), nullptr);
  ASSERT_NE(CMwCmdBufferCore::Get(), nullptr);
  // The reference keeps the periodic buffer alive so it can still be run and counted after
  // StopEngine.
  CMwNodRef<CMwCmdBuffer> periodic(CMwCmdBufferCore::Get()->GetPeriodicBuffer(0));
  ASSERT_EQ(periodic->GetCommandCount(), 1u);
  // MarkFileRead sets a read marker; one run takes it into the engine's flag as 1, and the next
  // run, with no new marker, sets it back to 0.
  MarkFileRead();
  periodic->Run(0);
  EXPECT_EQ(engine->m_AnalyzerHasReadDuringPreviousFrame, 1u);
  EXPECT_EQ(engine->m_AnalyzerHasWrittenDuringPreviousFrame, 0u);
  periodic->Run(0);
  EXPECT_EQ(engine->m_AnalyzerHasReadDuringPreviousFrame, 0u);
  m_Start.StopEngine();
  // After StopEngine and one more run, the buffer holds no command.
  periodic->Run(0);
  EXPECT_EQ(periodic->GetCommandCount(), 0u);
}

// The rendering configuration is found in the shared folder when there is one.
TEST_F(SystemEngineTest, GfxDevicePerfsInTheSharedFolder) {
  m_Start.WriteFile("Velmo.ini", "[Tool]\nUserSubDir=Tool\n");
  m_Start.WriteFile("common/Tool/GfxDevicePerfs.txt", "g");
  CSystemEngine* engine = m_Start.StartEngine();
  // With a user sub-directory set, the file is found in the shared folder and named on the shared
  // drive.
  CSystemFid* perfs = engine->FindConfigFid(u"GfxDevicePerfs.txt", 1, true);
  ASSERT_NE(perfs, nullptr);
  CFastStringInt full;
  perfs->GetFullName(full, true);
  EXPECT_EQ(Wide(full), u":shared:\\GfxDevicePerfs.txt");
}

// Without the log nothing is written, and the machine is still known to whoever asks.
TEST(SystemMachine, WithoutTheLogTheMachineIsProbedWhenAskedFor) {
  CSystemEngine engine;
  const SMachineInfo& machine = engine.GetMachineInfo();
  // No log is captured here, yet the machine info is filled: a non-empty OS text, a CPU text
  // containing " at ~ ", and non-zero processor and memory counts.
  EXPECT_NE(machine.m_OsText.GetLength(), 0u);
  EXPECT_NE(std::string(machine.m_CpuText.GetData()).find(" at ~ "), std::string::npos);
  EXPECT_GT(machine.m_ProcessorCount, 0u);
  EXPECT_GT(machine.m_PhysicalMemoryMb, 0u);
}

TEST_F(SystemEngineTest, ConfigFilesUnderConfigThenTheHomeFolder) {
  m_Start.WriteFile("GameData/Config/Options.txt", "o");
  m_Start.WriteFile("GameData/GfxDevicePerfs.txt", "g");
  CSystemEngine* engine = m_Start.StartEngine();
  // Options.txt is found under Config of the home folder.
  CSystemFid* options = engine->FindConfigFid(u"Options.txt", 1, false);
  ASSERT_NE(options, nullptr);
  CFastStringInt full;
  options->GetFullName(full, true);
  EXPECT_EQ(Wide(full), u":data:\\GameData\\Config\\Options.txt");
  CSystemFid* perfs = engine->FindConfigFid(u"GfxDevicePerfs.txt", 1, true);  // falls back to the home folder
  ASSERT_NE(perfs, nullptr);
  perfs->GetFullName(full, true);
  EXPECT_EQ(Wide(full), u":data:\\GameData\\GfxDevicePerfs.txt");
  // A name found neither under Config nor, without the fallback, in the home folder gives null;
  // passing 2 instead of 1 makes a fid for a missing file under Config.
  EXPECT_EQ(engine->FindConfigFid(u"Missing.txt", 1, false), nullptr);
  CSystemFid* made = engine->FindConfigFid(u"New.txt", 2, false);
  ASSERT_NE(made, nullptr);
  made->GetFullName(full, true);
  EXPECT_EQ(Wide(full), u":data:\\GameData\\Config\\New.txt");
}
