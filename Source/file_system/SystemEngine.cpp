/*
 * The file system's engine: it builds the resource, data, user, shared and temp drives from the
 * start directory and an ini file, places file fids under drives and folders, and keeps the
 * built-in fids of the resource drive. ReadConfiguration (reached directly or through
 * ConfigureFromStartDirectory) creates the drives and the home folder; Start adds the temp drive,
 * the pack manager and a per-frame command that samples the read and write markers. Machine facts
 * are probed once, either for the log in the constructor or on the first GetMachineInfo. The
 * destructor tears down packs, derived fids and then the drives, in that order.
 */
#include "file_system/SystemEngine.h"

#include <string>
#include <string_view>
#include <vector>

#include "file_system/SystemFidCrashDump.h"
#include "streams/SystemDisk.h"
#include "object_model/MwLog.h"
#include "object_model/MwNodRef.h"
#include "object_model/StringConvert.h"
#include "platform/PlatformFiles.h"
#include "object_model/MwCmd.h"
#include "object_model/MwCmdBufferCore.h"
#include "platform/Message.h"
#include "platform/PlatformProbe.h"
#include "platform/PlatformSystem.h"
#include "text/ClassicI18n.h"

MW_IMPLEMENT_CLASS(CSystemEngine, CMwEngine);

namespace {

// The first engine constructed becomes the one Get returns, and only that engine's destructor
// clears it.
CSystemEngine* g_pSystemEngine = nullptr;

// Indexed by ESystemDrive, for GetDrivePrefix and GetDriveName.
const char16_t* const kDrivePrefixes[ESystemDrive_Count] = {u":resource:\\", u":user:\\", u":data:\\", u":shared:\\",
                                                            u":temp:\\"};

// The index is the built-in fid's slot; null entries get no fid. Paths are relative to the
// resource drive.
const char16_t* const kBuiltinPaths[kBuiltinFidCount] = {
    nullptr,
    nullptr,
    u"Media\\Texture\\HotGrid.Texture.ksx",
    u"Media\\Texture\\MeshDefault.Texture.ksx",
    u"Media\\Texture\\NoBitmap.Texture.ksx",
    u"Media\\Font\\Arial.Font.ksx",
    u"Media\\Texture\\Light.Texture.ksx",
    u"Media\\Text\\vsh\\Sprites.vsh.txt",
    u"Media\\Text\\vsh\\SpritesOrtho.vsh.txt",
    u"Media\\Solid\\Cube.Solid.Ksx",
    u"Media\\Solid\\BrowsedShader.Solid.Ksx",
    u"Media\\Solid\\Location.Solid.Ksx",
    u"Media\\Solid\\Camera.Solid.Ksx",
    u"Media\\Solid\\LightPoint.Solid.Ksx",
    u"Media\\Solid\\LightDirectional.Solid.Ksx",
    u"Media\\Solid\\LightFrustrum.Solid.Ksx",
    u"Media\\Solid\\Sound.Solid.Ksx",
    u"Media\\Solid\\Music.Solid.Ksx",
    u"Media\\Solid\\LinkPortal.Solid.Ksx",
    u"Media\\Solid\\LinkPath.Solid.Ksx",
    u"Media\\Solid\\LinkStreet.Solid.Ksx",
    u"Media\\Text\\vsh\\Blend2.vsh.txt",
    u"Media\\Solid\\Field.Solid.Ksx",
    u"Media\\Texture\\CubeNormalsZPos.Texture.ksx",
    u"Media\\Texture\\Arial.Texture.ksx",
    u"Media\\Texture\\WhiteFlare1.Texture.ksx",
    u"Media\\Texture\\RenderEnv2D1.Texture.ksx",
    u"Media\\Texture\\RenderEnv2D2.Texture.ksx",
    u"Media\\Texture\\RenderEnvCube1.Texture.ksx",
    u"Media\\Shader\\Default.ShaderSprite.ksx",
    u"Media\\Text\\Vsh\\ShadowSmooth1.vsh.txt",
    u"Media\\Text\\Vsh\\Projector1.vsh.txt",
    u"Media\\ControlStyle\\Default.ControlStyle.Ksx",
    u"Media\\Text\\VHlsl\\Common.VHlsl.txt",
    u"Media\\Text\\PHlsl\\Common.PHlsl.txt",
    u"Media\\Text\\PHlsl\\ShadowBufferSoft.PHlsl.Cry",
    u"Media\\Texture\\Arrow.Texture.ksx",
    u"Required\\Camera.SuperTree.Ksx",
    u"Required\\LightSpot.SuperTree.Ksx",
    u"Required\\LightOmni.SuperTree.Ksx",
    u"Required\\LightDirectional.SuperTree.Ksx",
    u"Required\\Sprite1.Texture.ksx",
    u"Required\\preferences.ksx",
    u"Required\\Locator.Texture.ksx",
    nullptr,
};

// The view points into text, so the string must outlive every use of the result.
SStringParamInt Param(const std::u16string& text) { return SStringParamInt(text.data(), u32(text.size())); }

CFastStringInt FolderPath(SStringParamInt path) {
  CFastStringInt out(path);
  NormalizePath(out, kNormalizeDiskFolder);
  return out;
}

void LogQuotedMove(SStringParamInt source, SStringParamInt target) {
  CFastString a, b;
  ToUtf8WithSignature(a, source, false);
  ToUtf8WithSignature(b, target, false);
  CFastString& line = GetLogLine();
  line = "Moving \"";
  line.Append(a);
  line.Append("\" to \"");
  line.Append(b);
  line.Append("\"\r\n");
  WriteLogLine();
}

}  // namespace

// A function-local static, built on the first call and shared by every engine.
SSystemConfig& GetSystemConfig() {
  static SSystemConfig s_Config;
  return s_Config;
}

// Any index outside the drive range gets a placeholder prefix instead of reading past the table.
const char16_t* GetDrivePrefix(s32 index) {
  return index >= 0 && index < s32(ESystemDrive_Count) ? kDrivePrefixes[index] : u":???:\\";
}

// Rounded up to a whole megabyte, then down to a multiple of 16.
u32 PhysicalMemoryMegabytes(u64 bytes) { return u32(((bytes + 0xFFFFFF) >> 20) & ~u64(0xF)); }

// Only the first engine registers itself for Get. When logging is off the probe is skipped here
// and left to GetMachineInfo.
CSystemEngine::CSystemEngine() {
  m_pManagerFile = new CSystemManagerFile;
  if (!g_pSystemEngine) g_pSystemEngine = this;
  // The machine's lines open the log.
  if (!IsLogEnabled()) return;
  ProbeMachine();
  CFastString line;
  line = "[Sys] Os = ";
  line.Append(m_Machine.m_OsText);
  LogText(line);
  line = "[Sys] Cpu = ";
  line.Append(m_Machine.m_CpuText);
  LogText(line);
  line.Format("[Sys] Physical memory = %u Mb", m_Machine.m_PhysicalMemoryMb);
  LogText(line);
  LogText(DisplayLogLine(m_Machine));
}

// Bits per pixel are bytes times 8: a 1920 by 1080 desktop at 4 bytes prints as 1920x1080x32b. If
// any of the three is zero, the description is printed instead.
CFastString DisplayLogLine(const SMachineInfo& machine) {
  CFastString line;
  if (machine.m_DesktopWidth && machine.m_DesktopHeight && machine.m_DesktopBytesPerPixel) {
    line.Format("[Sys] Windows GDI resolution = %ux%ux%ub", machine.m_DesktopWidth, machine.m_DesktopHeight,
                machine.m_DesktopBytesPerPixel * 8);
    return line;
  }
  // A mode that is not known is never printed as one of zeros.
  line = "[Sys] Display = ";
  line.Append(machine.m_DisplayText.IsEmpty() ? CFastString("unknown") : machine.m_DisplayText);
  return line;
}

// ProbeMachine is const and fills members of a const engine, so the first caller pays for the
// probe and later callers read the stored facts.
const SMachineInfo& CSystemEngine::GetMachineInfo() const {
  if (!m_MachineProbed) ProbeMachine();
  return m_Machine;
}

// Calling it twice is harmless: the command is gone after the first call.
void CSystemEngine::StopPerFrameCommand() {
  if (!m_PerFrameCommand) return;
  // Taken out of the buffer it was put in, which may outlive the scheduler that made it.
  if (m_PerFrameBuffer) m_PerFrameBuffer->RemoveCommand(m_PerFrameCommand.Get());
  m_PerFrameBuffer.Reset();
  m_PerFrameCommand.Reset();
}

// Packs go first, then fids derived from the drives, and only then the drives that own the
// remaining fids.
CSystemEngine::~CSystemEngine() {
  StopPerFrameCommand();
  // Descriptors hold fids of the drives below and loaded packs hold folders of the tree.
  m_PackManager.Reset();
  for (u32 i = 0; i < ESystemDrive_Count; ++i)
    if (m_pDrives[i]) m_pDrives[i]->ReleaseDerivedFids();
  // Destroying the drives also drops the built-in fids and the folders that pointed into them.
  for (u32 i = 0; i < ESystemDrive_Count; ++i) DestroyDrive(i);
  delete m_pManagerFile;
  m_pManagerFile = nullptr;
  if (g_pSystemEngine == this) g_pSystemEngine = nullptr;
}

CSystemEngine* CSystemEngine::Get() { return g_pSystemEngine; }

void CSystemEngine::ProbeMachine() const {
  // The flag is set before probing, so GetMachineInfo does not probe again even if the probe
  // leaves fields empty.
  m_MachineProbed = true;
  const Platform::SMachineFacts facts = Platform::ProbeMachine(true);
  m_Machine.m_OsCode = Platform::GetOsCode();
  m_Machine.m_OsText = facts.m_OsText.empty() ? "Linux" : facts.m_OsText.c_str();
  // 8589934592 bytes give 8192, and one byte more gives 8208, since adding 0xFFFFFF before the
  // shift and clearing the low four bits rounds up to the next 16.
  m_Machine.m_PhysicalMemoryMb = PhysicalMemoryMegabytes(facts.m_PhysicalMemoryBytes);
  m_Machine.m_ProcessorCount = facts.m_ProcessorCount;
  m_Machine.m_ActiveProcessorBits = facts.m_ActiveProcessorBits;
  m_Machine.m_CpuMhz = facts.m_CpuMhz;
  // Vendor codes: 0 for a non-x86 machine, 2 and 3 for the two vendor strings tested, 1 for any
  // other x86 vendor.
  if (!facts.m_IsX86)
    m_Machine.m_CpuVendor = 0;
  else if (facts.m_CpuVendor == "GenuineIntel")
    m_Machine.m_CpuVendor = 2;
  else if (facts.m_CpuVendor == "AuthenticAMD")
    m_Machine.m_CpuVendor = 3;
  else
    m_Machine.m_CpuVendor = 1;

  CFastString text;
  switch (m_Machine.m_CpuVendor) {
    case 0:
      text = "Unknown";
      break;
    case 1:
      text = "Unknown 80x86";
      break;
    case 2: {
      static const struct {
        u32 m_Index;
        const char* m_pName;
      } kBrands[] = {{0, "Intel ?"},
                     {1, "Intel Celeron"},
                     {2, "Intel Pentium 3"},
                     {3, "Intel Pentium 3 Xeon or Intel Celeron"},
                     {4, "Intel Pentium 3"},
                     {6, "Mobile Intel Pentium 3-M"},
                     {7, "Mobile Intel Celeron"},
                     {8, "Intel Pentium 4"},
                     {9, "Intel Pentium 4"},
                     {10, "Intel Celeron"},
                     {11, "Intel Xeon or Xeon MP"},
                     {12, "Intel Xeon MP"},
                     {14, "Mobile Intel Pentium 4 or Intel Xeon"},
                     {15, "Mobile Intel Celeron"},
                     {19, "Mobile Intel Celeron"},
                     {22, "Intel Pentium M"}};
      // The default text holds when no brand index matches; a family of 15 or a non-zero extended
      // family then replaces whatever the table gave.
      text = "Intel Future";
      for (const auto& brand : kBrands)
        if (brand.m_Index == facts.m_BrandIndex) text = brand.m_pName;
      if (facts.m_Family == 15 || facts.m_ExtendedFamily != 0) {
        text = "Intel Pentium 4";
        if (facts.m_HyperThreading) text.Append("+HT");
      }
      break;
    }
    case 3:
      text = facts.m_BrandString.empty() ? "AMD ?" : facts.m_BrandString.c_str();
      break;
    default:
      text = "??";
      break;
  }
  // The MHz part is added whichever vendor text was chosen.
  text.AppendFormat(" at ~ %u MHz", m_Machine.m_CpuMhz);
  m_Machine.m_CpuText = text;

  const Platform::SDisplayFacts display = Platform::ProbeDisplay();
  if (display.m_DirectXMissing) {
    // Only a Windows runtime that loads but makes nothing gets here.
    CFastString text, caption;
    ToUtf8(text, CFastStringInt(GetText(u"Could not find DirectX9")), false);
    ToUtf8(caption, CFastStringInt(GetText(u"Error")), false);
    Platform::ShowMessage(text.c_str(), caption.c_str(), true);
  }
  // When the mode is not known, the desktop fields are left unchanged and only the description is
  // stored.
  if (display.m_ModeKnown) {
    m_Machine.m_DesktopWidth = display.m_Width;
    m_Machine.m_DesktopHeight = display.m_Height;
    m_Machine.m_DesktopBytesPerPixel = display.m_BytesPerPixel;
  }
  m_Machine.m_DisplayText = display.m_Description.c_str();
}

// The key is the configuration's 8-bit registry key widened; a failure is logged with the value's
// name and the platform's reason, and the method returns false.
bool CSystemEngine::WriteRegistry(SStringParamInt name, SStringParamInt value) {
  CFastStringInt key;
  FromString(key, GetSystemConfig().m_RegistryKey);
  std::string why;
  if (Platform::WriteRegistryString(TextView(key), TextView(name), TextView(value), why)) return true;
  CFastString utf8;
  ToUtf8(utf8, CFastStringInt(name), false);
  CFastString line;
  line.Format("[Sys] Registry value \"%s\" not written: %s", utf8.c_str(), why.c_str());
  LogText(line);
  return false;
}

// The command is created only once and is put in periodic buffer 0 when a command core exists. If
// there is no core, the command exists but is never run.
void CSystemEngine::Start() {
  // The per-frame command: the engine owns it and takes it out before it goes.
  if (!m_PerFrameCommand) {
    m_PerFrameCommand = MwNew<CMwCmdFastCall>(
        this, [](CMwNod& engine) { static_cast<CSystemEngine&>(engine).SynchUpdate(); }, false);
    CMwCmdBufferCore* core = CMwCmdBufferCore::Get();
    m_PerFrameBuffer.Reset(core ? core->GetPeriodicBuffer(0) : nullptr);
    if (m_PerFrameBuffer) m_PerFrameBuffer->AddCommand(m_PerFrameCommand.Get());
  }
  // CreateDrive first destroys a previous temp drive, which also clears m_pMemoryTemp before it is
  // looked up again.
  CreateDrive(ESystemDrive_Temp, u"<fake>");
  m_pMemoryTemp = FindOrAddFids(m_pDrives[ESystemDrive_Temp], u"MemoryTemp");
  InstallSystemCrashListener();
  if (!m_PackManager) m_PackManager = MwNew<CSystemPackManager>();
}

// Packs are released before the per-frame command is stopped and before the base shuts down.
void CSystemEngine::Shutdown() {
  m_PackManager.Reset();
  StopPerFrameCommand();
  CMwEngine::Shutdown();
}

// Taking the markers resets them, so each flag describes only the frame just finished.
void CSystemEngine::SynchUpdate() {
  m_AnalyzerHasReadDuringPreviousFrame = TakeFileReadMarker() ? 1 : 0;
  m_AnalyzerHasWrittenDuringPreviousFrame = TakeFileWriteMarker() ? 1 : 0;
}

// The drive's one reference belongs to its slot in m_pDrives and is given back in DestroyDrive.
void CSystemEngine::CreateDrive(u32 index, SStringParamInt directory) {
  DestroyDrive(index);
  auto* drive = new CSystemFidsDrive;
  drive->AddRef();
  drive->m_DriveIndex = s32(index);
  drive->SetDirName(directory);
  m_pDrives[index] = drive;
}

// Cached pointers into the drive are cleared before it goes, so the home and memory-temp folders
// never point at a released drive.
void CSystemEngine::DestroyDrive(u32 index) {
  CSystemFidsDrive* drive = m_pDrives[index];
  if (!drive) return;
  if (m_pHomeFolder && m_pHomeFolder->m_pDrive == drive) m_pHomeFolder = nullptr;
  if (m_pMemoryTemp && m_pMemoryTemp->m_pDrive == drive) m_pMemoryTemp = nullptr;
  // Built-in fids live on the resource drive, so their slot references are given back with it.
  if (index == ESystemDrive_Resource)
    for (CSystemFid*& fid : m_pBuiltinFids) {
      if (fid) fid->Release();
      fid = nullptr;
    }
  m_pDrives[index] = nullptr;
  drive->ReleaseContents();
  drive->Release();
}

namespace {

// Places a new file fid whose name may carry a relative folder part: down the existing
// sub-folders, then through new ones, then into the leaves unless an equal fid is there.
CSystemFid* PlaceFileFid(CSystemFids* folder, CSystemFidFile* fresh, bool* created) {
  // The reference holds the fresh fid, so it is released if it ends up not being added. Each
  // folder component ends in its separator, which the length minus one drops; empty components, as
  // from a doubled separator, are skipped. For "Media\\Texture\\A.ksx" the fid goes into Texture
  // under Media as "A.ksx".
  CMwNodRef<CSystemFidFile> fid(fresh);
  const CFastStringInt name = fid->m_FileName;
  CSystemPathIterator it(name);
  SStringParamInt component;
  while (it.NextFolder(component)) {
    const SStringParamInt dirName(component.m_pText, component.m_Length - 1);
    if (dirName.m_Length == 0) continue;
    CSystemFids* sub = folder->FindTree(dirName);
    if (!sub) {
      sub = CSystemManagerFile::CreateFolder(dirName);
      folder->AddTree(sub);
    }
    folder = sub;
  }
  fid->m_FileName = it.GetRest();
  if (created) *created = false;
  // A name ending in a separator leaves no leaf name: the folders stay created but no fid is
  // placed.
  if (fid->m_FileName.IsEmpty()) return nullptr;
  // An equal fid already present is returned instead, and *created stays false.
  if (CSystemFid* existing = folder->FindLeaf(fid->m_FileName)) return existing;
  folder->AddLeaf(fid.Get());
  if (created) *created = true;
  return fid.Get();
}

}  // namespace

// Nothing happens without a resource drive. A slot already filled gives back its old fid after the
// new one has taken its reference.
void CSystemEngine::CreateBuiltinFids() {
  CSystemFidsDrive* resource = m_pDrives[ESystemDrive_Resource];
  if (!resource) return;
  for (u32 slot = 0; slot < kBuiltinFidCount; ++slot) {
    if (!kBuiltinPaths[slot]) continue;
    CSystemFid* placed = PlaceFileFid(resource, CSystemManagerFile::CreateBuiltinFid(kBuiltinPaths[slot], slot), nullptr);
    if (!placed) continue;
    placed->AddRef();  // the slot array keeps its own reference
    if (m_pBuiltinFids[slot]) m_pBuiltinFids[slot]->Release();
    m_pBuiltinFids[slot] = placed;
  }
}

// A name starting with ':' is matched against each drive's virtual name, any other against its
// disk name. The first drive in index order whose name is a prefix wins, and the rest is
// normalised as a disk path.
CSystemFidsDrive* CSystemEngine::SplitAbsoluteName(SStringParamInt path, CFastStringInt& relative) const {
  const bool isVirtual = path.m_Length && path.m_pText[0] == u':';
  for (u32 i = 0; i < ESystemDrive_Count; ++i) {
    CSystemFidsDrive* drive = m_pDrives[i];
    if (!drive) continue;
    CFastStringInt prefix;
    drive->GetFullName(prefix, isVirtual);
    if (!NameStartsWith(path, prefix)) continue;
    relative = SStringParamInt(path.m_pText + prefix.GetLength(), path.m_Length - prefix.GetLength());
    NormalizePath(relative, kNormalizeDiskPath);
    return drive;
  }
  return nullptr;
}

// With a folder, the name is taken relative to it; without one, an absolute name picks its drive,
// and any other name is placed under the home folder. The result is null when there is no folder
// at all.
CSystemFid* CSystemEngine::CreateFid(CSystemFids* folder, SStringParamInt name, bool* created) {
  CFastStringInt relative;
  if (folder) {
    relative = name;
  } else {
    folder = SplitAbsoluteName(name, relative);
    if (!folder) {
      folder = GetHomeFolder();
      relative = name;
    }
  }
  if (!folder) return nullptr;
  return PlaceFileFid(folder, CSystemManagerFile::CreateFileFid(relative), created);
}

CSystemFid* CSystemEngine::CreateFakeFid(CMwNod* nod, SStringParamInt name) {
  CSystemFidsDrive* temp = m_pDrives[ESystemDrive_Temp];
  if (!temp || !nod) return nullptr;
  CFastStringInt fakeName(u"Fake\\");
  fakeName.Append(name);
  CSystemFid* fid = CreateFid(temp, fakeName);
  if (!fid) return nullptr;
  fid->m_ClassId = nod->GetClassId();
  AttachNod(fid, nod);
  return fid;
}

// The local reference keeps the fid alive while built-in slots give back theirs and until
// DestroyFid is done.
void CSystemEngine::RemoveFid(CSystemFid* fid) {
  if (!fid) return;
  CMwNodRef<CSystemFid> keep(fid);
  for (CSystemFid*& slot : m_pBuiltinFids)
    if (slot == fid) {
      slot = nullptr;
      fid->Release();
    }
  DestroyFid(fid);
}

// Removing first keeps each hook and context pair at most once, and re-adding one moves it to the
// end.
void CSystemEngine::AddFidAddedHook(FidAddedHook hook, void* context) {
  RemoveFidAddedHook(hook, context);
  m_FidAddedHooks.Add(SHook{hook, context});
}

void CSystemEngine::RemoveFidAddedHook(FidAddedHook hook, void* context) {
  const s32 at = m_FidAddedHooks.Find(SHook{hook, context});
  if (at >= 0) m_FidAddedHooks.RemoveAt(u32(at));
}

// Hooks run from the last added to the first, and the first one returning true stops the walk. The
// count check skips indexes that a hook's removals have put out of range.
bool CSystemEngine::CallFidAddedHooks(CSystemFid* fid) {
  for (u32 i = m_FidAddedHooks.GetCount(); i-- > 0;) {
    if (i >= m_FidAddedHooks.GetCount()) continue;
    const SHook hook = m_FidAddedHooks[i];
    if (hook.m_pHook(fid, hook.m_pContext)) return true;
  }
  return false;
}

// The user drive is preferred, and without it the GameData folder of the data drive.
CSystemFids* CSystemEngine::GetHomeFolder() const {
  if (m_pDrives[ESystemDrive_User]) return m_pDrives[ESystemDrive_User];
  return m_pHomeFolder;
}

CSystemFids* CSystemEngine::GetSharedHomeFolder() const {
  if (m_pDrives[ESystemDrive_Shared]) return m_pDrives[ESystemDrive_Shared];
  return GetHomeFolder();
}

CSystemFid* CSystemEngine::FindConfigFid(SStringParamInt name, u32 mode, bool shared) {
  auto lookup = [&](CSystemFids* folder) -> CSystemFid* {
    if (!folder) return nullptr;
    return mode == 2 ? FindOrAddFid(folder, name) : FindFid(folder, name, true);
  };
  CSystemFids* folder = shared ? GetSharedHomeFolder() : FindOrAddFids(GetHomeFolder(), u"Config\\");
  if (CSystemFid* fid = lookup(folder)) return fid;
  return lookup(m_pHomeFolder);
}

// The drive is found by pointer among the current engine's drives; a folder that is no drive root
// gets the placeholder.
void CSystemEngine::GetDriveName(const CSystemFids* drive, CFastStringInt& out) {
  if (!drive) {
    out = u":null:\\";
    return;
  }
  const CSystemEngine* engine = Get();
  for (u32 i = 0; engine && i < ESystemDrive_Count; ++i)
    if (engine->m_pDrives[i] == drive) {
      out = kDrivePrefixes[i];
      return;
    }
  out = u":???:\\";
}

// The ini file is read from the current directory, and its first section names the configuration;
// with no sections the section name is empty.
void CSystemEngine::ConfigureFromStartDirectory(SStringParamInt registryKey, SStringParamInt iniFileName) {
  CFastStringInt iniPath = FolderPath(Param(Platform::GetCurrentDirectoryPath(259)));
  iniPath.Append(iniFileName);
  const std::vector<std::u16string> sections = Platform::ReadIniSectionNames(TextView(iniPath));
  // The names come through a buffer of 2048 units and are used as 8-bit text.
  std::u16string first = sections.empty() ? std::u16string() : sections.front();
  if (first.size() > 2046) first.resize(2046);
  CFastString narrow;
  ToAnsi(narrow, Param(first));
  CFastStringInt section;
  FromStringAscii(section, narrow);
  ReadConfiguration(registryKey, section, iniFileName);
}

void CSystemEngine::ReadConfiguration(SStringParamInt registryKey, SStringParamInt sectionName,
                                      SStringParamInt iniFileName) {
  SSystemConfig& config = GetSystemConfig();
  // An empty key keeps the registry key set earlier.
  if (registryKey.m_Length) ToAnsi(config.m_RegistryKey, registryKey);
  const std::u16string start = Platform::GetCurrentDirectoryPath(259);
  config.m_StartDirectory = FolderPath(Param(start));
  const CFastStringInt startDir = config.m_StartDirectory;

  config.m_UserSubDir.Clear();
  if (iniFileName.m_Length) {
    config.m_IniPath = startDir;
    config.m_IniPath.Append(iniFileName);
    config.m_IniSection = sectionName;
    // A fixed buffer of 32 units, doubled while the value fills it, at most 15 more times.
    auto readKey = [&](const char16_t* key, SStringParamInt defaultValue) {
      u32 size = 32;
      std::u16string value;
      for (int attempt = 0; attempt < 16; ++attempt) {
        value = Platform::ReadIniString(TextView(config.m_IniPath), TextView(config.m_IniSection), key,
                                        TextView(defaultValue), size);
        if (value.size() + 1 < size) break;
        size *= 2;
      }
      return value;
    };
    const std::u16string version = readKey(u"Version", u"6.6.6.6");
    // Without a UserSubDir key, the section name is the user sub-directory.
    const std::u16string userSubDir = readKey(u"UserSubDir", sectionName);
    const std::u16string distro = readKey(u"Distro", u"");
    ToAnsi(config.m_Version, Param(version));
    config.m_UserSubDir = Param(userSubDir);
    ToAnsi(config.m_Distro, Param(distro));
  }

  // The user sub-directory below a folder of the system; a folder the system cannot give (or a
  // one-character one) is the start directory.
  auto userFolderIn = [&](const std::u16string& system) {
    CFastStringInt folder = FolderPath(system.size() <= 1 ? SStringParamInt(startDir) : Param(system));
    folder.Append(config.m_UserSubDir);
    folder.AppendChar(u'\\');
    return FolderPath(folder);
  };
  CFastStringInt resource(startDir);
  resource.Append(u"Resource\\");
  resource = FolderPath(resource);
  CFastStringInt user, shared;
  // Without a user sub-directory there are no user and shared drives, and the home folder falls
  // back to GameData.
  if (!config.m_UserSubDir.IsEmpty()) {
    user = userFolderIn(Platform::GetDocumentsFolder());
    shared = userFolderIn(Platform::GetCommonAppDataFolder());
  }

  if (!resource.IsEmpty()) {
    CreateDrive(ESystemDrive_Resource, resource);
    CreateBuiltinFids();
  }
  if (!startDir.IsEmpty()) CreateDrive(ESystemDrive_Data, startDir);
  if (!user.IsEmpty()) {
    CreateDrive(ESystemDrive_User, user);
    // A file listed as corrupted is moved aside as soon as its drive exists, before anything loads
    // from it.
    RecoverCorruptedFile(ESystemDrive_User);
  }
  if (!shared.IsEmpty()) {
    CreateDrive(ESystemDrive_Shared, shared);
    RecoverCorruptedFile(ESystemDrive_Shared);
  }
  m_pHomeFolder = FindOrAddFids(m_pDrives[ESystemDrive_Data], u"GameData\\");
}

// CorruptedFiles.txt at the drive's root holds one path. That file is moved to the same relative
// path under CorruptedFiles\, so "<root>Saves\\a.ksx" goes to
// "<root>CorruptedFiles\\Saves\\a.ksx". The list is deleted only after a successful move, so a
// failed move is tried again next time.
void CSystemEngine::RecoverCorruptedFile(u32 driveIndex) {
  CSystemFidsDrive* drive = m_pDrives[driveIndex];
  if (!drive) return;
  CFastStringInt root;
  drive->GetFullName(root, false);
  CFastStringInt listName(root);
  listName.Append(u"CorruptedFiles.txt");
  if (!DiskFileExists(listName)) return;

  Platform::CFileHandle list;
  if (!list.OpenRead(TextView(listName))) return;
  const u64 size = list.Size();
  if (size > 4096) return;  // not a file name: leave it for a person to look at
  std::string bytes(size_t(size), '\0');
  // A short read gives up and keeps the list for the next try.
  if (size && list.Read(bytes.data(), u32(size)) != s64(size)) return;
  list.Close();

  // The name is normalised before the test so that ".." cannot lead out of the drive.
  CFastStringInt source;
  FromStringAscii(source, SStringParam(bytes.data(), u32(bytes.size())));
  NormalizePath(source, kNormalizeDiskPath);
  // A path equal to the root, or outside it, is left alone.
  if (source.GetLength() <= root.GetLength() || !NameStartsWith(source, root)) return;

  CFastStringInt target(root);
  target.Append(u"CorruptedFiles\\");
  target.Append(SStringParamInt(source.GetData() + root.GetLength(), source.GetLength() - root.GetLength()));
  LogQuotedMove(source, target);
  // The move is attempted only once the target's folders exist.
  if (CreateDirectories(target) == ECreateDirectories_Failed) return;
  ClearReadOnly(source);
  if (!MoveFileReplace(source, target, false)) return;
  ClearReadOnly(listName);
  Platform::DeleteOneFile(TextView(listName));
}
