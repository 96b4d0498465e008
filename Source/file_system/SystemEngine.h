#pragma once
// The system engine (engine byte 0x0B): owns the file tree's drives, the built-in resource fids,
// the configuration read from the ini file and the machine information.
#include "file_system/SystemFid.h"
#include "file_system/SystemPackManager.h"
#include "object_model/MwCmd.h"
#include "object_model/MwEngine.h"

enum ESystemDrive : u32 {
  ESystemDrive_Resource = 0,
  ESystemDrive_User = 1,
  ESystemDrive_Data = 2,
  ESystemDrive_Shared = 3,
  ESystemDrive_Temp = 4,
  ESystemDrive_Count = 5,
};
constexpr u32 kBuiltinFidCount = 45;

struct SMachineInfo {
  u32 m_OsCode = 0;
  CFastString m_OsText;
  u32 m_PhysicalMemoryMb = 0;
  u32 m_CpuVendor = 0;
  CFastString m_CpuText;
  u32 m_CpuMhz = 0;
  u32 m_ProcessorCount = 0;
  u32 m_ActiveProcessorBits = 0;
  u32 m_DesktopWidth = 0;
  u32 m_DesktopHeight = 0;
  u32 m_DesktopBytesPerPixel = 0;
  // What is known of the display when its mode is not ("none" without one).
  CFastString m_DisplayText;
};
// The log line of the display: the desktop mode, or what is known instead.
CFastString DisplayLogLine(const SMachineInfo& machine);

// Process-wide configuration.
struct SSystemConfig {
  CFastStringInt m_IniPath;
  CFastStringInt m_IniSection;
  CFastString m_RegistryKey = "Software\\Velmo";
  CFastString m_Version;
  CFastString m_Distro;
  CFastStringInt m_UserSubDir;
  CFastStringInt m_StartDirectory;
};
SSystemConfig& GetSystemConfig();

class CSystemEngine : public CMwEngine {
  MW_DECLARE_CLASS(CSystemEngine, 0x0B000000u)
 public:
  CSystemEngine();
  ~CSystemEngine() override;
  // The registered engine, or null.
  static CSystemEngine* Get();

  void Start() override;
  // Releases the pack manager (and with it the descriptors and loaded packs).
  void Shutdown() override;

  // The entry's configuration step: the start directory is the current directory, the section
  // is the first section of iniFileName there; then ReadConfiguration builds the drives.
  void ConfigureFromStartDirectory(SStringParamInt registryKey, SStringParamInt iniFileName);
  // Builds the drives and the home folder from the ini file in the start directory.
  void ReadConfiguration(SStringParamInt registryKey, SStringParamInt sectionName, SStringParamInt iniFileName);

  CSystemFids* GetHomeFolder() const;
  CSystemFids* GetSharedHomeFolder() const;
  CSystemFidsDrive* GetDrive(u32 index) const { return index < ESystemDrive_Count ? m_pDrives[index] : nullptr; }
  CSystemFids* GetMemoryTempFolder() const { return m_pMemoryTemp; }
  CSystemFid* GetBuiltinFid(u32 slot) const { return slot < kBuiltinFidCount ? m_pBuiltinFids[slot] : nullptr; }
  // mode 2 creates the fid even when the file is missing; shared looks in GetSharedHomeFolder.
  CSystemFid* FindConfigFid(SStringParamInt name, u32 mode, bool shared);
  static void GetDriveName(const CSystemFids* drive, CFastStringInt& out);

  // Splits an absolute name into its drive and the normalised rest; null when no drive matches.
  CSystemFidsDrive* SplitAbsoluteName(SStringParamInt path, CFastStringInt& relative) const;
  // Creates and places a file fid; an equal existing fid is returned instead (created false).
  CSystemFid* CreateFid(CSystemFids* folder, SStringParamInt name, bool* created = nullptr);
  // A fid "Fake\\" + name on the temporary drive, holding nod.
  CSystemFid* CreateFakeFid(CMwNod* nod, SStringParamInt name);
  // Takes fid (and its derived fids) out of the tree and destroys it.
  void RemoveFid(CSystemFid* fid);

  // Fid-added hooks: newest first until one answers true.
  using FidAddedHook = bool (*)(CSystemFid* fid, void* context);
  void AddFidAddedHook(FidAddedHook hook, void* context);
  void RemoveFidAddedHook(FidAddedHook hook, void* context);
  bool CallFidAddedHooks(CSystemFid* fid);

  // The per-frame step: takes the file read/written markers. Its command runs it from the first
  // periodic command buffer while the engine is started.
  void SynchUpdate();
  CMwCmd* GetPerFrameCommand() const { return m_PerFrameCommand.Get(); }
  // Stores value under name in the configured registry key of the current user; where there is
  // no registry, nothing is written and the log says so. False when nothing was written.
  bool WriteRegistry(SStringParamInt name, SStringParamInt value);

  // Probed when first asked for, or at construction when the log is on: the processor queries
  // are slow in a virtual machine, and nothing else reads them on the import's path.
  const SMachineInfo& GetMachineInfo() const;
  // Created by Start, released first at shutdown; null before Start.
  CSystemPackManager* GetPackManager() const { return m_PackManager.Get(); }

  u32 m_AnalyzerHasReadDuringPreviousFrame = 0;
  u32 m_AnalyzerHasWrittenDuringPreviousFrame = 0;

 private:
  void ProbeMachine() const;
  void StopPerFrameCommand();
  void CreateDrive(u32 index, SStringParamInt directory);
  void DestroyDrive(u32 index);
  void CreateBuiltinFids();
  void RecoverCorruptedFile(u32 driveIndex);

  CSystemManagerFile* m_pManagerFile = nullptr;
  CSystemFidsDrive* m_pDrives[ESystemDrive_Count] = {};
  struct SHook {
    FidAddedHook m_pHook;
    void* m_pContext;
    bool operator==(const SHook& o) const { return m_pHook == o.m_pHook && m_pContext == o.m_pContext; }
  };
  CFastBuffer<SHook> m_FidAddedHooks;
  CSystemFid* m_pBuiltinFids[kBuiltinFidCount] = {};
  CSystemFids* m_pMemoryTemp = nullptr;
  CSystemFids* m_pHomeFolder = nullptr;
  mutable SMachineInfo m_Machine;
  mutable bool m_MachineProbed = false;
  CMwNodRef<CSystemPackManager> m_PackManager;
  CMwNodRef<CMwCmd> m_PerFrameCommand;
  CMwNodRef<CMwCmdBuffer> m_PerFrameBuffer;  // the buffer that runs it
};

// Megabytes as logged: rounded up to a whole megabyte, then down to a multiple of 16.
u32 PhysicalMemoryMegabytes(u64 bytes);
// Virtual prefix of drive index (":resource:\\" ...), ":???:\\" otherwise.
const char16_t* GetDrivePrefix(s32 index);
