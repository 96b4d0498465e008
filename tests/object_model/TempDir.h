#pragma once
// A temporary directory made the current directory, with HOME and the machine-wide data folder
// redirected inside it; and a capture of log lines.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "object_model/FastString.h"
#include "object_model/MwLog.h"
#include "platform/PlatformSystem.h"
#include "object_model/TestEnv.h"

// A path from UTF-8 text: Windows would read narrow text in its ANSI code page.
inline std::filesystem::path Utf8Path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A new, empty folder in the system's temporary folder; its native path.
inline std::string MakeTempFolder(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::random_device seed;
  std::mt19937 random(seed());
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = base / (prefix + std::to_string(random() % 1000000000u));
    std::error_code error;
    if (fs::create_directory(dir, error)) return dir.string();
  }
  std::abort();
}

// Removes a tree, read-only entries included (Windows refuses to delete those).
inline void RemoveTree(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return;
  for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;  // a link cannot change its own permissions
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow, ignored);
  }
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, error);
  fs::remove_all(path, error);
}

// Names of the entries of a folder, sorted.
inline std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every entry below a folder, by its path relative to it: a folder as "<dir>", a file as its
// bytes. Two snapshots compare equal when nothing below was added, removed or rewritten.
inline std::map<std::string, std::string> SnapshotTree(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = fs::relative(it->path(), folder, error).generic_string();
    if (it->is_directory(error)) {
      tree[name] = "<dir>";
    } else {
      std::ifstream f(it->path(), std::ios::binary);
      tree[name] = std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
  }
  return tree;
}

// What differs between two snapshots, one entry a line ("added", "removed", "changed"); empty
// when they are equal.
inline std::string TreeChanges(const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& after) {
  std::string changes;
  for (const auto& [name, content] : after) {
    const auto old = before.find(name);
    if (old == before.end())
      changes += "added " + name + "\n";
    else if (old->second != content)
      changes += "changed " + name + "\n";
  }
  for (const auto& [name, content] : before)
    if (!after.count(name)) changes += "removed " + name + "\n";
  return changes;
}

// Windows runs a death test by starting the test program again for that one statement, with the
// environment of the test but in the folder the program first started in, and the test's code
// runs once more up to the statement there. That run must work in the temporary folder of the
// first one: the folder is handed over in this variable. (Linux forks instead.) Not gtest's own
// flag: the fuzzing tools share these helpers without gtest.
constexpr char kTestFolderVariable[] = "LYX_TEST_FOLDER";
inline bool IsDeathTestChild() {
#ifdef _WIN32
  for (const std::string& arg : Platform::CommandLineArguments(0, nullptr))  // the wide command line there
    if (arg.rfind("--gtest_internal_run_death_test", 0) == 0) return true;
#endif
  return false;
}

class CTempDir {
 public:
  CTempDir() : m_Owned(!IsDeathTestChild()) {
    m_OldDir = std::filesystem::current_path().string();
    m_Dir = m_Owned ? MakeTempFolder("lyx_start") : testenv::Get(kTestFolderVariable).value_or("");
    if (m_Dir.empty()) std::abort();  // never a folder the test did not make
    std::filesystem::current_path(m_Dir);
    m_Env.Set(kTestFolderVariable, m_Dir);
    m_Env.Set("HOME", m_Dir + "/home");
    m_Env.Set("XDG_CONFIG_HOME", m_Dir + "/home/.config");
    m_Env.Set("LYX_COMMON_APPDATA", m_Dir + "/common");
    // Windows has no HOME: the program takes its documents folder from here instead.
    m_Env.Set("LYX_DOCUMENTS_DIR", m_Dir + "/home/Documents");
  }
  ~CTempDir() {
    std::filesystem::current_path(m_OldDir);
    if (m_Owned) RemoveTree(m_Dir);
  }

  void MakeDir(const std::string& relative) const {
    std::error_code error;
    std::filesystem::create_directories(Utf8Path(m_Dir + "/" + relative), error);
  }
  void Remove(const std::string& relative) const { RemoveTree(Utf8Path(m_Dir + "/" + relative)); }
  void WriteFile(const std::string& relative, const std::string& bytes) const {
    const size_t slash = relative.find_last_of('/');
    if (slash != std::string::npos) MakeDir(relative.substr(0, slash));
    std::ofstream f(Utf8Path(m_Dir + "/" + relative), std::ios::binary);
    f << bytes;
  }
  bool Exists(const std::string& relative) const {
    std::error_code error;
    return std::filesystem::exists(Utf8Path(m_Dir + "/" + relative), error);
  }
  std::string ReadFile(const std::string& relative) const {
    std::ifstream f(Utf8Path(m_Dir + "/" + relative), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // Takes write permission away from a file, as a read-only file of the user would be.
  void MakeReadOnly(const std::string& relative) const {
    namespace fs = std::filesystem;
    fs::permissions(m_Dir + "/" + relative, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  // The native form of a path inside the start directory, as the program reports it.
  std::string Native(const std::string& relative) const {
    return std::filesystem::path(m_Dir + "/" + relative).make_preferred().string();
  }
  // The engine form of a path inside the start directory.
  CFastStringInt EnginePath(const std::string& relative) const {
    CFastStringInt out;
    for (char c : m_Dir + "/" + relative) out.AppendChar(c == '/' ? u'\\' : char16_t(c));
    return out;
  }

  std::string m_Dir;

 private:
  bool m_Owned;
  testenv::CScopedEnv m_Env;
  std::string m_OldDir;
};

// Collects log lines for the duration of a test.
class CLogCapture {
 public:
  CLogCapture() {
    s_pText = &m_Text;
    m_Old = GetLogSink();
    SMwLogSink sink;
    sink.m_pWrite = [](const char* bytes, u32 length) { s_pText->append(bytes, length); };
    sink.m_pIsEnabled = [] { return true; };
    SetLogSink(sink);
  }
  ~CLogCapture() {
    SetLogSink(m_Old);
    s_pText = nullptr;
  }
  std::string m_Text;

 private:
  static inline std::string* s_pText = nullptr;
  SMwLogSink m_Old;
};

inline std::u16string Wide(const CFastStringInt& text) { return std::u16string(text.GetData(), text.GetLength()); }
