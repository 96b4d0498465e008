#include "platform/PlatformSystem.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cpuid.h>

#include <cstring>
#include <malloc.h>

#include "platform/PlatformFiles.h"
#include "platform/PlatformProbe.h"

namespace Platform {

namespace {

std::wstring Wide(std::u16string_view text) {
  std::wstring out(text.begin(), text.end());
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  return out;
}

std::u16string FromWide(const wchar_t* text, size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

// The profile functions look a name without folder up in the Windows folder: the ini file is
// always given to them with its full path. A file that is not a plain one or is too large is
// read as missing, as on the other systems.
bool IniPath(std::u16string_view iniPath, std::wstring& full) {
  SFileInfo info;
  if (!GetFileInfo(iniPath, info) || !info.m_IsRegular || info.m_Size > kIniMaxFileBytes) return false;
  const std::wstring wide = Wide(iniPath);
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  full.assign(needed, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return false;
  full.resize(got);
  return true;
}

std::u16string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::u16string out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path)) && path)
    out = FromWide(path, std::wcslen(path));
  ::CoTaskMemFree(path);
  return out;
}

// The version the system really is: GetVersionEx answers what the program's manifest allows.
bool RealVersion(RTL_OSVERSIONINFOW& version) {
  using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                  : nullptr;
  version = {};
  version.dwOSVersionInfoSize = sizeof(version);
  return fn && fn(&version) == 0;
}

// The engine's operating-system text: "Microsoft Windows " and the word of its version table.
std::string OsText() {
  RTL_OSVERSIONINFOW v;
  if (!RealVersion(v)) return "Microsoft Windows 3.1";
  const char* word = "3.1";
  if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    if (v.dwMajorVersion <= 3)
      word = "NT 3.51";
    else if (v.dwMajorVersion == 4)
      word = "NT 4";
    else if (v.dwMajorVersion == 5)
      word = v.dwMinorVersion == 0 ? "2000" : v.dwMinorVersion == 1 ? "XP" : "Server 2003 familly";
  }
  std::string text = std::string("Microsoft Windows ") + word;
  const std::string servicePack = Utf16ToUtf8(FromWide(v.szCSDVersion, std::wcslen(v.szCSDVersion)));
  if (!servicePack.empty()) text += "(" + servicePack + ")";
  return text;
}

// The clock the system reports for the first processor; 0 when it reports none.
u32 ReportedCpuMhz() {
  DWORD mhz = 0, size = sizeof(mhz);
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"~MHz",
                     RRF_RT_REG_DWORD, nullptr, &mhz, &size) != ERROR_SUCCESS)
    return 0;
  return u32(mhz);
}

}  // namespace

// The engine's operating-system code, from the same real version as its text.
u32 GetOsCode() {
  RTL_OSVERSIONINFOW v;
  if (!RealVersion(v)) return 0;
  if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return v.dwMinorVersion < 10 ? 1 : v.dwMinorVersion < 90 ? 2 : 3;
  if (v.dwPlatformId != VER_PLATFORM_WIN32_NT) return 0;
  if (v.dwMajorVersion <= 3) return 4;
  if (v.dwMajorVersion == 4) return 5;
  if (v.dwMajorVersion == 5) return v.dwMinorVersion == 0 ? 6 : v.dwMinorVersion == 1 ? 7 : 8;
  return v.dwMajorVersion == 6 ? 10 : 11;
}

std::vector<std::u16string> ReadIniSectionNames(std::u16string_view iniPath) {
  std::vector<std::u16string> sections;
  std::wstring path;
  if (!IniPath(iniPath, path)) return sections;
  // The names come as a list of zero-ended strings; a full buffer is grown and read again.
  std::wstring buffer(2048, L'\0');
  for (;;) {
    const DWORD got = ::GetPrivateProfileSectionNamesW(buffer.data(), DWORD(buffer.size()), path.c_str());
    if (got + 2 < buffer.size() || buffer.size() >= (1u << 22)) {
      buffer.resize(got);
      break;
    }
    buffer.assign(buffer.size() * 2, L'\0');
  }
  size_t start = 0;
  while (start < buffer.size()) {
    const size_t end = std::min(buffer.find(L'\0', start), buffer.size());
    if (end > start) sections.push_back(FromWide(buffer.data() + start, end - start));
    start = end + 1;
  }
  return sections;
}

std::u16string ReadIniString(std::u16string_view iniPath, std::u16string_view section, std::u16string_view key,
                             std::u16string_view defaultValue, u32 bufferUnits) {
  if (bufferUnits == 0) return {};
  std::u16string value(defaultValue);
  std::wstring path;
  if (IniPath(iniPath, path)) {
    std::wstring buffer(bufferUnits, L'\0');
    const DWORD got = ::GetPrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), Wide(defaultValue).c_str(),
                                                 buffer.data(), bufferUnits, path.c_str());
    value = FromWide(buffer.data(), got);
  }
  if (value.size() > bufferUnits - 1) value.resize(bufferUnits - 1);
  return value;
}

namespace {

// A folder named by an environment variable, made when missing; false when the variable is not set.
bool OverriddenFolder(const wchar_t* variable, std::u16string& folder) {
  wchar_t text[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(variable, text, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  folder = FromWide(text, length);
  for (char16_t& c : folder)
    if (c == u'/') c = u'\\';
  // Each missing parent first, as the known-folder lookup creates its folders.
  for (size_t at = folder.find(u'\\', 3); at != std::u16string::npos; at = folder.find(u'\\', at + 1))
    CreateOneDirectory(folder.substr(0, at));
  if (!CreateOneDirectory(folder)) folder.clear();
  return true;
}

}  // namespace

// The overrides let the tests give each run its own folders, as HOME and $LYX_COMMON_APPDATA do on Linux.
std::u16string GetDocumentsFolder() {
  std::u16string folder;
  return OverriddenFolder(L"LYX_DOCUMENTS_DIR", folder) ? folder : KnownFolder(FOLDERID_Documents);
}

std::u16string GetCommonAppDataFolder() {
  std::u16string folder;
  return OverriddenFolder(L"LYX_COMMON_APPDATA", folder) ? folder : KnownFolder(FOLDERID_ProgramData);
}

std::thread StartWorkerThread(std::function<void()> body) { return std::thread(std::move(body)); }

void ReleaseFreeMemory() { _heapmin(); }

u32 GetThreadCountOverride() {
  wchar_t text[16];
  const DWORD length = GetEnvironmentVariableW(L"LYX_THREADS", text, 16);
  if (length == 0 || length >= 16) return 0;
  u32 value = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return 0;
    value = value * 10 + u32(text[i] - L'0');
    if (value > 0xFFFF) return 0;
  }
  return value;
}

SMachineFacts ProbeMachine(bool measureFrequency) {
  SMachineFacts facts;
  facts.m_OsText = OsText();
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof(memory);
  if (::GlobalMemoryStatusEx(&memory)) facts.m_PhysicalMemoryBytes = memory.ullTotalPhys;
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  facts.m_ProcessorCount = system.dwNumberOfProcessors ? u32(system.dwNumberOfProcessors) : 1;
  DWORD_PTR processMask = 0, systemMask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask))
    facts.m_ActiveProcessorBits = u32(__builtin_popcountll(u64(processMask)));
  facts.m_IsX86 = true;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    char vendor[13] = {};
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    facts.m_CpuVendor = vendor;
  }
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    facts.m_BrandIndex = b & 0xFF;
    facts.m_Family = (a >> 8) & 0xF;
    facts.m_ExtendedFamily = (a >> 20) & 0xFF;
    facts.m_HyperThreading = (d >> 28) & 1;
  }
  if (__get_cpuid(0x80000000, &a, &b, &c, &d) && a >= 0x80000004) {
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      unsigned r[4];
      __get_cpuid(0x80000002 + leaf, &r[0], &r[1], &r[2], &r[3]);
      std::memcpy(brand + leaf * 16, r, 16);
    }
    facts.m_BrandString = brand;
  }
  if (measureFrequency) facts.m_CpuMhz = ReportedCpuMhz();
  return facts;
}

SLocalTime GetLocalTime() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  SLocalTime out;
  out.m_Millisecond = now.wMilliseconds;
  out.m_Second = now.wSecond, out.m_Minute = now.wMinute, out.m_Hour = now.wHour;
  out.m_Day = now.wDay, out.m_Month0 = u32(now.wMonth) - 1, out.m_Year = now.wYear;
  return out;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // The narrow arguments are in the ANSI code page; the wide ones hold every name.
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) {
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
  }
  for (int i = 0; i < count; ++i) out.push_back(Utf16ToUtf8(FromWide(wide[i], std::wcslen(wide[i]))));
  ::LocalFree(wide);
  return out;
}

}  // namespace Platform
