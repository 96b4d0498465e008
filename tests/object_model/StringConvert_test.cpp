/*
 * Tests the conversions between 8-bit CFastString and wide CFastStringInt text: UTF-8 decoding and
 * encoding with and without the signature, narrowing to ANSI and ASCII, form encoding, numbered
 * message parameters, JSON escaping and UTF-8 validation. The helpers copy results into standard
 * containers so the cases compare unit by unit. P builds parameter views from std strings with
 * their explicit sizes, so embedded zero bytes reach the code under test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object_model/FormatParams.h"
#include "object_model/Json.h"
#include "object_model/StringConvert.h"

namespace {

std::vector<u32> Units(const CFastStringInt& s) { return std::vector<u32>(s.GetData(), s.GetData() + s.GetLength()); }
std::string Bytes(const CFastString& s) { return std::string(s.GetData(), s.GetLength()); }
std::u16string Wide(const CFastStringInt& s) { return std::u16string(s.GetData(), s.GetLength()); }
// The explicit size passes a string with a zero byte inside, such as "a\0b", whole.
SStringParam P(const std::string& s) { return SStringParam(s.data(), u32(s.size())); }
SStringParamInt P(const std::u16string& s) { return SStringParamInt(s.data(), u32(s.size())); }

// The signature bytes: FromString decodes UTF-8 only when a text starts with them.
const std::string kSig = "\xEF\xBB\xBF";

// Without the signature, each byte becomes one unit, read as Latin-1. With it, malformed and
// overlong sequences are dropped and code points beyond 16 bits become a surrogate pair.
// Non-overlong five- and six-byte forms give U+FFFD, and decoding ends at a zero byte.
TEST(StringConvert, FromStringDecodesUtf8OnlyAfterASignature) {
  struct {
    std::string bytes;
    std::vector<u32> units;
  } cases[] = {
      {"\xE9\x41", {0xE9, 0x41}},                       // no signature: Latin-1
      {"\xC3\xA9", {0xC3, 0xA9}},                       // no signature, even when it looks like UTF-8
      {kSig + "\xC3\xA9", {0xE9}},
      {kSig + "\xE2\x82\xAC!", {0x20AC, 0x21}},
      {kSig + "\xE0\x80\x80" "A", {0x41}},              // overlong, skipped byte by byte
      {kSig + "\xE0\xA0\x80", {0x800}},
      {kSig + "\xF0\x8F\xBF\xBF" "A", {0x41}},          // overlong four-byte form
      {kSig + "\xC0\xAF" "A", {0x41}},                  // C0 never leads
      {kSig + "\xC3", {}},                              // cut short
      {kSig + "\xC3\x41", {0x41}},                      // not a continuation
      {kSig + "\xFE\xFF" "b", {0x62}},
      {kSig + std::string("a\0b", 3), {0x61}},          // stops at a 0 byte
      {kSig + "a" + kSig + "b", {0x61, 0x62}},          // U+FEFF inside is skipped
      {kSig + "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},    // beyond 16 bits: a surrogate pair
      {kSig + "\xF8\x88\x80\x80\x80", {0xFFFD}},        // five bytes, beyond U+10FFFF
      {kSig + "\xF8\x87\xBF\xBF\xBF" "A", {0x41}},      // overlong five-byte form
      {kSig + "\xFC\x84\x80\x80\x80\x80", {0xFFFD}},    // six bytes
      {kSig + "\xFC\x83\xBF\xBF\xBF\xBF", {}},          // overlong six-byte form: all skipped
      {kSig, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(c.bytes) << " gives the units " << ::testing::PrintToString(c.units));
    // Starts from "junk" to show that the output is replaced, not appended to.
    CFastStringInt out(u"junk");
    FromString(out, P(c.bytes));
    EXPECT_EQ(c.units, Units(out));
  }
  CFastStringInt out;
  // FromUtf8 decodes even without the signature.
  FromUtf8(out, P("\xC3\xA9"));
  EXPECT_EQ(std::vector<u32>{0xE9}, Units(out));
}

// In mode 0 the signature is added only when the text has a unit above 0x7F ("abc" stays plain,
// "é" gets it), and a leading U+FEFF is dropped. Mode 1 never adds it. ToUtf8WithSignature adds it
// exactly when its flag is true.
TEST(StringConvert, ToUtf8Bytes) {
  struct {
    std::u16string text;
    int mode;  // 0: ToUtf8, 1: ToUtf8 without signature, 2/3: ToUtf8WithSignature false/true
    std::string bytes;
  } cases[] = {
      {u"abc", 0, "abc"},
      {u"\u00E9", 0, "\xEF\xBB\xBF\xC3\xA9"},
      {u"a\u20AC", 0, "\xEF\xBB\xBF" "a\xE2\x82\xAC"},
      {u"\uFEFFab", 0, "ab"},
      {u"\u00E9", 1, "\xC3\xA9"},
      {u"\u07FF\u0800\uFFFF", 1, "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"abc", 3, "\xEF\xBB\xBF" "abc"},
      {u"\u00E9", 2, "\xC3\xA9"},
      {u"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(c.text) << " in mode " << c.mode << " gives " << ::testing::PrintToString(c.bytes));
    CFastString out("junk");
    if (c.mode < 2)
      ToUtf8(out, P(c.text), c.mode == 0);
    else
      ToUtf8WithSignature(out, P(c.text), c.mode == 3);
    EXPECT_EQ(c.bytes, Bytes(out));
  }
  // The code points of the six-byte layout, written by hand.
  struct {
    u32 cp;
    std::string bytes;
  } points[] = {{0x7F, "\x7F"},
                {0x10000, "\xF0\x90\x80\x80"},
                {0x200000, "\xF8\x88\x80\x80\x80"},
                {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
                {0x80000000, "\xEF\xBF\xBD"}};
  for (const auto& p : points) {
    char buf[6];
    // EncodeUtf8 writes at most six bytes into buf and returns their count. 0x80000000 is past the
    // six-byte range and is written as a three-byte replacement.
    const u32 n = FastStringDetail::EncodeUtf8(p.cp, buf);
    EXPECT_EQ(p.bytes, std::string(buf, n)) << std::hex << p.cp;
  }
}

TEST(StringConvert, RoundTripKeepsEveryUnit) {
  std::u16string all;
  // Every seventh unit from 1 is taken. Zero is left out because decoding stops at a zero byte.
  // The non-ASCII units make ToUtf8 add the signature, which is what lets FromString decode the
  // text back.
  for (u32 c = 1; c < 0x10000; c += 7) all.push_back(char16_t(c));
  all.push_back(u'\u00E9');
  CFastString utf8;
  ToUtf8(utf8, P(all));
  CFastStringInt back;
  FromString(back, utf8);
  std::u16string expected;
  for (char16_t c : all)
    if (c != 0xFEFF) expected.push_back(c);
  EXPECT_EQ(expected, Wide(back));
}

TEST(StringConvert, AnsiAndAscii) {
  CFastString out;
  // 0xFE is kept, while 0xFF and 0x100 become '_', and the zero unit ends the text.
  ToAnsi(out, P(std::u16string(u"a\u00FE\u00FF\u0100b\0c", 7)));
  EXPECT_EQ("a\xFE__b", Bytes(out));

  struct {
    std::string in;
    char replacement;
    std::string out;
    bool replaced;
  } narrow[] = {
      {kSig + "caf\xC3\xA9", '?', "caf?", true},
      {kSig + "caf\xC3\xA9", 0, "caf", true},
      {"caf\xE9", '_', "caf_", true},
      {"abc", '?', "abc", false},
  };
  for (const auto& c : narrow) {
    CFastString s(P(c.in));
    // ToAscii returns whether anything was replaced, and a replacement of 0 drops the character.
    // With the signature, the two UTF-8 bytes of é count as one character, giving "caf?".
    EXPECT_EQ(c.replaced, ToAscii(s, c.replacement));
    EXPECT_EQ(c.out, Bytes(s));
  }
  CFastStringInt w(u"a\u00E9\u20ACb");
  EXPECT_TRUE(ToAscii(w, u'?'));
  EXPECT_EQ(u"a??b", Wide(w));
  EXPECT_TRUE(ToAscii(out, u"x\u00E9y", 0));
  EXPECT_EQ("xy", Bytes(out));

  CFastStringInt appended(u"x");
  // Appends each byte as one unit, 0xE9 included, with no decoding.
  FromStringAscii(appended, P("\xE9" "a"));
  EXPECT_EQ((std::vector<u32>{'x', 0xE9, 'a'}), Units(appended));
}

TEST(StringConvert, FormEncoding) {
  CFastString enc;
  // Spaces become '+' and letters, digits and "-_." stay. Every other character is written as
  // lower-case percent escapes of its UTF-8 bytes, '/' and '~' included. A zero unit ends the
  // input.
  FormEncode(enc, u"a b-_.\u00E9/~");
  EXPECT_EQ("a+b-_.%c3%a9%2f%7e", Bytes(enc));
  FormEncode(enc, P(std::u16string(u"ab\0c", 4)));
  EXPECT_EQ("ab", Bytes(enc));

  struct {
    std::string in;
    std::u16string out;
  } decodes[] = {
      {"a+b%C3%A9%2f", u"a b\u00E9/"},
      {"x%zz", u"xzz"},
      {"x%4", u"x"},
      {"x%", u"x"},
      {"%41%4a", u"AJ"},
      {"%E9", u""},  // a lone Latin-1 byte is not UTF-8
  };
  for (const auto& c : decodes) {
    CFastStringInt dec;
    // Escapes are decoded as UTF-8 bytes. A bad escape such as "%zz" keeps the letters and drops
    // the '%'. An incomplete escape at the end is dropped, and a lone 0xE9 byte gives nothing.
    FormDecode(dec, P(c.in));
    EXPECT_EQ(c.out, Wide(dec)) << c.in;
  }
  // The round trip covers the characters the encoding itself uses: '+', '%', '&' and '='.
  const std::u16string text = u"\u20AC a+b%&=";
  FormEncode(enc, P(text));
  CFastStringInt back;
  FormDecode(back, enc);
  EXPECT_EQ(text, Wide(back));
}

// Parameters %1 onward are replaced in order, and a missing parameter gives <XXX>. "%%" gives one
// '%', while "%x", "%0" and a final lone '%' give nothing.
TEST(FormatParams, NumberedParameters) {
  struct {
    const char16_t* pattern;
    std::vector<std::u16string> params;
    std::u16string expected;
  } cases[] = {
      {u"Failed to open %1", {u"C:\\x"}, u"Failed to open C:\\x"},
      {u"%1 and %3", {u"A"}, u"A and <XXX>"},
      {u"100%% %x%2%", {u"a", u"b"}, u"100% b"},
      {u"%", {}, u""},
      {u"%9%0", {}, u"<XXX>"},
      {u"%1%1|%2", {u"", u"x"}, u"|x"},
      {u"Mesh %1 (%2 vertexs) doest not match Mesh %3 (%4 vertexs)", {u"Hull", u"12", u"HullUV", u"13"},
       u"Mesh Hull (12 vertexs) doest not match Mesh HullUV (13 vertexs)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(std::u16string(c.pattern)) << " with " << ::testing::PrintToString(c.params) << " gives "
                                      << ::testing::PrintToString(c.expected));
    std::vector<SStringParamInt> storage;
    for (const auto& p : c.params) storage.push_back(P(p));
    // The array points into storage, which must not grow after this line.
    CFastArray<const SStringParamInt*> params(u32(storage.size()));
    for (u32 i = 0; i < storage.size(); ++i) params[i] = &storage[i];
    // Starts non-empty to show that the destination is overwritten.
    CFastStringInt dest(u"old");
    FormatParams(dest, SStringParamInt(c.pattern), params);
    EXPECT_EQ(c.expected, Wide(dest));
    EXPECT_EQ(c.expected.size(), dest.GetLength());
    // The result is zero-terminated just after its length.
    EXPECT_EQ(0, dest.GetData()[dest.GetLength()]);
    // The same parameters with an 8-bit pattern.
    FormatParams(dest, SStringParam("<%1>"), params);  // 8-bit pattern
    EXPECT_EQ(c.params.empty() ? u"<<XXX>>" : u"<" + c.params[0] + u">", Wide(dest));
  }
}

TEST(FormatParams, DestinationMayBeAParameterOrThePattern) {
  CFastStringInt dest(u"abc");
  // The destination may be a parameter or the pattern itself: "abc" is read before dest is
  // rewritten.
  FormatParams(dest, u"[%1|%1]", dest);
  EXPECT_EQ(u"[abc|abc]", Wide(dest));
  dest = u"x%1";
  FormatParams(dest, dest, SStringParamInt(u"y"));
  EXPECT_EQ(u"xy", Wide(dest));
  FormatParams(dest, u"%1-%2-%3-%4", u"a", u"b", u"c", u"d");
  EXPECT_EQ(u"a-b-c-d", Wide(dest));
}

}  // namespace

// The one JSON writer of the reports: quotes, backslashes and control characters escaped, UTF-8
// kept as it is.
TEST(Json, StringsAreEscapedAsJsonWants) {
  const struct {
    std::string m_Text;
    std::string m_Json;
  } cases[] = {
      {"", "\"\""},
      {"Hull \"A\"", "\"Hull \\\"A\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"one\r\ntwo\tthree", "\"one\\r\\ntwo\\tthree\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"Sloop \xC3\xA9t\xC3\xA9", "\"Sloop \xC3\xA9t\xC3\xA9\""},
      {std::string("nul\0end", 7), "\"nul\\u0000end\""},
      // Bytes that are not UTF-8 (a name typed in a code page) are taken as Latin-1, as the
      // messages take them: the JSON stays UTF-8.
      {"\xC9ole 36", "\"\xC3\x89ole 36\""},
      {"G\xE9nois \"x\"", "\"G\xC3\xA9nois \\\"x\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.m_Text), c.m_Json) << c.m_Json;
}

TEST(StringConvert, Utf8IsValidatedWhole) {
  const struct {
    std::string m_Bytes;
    bool m_Valid;
  } cases[] = {
      {"", true},
      {"Sloop 36", true},
      {"\xC3\xA9t\xC3\xA9", true},
      {"\xF0\x9F\x9A\xA4", true},     // U+1F6A4
      {"\xE9t\xE9", false},            // Latin-1
      {"\xC3", false},                 // cut short
      {"\xC0\xAF", false},             // overlong
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\x80", false},                 // stray continuation byte
  };
  // The whole text must be valid: overlong forms, surrogate code points, values above U+10FFFF,
  // stray continuation bytes and cut-short sequences all fail, while the empty text passes.
  for (const auto& c : cases)
    EXPECT_EQ(IsValidUtf8(SStringParam(c.m_Bytes.data(), u32(c.m_Bytes.size()))), c.m_Valid) << c.m_Bytes;
}
