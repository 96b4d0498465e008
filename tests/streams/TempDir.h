/*
 * CTempDir makes a fresh directory under /tmp and switches into it; on destruction it restores the
 * old directory and the three variables it overrides, unsetting any that were absent, and then
 * deletes the tree. Its helpers take paths relative to m_Dir, and EnginePath turns them into
 * backslash paths for the engine. CLogCapture replaces the log sink with one that appends to
 * m_Text and restores the previous sink when destroyed.
 */
#pragma once
// A temporary directory made the current directory, with HOME and the machine-wide data folder
// redirected inside it; and a capture of log lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "object_model/FastString.h"
#include "object_model/MwLog.h"

class CTempDir {
 public:
  CTempDir() {
    // mkdtemp fills in the XXXXXX in place; without a directory no test can run, so failure
    // aborts.
    char dir[] = "/tmp/lyx_startXXXXXX";
    if (!mkdtemp(dir)) std::abort();
    m_Dir = dir;
    char old[4096];
    // Falls back to "/" when getcwd fails, for example with a path longer than 4096 bytes.
    m_OldDir = getcwd(old, sizeof(old)) ? old : "/";
    if (chdir(m_Dir.c_str()) != 0) std::abort();
    // Saved before any setenv, so the destructor can restore the values from before the test.
    Save("HOME");
    Save("XDG_CONFIG_HOME");
    Save("LYX_COMMON_APPDATA");
    setenv("HOME", (m_Dir + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_Dir + "/home/.config").c_str(), 1);
    setenv("LYX_COMMON_APPDATA", (m_Dir + "/common").c_str(), 1);
  }
  ~CTempDir() {
    if (chdir(m_OldDir.c_str()) != 0) std::abort();
    // Variables that were unset before are unset again rather than left as empty strings.
    for (auto& [name, value, had] : m_Saved) {
      if (had)
        setenv(name.c_str(), value.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // Write permission is restored first, so rm -rf can also delete folders that a test made
    // read-only.
    std::system(("chmod -R u+w '" + m_Dir + "' 2>/dev/null; rm -rf '" + m_Dir + "'").c_str());
  }

  // mkdir -p makes every missing parent and does not fail when the folder already exists.
  void MakeDir(const std::string& relative) const { std::system(("mkdir -p '" + m_Dir + "/" + relative + "'").c_str()); }
  void WriteFile(const std::string& relative, const std::string& bytes) const {
    const size_t slash = relative.find_last_of('/');
    // Makes the parent folders first, so paths such as "Out/b.txt" can be written.
    if (slash != std::string::npos) MakeDir(relative.substr(0, slash));
    std::ofstream f(m_Dir + "/" + relative, std::ios::binary);
    f << bytes;
  }
  bool Exists(const std::string& relative) const {
    struct stat st;
    return stat((m_Dir + "/" + relative).c_str(), &st) == 0;
  }
  std::string ReadFile(const std::string& relative) const {
    std::ifstream f(m_Dir + "/" + relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // The engine form of a path inside the start directory.
  CFastStringInt EnginePath(const std::string& relative) const {
    CFastStringInt out;
    // Each '/' becomes '\' and every other char is widened on its own, so "a/b" becomes m_Dir with
    // a backslash, then "a\b"; only ASCII paths map exactly.
    for (char c : m_Dir + "/" + relative) out.AppendChar(c == '/' ? u'\\' : char16_t(c));
    return out;
  }

  std::string m_Dir;

 private:
  void Save(const char* name) {
    const char* value = getenv(name);
    // m_Had tells an unset variable apart from one set to an empty string.
    m_Saved.push_back({name, value ? value : "", value != nullptr});
  }
  struct SSaved {
    std::string m_Name, m_Value;
    bool m_Had;
  };
  std::vector<SSaved> m_Saved;
  std::string m_OldDir;
};

// Collects log lines for the duration of a test.
class CLogCapture {
 public:
  CLogCapture() {
    // The write callback is a lambda without captures, so it reaches m_Text through this static;
    // only one capture can be active at a time.
    s_pText = &m_Text;
    m_Old = GetLogSink();
    SMwLogSink sink;
    sink.m_pWrite = [](const char* bytes, u32 length) { s_pText->append(bytes, length); };
    sink.m_pIsEnabled = [] { return true; };
    SetLogSink(sink);
  }
  ~CLogCapture() {
    SetLogSink(m_Old);
    // Cleared after the old sink is back, so nothing writes through the pointer after m_Text is
    // gone.
    s_pText = nullptr;
  }
  std::string m_Text;

 private:
  static inline std::string* s_pText = nullptr;
  SMwLogSink m_Old;
};

// Copies the engine string into a std::u16string so it can be compared with ordinary strings.
inline std::u16string Wide(const CFastStringInt& text) { return std::u16string(text.GetData(), text.GetLength()); }
