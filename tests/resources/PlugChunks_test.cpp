// Chunk layouts of solids, trees, visuals and index buffers, against bytes written out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "object_files/ChunkBytes.h"
#include "object_files/ClassicArchive.h"
#include "streams/ClassicBuffer.h"
#include "resources/PlugMaterial.h"
#include "resources/PlugSolid.h"
#include "resources/PlugTree.h"
#include "resources/PlugVisual.h"
#include "resources/resources_helpers.h"

namespace {

using Bytes = std::vector<u8>;

class PlugChunks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ResourcesTestEnvironment(); }
};

// Little-endian pieces for the expected bytes.
void U32(Bytes& b, u32 v) {
  // Same little-endian layout as the expected bytes use everywhere: 2 becomes 02 00 00 00.
  for (int i = 0; i < 4; ++i) b.push_back(u8(v >> (8 * i)));
}
void F32(Bytes& b, f32 v) {
  u32 bits;
  std::memcpy(&bits, &v, 4);
  U32(b, bits);
}

CMwNodRef<CPlugVisualIndexedTriangles> SmallVisual() {
  CMwNodRef<CPlugVisualIndexedTriangles> visual(new CPlugVisualIndexedTriangles);
  visual->m_TexCoordSets.SetCount(1);
  visual->SetVertexCount(3);
  for (u32 v = 0; v < 3; ++v) {
    // The positions span x 0 to 2, y 0.5 to 2.5 and z -1, so the box has centre (1, 1.5, -1) and
    // half-diagonal (1, 1, 0).
    visual->m_Vertices[v].m_Pos = {f32(v), f32(v) + 0.5f, -1.f};
    visual->m_Vertices[v].m_Normal = {0, 0, 1};
    visual->m_Vertices[v].m_Color = {1, 1, 1, 1};
    visual->m_TexCoordSets[0].m_Values[v * 2] = 0.25f * f32(v);
    visual->m_TexCoordSets[0].m_Values[v * 2 + 1] = 1.f;
  }
  // kToUpload is set, but the geometry chunk saves only 0x18, so that bit is neither written nor
  // read back.
  visual->m_Flags = CPlugVisual::kIsGeometryStatic | CPlugVisual::kIsIndexationStatic | CPlugVisual::kToUpload;
  visual->m_SubVisuals.SetCount(1);
  visual->m_SubVisuals[0].m_IndexCount = 3;
  // Computed after the positions are set, so the box covers them.
  visual->ComputeBoundingBox();
  return visual;
}

TEST_F(PlugChunks, ChunkListsFollowTheClassChain) {
  CMwNodRef<CPlugVisualIndexedTriangles> visual(new CPlugVisualIndexedTriangles);
  // The chunk list a reader goes by: the node's own chunk, then each class's ids from the most
  // basic class on, each counting from its class id.
  std::vector<u32> listed;
  for (u32 i = 0; i < visual->GetChunkCount(); ++i) listed.push_back(visual->GetChunkId(i));
  std::vector<u32> expected = {0x01001000};
  // Fourteen ids, 0x09006000 to 0x0900600D, then five from 0x0902C000 and two from 0x0906A000,
  // ending with 0x0901E000.
  for (u32 n = 0; n <= 0xD; ++n) expected.push_back(0x09006000 + n);
  for (u32 n = 0; n <= 4; ++n) expected.push_back(0x0902C000 + n);
  expected.insert(expected.end(), {0x0906A000, 0x0906A001, 0x0901E000});
  EXPECT_EQ(listed, expected);
  // Only some of the listed ids are written; a reader still walks the full list.
  EXPECT_EQ(WrittenChunks(*visual), (std::vector<u32>{0x09006001, 0x09006004, 0x09006005, 0x09006009, 0x0900600B,
                                                      0x0900600D, 0x0902C002, 0x0902C004, 0x0906A001}));

  CMwNodRef<CPlugSolid> solid(new CPlugSolid);
  EXPECT_EQ(WrittenChunks(*solid), (std::vector<u32>{0x09005000, 0x0900500E, 0x09005010, 0x09005011, 0x09005012}));
  EXPECT_EQ(solid->GetChunkId(solid->GetChunkCount() - 1), 0x09005012u);

  CMwNodRef<CPlugTree> tree(new CPlugTree);
  EXPECT_EQ(WrittenChunks(*tree), (std::vector<u32>{0x0904F006, 0x0904F00D, 0x0904F011, 0x0904F016, 0x0904F01A}));
  // Flags 1 without bit 2: the chunk is listed but never written.
  EXPECT_EQ(tree->GetChunkFlags(0x0904F017), 1u);
  // With a model link the content chunk is not written.
  CMwNodRef<CPlugTree> model(new CPlugTree);
  tree->SetModel(model.Get());
  // With a model link, bit 2 drops from the content chunk's flags.
  EXPECT_EQ(tree->GetChunkFlags(0x0904F016) & 2, 0u);
  tree->SetModel(nullptr);
}

TEST_F(PlugChunks, IndexBufferOfTwoTrianglesReadsBack) {
  Bytes bytes;
  U32(bytes, 2);
  U32(bytes, 6);
  // Six u16 indices, low byte first, after the flag word 2 and the count 6.
  for (u16 i : {0, 1, 2, 2, 1, 3}) bytes.push_back(u8(i)), bytes.push_back(0);
  CMwNodRef<CPlugIndexBuffer> back(new CPlugIndexBuffer);
  ASSERT_TRUE(ReadChunk(*back, 0x09057000, bytes));
  ASSERT_EQ(back->GetIndexCount(), 6u);
  EXPECT_EQ(back->m_Indices[5], 3);
}

TEST_F(PlugChunks, TreeFlagsWithAndWithoutLocation) {
  CMwNodRef<CPlugTree> tree(new CPlugTree);
  Bytes expected;
  U32(expected, 0x1E80A);
  EXPECT_EQ(WriteChunk(*tree, 0x0904F01A), expected);

  SIso4 at;
  at.m_Rot[1] = 2.f;
  at.m_Trans = {1, 2, 3};
  tree->SetLocation(at);
  tree->SetUseLocation(true);
  expected.clear();
  // 0x1E80A plus bit 0x4 marks that a location follows: twelve floats, a 3 x 3 rotation then the
  // translation, with Rot[1] = 2 as the second float.
  U32(expected, 0x1E80E);
  for (f32 v : {1.f, 2.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 1.f, 2.f, 3.f}) F32(expected, v);
  EXPECT_EQ(WriteChunk(*tree, 0x0904F01A), expected);

  // No chunk holds the box: the saved word says it is to be recomputed even once it is known.
  tree->ComputeBoundingBoxes();
  EXPECT_FALSE(tree->HasFlag(CPlugTree::kBBoxToCompute));
  // The bytes match those before ComputeBoundingBoxes, even though the flag in memory is now
  // clear.
  EXPECT_EQ(WriteChunk(*tree, 0x0904F01A), expected);

  // Reading sets TestBBoxVisibility, and IsRooted for the "R" chunk set only.
  Bytes plain;
  U32(plain, 0);
  CMwNodRef<CPlugTree> back(new CPlugTree);
  ASSERT_TRUE(ReadChunk(*back, 0x0904F01A, plain));
  EXPECT_EQ(back->m_Flags, CPlugTree::kTestBBoxVisibility);
  // The word's 0x4 bit makes the read take the twelve location floats that follow.
  ASSERT_TRUE(ReadChunk(*back, 0x0904F01A, expected));
  EXPECT_TRUE(back->UseLocation());
  EXPECT_FLOAT_EQ(back->GetLocation().m_Rot[1], 2.f);
  EXPECT_FLOAT_EQ(back->GetLocation().m_Trans.z, 3.f);
}

TEST_F(PlugChunks, VisualGeometryOfThreeVerticesWithOneTextureSet) {
  auto visual = SmallVisual();
  Bytes expected;
  U32(expected, 0x18);  // IsGeometryStatic (bit 3), IsIndexationStatic (bit 4)
  U32(expected, 1);     // texture-coordinate sets
  U32(expected, 3);     // vertices
  U32(expected, 0);     // vertex streams
  U32(expected, 0);     // format: two floats
  for (u32 v = 0; v < 3; ++v) F32(expected, 0.25f * f32(v)), F32(expected, 1.f);
  for (f32 v : {1.f, 1.5f, -1.f, 1.f, 1.f, 0.f}) F32(expected, v);  // box: centre, half-diagonal
  const Bytes written = WriteChunk(*visual, 0x0900600D);
  EXPECT_EQ(written, expected);
  // Five words, 24 bytes of texture coordinates (3 vertices x 2 floats) and a 24-byte box: 68
  // bytes.
  EXPECT_EQ(written.size(), 5u * 4 + 24 + 24);

  CMwNodRef<CPlugVisualIndexedTriangles> back(new CPlugVisualIndexedTriangles);
  ASSERT_TRUE(ReadChunk(*back, 0x0900600D, expected));
  EXPECT_EQ(back->GetVertexCount(), 3u);
  EXPECT_EQ(back->m_Vertices.GetCount(), 3u);
  // kToUpload was not saved, so it does not come back.
  EXPECT_EQ(back->m_Flags, CPlugVisual::kIsGeometryStatic | CPlugVisual::kIsIndexationStatic);
  EXPECT_FLOAT_EQ(back->m_TexCoordSets[0].m_Values[4], 0.5f);
}

TEST_F(PlugChunks, VertexArrayIsFortyBytesPerVertexThenTangentCounts) {
  auto visual = SmallVisual();
  Bytes expected;
  for (u32 v = 0; v < 3; ++v)
    for (f32 x : {f32(v), f32(v) + 0.5f, -1.f, 0.f, 0.f, 1.f, 1.f, 1.f, 1.f, 1.f}) F32(expected, x);
  U32(expected, 0);
  U32(expected, 0);
  const Bytes written = WriteChunk(*visual, 0x0902C004);
  EXPECT_EQ(written, expected);
  // Three vertices of 40 bytes, then the two zero counts.
  EXPECT_EQ(written.size(), 120u + 8);
}

TEST_F(PlugChunks, PackedAndOptionalVertexParts) {
  auto visual = SmallVisual();
  visual->m_Flags |= CPlugVisual::kPackedNormals | CPlugVisual::kOptionalNormalsColors | CPlugVisual::kUseVertexNormal;
  Bytes expected;
  for (u32 v = 0; v < 3; ++v) {
    for (f32 x : {f32(v), f32(v) + 0.5f, -1.f}) F32(expected, x);
    // Three position floats, then one u32 in which z = 1 packs to 511 at bit 20 and x and y pack
    // to 0.
    U32(expected, 511u << 20);  // (0, 0, 1) packed; no colour stored
  }
  U32(expected, 0);
  U32(expected, 0);
  EXPECT_EQ(WriteChunk(*visual, 0x0902C004), expected);

  CMwNodRef<CPlugVisualIndexedTriangles> back(new CPlugVisualIndexedTriangles);
  back->m_Flags = visual->m_Flags;
  // The chunk carries neither the flags nor the vertex count, so the reader has to be given both
  // first.
  back->SetVertexCount(3);
  ASSERT_TRUE(ReadChunk(*back, 0x0902C004, expected));
  EXPECT_FLOAT_EQ(back->m_Vertices[2].m_Normal.z, 1.f);
  // No colour was stored, and it reads back as 1.
  EXPECT_FLOAT_EQ(back->m_Vertices[2].m_Color.g, 1.f);
  // A negative component survives the 10-bit field.
  visual->m_Vertices[0].m_Normal = {-1, 0, 0};
  const Bytes negative = WriteChunk(*visual, 0x0902C004);
  ASSERT_TRUE(ReadChunk(*back, 0x0902C004, negative));
  EXPECT_FLOAT_EQ(back->m_Vertices[0].m_Normal.x, -1.f);
}

// Chunks whose bytes follow from one small node: each node made, the one chunk written.
struct SOneChunkCase {
  const char* m_Name;
  // Make and Expected are functions, so every case builds its own fresh node and bytes.
  CMwNodRef<CMwNod> (*m_Make)();
  u32 m_ChunkId;
  Bytes (*m_Expected)();
};
// The expected bytes are printed by the comparison itself.
void PrintTo(const SOneChunkCase& c, std::ostream* out) { *out << c.m_Name << ": chunk 0x" << std::hex << c.m_ChunkId; }

CMwNodRef<CMwNod> NewSolid() { return CMwNodRef<CMwNod>(new CPlugSolid); }
CMwNodRef<CMwNod> SolidWithTileCount() {
  CMwNodRef<CPlugSolid> solid(new CPlugSolid);
  solid->SetPreLightGenTileCountU(7);
  return CMwNodRef<CMwNod>(solid.Get());
}
CMwNodRef<CMwNod> VisualNode() { return CMwNodRef<CMwNod>(SmallVisual().Get()); }
CMwNodRef<CMwNod> NamedTree() {
  CMwNodRef<CPlugTree> tree(new CPlugTree);
  tree->m_Id.SetName("Hull");
  return CMwNodRef<CMwNod>(tree.Get());
}
CMwNodRef<CMwNod> TwoTriangles() {
  CMwNodRef<CPlugIndexBuffer> buffer(new CPlugIndexBuffer);
  const u16 indices[6] = {0, 1, 2, 2, 1, 3};
  buffer->m_Indices.SetCount(6);
  // Twelve bytes: six u16 indices.
  std::memcpy(buffer->m_Indices.GetData(), indices, 12);
  return CMwNodRef<CMwNod>(buffer.Get());
}

const SOneChunkCase kOneChunkCases[] = {
    {"SolidValue", NewSolid, 0x09005000, [] { return Bytes{1, 0, 0, 0}; }},
    {"SolidBody", NewSolid, 0x0900500E,
     [] {
       Bytes b;
       F32(b, 1.f);                              // mass
       for (int i = 0; i < 3; ++i) F32(b, 0.f);  // box
       // 3 / (4 pi), about 0.2387, repeated on the diagonal of the 3 x 3 block.
       const f32 k = f32(3.0 / (4.0 * 3.14159265358979323846));
       for (f32 v : {k, 0.f, 0.f, 0.f, k, 0.f, 0.f, 0.f, k}) F32(b, v);
       F32(b, 0.1f), F32(b, 0.3f), F32(b, 0.3f);  // fluid frictions, distance per step
       return b;
     }},
    {"SolidTileCount", SolidWithTileCount, 0x09005012, [] { return Bytes{7}; }},
    {"SubVisuals", VisualNode, 0x09006005,
     [] {
       Bytes b;
       U32(b, 1);
       // One sub-visual, whose third word is the index count 3.
       U32(b, 0), U32(b, 0), U32(b, 3);
       return b;
     }},
    {"ZeroValue", VisualNode, 0x09006009,
     [] {
       Bytes b;
       F32(b, 0.f);
       return b;
     }},
    {"NoBoneBoxes", VisualNode, 0x0900600B, [] { return Bytes{0, 0, 0, 0}; }},
    {"TreeNameWithoutModelLink", NamedTree, 0x0904F00D,
     [] {
       Bytes b;
       U32(b, 3);           // identifier format version, first identifier of the archive
       U32(b, 0x40000000);  // a name, first seen
       U32(b, 4);
       // A length of 4 and then the name's bytes, with no terminating zero.
       for (char c : std::string("Hull")) b.push_back(u8(c));
       return b;  // the plain archive writes nothing for node references
     }},
    {"IndexBufferOfTwoTriangles", TwoTriangles, 0x09057000,
     [] {
       Bytes b;
       U32(b, 2);  // flag word of a new buffer
       U32(b, 6);
       for (u16 i : {0, 1, 2, 2, 1, 3}) b.push_back(u8(i)), b.push_back(0);
       return b;
     }},
};

// The fixture base is kept, so SetUpTestSuite still prepares the environment.
class OneChunk : public PlugChunks, public ::testing::WithParamInterface<SOneChunkCase> {};

TEST_P(OneChunk, WritesTheBytesWrittenOutByHand) {
  CMwNodRef<CMwNod> nod = GetParam().m_Make();
  EXPECT_EQ(WriteChunk(*nod, GetParam().m_ChunkId), GetParam().m_Expected());
}

// Test names come from m_Name, for example Cases/OneChunk.SolidValue.
INSTANTIATE_TEST_SUITE_P(Cases, OneChunk, ::testing::ValuesIn(kOneChunkCases),
                         [](const auto& info) { return std::string(info.param.m_Name); });

// The tile count read back is the solid's, in the flag bits above the first.
TEST_F(PlugChunks, TileCountReadsBack) {
  CMwNodRef<CPlugSolid> solid(new CPlugSolid);
  ASSERT_TRUE(ReadChunk(*solid, 0x09005012, Bytes{7}));
  EXPECT_EQ(solid->GetPreLightGenTileCountU(), 7u);
  // The byte 7 is stored shifted left by one beside bit 0: 1 | 14 = 0xF.
  EXPECT_EQ(solid->m_Flags, 1u | (7u << 1));
}

struct SGeneratedCase {
  const char* m_Name;
  u32 m_GeneratorFlags;
  bool m_ChunkSetR;
  bool m_ModelLink;
  u32 m_WrittenChildren;  // of a rooted child and a generated, unrooted one
};
void PrintTo(const SGeneratedCase& c, std::ostream* out) {
  *out << c.m_Name << ": generator flags 0x" << std::hex << c.m_GeneratorFlags << std::dec
       << (c.m_ChunkSetR ? ", chunk set R" : ", editor set") << (c.m_ModelLink ? ", model link" : "") << ": "
       << c.m_WrittenChildren << " children written";
}

// A saved generator writes both children, and so does flag 0 in chunk set R. The release-keep flag
// writes one, as does flag 0 in the editor set. A model link writes one even with a saved
// generator.
const SGeneratedCase kGeneratedCases[] = {
    {"SavedGenerator", CPlugTreeGenerator::kIsSaveGenerated, true, false, 2},
    {"UnsavedGeneratorKeptForRelease", CPlugTreeGenerator::kIsToKeepInSaveAsRelease, true, false, 1},
    {"UnsavedGeneratorInEditorSet", 0, false, false, 1},
    {"UnsavedGeneratorDroppedFromRelease", 0, true, false, 2},
    {"ModelLink", CPlugTreeGenerator::kIsSaveGenerated, true, true, 1},
};

class GeneratedChildren : public PlugChunks, public ::testing::WithParamInterface<SGeneratedCase> {};

// Children a generator produces again are left out; the count in 0x0904F006 shows how many are
// written (the plain archive writes no reference bytes).
TEST_P(GeneratedChildren, AreWrittenOnlyWhenNotProducedAgain) {
  const SGeneratedCase& c = GetParam();
  auto generator = MwCreate<CPlugTreeGenerator>(0x09092000);  // a model generates trees
  ASSERT_TRUE(generator);
  generator->m_GeneratorFlags = c.m_GeneratorFlags;
  CMwNodRef<CPlugTree> tree(new CPlugTree), rooted(new CPlugTree), generated(new CPlugTree);
  // The second child is unrooted and linked to the generator; the first stays rooted.
  generated->SetIsRooted(false);
  generated->SetGenerator(generator.Get());
  tree->AddChild(rooted.Get());
  tree->AddChild(generated.Get());
  tree->SetGenerator(generator.Get());
  CMwNodRef<CPlugTree> link(new CPlugTree);
  if (c.m_ModelLink) tree->SetModel(link.Get());
  Bytes expected;
  U32(expected, 10);
  U32(expected, c.m_WrittenChildren);
  // The third argument chooses chunk set R or the editor set, which changes the count for the same
  // tree.
  EXPECT_EQ(WriteChunk(*tree, 0x0904F006, c.m_ChunkSetR), expected);
  // The generator links are undone before the nodes' references go out of scope at the end of the
  // test.
  generated->SetGenerator(nullptr);
  tree->SetGenerator(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, GeneratedChildren, ::testing::ValuesIn(kGeneratedCases),
                         [](const auto& info) { return std::string(info.param.m_Name); });

struct SDamagedCase {
  const char* m_Name;
  u32 m_ChunkId;
  std::vector<u32> m_Words;
};
void PrintTo(const SDamagedCase& c, std::ostream* out) {
  *out << c.m_Name << ": chunk 0x" << std::hex << c.m_ChunkId << " of words";
  for (u32 w : c.m_Words) *out << " 0x" << w;
}

// Counts that the rest of the data cannot hold, and values out of range, are refused cleanly.
const SDamagedCase kDamagedCases[] = {
    {"HugeIndexCount", 0x09057000, {2, 0xFFFFFFFF}},
    {"HugeSubVisualCount", 0x09006005, {0x40000000}},
    {"HugeVertexCount", 0x0900600D, {0, 0, 0x20000000}},
    {"HugeTextureSetCount", 0x0900600D, {0, 0xFFFFFFF0, 1}},
    {"TextureFormatBeyondTwo", 0x0900600D, {0, 1, 1, 0, 7, 0, 0, 0, 0}},
    {"HugeBoneBoxCount", 0x0900600B, {0x10000000}},
    {"TruncatedLocation", 0x0904F01A, {4, 0, 0}},
};

class DamagedChunks : public PlugChunks, public ::testing::WithParamInterface<SDamagedCase> {};

TEST_P(DamagedChunks, AreRefused) {
  Bytes bytes;
  for (u32 w : GetParam().m_Words) U32(bytes, w);
  // The class comes from the chunk id: tree chunks go to CPlugTree, index-buffer chunks to
  // CPlugIndexBuffer, and every other case to the visual.
  CMwNod* nod = CreateNode(MwClassOf(GetParam().m_ChunkId) == 0x0904F000 ? CPlugTree::kClassId
                           : MwClassOf(GetParam().m_ChunkId) == 0x09057000 ? CPlugIndexBuffer::kClassId
                                                                            : CPlugVisualIndexedTriangles::kClassId);
  ASSERT_NE(nod, nullptr);
  // Ties the created node to a reference for the rest of the test.
  CMwNodRef<CMwNod> hold(nod);
  // Each read must fail rather than allocate for the count or accept the value.
  EXPECT_FALSE(ReadChunk(*nod, GetParam().m_ChunkId, bytes));
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedChunks, ::testing::ValuesIn(kDamagedCases),
                         [](const auto& info) { return std::string(info.param.m_Name); });

}  // namespace
