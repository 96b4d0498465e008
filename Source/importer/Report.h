#pragma once
// The report page (--report FILE.html): a run's problems, the mesh set and the sails as tables,
// and the converted boat in 3D, in one HTML file that opens from the disk with nothing else (no
// server, no network, no second file): the script, the style and the geometry are all inline.
#include <string>
#include <vector>

#include "importer/CheckReport.h"
#include "object_model/FastString.h"
#include "object_model/MwFailure.h"
#include "object_model/MwNodRef.h"
#include "resources/PlugSolid.h"

class CBoatParam;
class CPlugModel;

// One mesh as the run found it.
struct SReportMesh {
  std::string m_Name;
  bool m_Found = false;
  u32 m_Vertices = 0;
  u32 m_Triangles = 0;
};

// One name of the mesh set with its UV twin and its low-detail version.
struct SReportMeshRow {
  std::string m_Name;      // as the mesh set names it ("MainSAcc")
  std::string m_ViewName;  // its tree in the solid ("MainSailAcc")
  SReportMesh m_Mesh;
  bool m_HasTwins = false;  // false for a prepared solid: its twins were merged before
  SReportMesh m_Twin;
  bool m_TwinMatches = false;
  std::string m_LowName;  // empty: no low-detail version belongs to this name
  bool m_LowFound = false;
  std::vector<std::string> m_CaseMisses;  // meshes named like it or its twin but for letter case
};

// One sail of "BoatParam.xml" and the trees it names in the solid.
struct SReportSail {
  std::string m_Name;  // its SailId, as the problems name it
  std::string m_Type;
  SReportMesh m_Sail, m_Flat, m_Boom, m_BoomLow;  // m_Name empty: not named
};

// One visual of the solid for the view, in its world placement.
struct SReportViewMesh {
  std::string m_Name;           // its tree's
  std::string m_Kind;           // "main", "twin", "flat" or "low"
  std::string m_Skin;           // "Hull", "Sails" or "Spi"
  std::vector<float> m_Positions;  // x, y, z per vertex, welded (one per position and coordinates)
  std::vector<float> m_Uv[2];      // u, v per vertex of the first two coordinate sets; empty: none
  std::vector<u32> m_Indices;      // three per triangle
  u32 m_SourceTriangles = 0;       // before the view's simplification
  bool m_Far = false;              // far from the rest of the boat: left out of the view's framing
  u32 m_Tree = 0;                  // its tree's place in a pre-order walk of the solid
};

// A mesh of the solid that lies far from all the others, and how far from the boat's middle.
struct SFarMesh {
  std::string m_Name;
  f64 m_Distance = 0;
};
// The solid's triangle visuals that lie far from the rest, in pre-order. The boat's middle is the
// median of the visuals' box centres and its reach the median of how far they reach from it, so
// that one stray visual, however far, moves neither; a visual whose box stays more than
// kFarMeshReaches reaches away from the middle is far.
constexpr f64 kFarMeshReaches = 8;
std::vector<SFarMesh> FindFarMeshes(const CPlugSolid& solid);

// Most triangles the view draws: more are simplified away, so that the page stays small and
// quick to open whatever the model's size. The game data is not touched.
constexpr u32 kReportViewTriangleBudget = 120000;

// What a run gathers for its page besides the problems, filled as the phases go.
class CReportCollector {
 public:
  // The model as read, before its twins are merged: the mesh set's meshes, twins and counts.
  void SurveyModel(CPlugModel& model);
  // The converted (or prepared) solid: the view draws it, the tables look its trees up.
  void SetSolid(CPlugSolid* solid) { m_Solid = CMwNodRef<CPlugSolid>(solid); }
  // The sails as "BoatParam.xml" describes them.
  void SetSails(const CBoatParam& params);
  // An import's problems (the failure that stopped it, the warnings met); a check has its own.
  CCheckReport& ImportProblems() { return m_ImportProblems; }
  // An import's one line and whether it succeeded.
  void SetOutcome(const std::string& line, bool ok) {
    m_Outcome = line;
    m_OutcomeOk = ok;
    m_IsImport = true;
  }

  const CPlugSolid* GetSolid() const { return m_Solid.Get(); }
  bool IsImport() const { return m_IsImport; }
  bool HasModelSurvey() const { return m_HasModel; }
  const std::vector<SReportMeshRow>& GetModelRows() const { return m_ModelRows; }
  const std::vector<SReportSail>& GetSails() const { return m_Sails; }
  // The sails' rows as they are (a page made without a run's parameters).
  void SetSailRows(std::vector<SReportSail> sails) {
    m_HasSails = true;
    m_Sails = std::move(sails);
  }
  bool HasSails() const { return m_HasSails; }
  const std::string& GetOutcome() const { return m_Outcome; }
  bool IsOutcomeOk() const { return m_OutcomeOk; }

 private:
  CMwNodRef<CPlugSolid> m_Solid;
  bool m_HasModel = false;
  std::vector<SReportMeshRow> m_ModelRows;
  bool m_HasSails = false;
  std::vector<SReportSail> m_Sails;
  CCheckReport m_ImportProblems;
  bool m_IsImport = false;
  std::string m_Outcome;
  bool m_OutcomeOk = false;
};

// The view's meshes: every triangle visual of the solid in its world placement, positions
// welded, the whole simplified to about kReportViewTriangleBudget triangles when it has more:
// the smallest meshes keep all their triangles, the larger ones share what is left.
// sailFlats and lows name the trees the game hides or shows only from afar.
std::vector<SReportViewMesh> BuildReportViewMeshes(const CPlugSolid& solid, const std::vector<SReportSail>& sails,
                                                   u32 triangleBudget = kReportViewTriangleBudget);

// The page's data as one JSON object: the check report exactly as --check --json gives it
// ("check"), the run ("run"), each problem's rows and meshes ("links"), the tables ("meshSet",
// "sails") and the view ("view": its meshes with positions and indices as base64 of
// little-endian float32 and uint16/uint32 arrays, or the reason it has none). A mesh is named in
// "links" and the rows by its place in "view.meshes", since names need not be unique.
std::string BuildReportJson(const CCheckReport& problems, const CReportCollector& collected);
// The whole page: the summary, the problems and the tables written out as HTML, which reads
// without scripts; the script adds the view, the filters and the links between them.
std::string BuildReportHtml(const CCheckReport& problems, const CReportCollector& collected);

// BuildReportHtml written to path (an engine path), first beside it and renamed over it when
// complete. On failure: "Failed to write report %1 (reason)".
bool WriteReportHtml(const CCheckReport& problems, const CReportCollector& collected, SStringParamInt path,
                     SMwFailure& failure);

// RFC 4648 base64, with padding.
std::string Base64(const void* data, size_t size);

// The script and style the page carries, compiled into the program from the files the build
// names (three.js, its orbit controls, the page's own script and style).
struct SReportAssets {
  const char* m_pThreeJs;
  const char* m_pOrbitControlsJs;
  const char* m_pPageJs;
  const char* m_pPageCss;
};
const SReportAssets& GetReportAssets();
