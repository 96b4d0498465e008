/*
 * Gathers what an import or check found out about a boat and renders it as JSON and as a
 * self-contained HTML page. During the run, CReportCollector records the model's mesh set
 * (SurveyModel) and the sails (SetSails). BuildPage then joins these, the problem list and the
 * prepared solid into one SPage: table rows, links from each problem to rows and view meshes, the
 * outliner's trees, and view meshes welded and simplified to a triangle budget. PageJson
 * serialises that SPage, and BuildReportHtml renders the same SPage as tables readable without
 * scripts, with the JSON and scripts embedded.
 */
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

// The view's positions, coordinates and indices travel as the raw bytes of native float, u16 and
// u32 arrays in Base64, so they decode correctly only when written on a little-endian host.
static_assert(std::endian::native == std::endian::little, "the page reads the arrays as little-endian");

namespace {

// The names of the mesh set that have a low-detail version of their own.
const char* const kWithLowDetail[] = {"Hull", "Net", "Glass", "Keel", "Deck", "Boom"};

// The name a mesh of the set has in the solid: the two accessories take their long names.
std::string ViewNameOf(const std::string& name) {
  // Only these two names differ between the mesh set and the solid; every other name maps to
  // itself.
  if (name == "MainSAcc") return "MainSailAcc";
  if (name == "StaySAcc") return "StaySailAcc";
  return name;
}

// "Hull" gives "HullLow". A name outside kWithLowDetail gives an empty string, which callers read
// as having no low-detail version.
std::string LowNameOf(const std::string& name) {
  for (const char* with : kWithLowDetail)
    if (name == with) return name + "Low";
  return {};
}

// An unassigned id and an id without name text both give an empty string, which callers treat as
// unnamed.
std::string IdText(const CMwId& id) {
  if (id.IsUnassigned()) return {};
  const char* text = id.GetNameText();
  return text ? text : "";
}

// A polygon of n corners counts as n − 2 triangles, as a fan splits it. A quad counts 2, and a
// polygon of two or fewer corners counts 0.
u32 TrianglesOf(const CPlugModelMesh& mesh) {
  u32 triangles = 0;
  for (u32 i = 0; i < mesh.GetPolyCount(); ++i)
    if (mesh.m_Polys[i].m_CornerCount > 2) triangles += mesh.m_Polys[i].m_CornerCount - 2;
  return triangles;
}

// m_Found stays false, with zero counts, when no node has that name or GetSingleMesh gives no mesh
// for it.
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
  // A missing node or mesh on either side fails the match. PageJson writes "matches" only when the
  // twin was found.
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
  u32 m_Parent;  // its parent's place in the walk, kNoParent for the root
};
// The all-ones u32 means none, both for a parent index here and for a mesh index in
// SPage::STreeEntry.
constexpr u32 kNoParent = 0xFFFFFFFFu;

// Every tree of the solid in pre-order, children in their order, with its world placement, its
// place in the walk and its parent's.
template <class Visit>
void WalkSolidTrees(const CPlugSolid& solid, Visit visit) {
  // Children are pushed last to first so that they pop in order. index counts visits, so it is
  // each tree's pre-order position and the value its children record as their parent. For example,
  // the root is 0, its first child 1, that child's first child 2, and the root's second child 3.
  std::vector<SPlacedTree> stack;
  if (const CPlugTree* tree = solid.GetTree()) stack.push_back({tree, tree->GetUsedLocation(), kNoParent});
  u32 index = 0;
  while (!stack.empty()) {
    const SPlacedTree placed = stack.back();
    stack.pop_back();
    visit(*placed.m_pTree, placed.m_World, index, placed.m_Parent);
    for (u32 i = placed.m_pTree->GetSubTreeCount(); i-- > 0;)
      if (const CPlugTree* child = placed.m_pTree->GetSubTree(i))
        stack.push_back({child, Combine(placed.m_World, child->GetUsedLocation()), index});
    ++index;
  }
}

template <class Visit>
void WalkSolid(const CPlugSolid& solid, Visit visit) {
  // The same walk, for visitors that need only the tree and its world placement.
  WalkSolidTrees(solid, [&](const CPlugTree& tree, const SIso4& world, u32, u32) { visit(tree, world); });
}

// Null for a tree with no visual, or with a visual of another kind.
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
    // Each triangle is checked whole, so one bad index drops only its own triangle. With 5
    // vertices, the triangle 0,1,9 goes and the next triangle stays.
    for (u32 i = 0; i < count; i += 3) {
      const u32 a = buffer->m_Indices[i], b = buffer->m_Indices[i + 1], c = buffer->m_Indices[i + 2];
      // A triangle beyond the vertices cannot be drawn; the rest of the visual still can.
      if (a < vertexCount && b < vertexCount && c < vertexCount) indices.insert(indices.end(), {a, b, c});
    }
  } else {
    // Without an index buffer, the vertices form triangles in threes: 7 vertices give (0,1,2) and
    // (3,4,5), and the seventh is left unused.
    for (u32 i = 0; i < vertexCount / 3 * 3; ++i) indices.push_back(i);
  }
  return indices;
}

// The first tree of each name in pre-order, as the sails find theirs.
std::map<std::string, STreeCounts> TreesOfSolid(const CPlugSolid* solid) {
  // A null solid gives an empty map, so every InSolid lookup then reports not found.
  std::map<std::string, STreeCounts> trees;
  if (!solid) return trees;
  WalkSolid(*solid, [&](const CPlugTree& tree, const SIso4&) {
    const std::string name = IdText(tree.m_Id);
    if (name.empty() || trees.count(name)) return;
    STreeCounts counts;
    if (const CPlugVisualIndexedTriangles* visual = TrianglesOf(tree)) {
      counts.m_Vertices = visual->m_Vertices.GetCount();
      // Counted from the whole index buffer divided by 3, remainder dropped, or from the vertices
      // in threes when there is no buffer.
      counts.m_Triangles = visual->GetIndexBuffer() ? visual->GetIndexBuffer()->GetIndexCount() / 3
                                                    : counts.m_Vertices / 3;
    }
    trees.emplace(name, counts);
  });
  return trees;
}

// An empty name is reported as not found without a lookup. The counts of a found name are those of
// the first tree of that name.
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

// A type beyond the table reads as "None", as type 6 does.
const char* SailTypeName(u32 type) {
  static const char* const kNames[] = {"MainSail", "Genoa", "Spi", "Code0", "StaySail", "SpiAsym", "None"};
  return type < std::size(kNames) ? kNames[type] : "None";
}

// ---------------------------------------------------------------------------------------------
// The view's geometry

// The vertex streams of a view mesh: positions, then each coordinate set it has.
std::vector<meshopt_Stream> StreamsOf(SReportViewMesh& mesh) {
  // Positions always come first. Empty coordinate sets are left out, so a mesh without coordinates
  // is welded by position alone.
  std::vector<meshopt_Stream> streams = {{mesh.m_Positions.data(), sizeof(float) * 3, sizeof(float) * 3}};
  for (std::vector<float>& uv : mesh.m_Uv)
    if (!uv.empty()) streams.push_back({uv.data(), sizeof(float) * 2, sizeof(float) * 2});
  return streams;
}

// Every stream of the mesh through remap, of unique entries.
void RemapStreams(SReportViewMesh& mesh, const std::vector<u32>& remap, size_t unique) {
  // Each stream is rebuilt with unique entries through remap, and the indices are rewritten in
  // place to the new numbering. All the streams go through the same remap so they stay in step
  // with each other and with the indices.
  const size_t vertexCount = mesh.m_Positions.size() / 3;
  std::vector<float> positions(unique * 3);
  meshopt_remapVertexBuffer(positions.data(), mesh.m_Positions.data(), vertexCount, sizeof(float) * 3, remap.data());
  mesh.m_Positions = std::move(positions);
  for (std::vector<float>& uv : mesh.m_Uv) {
    if (uv.empty()) continue;
    std::vector<float> remapped(unique * 2);
    meshopt_remapVertexBuffer(remapped.data(), uv.data(), vertexCount, sizeof(float) * 2, remap.data());
    uv = std::move(remapped);
  }
  meshopt_remapIndexBuffer(mesh.m_Indices.data(), mesh.m_Indices.data(), mesh.m_Indices.size(), remap.data());
}

// Welds the vertices that share a position and coordinates, so that the simplifier sees one
// surface and the page carries each vertex once.
void Weld(SReportViewMesh& mesh) {
  const size_t vertexCount = mesh.m_Positions.size() / 3;
  // A mesh with no vertices or no indices is left alone.
  if (vertexCount == 0 || mesh.m_Indices.empty()) return;
  std::vector<u32> remap(vertexCount);
  const std::vector<meshopt_Stream> streams = StreamsOf(mesh);
  // Two vertices merge only when every stream is equal, position and each coordinate set alike. A
  // seam whose sides have different coordinates therefore stays split.
  const size_t unique = meshopt_generateVertexRemapMulti(remap.data(), mesh.m_Indices.data(), mesh.m_Indices.size(),
                                                         vertexCount, streams.data(), streams.size());
  RemapStreams(mesh, remap, unique);
}

// Fewer triangles, the same look from afar: the simplifier first, and where it cannot get near
// the target without a visible error, its sloppy variant, which always can.
void Simplify(SReportViewMesh& mesh, size_t targetTriangles) {
  const size_t vertexCount = mesh.m_Positions.size() / 3;
  // The target is counted in indices: 100 triangles give 300, and a target of 0 triangles still
  // asks for one. A mesh already at or below the target is left alone.
  const size_t target = std::max<size_t>(targetTriangles, 1) * 3;
  if (mesh.m_Indices.size() <= target) return;
  std::vector<u32> simplified(mesh.m_Indices.size());
  size_t count = meshopt_simplify(simplified.data(), mesh.m_Indices.data(), mesh.m_Indices.size(),
                                  mesh.m_Positions.data(), vertexCount, sizeof(float) * 3, target, 0.02f, 0, nullptr);
  // More than half again over the target counts as not near. With a target of 300 indices, a
  // result of 451 or more goes to the sloppy variant.
  if (count > target + target / 2)
    count = meshopt_simplifySloppy(simplified.data(), mesh.m_Indices.data(), mesh.m_Indices.size(),
                                   mesh.m_Positions.data(), vertexCount, sizeof(float) * 3, target, 0.05f, nullptr);
  if (count == 0) return;  // nothing left would hide the mesh: keep it whole
  simplified.resize(count);
  mesh.m_Indices = std::move(simplified);
  // Only the vertices still used go into the page.
  std::vector<u32> remap(vertexCount);
  // Renumbers the vertices in the order the simplified indices first use them and counts those in
  // use, so RemapStreams drops the rest.
  const size_t used = meshopt_optimizeVertexFetchRemap(remap.data(), mesh.m_Indices.data(), count, vertexCount);
  RemapStreams(mesh, remap, used);
}

// flats is tested first, then lows, then twins, so a name in several sets takes the earliest kind;
// a name in none is "main".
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
  // Writes the quoted key and its colon. Each value writer then appends its value and a trailing
  // comma, which Close takes back before a bracket.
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
  // The comma after the bracket lets a closed object or array sit in its parent like any other
  // value. PageJson removes the comma after the outermost brace.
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

// An empty name writes null instead of an object, and the counts are written only for a found
// mesh.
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
  // 0 is ok, 1 a warning and 2 an error. Add only ever raises the level, so the worst severity
  // seen stays.
  int m_Level = 0;
  void Add(ECheckSeverity severity) { m_Level = std::max(m_Level, severity == ECheckSeverity::Error ? 2 : 1); }
  const char* Name() const { return m_Level == 2 ? "error" : m_Level == 1 ? "warning" : "ok"; }
};

// What the page links: problems to rows and meshes, rows to meshes. Meshes are named by their
// place in the view's list.
struct SPageRow {
  std::string m_Id;
  std::set<std::string> m_Names;  // the names a problem may give it
  std::vector<u32> m_Meshes;      // its meshes in the view
  SStatus m_Status;
  bool m_Known = true;  // false: what the row would tell is not known (no model was read)
  // "unknown" holds only while nothing has been added. A row with no model behind it that a
  // problem names still shows that problem's severity.
  const char* StatusName() const { return !m_Known && m_Status.m_Level == 0 ? "unknown" : m_Status.Name(); }
};

// One per problem, in problem order: the row ids the problem names and the view meshes it marks.
struct SPageLink {
  std::vector<std::string> m_Rows;
  std::vector<u32> m_Meshes;
};

// An axis-aligned box of positions.
struct SPlacedBox {
  f64 m_Min[3] = {0, 0, 0};
  f64 m_Max[3] = {0, 0, 0};
  bool m_Empty = true;
  // A point with any non-finite coordinate is skipped whole. The first point sets both corners, so
  // the zeros a box starts with are never mixed in.
  void Add(f64 x, f64 y, f64 z) {
    const f64 p[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
      if (!std::isfinite(p[a])) return;
    }
    for (int a = 0; a < 3; ++a) {
      m_Min[a] = m_Empty ? p[a] : std::min(m_Min[a], p[a]);
      m_Max[a] = m_Empty ? p[a] : std::max(m_Max[a], p[a]);
    }
    m_Empty = false;
  }
};

f64 MedianOf(std::vector<f64> values) {
  // For an even count this takes the upper middle, so of 4 values it gives the third smallest.
  // nth_element reorders only the copy.
  const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// How far each box lies from the boat's middle when it is far from the rest, 0 when it is not.
// Medians keep one stray box, however far, from moving the middle or the reach; with fewer than
// three boxes none can be told from the rest. Linear in the count of boxes.
std::vector<f64> FarDistances(const std::vector<SPlacedBox>& boxes) {
  std::vector<f64> far(boxes.size(), 0);
  std::vector<size_t> used;
  // Empty boxes keep 0 and take no part in the medians.
  for (size_t i = 0; i < boxes.size(); ++i)
    if (!boxes[i].m_Empty) used.push_back(i);
  if (used.size() < 3) return far;
  f64 middle[3];
  std::vector<f64> values(used.size());
  for (int a = 0; a < 3; ++a) {
    for (size_t k = 0; k < used.size(); ++k) values[k] = (boxes[used[k]].m_Min[a] + boxes[used[k]].m_Max[a]) / 2;
    middle[a] = MedianOf(values);
  }
  for (size_t k = 0; k < used.size(); ++k) {
    const SPlacedBox& box = boxes[used[k]];
    f64 centre = 0, half = 0;
    for (int a = 0; a < 3; ++a) {
      const f64 c = (box.m_Min[a] + box.m_Max[a]) / 2 - middle[a];
      const f64 h = (box.m_Max[a] - box.m_Min[a]) / 2;
      centre += c * c;
      half += h * h;
    }
    // A box's reach is its centre's distance from the middle plus its half diagonal, which bounds
    // how far from the middle any part of it lies.
    values[k] = std::sqrt(centre) + std::sqrt(half);
  }
  const f64 reach = MedianOf(values);
  // A reach that is zero, negative or not finite leaves every distance at 0. This happens, for
  // example, when most boxes are points lying at the middle.
  if (!(reach > 0) || !std::isfinite(reach)) return far;
  for (const size_t i : used) {
    f64 gap = 0;
    for (int a = 0; a < 3; ++a) {
      // The gap is the distance from the middle to the box's nearest point, 0 when the box
      // contains the middle. Take point boxes at x = 0, 1 and 100: they give middle x = 1, reaches
      // 1, 0 and 99, and median reach 1. The third box's gap of 99 then marks it far whenever
      // kFarMeshReaches is below 99.
      const f64 d = std::max({boxes[i].m_Min[a] - middle[a], middle[a] - boxes[i].m_Max[a], 0.0});
      gap += d * d;
    }
    gap = std::sqrt(gap);
    if (gap > kFarMeshReaches * reach) far[i] = gap;
  }
  return far;
}

// "1,000,000"
std::string Thousands(u64 value) {
  // A comma goes before each digit that has a multiple of three digits after it, so 1234567 gives
  // "1,234,567".
  std::string digits = std::to_string(value), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Text for an HTML element or a quoted attribute.
void AppendHtml(std::string& out, std::string_view text) {
  // Escapes the five characters that matter in element text and in single- or double-quoted
  // attributes; every other byte, UTF-8 included, passes unchanged.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

std::string Html(std::string_view text) {
  std::string out;
  AppendHtml(out, text);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void CReportCollector::SurveyModel(CPlugModel& model) {
  // Each call replaces the rows of an earlier one. Case misses are grouped by the name they were
  // meant to be, and each row collects those of both its mesh and its twin.
  m_HasModel = true;
  m_ModelRows.clear();
  std::map<std::string, std::vector<std::string>> caseMisses;
  for (const SMeshNameCaseMiss& miss : FindMeshNameCaseMisses(model))
    caseMisses[miss.m_pMeant].push_back(std::string(miss.m_Found.GetData(), miss.m_Found.GetLength()));
  // One row per entry of kMeshUvPairs, in that order. The page numbers these rows "mesh:0",
  // "mesh:1" and so on by the same order.
  for (const SMeshUvPair& pair : kMeshUvPairs) {
    SReportMeshRow row;
    row.m_Name = pair.m_pMesh;
    row.m_ViewName = ViewNameOf(row.m_Name);
    row.m_Mesh = SurveyNode(model, pair.m_pMesh);
    row.m_HasTwins = true;
    row.m_Twin = SurveyNode(model, pair.m_pTwin);
    row.m_TwinMatches = TwinMatches(model, pair.m_pMesh, pair.m_pTwin);
    row.m_LowName = LowNameOf(row.m_Name);
    // SurveyNode runs only for a mesh that has a low-detail name.
    row.m_LowFound = !row.m_LowName.empty() && SurveyNode(model, row.m_LowName).m_Found;
    for (const char* meant : {pair.m_pMesh, pair.m_pTwin})
      for (const std::string& found : caseMisses[meant]) row.m_CaseMisses.push_back(found);
    m_ModelRows.push_back(std::move(row));
  }
}

// Each call replaces the earlier list. Null sails are skipped, so the row numbers count only real
// sails. Only names are set here; BuildPage fills in the counts from the solid.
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

// Returns the view's meshes in the trees' pre-order, with positions in world space. Each mesh is
// tied to its tree by its place in the walk (m_Tree), which the outliner uses.
std::vector<SReportViewMesh> BuildReportViewMeshes(const CPlugSolid& solid, const std::vector<SReportSail>& sails,
                                                   u32 triangleBudget) {
  // The kinds come from names alone: twins from kMeshUvPairs, lows from kWithLowDetail and from
  // each sail's low-detail boom, and flats from each sail's flat name.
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
  WalkSolidTrees(solid, [&](const CPlugTree& tree, const SIso4& world, u32 index, u32) {
    const CPlugVisualIndexedTriangles* visual = TrianglesOf(tree);
    if (!visual) return;
    SReportViewMesh mesh;
    mesh.m_Tree = index;
    mesh.m_Indices = TriangleIndices(*visual);
    // A visual with no whole in-range triangle adds no mesh and takes no number.
    if (mesh.m_Indices.empty()) return;
    const std::string name = IdText(tree.m_Id);
    // The fallback number counts only the meshes kept before this one, so skipped visuals do not
    // use up numbers.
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
    // The first two coordinate sets, u and v of each: the view's checker shows how they lie.
    for (u32 set = 0; set < 2 && set < visual->m_TexCoordSets.GetCount(); ++set) {
      const SPlugTexCoordSet& coords = visual->m_TexCoordSets[set];
      const u32 components = SPlugTexCoordSet::ComponentsOf(coords.m_Format);
      // A set with too few values for every vertex is skipped, which leaves that slot empty; set 1
      // can still be filled when set 0 is not.
      if (coords.m_Values.GetCount() < u64(vertexCount) * components) continue;
      std::vector<float>& uv = mesh.m_Uv[set];
      uv.reserve(size_t(vertexCount) * 2);
      for (u32 v = 0; v < vertexCount; ++v)
        for (u32 c = 0; c < 2; ++c) {
          // The u and v values are read at a stride of components per vertex and kept as stored,
          // with v not flipped.
          const f32 value = coords.m_Values[v * components + c];
          uv.push_back(std::isfinite(value) ? value : 0.f);
        }
    }
    // A mirroring placement turns the winding, as the game's own transform does, so that the
    // faces the view shows as front ones are the game's.
    if (world.Determinant() < 0.f)
      for (size_t i = 0; i + 2 < mesh.m_Indices.size(); i += 3) std::swap(mesh.m_Indices[i + 1], mesh.m_Indices[i + 2]);
    // Counted before welding and simplifying: this is the "sourceTriangles" the page reports, and
    // the size the budget compares.
    mesh.m_SourceTriangles = u32(mesh.m_Indices.size() / 3);
    // Welding comes after the winding swap, so it changes only the numbering, never which corners
    // form a face or their order.
    Weld(mesh);
    meshes.push_back(std::move(mesh));
  });

  // Far meshes are left out of the view's framing; the boxes are those of the game's positions.
  std::vector<SPlacedBox> boxes(meshes.size());
  for (size_t i = 0; i < meshes.size(); ++i) {
    const std::vector<float>& p = meshes[i].m_Positions;
    // Boxes come from the welded positions, where non-finite coordinates have already become 0.
    for (size_t v = 0; v + 2 < p.size(); v += 3) boxes[i].Add(p[v], p[v + 1], p[v + 2]);
  }
  const std::vector<f64> far = FarDistances(boxes);
  // m_Far only keeps the mesh out of the view's framing; the mesh is still drawn.
  for (size_t i = 0; i < meshes.size(); ++i) meshes[i].m_Far = far[i] > 0;

  u64 total = 0;
  for (const SReportViewMesh& mesh : meshes) total += mesh.m_SourceTriangles;
  if (total > triangleBudget) {
    // The smallest meshes first, each whole while its even share of what is left allows: a
    // hull of a few thousand triangles stays whole beside sails of half a million, and only the
    // largest meshes are simplified, to even shares of the rest.
    std::vector<size_t> order(meshes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return meshes[a].m_SourceTriangles < meshes[b].m_SourceTriangles;
    });
    u64 left = triangleBudget;
    for (size_t k = 0; k < order.size(); ++k) {
      SReportViewMesh& mesh = meshes[order[k]];
      // Take a budget of 100 and meshes of 10, 200 and 300 triangles. The 10 stay whole, being
      // under 100/3 = 33. That leaves 90, and the 200 are over 90/2 = 45, so that mesh is
      // simplified toward 45. Whatever is left after its real count becomes the 300-triangle
      // mesh's share.
      const u64 share = left / (order.size() - k);
      if (mesh.m_SourceTriangles > share) Simplify(mesh, size_t(std::max<u64>(share, 1)));
      // Subtracts what the mesh actually kept, which the simplifier may leave above its share, and
      // stops at zero, so later shares never wrap.
      left -= std::min<u64>(left, mesh.m_Indices.size() / 3);
    }
  }
  return meshes;
}

// Uses the same boxes and the same rule as the view, but from the positions as transformed,
// skipping non-finite points. Visuals with fewer than three indices, or fewer than three vertices
// when unindexed, are left out. Returns each far mesh's name and distance, in walk order.
std::vector<SFarMesh> FindFarMeshes(const CPlugSolid& solid) {
  std::vector<std::string> names;
  std::vector<SPlacedBox> boxes;
  WalkSolid(solid, [&](const CPlugTree& tree, const SIso4& world) {
    const CPlugVisualIndexedTriangles* visual = TrianglesOf(tree);
    if (!visual) return;
    const u32 vertexCount = visual->m_Vertices.GetCount();
    const CPlugIndexBuffer* buffer = visual->GetIndexBuffer();
    if ((buffer ? buffer->GetIndexCount() : vertexCount) < 3) return;
    SPlacedBox box;
    for (u32 v = 0; v < vertexCount; ++v) {
      const SVec3 p = world.TransformPoint(visual->m_Vertices[v].m_Pos);
      box.Add(p.x, p.y, p.z);
    }
    const std::string name = IdText(tree.m_Id);
    names.push_back(name.empty() ? "visual " + std::to_string(names.size()) : name);
    boxes.push_back(box);
  });
  const std::vector<f64> far = FarDistances(boxes);
  std::vector<SFarMesh> found;
  for (size_t i = 0; i < far.size(); ++i)
    if (far[i] > 0) found.push_back({names[i], far[i]});
  return found;
}

// Standard Base64 with '=' padding, 4 characters for every 3 bytes. For example, 4 bytes give 8
// characters, the last two being "==".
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
    // One or two bytes are left over; a missing second byte counts as zero, and its character
    // becomes a second '='.
    const u32 v = u32(p[i]) << 16 | (i + 1 < size ? u32(p[i + 1]) << 8 : 0);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < size ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

// Everything the page shows, worked out once for its data and its HTML.
struct SPage {
  const CCheckReport* m_pProblems = nullptr;
  const CReportCollector* m_pCollected = nullptr;
  std::vector<SReportMeshRow> m_MeshRows;
  const char* m_MeshSource = "none";  // "model", "solid" or "none"
  std::string m_Unknown;              // why the mesh set is not known ("none")
  std::vector<SReportSail> m_Sails;
  bool m_SolidKnown = false;
  std::vector<SPageRow> m_Rows;  // the mesh set's, then the sails'
  // Index in m_Rows of the first sail row. The rows before it belong to the mesh set, in the order
  // of m_MeshRows.
  size_t m_FirstSailRow = 0;
  std::vector<SPageLink> m_Links;  // one per problem
  // A mesh's index here is its id everywhere on the page: in links, in rows and in the outliner's
  // trees.
  std::vector<SReportViewMesh> m_View;
  std::vector<SStatus> m_ViewStatus;
  struct STreeEntry {
    std::string m_Name;
    u32 m_Parent;  // kNoParent for the root
    u32 m_Mesh;    // its mesh in the view, kNoParent for none
  };
  std::vector<STreeEntry> m_Trees;  // pre-order
  std::string m_Reason;  // why the view has no boat; empty when it has one
  u64 m_DrawnTriangles = 0;
  u64 m_SourceTriangles = 0;
};

// A linear search for each id; the first occurrence and its order are kept.
void AddUnique(std::vector<u32>& out, const std::vector<u32>& ids) {
  for (const u32 id : ids)
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
}

// BuildReportJson and BuildReportHtml both start from this SPage, so the embedded data and the
// tables always agree.
SPage BuildPage(const CCheckReport& problems, const CReportCollector& collected) {
  SPage page;
  page.m_pProblems = &problems;
  page.m_pCollected = &collected;
  const CPlugSolid* solid = collected.GetSolid();
  page.m_SolidKnown = solid != nullptr;
  const std::map<std::string, STreeCounts> trees = TreesOfSolid(solid);

  // The mesh set: from the model before its twins were merged, or from the prepared solid.
  page.m_MeshRows = collected.GetModelRows();
  // Without a survey the rows are rebuilt from the solid, whose twins were already merged.
  // m_HasTwins stays false, and the counts come from the tree named by the row's view name.
  page.m_MeshSource = collected.HasModelSurvey() ? "model" : solid ? "solid" : "none";
  if (!collected.HasModelSurvey()) {
    for (const SMeshUvPair& pair : kMeshUvPairs) {
      SReportMeshRow row;
      row.m_Name = pair.m_pMesh;
      row.m_ViewName = ViewNameOf(row.m_Name);
      row.m_Mesh = InSolid(trees, row.m_ViewName);
      // Reset to the mesh set's name, because InSolid named the row by its view name.
      row.m_Mesh.m_Name = row.m_Name;
      row.m_LowName = LowNameOf(row.m_Name);
      row.m_LowFound = !row.m_LowName.empty() && trees.count(row.m_LowName);
      page.m_MeshRows.push_back(std::move(row));
    }
  }
  // With neither a survey nor a solid, the rows say "not known". The wording depends on whether a
  // problem reported the model file or the work folder missing.
  if (!collected.HasModelSurvey() && !solid) {
    bool missing = false;
    for (const SCheckProblem& problem : problems.GetProblems())
      missing |= (problem.m_Code == ECheckCode::InputFileMissing && problem.m_File == "Solid.3ds") ||
                 (problem.m_Code == ECheckCode::FolderMissing && problem.m_File == "WorkVehicle\\");
    page.m_Unknown = missing ? "not known: there is no model" : "not known: the model could not be read";
  }
  page.m_Sails = collected.GetSails();
  // Sail counts always come from the solid, by name; with no solid every one reads not found.
  for (SReportSail& sail : page.m_Sails)
    for (SReportMesh* mesh : {&sail.m_Sail, &sail.m_Flat, &sail.m_Boom, &sail.m_BoomLow})
      *mesh = InSolid(trees, mesh->m_Name);

  // The view: each mesh by its place in the list, names shared or not.
  if (solid) page.m_View = BuildReportViewMeshes(*solid, page.m_Sails);
  // Meshes that share a name share one entry here, so a problem naming them marks them all.
  std::map<std::string, std::vector<u32>> viewIds;
  for (u32 i = 0; i < page.m_View.size(); ++i) {
    viewIds[page.m_View[i].m_Name].push_back(i);
    page.m_DrawnTriangles += page.m_View[i].m_Indices.size() / 3;
    page.m_SourceTriangles += page.m_View[i].m_SourceTriangles;
  }
  page.m_ViewStatus.resize(page.m_View.size());
  if (solid) {
    // The outliner: every tree of the solid in its hierarchy, with its mesh in the view if any.
    std::map<u32, u32> meshOfTree;
    // A tree with no mesh in the view keeps kNoParent as its mesh.
    for (u32 i = 0; i < page.m_View.size(); ++i) meshOfTree[page.m_View[i].m_Tree] = i;
    WalkSolidTrees(*solid, [&](const CPlugTree& tree, const SIso4&, u32 index, u32 parent) {
      auto mesh = meshOfTree.find(index);
      page.m_Trees.push_back({IdText(tree.m_Id), parent, mesh == meshOfTree.end() ? kNoParent : mesh->second});
    });
  }
  // Returns a copy, which is empty for a name that no mesh has.
  const auto idsOf = [&](const std::string& name) -> std::vector<u32> {
    auto found = viewIds.find(name);
    return found == viewIds.end() ? std::vector<u32>() : found->second;
  };

  // Rows, each with the names problems give it and its meshes in the view.
  const bool meshSetKnown = page.m_Unknown.empty();
  for (size_t i = 0; i < page.m_MeshRows.size(); ++i) {
    const SReportMeshRow& row = page.m_MeshRows[i];
    SPageRow rowLinks;
    rowLinks.m_Id = "mesh:" + std::to_string(i);
    // A problem may name the row either by its mesh-set name or by its view name, for example
    // "MainSAcc" or "MainSailAcc".
    rowLinks.m_Names = {row.m_Name, row.m_ViewName};
    rowLinks.m_Known = meshSetKnown;
    AddUnique(rowLinks.m_Meshes, idsOf(row.m_ViewName));
    // The twin's own mesh, when the solid still holds it under that name, is linked to the row as
    // well.
    AddUnique(rowLinks.m_Meshes, idsOf(row.m_Name + "Uv"));
    for (const std::string& miss : row.m_CaseMisses) {
      rowLinks.m_Names.insert(miss);
      AddUnique(rowLinks.m_Meshes, idsOf(miss));
    }
    page.m_Rows.push_back(std::move(rowLinks));
  }
  page.m_FirstSailRow = page.m_Rows.size();
  for (size_t i = 0; i < page.m_Sails.size(); ++i) {
    const SReportSail& sail = page.m_Sails[i];
    SPageRow rowLinks;
    rowLinks.m_Id = "sail:" + std::to_string(i);
    // A sail row counts as known only when there is a solid.
    rowLinks.m_Names = {sail.m_Name};
    rowLinks.m_Known = page.m_SolidKnown;
    for (const SReportMesh* mesh : {&sail.m_Sail, &sail.m_Flat, &sail.m_Boom, &sail.m_BoomLow})
      if (!mesh->m_Name.empty()) AddUnique(rowLinks.m_Meshes, idsOf(mesh->m_Name));
    page.m_Rows.push_back(std::move(rowLinks));
  }

  // Each problem: the rows it is about and the meshes it points at; those meshes are drawn red.
  for (const SCheckProblem& problem : problems.GetProblems()) {
    SPageLink link;
    if (!problem.m_Mesh.empty()) {
      // Mesh names are matched only against the mesh-set rows; sail rows are matched by sail name
      // below.
      for (size_t i = 0; i < page.m_FirstSailRow; ++i) {
        SPageRow& row = page.m_Rows[i];
        if (!row.m_Names.count(problem.m_Mesh)) continue;
        link.m_Rows.push_back(row.m_Id);
        row.m_Status.Add(problem.m_Severity);
        AddUnique(link.m_Meshes, idsOf(ViewNameOf(problem.m_Mesh)));
        AddUnique(link.m_Meshes, idsOf(problem.m_Mesh));
        // A pair that does not match: both the mesh and its twin are at fault.
        if (problem.m_Code == ECheckCode::MeshPair) AddUnique(link.m_Meshes, idsOf(problem.m_Mesh + "Uv"));
      }
      // When no row gives the problem a view mesh, it still links the view meshes of exactly its
      // mesh name, so a problem about any tree can be drawn.
      if (link.m_Meshes.empty()) AddUnique(link.m_Meshes, idsOf(problem.m_Mesh));
    }
    if (!problem.m_Sail.empty())
      for (size_t i = page.m_FirstSailRow; i < page.m_Rows.size(); ++i) {
        SPageRow& row = page.m_Rows[i];
        if (!row.m_Names.count(problem.m_Sail)) continue;
        link.m_Rows.push_back(row.m_Id);
        row.m_Status.Add(problem.m_Severity);
        // A sail's problem marks only the meshes of its sail tree, not its flat twin or its booms.
        AddUnique(link.m_Meshes, idsOf(page.m_Sails[i - page.m_FirstSailRow].m_Sail.m_Name));
      }
    if (problem.m_Code == ECheckCode::SkinTextureMissing) {
      // A missing skin texture ("Sails2.dds") marks the meshes drawn with that skin ("Sails").
      std::string skin = problem.m_File.substr(0, problem.m_File.find('.'));
      while (!skin.empty() && skin.back() >= '0' && skin.back() <= '9') skin.pop_back();
      for (u32 i = 0; i < page.m_View.size(); ++i)
        if (page.m_View[i].m_Skin == skin) AddUnique(link.m_Meshes, {i});
    }
    // AddUnique keeps each mesh once per problem, so each problem raises a mesh's status once, by
    // its own severity.
    for (const u32 id : link.m_Meshes) page.m_ViewStatus[id].Add(problem.m_Severity);
    page.m_Links.push_back(std::move(link));
  }

  if (!solid) {
    // The first error that kept the model from the run says why there is nothing to show.
    for (const SCheckProblem& problem : problems.GetProblems())
      if (problem.m_Severity == ECheckSeverity::Error && page.m_Reason.empty()) {
        const ECheckCode code = problem.m_Code;
        if ((code == ECheckCode::FolderMissing && problem.m_File == "WorkVehicle\\") ||
            (code == ECheckCode::InputFileMissing && problem.m_File == "Solid.3ds") ||
            code == ECheckCode::ModelUnreadable || code == ECheckCode::MeshPair || code == ECheckCode::SolidNotCreated ||
            code == ECheckCode::SolidFileUnreadable)
          page.m_Reason = problem.m_Message;
      }
    if (page.m_Reason.empty()) page.m_Reason = "The run converted no model.";
  } else if (page.m_View.empty()) {
    page.m_Reason = "The solid holds no triangles.";
  }
  return page;
}

// Ids are written as bare numbers.
void IdArray(std::string& out, const char* key, const std::vector<u32>& ids) {
  Key(out, key);
  out += '[';
  for (const u32 id : ids) out += std::to_string(id) + ',';
  Close(out, ']');
}

// Writes the top-level keys in this order: run, check, links, meshSet, sails and view. Each part
// ends in a comma, and the final pop_back removes the last one.
std::string PageJson(const SPage& page) {
  const CReportCollector& collected = *page.m_pCollected;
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
  // The report's own JSON is embedded as a value; its trailing newlines go so that the comma
  // follows it directly.
  std::string check = page.m_pProblems->FormatJson();
  while (!check.empty() && check.back() == '\n') check.pop_back();
  out += check;
  out += ',';
  Key(out, "links");
  out += '[';
  for (const SPageLink& link : page.m_Links) {
    out += '{';
    StringArray(out, "rows", link.m_Rows);
    IdArray(out, "meshes", link.m_Meshes);
    Close(out, '}');
  }
  Close(out, ']');

  Key(out, "meshSet");
  out += '{';
  Field(out, "source", page.m_MeshSource);
  Key(out, "rows");
  out += '[';
  for (size_t i = 0; i < page.m_MeshRows.size(); ++i) {
    const SReportMeshRow& row = page.m_MeshRows[i];
    out += '{';
    // m_Rows[i] pairs with m_MeshRows[i] because BuildPage creates the mesh rows first, in this
    // order.
    Field(out, "id", page.m_Rows[i].m_Id);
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
      // The twin's name is always the mesh's name with "Uv" appended, as the pairs in kMeshUvPairs
      // are looked up.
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
    Field(out, "status", page.m_Rows[i].StatusName());
    IdArray(out, "meshes", page.m_Rows[i].m_Meshes);
    Close(out, '}');
  }
  Close(out, ']');
  Close(out, '}');

  Key(out, "sails");
  out += '{';
  FieldBool(out, "known", collected.HasSails());
  Key(out, "rows");
  out += '[';
  for (size_t i = 0; i < page.m_Sails.size(); ++i) {
    const SReportSail& sail = page.m_Sails[i];
    const SPageRow& row = page.m_Rows[page.m_FirstSailRow + i];
    out += '{';
    Field(out, "id", row.m_Id);
    Field(out, "name", sail.m_Name);
    Field(out, "type", sail.m_Type);
    MeshObject(out, "sail", sail.m_Sail);
    MeshObject(out, "flat", sail.m_Flat);
    // MeshObject ended the flat's object with "},". The two pops reopen it so that "matches" joins
    // the flat, and Close ends it again. This happens only when the flat has a name and both
    // shapes were found.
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
    Field(out, "status", row.StatusName());
    IdArray(out, "meshes", row.m_Meshes);
    Close(out, '}');
  }
  Close(out, ']');
  Close(out, '}');

  Key(out, "view");
  out += '{';
  Key(out, "reason");
  if (page.m_Reason.empty()) {
    out += "null,";
  } else {
    AppendJsonString(out, page.m_Reason);
    out += ',';
  }
  Field(out, "triangles", page.m_DrawnTriangles);
  Field(out, "sourceTriangles", page.m_SourceTriangles);
  // The trees as [name, parent, mesh], -1 for none, parents before their children.
  Key(out, "trees");
  out += '[';
  for (const SPage::STreeEntry& tree : page.m_Trees) {
    out += '[';
    AppendJsonString(out, tree.m_Name);
    // A parent is the index of an earlier entry of this same array, since the walk is pre-order.
    out += ',' + (tree.m_Parent == kNoParent ? std::string("-1") : std::to_string(tree.m_Parent)) + ',' +
           (tree.m_Mesh == kNoParent ? std::string("-1") : std::to_string(tree.m_Mesh)) + "],";
  }
  Close(out, ']');
  Key(out, "meshes");
  out += '[';
  for (size_t i = 0; i < page.m_View.size(); ++i) {
    const SReportViewMesh& mesh = page.m_View[i];
    out += '{';
    Field(out, "id", i);
    Field(out, "name", mesh.m_Name);
    Field(out, "kind", mesh.m_Kind);
    Field(out, "skin", mesh.m_Skin);
    Field(out, "status", page.m_ViewStatus[i].Name());
    FieldBool(out, "far", mesh.m_Far);
    Field(out, "sourceTriangles", mesh.m_SourceTriangles);
    Field(out, "triangles", mesh.m_Indices.size() / 3);
    const size_t vertexCount = mesh.m_Positions.size() / 3;
    Field(out, "vertices", vertexCount);
    Field(out, "positions", Base64(mesh.m_Positions.data(), mesh.m_Positions.size() * sizeof(float)));
    for (const int set : {0, 1}) {
      Key(out, set ? "uv1" : "uv0");
      if (mesh.m_Uv[set].empty()) {
        out += "null,";
      } else {
        AppendJsonString(out, Base64(mesh.m_Uv[set].data(), mesh.m_Uv[set].size() * sizeof(float)));
        out += ',';
      }
    }
    // Indices stay below the vertex count, so with up to 65536 vertices they fit in u16 and go out
    // narrow, at half the size. "index32" tells the page which width to read.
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
  // Removes the comma that Close left after the outermost brace.
  out.pop_back();
  return out;
}

// ---------------------------------------------------------------------------------------------
// HTML: what the page says, readable with scripts off

std::string Plural(u64 n, const char* one, const char* many) { return std::to_string(n) + ' ' + (n == 1 ? one : many); }

// An import leads with its outcome and whether it ran to the end; a check has none, and both end
// with the error and warning counts.
void AppendSummary(std::string& out, const SPage& page) {
  const CReportCollector& collected = *page.m_pCollected;
  const CCheckReport& problems = *page.m_pProblems;
  out += "<p id=\"summary\">";
  if (collected.IsImport()) {
    out += collected.IsOutcomeOk() ? "<span class=\"ok\">" : "<span class=\"failed\">";
    AppendHtml(out, collected.GetOutcome());
    out += "</span> \u2014 ";
    out += collected.IsOutcomeOk() ? "import; the warnings it met: "
                                   : "import: it stops at the first error; --check lists every one. ";
  } else {
    out += "Check: ";
  }
  out += "<span class=\"counts\">" + Plural(problems.GetErrorCount(), "error", "errors") + ", " +
         Plural(problems.GetWarningCount(), "warning", "warnings") + "</span></p>\n";
}

void AppendProblems(std::string& out, const SPage& page) {
  const std::vector<SCheckProblem>& problems = page.m_pProblems->GetProblems();
  out += "<div id=\"problems\">";
  // Each problem keeps its index in the full list as data-index, the same index the "links" array
  // uses.
  if (problems.empty()) out += "<p class=\"none\">No problem found.</p>";
  // Grouped by file, the groups in the order of their first problem.
  std::vector<std::string> files;
  for (const SCheckProblem& problem : problems)
    if (std::find(files.begin(), files.end(), problem.m_File) == files.end()) files.push_back(problem.m_File);
  for (const std::string& file : files) {
    // Problems with an empty file name are grouped under the heading "General".
    out += "<div class=\"group\" data-file=\"" + Html(file) + "\"><h3>" + Html(file.empty() ? "General" : file) +
           "</h3><ul class=\"problems\">";
    for (size_t i = 0; i < problems.size(); ++i) {
      const SCheckProblem& p = problems[i];
      if (p.m_File != file) continue;
      const std::string code = CheckCodeName(p.m_Code);
      const char* severity = p.m_Severity == ECheckSeverity::Error ? "error" : "warning";
      out += "<li class=\"problem " + std::string(severity) + "\" data-index=\"" + std::to_string(i) +
             "\" data-code=\"" + code + "\" data-severity=\"" + severity + "\" tabindex=\"0\">";
      out += "<span class=\"code\">" + code + "</span><span class=\"severity\">" + severity + "</span>";
      std::string where;
      const auto add = [&](const std::string& text) { where += (where.empty() ? "" : ", ") + text; };
      if (!p.m_Mesh.empty()) add("mesh " + p.m_Mesh);
      if (!p.m_Sail.empty()) add("sail " + p.m_Sail);
      if (p.m_Line) add("line " + std::to_string(p.m_Line));
      if (!where.empty()) out += "<span class=\"where\">[" + Html(where) + "]</span>";
      out += "<span class=\"message\">" + Html(p.m_Message) + "</span></li>";
    }
    out += "</ul></div>";
  }
  out += "</div>\n";
}

// One table cell; cls and text are HTML-escaped here.
void Cell(std::string& out, const std::string& text, const char* cls = nullptr) {
  out += cls ? "<td class=\"" + std::string(cls) + "\">" : "<td>";
  AppendHtml(out, text);
  out += "</td>";
}

// The row's id is the one in the JSON, so the scripts can tie a table row to its problems and
// meshes.
void RowStart(std::string& out, const SPageRow& row, const std::string& name) {
  out += "<tr id=\"" + Html(row.m_Id) + "\" class=\"status-" + row.StatusName() + "\" data-name=\"" + Html(name) +
         "\" data-status=\"" + row.StatusName() + "\" tabindex=\"0\">";
}

void RowEnd(std::string& out, const SPageRow& row) {
  const char* status = row.StatusName();
  // The status "unknown" is shown in words as "not known".
  Cell(out, std::strcmp(status, "unknown") == 0 ? "not known" : status, "status");
  out += "</tr>";
}

void TableHead(std::string& out, std::initializer_list<const char*> names) {
  out += "<thead><tr>";
  for (const char* name : names) out += std::string("<th>") + name + "</th>";
  out += "<th>Status</th></tr></thead><tbody>";
}

void AppendMeshTable(std::string& out, const SPage& page) {
  out += "<table id=\"mesh-table\">";
  // When the mesh set is not known, every row shows the reason and "not known" in place of its
  // counts.
  if (!page.m_Unknown.empty()) out += "<caption class=\"missing\">The mesh set is " + Html(page.m_Unknown) + ".</caption>";
  TableHead(out, {"Mesh", "Found", "Vertices", "Triangles", "UV twin", "Low-detail version"});
  for (size_t i = 0; i < page.m_MeshRows.size(); ++i) {
    const SReportMeshRow& r = page.m_MeshRows[i];
    RowStart(out, page.m_Rows[i], r.m_Name);
    out += "<td>";
    AppendHtml(out, r.m_Name + (r.m_ViewName != r.m_Name ? " (" + r.m_ViewName + ")" : ""));
    for (const std::string& miss : r.m_CaseMisses) out += "<div class=\"bad\">" + Html(miss) + " differs only in case</div>";
    out += "</td>";
    if (!page.m_Unknown.empty()) {
      Cell(out, page.m_Unknown, "missing");
      Cell(out, "", "num");
      Cell(out, "", "num");
      Cell(out, "not known", "missing");
      Cell(out, "not known", "missing");
      RowEnd(out, page.m_Rows[i]);
      continue;
    }
    Cell(out, r.m_Mesh.m_Found ? "yes" : "no", r.m_Mesh.m_Found ? nullptr : "missing");
    Cell(out, r.m_Mesh.m_Found ? std::to_string(r.m_Mesh.m_Vertices) : "", "num");
    Cell(out, r.m_Mesh.m_Found ? std::to_string(r.m_Mesh.m_Triangles) : "", "num");
    const std::string twin = r.m_Name + "Uv";
    // m_HasTwins is false for rows rebuilt from the solid, where the twins were merged.
    if (!r.m_HasTwins) {
      Cell(out, "merged before (prepared solid)");
    } else if (!r.m_Twin.m_Found) {
      Cell(out, twin + " \u2014 none", "missing");
    } else {
      const std::string counts =
          twin + " (" + std::to_string(r.m_Twin.m_Vertices) + " vertices, " + std::to_string(r.m_Twin.m_Triangles) + " triangles)";
      if (!r.m_Mesh.m_Found)
        Cell(out, counts + ": no " + r.m_Name + " to pair with; it stays a mesh of its own", "missing");
      else
        Cell(out, counts + (r.m_TwinMatches ? ": matches" : ": does not match"), r.m_TwinMatches ? nullptr : "bad");
    }
    if (r.m_LowName.empty())
      Cell(out, "\u2014");
    else
      Cell(out, r.m_LowName + (r.m_LowFound ? " \u2713" : " \u2014 missing"), r.m_LowFound ? nullptr : "missing");
    RowEnd(out, page.m_Rows[i]);
  }
  out += "</tbody></table>\n";
}

// The checks run in this order: no name, no solid, not found, found. withCounts chooses between a
// vertex count and a tick.
void TreeCell(std::string& out, const SReportMesh& tree, bool withCounts, bool solidKnown) {
  if (tree.m_Name.empty()) return Cell(out, "\u2014");
  if (!solidKnown) return Cell(out, tree.m_Name + " \u2014 not known: no solid", "missing");
  if (!tree.m_Found) return Cell(out, tree.m_Name + " \u2014 missing", "missing");
  Cell(out, tree.m_Name + (withCounts ? " (" + std::to_string(tree.m_Vertices) + " vertices)" : " \u2713"));
}

void AppendSailTable(std::string& out, const SPage& page) {
  out += "<table id=\"sail-table\">";
  if (!page.m_pCollected->HasSails())
    out += "<caption class=\"missing\">The sails are not known: BoatParam.xml was not read.</caption>";
  TableHead(out, {"Sail", "Type", "Tree", "Flat twin", "Boom", "Boom, low detail"});
  for (size_t i = 0; i < page.m_Sails.size(); ++i) {
    const SReportSail& s = page.m_Sails[i];
    const SPageRow& row = page.m_Rows[page.m_FirstSailRow + i];
    RowStart(out, row, s.m_Name);
    Cell(out, s.m_Name.empty() ? "(no SailId)" : s.m_Name);
    Cell(out, s.m_Type);
    TreeCell(out, s.m_Sail, true, page.m_SolidKnown);
    // The flat is compared to the sail by vertex count, as in the JSON's "matches".
    if (page.m_SolidKnown && !s.m_Flat.m_Name.empty() && s.m_Flat.m_Found && s.m_Sail.m_Found) {
      const bool matches = s.m_Flat.m_Vertices == s.m_Sail.m_Vertices;
      Cell(out, s.m_Flat.m_Name + " (" + std::to_string(s.m_Flat.m_Vertices) + " vertices): " +
                    (matches ? "matches" : "does not match the sail"),
           matches ? nullptr : "bad");
    } else {
      TreeCell(out, s.m_Flat, false, page.m_SolidKnown);
    }
    TreeCell(out, s.m_Boom, false, page.m_SolidKnown);
    TreeCell(out, s.m_BoomLow, false, page.m_SolidKnown);
    RowEnd(out, row);
  }
  out += "</tbody></table>\n";
}

void AppendViewSection(std::string& out, const SPage& page) {
  size_t kinds[3] = {0, 0, 0};  // twins, flat sails, low-detail meshes
  // Meshes of kind "main" are not counted: they have no checkbox.
  for (const SReportViewMesh& mesh : page.m_View) {
    if (mesh.m_Kind == "twin") ++kinds[0];
    if (mesh.m_Kind == "flat") ++kinds[1];
    if (mesh.m_Kind == "low") ++kinds[2];
  }
  // A box with nothing to show or hide is there, greyed, so that the reader knows there is none.
  const auto toggle = [&](const char* id, const char* label, size_t count, bool checked) {
    out += std::string("<label") + (count ? "" : " class=\"empty\"") + "><input type=\"checkbox\" id=\"" + id + "\"" +
           (checked ? " checked" : "") + (count ? "" : " disabled") + "> " + label + " (" + std::to_string(count) +
           ")</label>";
  };
  out += "<section id=\"view-section\" class=\"needs-script\"><h2>The converted boat</h2>\n<div id=\"toggles\">";
  toggle("show-twin", "UV twins", kinds[0], true);
  toggle("show-flat", "flat sails", kinds[1], false);
  toggle("show-low", "low-detail meshes", kinds[2], false);
  out += "</div>\n<div id=\"view-tools\"><button type=\"button\" id=\"frame-boat\" title=\"Home\">Frame boat</button>"
         "<button type=\"button\" id=\"frame-all\" title=\"A\">Frame all</button>"
         "<button type=\"button\" id=\"frame-selected\" title=\"F, or a double click\">Frame selected</button>"
         "<span id=\"picked\"></span></div>\n"
         "<div id=\"display-modes\">Display: "
         "<label><input type=\"radio\" name=\"display\" value=\"colours\" checked> check colours</label>"
         "<label><input type=\"radio\" name=\"display\" value=\"wireframe\"> wireframe</label>"
         "<label><input type=\"radio\" name=\"display\" value=\"faces\"> face orientation</label>"
         "<label><input type=\"radio\" name=\"display\" value=\"uv0\"> UV checker, set 1</label>"
         "<label><input type=\"radio\" name=\"display\" value=\"uv1\"> set 2 (the twin's)</label>"
         "<span id=\"mode-legend\"></span></div>\n";
  out += "<div id=\"view\"><canvas id=\"canvas\"></canvas><div id=\"view-reason\" hidden></div>";
  if (!page.m_View.empty()) {
    out += "<div id=\"drawn\">";
    // Equal totals mean that no mesh was simplified.
    if (page.m_DrawnTriangles == page.m_SourceTriangles)
      out += "All " + Thousands(page.m_SourceTriangles) + " triangles drawn";
    else
      out += Thousands(page.m_DrawnTriangles) + " of " + Thousands(page.m_SourceTriangles) +
             " triangles drawn (simplified for the page; the boat keeps them all)";
    out += "</div>";
  }
  out += "<div id=\"measures\"></div></div>\n<p class=\"hint\">Drag to orbit, right-drag to pan, wheel to zoom; click a mesh to select its row, "
         "double-click to frame it.</p>\n</section>\n";
}

}  // namespace

// The same SPage the HTML page embeds, so this JSON equals the page's data.
std::string BuildReportJson(const CCheckReport& problems, const CReportCollector& collected) {
  return PageJson(BuildPage(problems, collected));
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

// Order in the page: style, summary, view section, problems, outliner and tables, then the data
// element. After that come three.js, the orbit controls and the page script, so the page script
// runs last and finds both the libraries and the data.
std::string BuildReportHtml(const CCheckReport& problems, const CReportCollector& collected) {
  const SReportAssets& assets = GetReportAssets();
  const SPage page = BuildPage(problems, collected);
  const std::string data = PageJson(page);
  std::string html;
  html.reserve(data.size() + std::strlen(assets.m_pThreeJs) + 64 * 1024);
  html +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Boat report</title>\n<link rel=\"icon\" href=\"data:,\">\n<style>\n";
  html += assets.m_pPageCss;
  html += "</style>\n</head>\n<body>\n<header><h1>Boat report</h1>";
  AppendSummary(html, page);
  html += "</header>\n<div id=\"layout\">\n";
  AppendViewSection(html, page);
  html += "<main id=\"list-pane\">\n<noscript><p class=\"note\">The 3D view and the filters need scripts; "
          "everything else is here.</p></noscript>\n"
          "<section id=\"problems-section\"><h2>Problems</h2><div id=\"problem-filter\"></div>\n";
  AppendProblems(html, page);
  html += "</section>\n<section id=\"outliner-section\" class=\"needs-script\"><h2>Outliner</h2>"
          "<div id=\"outliner-tools\"><input type=\"search\" id=\"outliner-search\" placeholder=\"Search the meshes\" "
          "aria-label=\"Search the meshes\"> <button type=\"button\" id=\"show-all\">Show all</button></div>"
          "<ul id=\"outliner\"></ul></section>\n<section id=\"mesh-section\"><h2>Mesh set</h2>";
  AppendMeshTable(html, page);
  html += "</section>\n<section id=\"sail-section\"><h2>Sails</h2>";
  AppendSailTable(html, page);
  html += "</section>\n</main>\n</div>\n<script type=\"application/json\" id=\"report-data\">";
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
  // The page is written beside the path and renamed over it. On failure the reason is a fixed
  // phrase, not the system's error text.
  if (Platform::WriteFileAtomically(TextView(path), html.data(), html.size(), u"report", Platform::ESync::Rename)) return true;
  // Named as the system names it, so that the artist can find the folder.
  CFastStringInt shown, general, why;
  FromUtf8(shown, SStringParam(Platform::ResolvePath(TextView(path)).c_str()));
  FormatMessage(general, u"|BoatImporter|Failed to write report %1", shown);
  FromUtf8(why, CFastString("the file could not be written"));
  failure.SetWithReason(general, why);
  return false;
}
