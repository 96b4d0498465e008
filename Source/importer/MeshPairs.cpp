#include "importer/MeshPairs.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "resources/PlugModel.h"
#include "text/ClassicI18n.h"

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

}  // namespace

u32 MergeUvTwin(CPlugModel& model, CMwId twinName, CMwId meshName, SMwFailure& failure) {
  CPlugModelTree* twinNode = model.FindNode(twinName);
  if (!twinNode) return 1;
  CPlugModelMesh* twin = twinNode->GetSingleMesh();
  if (!twin) return MeshNotFound(failure, twinName);
  if (twin->GetUvLayerCount() != 1) return NoTexCoords(failure, twinName);

  CPlugModelTree* meshNode = model.FindNode(meshName);
  if (!meshNode) return 1;
  CPlugModelMesh* mesh = meshNode->GetSingleMesh();
  if (!mesh) return MeshNotFound(failure, meshName);
  if (mesh->GetUvLayerCount() != 1) return NoTexCoords(failure, meshName);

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
  for (u32 i = 0; i < mesh->GetPolyCount(); ++i)
    if (mesh->m_Polys[i].m_CornerCount != twin->m_Polys[i].m_CornerCount) {
      FormatMessage(failure.m_Message, u"|BoatImporter|Mesh %1 doest not match Mesh %2", NameText(meshName),
                    NameText(twinName));
      return 0;
    }

  mesh->SetUvLayerCount(2);
  for (u32 i = 0; i < mesh->GetPolyCount(); ++i) {
    const SPlugModelPoly& poly = mesh->m_Polys[i];
    const SPlugModelPoly& twinPoly = twin->m_Polys[i];
    for (u32 j = 0; j < poly.m_CornerCount; ++j)
      mesh->CornerUv(poly.m_FirstCorner + j, 1) = twin->CornerUv(twinPoly.m_FirstCorner + j, 0);
  }
  if (twinNode->m_pParent) twinNode->m_pParent->RemoveChild(twinNode);
  return 1;
}

u32 PairMeshUv(CPlugModel& model, CMwId twinName, CMwId meshName, SMwFailure& failure) {
  const u32 merged = MergeUvTwin(model, twinName, meshName, failure);
  CPlugModelTree* meshNode = model.FindNode(meshName);
  if (!meshNode) return 1;
  CPlugModelMesh* mesh = meshNode->GetSingleMesh();
  if (!mesh) return MeshNotFound(failure, meshName);
  if (mesh->GetUvLayerCount() == 1) mesh->SetUvLayerCount(2);  // set 1 all (0, 0)
  return merged;
}

u32 PairAllMeshUvs(CPlugModel& model, SMwFailure& failure) {
  for (const SMeshUvPair& pair : kMeshUvPairs)
    if (!PairMeshUv(model, CMwId::FromName(pair.m_pTwin), CMwId::FromName(pair.m_pMesh), failure)) return 0;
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
        if (std::strcmp(name, meant) == 0 || !EqualsIgnoringAsciiCase(name, meant)) continue;
        bool known = false;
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
  for (; at && at->m_pParent && levels < kShownLevels; at = at->m_pParent, ++levels) {
    const char* name = at->m_Id.GetNameText();
    path.insert(0, std::string(name ? name : "") + (path.empty() ? "" : "/"));
  }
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
    if (!node->m_LodMeshes.GetCount() || !text || !*text) continue;
    std::string name = text;
    if (name == "MainSAcc") name = "MainSailAcc";
    else if (name == "StaySAcc") name = "StaySailAcc";
    const auto [at, isNew] = first.emplace(name, SFirst{node, number, false});
    if (isNew || at->second.m_Reported) continue;
    at->second.m_Reported = true;
    SSharedMeshName& entry = shared.emplace_back();
    entry.m_Name = name;
    entry.m_First = NodePlace(*at->second.m_pNode, at->second.m_Number);
    entry.m_Second = NodePlace(*node, number);
    entry.m_LookedUp = name == "MainSailAcc" || name == "StaySailAcc";
    for (const SMeshUvPair& pair : kMeshUvPairs)
      entry.m_LookedUp = entry.m_LookedUp || name == pair.m_pMesh || name == pair.m_pTwin;
  }
  return shared;
}
