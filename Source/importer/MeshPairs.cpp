/*
 * Merges each mesh of kMeshUvPairs with its twin, and runs the name checks the report uses. The
 * twin's one coordinate set becomes set 1 of the mesh. MergeUvTwin validates both meshes, copies
 * by polygon order or through the matching by place, then drops the twin node. PairMeshUv adds a
 * zero set 1 where none came, and PairAllMeshUvs walks the table. The renaming and the two finders
 * each walk the tree with an explicit stack.
 */
#include "importer/MeshPairs.h"

#include <cstring>
#include <vector>
#include <string>
#include <unordered_map>

#include "importer/UvTwinMatch.h"
#include "resources/PlugModel.h"
#include "text/ClassicI18n.h"

// Order matters to PairAllMeshUvs, which stops at the first failing pair; CopiedName and the
// finders below use the same table to recognise names.
const SMeshUvPair kMeshUvPairs[20] = {
    {"MainSail", "MainSailUv"}, {"Hull", "HullUv"},         {"HullLow", "HullLowUv"},   {"Net", "NetUv"},
    {"NetLow", "NetLowUv"},     {"Glass", "GlassUv"},       {"GlassLow", "GlassLowUv"}, {"Keel", "KeelUv"},
    {"KeelLow", "KeelLowUv"},   {"Deck", "DeckUv"},         {"DeckLow", "DeckLowUv"},   {"Boom", "BoomUv"},
    {"BoomLow", "BoomLowUv"},   {"Genoa", "GenoaUv"},       {"Spi", "SpiUv"},           {"SpiAsym", "SpiAsymUv"},
    {"Code0", "Code0Uv"},       {"StaySail", "StaySailUv"}, {"MainSAcc", "MainSAccUv"}, {"StaySAcc", "StaySAccUv"},
};

namespace {

CFastStringInt NameText(CMwId name) {
  CFastStringInt text;
  name.ToStringInt(text);
  return text;
}

CFastStringInt CountText(u32 count) {
  CFastStringInt text;
  text.Format("%d", s32(count));
  return text;
}

u32 MeshNotFound(SMwFailure& failure, CMwId name) {
  FormatMessage(failure.m_Message, u"|BoatImporter|%1 mesh not found", NameText(name));
  return 0;
}

u32 NoTexCoords(SMwFailure& failure, CMwId name) {
  FormatMessage(failure.m_Message, u"|BoatImporter|No texcoords on mesh %1", NameText(name));
  return 0;
}

// Why a glTF mesh of a pair does not have the one coordinate set it needs: no triangles at all (a
// mesh of lines or points), a second set of its own beside a twin (TEXCOORD_1), or none.
u32 MeshLacksOneSet(const CPlugModelMesh& mesh, SMwFailure& failure, CMwId name, CMwId twinName) {
  if (!mesh.GetPolyCount()) {
    FormatMessage(failure.m_Message, u"|BoatImporter|Mesh %1 has no triangles (points and lines are left out)",
                  NameText(name));
    return 0;
  }
  // For the mesh of a pair MergeUvTwin passes its twin's name, so a mesh with two sets of its own
  // is told to keep either them or the twin.
  if (mesh.GetUvLayerCount() == 2 && !twinName.IsUnassigned()) {
    FormatMessage(failure.m_Message,
                  u"|BoatImporter|Mesh %1 has a second coordinate set of its own and a twin %2: keep one of them",
                  NameText(name), NameText(twinName));
    return 0;
  }
  return NoTexCoords(failure, name);
}

// Set 1 of each mesh corner from the twin's corner at the same place (UvTwinMatch.h); false with
// the count of the twin's triangles that lie where the mesh has none.
bool CopyTwinUvsByPosition(CPlugModelMesh& mesh, const CPlugModelMesh& twin, CMwId meshName, CMwId twinName,
                           SMwFailure& failure) {
  std::vector<u32> twinCornerOf;
  // The index pairing below relies on the caller's checks: equal polygon counts and equal corner
  // counts polygon by polygon.
  if (CountUvTwinPolysOffMesh(mesh, twin) == 0) {
    // Every twin polygon already lies on the mesh's polygon of its number (an exporter that kept
    // one order): the pairing by order is the pairing by place, and costs no search.
    mesh.SetUvLayerCount(2);
    for (u32 i = 0; i < mesh.GetPolyCount(); ++i)
      for (u32 j = 0; j < mesh.m_Polys[i].m_CornerCount; ++j)
        mesh.CornerUv(mesh.m_Polys[i].m_FirstCorner + j, 1) = twin.CornerUv(twin.m_Polys[i].m_FirstCorner + j, 0);
    return true;
  }
  // twinCornerOf gets, for each mesh corner, a twin corner. A nonzero result is the number of twin
  // triangles left without a place, and the mesh keeps its one set.
  if (const u32 unmatched = MatchUvTwinByPosition(mesh, twin, twinCornerOf)) {
    FormatMessage(failure.m_Message,
                  u"|BoatImporter|Mesh %1 doest not match Mesh %2 (%3 triangles of %2 lie where %1 has none)",
                  NameText(meshName), NameText(twinName), CountText(unmatched));
    return false;
  }
  mesh.SetUvLayerCount(2);
  for (u32 c = 0; c < mesh.GetCornerCount(); ++c) mesh.CornerUv(c, 1) = twin.CornerUv(twinCornerOf[c], 0);
  return true;
}

}  // namespace

u32 MergeUvTwin(CPlugModel& model, CMwId twinName, CMwId meshName, SMwFailure& failure, EUvTwinMatch match) {
  CPlugModelTree* twinNode = model.FindNode(twinName);
  if (!twinNode) return 1;
  CPlugModelMesh* twin = twinNode->GetSingleMesh();
  if (!twin) return MeshNotFound(failure, twinName);
  // The twin is checked before the mesh is looked up, so a twin without exactly one set fails even
  // when its mesh is absent.
  if (twin->GetUvLayerCount() != 1) {
    if (match == EUvTwinMatch::ByPosition) return MeshLacksOneSet(*twin, failure, twinName, CMwId());
    return NoTexCoords(failure, twinName);
  }

  CPlugModelTree* meshNode = model.FindNode(meshName);
  // A missing mesh node also returns 1, and the twin stays in the tree because its removal comes
  // last.
  if (!meshNode) return 1;
  CPlugModelMesh* mesh = meshNode->GetSingleMesh();
  if (!mesh) return MeshNotFound(failure, meshName);
  if (mesh->GetUvLayerCount() != 1) {
    if (match == EUvTwinMatch::ByPosition) return MeshLacksOneSet(*mesh, failure, meshName, twinName);
    return NoTexCoords(failure, meshName);
  }

  // Compared in both modes: a mesh of 120 vertices and a twin of 118 fail here before any position
  // is matched.
  if (mesh->GetVertexCount() != twin->GetVertexCount()) {
    FormatMessage(failure.m_Message, u"|BoatImporter|Mesh %1 (%2 vertexs) doest not match Mesh %3 (%4 vertexs)",
                  NameText(meshName), CountText(mesh->GetVertexCount()), NameText(twinName),
                  CountText(twin->GetVertexCount()));
    return 0;
  }
  if (mesh->GetPolyCount() != twin->GetPolyCount()) {
    FormatMessage(failure.m_Message, u"|BoatImporter|Mesh %1 (%2 polys) doest not match Mesh %3 (%4 polys)",
                  NameText(meshName), CountText(mesh->GetPolyCount()), NameText(twinName),
                  CountText(twin->GetPolyCount()));
    return 0;
  }
  // Corner counts are compared at the same polygon index, which the ByOrder copy and the fast path
  // of the position copy depend on.
  for (u32 i = 0; i < mesh->GetPolyCount(); ++i)
    if (mesh->m_Polys[i].m_CornerCount != twin->m_Polys[i].m_CornerCount) {
      FormatMessage(failure.m_Message, u"|BoatImporter|Mesh %1 doest not match Mesh %2", NameText(meshName),
                    NameText(twinName));
      return 0;
    }

  if (match == EUvTwinMatch::ByPosition) {
    if (!CopyTwinUvsByPosition(*mesh, *twin, meshName, twinName, failure)) return 0;
  } else {
    mesh->SetUvLayerCount(2);
    for (u32 i = 0; i < mesh->GetPolyCount(); ++i) {
      const SPlugModelPoly& poly = mesh->m_Polys[i];
      const SPlugModelPoly& twinPoly = twin->m_Polys[i];
      for (u32 j = 0; j < poly.m_CornerCount; ++j)
        mesh->CornerUv(poly.m_FirstCorner + j, 1) = twin->CornerUv(twinPoly.m_FirstCorner + j, 0);
    }
  }
  // The twin leaves the tree only after its coordinates are copied; a twin with no parent stays.
  if (twinNode->m_pParent) twinNode->m_pParent->RemoveChild(twinNode);
  return 1;
}

u32 PairMeshUv(CPlugModel& model, CMwId twinName, CMwId meshName, SMwFailure& failure, EUvTwinMatch match) {
  // The merge's result is only returned at the end: the mesh is still padded below, so a mesh left
  // with one set gets its zero set 1 whether or not the merge succeeded.
  const u32 merged = MergeUvTwin(model, twinName, meshName, failure, match);
  CPlugModelTree* meshNode = model.FindNode(meshName);
  if (!meshNode) return 1;
  CPlugModelMesh* mesh = meshNode->GetSingleMesh();
  if (!mesh) return MeshNotFound(failure, meshName);
  // Only a count of exactly one is raised: a merged mesh keeps its two sets, and one without any
  // stays at zero.
  if (mesh->GetUvLayerCount() == 1) mesh->SetUvLayerCount(2);  // set 1 all (0, 0)
  return merged;
}

u32 PairAllMeshUvs(CPlugModel& model, SMwFailure& failure, EUvTwinMatch match) {
  for (const SMeshUvPair& pair : kMeshUvPairs)
    if (!PairMeshUv(model, CMwId::FromName(pair.m_pTwin), CMwId::FromName(pair.m_pMesh), failure, match)) return 0;
  return 1;
}

void RenameSailAccessoryNodes(CPlugModel& model) {
  if (!model.m_pModelTree) return;
  const CMwId mainShort = CMwId::FromName("MainSAcc"), mainLong = CMwId::FromName("MainSailAcc");
  const CMwId stayShort = CMwId::FromName("StaySAcc"), stayLong = CMwId::FromName("StaySailAcc");
  CFastBuffer<CPlugModelTree*> stack;
  stack.Add(model.m_pModelTree);
  while (stack.GetCount()) {
    CPlugModelTree* node = stack[stack.GetCount() - 1];
    stack.RemoveAt(stack.GetCount() - 1);
    if (node->m_Id == mainShort) node->m_Id = mainLong;
    else if (node->m_Id == stayShort) node->m_Id = stayLong;
    for (CPlugModelTree* child : node->m_Childs) stack.Add(child);
  }
}

namespace {
// Only A to Z are folded, by adding 32; other bytes, UTF-8 included, must match exactly. The final
// test needs both strings to end together: "hull" against "Hull" is true, "Hull" against "HullUv"
// false.
bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    const char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
    const char y = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}
}  // namespace

std::vector<SMeshNameCaseMiss> FindMeshNameCaseMisses(CPlugModel& model) {
  std::vector<SMeshNameCaseMiss> misses;
  if (!model.m_pModelTree) return misses;
  CFastBuffer<CPlugModelTree*> stack;
  stack.Add(model.m_pModelTree);
  while (stack.GetCount()) {
    CPlugModelTree* node = stack[stack.GetCount() - 1];
    stack.RemoveAt(stack.GetCount() - 1);
    for (u32 i = node->m_Childs.GetCount(); i-- > 0;) stack.Add(node->m_Childs[i]);
    if (!node->m_LodMeshes.GetCount()) continue;  // a grouping node shows nothing
    const char* name = node->m_Id.GetNameText();
    if (!name) continue;
    for (const SMeshUvPair& pair : kMeshUvPairs) {
      for (const char* meant : {pair.m_pMesh, pair.m_pTwin}) {
        // An exact match is a name the pairing finds, so only names equal up to case are kept. The
        // table's names differ beyond case, so a name meets at most one entry.
        if (std::strcmp(name, meant) == 0 || !EqualsIgnoringAsciiCase(name, meant)) continue;
        bool known = false;
        // The same miss on several nodes is listed once, at its first node.
        for (const SMeshNameCaseMiss& miss : misses) known = known || std::strcmp(miss.m_Found.GetData(), name) == 0;
        if (!known) misses.push_back({CFastString(name), meant});
      }
    }
  }
  return misses;
}

namespace {

// A node's place for the artist: its number in a pre-order walk (the root not counted) and the
// names from the top of the tree down to it; of a deep one, the last levels after "…/" (a place
// costs the same however deep the tree).
std::string NodePlace(const CPlugModelTree& node, u32 number) {
  constexpr u32 kShownLevels = 8;
  std::string path;
  u32 levels = 0;
  const CPlugModelTree* at = &node;
  // Climbs from the node toward the root, prepending names, and stops below the root so its name
  // never shows: C under B under A under the root gives "A/B/C". An unnamed level adds an empty
  // segment.
  for (; at && at->m_pParent && levels < kShownLevels; at = at->m_pParent, ++levels) {
    const char* name = at->m_Id.GetNameText();
    path.insert(0, std::string(name ? name : "") + (path.empty() ? "" : "/"));
  }
  // The climb still has a parent here only when the eight-level cap stopped it, so upper levels
  // were left out.
  if (at && at->m_pParent) path.insert(0, "\xE2\x80\xA6/");
  return "node " + std::to_string(number) + " (" + path + ")";
}

}  // namespace

std::vector<SSharedMeshName> FindSharedMeshNames(CPlugModel& model) {
  std::vector<SSharedMeshName> shared;
  if (!model.m_pModelTree) return shared;
  struct SFirst {
    const CPlugModelTree* m_pNode;
    u32 m_Number;
    bool m_Reported;
  };
  std::unordered_map<std::string, SFirst> first;
  CFastBuffer<CPlugModelTree*> stack;
  stack.Add(model.m_pModelTree);
  u32 number = 0;
  while (stack.GetCount()) {
    CPlugModelTree* node = stack[stack.GetCount() - 1];
    stack.RemoveAt(stack.GetCount() - 1);
    for (u32 i = node->m_Childs.GetCount(); i-- > 0;) stack.Add(node->m_Childs[i]);
    if (node == model.m_pModelTree) continue;
    ++number;
    const char* text = node->m_Id.GetNameText();
    // The number is advanced before this test, so grouping and unnamed nodes count too, as the
    // numbers of the full walk.
    if (!node->m_LodMeshes.GetCount() || !text || !*text) continue;
    std::string name = text;
    // Folded as the renaming phase will do, so "MainSAcc" and "MainSailAcc" collide.
    if (name == "MainSAcc") name = "MainSailAcc";
    else if (name == "StaySAcc") name = "StaySailAcc";
    const auto [at, isNew] = first.emplace(name, SFirst{node, number, false});
    // Only the second node under a name is reported: with three "Hull" meshes at nodes 2, 5 and 9,
    // one entry pairs node 2 with node 5 and node 9 is passed over.
    if (isNew || at->second.m_Reported) continue;
    at->second.m_Reported = true;
    SSharedMeshName& entry = shared.emplace_back();
    entry.m_Name = name;
    entry.m_First = NodePlace(*at->second.m_pNode, at->second.m_Number);
    entry.m_Second = NodePlace(*node, number);
    // Short accessory names were replaced above, so the final ones are tested here; the table's
    // short entries cannot match.
    entry.m_LookedUp = name == "MainSailAcc" || name == "StaySailAcc";
    for (const SMeshUvPair& pair : kMeshUvPairs)
      entry.m_LookedUp = entry.m_LookedUp || name == pair.m_pMesh || name == pair.m_pTwin;
  }
  return shared;
}
