/*
 * Implements the POSIX side of the platform layer: ini lookups, user and shared data folders,
 * worker threads, heap trimming, machine facts, local time and argument lists. Ini files are read
 * whole into memory by ReadIniText, which both ParseIni and ReadIniSectionNames use. ParseIni
 * feeds that text to libinih one line at a time through ReadIniLine, and IniHandler records the
 * first matching key in an SIniScan. Both folder getters call EnsureDirectory, so a folder they
 * return already exists.
 */
#include "platform/PlatformSystem.h"

#include <ini.h>
#include <pthread.h>
#include <malloc.h>

#include <sstream>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <thread>
#include <unordered_set>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
// Marks builds where cpuid is available; ProbeMachine reads processor facts only when it is set.
#define LYX_X86 1
#endif

#include "platform/PlatformFiles.h"

namespace Platform {

namespace {

// Holds one lookup's request and result. m_Found makes the first matching key win over any later
// repeats.
struct SIniScan {
  std::u16string m_Section;
  std::u16string m_Key;
  bool m_Found = false;
  std::u16string m_Value;
};

// Trims spaces and tabs at both ends, then removes one pair of matching quotes: `  "a b" ` becomes
// `a b`, while `"x'` keeps its quotes.
std::u16string Unquote(std::u16string value) {
  while (!value.empty() && (value.back() == u' ' || value.back() == u'\t')) value.pop_back();
  size_t start = 0;
  while (start < value.size() && (value[start] == u' ' || value[start] == u'\t')) ++start;
  value = value.substr(start);
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

// Returning 1 tells libinih to keep parsing. Section and key are compared without case, and a key
// placed before any section is matched against an empty section name.
int IniHandler(void* user, const char* section, const char* name, const char* value) {
  auto* scan = static_cast<SIniScan*>(user);
  if (scan->m_Found || !name) return 1;
  if (EqualsNoCase(Utf8ToUtf16(section ? section : ""), scan->m_Section) && EqualsNoCase(Utf8ToUtf16(name), scan->m_Key)) {
    scan->m_Found = true;
    scan->m_Value = Unquote(Utf8ToUtf16(value ? value : ""));
  }
  return 1;
}

// The ini file's text; false when there is no regular file of at most kIniMaxFileBytes.
bool ReadIniText(std::u16string_view iniPath, std::string& text) {
  return ReadRegularFile(iniPath, text, kIniMaxFileBytes);
}

// The text served line by line the way fgets serves a file (zero bytes included), so that the
// parser sees what it would see reading the file itself.
struct SIniText {
  const std::string* m_pText;
  size_t m_At = 0;
};
// Copies at most size-1 bytes and stops after a newline. With text "a=1\nb=2" and size 3, the
// first call yields "a=" and the next yields "1\n". It returns null once the text is used up.
char* ReadIniLine(char* line, int size, void* stream) {
  auto* in = static_cast<SIniText*>(stream);
  const std::string& text = *in->m_pText;
  if (size <= 0 || in->m_At >= text.size()) return nullptr;
  int n = 0;
  while (n + 1 < size && in->m_At < text.size()) {
    const char c = text[in->m_At++];
    line[n++] = c;
    if (c == '\n') break;
  }
  line[n] = 0;
  return line;
}

// False only when the file cannot be read. The parser's own result is ignored, so malformed lines
// still leave any keys found elsewhere.
bool ParseIni(std::u16string_view iniPath, SIniScan& scan) {
  std::string text;
  if (!ReadIniText(iniPath, text)) return false;
  SIniText in{&text};
  ini_parse_stream(ReadIniLine, &in, IniHandler, &scan);
  return true;
}

// An existing path succeeds only if it is a directory. The search for the parent starts before a
// trailing slash, so "/a/b/" gives parent "/a". slash > 0 stops the recursion at the root. EEXIST
// counts as success, which covers a directory created between the stat and the mkdir.
bool EnsureDirectory(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Parents first.
  const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0 && !EnsureDirectory(path.substr(0, slash))) return false;
  return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

// A missing user-dirs.dirs gives empty text and so an empty result. The first XDG_DOCUMENTS_DIR
// line decides even when it is rejected. "$HOME/Docs" becomes home + "/Docs", and any path that is
// not absolute is refused.
std::string XdgDocumentsDir(const std::string& home) {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  const std::string config = (configHome && *configHome) ? std::string(configHome) : home + "/.config";
  std::string text;
  ReadRegularFile(ToEnginePath(config + "/user-dirs.dirs"), text, kIniMaxFileBytes);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=";
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (value.empty() || value[0] != '/') return {};
    // A documents folder equal to the home folder means "not set" in the user-dirs rules.
    if (value == home || value == home + "/") return {};
    return value;
  }
  return {};
}

}  // namespace

// A UTF-8 byte order mark is dropped from the first line. Blanks inside the brackets are trimmed,
// so "[ x ]" gives "x". Repeats are dropped without regard to case: "[A]" followed by "[a]" keeps
// only "A".
std::vector<std::u16string> ReadIniSectionNames(std::u16string_view iniPath) {
  // libinih reports sections only through their keys, so an empty section would be missed:
  // section headers are read here with the parser's own rules (a '[' line up to its ']').
  std::vector<std::u16string> sections;
  std::string text;
  if (!ReadIniText(iniPath, text)) return sections;
  std::istringstream in(text);
  std::string line;
  bool first = true;
  std::unordered_set<std::u16string> known;
  while (std::getline(in, line)) {
    if (first && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    const size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] != '[') continue;
    const size_t end = line.find(']', start);
    if (end == std::string::npos) continue;
    std::string name = line.substr(start + 1, end - start - 1);
    const size_t a = name.find_first_not_of(" \t");
    const size_t b = name.find_last_not_of(" \t");
    name = a == std::string::npos ? std::string() : name.substr(a, b - a + 1);
    if (name.empty()) continue;
    const std::u16string wide = Utf8ToUtf16(name);
    // Names met are kept folded, so that a file of many sections is not compared name by name.
    std::u16string folded = wide;
    for (char16_t& c : folded) c = FoldCase(c);
    if (known.insert(std::move(folded)).second) sections.push_back(wide);
  }
  return sections;
}

// The default is used when the file or the key is missing. bufferUnits behaves like a buffer that
// holds a terminator: 0 gives an empty string even over a default, and 4 keeps at most 3 units.
std::u16string ReadIniString(std::u16string_view iniPath, std::u16string_view section, std::u16string_view key,
                             std::u16string_view defaultValue, u32 bufferUnits) {
  SIniScan scan;
  scan.m_Section = section;
  scan.m_Key = key;
  std::u16string value(defaultValue);
  if (ParseIni(iniPath, scan) && scan.m_Found) value = scan.m_Value;
  if (bufferUnits == 0) return {};
  if (value.size() > bufferUnits - 1) value.resize(bufferUnits - 1);
  return value;
}

// Empty when HOME is unset or the folder cannot be created. ~/Documents is used when the XDG entry
// is absent or rejected.
std::u16string GetDocumentsFolder() {
  const char* homeEnv = std::getenv("HOME");
  if (!homeEnv || !*homeEnv) return {};
  const std::string home = homeEnv;
  std::string documents = XdgDocumentsDir(home);
  if (documents.empty()) documents = home + "/Documents";
  if (!EnsureDirectory(documents)) return {};
  return ToEnginePath(documents);
}

// Only a whole decimal number up to 65535 counts. "8x", "70000" or an empty value give 0, which
// means no override.
u32 GetThreadCountOverride() {
  const char* text = std::getenv("LYX_THREADS");
  if (!text || !*text) return 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  return *end == 0 && value <= 0xFFFF ? u32(value) : 0;
}

// When the process affinity is known, the caller's CPU is in it, and more than one CPU is allowed,
// the new thread starts restricted to the other CPUs, so it first runs away from the caller. The
// shared flag outlives whichever side finishes first.
std::thread StartWorkerThread(std::function<void()> body) {
  cpu_set_t all;
  CPU_ZERO(&all);
  const bool known = ::sched_getaffinity(0, sizeof(all), &all) == 0;
  const int here = ::sched_getcpu();
  // The thread waits until it is placed, so that it cannot free itself before the placing.
  auto placed = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body = std::move(body), placed, all, known] {
    // Interrupts go to the threads of the program, whose handler removes its temporary files.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, sig);
    ::pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
    placed->wait(false);
    // After that first placement the thread widens itself back to the whole saved set.
    if (known) ::pthread_setaffinity_np(::pthread_self(), sizeof(all), &all);
    body();
  });
  if (known && here >= 0 && CPU_ISSET(here, &all) && CPU_COUNT(&all) > 1) {
    cpu_set_t others = all;
    CPU_CLR(here, &others);
    ::pthread_setaffinity_np(thread.native_handle(), sizeof(others), &others);
  }
  placed->store(true);
  placed->notify_one();
  return thread;
}

// Trimming happens only on glibc, and only when at least 16 MiB (16777216 bytes) of the heap is
// free.
void ReleaseFreeMemory() {
#ifdef __GLIBC__
  // A few megabytes are kept: giving them back would only cost the faults of taking them again.
  if (mallinfo2().fordblks < (size_t(16) << 20)) return;
  malloc_trim(0);
#endif
}

// LYX_COMMON_APPDATA replaces the fixed path when it is set. The result is empty if the folder
// cannot be created.
std::u16string GetCommonAppDataFolder() {
  const char* overridden = std::getenv("LYX_COMMON_APPDATA");
  const std::string folder = (overridden && *overridden) ? std::string(overridden) : "/var/lib/lyx-boat-importer";
  if (!EnsureDirectory(folder)) return {};
  return ToEnginePath(folder);
}

// The clock the system reports (kHz in sysfs, else "cpu MHz" of /proc/cpuinfo); 0 when it
// reports none. Read, not measured: a measurement would hold up every start.
static u32 ReportedCpuMhz() {
  // base_frequency is preferred over cpuinfo_max_freq. Values are in kHz, so 2400000 gives 2400.
  for (const char* path : {"/sys/devices/system/cpu/cpu0/cpufreq/base_frequency",
                           "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"}) {
    std::ifstream in(path);
    u64 khz = 0;
    if (in >> khz && khz > 0) return u32(khz / 1000);
  }
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Only the first "cpu MHz" line is read. The value is rounded, so 2399.6 gives 2400, and
    // anything outside (0, 1e6) gives 0.
    if (line.compare(0, 7, "cpu MHz") != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) break;
    const double mhz = std::strtod(line.c_str() + colon + 1, nullptr);
    return mhz > 0 && mhz < 1e6 ? u32(mhz + 0.5) : 0;
  }
  return 0;
}

SMachineFacts ProbeMachine(bool measureFrequency) {
  SMachineFacts facts;
  utsname name;
  if (::uname(&name) == 0) facts.m_OsText = std::string(name.sysname) + " " + name.release;
  struct sysinfo info;
  if (::sysinfo(&info) == 0) facts.m_PhysicalMemoryBytes = u64(info.totalram) * info.mem_unit;
  const long processors = ::sysconf(_SC_NPROCESSORS_CONF);
  // At least 1, even when sysconf fails. m_ActiveProcessorBits receives the number of CPUs in this
  // process's affinity set.
  facts.m_ProcessorCount = processors > 0 ? u32(processors) : 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) facts.m_ActiveProcessorBits = u32(CPU_COUNT(&set));
#ifdef LYX_X86
  facts.m_IsX86 = true;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    // The 12 vendor bytes come from EBX, EDX and ECX in that order, and the 13th byte ends the
    // string.
    char vendor[13] = {};
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    facts.m_CpuVendor = vendor;
  }
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    // From leaf 1: brand index from EBX bits 0-7, family from EAX bits 8-11, extended family from
    // EAX bits 20-27, and the multithreading flag from EDX bit 28.
    facts.m_BrandIndex = b & 0xFF;
    facts.m_Family = (a >> 8) & 0xF;
    facts.m_ExtendedFamily = (a >> 20) & 0xFF;
    facts.m_HyperThreading = (d >> 28) & 1;
  }
  if (__get_cpuid(0x80000000, &a, &b, &c, &d) && a >= 0x80000004) {
    // Leaves 0x80000002 to 0x80000004 give 16 bytes each; the 49th byte ends the string.
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      unsigned r[4];
      __get_cpuid(0x80000002 + leaf, &r[0], &r[1], &r[2], &r[3]);
      std::memcpy(brand + leaf * 16, r, 16);
    }
    facts.m_BrandString = brand;
  }
  if (measureFrequency) facts.m_CpuMhz = ReportedCpuMhz();
#else
  (void)measureFrequency;
#endif
  return facts;
}

}  // namespace Platform

namespace Platform {
// If localtime_r fails, the default-constructed value is returned. m_Month0 counts months from 0,
// and the year is tm_year + 1900.
SLocalTime GetLocalTime() {
  SLocalTime out;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  if (!::localtime_r(&now.tv_sec, &local)) return out;
  out.m_Millisecond = u32(now.tv_nsec / 1000000);
  out.m_Second = u32(local.tm_sec), out.m_Minute = u32(local.tm_min), out.m_Hour = u32(local.tm_hour);
  out.m_Day = u32(local.tm_mday), out.m_Month0 = u32(local.tm_mon), out.m_Year = u32(local.tm_year + 1900);
  return out;
}
}  // namespace Platform

namespace Platform {
// argv[0], the program name, is included.
std::vector<std::string> CommandLineArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }
}  // namespace Platform
