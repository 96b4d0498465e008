#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object_model/FormatParams.h"
#include "object_model/MwFailure.h"
#include "text/ClassicI18n.h"

namespace {

std::u16string Str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"<null>"); }

TEST(ClassicI18n, EmptyDictionaryGivesTheKeyWithoutContext) {
  CClassicI18n& dict = CClassicI18n::Get();
  EXPECT_STREQ("xx", dict.GetLanguage());
  struct {
    const char16_t* key;
    const char16_t* shown;
  } cases[] = {
      {u"", u""},
      {u"|BoatImporter|Failed to open %1", u"Failed to open %1"},
      {u"Error", u"Error"},
      {u"|word", u"|word"},  // no second bar: the whole text
      {u"||x", u"x"},        // empty context
      {u"a|b|c", u"a|b|c"},  // a context only at the very start
  };
  for (const auto& c : cases) EXPECT_EQ(Str(c.shown), Str(GetText(c.key))) << "key " << ::testing::PrintToString(Str(c.key));

  struct {
    const char* text;
    const char* stripped;
  } narrow[] = {{"", ""}, {"|Ctx|shown", "shown"}, {"|word", ""}, {"||x", "x"}, {"plain|x|", "plain|x|"}};
  for (const auto& c : narrow) EXPECT_STREQ(c.stripped, StripContext(c.text)) << c.text;

  CFastStringInt dest;
  FormatMessage(dest, u"|BoatImporter|Failed to open %1", u"C:\\Work\\Info.txt");
  EXPECT_EQ(u"Failed to open C:\\Work\\Info.txt", std::u16string(dest.GetData(), dest.GetLength()));
  FormatMessage(dest, u"|BoatImporter|On sail %1, flat sail vertex count (%2) != normal sail vertex count (%3)",
                u"Main", u"10", u"12");
  EXPECT_EQ(u"On sail Main, flat sail vertex count (10) != normal sail vertex count (12)",
            std::u16string(dest.GetData(), dest.GetLength()));
  FormatMessage(dest, u"|BoatImporter|failed to create solid");
  EXPECT_EQ(u"failed to create solid", std::u16string(dest.GetData(), dest.GetLength()));
}

// A message shows the first characters of a long name or value and marks the cut, so that one
// line stays one line whatever the input held; shorter ones are shown whole.
TEST(ClassicI18n, LongValuesAreShortenedInMessages) {
  const std::u16string longest(kMessageValueMaxUnits, u'a');
  const std::u16string cut = std::u16string(kMessageValueMaxUnits - 1, u'b') + u"\u2026";
  // A pair of surrogates at the cut goes whole or not at all.
  std::u16string pairAtCut(kMessageValueMaxUnits - 2, u'c');
  pairAtCut += u"\U0001F6A2tail";
  const struct {
    std::u16string m_Value;
    std::u16string m_Shown;
  } cases[] = {
      {u"", u""},
      {longest, longest},
      {std::u16string(kMessageValueMaxUnits + 1, u'b'), cut},
      {std::u16string(100000, u'b'), cut},
      {pairAtCut, std::u16string(kMessageValueMaxUnits - 2, u'c') + u"\u2026"},
  };
  CFastStringInt dest;
  for (const auto& c : cases) {
    const CFastStringInt value(SStringParamInt(c.m_Value.data(), u32(c.m_Value.size())));
    FormatMessage(dest, u"|BoatImporter|%1 mesh not found", value);
    EXPECT_EQ(std::u16string(dest.GetData(), dest.GetLength()), c.m_Shown + u" mesh not found") << c.m_Value.size();
    // Every parameter, not only the first.
    FormatMessage(dest, u"|BoatImporter|Mesh %1 doest not match Mesh %2", u"Hull", value);
    EXPECT_EQ(std::u16string(dest.GetData(), dest.GetLength()), u"Mesh Hull doest not match Mesh " + c.m_Shown);
  }
  // A reason keeps up to four times as much.
  SMwFailure failure;
  const std::u16string reason(10000, u'r');
  failure.SetWithReason(u"failed", SStringParamInt(reason.data(), u32(reason.size())));
  EXPECT_EQ(std::u16string(failure.m_Message.GetData(), failure.m_Message.GetLength()),
            u"failed (" + std::u16string(4 * kMessageValueMaxUnits - 1, u'r') + u"\u2026)");
}

TEST(ClassicI18n, HashIsTheElfHashOverUnits) {
  struct {
    const char16_t* text;
    u32 hash;
  } cases[] = {{u"", 0}, {u"A", 0x41}, {u"Error", 0x4C9962}, {u"|BoatImporter|Failed to open %1", 0x4DD91}};
  for (const auto& c : cases) EXPECT_EQ(c.hash, CClassicI18n::Hash(c.text)) << ::testing::PrintToString(Str(c.text));
}

TEST(ClassicI18n, LoadedDictionary) {
  // Enough entries that probe sequences collide.
  std::vector<std::u16string> keys, texts;
  keys.push_back(u"|Ctx|Hello");
  texts.push_back(u"|Ctx|Bonjour");
  for (int i = 0; i < 200; ++i) {
    std::u16string n;
    for (char c : std::to_string(i)) n.push_back(char16_t(c));
    keys.push_back(u"key " + n);
    texts.push_back(u"text " + n);
  }
  std::vector<const char16_t*> k, t;
  for (size_t i = 0; i < keys.size(); ++i) k.push_back(keys[i].c_str()), t.push_back(texts[i].c_str());

  CClassicI18n dict;
  EXPECT_STREQ("xx", dict.GetLanguage());
  dict.Load(k.data(), t.data(), u32(k.size()), "fr");
  EXPECT_STREQ("fr", dict.GetLanguage());

  EXPECT_EQ(Str(u"Bonjour"), Str(dict.GetText(u"|Ctx|Hello")));  // translation's context stripped too
  EXPECT_EQ(Str(u"Nope"), Str(dict.GetText(u"|Ctx|Nope")));
  EXPECT_EQ(Str(u"Hello"), Str(dict.GetText(u"|Other|Hello")));  // the context is part of the key
  EXPECT_EQ(1u, dict.GetUsedCount());
  EXPECT_EQ(Str(u"Bonjour"), Str(dict.GetText(u"|Ctx|Hello")));
  EXPECT_EQ(1u, dict.GetUsedCount());  // the same key twice counts once
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_EQ(texts[i], Str(dict.GetText(keys[i].c_str())));
  EXPECT_EQ(u32(keys.size()), dict.GetUsedCount());
  EXPECT_EQ(-1, dict.Lookup(u"key 200"));

  dict.ClearDictionary();
  EXPECT_STREQ("xx", dict.GetLanguage());
  EXPECT_EQ(0u, dict.GetUsedCount());
  EXPECT_EQ(Str(u"Hello"), Str(dict.GetText(u"|Ctx|Hello")));
}

}  // namespace
