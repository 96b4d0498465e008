#include "importer/Report.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "boat/BoatParam.h"
#include "boat/BoatSail.h"
#include "importer/MeshPairs.h"
#include "importer/PreviewGltf.h"
#include "object_model/Json.h"
#include "object_model/StringConvert.h"
#include "platform/PlatformFiles.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolid.h"
#include "resources/PlugTree.h"
#include "resources/PlugVisual.h"
#include "text/ClassicI18n.h"

static_assert(std::endian::native == std::endian::little, "the page reads the arrays as little-endian");

namespace {

// The names of the mesh set that have a low-detail version of their own.
const char* const kWithLowDetail[] = {"Hull", "Net", "Glass", "Keel", "Deck", "Boom"};

// The name a mesh of the set has in the solid: the two accessories take their long names.
std::string ViewNameOf(const std::string& name) {
  if (name == "MainSAcc") return "MainSailAcc";
  if (name == "StaySAcc") return "StaySailAcc";
  return name;
}

std::string LowNameOf(const std::string& name) {
  for (const char* with : kWithLowDetail)
    if (name == with) return name + "Low";
  return {};
}

std::string IdText(const CMwId& id) {
  if (id.IsUnassigned()) return {};
  const char* text = id.GetNameText();
  return text ? text : "";
}

u32 TrianglesOf(const CPlugModelMesh& mesh) {
  u32 triangles = 0;
  for (u32 i = 0; i < mesh.GetPolyCount(); ++i)
    if (mesh.m_Polys[i].m_CornerCount > 2) triangles += mesh.m_Polys[i].m_CornerCount - 2;
  return triangles;
}

SReportMesh SurveyNode(CPlugModel& model, const std::string& name) {
  SReportMesh found;
  found.m_Name = name;
  CPlugModelTree* node = model.FindNode(CMwId::FromName(name.c_str()));
  const CPlugModelMesh* mesh = node ? node->GetSingleMesh() : nullptr;
  if (!mesh) return found;
  found.m_Found = true;
  found.m_Vertices = mesh->GetVertexCount();
  found.m_Triangles = TrianglesOf(*mesh);
  return found;
}

// The twin passes the pair's own checks: one coordinate set each, as many vertices and polygons,
// the same corner counts polygon by polygon.
bool TwinMatches(CPlugModel& model, const char* meshName, const char* twinName) {
  CPlugModelTree* meshNode = model.FindNode(CMwId::FromName(meshName));
  CPlugModelTree* twinNode = model.FindNode(CMwId::FromName(twinName));
  const CPlugModelMesh* mesh = meshNode ? meshNode->GetSingleMesh() : nullptr;
  const CPlugModelMesh* twin = twinNode ? twinNode->GetSingleMesh() : nullptr;
  if (!mesh || !twin || mesh->GetUvLayerCount() != 1 || twin->GetUvLayerCount() != 1) return false;
  if (mesh->GetVertexCount() != twin->GetVertexCount() || mesh->GetPolyCount() != twin->GetPolyCount()) return false;
  for (u32 i = 0; i < mesh->GetPolyCount(); ++i)
    if (mesh->m_Polys[i].m_CornerCount != twin->m_Polys[i].m_CornerCount) return false;
  return true;
}

// A triangle visual's counts.
struct STreeCounts {
  u32 m_Vertices = 0;
  u32 m_Triangles = 0;
};

struct SPlacedTree {
  const CPlugTree* m_pTree;
  SIso4 m_World;
};

// Every tree of the solid in pre-order, children in their order, with its world placement.
template <class Visit>
void WalkSolid(const CPlugSolid& solid, Visit visit) {
  std::vector<SPlacedTree> stack;
  if (const CPlugTree* tree = solid.GetTree()) stack.push_back({tree, tree->GetUsedLocation()});
  while (!stack.empty()) {
    const SPlacedTree placed = stack.back();
    stack.pop_back();
    visit(*placed.m_pTree, placed.m_World);
    for (u32 i = placed.m_pTree->GetSubTreeCount(); i-- > 0;)
      if (const CPlugTree* child = placed.m_pTree->GetSubTree(i))
        stack.push_back({child, Combine(placed.m_World, child->GetUsedLocation())});
  }
}

const CPlugVisualIndexedTriangles* TrianglesOf(const CPlugTree& tree) {
  const CPlugVisual* visual = tree.GetVisual();
  if (!visual || !visual->IsKindOf(CPlugVisualIndexedTriangles::kClassId)) return nullptr;
  return static_cast<const CPlugVisualIndexedTriangles*>(visual);
}

// The triangles of a visual: its index buffer's whole triangles, or its vertices in order.
std::vector<u32> TriangleIndices(const CPlugVisualIndexedTriangles& visual) {
  std::vector<u32> indices;
  const u32 vertexCount = visual.m_Vertices.GetCount();
  if (const CPlugIndexBuffer* buffer = visual.GetIndexBuffer()) {
    const u32 count = buffer->GetIndexCount() / 3 * 3;
    indices.reserve(count);
    for (u32 i = 0; i < count; i += 3) {
      const u32 a = buffer->m_Indices[i], b = buffer->m_Indices[i + 1], c = buffer->m_Indices[i + 2];
      // A triangle beyond the vertices cannot be drawn; the rest of the visual still can.
      if (a < vertexCount && b < vertexCount && c < vertexCount) indices.insert(indices.end(), {a, b, c});
    }
  } else {
    for (u32 i = 0; i < vertexCount / 3 * 3; ++i) indices.push_back(i);
  }
  return indices;
}

// The first tree of each name in pre-order, as the sails find theirs.
std::map<std::string, STreeCounts> TreesOfSolid(const CPlugSolid* solid) {
  std::map<std::string, STreeCounts> trees;
  if (!solid) return trees;
  WalkSolid(*solid, [&](const CPlugTree& tree, const SIso4&) {
    const std::string name = IdText(tree.m_Id);
    if (name.empty() || trees.count(name)) return;
    STreeCounts counts;
    if (const CPlugVisualIndexedTriangles* visual = TrianglesOf(tree)) {
      counts.m_Vertices = visual->m_Vertices.GetCount();
      counts.m_Triangles = visual->GetIndexBuffer() ? visual->GetIndexBuffer()->GetIndexCount() / 3
                                                    : counts.m_Vertices / 3;
    }
    trees.emplace(name, counts);
  });
  return trees;
}

SReportMesh InSolid(const std::map<std::string, STreeCounts>& trees, const std::string& name) {
  SReportMesh mesh;
  mesh.m_Name = name;
  auto found = trees.find(name);
  if (name.empty() || found == trees.end()) return mesh;
  mesh.m_Found = true;
  mesh.m_Vertices = found->second.m_Vertices;
  mesh.m_Triangles = found->second.m_Triangles;
  return mesh;
}

const char* SailTypeName(u32 type) {
  static const char* const kNames[] = {"MainSail", "Genoa", "Spi", "Code0", "StaySail", "SpiAsym", "None"};
  return type < std::size(kNames) ? kNames[type] : "None";
}

// ---------------------------------------------------------------------------------------------
// The view's geometry

// Welds the vertices that share a position, so that the simplifier sees one surface and the page
// carries each position once.
void Weld(SReportViewMesh& mesh) {
  const size_t vertexCount = mesh.m_Positions.size() / 3;
  if (vertexCount == 0 || mesh.m_Indices.empty()) return;
  std::vector<u32> remap(vertexCount);
  const size_t unique = meshopt_generateVertexRemap(remap.data(), mesh.m_Indices.data(), mesh.m_Indices.size(),
                                                    mesh.m_Positions.data(), vertexCount, sizeof(float) * 3);
  std::vector<float> positions(unique * 3);
  meshopt_remapVertexBuffer(positions.data(), mesh.m_Positions.data(), vertexCount, sizeof(float) * 3, remap.data());
  meshopt_remapIndexBuffer(mesh.m_Indices.data(), mesh.m_Indices.data(), mesh.m_Indices.size(), remap.data());
  mesh.m_Positions = std::move(positions);
}

// Fewer triangles, the same look from afar: the simplifier first, and where it cannot get near
// the target without a visible error, its sloppy variant, which always can.
void Simplify(SReportViewMesh& mesh, size_t targetTriangles) {
  const size_t vertexCount = mesh.m_Positions.size() / 3;
  const size_t target = std::max<size_t>(targetTriangles, 1) * 3;
  if (mesh.m_Indices.size() <= target) return;
  std::vector<u32> simplified(mesh.m_Indices.size());
  size_t count = meshopt_simplify(simplified.data(), mesh.m_Indices.data(), mesh.m_Indices.size(),
                                  mesh.m_Positions.data(), vertexCount, sizeof(float) * 3, target, 0.02f, 0, nullptr);
  if (count > target + target / 2)
    count = meshopt_simplifySloppy(simplified.data(), mesh.m_Indices.data(), mesh.m_Indices.size(),
                                   mesh.m_Positions.data(), vertexCount, sizeof(float) * 3, target, 0.05f, nullptr);
  if (count == 0) return;  // nothing left would hide the mesh: keep it whole
  simplified.resize(count);
  // Only the vertices still used go into the page.
  std::vector<float> positions(vertexCount * 3);
  const size_t used =
      meshopt_optimizeVertexFetch(positions.data(), simplified.data(), count, mesh.m_Positions.data(), vertexCount,
                                  sizeof(float) * 3);
  positions.resize(used * 3);
  mesh.m_Positions = std::move(positions);
  mesh.m_Indices = std::move(simplified);
}

std::string KindOf(const std::string& name, const std::set<std::string>& twins, const std::set<std::string>& flats,
                   const std::set<std::string>& lows) {
  if (flats.count(name)) return "flat";
  if (lows.count(name)) return "low";
  if (twins.count(name)) return "twin";
  return "main";
}

// ---------------------------------------------------------------------------------------------
// JSON

void Key(std::string& out, const char* key) {
  AppendJsonString(out, key);
  out += ':';
}

void Field(std::string& out, const char* key, const std::string& value) {
  Key(out, key);
  AppendJsonString(out, value);
  out += ',';
}

void Field(std::string& out, const char* key, u64 value) {
  Key(out, key);
  out += std::to_string(value);
  out += ',';
}

void FieldBool(std::string& out, const char* key, bool value) {
  Key(out, key);
  out += value ? "true" : "false";
  out += ',';
}

// A trailing comma before a closing bracket goes.
void Close(std::string& out, char bracket) {
  if (!out.empty() && out.back() == ',') out.pop_back();
  out += bracket;
  out += ',';
}

void StringArray(std::string& out, const char* key, const std::vector<std::string>& values) {
  Key(out, key);
  out += '[';
  for (const std::string& value : values) {
    AppendJsonString(out, value);
    out += ',';
  }
  Close(out, ']');
}

void MeshObject(std::string& out, const char* key, const SReportMesh& mesh) {
  Key(out, key);
  if (mesh.m_Name.empty()) {
    out += "null,";
    return;
  }
  out += '{';
  Field(out, "name", mesh.m_Name);
  FieldBool(out, "found", mesh.m_Found);
  if (mesh.m_Found) {
    Field(out, "vertices", mesh.m_Vertices);
    Field(out, "triangles", mesh.m_Triangles);
  }
  Close(out, '}');
}

// The worst severity of the problems a row or mesh has: "ok", "warning" or "error".
struct SStatus {
  int m_Level = 0;
  void Add(ECheckSeverity severity) { m_Level = std::max(m_Level, severity == ECheckSeverity::Error ? 2 : 1); }
  const char* Name() const { return m_Level == 2 ? "error" : m_Level == 1 ? "warning" : "ok"; }
};

// What the page links: problems to rows and meshes, rows to meshes.
struct SPageRow {
  std::string m_Id;
  std::set<std::string> m_Names;  // the names a problem may give it
  std::vector<std::string> m_Meshes;  // its meshes in the view
  SStatus m_Status;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

void CReportCollector::SurveyModel(CPlugModel& model) {
  m_HasModel = true;
  m_ModelRows.clear();
  std::map<std::string, std::vector<std::string>> caseMisses;
  for (const SMeshNameCaseMiss& miss : FindMeshNameCaseMisses(model))
    caseMisses[miss.m_pMeant].push_back(std::string(miss.m_Found.GetData(), miss.m_Found.GetLength()));
  for (const SMeshUvPair& pair : kMeshUvPairs) {
    SReportMeshRow row;
    row.m_Name = pair.m_pMesh;
    row.m_ViewName = ViewNameOf(row.m_Name);
    row.m_Mesh = SurveyNode(model, pair.m_pMesh);
    row.m_HasTwins = true;
    row.m_Twin = SurveyNode(model, pair.m_pTwin);
    row.m_TwinMatches = TwinMatches(model, pair.m_pMesh, pair.m_pTwin);
    row.m_LowName = LowNameOf(row.m_Name);
    row.m_LowFound = !row.m_LowName.empty() && SurveyNode(model, row.m_LowName).m_Found;
    for (const char* meant : {pair.m_pMesh, pair.m_pTwin})
      for (const std::string& found : caseMisses[meant]) row.m_CaseMisses.push_back(found);
    m_ModelRows.push_back(std::move(row));
  }
}

void CReportCollector::SetSails(const CBoatParam& params) {
  m_HasSails = true;
  m_Sails.clear();
  for (const CBoatSail* sail : params.GetSails()) {
    if (!sail) continue;
    SReportSail row;
    row.m_Name = IdText(sail->m_SailId);
    row.m_Type = SailTypeName(sail->m_SailType);
    row.m_Sail.m_Name = IdText(sail->m_SailId);
    row.m_Flat.m_Name = IdText(sail->m_SailFlatId);
    row.m_Boom.m_Name = IdText(sail->m_BoomId);
    row.m_BoomLow.m_Name = IdText(sail->m_BoomLowId);
    m_Sails.push_back(std::move(row));
  }
}

std::vector<SReportViewMesh> BuildReportViewMeshes(const CPlugSolid& solid, const std::vector<SReportSail>& sails,
                                                   u32 triangleBudget) {
  std::set<std::string> twins, flats, lows;
  for (const SMeshUvPair& pair : kMeshUvPairs) {
    twins.insert(pair.m_pTwin);
    const std::string low = LowNameOf(pair.m_pMesh);
    if (!low.empty()) lows.insert(low);
  }
  for (const SReportSail& sail : sails) {
    if (!sail.m_Flat.m_Name.empty()) flats.insert(sail.m_Flat.m_Name);
    if (!sail.m_BoomLow.m_Name.empty()) lows.insert(sail.m_BoomLow.m_Name);
  }

  std::vector<SReportViewMesh> meshes;
  WalkSolid(solid, [&](const CPlugTree& tree, const SIso4& world) {
    const CPlugVisualIndexedTriangles* visual = TrianglesOf(tree);
    if (!visual) return;
    SReportViewMesh mesh;
    mesh.m_Indices = TriangleIndices(*visual);
    if (mesh.m_Indices.empty()) return;
    const std::string name = IdText(tree.m_Id);
    mesh.m_Name = name.empty() ? "visual " + std::to_string(meshes.size()) : name;
    mesh.m_Kind = KindOf(name, twins, flats, lows);
    mesh.m_Skin = PreviewSkinTextureName(tree);
    const u32 vertexCount = visual->m_Vertices.GetCount();
    mesh.m_Positions.reserve(size_t(vertexCount) * 3);
    for (u32 v = 0; v < vertexCount; ++v) {
      const SVec3 p = world.TransformPoint(visual->m_Vertices[v].m_Pos);
      // A coordinate that is no number cannot be drawn; the page shows it at the origin.
      for (const f32 c : {p.x, p.y, p.z}) mesh.m_Positions.push_back(std::isfinite(c) ? c : 0.f);
    }
    mesh.m_SourceTriangles = u32(mesh.m_Indices.size() / 3);
    Weld(mesh);
    meshes.push_back(std::move(mesh));
  });

  u64 total = 0;
  for (const SReportViewMesh& mesh : meshes) total += mesh.m_SourceTriangles;
  if (total > triangleBudget) {
    // Every mesh keeps its share; small ones stay whole, so that no part of the boat vanishes.
    const double share = double(triangleBudget) / double(total);
    for (SReportViewMesh& mesh : meshes)
      Simplify(mesh, std::max<size_t>(size_t(mesh.m_SourceTriangles * share), std::min<size_t>(mesh.m_SourceTriangles, 64)));
  }
  return meshes;
}

std::string Base64(const void* data, size_t size) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const u32 v = u32(p[i]) << 16 | u32(p[i + 1]) << 8 | p[i + 2];
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < size) {
    const u32 v = u32(p[i]) << 16 | (i + 1 < size ? u32(p[i + 1]) << 8 : 0);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < size ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string BuildReportJson(const CCheckReport& problems, const CReportCollector& collected) {
  const CPlugSolid* solid = collected.GetSolid();
  const std::map<std::string, STreeCounts> trees = TreesOfSolid(solid);

  // The mesh set: from the model before its twins were merged, or from the prepared solid.
  std::vector<SReportMeshRow> meshRows = collected.GetModelRows();
  const char* meshSource = collected.HasModelSurvey() ? "model" : solid ? "solid" : "none";
  if (!collected.HasModelSurvey()) {
    for (const SMeshUvPair& pair : kMeshUvPairs) {
      SReportMeshRow row;
      row.m_Name = pair.m_pMesh;
      row.m_ViewName = ViewNameOf(row.m_Name);
      row.m_Mesh = InSolid(trees, row.m_ViewName);
      row.m_Mesh.m_Name = row.m_Name;
      row.m_LowName = LowNameOf(row.m_Name);
      row.m_LowFound = !row.m_LowName.empty() && trees.count(row.m_LowName);
      meshRows.push_back(std::move(row));
    }
  }
  std::vector<SReportSail> sails = collected.GetSails();
  for (SReportSail& sail : sails)
    for (SReportMesh* mesh : {&sail.m_Sail, &sail.m_Flat, &sail.m_Boom, &sail.m_BoomLow})
      *mesh = InSolid(trees, mesh->m_Name);

  // Rows, each with the names problems give it and its meshes in the view.
  std::vector<SPageRow> rows;
  auto inView = [&](std::vector<std::string>& out, const std::string& name) {
    if (!name.empty() && trees.count(name) && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  for (size_t i = 0; i < meshRows.size(); ++i) {
    const SReportMeshRow& row = meshRows[i];
    SPageRow page;
    page.m_Id = "mesh:" + std::to_string(i);
    page.m_Names = {row.m_Name, row.m_ViewName};
    const std::string twin = row.m_Name + "Uv";
    inView(page.m_Meshes, row.m_ViewName);
    inView(page.m_Meshes, twin);
    for (const std::string& miss : row.m_CaseMisses) {
      page.m_Names.insert(miss);
      inView(page.m_Meshes, miss);
    }
    rows.push_back(std::move(page));
  }
  for (size_t i = 0; i < sails.size(); ++i) {
    SPageRow page;
    page.m_Id = "sail:" + std::to_string(i);
    page.m_Names = {sails[i].m_Name};
    inView(page.m_Meshes, sails[i].m_Sail.m_Name);
    inView(page.m_Meshes, sails[i].m_Flat.m_Name);
    inView(page.m_Meshes, sails[i].m_Boom.m_Name);
    inView(page.m_Meshes, sails[i].m_BoomLow.m_Name);
    rows.push_back(std::move(page));
  }
  const size_t firstSailRow = meshRows.size();

  // Each problem: the rows it is about and the meshes it points at; those meshes are drawn red.
  std::map<std::string, SStatus> meshStatus;
  std::string links = "[";
  for (const SCheckProblem& problem : problems.GetProblems()) {
    std::vector<std::string> rowIds, meshes;
    if (!problem.m_Mesh.empty()) {
      for (size_t i = 0; i < firstSailRow; ++i)
        if (rows[i].m_Names.count(problem.m_Mesh)) {
          rowIds.push_back(rows[i].m_Id);
          rows[i].m_Status.Add(problem.m_Severity);
          // A pair that does not match: both the mesh and its twin are at fault.
          for (const std::string& mesh : rows[i].m_Meshes)
            if (mesh == ViewNameOf(problem.m_Mesh) || mesh == problem.m_Mesh || mesh == problem.m_Mesh + "Uv")
              meshes.push_back(mesh);
        }
      if (meshes.empty() && trees.count(problem.m_Mesh)) meshes.push_back(problem.m_Mesh);
    }
    if (!problem.m_Sail.empty())
      for (size_t i = firstSailRow; i < rows.size(); ++i)
        if (rows[i].m_Names.count(problem.m_Sail)) {
          rowIds.push_back(rows[i].m_Id);
          rows[i].m_Status.Add(problem.m_Severity);
          const SReportSail& sail = sails[i - firstSailRow];
          if (sail.m_Sail.m_Found && std::find(meshes.begin(), meshes.end(), sail.m_Sail.m_Name) == meshes.end())
            meshes.push_back(sail.m_Sail.m_Name);
        }
    for (const std::string& mesh : meshes) meshStatus[mesh].Add(problem.m_Severity);
    links += '{';
    StringArray(links, "rows", rowIds);
    StringArray(links, "meshes", meshes);
    Close(links, '}');
  }
  Close(links, ']');
  links.pop_back();

  std::string out = "{";
  Key(out, "run");
  out += '{';
  Field(out, "kind", collected.IsImport() ? "import" : "check");
  if (collected.IsImport()) {
    Field(out, "outcome", collected.GetOutcome());
    FieldBool(out, "ok", collected.IsOutcomeOk());
  }
  Close(out, '}');
  Key(out, "check");
  std::string check = problems.FormatJson();
  while (!check.empty() && check.back() == '\n') check.pop_back();
  out += check;
  out += ',';
  Key(out, "links");
  out += links;
  out += ',';

  Key(out, "meshSet");
  out += '{';
  Field(out, "source", meshSource);
  Key(out, "rows");
  out += '[';
  for (size_t i = 0; i < meshRows.size(); ++i) {
    const SReportMeshRow& row = meshRows[i];
    out += '{';
    Field(out, "id", rows[i].m_Id);
    Field(out, "name", row.m_Name);
    Field(out, "view", row.m_ViewName);
    FieldBool(out, "found", row.m_Mesh.m_Found);
    if (row.m_Mesh.m_Found) {
      Field(out, "vertices", row.m_Mesh.m_Vertices);
      Field(out, "triangles", row.m_Mesh.m_Triangles);
    }
    Key(out, "twin");
    if (row.m_HasTwins) {
      out += '{';
      Field(out, "name", row.m_Name + "Uv");
      FieldBool(out, "found", row.m_Twin.m_Found);
      if (row.m_Twin.m_Found) {
        Field(out, "vertices", row.m_Twin.m_Vertices);
        Field(out, "triangles", row.m_Twin.m_Triangles);
        FieldBool(out, "matches", row.m_TwinMatches);
      }
      Close(out, '}');
    } else {
      out += "null,";
    }
    Key(out, "low");
    if (!row.m_LowName.empty()) {
      out += '{';
      Field(out, "name", row.m_LowName);
      FieldBool(out, "found", row.m_LowFound);
      Close(out, '}');
    } else {
      out += "null,";
    }
    StringArray(out, "caseMisses", row.m_CaseMisses);
    Field(out, "status", rows[i].m_Status.Name());
    StringArray(out, "meshes", rows[i].m_Meshes);
    Close(out, '}');
  }
  Close(out, ']');
  Close(out, '}');

  Key(out, "sails");
  out += '{';
  FieldBool(out, "known", collected.HasSails());
  Key(out, "rows");
  out += '[';
  for (size_t i = 0; i < sails.size(); ++i) {
    const SReportSail& sail = sails[i];
    const SPageRow& page = rows[firstSailRow + i];
    out += '{';
    Field(out, "id", page.m_Id);
    Field(out, "name", sail.m_Name);
    Field(out, "type", sail.m_Type);
    MeshObject(out, "sail", sail.m_Sail);
    MeshObject(out, "flat", sail.m_Flat);
    if (!sail.m_Flat.m_Name.empty() && sail.m_Flat.m_Found && sail.m_Sail.m_Found) {
      // The sail's animation blends the two shapes vertex by vertex.
      out.pop_back();
      out.pop_back();
      out += ',';
      FieldBool(out, "matches", sail.m_Flat.m_Vertices == sail.m_Sail.m_Vertices);
      Close(out, '}');
    }
    MeshObject(out, "boom", sail.m_Boom);
    MeshObject(out, "boomLow", sail.m_BoomLow);
    Field(out, "status", page.m_Status.Name());
    StringArray(out, "meshes", page.m_Meshes);
    Close(out, '}');
  }
  Close(out, ']');
  Close(out, '}');

  Key(out, "view");
  out += '{';
  std::vector<SReportViewMesh> meshes;
  if (solid) meshes = BuildReportViewMeshes(*solid, sails);
  std::string reason;
  if (!solid) {
    // The first error that kept the model from the run says why there is nothing to show.
    for (const SCheckProblem& problem : problems.GetProblems())
      if (problem.m_Severity == ECheckSeverity::Error && reason.empty()) {
        const ECheckCode code = problem.m_Code;
        if ((code == ECheckCode::FolderMissing && problem.m_File == "WorkVehicle\\") ||
            (code == ECheckCode::InputFileMissing && problem.m_File == "Solid.3ds") ||
            code == ECheckCode::ModelUnreadable || code == ECheckCode::MeshPair || code == ECheckCode::SolidNotCreated ||
            code == ECheckCode::SolidFileUnreadable)
          reason = problem.m_Message;
      }
    if (reason.empty()) reason = "The run converted no model.";
  } else if (meshes.empty()) {
    reason = "The solid holds no triangles.";
  }
  Key(out, "reason");
  if (reason.empty()) out += "null,"; else { AppendJsonString(out, reason); out += ','; }
  Key(out, "meshes");
  out += '[';
  for (const SReportViewMesh& mesh : meshes) {
    out += '{';
    Field(out, "name", mesh.m_Name);
    Field(out, "kind", mesh.m_Kind);
    Field(out, "skin", mesh.m_Skin);
    auto status = meshStatus.find(mesh.m_Name);
    Field(out, "status", status == meshStatus.end() ? "ok" : status->second.Name());
    Field(out, "sourceTriangles", mesh.m_SourceTriangles);
    Field(out, "triangles", mesh.m_Indices.size() / 3);
    const size_t vertexCount = mesh.m_Positions.size() / 3;
    Field(out, "vertices", vertexCount);
    Field(out, "positions", Base64(mesh.m_Positions.data(), mesh.m_Positions.size() * sizeof(float)));
    const bool wide = vertexCount > 65536;
    FieldBool(out, "index32", wide);
    if (wide) {
      Field(out, "indices", Base64(mesh.m_Indices.data(), mesh.m_Indices.size() * sizeof(u32)));
    } else {
      std::vector<u16> narrow(mesh.m_Indices.begin(), mesh.m_Indices.end());
      Field(out, "indices", Base64(narrow.data(), narrow.size() * sizeof(u16)));
    }
    Close(out, '}');
  }
  Close(out, ']');
  Close(out, '}');
  Close(out, '}');
  out.pop_back();
  return out;
}

namespace {

// The data inside its script element: a "<" occurs only inside JSON strings, where "\u003c" means
// the same and can neither end the element nor open a comment in it.
void AppendJsonForScript(std::string& out, const std::string& json) {
  for (const char c : json) {
    if (c == '<') out += "\\u003c";
    else out += c;
  }
}

}  // namespace

std::string BuildReportHtml(const CCheckReport& problems, const CReportCollector& collected) {
  const SReportAssets& assets = GetReportAssets();
  const std::string data = BuildReportJson(problems, collected);
  std::string html;
  html.reserve(data.size() + std::strlen(assets.m_pThreeJs) + 64 * 1024);
  html +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Boat report</title>\n<link rel=\"icon\" href=\"data:,\">\n<style>\n";
  html += assets.m_pPageCss;
  html +=
      "</style>\n</head>\n<body>\n"
      "<header><h1>Boat report</h1><p id=\"summary\"></p></header>\n"
      "<main>\n"
      "<section id=\"view-section\"><h2>The converted boat</h2>\n"
      "<div id=\"toggles\"><label><input type=\"checkbox\" id=\"show-twin\" checked> UV twins</label>"
      "<label><input type=\"checkbox\" id=\"show-flat\"> flat sails</label>"
      "<label><input type=\"checkbox\" id=\"show-low\"> low-detail meshes</label>"
      "<span id=\"picked\"></span></div>\n"
      "<div id=\"view\"><canvas id=\"canvas\"></canvas><div id=\"view-reason\" hidden></div></div>\n"
      "<p class=\"hint\">Drag to orbit, right-drag to pan, wheel to zoom; click a mesh to select its row.</p>\n"
      "</section>\n"
      "<section id=\"problems-section\"><h2>Problems</h2><div id=\"problems\"></div></section>\n"
      "<section id=\"mesh-section\"><h2>Mesh set</h2><table id=\"mesh-table\"></table></section>\n"
      "<section id=\"sail-section\"><h2>Sails</h2><table id=\"sail-table\"></table></section>\n"
      "</main>\n"
      "<script type=\"application/json\" id=\"report-data\">";
  AppendJsonForScript(html, data);
  html += "</script>\n<script>\n";
  html += assets.m_pThreeJs;
  html += "\n</script>\n<script>\n";
  html += assets.m_pOrbitControlsJs;
  html += "\n</script>\n<script>\n";
  html += assets.m_pPageJs;
  html += "\n</script>\n</body>\n</html>\n";
  return html;
}

bool WriteReportHtml(const CCheckReport& problems, const CReportCollector& collected, SStringParamInt path,
                     SMwFailure& failure) {
  const std::string html = BuildReportHtml(problems, collected);
  if (Platform::WriteFileAtomically(TextView(path), html.data(), html.size(), u"report", Platform::ESync::Rename)) return true;
  // Named as the system names it, so that the artist can find the folder.
  CFastStringInt shown, general, why;
  FromUtf8(shown, SStringParam(Platform::ResolvePath(TextView(path)).c_str()));
  FormatMessage(general, u"|BoatImporter|Failed to write report %1", shown);
  FromUtf8(why, CFastString("the file could not be written"));
  failure.SetWithReason(general, why);
  return false;
}
