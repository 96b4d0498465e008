/*
 * Checks InspectObjectFile, which writes a description of an object file as text lines or as JSON
 * and returns false for a file it could not read to its end. WriteSample saves a holder with
 * header chunks, one inline leaf referred to twice, and a leaf of a file in a sibling folder
 * reached through the reference table. The text test finds the expected lines in order, with other
 * lines allowed between them. The JSON tests search for fragments and check bracket balance, and a
 * hand-built file shows the output stopping where reading fails.
 */
#include "object_files/ObjectFileInspect.h"

#include "object_files/ObjectFileTestKit.h"

using namespace kit;

KIT_IMPLEMENT_TEST_CLASSES();

namespace {

// The lines of text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    // A missing newline makes end npos, so substr takes the rest of the text and the loop stops; a
    // final newline adds no empty last line, and "a\nb\n" yields {"a", "b"}.
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

class InspectTest : public ObjectFileTest {
 protected:
  // Main.Ksx in A\B: header chunks, an inline leaf referred to twice, a leaf of A\C\Ref.Ksx.
  CSystemFid* WriteSample(u32 flags) {
    m_Start.MakeDir("GameData/A/B");
    m_Start.MakeDir("GameData/A/C");
    CMwNodRef<CTestLeaf> external = MwNew<CTestLeaf>();
    external->m_Value = 3;
    // The external leaf is saved first into A\C, so the holder's list refers to a node of another
    // file and the reference table lists two sibling folders.
    EXPECT_TRUE(SaveNodAs(u"Ref.Ksx", external.Get(), Folder(u"A\\C\\"), kSavePlain, kLoadAll, true));
    CMwNodRef<CTestHolder> holder = MwNew<CTestHolder>();
    holder->m_HeaderChunks = true;
    CMwNodRef<CTestLeaf> inline_ = MwNew<CTestLeaf>();
    inline_->m_Value = 42;
    inline_->m_Name = CMwId::FromName("Genoa");
    inline_->m_Text = "Jib";
    holder->m_A.Reset(inline_.Get());
    // The same leaf in both members is written inline once and then referred to as shared.
    holder->m_B.Reset(inline_.Get());
    holder->m_List.Add(external.Get());
    // m_List holds raw pointers that ~CTestHolder releases, so the list takes its own reference.
    external->AddRef();
    holder->m_Skippable = 5;
    EXPECT_TRUE(SaveNodAs(u"Main.Ksx", holder.Get(), Folder(u"A\\B\\"), flags, kLoadAll, true));
    CSystemFid* fid = holder->GetFid();
    return fid;
  }
};

}  // namespace

TEST_F(InspectTest, ShowsEveryPartOfAWrittenFile) {
  // Flags 2 is kSaveCompressed, which gives the letters BUCE.
  CSystemFid* fid = WriteSample(2);
  std::string out;
  ASSERT_TRUE(InspectObjectFile(*fid, SInspectOptions(), out)) << out;
  const std::vector<std::string> expected = {
      "Magic: KSX   Version: 6   Letters: BUCE (binary, body compressed, chunk set E)",
      "Class: 0x01F02000 CTestHolder",
      "Header chunks: 2 (29 bytes)",
      "  0x01F02000 CTestHolder  4 bytes light",
      "  0x01F02001 CTestHolder  5 bytes heavy",
      "Node slots: 3",
      "References: 1 (reference root 1 levels up)",
      "  Folders:",
      "    1 B\\",
      "    2 C\\",
      "  [slot 2] kind 1 \"Ref.Ksx\" in folder 2, its node",
      "Chunk stream:",
      "  node [slot 0] CTestHolder (0x01F02000)",
      "    chunk 0x01F02000 CTestHolder #0 flags 0x03",
      "      ReadWriteNodRef: slot 1 (inline)",
      "      node [slot 1] CTestLeaf (0x01F01000)",
      "        chunk 0x01F01000 CTestLeaf #0 flags 0x03",
      "          ReadWriteNat32: 42",
      "          ReadWriteMwId: [version 3] \"Genoa\"",
      "          ReadWriteString: \"Jib\"",
      "        end of chunks",
      "      ReadWriteNodRef: slot 1 (shared)",
      "      ReadWriteFidRef: null",
      "      ReadWriteNat32: 10",
      "      ReadWriteNat32: 1",
      "      ReadWriteNodRef: slot 2 (external)",
      "    chunk 0x01F02001 CTestHolder #1 flags 0x13",
      "      ReadWriteNat32: 5",
      "      ReadWriteMwId: Unassigned",
      "    end of chunks",
  };
  const std::vector<std::string> lines = Lines(out);
  size_t at = 0;
  // The search only moves forward, so other lines may sit between expected ones while their order
  // is still required; the loop stops at the first missing line instead of reporting every later
  // one.
  for (const std::string& line : expected) {
    while (at < lines.size() && lines[at] != line) ++at;
    EXPECT_LT(at, lines.size()) << "missing or out of order: " << line << "\n" << out;
    if (at == lines.size()) break;
  }
  // The chunk of the "E" set only, and nothing after the end marker.
  EXPECT_NE(out.find("        chunk 0x01F01002 CTestLeaf #2 flags 0x07\n          ReadWriteNat32: 0\n"),
            std::string::npos);
  // A file read to its end carries no failure marker.
  EXPECT_EQ(out.find("READING FAILED"), std::string::npos);
}

TEST_F(InspectTest, JsonNestsNodesInTheChunksThatHoldThem) {
  // Flags 0 is kSavePlain, which gives the letters BUUE.
  CSystemFid* fid = WriteSample(0);
  SInspectOptions options;
  options.m_Json = true;
  std::string out;
  ASSERT_TRUE(InspectObjectFile(*fid, options, out));
  EXPECT_NE(out.find("\"letters\":\"BUUE\""), std::string::npos);
  EXPECT_NE(out.find("{\"id\":\"0x01F02001\",\"class\":\"CTestHolder\",\"size\":5,\"heavy\":true}"), std::string::npos);
  EXPECT_NE(out.find("\"folders\":[{\"number\":1,\"depth\":0,\"name\":\"B\"},{\"number\":2,\"depth\":0,\"name\":\"C\"}]"),
            std::string::npos);
  EXPECT_NE(out.find("{\"ref\":1,\"kind\":\"inline\"},{\"node\":1,\"classId\":\"0x01F01000\",\"class\":\"CTestLeaf\","
                     "\"chunks\":[{\"chunk\":\"0x01F01000\""),
            std::string::npos);
  // Balanced brackets outside strings.
  int depth = 0;
  // Inside a string a backslash skips the next character, so an escaped quote does not end the
  // string and brackets inside names are not counted.
  bool inString = false;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    // The depth must never drop below zero and must end at zero.
    ASSERT_GE(depth, 0);
  }
  EXPECT_EQ(depth, 0);
}

TEST_F(InspectTest, ADamagedFileShowsWhereReadingStopped) {
  // Header chunk size 0, two node slots, no references, then the holder's first chunk, whose first
  // reference is slot 1 with class 0x01F0E000, a class the loader does not know, as the expected
  // message shows.
  const Bytes file = Cat({Head(6, "BUUE", CTestHolder::kClassId), Le32(0), Le32(2), Le32(0), Le32(CTestHolder::kClassId),
                          Le32(1), Le32(0x01F0E000)});
  WriteBytes("Broken.Ksx", file);
  std::string out;
  EXPECT_FALSE(InspectObjectFile(*DiskFid(u"Broken.Ksx"), SInspectOptions(), out));
  // The chunk being read when reading stopped is still printed.
  EXPECT_NE(out.find("    chunk 0x01F02000 CTestHolder #0 flags 0x03\n"), std::string::npos) << out;
  EXPECT_NE(out.find("READING FAILED"), std::string::npos);
  EXPECT_NE(out.find("Trying to use a class (0x01f0e000)"), std::string::npos);
}

// A file without references holds no ancestor level: the JSON does not make one up.
TEST_F(InspectTest, JsonOmitsTheAncestorLevelWithoutReferences) {
  m_Start.MakeDir("GameData/A/B");
  CMwNodRef<CTestLeaf> leaf = MwNew<CTestLeaf>();
  leaf->m_Value = 7;
  ASSERT_TRUE(SaveNodAs(u"Alone.Ksx", leaf.Get(), Folder(u"A\\B\\"), kSavePlain, kLoadAll, true));
  SInspectOptions options;
  options.m_Json = true;
  std::string out;
  ASSERT_TRUE(InspectObjectFile(*leaf->GetFid(), options, out));
  EXPECT_EQ(out.find("ancestorLevel"), std::string::npos) << out;
  // The references object is still written, with an empty folder list.
  EXPECT_NE(out.find("\"references\":{\"folders\":[]"), std::string::npos) << out;

  // With references it is there.
  out.clear();
  ASSERT_TRUE(InspectObjectFile(*WriteSample(0), options, out));
  // WriteSample refers from A\B to A\C, one level up to their common folder A.
  EXPECT_NE(out.find("\"ancestorLevel\":1"), std::string::npos) << out;
}
