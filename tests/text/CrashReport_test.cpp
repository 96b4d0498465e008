// Crashes on purpose in child processes and reads the reports they leave.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "object_model/MwNod.h"
#include "object_model/MwNodRef.h"
#include "platform/PlatformCrash.h"
#include "object_model/TempDir.h"
#include "text/ClassicLog.h"
#include "text/CrashReport.h"
#include "text/SystemCrashDump.h"

#include "object_model/AsanBuild.h"

namespace {

// Keeps the undefined-behaviour sanitizer from reporting the fault itself, so the hardware fault
// reaches the crash handlers; noinline keeps each crashing function out of its caller.
#define LYX_NO_UB_CHECK __attribute__((no_sanitize("undefined"), noinline))

LYX_NO_UB_CHECK void DivideByZero() {
  // volatile stops the compiler from seeing that the divisor is 0 and folding or dropping the
  // division, so a real division trap occurs.
  volatile int zero = 0;
  volatile int result = 7 / zero;
  (void)result;
}

volatile bool s_KeepRecursing = true;
// Each call holds a 512-byte block and reads it after the recursive call returns, so the recursion
// cannot become a loop; the volatile flag keeps the compiler from proving the recursion endless.
LYX_NO_UB_CHECK int Recurse(int depth) {
  volatile char block[512];
  block[0] = char(depth);
  return (s_KeepRecursing ? Recurse(depth + 1) : 0) + block[0];
}
void OverflowStack() { Recurse(0); }


// What a call through a pure slot of a virtual table runs. Calling a pure virtual function
// from a constructor is undefined, and an optimising compiler may call the derived one instead,
// so the test enters the run-time's pure-call entry directly.
extern "C" void __cxa_pure_virtual();
void CallPureVirtual() { __cxa_pure_virtual(); }

void Terminate() { std::terminate(); }

// Wine ends a thread whose stack overflows without passing the fault to the process's filter
// (it keeps no room for the guarantee the handlers ask for); Windows itself does pass it.
bool StackOverflowReachesTheHandler() {
#ifdef _WIN32
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  // A module exporting wine_get_version marks the Wine layer; non-Windows builds always expect the
  // handler to see the overflow.
  return !(ntdll && ::GetProcAddress(ntdll, "wine_get_version"));
#else
  return true;
#endif
}

// Names starting with '.' are skipped, so "." and ".." are never taken for report files.
std::vector<std::string> ListFiles() {
  std::vector<std::string> names;
  for (std::string& name : ListNames("."))
    if (name[0] != '.') names.push_back(std::move(name));
  return names;
}

// Empties the current folder, so afterwards the only file is the report left by the next crash.
void RemoveFiles() {
  for (const std::string& name : ListFiles()) RemoveTree(name);
}

std::string ReadAll(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  // Binary mode keeps each CR LF intact for Lines to split on.
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Splits only on CR LF and drops any text after the last one: "a\r\nb" gives just {"a"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Each expected line starts a later line of the report than the one before.
::testing::AssertionResult HasLinesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& starts) {
  // Each search resumes after the line the previous entry matched, so two entries never match the
  // same line: with lines {"x","ab","ab"}, starts {"ab","ab"} pass and three "ab" fail;
  // rfind(start, 0) == 0 is a prefix test.
  size_t at = 0;
  for (const std::string& start : starts) {
    while (at < lines.size() && lines[at].rfind(start, 0) != 0) ++at;
    if (at == lines.size()) return ::testing::AssertionFailure() << "missing, or out of order: \"" << start << "\"";
    ++at;
  }
  return ::testing::AssertionSuccess();
}

class CrashReportTest : public ::testing::Test {
 protected:
  void SetUp() override { m_Folder.emplace(); }
  void TearDown() override {
    // The log is closed before the temporary folder is dropped, so no report file is still open
    // when the folder goes away.
    CClassicLog::Get().CloseLogFile();
    m_Folder.reset();
  }
  // The current directory; a death test run again in its own process works in it too.
  std::optional<CTempDir> m_Folder;
};

// One hardware fault: the function that faults, the exit status the death test expects, and line
// prefixes that must follow the first line of the report, in order.
struct SFaultCase {
  const char* m_Name;
  void (*m_Crash)();
  int m_Status;
  std::vector<std::string> m_Description;
};

}  // namespace

TEST_F(CrashReportTest, FaultsLeaveAReportNamedAfterTheAddressAndEndWithTheSignalStatus) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // 128 plus a signal number is the status a shell reports for a process ended by that signal: 11
  // is a segmentation fault and 8 a floating-point exception. The stack overflow is expected to
  // end like a segmentation fault.
  const std::vector<SFaultCase> cases = {
      {"write to address 0", Platform::WriteToAddressZero, 128 + 11,
       {"Win32 Exception : Access violation", "\t=>Occured at address 0x",
        "\tThe thread tried to write to the invalid address (data) 0x0000000000000000", "\trax=0x", "\trdi=0x"}},
      {"divide by zero", DivideByZero, 128 + 8, {"Win32 Exception : Integer: Divide by zero", "\t=>Occured at address 0x", "\trax=0x"}},
      {"stack overflow", OverflowStack, 128 + 11, {"Win32 Exception : Stack overflow", "\t=>Occured at address 0x", "\trax=0x"}},
  };
  for (const SFaultCase& c : cases) {
    SCOPED_TRACE(c.m_Name);
    // The last case: the others have run when it skips.
    if (c.m_Crash == OverflowStack && !StackOverflowReachesTheHandler())
      GTEST_SKIP() << "Wine does not pass a stack overflow to the fault handler";
    // Cleared before each case, so the exactly-one-file check below sees only this case's report.
    RemoveFiles();
    EXPECT_EXIT(
        {
          InstallCrashHandlers();
          c.m_Crash();
        },
        ::testing::ExitedWithCode(c.m_Status), "");
    if (IsDeathTestChild()) continue;  // there only the statement of its case runs
    const std::vector<std::string> files = ListFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string& name = files[0];
    // "LogCrash_" (9 characters), 16 address digits and a 4-character extension: 29 characters in
    // all.
    ASSERT_EQ(name.size(), std::string("LogCrash_").size() + 16 + 4) << name;
    ASSERT_EQ(name.rfind("LogCrash_", 0), 0u) << name;
    // The 16 digits after the 9-character prefix; the next check expects the same digits after
    // "0x" in the fault line.
    const std::string address = name.substr(9, 16);
    const std::vector<std::string> lines = Lines(ReadAll(name));
    // Every report starts with this line, then the case's own description, then the tail common to
    // all fault reports.
    std::vector<std::string> expected = {"Tarnwel"};
    expected.insert(expected.end(), c.m_Description.begin(), c.m_Description.end());
    for (const char* tail : {"[Sys] Time is ", "Stack was copied from 0x", "ByteCode:", "Stack:", "Modules:"})
      expected.push_back(tail);
    EXPECT_TRUE(HasLinesInOrder(lines, expected));
    // The fault lies in this program, so the name carries the faulting address itself.
    EXPECT_TRUE(HasLinesInOrder(lines, {"\t=>Occured at address 0x" + address}));
    bool listsThisProgram = false;
    // A line naming the test program counts only if it does not contain ": core".
    for (const std::string& line : lines)
      if (line.find(": core") == std::string::npos && line.find("CrashReport_test") != std::string::npos)
        listsThisProgram = true;
    EXPECT_TRUE(listsThisProgram);
  }
}

TEST_F(CrashReportTest, RuntimeErrorsWriteTheirBlockThenTheFullReportIntoTheirOwnFile) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const struct {
    const char* m_Name;
    void (*m_Crash)();
    const char* m_File;
    const char* m_Title;
  } cases[] = {
      {"terminate", Terminate, "Crash_00000001.txt", "CRT Invalid Parameter catched:"},
      {"abort", std::abort, "Crash_00000001.txt", "CRT Invalid Parameter catched:"},
      {"pure virtual call", CallPureVirtual, "Crash_00000002.txt", "PureVirtualFunction call catched:"},
  };
  // Each case expects status 128 + 11 and an access violation at address 0 after its title block.
  // So each run-time error, having written its block, ends through the same fault path as a write
  // to address zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_Name);
    RemoveFiles();
    EXPECT_EXIT(
        {
          InstallCrashHandlers();
          c.m_Crash();
        },
        ::testing::ExitedWithCode(128 + 11), "");
    if (IsDeathTestChild()) continue;  // there only the statement of its case runs
    // The fault report goes into the file the run-time error already opened, because OpenCrashFile
    // keeps a log that is open (see OpenCrashFileKeepsALogThatIsAlreadyOpen).
    EXPECT_EQ(ListFiles(), std::vector<std::string>{c.m_File});  // no "LogCrash_" file
    const std::vector<std::string> lines = Lines(ReadAll(c.m_File));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Tarnwel");
    EXPECT_TRUE(HasLinesInOrder(lines, {"Tarnwel", "!!!!!!!!!!!!!!!!!!!", c.m_Title, "[Sys] Time is ", "!!!!!!!!!!!!!!!!!!!",
                                        "Win32 Exception : Access violation",
                                        "\tThe thread tried to write to the invalid address (data) 0x0000000000000000",
                                        "Stack:", "Modules:"}));
  }
}

#if !defined(LYX_ASAN)  // the sanitizer's allocator ends the process itself on a failed allocation
namespace {
char* volatile s_Kept = nullptr;  // escapes, so the allocation cannot be optimised away
void ExhaustMemory() {
  // The request is 2^46 bytes (64 TiB). It is expected to fail, so the installed handlers take
  // over; volatile stops the compiler from treating the size as a constant.
  volatile size_t huge = size_t(1) << 46;
  s_Kept = new char[huge];
}
}  // namespace

TEST_F(CrashReportTest, MemoryExhaustionIsReportedThroughTheWriteToAddressZero) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        InstallCrashHandlers();
        ExhaustMemory();
      },
      ::testing::ExitedWithCode(128 + 11), "");
  const std::vector<std::string> files = ListFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("LogCrash_", 0), 0u);
  const std::string text = ReadAll(files[0]);
  // No log was open when memory ran out, so its own block reached no file.
  EXPECT_EQ(text.find("ProgramMemoryDepletion catched:"), std::string::npos);
  EXPECT_TRUE(HasLinesInOrder(Lines(text), {"Tarnwel", "Win32 Exception : Access violation",
                                            "\tThe thread tried to write to the invalid address (data) 0x0000000000000000"}));
}
#endif

TEST_F(CrashReportTest, CallStackFollowsTheFrameChainUntilAFrameCannotBeRead) {
  // Three frames: {saved frame pointer, return address}; the last one points nowhere.
  static u64 frames[3][2];
  frames[0][0] = reinterpret_cast<u64>(frames[1]);
  frames[0][1] = 0x1111;
  frames[1][0] = reinterpret_cast<u64>(frames[2]);
  frames[1][1] = 0x2222;
  // 16 is taken as the next frame pointer. Reading it fails, so 0x3333 is the last address written
  // and "End of stack..." follows.
  frames[2][0] = 16;
  frames[2][1] = 0x3333;
  OpenCrashFile(u"Crash_stack.txt");
  WriteCallStack(reinterpret_cast<u64>(frames[0]), true, false);
  CClassicLog::Get().CloseLogFile();
  const std::vector<std::string> lines = Lines(ReadAll("Crash_stack.txt"));
  // The header line, three return addresses, the end marker and the time line.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Tarnwel");
  EXPECT_EQ(lines[1], "\tCalled from address 0x0000000000001111");
  EXPECT_EQ(lines[2], "\tCalled from address 0x0000000000002222");
  EXPECT_EQ(lines[3], "\tCalled from address 0x0000000000003333");
  EXPECT_EQ(lines[4], "End of stack...");
  EXPECT_EQ(lines[5].rfind("[Sys] Time is ", 0), 0u);
}

TEST_F(CrashReportTest, OpenCrashFileKeepsALogThatIsAlreadyOpen) {
  OpenCrashFile(u"Crash_00000001.txt");
  // The first file is still open, so this call writes nothing and never creates the LogCrash_
  // file.
  OpenCrashFile(u"LogCrash_0000000000001234.txt");
  CClassicLog::Get().CloseLogFile();
  EXPECT_EQ(ListFiles(), std::vector<std::string>{"Crash_00000001.txt"});
  EXPECT_EQ(ReadAll("Crash_00000001.txt"), "Tarnwel\r\n");
}

TEST_F(CrashReportTest, RunProtectedLogsAnEscapingExceptionAndThrowsItOn) {
  OpenCrashFile(u"Crash_thread.txt");
  // The escaping int is logged once, as the single line at the end, and then thrown again to the
  // caller.
  EXPECT_THROW(RunProtected([](void*) -> u32 { throw 7; }, nullptr), int);
  u32 ran = 0;
  // A normal return gives 0, not the function's 5, and writes nothing to the log.
  EXPECT_EQ(RunProtected(
                [](void* argument) -> u32 {
                  ++*static_cast<u32*>(argument);
                  return 5;
                },
                &ran),
            0u);
  EXPECT_EQ(ran, 1u);
  CClassicLog::Get().CloseLogFile();
  EXPECT_EQ(ReadAll("Crash_thread.txt"), "Tarnwel\r\nWinMain() Unhandled structured exception\r\n");
}

TEST_F(CrashReportTest, AFaultOnAnotherThreadIsReportedAsSuch) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        InstallCrashHandlers();
        std::thread worker([] {
          RunProtected(
              [](void*) -> u32 {
                Platform::WriteToAddressZero();
                return 0;
              },
              nullptr);
        });
        worker.join();
      },
      ::testing::ExitedWithCode(128 + 11), "");
  const std::vector<std::string> files = ListFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(HasLinesInOrder(Lines(ReadAll(files[0])),
                              {"Tarnwel", "Win32 Exception : Access violation", "\trdi=0x",
                               "Following exception occured in another Thread than main one !!", "Stack:"}));
}

TEST(CrashReportFormat, SizesAreGroupedByThreeDigitsWithBlanks) {
  const struct {
    u64 m_Value;
    const char* m_Text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1 000"}, {16384, "16 384"}, {1234567, "1 234 567"}};
  for (const auto& c : cases) {
    char out[32];
    // Digits are grouped in threes from the right with a blank between groups: 1234567 gives "1
    // 234 567", and values below 1000 get no blank.
    FormatGroupedDecimal(c.m_Value, out, sizeof(out));
    EXPECT_STREQ(out, c.m_Text) << c.m_Value;
  }
}

namespace {
// An empty subclass, so the test can create a dump object of its own.
class CTestCrashDump final : public CSystemCrashDump {};
// Has a virtual table and a readable address but is not a node, so DescribeValue must reject it.
struct SNotANode {
  virtual ~SNotANode() = default;
  u64 m_Word = 5;
};
}  // namespace

TEST(CrashDumpDescribeValue, NamesNodesAndTextsOnAnIndentedLineAndNothingElse) {
  CTestCrashDump dump;
  CMwNodRef<CMwNod> nod(new CMwNod);
  CFastString narrow("hello");
  CFastStringInt wide(u"w\u00e9de");
  SNotANode other;
  char address[40];
  // The node text expected: the class name with the address in upper-case hex, padded to at least
  // 8 digits.
  std::snprintf(address, sizeof(address), "CMwNod(0x%08llX)", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(nod.Get())));
  const struct {
    const char* m_Name;
    u64 m_Value;
    bool m_Known;
    std::string m_Line;
  } cases[] = {
      {"node", reinterpret_cast<u64>(nod.Get()), true, std::string("\r\n   ") + address},
      {"8-bit text", reinterpret_cast<u64>(&narrow), true, "\r\n   CFastString(\"hello\")"},
      {"16-bit text", reinterpret_cast<u64>(&wide), true, "\r\n   CFastStringInt(\"w\xE9" "de\")"},
      {"unmapped address", 16, false, ""},
      {"object of a foreign class", reinterpret_cast<u64>(&other), false, ""},
      {"null", 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_Name);
    CFastString line;
    // Described while indented, so a known value's line begins "\r\n" plus three blanks; after
    // Unindent the prefix must be plain "\r\n" again, and an unknown value leaves the line empty.
    dump.Indent();
    EXPECT_EQ(dump.DescribeValue(c.m_Value, line), c.m_Known);
    dump.Unindent();
    EXPECT_EQ(std::string(line.GetData(), line.GetLength()), c.m_Line);
    EXPECT_EQ(std::string(dump.GetPrefix().GetData()), "\r\n");
  }
}
