/*
 * Reports whether the Direct3D 9 runtime yields an object and what the current display mode is,
 * and writes one string value under the current user's registry key, creating the key when it is
 * missing.
 */
#include "platform/PlatformProbe.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace Platform {

namespace {

// Copies the UTF-16 units one for one and leaves separators as they are.
std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

SDisplayFacts ProbeDisplay() {
  SDisplayFacts facts;
  // The Direct3D 9 runtime, loaded when it is there: one that gives no object is reported.
  if (HMODULE d3d = ::LoadLibraryW(L"d3d9.dll")) {
    using CreateFn = IUnknown*(WINAPI*)(UINT);
    auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(::GetProcAddress(d3d, "Direct3DCreate9")));
    IUnknown* object = create ? create(32 /* the SDK version the runtime is asked for */) : nullptr;
    // When d3d9.dll does not load at all, m_DirectXMissing stays false; only a loaded runtime
    // without an object sets it.
    if (object)
      object->Release();
    else
      facts.m_DirectXMissing = true;
    ::FreeLibrary(d3d);
  }
  DEVMODEW mode = {};
  mode.dmSize = sizeof(mode);
  // A mode with zero width or height counts as no display, so m_ModeKnown stays false.
  if (!::EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) || !mode.dmPelsWidth || !mode.dmPelsHeight) {
    facts.m_Description = "none";
    return facts;
  }
  facts.m_ModeKnown = true;
  facts.m_Width = mode.dmPelsWidth;
  facts.m_Height = mode.dmPelsHeight;
  // For example, 24 bits gives 3, 15 or 16 give 2, and any other depth, such as 8 or 32, gives 4.
  facts.m_BytesPerPixel = mode.dmBitsPerPel == 24 ? 3 : mode.dmBitsPerPel == 16 || mode.dmBitsPerPel == 15 ? 2 : 4;
  return facts;
}

bool WriteRegistryString(std::u16string_view keyPath, std::u16string_view name, std::u16string_view value,
                         std::string& why) {
  HKEY key = nullptr;
  const std::wstring path = Wide(keyPath), valueName = Wide(name), data = Wide(value);
  LONG result = ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (result == ERROR_SUCCESS) {
    // The size counts the closing zero: "abc" takes (3 + 1) * 2 = 8 bytes.
    result = ::RegSetValueExW(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                              DWORD((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
  }
  // The result holds the code of whichever step failed, either creating the key or setting the
  // value.
  if (result == ERROR_SUCCESS) return true;
  why = "registry error " + std::to_string(result);
  return false;
}

}  // namespace Platform
