#pragma once
// The built program as a child of the test on Linux, for what std::system cannot do: run it
// beside the test, stop, kill or watch it at a chosen moment, limit its address space. Every
// wait has a deadline; a child still running at the end is killed.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Types.h"

class CChildProcess {
 public:
  CChildProcess() = default;
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;
  ~CChildProcess() {
    if (m_Pid > 0 && !m_Ended) {
      ::kill(m_Pid, SIGKILL);
      ::waitpid(m_Pid, &m_Status, 0);
    }
  }

  // Starts program with args in folder, its output and error into the files out and err; with
  // addressSpaceBytes, under that limit on its address space (what "ulimit -v" sets), with
  // fileSizeBytes, under that limit on the size of a file it writes ("ulimit -f"). It starts with
  // the interrupts at their default actions, as from an interactive shell, whatever the test
  // runner ignores.
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
             const std::string& out, const std::string& err, u64 addressSpaceBytes = 0, u64 fileSizeBytes = 0) {
    // Everything the child needs is made before the fork: after it only system calls.
    std::vector<char*> argv;
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      if (addressSpaceBytes) {
        const rlimit limit{rlim_t(addressSpaceBytes), rlim_t(addressSpaceBytes)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
      }
      if (fileSizeBytes) {
        const rlimit limit{rlim_t(fileSizeBytes), rlim_t(fileSizeBytes)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      }
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) ::signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    m_Pid = pid;
    m_Ended = false;
    return true;
  }

  pid_t Pid() const { return m_Pid; }

  // True once the child has ended (it is then reaped).
  bool HasEnded() {
    if (m_Ended || m_Pid <= 0) return true;
    if (::waitpid(m_Pid, &m_Status, WNOHANG) == m_Pid) m_Ended = true;
    return m_Ended;
  }

  // Waits at most seconds for the end; a child still running then is killed, and false returned.
  bool Wait(double seconds) {
    if (PollUntil(seconds, [this] { return HasEnded(); })) return true;
    ::kill(m_Pid, SIGKILL);
    ::waitpid(m_Pid, &m_Status, 0);
    m_Ended = true;
    return false;
  }

  void Signal(int signal) const {
    if (m_Pid > 0 && !m_Ended) ::kill(m_Pid, signal);
  }

  // The exit status, or -1 when it did not exit (a signal ended it, or it runs).
  int ExitCode() const { return m_Ended && WIFEXITED(m_Status) ? WEXITSTATUS(m_Status) : -1; }
  // The signal that ended it, or 0.
  int TermSignal() const { return m_Ended && WIFSIGNALED(m_Status) ? WTERMSIG(m_Status) : 0; }

  // Checks done every millisecond until one holds or the deadline passes.
  template <typename Condition>
  static bool PollUntil(double seconds, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  pid_t m_Pid = -1;
  int m_Status = 0;
  bool m_Ended = true;
};

// Whether process pid holds a whole-file lock (flock) on folder, as the system lists its locks:
// the holder is seen from outside without taking the lock, which would disturb it.
inline bool HoldsFolderLock(pid_t pid, const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 4242 08:01:131074 0 EOF"; a waiter's line has "->" after the number.
    std::istringstream fields(line);
    std::string number, type, advisory, mode, device;
    long holder = 0;
    if (!(fields >> number >> type) || type != "FLOCK") continue;
    if (!(fields >> advisory >> mode >> holder >> device)) continue;
    const size_t colon = device.rfind(':');
    if (colon == std::string::npos || holder != long(pid)) continue;
    if (device.substr(colon + 1) == std::to_string(st.st_ino)) return true;
  }
  return false;
}
#endif
