// Loads, saves and class ids go through the registered formats, object files among them.
#include "object_files/FileFormat.h"

#include "object_files/ObjectFileTestKit.h"
#include "object_model/StringConvert.h"
#include "streams/ClassicBuffer.h"

using namespace kit;

// Defines the kit's leaf, holder and empty classes for this program; the second test saves and
// reads a CTestLeaf through the object-file format.
KIT_IMPLEMENT_TEST_CLASSES();

namespace {

// The node of a ".note" file: its bytes.
class CTestNote : public CMwNod {
  // Its class id 0x01F0A000 is what NoteClassId answers and what the first test expects from
  // GetFidClassId.
  MW_DECLARE_CLASS(CTestNote, 0x01F0A000u)
 public:
  // Holds the file's bytes as read by LoadNote; SaveNote writes exactly these back.
  std::string m_Text;
};
MW_IMPLEMENT_CLASS(CTestNote, CMwNod);

// Counts each call of the three callbacks; SetUp zeroes them, so a test can tell which format
// served a load or save, and that a second load read nothing.
struct SNoteCalls {
  u32 m_Loads = 0;
  u32 m_Saves = 0;
  u32 m_ClassIds = 0;
} g_Calls;

// Reads the fid's content one byte at a time until Read stops returning 1; a fid with no loader or
// a buffer that will not open gives an empty string, which LoadNote treats like an empty file.
std::string ReadAll(CSystemFid& fid) {
  std::string text;
  CLoader* loader = fid.GetLoader();
  CClassicBuffer* buffer = loader ? loader->OpenBuffer(fid, CClassicBuffer::EMode_Read, false) : nullptr;
  if (!buffer) return text;
  char c;
  while (buffer->Read(&c, 1) == 1) text.push_back(c);
  loader->CloseBuffer(fid, buffer);
  return text;
}

// Answers the note class id without reading the file; the counter lets the test check that
// GetFidClassId asks the format once.
u32 NoteClassId(CSystemFid&, u32, CFastBuffer<CSystemFid*>*) {
  ++g_Calls.m_ClassIds;
  return CTestNote::kClassId;
}

CMwNodRef<CMwNod> LoadNote(CSystemFid& fid, u32, SMwFailure* failure) {
  ++g_Calls.m_Loads;
  std::string text = ReadAll(fid);
  // An empty text, whether from an empty file or an unreadable one, gives a null node and the
  // detail "empty note" when a failure record is passed.
  if (text.empty()) {
    if (failure) failure->m_Detail = "empty note";
    return {};
  }
  CMwNodRef<CTestNote> note = MwNew<CTestNote>();
  note->m_Text = std::move(text);
  return CMwNodRef<CMwNod>(note.Get());
}

bool SaveNote(CMwNod& nod, CSystemFid& fid, const SFileSave&, SMwFailure* failure) {
  ++g_Calls.m_Saves;
  // A node that is not a CTestNote is refused before any buffer is opened, so saving a leaf under
  // a .note name writes nothing; the call is still counted.
  if (!nod.IsKindOf(CTestNote::kClassId)) return false;
  CLoader* loader = fid.GetLoader();
  CClassicBuffer* buffer = loader ? loader->OpenBuffer(fid, CClassicBuffer::EMode_Write, true) : nullptr;
  const std::string& text = static_cast<CTestNote&>(nod).m_Text;
  // True only when every byte of the text was written.
  const bool wrote = buffer && buffer->Write(text.data(), u32(text.size())) == text.size();
  // The buffer is closed whenever it was opened, even after a short write; success needs both the
  // write and the close.
  if (buffer && loader->CloseBuffer(fid, buffer) && wrote) return true;
  SetWriteFailure(failure, fid);
  return false;
}

class FileFormatTest : public ObjectFileTest {
 protected:
  void SetUp() override {
    ObjectFileTest::SetUp();
    // g_Calls is global and outlives each test, so it is reset here.
    g_Calls = {};
    SFileFormat note;
    note.m_pName = "note";
    // Both extensions are listed; the second test expects "x.BIG.note" to match the first,
    // compound one, with case ignored, as "Hello.NOTE" also shows.
    note.m_Extensions = {u".big.note", u".note"};
    note.m_pReadClassId = &NoteClassId;
    note.m_pLoad = &LoadNote;
    note.m_pSave = &SaveNote;
    // Registered after the base SetUp has started the engine.
    RegisterFileFormat(note);
  }
};

TEST_F(FileFormatTest, ARegisteredFormatServesLoadSaveAndClassId) {
  m_Start.WriteFile("GameData/Hello.NOTE", "hello");
  CSystemFid* fid = DiskFid(u"Hello.NOTE");
  ASSERT_NE(fid, nullptr);
  EXPECT_EQ(GetFidClassId(*fid), CTestNote::kClassId);
  EXPECT_EQ(g_Calls.m_ClassIds, 1u);

  CMwNodRef<CMwNod> nod = LoadNod(fid);
  ASSERT_TRUE(nod);
  EXPECT_EQ(static_cast<CTestNote*>(nod.Get())->m_Text, "hello");
  EXPECT_EQ(nod->GetFid(), fid);
  // The node is the fid's: a second load does not read the file again.
  EXPECT_EQ(LoadNod(fid).Get(), nod.Get());
  EXPECT_EQ(g_Calls.m_Loads, 1u);

  static_cast<CTestNote*>(nod.Get())->m_Text = "changed";
  ASSERT_TRUE(SaveNodAs(u"Copy.note", nod.Get(), Home()));
  EXPECT_EQ(g_Calls.m_Saves, 1u);
  EXPECT_EQ(m_Start.ReadFile("GameData/Copy.note"), "changed");
}

TEST_F(FileFormatTest, ObjectFilesAreOneFormatAmongOthers) {
  const SFileFormat* leafFormat = FindFileFormat(u"Leaf.Ksx");
  ASSERT_NE(leafFormat, nullptr);
  EXPECT_STREQ(leafFormat->m_pName, "object file");
  // Compound extensions are served before their tails; names that are only an extension are not.
  u32 index = 99;
  // index starts at 99, a value no format has, so reading 0 shows FindFileFormat wrote the
  // compound extension's position.
  ASSERT_NE(FindFileFormat(u"x.BIG.note", &index), nullptr);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(FindFileFormat(u".note"), nullptr);

  CMwNodRef<CTestLeaf> leaf = MwNew<CTestLeaf>();
  leaf->m_Value = 9;
  ASSERT_TRUE(SaveNodAs(u"Leaf.Ksx", leaf.Get(), Home()));
  // Both counters stay zero: the object-file format, not the note one, saved and loaded the leaf.
  EXPECT_EQ(g_Calls.m_Saves, 0u);
  DetachNod(leaf.Get());
  CMwNodRef<CMwNod> read = LoadNod(DiskFid(u"Leaf.Ksx"));
  ASSERT_TRUE(read);
  EXPECT_EQ(static_cast<CTestLeaf*>(read.Get())->m_Value, 9u);
  EXPECT_EQ(g_Calls.m_Loads, 0u);
}

TEST_F(FileFormatTest, FailuresNameTheFile) {
  m_Start.WriteFile("GameData/Empty.note", "");
  m_Start.WriteFile("GameData/Data.unknown", "x");
  SMwFailure empty;
  EXPECT_FALSE(LoadNod(DiskFid(u"Empty.note"), kLoadAll, &empty));
  EXPECT_STREQ(empty.m_Detail.c_str(), "empty note");

  SMwFailure unknown;
  EXPECT_FALSE(LoadNod(DiskFid(u"Data.unknown"), kLoadAll, &unknown));
  CFastString message;
  ToUtf8(message, unknown.m_Message, false);
  EXPECT_STREQ(message.c_str(), "Data.unknown: no format is known for its name");
  // Reading only the header fails the same way for a name no format knows.
  EXPECT_FALSE(LoadHeader(DiskFid(u"Data.unknown")));

  // A leaf saved under a note's name is refused by the note format, and nothing is left behind.
  CMwNodRef<CTestLeaf> leaf = MwNew<CTestLeaf>();
  EXPECT_FALSE(SaveNodAs(u"Leaf.note", leaf.Get(), Home()));
  EXPECT_EQ(leaf->GetFid(), nullptr);
}

// The load modes and save flags are the values object files and their callers use: each bit once,
// the modes and the default as their combinations.
TEST(FileFlags, ValuesOfTheBitsAndTheirCombinations) {
  // Each row carries a name that the loop streams into the failure message, so a wrong value names
  // its flag; kLoadRawBody 3 is the header and references bits, kLoadAll 7 all three, and
  // kSaveDefault equals kSaveChunkSetR alone.
  const struct {
    const char* m_pName;
    u32 m_Value, m_Expected;
  } rows[] = {
      {"load header bit", kLoadBitHeader, 1},  {"load references bit", kLoadBitReferences, 2},
      {"load nodes bit", kLoadBitNodes, 4},    {"load header", kLoadHeader, 1},
      {"load raw body", kLoadRawBody, 3},      {"load all", kLoadAll, 7},
      {"save text", kSaveText, 1},             {"save compressed", kSaveCompressed, 2},
      {"save embed foreign", kSaveEmbedForeign, 4}, {"save chunk set R", kSaveChunkSetR, 8},
      {"save default", kSaveDefault, 8},
  };
  for (const auto& row : rows) EXPECT_EQ(row.m_Value, row.m_Expected) << row.m_pName;
}

}  // namespace
