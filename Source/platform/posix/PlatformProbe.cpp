#include "platform/PlatformProbe.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace Platform {

namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

// "1920x1080" of the first connected output the kernel's display drivers list; empty when none.
std::string ConnectedMode() {
  DIR* dir = ::opendir("/sys/class/drm");
  if (!dir) return {};
  std::string mode;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.find('-') == std::string::npos) continue;  // outputs are "card0-HDMI-A-1"
    const std::string base = "/sys/class/drm/" + name;
    if (FirstLine(base + "/status") != "connected") continue;
    mode = FirstLine(base + "/modes");
    if (!mode.empty()) break;
  }
  ::closedir(dir);
  return mode;
}

}  // namespace

u32 GetOsCode() { return 0; }

SDisplayFacts ProbeDisplay() {
  SDisplayFacts facts;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  std::string server;
  if (wayland && *wayland)
    server = std::string("Wayland display ") + wayland;
  else if (x11 && *x11)
    server = std::string("X11 display ") + x11;
  const std::string mode = ConnectedMode();
  // Without a display server or a connected output there is no desktop to describe.
  if (server.empty() && mode.empty()) {
    facts.m_Description = "none";
    return facts;
  }
  // The mode of an output is known to the kernel; its colour depth belongs to the display
  // server, which this tool does not ask.
  facts.m_Description = server.empty() ? "console" : server;
  facts.m_Description += mode.empty() ? ", mode unknown" : ", " + mode + ", colour depth unknown";
  return facts;
}

bool WriteRegistryString(std::u16string_view, std::u16string_view, std::u16string_view, std::string& why) {
  why = "this system has no registry";
  return false;
}

}  // namespace Platform
