#pragma once
// What the system engine learns of the machine beyond PlatformSystem.h: the code of its
// operating-system table, the desktop display, and its registry writes.
#include <string>
#include <string_view>

#include "platform/Types.h"

namespace Platform {

// The engine's operating-system code: 1 to 8 and 10, 11 for the Windows versions of its table,
// 0 for any other system (Linux among them).
u32 GetOsCode();

struct SDisplayFacts {
  // The desktop's mode is known: width, height and bytes per pixel (3 for 24-bit colour, 2 for
  // the 16-bit formats, 4 otherwise).
  bool m_ModeKnown = false;
  u32 m_Width = 0;
  u32 m_Height = 0;
  u32 m_BytesPerPixel = 0;
  // What is known when the mode is not: "none" when there is no display at all.
  std::string m_Description;
  // Windows: the Direct3D 9 runtime loaded but gave no object. Never set elsewhere.
  bool m_DirectXMissing = false;
};
SDisplayFacts ProbeDisplay();

// Stores value as a string under name in keyPath below the current user's registry hive,
// creating the key. Systems without a registry (Linux) write nothing and say so in why; false
// then, and when the write fails.
bool WriteRegistryString(std::u16string_view keyPath, std::u16string_view name, std::u16string_view value,
                         std::string& why);

}  // namespace Platform
