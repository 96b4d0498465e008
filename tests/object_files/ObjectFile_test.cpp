/*
 * Checks object files byte by byte and by behaviour: nodes saved with SaveNod or SaveNodAs are
 * compared with layouts built from Head, Le32, Str and Cat, then read back, often in a restarted
 * engine so that nothing kept in memory answers. A version 6 file has 13 head bytes (magic,
 * version, four letters, class id), then the header chunk block with its size, the node slot
 * count, the reference table, and the chunk stream ending in kEnd. Other groups cover round trips,
 * the rules that refuse a save, hand-written files to accept or refuse, and the link between nodes
 * and fids.
 */
#include <random>

#include "object_files/MwRefBuffer.h"
#include "object_model/MwParam.h"
#include "platform/PlatformFiles.h"
#include "object_files/ObjectFileTestKit.h"

using namespace kit;

// Defines the kit's classes for this program; CTestPaths below is defined in this file only.
KIT_IMPLEMENT_TEST_CLASSES();

namespace {

// Names two files by path: the first one as a dependency.
class CTestPaths : public CMwNod {
  MW_DECLARE_CLASS(CTestPaths, 0x01F04000u)
 public:
  // The texture is written as a dependency and so also goes into the header chunk 0x01001000 that
  // LoadHeader reads back; the outside path is written without that flag.
  void ArchivePaths(CClassicArchive& a) {
    a.ReadWriteFidPath(m_pTexture, true);
    a.ReadWriteFidPath(m_pOutside, false);
  }
  CSystemFid* m_pTexture = nullptr;
  CSystemFid* m_pOutside = nullptr;
};

}  // namespace

MW_IMPLEMENT_CLASS(CTestPaths, CMwNod);
MW_CHUNKS_BEGIN(CTestPaths)
  MW_CHUNK(0x000, kMwChunkSaved, ArchivePaths),
MW_CHUNKS_END;

namespace {

constexpr u32 kLeaf = CTestLeaf::kClassId;
constexpr u32 kHolder = CTestHolder::kClassId;
// Written wherever a node or file reference is empty.
constexpr u32 kNull = 0xFFFFFFFFu;

// m_OnlyR and m_OnlyE get value + 1 and value + 2, so a read-back shows which chunk set was
// written: MakeLeaf(42) gives 43 in the R chunk and 44 in the E chunk.
CMwNodRef<CTestLeaf> MakeLeaf(u32 value, const char* name = "Jib", const char* text = "text") {
  CMwNodRef<CTestLeaf> leaf = MwNew<CTestLeaf>();
  leaf->m_Value = value;
  leaf->m_Name = CMwId::FromName(name);
  leaf->m_Text = text;
  leaf->m_OnlyR = value + 1;
  leaf->m_OnlyE = value + 2;
  return leaf;
}

// The chunk stream of a leaf written with chunk set "E" as the first identifier of its archive.
Bytes LeafStreamE(u32 value, const char* name, const char* text) {
  // Chunk 0 carries the value, the identifier version word 3 that precedes the archive's first
  // identifier, the name word 0x40000000 with the name, and the text; chunk kLeaf + 2 carries
  // value + 2; the R-only chunk kLeaf + 1 is absent.
  return Cat({Le32(kLeaf), Le32(value), Le32(3), Le32(0x40000000), Str(name), Str(text), Le32(kLeaf + 2),
              Le32(value + 2), Le32(kEnd)});
}

// The holder's chunks after its references: the empty list, the skippable chunk, the end.
Bytes HolderTail(bool idStateStarted) {
  // The skippable chunk holds m_Skippable 0 and the unassigned m_SkippableName as kNull; the
  // version word 3 comes first only when no identifier was written earlier in the archive, so the
  // content is 8 or 12 bytes.
  const Bytes skippable = idStateStarted ? Cat({Le32(0), Le32(kNull)}) : Cat({Le32(0), Le32(3), Le32(kNull)});
  // Format word 10 and count 0 for the empty list, then the skippable chunk's id, kPiks and its
  // byte size before its content.
  return Cat({Le32(10), Le32(0), Le32(kHolder + 1), Le32(kPiks), Le32(u32(skippable.size())), skippable, Le32(kEnd)});
}

// from + n must not pass the end of b.
Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// Files opened for writing and closed, and files renamed, since the counts were reset.
u32 FilesWrittenOrReplaced() {
  using Platform::EFileFault;
  // Zero after ResetFileFaults means no file was closed, renamed or written since.
  return Platform::GetFileOperationCount(EFileFault::Close) + Platform::GetFileOperationCount(EFileFault::Rename) +
         Platform::GetFileOperationCount(EFileFault::Write);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Layouts written by hand

TEST_F(ObjectFileTest, MinimalNodeFilePlainAndCompressed) {
  CMwNodRef<CTestEmpty> nod = MwNew<CTestEmpty>();
  CSystemFid* plain = Fid(u"Empty.Ksx");
  // Under kSaveDefault the fid's compressed flag chooses the body form, so it is cleared here for
  // a plain file; the default also picks chunk set R, hence BUUR.
  plain->m_Flags &= ~u32(CSystemFid::EFlags_Compressed);
  ASSERT_TRUE(SaveNod(nod.Get(), plain, kSaveDefault, kLoadAll, false));
  // No header chunks, one node slot, no references, and a chunk stream that is only kEnd because
  // CTestEmpty has no chunks.
  EXPECT_EQ(ReadBytes("Empty.Ksx"), Cat({Head(6, "BUUR", 0x01F03000), Le32(0), Le32(1), Le32(0), Le32(kEnd)}));

  CSystemFid* packed = Fid(u"Packed.Ksx");
  // The new fid for Packed.Ksx comes with the compressed flag set, so the same default save
  // compresses.
  ASSERT_TRUE(packed->m_Flags & CSystemFid::EFlags_Compressed);
  // Only the chunk stream is compressed: after the plain slot and reference counts, the 4 bytes of
  // kEnd are given as uncompressed size 4 and compressed size 8.
  ASSERT_TRUE(SaveNod(nod.Get(), packed, kSaveDefault, kLoadAll, false));
  // Four bytes of LZO1X-1: one literal run of 4 (17 + 4), the bytes, the end of stream.
  EXPECT_EQ(ReadBytes("Packed.Ksx"), Cat({Head(6, "BUCR", 0x01F03000), Le32(0), Le32(1), Le32(0), Le32(4), Le32(8),
                                          {0x15, 0x01, 0xDE, 0xCA, 0xFA, 0x11, 0x00, 0x00}}));
  // Read back by an engine that has never seen them, so that the bytes above are what is read.
  nod.Reset();
  m_Start.StopEngine();
  m_Start.StartEngine();
  for (const char16_t* name : {u"Empty.Ksx", u"Packed.Ksx"}) {
    CSystemFid* fid = DiskFid(name);
    ASSERT_NE(fid, nullptr);
    // The fresh fid carries no node until LoadNod reads one.
    EXPECT_EQ(fid->m_pNod, nullptr);
    CMwNodRef<CMwNod> back = LoadNod(fid);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetClassId(), CTestEmpty::kClassId);
    EXPECT_EQ(back->GetFid(), fid);
  }
  // A body that differs from the hand-written one by its end marker is refused.
  WriteBytes("Empty.Ksx", Cat({Head(6, "BUUR", 0x01F03000), Le32(0), Le32(1), Le32(0), Le32(kEnd ^ 1)}));
  // The engine is restarted again, so the changed file is read instead of a node kept from the
  // load before.
  m_Start.StopEngine();
  m_Start.StartEngine();
  EXPECT_FALSE(LoadNod(DiskFid(u"Empty.Ksx")));
}

// A list of node references: the format word 10, the count, then per element a slot number
// (the first time followed by the class and the inline node) or 0xFFFFFFFF for none.
TEST_F(ObjectFileTest, NodeReferenceListWrittenByHand) {
  CMwNodRef<CTestHolder> holder = MwNew<CTestHolder>();
  CMwNodRef<CTestLeaf> a = MakeLeaf(5), b = MakeLeaf(6);
  // The list gets a, an empty entry, a again and b; each element is a detached reference that
  // ~CTestHolder releases.
  for (CTestLeaf* element : {a.Get(), static_cast<CTestLeaf*>(nullptr), a.Get(), b.Get()})
    holder->m_List.Add(element ? CMwNodRef<CTestLeaf>(element).Detach() : nullptr);
  ASSERT_TRUE(SaveNodAs(u"List.Ksx", holder.Get(), Home(), kSavePlain, kLoadAll, true));
  // The second leaf's name is the archive's first name again: a back reference to it.
  const Bytes secondLeaf = Cat({Le32(kLeaf), Le32(6), Le32(0x40000001), Str("text"), Le32(kLeaf + 2), Le32(8),
                                Le32(kEnd)});
  // Three slots: the holder, a and b. m_A, m_B and m_pFile are empty; in the list, a's first use
  // gives slot 1 with its class and inline stream, its second use slot 1 alone, and b slot 2 with
  // its class. b's chunk lacks the version word 3 and the name string, since its name repeats the
  // first one.
  const Bytes expected =
      Cat({Head(6, "BUUE", kHolder), Le32(0), Le32(3), Le32(0), Le32(kHolder), Le32(kNull), Le32(kNull),
           Le32(kNull),
           // the list
           Le32(10), Le32(4), Le32(1), Le32(kLeaf), LeafStreamE(5, "Jib", "text"), Le32(kNull), Le32(1), Le32(2),
           Le32(kLeaf), secondLeaf,
           // the skippable chunk, the end
           Le32(kHolder + 1), Le32(kPiks), Le32(8), Le32(0), Le32(kNull), Le32(kEnd)});
  EXPECT_EQ(ReadBytes("List.Ksx"), expected);

  // The same bytes read by an engine that has never seen the nodes.
  holder.Reset();
  a.Reset();
  b.Reset();
  m_Start.StopEngine();
  m_Start.StartEngine();
  CMwNodRef<CMwNod> back = LoadNod(DiskFid(u"List.Ksx"));
  ASSERT_TRUE(back);
  const auto& list = static_cast<CTestHolder*>(back.Get())->m_List;
  ASSERT_EQ(list.GetCount(), 4u);
  ASSERT_NE(list[0], nullptr);
  EXPECT_EQ(list[1], nullptr);
  // The repeated slot gives the one node, not a copy.
  EXPECT_EQ(list[2], list[0]);
  ASSERT_NE(list[3], nullptr);
  EXPECT_EQ(static_cast<CTestLeaf*>(list[0])->m_Value, 5u);
  EXPECT_EQ(static_cast<CTestLeaf*>(list[3])->m_Value, 6u);
}

// The text form: magic, version and letters raw, every other field a line; chunk ids and the
// class id in hexadecimal, numbers in decimal, identifiers as in the text archive.
TEST_F(ObjectFileTest, TextFormWrittenByHand) {
  CMwNodRef<CTestLeaf> leaf = MakeLeaf(42, "Jib", "a|b");
  ASSERT_TRUE(SaveNodAs(u"Leaf.Ksx", leaf.Get(), Home(), kSaveText, kLoadAll, true));
  // After the raw head come the header chunk size 0, one slot and no references; chunk ids print
  // as lowercase hex without leading zeros, the pipe in "a|b" is doubled, and 44 is m_OnlyE of
  // MakeLeaf(42).
  const std::string body = "1f01000\r\n0\r\n1\r\n0\r\n"
                           "1f01000\r\n42\r\n3\r\n40000000\r\nJib\r\na||b\r\n"
                           "1f01002\r\n44\r\nfacade01\r\n";
  // {6, 0} is version 6 as two little-endian bytes.
  EXPECT_EQ(ReadBytes("Leaf.Ksx"), Cat({Text("KSX"), {6, 0}, Text("TUUE"), Text(body.c_str())}));

  leaf.Reset();
  m_Start.StopEngine();
  m_Start.StartEngine();
  CMwNodRef<CMwNod> back = LoadNod(DiskFid(u"Leaf.Ksx"));
  ASSERT_TRUE(back);
  auto* read = static_cast<CTestLeaf*>(back.Get());
  EXPECT_EQ(read->m_Value, 42u);
  EXPECT_EQ(read->m_Name, CMwId::FromName("Jib"));
  EXPECT_TRUE(read->m_Text == "a|b");
  EXPECT_EQ(read->m_OnlyE, 44u);
  // The R-only chunk is absent from a chunk set E file, so m_OnlyR keeps its default.
  EXPECT_EQ(read->m_OnlyR, 0u);
}

TEST_F(ObjectFileTest, TwoReferencesToOneNodeGiveOneInlineCopy) {
  CMwNodRef<CTestHolder> holder = MwNew<CTestHolder>();
  CMwNodRef<CTestLeaf> leaf = MakeLeaf(5);
  holder->m_A.Reset(leaf.Get());
  holder->m_B.Reset(leaf.Get());
  ASSERT_TRUE(SaveNodAs(u"Twice.Ksx", holder.Get(), Home(), kSavePlain, kLoadAll, true));
  // Two slots: m_A brings slot 1 with its class and inline stream, m_B refers to slot 1 alone,
  // m_pFile is empty, and the leaf's name has already started the identifier state, so the tail
  // has no version word.
  const Bytes expected = Cat({Head(6, "BUUE", kHolder), Le32(0), Le32(2), Le32(0), Le32(kHolder), Le32(1),
                              Le32(kLeaf), LeafStreamE(5, "Jib", "text"), Le32(1), Le32(kNull), HolderTail(true)});
  EXPECT_EQ(ReadBytes("Twice.Ksx"), expected);

  CSystemFid* fid = holder->GetFid();
  holder.Reset();
  leaf.Reset();
  // Dropping the last references unlinks the node while the fid stays.
  EXPECT_EQ(fid->m_pNod, nullptr);
  CMwNodRef<CMwNod> back = LoadNod(fid);
  ASSERT_TRUE(back);
  auto* read = static_cast<CTestHolder*>(back.Get());
  ASSERT_NE(read->m_A.Get(), nullptr);
  EXPECT_EQ(read->m_A.Get(), read->m_B.Get());
  EXPECT_EQ(static_cast<CTestLeaf*>(read->m_A.Get())->m_Value, 5u);
  // Both members hold the one node read back, hence two references.
  EXPECT_EQ(read->m_A->GetRefCount(), 2u);
}

TEST_F(ObjectFileTest, ReferenceTableInTheSameFolder) {
  m_Start.MakeDir("GameData/B");
  CSystemFids* b = Folder(u"B\\");
  CMwNodRef<CTestLeaf> leaf = MakeLeaf(1);
  ASSERT_TRUE(SaveNodAs(u"Ref.Ksx", leaf.Get(), b, kSavePlain, kLoadAll, true));
  CMwNodRef<CTestHolder> holder = MwNew<CTestHolder>();
  holder->m_A.Reset(leaf.Get());
  ASSERT_TRUE(SaveNodAs(u"Main.Ksx", holder.Get(), b, kSavePlain, kLoadAll, true));
  // One entry in the file's own folder: no ancestor level, no folders, folder index 0. The
  // holder's chunk gives m_A only slot 1, with no inline stream, and the tail carries the version
  // word because this archive wrote no identifier before.
  const Bytes expected = Cat({Head(6, "BUUE", kHolder), Le32(0), Le32(2),
                              // N, L, F, then kind, name, node index, use file, folder index
                              Le32(1), Le32(0), Le32(0), Le32(1), Str("Ref.Ksx"), Le32(1), Le32(0), Le32(0),
                              Le32(kHolder), Le32(1), Le32(kNull), Le32(kNull), HolderTail(false)});
  EXPECT_EQ(ReadBytes("B/Main.Ksx"), expected);
}

TEST_F(ObjectFileTest, ReferenceTableAcrossSiblingFoldersResolvesOnReading) {
  m_Start.MakeDir("GameData/A/B");
  m_Start.MakeDir("GameData/A/C");
  CSystemFids* c = Folder(u"A\\C\\");
  CSystemFids* b = Folder(u"A\\B\\");
  CMwNodRef<CTestLeaf> leaf = MakeLeaf(9, "Main sail", "sail");
  ASSERT_TRUE(SaveNodAs(u"Ref.Ksx", leaf.Get(), c, kSavePlain, kLoadAll, true));
  CMwNodRef<CTestHolder> holder = MwNew<CTestHolder>();
  holder->m_A.Reset(leaf.Get());
  ASSERT_TRUE(SaveNodAs(u"Main.Ksx", holder.Get(), b, kSavePlain, kLoadAll, true));
  // One reference, one level up from A\B to A, two folders B and C with no subfolders each, then
  // Ref.Ksx in slot 1 and folder 2, which is C: folders are numbered from 1.
  const Bytes table = Cat({Le32(1), Le32(1), Le32(2), Str("B"), Le32(0), Str("C"), Le32(0), Le32(1), Str("Ref.Ksx"),
                           Le32(1), Le32(0), Le32(2)});
  const Bytes file = ReadBytes("A/B/Main.Ksx");
  // Offset 21 lies after the 13 head bytes, the header chunk size and the slot count.
  ASSERT_GE(file.size(), 21 + table.size());
  EXPECT_EQ(Slice(file, 21, table.size()), table);

  // Read back in a fresh engine: the referenced file is found through the table and loaded first.
  holder.Reset();
  leaf.Reset();
  m_Start.StopEngine();
  m_Start.StartEngine();
  CMwNodRef<CMwNod> back = LoadNod(DiskFid(u"A\\B\\Main.Ksx"));
  ASSERT_TRUE(back);
  auto* read = static_cast<CTestHolder*>(back.Get());
  ASSERT_NE(read->m_A.Get(), nullptr);
  ASSERT_TRUE(read->m_A->IsKindOf(kLeaf));
  auto* readLeaf = static_cast<CTestLeaf*>(read->m_A.Get());
  EXPECT_EQ(readLeaf->m_Value, 9u);
  EXPECT_EQ(readLeaf->m_Name, CMwId::FromName("Main sail"));
  ASSERT_NE(readLeaf->GetFid(), nullptr);
  // The leaf's fid is the one in A\C, reached through the table.
  EXPECT_EQ(readLeaf->GetFid()->m_pParent, FindFids(Home(), u"A\\C\\", false, false));
}

TEST_F(ObjectFileTest, BuiltinResourcesAndFileReferences) {
  CSystemFid* builtin = Engine()->GetBuiltinFid(2);
  ASSERT_NE(builtin, nullptr);
  CMwNodRef<CTestLeaf> leaf = MakeLeaf(3);
  // The leaf is linked to built-in fid 2, so the holder must refer to it through the reference
  // table.
  AttachNod(builtin, leaf.Get());
  CSystemFid* data = Fid(u"Sub\\Data.bin");
  CMwNodRef<CTestHolder> holder = MwNew<CTestHolder>();
  holder->m_A.Reset(leaf.Get());
  holder->m_pFile = data;
  ASSERT_TRUE(SaveNodAs(u"Uses.Ksx", holder.Get(), Home(), kSavePlain, kLoadAll, true));
  // Two references, no ancestor level and one folder Sub without subfolders; the built-in entry is
  // kind 5 with number 2, the number given to GetBuiltinFid, and the file entry is kind 1 in slot
  // 2 and folder 1.
  const Bytes table = Cat({Le32(2), Le32(0), Le32(1), Str("Sub"), Le32(0),
                           Le32(5), Le32(2), Le32(1), Le32(0),                             // built-in: index, no folder
                           Le32(1), Str("Data.bin"), Le32(2), Le32(1), Le32(1)});          // the file entry itself
  const Bytes file = ReadBytes("Uses.Ksx");
  // No header chunks and three slots: the holder, the built-in leaf and the file.
  EXPECT_EQ(Slice(file, 13, 8), Cat({Le32(0), Le32(3)}));
  EXPECT_EQ(Slice(file, 21, table.size()), table);

  CSystemFid* fid = holder->GetFid();
  holder.Reset();
  CMwNodRef<CMwNod> back = LoadNod(fid);
  ASSERT_TRUE(back);
  auto* read = static_cast<CTestHolder*>(back.Get());
  // The reference resolves to the node still attached to the built-in fid, not to a copy.
  EXPECT_EQ(read->m_A.Get(), leaf.Get());
  EXPECT_EQ(read->m_pFile, data);
}

TEST_F(ObjectFileTest, HeaderChunksLightKeptHeavyReadFromTheFile) {
  CMwNodRef<CTestHolder> holder = MwNew<CTestHolder>();
  holder->m_HeaderChunks = true;
  ASSERT_TRUE(SaveNodAs(u"Head.Ksx", holder.Get(), Home(), kSavePlain, kLoadAll, true));
  // The size 29 counts the chunk count, two id and size pairs and 9 content bytes. The light
  // chunk's size is plain 4, the heavy one's is 5 with the top bit set. The third chunk wrote
  // nothing and is left out, so the count is 2; 0xAABBCCDD is stored little-endian.
  const Bytes block = Cat({Le32(29), Le32(2), Le32(kHolder), Le32(4), Le32(kHolder + 1), Le32(0x80000005),
                           {0xDD, 0xCC, 0xBB, 0xAA}, Text("heavy")});
  const Bytes file = ReadBytes("Head.Ksx");
  EXPECT_EQ(Slice(file, 13, block.size()), block);

  CSystemFid* fid = holder->GetFid();
  // The first pass reads the header chunks kept from saving; the second drops them and reads the
  // header from the file again.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      fid->DropHeaderChunks();
      EXPECT_TRUE(LoadHeader(fid));
      EXPECT_EQ(fid->m_ClassId, kHolder);
    }
    CClassicArchive* light = GetHeaderChunk(fid, kHolder);
    ASSERT_NE(light, nullptr);
    u32 v = 0;
    light->ReadWriteNat32(v);
    EXPECT_EQ(v, 0xAABBCCDDu);
    CClassicArchive* heavy = GetHeaderChunk(fid, kHolder + 1);
    ASSERT_NE(heavy, nullptr);
    char text[6] = {};
    heavy->ReadWriteData(text, 5);
    EXPECT_STREQ(text, "heavy");
    EXPECT_EQ(GetHeaderChunk(fid, kHolder + 2), nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// Round trips

TEST_F(ObjectFileTest, RoundTripsThroughEveryBodyFormAndChunkSet) {
  // The letters follow the flags: text or binary, compressed or not, and chunk set E or R.
  struct SCase {
    u32 m_Flags;
    const char* m_pLetters;
  } cases[] = {{kSavePlain, "BUUE"},
               {kSaveCompressed, "BUCE"},
               {kSaveChunkSetR | kSaveCompressed, "BUCR"},
               {kSaveText | kSaveChunkSetR, "TUUR"},
               {kSaveText | kSaveCompressed, "TUCE"}};
  int n = 0;
  for (const SCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "save flags 0x" << std::hex << c.m_Flags << ": \"" << c.m_pLetters << "\"");
    // n is incremented here, so the first case saves Trip0 with a leaf of value 41.
    const std::u16string name = u"Trip" + std::u16string(1, char16_t(u'0' + n++)) + u".Ksx";
    CMwNodRef<CTestHolder> holder = MwNew<CTestHolder>();
    // The text holds a pipe and a line break, which the text form must carry through.
    CMwNodRef<CTestLeaf> leaf = MakeLeaf(40 + n, "Genoa", "a|b\r\nc");
    holder->m_A.Reset(leaf.Get());
    holder->m_List.Add(MakeLeaf(7, "Genoa").Detach());
    holder->m_List.Add(nullptr);
    holder->m_Skippable = 77;
    holder->m_SkippableName = CMwId::FromName("Genoa");
    ASSERT_TRUE(SaveNodAs(SStringParamInt(name.data(), u32(name.size())), holder.Get(), Home(), c.m_Flags, kLoadAll, true));
    CSystemFid* fid = holder->GetFid();
    holder.Reset();
    leaf.Reset();
    const Bytes file = FromString(m_Start.ReadFile("GameData/" + std::string(name.begin(), name.end())));
    ASSERT_GE(file.size(), 9u);
    EXPECT_EQ(Slice(file, 5, 4), Text(c.m_pLetters));

    CMwNodRef<CMwNod> back = LoadNod(fid);
    ASSERT_TRUE(back) << c.m_Flags;
    auto* read = static_cast<CTestHolder*>(back.Get());
    ASSERT_NE(read->m_A.Get(), nullptr);
    auto* readLeaf = static_cast<CTestLeaf*>(read->m_A.Get());
    EXPECT_EQ(readLeaf->m_Value, u32(40 + n));
    EXPECT_TRUE(readLeaf->m_Text == "a|b\r\nc");
    const bool setR = (c.m_Flags & kSaveChunkSetR) != 0;
    // Only one of the two set-specific chunks is written: 41 + n is value + 1 from the R chunk, 42
    // + n is value + 2 from the E chunk.
    EXPECT_EQ(readLeaf->m_OnlyR, setR ? u32(41 + n) : 0u);
    EXPECT_EQ(readLeaf->m_OnlyE, setR ? 0u : u32(42 + n));
    // OnArchiveLoaded ran once for the loaded leaf.
    EXPECT_EQ(readLeaf->m_Loaded, 1u);
    ASSERT_EQ(read->m_List.GetCount(), 2u);
    ASSERT_NE(read->m_List[0], nullptr);
    EXPECT_EQ(static_cast<CTestLeaf*>(read->m_List[0])->m_Name, CMwId::FromName("Genoa"));
    EXPECT_EQ(read->m_List[1], nullptr);
    EXPECT_EQ(read->m_Skippable, 77u);
    EXPECT_EQ(read->m_SkippableName, CMwId::FromName("Genoa"));
    EXPECT_EQ(fid->m_ClassId, kHolder);
    // The fid's text flag follows the save flag the file was written with.
    EXPECT_EQ((fid->m_Flags & CSystemFid::EFlags_Text) != 0, (c.m_Flags & kSaveText) != 0);
  }
}

TEST_F(ObjectFileTest, RefBufferRoundTrip) {
  CMwNodRef<CMwRefBuffer> list = MwNew<CMwRefBuffer>();
  CMwNodRef<CTestLeaf> a = MakeLeaf(1);
  list->Add(a.Get());
  // The temporary reference from MakeLeaf ends here, leaving the list to keep this leaf.
  list->Add(MakeLeaf(2).Get());
  list->Add(a.Get());
  EXPECT_EQ(list->GetCount(), 3u);
  ASSERT_TRUE(SaveNodAs(u"List.Ksx", list.Get(), Home(), kSavePlain, kLoadAll, true));
  CSystemFid* fid = list->GetFid();
  list.Reset();
  a.Reset();
  CMwNodRef<CMwNod> back = LoadNod(fid);
  ASSERT_TRUE(back && back->IsKindOf(CMwRefBuffer::kClassId));
  auto* read = static_cast<CMwRefBuffer*>(back.Get());
  ASSERT_EQ(read->GetCount(), 3u);
  EXPECT_EQ(read->Get(0), read->Get(2));
  EXPECT_EQ(static_cast<CTestLeaf*>(read->Get(1))->m_Value, 2u);
  // The node in the first and third entries is counted once per entry.
  EXPECT_EQ(read->Get(0)->GetRefCount(), 2u);
  read->RemoveAt(0);
  // After removing entry 0 the list holds the second leaf and a, so a is held by one entry.
  EXPECT_EQ(read->Get(1)->GetRefCount(), 1u);
}

TEST_F(ObjectFileTest, SameSerialisationComparesImages) {
  CMwNodRef<CTestLeaf> a = MakeLeaf(1), b = MakeLeaf(1), c = MakeLeaf(2);
  bool equal = false;
  // The result says whether the comparison could be made; equal carries the answer.
  ASSERT_TRUE(SameSerialisation(a.Get(), b.Get(), equal));
  EXPECT_TRUE(equal);
  ASSERT_TRUE(SameSerialisation(a.Get(), c.Get(), equal));
  EXPECT_FALSE(equal);
}

// ---------------------------------------------------------------------------------------------
// Saving rules

TEST_F(ObjectFileTest, CompareFirstWritesOnlyChangedImages) {
  CMwNodRef<CTestLeaf> leaf = MakeLeaf(1);
  ASSERT_TRUE(SaveNodAs(u"Same.Ksx", leaf.Get(), Home(), kSaveDefault, kLoadAll, true));
  CSystemFid* fid = leaf->GetFid();
  // Zeroes the platform's file operation counts before the second save.
  Platform::ResetFileFaults();
  {
    CLogCapture log;
    ASSERT_TRUE(SaveNod(leaf.Get(), fid, kSaveDefault, kLoadAll, true));
    EXPECT_NE(log.m_Text.find("no change detected to"), std::string::npos);
  }
  EXPECT_EQ(FilesWrittenOrReplaced(), 0u);  // neither rewritten nor replaced
  u32 changed = 7;
  // Given a place for the result, SaveNod only reports whether the image changed, as 0 or 1, and
  // writes nothing; starting from 7 shows the value is overwritten.
  ASSERT_TRUE(SaveNod(leaf.Get(), fid, kSaveDefault, kLoadAll, true, &changed));
  EXPECT_EQ(changed, 0u);

  const Bytes before = ReadBytes("Same.Ksx");
  leaf->m_Value = 2;
  ASSERT_TRUE(SaveNod(leaf.Get(), fid, kSaveDefault, kLoadAll, true, &changed));
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(ReadBytes("Same.Ksx"), before);  // a dry run writes nothing
  ASSERT_TRUE(SaveNod(leaf.Get(), fid, kSaveDefault, kLoadAll, true));
  EXPECT_NE(ReadBytes("Same.Ksx"), before);
}

TEST_F(ObjectFileTest, AFailedSaveKeepsTheOldFileAndDropsANewEntry) {
  CMwNodRef<CTestLeaf> leaf = MakeLeaf(1);
  ASSERT_TRUE(SaveNodAs(u"Keep.Ksx", leaf.Get(), Home(), kSaveDefault, kLoadAll, true));
  const Bytes before = ReadBytes("Keep.Ksx");

  // A node of the temporary drive cannot be referred to from a file of the data drive.
  CMwNodRef<CTestLeaf> fake = MakeLeaf(2);
  // The fake fid puts this leaf on the temporary drive, which a data-drive file cannot refer to.
  Engine()->CreateFakeFid(fake.Get(), u"Fake.Ksx");
  CMwNodRef<CTestHolder> holder = MwNew<CTestHolder>();
  holder->m_A.Reset(fake.Get());
  for (bool compareFirst : {true, false}) {
    CSystemFid* keep = DiskFid(u"Keep.Ksx");
    // Each pass links the holder again, since the failed save before undid the link.
    AttachNod(keep, holder.Get());
    EXPECT_FALSE(SaveNod(holder.Get(), keep, kSaveDefault, kLoadAll, compareFirst));
    EXPECT_EQ(ReadBytes("Keep.Ksx"), before);
    EXPECT_EQ(holder->GetFid(), nullptr);  // the failed save undid the link
  }
  EXPECT_FALSE(SaveNodAs(u"New.Ksx", holder.Get(), Home(), kSaveDefault, kLoadAll, true));
  // The entry added for New.Ksx is removed again, and no file is left on disk.
  EXPECT_EQ(Home()->FindLeaf(u"New.Ksx"), nullptr);
  EXPECT_FALSE(m_Start.Exists("GameData/New.Ksx"));
}

TEST_F(ObjectFileTest, ResourceDriveRules) {
  m_Start.MakeDir("Resource/Media");
  CSystemFids* resource = FindOrAddFids(Engine()->GetDrive(ESystemDrive_Resource), u"Media\\");
  CMwNodRef<CTestLeaf> inResource = MakeLeaf(1);
  ASSERT_TRUE(SaveNodAs(u"Local.Ksx", inResource.Get(), resource, kSaveDefault, kLoadAll, true));
  CMwNodRef<CTestHolder> holder = MwNew<CTestHolder>();
  holder->m_A.Reset(inResource.Get());
  CLogCapture log;
  // A data-drive file may not refer to a node saved on the resource drive.
  EXPECT_FALSE(SaveNodAs(u"UsesResource.Ksx", holder.Get(), Home(), kSaveDefault, kLoadAll, true));
  EXPECT_NE(log.m_Text.find("Cannot save a reference to resource-local <"), std::string::npos);

  CMwNodRef<CTestLeaf> local = MakeLeaf(2);
  ASSERT_TRUE(SaveNodAs(u"Data.Ksx", local.Get(), Home(), kSaveDefault, kLoadAll, true));
  holder->m_A.Reset(local.Get());
  // The reverse fails too: a resource file may not refer to a data-drive node, while a resource
  // file may refer to another resource node.
  EXPECT_FALSE(SaveNodAs(u"UsesLocal.Ksx", holder.Get(), resource, kSaveDefault, kLoadAll, true));
  EXPECT_NE(log.m_Text.find("Cannot save a reference to local <"), std::string::npos);
  holder->m_A.Reset(inResource.Get());
  EXPECT_TRUE(SaveNodAs(u"UsesResource.Ksx", holder.Get(), resource, kSaveDefault, kLoadAll, true));
}

TEST_F(ObjectFileTest, ForeignNodesAreEmbeddedOnlyWhenAsked) {
  CMwNodRef<CTestLeaf> leaf = MakeLeaf(4);
  ASSERT_TRUE(SaveNodAs(u"Foreign.Ksx", leaf.Get(), Home(), kSavePlain, kLoadAll, true));
  CMwNodRef<CTestHolder> holder = MwNew<CTestHolder>();
  holder->m_A.Reset(leaf.Get());
  ASSERT_TRUE(SaveNodAs(u"Embeds.Ksx", holder.Get(), Home(), kSaveEmbedForeign, kLoadAll, true));
  const Bytes file = ReadBytes("Embeds.Ksx");
  // Two slots and no references: the foreign leaf is not listed in a reference table.
  EXPECT_EQ(Slice(file, 17, 16), Cat({Le32(2), Le32(0), Le32(kHolder), Le32(1)}));
  EXPECT_EQ(Slice(file, 33, 4), Le32(kLeaf));  // inline
}

// ---------------------------------------------------------------------------------------------
// Reading files written by hand

TEST_F(ObjectFileTest, VersionsAndMagic) {
  // A leaf stream with chunk 0 only and the version word 3, read the same by each accepted
  // version.
  const Bytes leafV3 = Cat({Le32(kLeaf), Le32(6), Le32(3), Le32(0x40000000), Str("Old"), Str("t"), Le32(kEnd)});
  // Versions 3 to 5 have no header chunk block and version 3 only three letters; versions 0 to 2
  // and 7 are refused, as are a wrong magic and a class id the loader does not know; the magic
  // case keeps the rest of a valid head.
  struct SCase {
    const char* m_pName;
    Bytes m_Bytes;
    bool m_Loads;
  } cases[] = {
      {"v3.Ksx", Cat({Head(3, "BUU", kLeaf), Le32(1), Le32(0), leafV3}), true},
      {"v4.Ksx", Cat({Head(4, "BUUE", kLeaf), Le32(1), Le32(0), leafV3}), true},
      {"v5.Ksx", Cat({Head(5, "BUUE", kLeaf), Le32(1), Le32(0), leafV3}), true},
      {"v2.Ksx", Cat({Head(2, "BUU", kLeaf), Le32(1), Le32(0), leafV3}), false},
      {"v1.Ksx", Cat({Head(1, "BUU", kLeaf), Le32(1), Le32(0), leafV3}), false},
      {"v0.Ksx", Cat({Head(0, "BUUE", kLeaf), Le32(1), Le32(0), leafV3}), false},
      {"v7.Ksx", Cat({Head(7, "BUUE", kLeaf), Le32(0), Le32(1), Le32(0), leafV3}), false},
      {"magic.Ksx", Cat({Text("KSY"), Slice(Head(6, "BUUE", kLeaf), 3, 10), Le32(0), Le32(1), Le32(0), leafV3}), false},
      {"class.Ksx", Cat({Head(6, "BUUE", 0x01F0E000), Le32(0), Le32(1), Le32(0), Le32(kEnd)}), false},
  };
  // Every file exists before the first load, since DiskFid finds fids on disk.
  for (const SCase& c : cases) WriteBytes(c.m_pName, c.m_Bytes);
  for (const SCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.m_pName << (c.m_Loads ? " loads: " : " is refused: ") << ::testing::PrintToString(c.m_Bytes));
    CLogCapture log;
    const std::string name = c.m_pName;
    CMwNodRef<CMwNod> nod = LoadNod(DiskFid(std::u16string(name.begin(), name.end()).c_str()));
    EXPECT_EQ(bool(nod), c.m_Loads);
    if (nod) {
      EXPECT_EQ(static_cast<CTestLeaf*>(nod.Get())->m_Value, 6u);
    }
    if (name == "v2.Ksx") {
      EXPECT_NE(log.m_Text.find("between the August 21 2000 and the August 25 2000"), std::string::npos);
    }
    if (name == "class.Ksx") {
      EXPECT_NE(log.m_Text.find("Trying to use a class (0x01f0e000)"), std::string::npos);
    }
  }
}

TEST_F(ObjectFileTest, SkippableChunksAndUnknownChunks) {
  // Version 6, no header chunks, one slot, no references.
  const Bytes head = Cat({Head(6, "BUUE", kLeaf), Le32(0), Le32(1), Le32(0)});
  const Bytes known = Cat({Le32(kLeaf), Le32(8), Le32(3), Le32(0x40000000), Str("N"), Str("t")});
  // Skip.Ksx puts an unknown chunk marked with kPiks and its size 3 before the leaf's chunk;
  // Stop.Ksx has the same chunk without kPiks.
  WriteBytes("Skip.Ksx", Cat({head, Le32(0x01F0F000), Le32(kPiks), Le32(3), {1, 2, 3}, known, Le32(kEnd)}));
  WriteBytes("Stop.Ksx", Cat({head, Le32(0x01F0F000), Le32(3), {1, 2, 3}, known, Le32(kEnd)}));
  CMwNodRef<CMwNod> skipped = LoadNod(DiskFid(u"Skip.Ksx"));
  ASSERT_TRUE(skipped);
  // The unknown chunk's 3 bytes were stepped over and the known chunk after it was read.
  EXPECT_EQ(static_cast<CTestLeaf*>(skipped.Get())->m_Value, 8u);
  // Nothing after a chunk that is neither known nor skippable can be read correctly: the load
  // fails and the log names the chunk, instead of a node silently cut short.
  CLogCapture log;
  EXPECT_FALSE(LoadNod(DiskFid(u"Stop.Ksx")));
  EXPECT_NE(log.m_Text.find("unknown chunk 0x01F0F000"), std::string::npos) << log.m_Text;
}

TEST_F(ObjectFileTest, MissingReferencesFailOnlyInStrictMode) {
  // The table names Gone.Ksx in the file's own folder for slot 1; m_A and m_B both refer to slot
  // 1, m_pFile and the list are empty, and no such file exists.
  const Bytes file = Cat({Head(6, "BUUE", kHolder), Le32(0), Le32(2), Le32(1), Le32(0), Le32(0), Le32(1),
                          Str("Gone.Ksx"), Le32(1), Le32(0), Le32(0), Le32(kHolder), Le32(1), Le32(1), Le32(kNull),
                          Le32(10), Le32(0), Le32(kEnd)});
  WriteBytes("Missing.Ksx", file);
  CSystemFid* fid = DiskFid(u"Missing.Ksx");
  EXPECT_FALSE(LoadNod(fid, kLoadAll));
  CLogCapture log;
  // kLoadHeader reads on, leaving the references empty and logging the missing file.
  CMwNodRef<CMwNod> lenient = LoadNod(fid, kLoadHeader);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(static_cast<CTestHolder*>(lenient.Get())->m_A.Get(), nullptr);
  EXPECT_EQ(static_cast<CTestHolder*>(lenient.Get())->m_B.Get(), nullptr);
  EXPECT_NE(log.m_Text.find("reference unexisting file"), std::string::npos);
}

TEST_F(ObjectFileTest, DamagedTablesAreRejected) {
  // slot refers to slot 5 of 1; folder puts its entry in folder 3 with none listed; refslot gives
  // node index 9 of 2; climb names a folder ".."; count claims 0x7FFFFFFF slots; header claims a
  // header block of 0xFFFFFF00 bytes; lzo is Packed.Ksx with its last three bytes changed; lzosize
  // claims an uncompressed size of 0xFFFFFFF0; deep nests inline holders 19999 levels.
  struct SCase {
    const char* m_pName;
    Bytes m_Bytes;
  } cases[] = {
      {"slot.Ksx", Cat({Head(6, "BUUE", kHolder), Le32(0), Le32(1), Le32(0), Le32(kHolder), Le32(5)})},
      {"folder.Ksx", Cat({Head(6, "BUUE", kHolder), Le32(0), Le32(2), Le32(1), Le32(0), Le32(0), Le32(1),
                          Str("X.Ksx"), Le32(1), Le32(0), Le32(3)})},
      {"refslot.Ksx", Cat({Head(6, "BUUE", kHolder), Le32(0), Le32(2), Le32(1), Le32(0), Le32(0), Le32(1),
                           Str("X.Ksx"), Le32(9), Le32(0), Le32(0)})},
      {"climb.Ksx", Cat({Head(6, "BUUE", kHolder), Le32(0), Le32(2), Le32(1), Le32(0), Le32(1), Str(".."), Le32(0),
                         Le32(1), Str("X.Ksx"), Le32(1), Le32(0), Le32(1)})},
      {"count.Ksx", Cat({Head(6, "BUUE", kHolder), Le32(0), Le32(1), Le32(0x7FFFFFFF)})},
      {"header.Ksx", Cat({Head(6, "BUUE", kHolder), Le32(0xFFFFFF00), Le32(1)})},
      {"lzo.Ksx", Cat({Head(6, "BUCE", kLeaf), Le32(0), Le32(1), Le32(0), Le32(4), Le32(8),
                       {0x15, 0x01, 0xDE, 0xCA, 0xFA, 0x13, 0x07, 0x00}})},
      {"lzosize.Ksx", Cat({Head(6, "BUCE", kLeaf), Le32(0), Le32(1), Le32(0), Le32(0xFFFFFFF0), Le32(8),
                           {0x15, 0x01, 0xDE, 0xCA, 0xFA, 0x11, 0x00, 0x00}})},
      {"deep.Ksx", [] {
         // Inline nodes nested far deeper than any real file.
         Bytes b = Cat({Head(6, "BUUE", kHolder), Le32(0), Le32(20000), Le32(0)});
         // Each level is the holder chunk id, slot i and the class of the next inline holder; no
         // end marker follows.
         for (u32 i = 1; i < 20000; ++i)
           for (u32 v : {kHolder, i, kHolder})
             for (u8 byte : Le32(v)) b.push_back(byte);
         return b;
       }()},
  };
  for (const SCase& c : cases) WriteBytes(c.m_pName, c.m_Bytes);
  for (const SCase& c : cases) {
    const std::string name = c.m_pName;
    // Even the lenient kLoadHeader refuses each of them.
    EXPECT_FALSE(LoadNod(DiskFid(std::u16string(name.begin(), name.end()).c_str()), kLoadHeader)) << c.m_pName;
  }
  // The folder named ".." must not have led to an entry for X.Ksx above the home folder.
  EXPECT_EQ(FindFids(Home(), u"..\\", false, true)->FindLeaf(u"X.Ksx"), nullptr);
}

TEST_F(ObjectFileTest, TruncatedAndCorruptedFilesFailCleanly) {
  CMwNodRef<CTestLeaf> external = MakeLeaf(2);
  ASSERT_TRUE(SaveNodAs(u"Ext.Ksx", external.Get(), Home(), kSavePlain, kLoadAll, true));
  for (u32 flags : {kSavePlain, kSaveCompressed}) {
    SCOPED_TRACE(::testing::Message() << "Whole.Ksx saved with flags 0x" << std::hex << flags);
    CMwNodRef<CTestHolder> holder = MwNew<CTestHolder>();
    holder->m_HeaderChunks = true;
    holder->m_A.Reset(MakeLeaf(1).Get());
    holder->m_B.Reset(external.Get());
    holder->m_List.Add(MakeLeaf(3).Detach());
    ASSERT_TRUE(SaveNodAs(u"Whole.Ksx", holder.Get(), Home(), flags, kLoadAll, true));
    const Bytes whole = ReadBytes("Whole.Ksx");
    holder.Reset();
    // Every proper prefix, from empty up to one byte short, must be refused.
    for (size_t n = 0; n < whole.size(); ++n) {
      WriteBytes("Cut.Ksx", Slice(whole, 0, n));
      CSystemFid* fid = DiskFid(u"Cut.Ksx");
      ASSERT_NE(fid, nullptr);
      // Drops header chunks kept for this fid, so each load reads the header from the current
      // file.
      fid->DropHeaderChunks();
      EXPECT_FALSE(LoadNod(fid)) << "Cut.Ksx: the first " << n << " of " << whole.size() << " bytes";
    }
    // Seeded from the flags, so each run damages the same bytes.
    std::mt19937 random(flags + 1);
    for (int i = 0; i < 120; ++i) {
      Bytes damaged = whole;
      // Each pick is XORed with a value from 1 to 255, so the chosen byte changes; two picks may
      // hit the same byte.
      for (int k = 0; k < 3; ++k) damaged[random() % damaged.size()] ^= u8(1 + random() % 255);
      WriteBytes("Bad.Ksx", damaged);
      CSystemFid* fid = DiskFid(u"Bad.Ksx");
      fid->DropHeaderChunks();
      // Alternates strict and lenient loading; the result is not checked.
      LoadNod(fid, i % 2 ? kLoadAll : kLoadHeader);  // must not crash, leak or read out of bounds
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Link between nodes and their fids

TEST_F(ObjectFileTest, TheLinkGoesWithTheLastReference) {
  CMwNodRef<CTestLeaf> leaf = MakeLeaf(12);
  ASSERT_TRUE(SaveNodAs(u"Linked.Ksx", leaf.Get(), Home(), kSaveDefault, kLoadAll, true));
  CSystemFid* fid = leaf->GetFid();
  ASSERT_NE(fid, nullptr);
  // Saving links the node and the fid both ways and sets the fid's class id.
  EXPECT_EQ(fid->m_pNod, leaf.Get());
  EXPECT_EQ(fid->m_ClassId, kLeaf);
  EXPECT_EQ(LoadNod(fid).Get(), leaf.Get());
  leaf.Reset();
  // The last reference going clears the fid's node, but the fid stays in its folder.
  EXPECT_EQ(fid->m_pNod, nullptr);
  EXPECT_EQ(Home()->FindLeaf(u"Linked.Ksx"), fid);
  CMwNodRef<CMwNod> again = LoadNod(fid);
  ASSERT_TRUE(again);
  EXPECT_EQ(fid->m_pNod, again.Get());
  EXPECT_EQ(static_cast<CTestLeaf*>(again.Get())->m_Value, 12u);
  // The fid's link adds no reference of its own: again is counted once.
  EXPECT_EQ(again->GetRefCount(), 1u);
}

TEST_F(ObjectFileTest, OtherLoadingParametersGiveAParametrizedFid) {
  CMwNodRef<CTestLeaf> leaf = MakeLeaf(1);
  ASSERT_TRUE(SaveNodAs(u"Param.Ksx", leaf.Get(), Home(), kSaveDefault, kLoadAll, true));
  CSystemFid* fid = leaf->GetFid();
  leaf.Reset();
  // Non-default load parameters make LoadNod give a node on a derived fid whose base is fid, whose
  // parent is the same and whose name starts with "Param.Ksx?".
  GetCurrentLoadParameters().m_Flags = 1;
  CMwNodRef<CMwNod> special = LoadNod(fid);
  ASSERT_TRUE(special);
  CSystemFid* derived = special->GetFid();
  ASSERT_NE(derived, nullptr);
  EXPECT_NE(derived, fid);
  EXPECT_EQ(derived->m_pBaseFid, fid);
  EXPECT_EQ(derived->m_pParent, fid->m_pParent);
  ASSERT_TRUE(derived->IsKindOf(CSystemFidFile::s_ClassInfo.m_ClassId));
  EXPECT_EQ(Wide(static_cast<CSystemFidFile*>(derived)->m_FileName).rfind(u"Param.Ksx?", 0), 0u);
  // Loading again under the same parameters returns the same node.
  EXPECT_EQ(LoadNod(fid).Get(), special.Get());
  GetCurrentLoadParameters() = CSystemFidParameters();
  // With the parameters reset, a separate node comes from the plain fid.
  CMwNodRef<CMwNod> plain = LoadNod(fid);
  ASSERT_TRUE(plain);
  EXPECT_NE(plain.Get(), special.Get());
  EXPECT_EQ(plain->GetFid(), fid);
}

TEST_F(ObjectFileTest, FilePathsAndTheDependencyChunk) {
  m_Start.WriteFile("GameData/Tex/Hull.dds", "dds");
  m_Start.WriteFile("Resource/Media/Font.txt", "font");
  CMwNodRef<CTestPaths> paths = MwNew<CTestPaths>();
  paths->m_pTexture = DiskFid(u"Tex\\Hull.dds");
  paths->m_pOutside = FindFid(Engine()->GetDrive(ESystemDrive_Resource), u"Media\\Font.txt", true);
  ASSERT_NE(paths->m_pTexture, nullptr);
  ASSERT_NE(paths->m_pOutside, nullptr);
  ASSERT_TRUE(SaveNodAs(u"Paths.Ksx", paths.Get(), Home(), kSavePlain, kLoadAll, true));
  // The header block of 32 bytes holds one chunk, 0x01001000, of 20 bytes listing the one
  // dependency path; then come one slot, no references, and the paths chunk with the texture path
  // and a 0 word for the resource-drive path.
  const Bytes expected = Cat({Head(6, "BUUE", CTestPaths::kClassId), Le32(32), Le32(1), Le32(0x01001000), Le32(20),
                              Le32(1), Str("Tex\\Hull.dds"), Le32(1), Le32(0), Le32(CTestPaths::kClassId),
                              Str("Tex\\Hull.dds"), Le32(0), Le32(kEnd)});
  EXPECT_EQ(ReadBytes("Paths.Ksx"), expected);

  CSystemFid* fid = paths->GetFid();
  CSystemFid* texture = paths->m_pTexture;
  paths.Reset();
  // Dropped so that LoadHeader reads the dependency chunk from the file.
  fid->DropHeaderChunks();
  CFastBuffer<CSystemFid*> dependencies;
  ASSERT_TRUE(LoadHeader(fid, kLoadAll, &dependencies));
  ASSERT_EQ(dependencies.GetCount(), 1u);
  EXPECT_EQ(dependencies[0], texture);
  CMwNodRef<CMwNod> back = LoadNod(fid);
  ASSERT_TRUE(back);
  EXPECT_EQ(static_cast<CTestPaths*>(back.Get())->m_pTexture, texture);
  // The path written as 0 reads back as null.
  EXPECT_EQ(static_cast<CTestPaths*>(back.Get())->m_pOutside, nullptr);
}

TEST_F(ObjectFileTest, LoadModeOneWritesTheHeaderAlone) {
  CMwNodRef<CTestHolder> holder = MwNew<CTestHolder>();
  holder->m_HeaderChunks = true;
  holder->m_A.Reset(MakeLeaf(1).Get());
  CSystemFid* fid = Fid(u"HeaderOnly.Ksx");
  ASSERT_TRUE(SaveNod(holder.Get(), fid, kSavePlain, kLoadHeader, false));
  const Bytes file = ReadBytes("HeaderOnly.Ksx");
  // 13 head bytes, the header block size, its 29 bytes and the slot count 2: neither a reference
  // table nor a chunk stream follows.
  ASSERT_EQ(file.size(), 13u + 4 + 29 + 4);
  EXPECT_EQ(Slice(file, 13 + 4 + 29, 4), Le32(2));
}

TEST_F(ObjectFileTest, RefBufferListThroughItsParameter) {
  CMwNodRef<CMwRefBuffer> list = MwNew<CMwRefBuffer>();
  CMwNodRef<CTestLeaf> a = MakeLeaf(1), b = MakeLeaf(2);
  CMwStack path;
  // 0 means the path to the list's "Nods" parameter was built.
  ASSERT_EQ(BuildPath(path, CMwRefBuffer::kClassId, list.Get(), "Nods"), 0u);
  // Adding a null node is ignored, so three adds leave two entries.
  for (CMwNod* nod : {static_cast<CMwNod*>(a.Get()), static_cast<CMwNod*>(b.Get()), static_cast<CMwNod*>(nullptr)}) {
    path.SetPosition(0);
    EXPECT_EQ(MwAddParam(*list, path, &nod), 0u);
  }
  ASSERT_EQ(list->GetCount(), 2u);
  // a is held by this test and by the list.
  EXPECT_EQ(a->GetRefCount(), 2u);
  const u32 first = 0;
  path.SetPosition(0);
  // Removes entry 0, releasing the list's reference to a.
  EXPECT_EQ(MwRemoveParam(*list, path, &first), 0u);
  ASSERT_EQ(list->GetCount(), 1u);
  EXPECT_EQ(list->Get(0), b.Get());
  EXPECT_EQ(a->GetRefCount(), 1u);
}

TEST_F(ObjectFileTest, ReferencesThatWouldMakeCyclesAreRefused) {
  // An inline node that refers to the root that holds it.
  WriteBytes("Loop.Ksx", Cat({Head(6, "BUUE", kHolder), Le32(0), Le32(2), Le32(0), Le32(kHolder), Le32(1),
                              Le32(kHolder), Le32(kHolder), Le32(0), Le32(kNull), Le32(kNull), Le32(10), Le32(0),
                              Le32(kEnd), Le32(kNull), Le32(kNull), Le32(10), Le32(0), Le32(kEnd)}));
  // Two slots, no references: the root's m_A is slot 1, an inline holder whose own m_A is slot 0,
  // the root itself; the rest of both holders is empty.
  EXPECT_FALSE(LoadNod(DiskFid(u"Loop.Ksx"), kLoadHeader));
  // Two files that refer to each other: the inner reference back to the outer file stays empty.
  for (const char* pair : {"A", "B"}) {
    const char* other = pair[0] == 'A' ? "B.Ksx" : "A.Ksx";
    // Each file's table names the other in the same folder for slot 1, and its m_A refers to that
    // slot.
    WriteBytes(std::string(pair) + ".Ksx",
               Cat({Head(6, "BUUE", kHolder), Le32(0), Le32(2), Le32(1), Le32(0), Le32(0), Le32(1), Str(other), Le32(1),
                    Le32(0), Le32(0), Le32(kHolder), Le32(1), Le32(kNull), Le32(kNull), Le32(10), Le32(0), Le32(kEnd)}));
  }
  CSystemFid* a = DiskFid(u"A.Ksx");
  // Strict loading fails on the cycle; lenient loading returns A with B loaded and B's own
  // reference left empty.
  EXPECT_FALSE(LoadNod(a, kLoadAll));
  CMwNodRef<CMwNod> root = LoadNod(a, kLoadHeader);
  ASSERT_TRUE(root);
  auto* b = static_cast<CTestHolder*>(static_cast<CTestHolder*>(root.Get())->m_A.Get());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_A.Get(), nullptr);
}
