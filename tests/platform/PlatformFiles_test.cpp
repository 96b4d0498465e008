#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/PlatformFiles.h"
#include "platform/PlatformSystem.h"

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// A new folder in the system's temporary folder, removed with its content at the end.
struct STempFolder {
  STempFolder() {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100 && m_Path.empty(); ++attempt) {
      const fs::path dir = fs::temp_directory_path() / ("lyx-platform-" + std::to_string(random() % 1000000000u));
      std::error_code error;
      if (fs::create_directory(dir, error)) m_Path = dir.string();
    }
  }
  ~STempFolder() {
    std::error_code error;
    fs::remove_all(m_Path, error);
  }
  std::string m_Path;
};

}  // namespace

#ifndef _WIN32
// A path is resolved without regard to case, name by name, up to the first name that matches
// nothing; that name and those after it stay as spelled. Paths are given in the engine's form.
TEST(PlatformFiles, PathsResolveWithoutRegardToCaseUpToTheFirstMissingName) {
  STempFolder temp;
  ASSERT_FALSE(temp.m_Path.empty());
  fs::create_directories(temp.m_Path + "/GameData/Temp");
  std::ofstream(temp.m_Path + "/GameData/Temp/Solid.Ksx") << "x";
  const std::u16string base = Platform::ToEnginePath(temp.m_Path);
  const std::string native = temp.m_Path;
  struct SCase {
    const char16_t* m_Path;
    const char* m_Expected;
  };
  const SCase cases[] = {
      {u"\\GameData\\Temp\\Solid.Ksx", "/GameData/Temp/Solid.Ksx"},    // there as spelled
      {u"\\GameData\\Temp\\New.Ksx", "/GameData/Temp/New.Ksx"},        // not made yet
      {u"\\gamedata\\TEMP\\solid.ksx", "/GameData/Temp/Solid.Ksx"},    // every name in another case
      {u"\\GAMEDATA\\temp\\Other\\a.txt", "/GameData/Temp/Other/a.txt"},  // a missing folder
      {u"\\gamedata\\Missing\\TEMP\\x", "/GameData/Missing/TEMP/x"},   // nothing matched after it
      {u"\\gamedata\\\\temp\\", "/GameData/Temp/"},                     // runs of separators, one kept at the end
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(c.m_Path));
    EXPECT_EQ(Platform::ResolvePath(base + c.m_Path), native + c.m_Expected);
  }
}

// A worker is started on another processor than its starter's when the process has one, and once
// running may go to any processor the process may use.
// The lengths a file name and a whole path may have, counted as the system counts them: bytes of
// UTF-8 on Linux, UTF-16 units on Windows (without long paths).
TEST(PlatformFiles, PathLengthLimits) {
  const std::u16string folder = u"\\base\\";
#ifdef _WIN32
  const size_t letterUnits = 1, longestPath = 259;  // U+00E9 is one unit
  const std::string nameReason = "a file name holds at most 255 characters";
  const std::string pathReason = "a path holds at most 259 characters";
#else
  const size_t letterUnits = 2, longestPath = 4095;  // U+00E9 is two bytes
  const std::string nameReason = "a file name holds at most 255 bytes";
  const std::string pathReason = "a path holds at most 4095 bytes";
#endif
  auto letters = [&](size_t units) { return std::u16string(units / letterUnits, u'\u00E9'); };
  auto deep = [&](size_t units) {  // an ASCII path of that many units: folders of 100, then a name
    std::u16string p = folder;
    while (p.size() + 101 < units) p += std::u16string(100, u'd') + u"\\";
    return p + std::u16string(units - p.size(), u'f');
  };
  EXPECT_EQ(Platform::WhyPathTooLong(folder + letters(254)), "");
  EXPECT_EQ(Platform::WhyPathTooLong(folder + std::u16string(255, u'a')), "");
  EXPECT_EQ(Platform::WhyPathTooLong(folder + std::u16string(256, u'a')), nameReason);
  EXPECT_EQ(Platform::WhyPathTooLong(folder + letters(256)), nameReason);
  EXPECT_EQ(Platform::WhyPathTooLong(deep(longestPath)), "");
  EXPECT_EQ(Platform::WhyPathTooLong(deep(longestPath + 1)), pathReason);
}

TEST(PlatformFiles, AWorkerThreadRunsFreeOfItsStartingPlacement) {
  cpu_set_t process;
  CPU_ZERO(&process);
  ASSERT_EQ(sched_getaffinity(0, sizeof(process), &process), 0);
  std::atomic<bool> ran{false};
  cpu_set_t inside;
  CPU_ZERO(&inside);
  std::thread worker = Platform::StartWorkerThread([&] {
    pthread_getaffinity_np(pthread_self(), sizeof(inside), &inside);
    ran = true;
  });
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(CPU_EQUAL(&inside, &process));
}
#endif

// Workers started together each run their body once.
TEST(PlatformFiles, EveryWorkerThreadRunsItsBody) {
  std::atomic<int> count{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) workers.push_back(Platform::StartWorkerThread([&] { ++count; }));
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(count, 8);
}

// The program knows its own temporary files by their exact names, and no other file.
TEST(PlatformFiles, TheProgramsTemporaryFilesAreKnownByName) {
  const struct {
    const char16_t* m_Name;
    bool m_Own;
  } cases[] = {
      {u"lyx-saving-a1B2c3.tmp", true},    {u"lyx-archive-ZZZZZZ.tmp", true}, {u"lyx-report-000000.tmp", true},
      {u"Fbx0aZ9bY.tmp", true},            {u".package123456.tmp", true},    // names of earlier versions
      {u"Notes.tmp", false},               {u"lyx-saving-a1B2c.tmp", false},  // five characters
      {u"lyx-saving-a1B2c34.tmp", false},  {u"lyx-saving-a1B2c!.tmp", false}, {u"lyx--a1B2c3.tmp", false},
      {u"lyx-Saving-a1B2c3.tmp", false},   {u"lyx-saving-a1B2c3.TMP", false}, {u"lyx-saving-a1B2c3.tmp.zip", false},
      {u"Fbx0aZ9b.tmp", false},            {u"fbx0aZ9bY.tmp", false},         {u"package123456.tmp", false},
      {u"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Platform::IsProgramTempFileName(c.m_Name), c.m_Own) << Platform::Utf16ToUtf8(c.m_Name);
  STempFolder temp;
  ASSERT_FALSE(temp.m_Path.empty());
  const std::u16string made = Platform::CreateTempFile(Platform::ToEnginePath(temp.m_Path), u"archive");
  ASSERT_FALSE(made.empty());
  const std::u16string name = made.substr(made.find_last_of(u"\\/") + 1);
  EXPECT_EQ(name.rfind(u"lyx-archive-", 0), 0u) << Platform::Utf16ToUtf8(name);
  EXPECT_TRUE(Platform::IsProgramTempFileName(name)) << Platform::Utf16ToUtf8(name);
}

// Whether a file can be deleted is found out without deleting it, with the reason when not.
TEST(PlatformFiles, WhetherAFileCanBeDeletedIsKnownBeforehand) {
  STempFolder temp;
  ASSERT_FALSE(temp.m_Path.empty());
  std::ofstream(temp.m_Path + "/Notes.txt") << "notes";
  const std::u16string notes = Platform::ToEnginePath(temp.m_Path + "/Notes.txt");
  Platform::ClearFileError();
  EXPECT_TRUE(Platform::CanDeleteFile(notes));
  EXPECT_TRUE(fs::exists(temp.m_Path + "/Notes.txt"));
  EXPECT_FALSE(Platform::CanDeleteFile(Platform::ToEnginePath(temp.m_Path + "/Missing.txt")));
  // The fault injection counts it as a deletion.
  Platform::InjectFileFault(Platform::EFileFault::Delete, 1);
  Platform::ClearFileError();
  EXPECT_FALSE(Platform::CanDeleteFile(notes));
  EXPECT_EQ(Platform::GetFileErrorText(), "No space left on device");
  Platform::ResetFileFaults();
#ifdef _WIN32
  GTEST_SKIP() << "marking a file immutable is a Linux file-system flag";
#else
  // Immutable: not even the superuser may delete it.
  const int fd = ::open((temp.m_Path + "/Notes.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool marked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      [&] { int on = flags | FS_IMMUTABLE_FL; return ::ioctl(fd, FS_IOC_SETFLAGS, &on) == 0; }();
  if (marked) {
    Platform::ClearFileError();
    EXPECT_FALSE(Platform::CanDeleteFile(notes));
    EXPECT_EQ(Platform::GetFileErrorText(), "Permission denied");
    EXPECT_FALSE(Platform::DeleteOneFile(notes)) << "the answer was right";
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  ::close(fd);
  // A folder this process may not change (the superuser's rights pass that).
  if (::geteuid() != 0) {
    fs::permissions(temp.m_Path, fs::perms::owner_write, fs::perm_options::remove);
    Platform::ClearFileError();
    EXPECT_FALSE(Platform::CanDeleteFile(notes));
    EXPECT_EQ(Platform::GetFileErrorText(), "Permission denied");
    fs::permissions(temp.m_Path, fs::perms::owner_write, fs::perm_options::add);
  }
  EXPECT_TRUE(Platform::CanDeleteFile(notes));
  if (!marked && ::geteuid() == 0) GTEST_SKIP() << "this file system or process cannot mark a file immutable";
#endif
}
