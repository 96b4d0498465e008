#pragma once
// Environment variables for tests, on every system the tests run on.
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testenv {

inline std::optional<std::string> Get(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Windows' run-time has no setenv; _putenv_s also sets the variable the system functions read.
inline void Set(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void Unset(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");  // an empty value removes it there
#else
  unsetenv(name.c_str());
#endif
}

// Sets variables for its lifetime and puts the old values back.
class CScopedEnv {
 public:
  CScopedEnv() = default;
  CScopedEnv(const CScopedEnv&) = delete;
  CScopedEnv& operator=(const CScopedEnv&) = delete;
  ~CScopedEnv() {
    for (auto it = m_Saved.rbegin(); it != m_Saved.rend(); ++it) {
      if (it->second)
        testenv::Set(it->first, *it->second);
      else
        testenv::Unset(it->first);
    }
  }
  void Set(const std::string& name, const std::string& value) {
    m_Saved.emplace_back(name, Get(name.c_str()));
    testenv::Set(name, value);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_Saved;
};

// One argument of a command line for std::system: the shell's on Linux, cmd.exe's on Windows.
inline std::string Quote(const std::string& text) {
#ifdef _WIN32
  return "\"" + text + "\"";  // no name or argument of the tests holds a double quote
#else
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
#endif
}

// Runs program with its arguments in folder, standard output and error into files there; the
// exit status, or -1 when it did not exit.
inline int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                      const std::string& outFile, const std::string& errFile) {
  auto native = [](const std::string& path) { return std::filesystem::path(path).make_preferred().string(); };
  std::string command = Quote(native(program));
  for (const std::string& arg : args) command += " " + Quote(arg);
  const std::string out = Quote(native(outFile)), err = Quote(native(errFile));
  const std::filesystem::path caller = std::filesystem::current_path();
  std::filesystem::current_path(folder);
#ifdef _WIN32
  // cmd.exe drops the first and the last quote of the whole line.
  const int status = std::system(("\"" + command + " <NUL >" + out + " 2>" + err + "\"").c_str());
#else
  const int raw = std::system((command + " </dev/null >" + out + " 2>" + err).c_str());
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  std::filesystem::current_path(caller);
  return status;
}

}  // namespace testenv
