/*
 * Runs most tests on both the 8-bit and the 16-bit string type, so each edit, search, parse and
 * print routine is checked at both widths. Make widens an 8-bit literal into either type, and Text
 * narrows it back to compare against an std::string and print in failure messages. A table of edit
 * cases drives Apply, which turns each row's operation code into one string call. Each edit also
 * checks that the unit after the last one is a zero terminator.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "object_model/FastString.h"

namespace {

// Test texts are written as 8-bit literals and widened byte for byte for the 16-bit strings.
template <typename S>
S Make(const std::string& bytes) {
  using T = typename S::Unit;
  // Widened byte by byte, with no decoding, so each 8-bit unit maps to exactly one wide unit.
  std::basic_string<T> wide;
  // The cast to u8 comes first because char may be signed: without it a byte such as \xE9 would
  // widen to a negative value, not to 0xE9.
  for (char c : bytes) wide.push_back(T(u8(c)));
  // Built from a pointer and an explicit length rather than from a terminated buffer.
  return S(typename S::Param(wide.data(), u32(wide.size())));
}
template <typename S>
std::basic_string<typename S::Unit> Units(const std::string& bytes) {
  std::basic_string<typename S::Unit> wide;
  for (char c : bytes) wide.push_back(typename S::Unit(u8(c)));
  return wide;
}
// Readable form of either width for failure messages.
template <typename S>
std::string Text(const S& s) {
  std::string out;
  // UnitValue turns each unit into a number, and char keeps its low byte, so a wide string reads
  // back as the literal it was widened from.
  for (u32 i = 0; i < s.GetLength(); ++i) out.push_back(char(S::UnitValue(s[i])));
  return out;
}


// An empty fixture; TYPED_TEST_SUITE below runs every TYPED_TEST once with TypeParam as
// CFastString and once as CFastStringInt.
template <typename S>
class FastStringTyped : public ::testing::Test {};
using StringTypes = ::testing::Types<CFastString, CFastStringInt>;
TYPED_TEST_SUITE(FastStringTyped, StringTypes);

// Appending one unit at a time, past the lengths where storage changes form: the text read back
// is always the whole text, terminated; clearing and refilling give exactly what was asked.
TYPED_TEST(FastStringTyped, AppendsKeepTheWholeTextTerminated) {
  TypeParam s;
  ASSERT_TRUE(s.IsSharedEmpty());
  std::string expected;
  for (u32 i = 1; i <= 300; ++i) {
    const char c = char('a' + i % 26);
    s.AppendChar(typename TypeParam::Unit(c));
    expected.push_back(c);
    ASSERT_EQ(i, s.GetLength());
    ASSERT_EQ(expected, Text(s)) << i;
    // The terminator is checked after every append, including the appends that move the text into
    // different storage.
    ASSERT_EQ(0, s.GetData()[i]) << i;
  }
  // The copy is taken before Clear, so the later checks show that clearing s leaves the copy's
  // text alone.
  const TypeParam copy = s;
  EXPECT_EQ(expected, Text(copy));
  s.Clear();
  EXPECT_EQ(0u, s.GetLength());
  EXPECT_EQ(0, s.GetData()[0]);
  EXPECT_EQ(expected, Text(copy));  // the copy owns its text
  // With true, the units added past the old length (all 50 here, since s is empty) are filled with
  // the given unit; the table row "ab" to 4 with 'x' gives "abxx" the same way.
  s.SetLength(50, true, typename TypeParam::Unit('z'));
  EXPECT_EQ(std::string(50, 'z'), Text(s));
  EXPECT_EQ(0, s.GetData()[50]);
}

TYPED_TEST(FastStringTyped, SharedEmptyIsNeverWrittenOrFreed) {
  TypeParam a, b;
  // Two default strings point at the same data, the one shared empty block.
  EXPECT_EQ(a.GetData(), b.GetData());
  a.Clear();
  a.Left(0);
  a.Delete(0, 3);
  a.TrimLeft();
  a.Append(typename TypeParam::Param());
  a.Assign(b);
  // None of the calls above had anything to write, so a is still the shared block: capacity 0 and
  // a readable terminator.
  EXPECT_TRUE(a.IsSharedEmpty());
  EXPECT_EQ(0u, a.GetCapacity());
  EXPECT_EQ(0, a.GetData()[0]);
  TypeParam c = Make<TypeParam>("xyz");
  // MoveFrom takes c's text and leaves c as the shared empty, not as a freed or half-empty block.
  a.MoveFrom(c);
  EXPECT_TRUE(c.IsSharedEmpty());
  EXPECT_EQ("xyz", Text(a));
}

// One code for each string method or call pattern that Apply dispatches on.
enum EOp {
  kSetLength, kPrepend, kPrependSelf, kAppendSelf, kLeft, kRight, kDelete, kReplace, kReplaceAll, kReplaceChar,
  kKeepBefore, kKeepFrom, kRemoveChars, kTrimLeft, kTrimRight, kRemovePrefix, kToUpper, kToLower,
  kKeepFileNameChars, kUrlEncode, kUrlDecode, kAssignSelfPrefix,
};
// The meaning of each field depends on op: a and b are text arguments (null means empty), n1 and
// n2 are positions, counts or limits, and the flags are the method's bool arguments.
struct SEditCase {
  EOp op;
  const char* input;
  const char* a;
  const char* b;
  u32 n1, n2;
  bool flag1, flag2;
  const char* expected;
  bool result;  // for the operations that return one
};

template <typename S>
bool Apply(S& s, const SEditCase& c) {
  using T = typename S::Unit;
  // Null text arguments become empty strings, so Make is never given a null pointer.
  const S a = Make<S>(c.a ? c.a : "");
  const S b = Make<S>(c.b ? c.b : "");
  switch (c.op) {
    // Reads c.a[0] directly, so every kSetLength row must give a non-null a.
    case kSetLength: s.SetLength(c.n1, c.flag1, T(c.a[0])); return true;
    case kPrepend: s.Prepend(a); return true;
    // The Param points into s's own buffer, which tests an overlapping source: for "abc" with n1 1
    // and n2 2 the piece is "bc", and the result is "bcabc".
    case kPrependSelf: s.Prepend(typename S::Param(s.GetData() + c.n1, c.n2)); return true;
    case kAppendSelf: s.Append(typename S::Param(s.GetData() + c.n1, c.n2)); return true;
    case kLeft: s.Left(c.n1); return true;
    case kRight: s.Right(c.n1); return true;
    case kDelete: s.Delete(c.n1, c.n2); return true;
    case kReplace: s.Replace(c.n1, c.n2, a); return true;
    case kReplaceAll: return s.ReplaceAll(a, b, c.n1);
    // ReplaceChar returns a number, and any nonzero value counts as success; "banana" with no 'x'
    // gives 0 and therefore false.
    case kReplaceChar: return s.ReplaceChar(T(u8(c.a[0])), T(u8(c.b[0])), c.n1, c.n2) != 0;
    case kKeepBefore: return s.KeepBefore(T(c.a[0]), c.flag1);
    case kKeepFrom: return s.KeepFrom(T(c.a[0]), c.flag1);
    case kRemoveChars: s.RemoveChars(a); return true;
    case kTrimLeft: s.TrimLeft(); return true;
    case kTrimRight: s.TrimRight(); return true;
    case kRemovePrefix: return s.RemovePrefix(a, c.flag1, c.flag2);
    case kToUpper: s.ToUpper(c.n1, c.n2); return true;
    case kToLower: s.ToLower(c.n1, c.n2); return true;
    case kKeepFileNameChars: return s.KeepFileNameChars(c.flag1, T(c.a[0]));
    case kUrlEncode: s.UrlEncode(c.flag1); return true;
    case kUrlDecode: s.UrlDecode(); return true;
    // Assigns from a prefix of the string's own buffer: for "abcdef" with n1 2 the result is "ab".
    case kAssignSelfPrefix: s.Assign(typename S::Param(s.GetData(), c.n1)); return true;
  }
  // Reached only for a value outside EOp.
  return false;
}

// For ReplaceAll, n1 caps the number of replacements: 0 and 1 both give one ("baanana"), 2 gives
// two and 99 gives all three. Matching resumes after the inserted text: for "aa" with "a" replaced
// by "a a", the first 'a' becomes "a a" and the search restarts at the second original 'a', giving
// "a aa a". An empty pattern or no match returns false and leaves the text unchanged. An
// out-of-range Delete or Replace start does nothing, and Left or Right with a count past the
// length keeps the whole text.
const SEditCase kEditCases[] = {
    {kSetLength, "ab", "x", nullptr, 4, 0, true, false, "abxx", true},
    {kSetLength, "abcd", "x", nullptr, 2, 0, true, false, "ab", true},
    {kPrepend, "world", "hello ", nullptr, 0, 0, false, false, "hello world", true},
    {kPrependSelf, "abc", nullptr, nullptr, 1, 2, false, false, "bcabc", true},
    {kAppendSelf, "abc", nullptr, nullptr, 0, 3, false, false, "abcabc", true},
    {kAssignSelfPrefix, "abcdef", nullptr, nullptr, 2, 0, false, false, "ab", true},
    {kLeft, "abcd", nullptr, nullptr, 2, 0, false, false, "ab", true},
    {kLeft, "abcd", nullptr, nullptr, 9, 0, false, false, "abcd", true},
    {kRight, "abcd", nullptr, nullptr, 2, 0, false, false, "cd", true},
    {kRight, "abcd", nullptr, nullptr, 4, 0, false, false, "abcd", true},
    {kDelete, "abcd", nullptr, nullptr, 1, 2, false, false, "ad", true},
    {kDelete, "abcd", nullptr, nullptr, 2, 99, false, false, "ab", true},
    {kDelete, "abcd", nullptr, nullptr, 9, 1, false, false, "abcd", true},
    {kReplace, "abcd", "XYZ", nullptr, 1, 2, false, false, "aXYZd", true},
    {kReplace, "abcd", "", nullptr, 0, 4, false, false, "", true},
    {kReplace, "abcd", "X", nullptr, 3, 2, false, false, "abcd", true},  // beyond the end: nothing
    {kReplaceAll, "banana", "a", "aa", 0, 0, false, false, "baanana", true},
    {kReplaceAll, "banana", "a", "aa", 1, 0, false, false, "baanana", true},
    {kReplaceAll, "banana", "a", "aa", 2, 0, false, false, "baanaana", true},
    {kReplaceAll, "banana", "a", "aa", 99, 0, false, false, "baanaanaa", true},
    {kReplaceAll, "aa", "a", "a a", 99, 0, false, false, "a aa a", true},  // goes on behind the insert
    {kReplaceAll, "abab", "ab", "", 99, 0, false, false, "", true},
    {kReplaceAll, "abc", "x", "y", 99, 0, false, false, "abc", false},
    {kReplaceAll, "abc", "", "y", 99, 0, false, false, "abc", false},
    {kReplaceChar, "banana", "a", "o", 2, 0, false, false, "banona", true},
    {kReplaceChar, "banana", "a", "o", 0, 99, false, false, "bonono", true},
    {kReplaceChar, "banana", "x", "o", 0, 99, false, false, "banana", false},
    {kKeepBefore, "a.b.c", ".", nullptr, 0, 0, true, false, "a", true},
    {kKeepBefore, "a.b.c", ".", nullptr, 0, 0, false, false, "a.", true},
    {kKeepBefore, "abc", ".", nullptr, 0, 0, true, false, "abc", false},
    {kKeepFrom, "a.b.c", ".", nullptr, 0, 0, false, false, ".b.c", true},
    {kKeepFrom, "a.b.c", ".", nullptr, 0, 0, true, false, "b.c", true},
    {kKeepFrom, "abc", ".", nullptr, 0, 0, true, false, "abc", false},
    {kRemoveChars, "a b-c d-", " -", nullptr, 0, 0, false, false, "abcd", true},
    {kTrimLeft, " \t\r\n a b \n", nullptr, nullptr, 0, 0, false, false, "a b \n", true},
    {kTrimRight, " a b \t\r\n", nullptr, nullptr, 0, 0, false, false, " a b", true},
    {kRemovePrefix, "abc", "ab", nullptr, 0, 0, false, false, "c", true},
    {kRemovePrefix, "xabc", "ab", nullptr, 0, 0, false, false, "xabc", false},
    {kRemovePrefix, " ab c", "ab", nullptr, 0, 0, false, false, " ab c", false},
    {kRemovePrefix, " \tab \r\nc", "ab", nullptr, 0, 0, true, true, "c", true},
    {kRemovePrefix, " ab c", "ab", nullptr, 0, 0, true, false, " c", true},
    {kToUpper, "abcd", nullptr, nullptr, 1, 2, false, false, "aBCd", true},
    {kToUpper, "a\xE9z", nullptr, nullptr, 0, 99, false, false, "A\xE9Z", true},  // C locale: ASCII only
    {kToLower, "AbC[", nullptr, nullptr, 0, 99, false, false, "abc[", true},
    {kKeepFileNameChars, "abc-1.x_Y", "_", nullptr, 0, 0, true, false, "abc-1.x_Y", true},
    {kKeepFileNameChars, "a b/c\xE9.txt", "_", nullptr, 0, 0, true, false, "a_b_c_.txt", false},
    {kKeepFileNameChars, "a b/c.txt", "\0", nullptr, 0, 0, true, false, "abc.txt", false},
    {kUrlEncode, "a b~/?x=1&y@#", nullptr, nullptr, 0, 0, true, false, "a%20b%7e/?x=1&y@#", true},
    {kUrlDecode, "a+b%41%4a%zz%", nullptr, nullptr, 0, 0, false, false, "a bAJzz", true},
};

TYPED_TEST(FastStringTyped, EditTable) {
  for (const SEditCase& c : kEditCases) {
    // Each row starts from a fresh string, so no row depends on an earlier one.
    TypeParam s = Make<TypeParam>(c.input);
    const bool result = Apply(s, c);
    EXPECT_EQ(c.expected, Text(s)) << "op " << c.op << " on \"" << c.input << "\"";
    EXPECT_EQ(c.result, result) << "op " << c.op << " on \"" << c.input << "\"";
    // The terminator is checked for every operation, including the ones that shorten the string.
    EXPECT_EQ(0, s.GetData()[s.GetLength()]) << "terminator after op " << c.op;
  }
}

TYPED_TEST(FastStringTyped, ConcatBuildsInOneBlock) {
  TypeParam s = Make<TypeParam>("old");
  const TypeParam a = Make<TypeParam>("ab"), b = Make<TypeParam>("cde");
  // The old content "old" is not kept: Concat replaces the whole string with the pieces joined.
  s.Concat(a, b);
  EXPECT_EQ("abcde", Text(s));
  EXPECT_EQ(0, s.GetData()[5]);
  // The old value of s is still read as the last piece: "ab" + "cde" + "ab" + empty + "abcde"
  // gives "abcdeababcde", which is 12 units.
  s.Concat(a, b, a, typename TypeParam::Param(), s);  // a piece may be the string itself
  EXPECT_EQ("abcdeababcde", Text(s));
  EXPECT_EQ(0, s.GetData()[12]);
}

TYPED_TEST(FastStringTyped, FindAndCompare) {
  const TypeParam s = Make<TypeParam>("Banana");
  struct {
    const char* what;
    u32 from;
    bool caseSensitive;
    s32 expected;
  } finds[] = {{"an", 0, true, 1}, {"an", 2, true, 3}, {"AN", 0, false, 1}, {"AN", 0, true, -1},
               {"b", 0, false, 0}, {"x", 0, true, -1}, {"a", 6, true, -1}, {"a", 7, true, -1},
               {"Banana!", 0, true, -1}};
  // Find returns the index of the first match at or after from, or -1 when there is none; a start
  // at the length (6) or past it (7) finds nothing, and so does a pattern longer than the text.
  for (const auto& f : finds)
    EXPECT_EQ(f.expected, s.Find(Make<TypeParam>(f.what), f.from, f.caseSensitive)) << f.what << " " << f.from;
  // The 'n' searched for at 3 or later is the one at index 4; 'B' occurs only at 0, so a search
  // from 1 finds nothing.
  EXPECT_EQ(4, s.FindChar(typename TypeParam::Unit('n'), 3));
  EXPECT_EQ(-1, s.FindChar(typename TypeParam::Unit('B'), 1));

  // Here n limits how many units are compared and 0 compares everything: "abcx" and "abcy" match
  // in their first 3 units. "\xE9" sorts after "a", so units are compared as unsigned values.
  struct {
    const char* a;
    const char* b;
    u32 n;
    bool noCase;
    int expected;
  } compares[] = {
      {"abc", "abd", 0, false, -1}, {"abd", "abc", 0, false, 1},  {"ab", "abc", 0, false, -1},
      {"abc", "ab", 0, false, 1},   {"abc", "abc", 0, false, 0},  {"abcx", "abcy", 3, false, 0},
      {"ab", "abc", 3, false, -1},  {"abc", "ab", 3, false, -1},  {"\xE9", "a", 0, false, 1},
      {"ABC", "abc", 0, true, 0},   {"abc", "ABD", 0, true, -1},  {"ABC", "abc", 0, false, -1},
      {"", "", 0, false, 0},
  };
  for (const auto& c : compares) {
    const TypeParam a = Make<TypeParam>(c.a);
    const TypeParam b = Make<TypeParam>(c.b);
    EXPECT_EQ(c.expected, c.noCase ? a.CompareNoCase(b, c.n) : a.Compare(b, c.n)) << c.a << " / " << c.b;
  }
}

TYPED_TEST(FastStringTyped, TokensAndLines) {
  const TypeParam s = Make<TypeParam>(",  a,, b c ");
  const TypeParam separators = Make<TypeParam>(" ,");
  TypeParam out;
  const char* expected[] = {"a", "b", "c"};
  for (u32 i = 0; i < 3; ++i) {
    u32 index = i;
    // The index on input is the number of tokens to skip, and runs of separators (including
    // leading ones) are passed over as one; on success the index ends one past the token returned.
    ASSERT_TRUE(s.Token(index, out, separators));
    EXPECT_EQ(expected[i], Text(out));
    EXPECT_EQ(i + 1, index);
  }
  u32 index = 3;
  // When there is no such token, Token returns false and leaves the index as it was.
  EXPECT_FALSE(s.Token(index, out, separators));
  EXPECT_EQ(3u, index);

  const TypeParam text = Make<TypeParam>("l0\r\nl1\n\nl3\r");
  // Lines end at \n, and a \r is dropped only when it comes right before \n: the last line keeps
  // its \r, and the empty line between the two \n counts as a line.
  const char* lines[] = {"l0", "l1", "", "l3\r"};
  for (u32 i = 0; i < 4; ++i) {
    ASSERT_TRUE(text.Line(i, out)) << i;
    EXPECT_EQ(lines[i], Text(out)) << i;
  }
  // Asking past the last line returns false and leaves out empty.
  EXPECT_FALSE(text.Line(4, out));
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_FALSE(TypeParam().Line(0, out));
}

TYPED_TEST(FastStringTyped, Tokenizer) {
  using T = typename TypeParam::Unit;
  const TypeParam text = Make<TypeParam>("a,,b");
  struct {
    bool merge;
    std::vector<std::string> tokens;
    std::vector<s32> starts;
  } cases[] = {{false, {"a", "", "b"}, {0, 2, 3}}, {true, {"a", "b"}, {0, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.merge ? "merged" : "not merged") << ": tokens " << ::testing::PrintToString(c.tokens) << " at "
                                      << ::testing::PrintToString(c.starts));
    SStringTokenizerT<T> tok(Make<TypeParam>(","), c.merge);
    // After the failed call that ends a walk, the tokenizer resets its count and position, so the
    // same walk runs again with the same results.
    for (int round = 0; round < 2; ++round) {  // a finished walk resets and can start again
      for (size_t i = 0; i < c.tokens.size(); ++i) {
        ASSERT_TRUE(NextToken(text.GetParam(), tok));
        EXPECT_EQ(c.tokens[i], Text(tok.m_Token));
        EXPECT_EQ(c.starts[i], tok.m_TokenStart);
        EXPECT_EQ(u32(i + 1), tok.m_Count);
        // Bit 1 of m_Flags is set while another token follows the one just returned.
        EXPECT_EQ(i + 1 < c.tokens.size(), (tok.m_Flags & 1) != 0);
      }
      EXPECT_FALSE(NextToken(text.GetParam(), tok));
      EXPECT_EQ(0u, tok.m_Count);
      EXPECT_EQ(-1, tok.m_TokenStart);
      EXPECT_TRUE(tok.m_Token.IsEmpty());
      // After the reset only the value 2 stays in m_Flags, and only when merging was requested.
      EXPECT_EQ(c.merge ? 2u : 0u, tok.m_Flags);
    }
  }
  SStringTokenizerT<T> tok(Make<TypeParam>(","), false);
  const TypeParam trailing = Make<TypeParam>("a,");
  // A trailing separator with no merging gives no empty last token: "a," yields "a" with bit 1
  // clear, and the next call fails.
  ASSERT_TRUE(NextToken(trailing.GetParam(), tok));
  EXPECT_EQ(0u, tok.m_Flags & 1);
  EXPECT_FALSE(NextToken(trailing.GetParam(), tok));
  EXPECT_FALSE(NextToken(TypeParam().GetParam(), tok));
}

TYPED_TEST(FastStringTyped, ParseNumbers) {
  struct {
    const char* text;
    u32 skip;
    s32 value;
    bool ok;
  } ints[] = {
      {"  0 0 \r\n", 0, 0, true}, {"abc", 0, 0, false},     {"", 0, 0, false},      {" \t", 0, 0, false},
      {"-12 34", 0, -1234, true}, {"12abc", 0, 12, true},   {"ab12", 2, 12, true},  {"0x10", 0, 0, false},
      {"99999999999", 0, INT_MAX, true}, {"-99999999999", 0, INT_MIN, true}, {"+7", 0, 7, true},
  };
  for (const auto& c : ints) {
    s32 v = 99;
    // In these rows, skip is the number of units passed over before parsing ("ab12" with 2 gives
    // 12), spaces between digits are ignored ("-12 34" gives -1234), and values out of range clamp
    // to INT_MAX or INT_MIN. A failure stores 0, which replaces the 99.
    EXPECT_EQ(c.ok, Make<TypeParam>(c.text).ToInt(v, c.skip)) << c.text;
    EXPECT_EQ(c.value, v) << c.text;
  }
  struct {
    const char* text;
    bool hex;
    u32 value;
    bool ok;
  } nats[] = {
      {"ff", true, 255, true},          {"0x1F", true, 31, true},  {"000", true, 0, true},
      {"g", true, 0, false},            {"4000000000", false, 4000000000u, true},
      {"FFFFFFFFF", true, 0xFFFFFFFFu, true}, {"12", false, 12, true},
  };
  for (const auto& c : nats) {
    u32 v = 99;
    // With hex, a leading 0x is accepted and nine F digits clamp to 0xFFFFFFFF; a failure stores
    // 0.
    EXPECT_EQ(c.ok, Make<TypeParam>(c.text).ToNat(v, c.hex)) << c.text;
    EXPECT_EQ(c.value, v) << c.text;
  }
  struct {
    const char* text;
    f64 value;
    bool ok;
  } reals[] = {
      {"0.0e5", 0, true}, {"-.0", 0, true},     {"a", 0, false},      {"", 0, false},
      {"1.5", 1.5, true}, {" 2 .5e1", 25, true}, {"0.1x", 0.1, true}, {"0x", 0, false},
      {"0.0d", 0, true},  {"00.5", 0.5, true},  {"-0.0.1", 0, false},
  };
  for (const auto& c : reals) {
    f64 v = 99;
    // In these rows, spaces are skipped (" 2 .5e1" reads 2.5e1, which is 25) and parsing stops at
    // the first unit that does not fit ("0.1x" gives 0.1). A second decimal point or a lone "0x"
    // fails, with 0 stored.
    EXPECT_EQ(c.ok, Make<TypeParam>(c.text).ToReal(v)) << c.text;
    EXPECT_DOUBLE_EQ(c.value, v) << c.text;
    f32 f = 99;
    // The same texts are parsed with the f32 overload, and its value is compared at float
    // precision.
    Make<TypeParam>(c.text).ToReal(f);
    EXPECT_FLOAT_EQ(f32(c.value), f) << c.text;
  }
  // A wide unit whose low byte is a digit is not a digit.
  if constexpr (sizeof(typename TypeParam::Unit) == 2) {
    s32 v = 99;
    // The unit 0x0131 has a low byte of 0x31, the digit '1', so this checks that the whole unit is
    // tested and not only its low byte.
    EXPECT_FALSE(CFastStringInt(u"\u0131").ToInt(v));
    EXPECT_EQ(0, v);
  }

  u32 words[4];
  // Takes 32 hex digits, with an optional 0x prefix; words[0] receives the last eight digits, so
  // the most significant word lands in words[3].
  ASSERT_TRUE(Make<TypeParam>("0x00112233445566778899AABBCCDDEEFF").ToHex128(words));
  EXPECT_EQ(0xCCDDEEFFu, words[0]);
  EXPECT_EQ(0x8899AABBu, words[1]);
  EXPECT_EQ(0x44556677u, words[2]);
  EXPECT_EQ(0x00112233u, words[3]);
  ASSERT_TRUE(Make<TypeParam>("ffffffff000000000000000012345678").ToHex128(words));
  EXPECT_EQ(0x12345678u, words[0]);
  EXPECT_EQ(0xFFFFFFFFu, words[3]);
  // Only 31 digits follow the prefix here, so the parse fails; the next text has 32 units but ends
  // in G, and fails too.
  EXPECT_FALSE(Make<TypeParam>("0x0011223344556677889AABBCCDDEEFF").ToHex128(words));
  EXPECT_FALSE(Make<TypeParam>("0011223344556677889AABBCCDDEEFFG").ToHex128(words));
}

TYPED_TEST(FastStringTyped, PrintNumbers) {
  TypeParam s;
  struct {
    s32 value;
    bool grouped;
    u32 width;
    const char* expected;
  } ints[] = {{-1234567, true, 0, "-1 234 567"}, {123, false, 6, "   123"}, {1000, true, 0, "1 000"},
              {100, true, 0, "100"},             {-100, true, 0, "-100"},  {0, true, 0, "0"},
              {INT_MIN, true, 0, "-2 147 483 648"}, {12345, true, 3, "12 345"}};
  for (const auto& c : ints) {
    // Grouping puts a space between groups of three digits, and a width larger than the text pads
    // on the left with spaces; a width of 3 is smaller than "12 345" and does not cut it.
    s.FromInt(c.value, c.grouped, c.width);
    EXPECT_EQ(c.expected, Text(s));
  }
  struct {
    u32 value;
    bool grouped;
    u32 digits;
    bool zeroPad, hex, prefix;
    const char* expected;
  } nats[] = {
      {255, false, 8, false, true, true, "0x000000FF"}, {255, false, 0, false, true, false, "FF"},
      {0xABCDEF, true, 0, false, true, false, "AB CDEF"}, {0xABCDEF, true, 0, false, true, true, "0xAB CDEF"},
      {42, false, 5, true, false, false, "00042"},      {42, false, 5, false, false, false, "   42"},
      {3000000000u, false, 0, false, false, false, "3000000000"}, {1234567, true, 0, false, false, false, "1 234 567"},
      {0x12, false, 4, false, true, false, "0012"},
  };
  for (const auto& c : nats) {
    // Hex digits are grouped in fours ("AB CDEF"). In these rows, a hex digit count pads with
    // zeros even without zeroPad ("0012"), while a decimal count pads with spaces unless zeroPad
    // is set.
    s.FromNatFormatted(c.value, c.grouped, c.digits, c.zeroPad, c.hex, c.prefix);
    EXPECT_EQ(c.expected, Text(s));
  }
  s.FromInt64Formatted(-5000000000LL, true);
  EXPECT_EQ("-5 000 000 000", Text(s));
  s.FromInt64Formatted(0x123456789ALL, false, 0, false, true, true);
  EXPECT_EQ("0x123456789A", Text(s));
  // -1 printed as hex shows all 64 bits of the two's complement value, which is sixteen F digits.
  s.FromInt64Formatted(-1, false, 0, false, true, false);
  EXPECT_EQ("FFFFFFFFFFFFFFFF", Text(s));

  struct {
    f64 value;
    u32 precision;
    const char* expected;
  } reals[] = {{1.5, 3, "1.5"}, {1234.5678, 3, "1.23e+03"}, {0.1, 6, "0.1"}, {-2.0, 3, "-2"}};
  for (const auto& c : reals) {
    // In these rows, the output matches printf's %g at the given precision: 1234.5678 with 3
    // significant digits gives "1.23e+03", and trailing zeros are dropped.
    s.FromReal(c.value, c.precision);
    EXPECT_EQ(c.expected, Text(s));
  }
  s = Make<TypeParam>("v=");
  s.AppendNat(1234567);
  s.AppendChar(typename TypeParam::Unit(';'));
  s.AppendNat16(65535);
  s.AppendChar(typename TypeParam::Unit(';'));
  s.AppendReal(3.14159);
  s.AppendChar(typename TypeParam::Unit(';'));
  s.AppendHex(0x1F);
  // In this string, AppendNat and AppendNat16 group their digits, AppendReal gives three
  // significant digits, and AppendHex writes 0x and eight uppercase digits.
  EXPECT_EQ("v=1 234 567;65 535;3.14;0x0000001F", Text(s));
}

TEST(FastString, UrlEncodeDropsSignatureAndEscapesWideUnitsAsUtf8) {
  CFastString s("\xEF\xBB\xBF\xC3\xA9!");
  s.UrlEncode();
  // The leading EF BB BF signature is dropped, and each remaining byte, '!' included, becomes a
  // lowercase %xx escape.
  EXPECT_EQ("%c3%a9%21", Text(s));
  CFastStringInt w(u"\uFEFF\u00E9\u20AC a");
  w.UrlEncode();
  // The U+FEFF unit is dropped. In this output, é becomes the single escape %e9, the euro sign
  // becomes its three UTF-8 bytes, and the space becomes %20.
  EXPECT_EQ("%e9%e2%82%ac%20a", Text(w));
  CFastString nul(SStringParam("a\0b", 3));
  nul.UrlEncode(true);
  // With true, encoding stops at the embedded NUL; with false, the NUL is escaped as %00 and the
  // text after it is kept.
  EXPECT_EQ("a", Text(nul));
  nul = CFastString(SStringParam("a\0b", 3));
  nul.UrlEncode(false);
  EXPECT_EQ("a%00b", Text(nul));
}

TEST(FastString, FormatGrowsPastTheFirstBuffer) {
  CFastString s;
  s.Format("%s-%d", "ab", 12);
  EXPECT_EQ("ab-12", Text(s));
  const std::string big(3000, 'q');
  // The 3000-unit argument is larger than the first buffer Format writes into, so AppendFormat has
  // to grow and format again.
  s.AppendFormat("[%s]", big.c_str());
  EXPECT_EQ("ab-12[" + big + "]", Text(s));
  EXPECT_EQ(0, s.GetData()[s.GetLength()]);
  CFastStringInt w(u"n=");
  // The 16-bit string takes an 8-bit format and arguments and widens the result.
  w.AppendFormat("%d;%s", -3, "\xE9");
  EXPECT_EQ("n=-3;\xE9", Text(w));
}

// Cutting, then growing from a piece of the string itself, then cutting again.
TYPED_TEST(FastStringTyped, CutAndGrowFromAPieceOfItself) {
  TypeParam s = Make<TypeParam>("abcdefgh");
  s.Left(2);
  // After Left(2) the text is "ab", and the unit at 1 is 'b', taken from the string's own buffer:
  // "b" + "ab" gives "bab".
  s.Prepend(typename TypeParam::Param(s.GetData() + 1, 1));  // a piece of itself
  EXPECT_EQ("bab", Text(s));
  EXPECT_EQ(0, s.GetData()[3]);
  // Removing every 'b' shortens "bab" to "a"; the terminator check that follows confirms the text
  // is ended at the new length.
  s.ReplaceAll(Make<TypeParam>("b"), Make<TypeParam>(""), 99);
  EXPECT_EQ("a", Text(s));
  EXPECT_EQ(0, s.GetData()[1]);
  // Appends s's own first unit, which turns "a" into "aa" before the final append.
  s.Append(typename TypeParam::Param(s.GetData(), 1));  // a piece of itself again
  s.Append(Make<TypeParam>("bcdefghij"));
  EXPECT_EQ("aabcdefghij", Text(s));
}

}  // namespace
