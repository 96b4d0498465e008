/*
 * Tests pairing a mesh with its coordinate twin (PairMeshUv, PairAllMeshUvs), the accessory
 * renaming and FindSharedMeshNames, each over a CPlugModel the fixture builds node by node. Every
 * fixture node holds one level-of-detail group with one mesh whose coordinates encode polygon and
 * corner, so a check can tell which mesh a copied set came from. Table-driven tests call SetUp()
 * again per case for a fresh model; m_Failure is not rebuilt by it. One test writes a 3DS file
 * through lib3ds and is skipped when lib3ds cannot be loaded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lib3ds_helpers.h"
#include "Model3ds_helpers.h"
#include "importer/MeshPairs.h"
#include "object_model/MwNodRef.h"
#include "object_model/StringConvert.h"
#include "resources/PlugModel.h"

namespace {

class MeshPairsTest : public ::testing::Test {
 protected:
  // Runs once before any test in the suite, ahead of the CMwId::FromName calls in SetUp.
  static void SetUpTestSuite() { InitIdTable(); }

  // Replaces m_Model with a new model whose root is an empty tree node; table cases call it again
  // to start over.
  void SetUp() override {
    m_Model = MwNew<CPlugModel>();
    CMwNodRef<CPlugModelTree> root = MwNew<CPlugModelTree>();
    root->m_Id = CMwId::FromName("KestrixDummy");
    m_Model->SetModelTree(root.Get());
  }

  // A node under parent carrying one mesh: vertexCount positions, one polygon per corner count,
  // layers coordinate sets; corner j of polygon i has the coordinates (seed + i, j).
  CPlugModelTree* AddMeshNode(CPlugModelTree* parent, const char* name, u32 vertexCount,
                              const std::vector<u32>& corners, u32 layers, f32 seed = 0) {
    CMwNodRef<CPlugModelMesh> mesh = MwNew<CPlugModelMesh>();
    mesh->m_Id = CMwId::FromName(name);
    mesh->SetUvLayerCount(layers);
    // Vertex v is at (v, seed, 0), so the seed also tells the twin's positions apart.
    for (u32 v = 0; v < vertexCount; ++v) mesh->m_Positions.Add({f32(v), seed, 0});
    for (u32 i = 0; i < corners.size(); ++i) {
      const u32 poly = mesh->AddPoly(corners[i]);
      for (u32 j = 0; j < corners[i]; ++j) {
        // Corner j points at vertex j modulo the vertex count: with 3 vertices a 4-corner polygon
        // uses 0, 1, 2, 0; a count of 0 uses modulo 1.
        mesh->m_CornerVertex[mesh->m_Polys[poly].m_FirstCorner + j] = j % (vertexCount ? vertexCount : 1);
        for (u32 l = 0; l < layers; ++l) mesh->CornerUv(mesh->m_Polys[poly].m_FirstCorner + j, l) = {seed + f32(i), f32(j)};
      }
    }
    CMwNodRef<CPlugModelLodMesh> lod = MwNew<CPlugModelLodMesh>();
    // A single level whose threshold is the largest finite float, holding the one mesh.
    lod->AddMesh(lod->AddLevel(3.4028235e38f), mesh.Get());
    CMwNodRef<CPlugModelTree> node = MwNew<CPlugModelTree>();
    node->m_Id = CMwId::FromName(name);
    node->AddLodMesh(lod.Get());
    (parent ? parent : m_Model->m_pModelTree)->AddChild(node.Get());
    return node.Get();
  }
  CPlugModelTree* AddEmptyNode(const char* name) {
    CMwNodRef<CPlugModelTree> node = MwNew<CPlugModelTree>();
    node->m_Id = CMwId::FromName(name);
    m_Model->m_pModelTree->AddChild(node.Get());
    return node.Get();
  }

  u32 Pair(const char* mesh, const char* twin) {
    // PairMeshUv takes the twin's name before the mesh's; any failure text goes to m_Failure.
    return PairMeshUv(*m_Model, CMwId::FromName(twin), CMwId::FromName(mesh), m_Failure);
  }
  std::string Result() const {
    CFastString utf8;
    ToUtf8(utf8, m_Result, false);
    return utf8.GetData();
  }
  CPlugModelTree* Find(const char* name) { return m_Model->FindNode(CMwId::FromName(name)); }

  CMwNodRef<CPlugModel> m_Model;
  SMwFailure m_Failure;
  // Reference into m_Failure, so tests reset and read the message through it.
  CFastStringInt& m_Result = m_Failure.m_Message;
};

// Corner counts of three triangles.
const std::vector<u32> kTris3 = {3, 3, 3};

}  // namespace

TEST_F(MeshPairsTest, PresenceOfMeshAndTwin) {
  // Each case says which of Hull and HullUv exist and with how many coordinate layers, then
  // expects the return value, the message, whether HullUv is still in the tree and Hull's layer
  // count afterwards; a missing Hull or HullUv still returns 1.
  struct SCase {
    const char* m_What;
    bool m_Mesh, m_Twin;
    u32 m_MeshLayers, m_TwinLayers;
    u32 m_Expected;
    const char* m_Message;  // empty: none
    bool m_TwinStays;
    u32 m_MeshLayersAfter;
  } const cases[] = {
      {"neither", false, false, 1, 1, 1, "", false, 0},
      {"mesh only", true, false, 1, 1, 1, "", false, 2},
      {"twin only", false, true, 1, 1, 1, "", true, 0},
      {"twin without coordinates, no mesh", false, true, 1, 0, 1, "No texcoords on mesh HullUv", true, 0},
      {"twin without coordinates", true, true, 1, 0, 0, "No texcoords on mesh HullUv", true, 2},
      {"mesh without coordinates, no twin", true, false, 0, 1, 1, "", false, 0},
      {"mesh without coordinates", true, true, 0, 1, 0, "No texcoords on mesh Hull", true, 0},
      {"both", true, true, 1, 1, 1, "", false, 2},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.m_What << ": mesh " << (c.m_Mesh ? std::to_string(c.m_MeshLayers) + " layers" : "none")
                                      << ", twin " << (c.m_Twin ? std::to_string(c.m_TwinLayers) + " layers" : "none")
                                      << "; pairs with " << c.m_Expected << ", \"" << c.m_Message << "\", twin "
                                      << (c.m_TwinStays ? "stays" : "goes") << ", " << c.m_MeshLayersAfter
                                      << " layers after");
    // SetUp leaves m_Failure alone, so the message is cleared by hand.
    SetUp();
    m_Result = u"";
    if (c.m_Mesh) AddMeshNode(nullptr, "Hull", 3, kTris3, c.m_MeshLayers);
    if (c.m_Twin) AddMeshNode(nullptr, "HullUv", 3, kTris3, c.m_TwinLayers, 10);
    EXPECT_EQ(Pair("Hull", "HullUv"), c.m_Expected);
    EXPECT_EQ(Result(), c.m_Message);
    // Find returns null once pairing removed the twin node from the tree.
    EXPECT_EQ(Find("HullUv") != nullptr, c.m_TwinStays);
    if (c.m_Mesh) {
      EXPECT_EQ(Find("Hull")->GetSingleMesh()->GetUvLayerCount(), c.m_MeshLayersAfter);
    }
  }
}

TEST_F(MeshPairsTest, TwinCoordinatesBecomeSetOneByPolygonAndCorner) {
  // Hull's coordinates are (i, j) and the twin's (10 + i, j), so the checks below tell the two
  // sets apart.
  CPlugModelTree* hull = AddMeshNode(nullptr, "Hull", 4, {3, 4}, 1);
  CPlugModelTree* twin = AddMeshNode(nullptr, "HullUv", 4, {3, 4}, 1, 10);
  twin->GetSingleMesh()->m_Positions[0] = {5, 5, 5};  // positions are not compared
  ASSERT_EQ(Pair("Hull", "HullUv"), 1u);
  EXPECT_EQ(Find("HullUv"), nullptr);
  CPlugModelMesh* mesh = hull->GetSingleMesh();
  // Pairing keeps set 0 and appends the twin's coordinates as set 1.
  ASSERT_EQ(mesh->GetUvLayerCount(), 2u);
  for (u32 i = 0; i < 2; ++i)
    for (u32 j = 0; j < mesh->m_Polys[i].m_CornerCount; ++j) {
      const u32 corner = mesh->m_Polys[i].m_FirstCorner + j;
      EXPECT_FLOAT_EQ(mesh->CornerUv(corner, 0).x, f32(i));  // set 0 kept
      EXPECT_FLOAT_EQ(mesh->CornerUv(corner, 1).x, 10.f + f32(i));
      EXPECT_FLOAT_EQ(mesh->CornerUv(corner, 1).y, f32(j));
    }
}

TEST_F(MeshPairsTest, MismatchMessagesNameTheMeshFirst) {
  // Vertex count, polygon count, then equal counts with different corners per polygon, which gives
  // a message without numbers; messages are compared character for character.
  struct SCase {
    u32 m_MeshVertices, m_TwinVertices;
    std::vector<u32> m_MeshCorners, m_TwinCorners;
    const char* m_Message;
  } const cases[] = {
      {3, 5, kTris3, kTris3, "Mesh Hull (3 vertexs) doest not match Mesh HullUv (5 vertexs)"},
      {3, 3, std::vector<u32>(120, 3), std::vector<u32>(118, 3),
       "Mesh Hull (120 polys) doest not match Mesh HullUv (118 polys)"},
      {4, 4, {3, 4, 3}, {3, 3, 4}, "Mesh Hull doest not match Mesh HullUv"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mesh of " << c.m_MeshVertices << " vertices and corners " << ::testing::PrintToString(c.m_MeshCorners)
                                      << ", twin of " << c.m_TwinVertices << " vertices and corners "
                                      << ::testing::PrintToString(c.m_TwinCorners) << ": \"" << c.m_Message << "\"");
    SetUp();
    AddMeshNode(nullptr, "Hull", c.m_MeshVertices, c.m_MeshCorners, 1);
    AddMeshNode(nullptr, "HullUv", c.m_TwinVertices, c.m_TwinCorners, 1);
    // Any mismatch returns 0.
    EXPECT_EQ(Pair("Hull", "HullUv"), 0u);
    EXPECT_EQ(Result(), c.m_Message);
  }
}

TEST_F(MeshPairsTest, NodesWithoutASingleMesh) {
  // HullUv exists but holds no mesh, so pairing fails before comparing anything.
  AddEmptyNode("HullUv");
  AddMeshNode(nullptr, "Hull", 3, kTris3, 1);
  EXPECT_EQ(Pair("Hull", "HullUv"), 0u);
  EXPECT_EQ(Result(), "HullUv mesh not found");

  SetUp();
  // Deck exists without a mesh and DeckUv not at all; unlike a missing mesh node, which pairs with
  // 1, a mesh-less Deck fails and is named.
  AddEmptyNode("Deck");
  EXPECT_EQ(Pair("Deck", "DeckUv"), 0u);
  EXPECT_EQ(Result(), "Deck mesh not found");
}

TEST_F(MeshPairsTest, AllPairsThenRenaming) {
  CPlugModelTree* hull = AddMeshNode(nullptr, "Hull", 3, kTris3, 1);
  AddMeshNode(nullptr, "HullUv", 3, kTris3, 1);
  CPlugModelTree* acc = AddMeshNode(hull, "MainSAcc", 3, kTris3, 1);  // nested, no twin
  CPlugModelTree* lower = AddMeshNode(nullptr, "hull", 3, kTris3, 1);  // not a pair name
  CPlugModelTree* stay = AddMeshNode(acc, "StaySAcc", 3, kTris3, 0);
  // Only Hull has a twin; MainSAcc still gets a second set, of zeros, while the lowercase hull and
  // StaySAcc, which has no coordinates, keep their counts.
  ASSERT_EQ(PairAllMeshUvs(*m_Model, m_Failure), 1u);
  // After pairing, MainSAcc becomes MainSailAcc and StaySAcc, two levels down, becomes
  // StaySailAcc.
  RenameSailAccessoryNodes(*m_Model);
  EXPECT_EQ(Find("HullUv"), nullptr);
  EXPECT_EQ(Find("MainSAcc"), nullptr);
  EXPECT_EQ(Find("MainSailAcc"), acc);
  EXPECT_EQ(Find("StaySailAcc"), stay);
  EXPECT_EQ(acc->GetSingleMesh()->GetUvLayerCount(), 2u);
  for (u32 c = 0; c < acc->GetSingleMesh()->GetCornerCount(); ++c) {
    EXPECT_EQ(acc->GetSingleMesh()->CornerUv(c, 1).x, 0.f);
    EXPECT_EQ(acc->GetSingleMesh()->CornerUv(c, 1).y, 0.f);
  }
  EXPECT_EQ(lower->GetSingleMesh()->GetUvLayerCount(), 1u);
  EXPECT_EQ(stay->GetSingleMesh()->GetUvLayerCount(), 0u);

  // The root is renamed too.
  m_Model->m_pModelTree->m_Id = CMwId::FromName("StaySAcc");
  RenameSailAccessoryNodes(*m_Model);
  EXPECT_STREQ(m_Model->m_pModelTree->m_Id.GetString().GetData(), "StaySailAcc");
}

TEST_F(MeshPairsTest, FirstFailingPairStopsThePhase) {
  AddMeshNode(nullptr, "MainSail", 3, kTris3, 1);
  AddMeshNode(nullptr, "MainSailUv", 4, kTris3, 1);
  AddMeshNode(nullptr, "Hull", 3, kTris3, 1);
  // MainSail and MainSailUv differ in vertex count (3 against 4), so the phase returns 0 with that
  // message before reaching Hull.
  EXPECT_EQ(PairAllMeshUvs(*m_Model, m_Failure), 0u);
  EXPECT_EQ(Result(), "Mesh MainSail (3 vertexs) doest not match Mesh MainSailUv (4 vertexs)");
  EXPECT_EQ(Find("Hull")->GetSingleMesh()->GetUvLayerCount(), 1u);  // later pairs untouched
}

// The grouping node a "$$$DUMMY" named HullUv leaves in a 3DS file carries no mesh.
TEST_F(MeshPairsTest, DummyNamedLikeATwinFromA3dsFile) {
  if (!Lib3dsAvailable()) GTEST_SKIP() << Lib3dsMissing();
  // Node 1 is a $$$DUMMY node whose instance is HullUv; node 0 names the Hull cube, written with
  // texels in smoothing group 1.
  STestNode3ds dummy = MakeNode3ds("$$$DUMMY", 1);
  dummy.m_Instance = "HullUv";
  CMwNodRef<CPlugModel> model =
      ReadModel3dsBytes(WriteWithLib3ds({MakeCube3ds("Hull", 1, true)}, {MakeNode3ds("Hull", 0), dummy}));
  ASSERT_TRUE(model);
  // The message shows pairing met a HullUv without a mesh.
  EXPECT_EQ(PairAllMeshUvs(*model, m_Failure), 0u);
  EXPECT_EQ(Result(), "HullUv mesh not found");
}

// Names two meshes share, each once with its first two places (pre-order number and path) and
// whether the import looks meshes up by it. Grouping nodes without a mesh do not count; the
// accessories count under their final names; a deep place shows its last levels.
TEST_F(MeshPairsTest, SharedNamesWithBothPlaces) {
  AddMeshNode(nullptr, "Keel", 3, {3}, 1);                  // node 1
  CPlugModelTree* group = AddEmptyNode("Keel");             // node 2, no mesh
  AddMeshNode(group, "Cleat", 3, {3}, 1);                   // node 3
  AddMeshNode(group, "Keel", 3, {3}, 1);                    // node 4
  AddMeshNode(nullptr, "Cleat", 3, {3}, 1);                 // node 5
  AddMeshNode(nullptr, "Cleat", 3, {3}, 1);                 // node 6: a third, not reported again
  AddMeshNode(nullptr, "MainSAcc", 3, {3}, 1);              // node 7
  CPlugModelTree* deep = AddEmptyNode("Deck");              // node 8
  // Ten nested mesh nodes under Deck, numbers 9 to 18 in pre-order; the last one's name matches
  // MainSAcc's final name.
  for (int i = 0; i < 10; ++i) deep = AddMeshNode(deep, i == 9 ? "MainSailAcc" : "Level", 3, {3}, 1);  // 9 to 18
  AddMeshNode(nullptr, "Hull", 3, {3}, 1);                  // node 19, alone
  const std::vector<SSharedMeshName> shared = FindSharedMeshNames(*m_Model);
  ASSERT_EQ(shared.size(), 4u);
  // Entries in the order FindSharedMeshNames returns them, which matches the order of their second
  // places: nodes 4, 5, 10 and 18. Node 2, a mesh-less Keel, does not count, so Keel's second
  // place is node 4; node 18's path keeps only its last eight names after a leading marker.
  const struct {
    const char* m_Name;
    const char* m_First;
    const char* m_Second;
    bool m_LookedUp;
  } expected[] = {
      {"Keel", "node 1 (Keel)", "node 4 (Keel/Keel)", true},
      {"Cleat", "node 3 (Keel/Cleat)", "node 5 (Cleat)", false},
      {"Level", "node 9 (Deck/Level)", "node 10 (Deck/Level/Level)", false},
      {"MainSailAcc", "node 7 (MainSAcc)",
       "node 18 (\xE2\x80\xA6/Level/Level/Level/Level/Level/Level/Level/MainSailAcc)", true},
  };
  for (size_t i = 0; i < shared.size(); ++i) {
    EXPECT_EQ(shared[i].m_Name, expected[i].m_Name);
    EXPECT_EQ(shared[i].m_First, expected[i].m_First);
    EXPECT_EQ(shared[i].m_Second, expected[i].m_Second);
    // The name is printed on failure to show which entry's flag differs.
    EXPECT_EQ(shared[i].m_LookedUp, expected[i].m_LookedUp) << shared[i].m_Name;
  }
}
