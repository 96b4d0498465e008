#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object_model/MwId.h"

namespace {

class MwIdTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitIdTable(); }
};

TEST_F(MwIdTable, SetNameRules) {
  CMwId id;
  id.SetName("");
  EXPECT_EQ(id.m_Value, 0xFFFFFFFFu);
  id.SetName("Unassigned");
  EXPECT_EQ(id.m_Value, 0xFFFFFFFFu);
  id.SetName("unassigned");
  EXPECT_EQ(id.GetKind(), CMwId::kKindName);
  EXPECT_STREQ(id.GetNameText(), "unassigned");
}

TEST_F(MwIdTable, SameTextSameValueStoredOnce) {
  const u32 before = GetIdPoolSize();
  const u32 a = FindOrAddName("Hull");
  const u32 after = GetIdPoolSize();
  EXPECT_EQ(FindOrAddName("Hull"), a);
  EXPECT_EQ(GetIdPoolSize(), after);
  EXPECT_GT(after, before);
  EXPECT_STREQ(CMwId::FromName("Hull").GetNameText(), "Hull");
  // The first probe of table 0, worked out by hand: the hash of "Hull" is
  // ((0x48 * 16 + 0x75) * 16 + 0x6C) * 16 + 0x6C = 0x4FC2C = 326700, and 326700 % 10007 = 6476.
  EXPECT_EQ(a, 6476u);
}

TEST_F(MwIdTable, HashIsPjwOverSignedChars) {
  EXPECT_EQ(MwIdHash(""), 0u);
  EXPECT_EQ(MwIdHash("A"), 0x41u);
  EXPECT_EQ(MwIdHash("AB"), 0x41u * 16 + 0x42u);
  // A byte of 0xE9 counts as -23: 0xFFFFFFE9, whose top nibble is folded into bits 4 to 7.
  EXPECT_EQ(MwIdHash("\xE9"), 0x0FFFFF19u);
  // Long texts fold the top nibble back in and keep it clear.
  EXPECT_EQ(MwIdHash("abcdefghijklmnop") & 0xF0000000u, 0u);
}

TEST_F(MwIdTable, TextForms) {
  struct Case {
    u32 value;
    const char* text;
  } cases[] = {{5, "Id5"}, {0xFFFFFFFF, "Unassigned"}, {0xC0000000, "Unassigned"}, {0x3FFFFFFF, "Id1073741823"}};
  for (const Case& c : cases) {
    CFastString out;
    CMwId(c.value).ToString(out);
    EXPECT_STREQ(out.GetData(), c.text) << std::hex << c.value;
  }
  CMwId name = CMwId::FromName("MainSail");
  CFastStringInt wide;
  name.ToStringInt(wide);
  EXPECT_TRUE(wide == u"MainSail");
  // A name read from XML is UTF-8 and shown as written; one typed in a code page (a 3DS file's)
  // is not UTF-8 and is shown byte for byte.
  const struct {
    const char* m_Bytes;
    const char16_t* m_Shown;
  } texts[] = {{"G\xC3\xA9nois", u"G\u00E9nois"}, {"G\xE9nois", u"G\u00E9nois"}, {"\xC9ole 36", u"\u00C9ole 36"},
               {"\xEF\xBB\xBFSail", u"Sail"}, {"Sail\xC3", u"Sail\u00C3"}};
  for (const auto& t : texts) {
    CMwId::FromName(t.m_Bytes).ToStringInt(wide);
    EXPECT_EQ(std::u16string(wide.GetData(), wide.GetLength()), t.m_Shown) << t.m_Bytes;
  }
  // The second name space shares the pool.
  CMwId second(name.m_Value ^ 0xC0000000u);
  EXPECT_STREQ(second.GetNameText(), "MainSail");
}

TEST_F(MwIdTable, CollidingNamesSpillIntoNewTablesAndNeverBeyond32) {
  // Texts with equal hashes share one probe path: "Ab" and "B!" hash alike ('A'*16+'b' == 'B'*16+'!').
  // Build 5 * 32 + 1 texts on one probe path by padding with pairs that keep the hash.
  ASSERT_EQ(MwIdHash("Ab"), MwIdHash("B\x52"));
  std::vector<std::string> texts;
  auto P = [](const std::string& t) { return SStringParam(t.data(), u32(t.size())); };
  // Two-byte blocks "Ab" and "BR" hash alike; strings of 8 blocks give 256 distinct texts with one hash.
  for (u32 bits = 0; bits < 256 && texts.size() < 161; ++bits) {
    std::string s;
    for (int k = 0; k < 8; ++k) s += (bits >> k & 1) ? "BR" : "Ab";
    texts.push_back(s);
  }
  const u32 hash = MwIdHash(P(texts[0]));
  for (const auto& t : texts) ASSERT_EQ(MwIdHash(P(t)), hash);
  std::vector<u32> values;
  for (u32 i = 0; i < 160; ++i) {
    const u32 v = FindOrAddName(P(texts[i]));
    ASSERT_NE(v, CMwId::kTableFull) << i;
    EXPECT_LT(v >> 16, 32u);
    values.push_back(v);
  }
  EXPECT_EQ(GetIdTableCount(), 32u);
  EXPECT_EQ(FindOrAddName(P(texts[160])), CMwId::kTableFull);
  CMwId id;
  id.SetName(P(texts[160]));
  EXPECT_TRUE(id.IsUnassigned());
  // Names already stored are still found, with the value they were given, and read back.
  for (u32 i = 0; i < 160; ++i) {
    EXPECT_EQ(FindOrAddName(P(texts[i])), values[i]) << texts[i];
    EXPECT_EQ(CMwId::FromName(P(texts[i])).GetNameText(), texts[i]);
  }
}

}  // namespace
