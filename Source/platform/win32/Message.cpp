#include "platform/Message.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/PlatformFiles.h"

// A GUI program: started from the desktop it has no standard handles and shows its text in a
// message box. Started by a script or a test with its output redirected (a file, a pipe, a
// console handed down), it writes there instead and shows no box.
namespace Platform {

namespace {

HANDLE UsableHandle(bool toError) {
  HANDLE h = ::GetStdHandle(toError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  const DWORD type = ::GetFileType(h);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return nullptr;
  return h;
}

std::wstring Wide(const std::string& utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

void WriteTo(HANDLE h, const std::string& utf8) {
  DWORD mode = 0;
  if (::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode)) {
    // A console shows UTF-16 whatever its code page.
    const std::wstring wide = Wide(utf8);
    DWORD put = 0;
    ::WriteConsoleW(h, wide.data(), DWORD(wide.size()), &put, nullptr);
    return;
  }
  size_t done = 0;
  while (done < utf8.size()) {
    DWORD put = 0;
    if (!::WriteFile(h, utf8.data() + done, DWORD(utf8.size() - done), &put, nullptr) || put == 0) return;
    done += put;
  }
}

}  // namespace

void ShowMessage(const std::string& utf8Text, const std::string& utf8Caption, bool isError,
                 const std::string& utf8Note) {
  // One line each: line breaks inside a text would split it for scripts that read the output.
  auto line = [](std::string text) {
    for (char& c : text)
      if (c == '\r' || c == '\n') c = ' ';
    return text + "\n";
  };
  if (HANDLE h = UsableHandle(isError)) {
    WriteTo(h, line(utf8Text));
    if (!utf8Note.empty())
      if (HANDLE e = UsableHandle(true)) WriteTo(e, line(utf8Note));
    return;
  }
  const std::string text = utf8Note.empty() ? utf8Text : utf8Text + "\n\n" + utf8Note;
  ::MessageBoxW(nullptr, Wide(text).c_str(), Wide(utf8Caption).c_str(),
                MB_OK | MB_SETFOREGROUND | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
}

void WriteText(const std::string& utf8Text, bool toError) {
  if (HANDLE h = UsableHandle(toError)) {
    WriteTo(h, utf8Text);
    return;
  }
  ::MessageBoxW(nullptr, Wide(utf8Text).c_str(), L"Lyx boat importer",
                MB_OK | (toError ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace Platform
