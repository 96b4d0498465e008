// testenv::StartAndWait on Windows: the program is started by CreateProcessW itself, its standard
// handles given to it, so that no command interpreter stands between the test and the program.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>

#include "object_model/TestEnv.h"

namespace testenv {

namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

// One argument as the program's run-time library splits its command line back: in quotes, a
// quote escaped by a backslash, and backslashes doubled where a quote follows them.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// A handle the child inherits; INVALID_HANDLE_VALUE when the file cannot be opened.
HANDLE OpenInheritable(const std::wstring& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int StartAndWait(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                 const std::string& outFile, const std::string& errFile, std::chrono::seconds limit) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(Wide(folder)).make_preferred();
  const std::wstring application = fs::path(Wide(program)).make_preferred().wstring();
  std::wstring line;
  AppendQuoted(line, application);
  for (const std::string& arg : args) {
    line += L' ';
    AppendQuoted(line, Wide(arg));
  }
  const HANDLE in = OpenInheritable(L"NUL", false);
  const HANDLE out = OpenInheritable((dir / fs::path(Wide(outFile)).make_preferred()).wstring(), true);
  const HANDLE err = OpenInheritable((dir / fs::path(Wide(errFile)).make_preferred()).wstring(), true);
  int status = -1;
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open the standard files of " << program << " in " << folder << " (error "
                  << ::GetLastError() << ")";
  } else {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(),
                          &startup, &process)) {
      ADD_FAILURE() << "cannot start " << program << " (error " << ::GetLastError() << ")";
    } else {
      const DWORD waitMs = DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
      DWORD code = 0;
      if (::WaitForSingleObject(process.hProcess, waitMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 1);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ADD_FAILURE() << "still running after " << limit.count() << " s, killed: " << program;
      } else if (::GetExitCodeProcess(process.hProcess, &code)) {
        status = int(code);
      }
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
    }
  }
  for (HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  return status;
}

}  // namespace testenv
#endif
