#pragma once
// Environment variables for tests, and the programs they run, on every system the tests run on.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <cstdlib>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testenv {

// A path written with '/', in the system's own form, as messages show paths.
inline std::string NativePath(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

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

// How long a test waits for something outside it (a program, a pipe, a lock): far more than any
// of them needs, well below the test's own time limit, so that a hang fails with a message.
inline constexpr std::chrono::seconds kWaitLimit{60};

// Runs work on a thread of its own and waits at most limit for it. When the time runs out,
// unblock() must make work return (kill the child, open the pipe's other end); the answer is
// then false. What work throws is thrown here.
inline bool FinishesWithin(std::chrono::milliseconds limit, const std::function<void()>& work,
                           const std::function<void()>& unblock) {
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  const bool inTime = done.wait_for(limit) == std::future_status::ready;
  if (!inTime) unblock();
  thread.join();
  done.get();
  return inTime;
}

// Runs a command line through the shell (cmd.exe on Windows) and returns its exit status, -1
// when it did not exit. A command still running after limit fails the current test with its
// text, and is killed with the processes it started.
inline int RunCommand(const std::string& command, std::chrono::seconds limit = kWaitLimit) {
#ifdef _WIN32
  // Windows runs the test programs outside ctest (scripts/test-windows.sh), without a time limit.
  static_cast<void>(limit);
  return std::system(command.c_str());
#else
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A process group of its own, so that a kill reaches what the shell started too.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::string shell = "sh", option = "-c", line = command;
  char* argv[] = {shell.data(), option.data(), line.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return -1;
  int raw = 0;
  const bool inTime = FinishesWithin(
      limit, [&] { while (waitpid(child, &raw, 0) == -1 && errno == EINTR) {} }, [&] { kill(-child, SIGKILL); });
  if (!inTime) {
    ADD_FAILURE() << "still running after " << limit.count() << " s, killed: " << command;
    return -1;
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
}

#ifdef _WIN32
// Starts program in folder with its standard input empty and its output and error into the files
// (relative to folder), and waits at most limit for its exit status; -1 when it could not start
// or did not end, which also fails the current test (tests/object_model/TestProcessWin32.cpp).
int StartAndWait(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                 const std::string& outFile, const std::string& errFile, std::chrono::seconds limit = kWaitLimit);
#endif

// Runs program with its arguments in folder, standard output and error into files there; the
// exit status, or -1 when it did not exit.
inline int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                      const std::string& outFile, const std::string& errFile) {
#ifdef _WIN32
  // Not through cmd.exe: a start that fails there looks like a command it does not know (status
  // 9009, "Can't recognize ..."), and its quoting rules are not those of the program.
  return StartAndWait(program, args, folder, outFile, errFile);
#else
  auto native = [](const std::string& path) { return std::filesystem::path(path).make_preferred().string(); };
  std::string command = Quote(native(program));
  // Appended piece by piece: GCC 12 at -O3 takes " " + Quote(arg) for an oversized copy.
  for (const std::string& arg : args) {
    command += ' ';
    command += Quote(arg);
  }
  const std::string out = Quote(native(outFile)), err = Quote(native(errFile));
  const std::filesystem::path caller = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  const int status = RunCommand(command + " </dev/null >" + out + " 2>" + err);
  std::filesystem::current_path(caller);
  return status;
#endif
}

}  // namespace testenv
