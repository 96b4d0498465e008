#include "importer/ImportBoat.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "boat/BoatParam.h"
#include "boat/BoatSail.h"
#include "boat/HmsItem.h"
#include "boat/Motion.h"
#include "boat/SceneToyBoat.h"
#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "file_system/SystemPath.h"
#include "importer/CheckReport.h"
#include "importer/CheckXml.h"
#include "importer/MeshNameCopies.h"
#include "importer/MeshPairs.h"
#include "importer/ModelGltfFormat.h"
#include "importer/PackageBoat.h"
#include "importer/PreviewGltf.h"
#include "importer/Report.h"
#include "importer/UvTwinMatch.h"
#include "object_files/ObjectFile.h"
#include "resources/PlugFile.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolid.h"
#include "resources/PlugSolidFromModel.h"
#include "streams/ClassicBuffer.h"
#include "resources/PlugTree.h"
#include "object_model/MwCmdBufferCore.h"
#include "object_model/MwEngine.h"
#include "object_model/MwFailure.h"
#include "object_model/MwId.h"
#include "object_model/MwLog.h"
#include "object_model/FormatParams.h"
#include "object_model/MwNodRef.h"
#include "object_model/StringConvert.h"
#include "platform/Message.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformSystem.h"
#include "text/ClassicI18n.h"
#include "text/CrashReport.h"
#include "xml/XmlReader.h"

namespace {

const char16_t kCaption[] = u"Lyx boat importer";

// A folder under the home folder that must exist on disk.
CSystemFids* RequireFolder(const char16_t* name, SMwFailure& failure) {
  CSystemEngine* system = CSystemEngine::Get();
  CSystemFids* folder = system ? FindFids(system->GetHomeFolder(), name, true, false) : nullptr;
  if (!folder) FormatMessage(failure.m_Message, u"|BoatImporter|%1 directory not found", name);
  return folder;
}

// A file of the (freshly rescanned) folder.
CSystemFid* RequireFile(CSystemFids* folder, const char16_t* name, SMwFailure& failure) {
  CSystemFid* fid = FindFid(folder, name, false);
  if (!fid) FormatMessage(failure.m_Message, u"|BoatImporter|%1 file not found", name);
  return fid;
}

// The general message of a phase, with the reason a lower layer gave in parentheses.
void FailWithReason(SMwFailure& failure, const char16_t* key, const SMwFailure& inner) {
  CFastStringInt general;
  FormatMessage(general, key);
  failure.SetWithReason(general, inner.m_Message);
  failure.m_Detail = inner.m_Detail;
}

// Writes a staged file; a file the package would lack ends the import naming it and why.
bool StageNod(const char16_t* name, CMwNod& nod, CSystemFids& tempFolder, SMwFailure& failure) {
  MakeStagedFileWritable(tempFolder, name);
  SMwFailure why;
  if (SaveNodAs(name, &nod, &tempFolder, kStagedSaveFlags, kLoadAll, true, &why)) return true;
  SetSaveFailure(failure, name, why);
  return false;
}

// The folder as the system names it, for the artist: native separators, none at the end.
CFastStringInt ShownFolderName(const CSystemFids& folder) {
  CFastStringInt engine;
  folder.GetFullName(engine, false);
  std::string native = Platform::ResolvePath(TextView(engine));
  while (native.size() > 1 && (native.back() == '/' || native.back() == '\\')) native.pop_back();
  CFastStringInt shown;
  FromUtf8(shown, SStringParam(native.data(), u32(native.size())));
  return shown;
}

// Whether a folder found on disk can be listed; otherwise the message says why.
bool CanListFolder(const CSystemFids& folder, SMwFailure& failure) {
  CFastStringInt path;
  folder.GetFullName(path, false);
  std::vector<Platform::SDirEntry> entries;
  Platform::ClearFileError();
  if (Platform::ListDirectory(TextView(path), entries)) return true;
  const std::string why = Platform::GetReadErrorText();
  CFastStringInt general, reason;
  FormatMessage(general, u"|BoatImporter|%1 directory cannot be read", ShownFolderName(folder));
  FromUtf8(reason, SStringParam(why.data(), u32(why.size())));
  failure.SetWithReason(general, reason);
  return false;
}

// One import at a time in a home folder: its staging folder is shared, and two runs would pack
// each other's files. The lock goes with the process however it ends. A folder that cannot be
// locked at all (a file system without locks) does not stop the import.
bool LockStagingFolder(CSystemFids& tempFolder, Platform::CFolderLock& lock, SMwFailure& failure) {
  CFastStringInt path;
  tempFolder.GetFullName(path, false);
  switch (lock.TryLock(TextView(path))) {
    case Platform::CFolderLock::EResult::Locked:
      return true;
    case Platform::CFolderLock::EResult::Busy:
      FormatMessage(failure.m_Message, u"|BoatImporter|Another import is running in %1", ShownFolderName(tempFolder));
      return false;
    case Platform::CFolderLock::EResult::Failed:
      break;
  }
  CFastString name;
  ToUtf8(name, path, false);
  GetLogLine().Format("[Import] %s cannot be locked; going on without\r\n", name.GetData());
  WriteLogLine();
  return true;
}

// How a run goes on after a failure. An import stops at the first, with its message as the
// result; a check records it with its code and place, clears it and goes on.
struct SProblemPlace {
  std::string m_File;
  CFastStringInt m_Mesh;
  CFastStringInt m_Sail;
  u32 m_Line = 0;
};

class CPhaseRun {
 public:
  CPhaseRun(SMwFailure& failure, CCheckReport* check, CReportCollector* report = nullptr)
      : m_Failure(failure), m_pCheck(check), m_pReport(report) {}
  bool IsCheck() const { return m_pCheck != nullptr; }
  // A check, or an import whose report page lists the warnings it met.
  bool LooksForWarnings() const { return m_pCheck || m_pReport; }
  CReportCollector* Report() { return m_pReport; }
  SMwFailure& Failure() { return m_Failure; }

  // The failure now in Failure(): false when the run stops there (an import), true when it goes on.
  bool Problem(ECheckCode code, const SProblemPlace& place = {}) {
    if (!m_pCheck) {
      // The import's page shows the failure that stopped it; the failure stays the result.
      if (m_pReport) m_pReport->ImportProblems().Add(MakeProblem(code, ECheckSeverity::Error, place));
      return false;
    }
    Record(code, ECheckSeverity::Error, place);
    return true;
  }
  // An import goes on after a warning, and its one line stays the result.
  void Warning(ECheckCode code, const SProblemPlace& place) {
    if (m_pCheck) {
      Record(code, ECheckSeverity::Warning, place);
      return;
    }
    if (m_pReport) m_pReport->ImportProblems().Add(MakeProblem(code, ECheckSeverity::Warning, place));
    m_Failure.Clear();
  }

 private:
  static std::string Utf8(const CFastStringInt& text) {
    CFastString utf8;
    ToUtf8(utf8, text, false);
    return std::string(utf8.GetData(), utf8.GetLength());
  }
  SCheckProblem MakeProblem(ECheckCode code, ECheckSeverity severity, const SProblemPlace& place) const {
    SCheckProblem problem;
    problem.m_Code = code;
    problem.m_Severity = severity;
    problem.m_File = place.m_File;
    problem.m_Mesh = Utf8(place.m_Mesh);
    problem.m_Sail = Utf8(place.m_Sail);
    problem.m_Line = place.m_Line;
    problem.m_Message = Utf8(m_Failure.m_Message);
    return problem;
  }
  void Record(ECheckCode code, ECheckSeverity severity, const SProblemPlace& place) {
    m_pCheck->Add(MakeProblem(code, severity, place));
    m_Failure.Clear();
  }

  SMwFailure& m_Failure;
  CCheckReport* m_pCheck;
  CReportCollector* m_pReport;
};

SProblemPlace InFile(std::string file) {
  SProblemPlace place;
  place.m_File = std::move(file);
  return place;
}

// The model files in the order of choice: the first one present is imported.
const char* const kModelFileNames[] = {"Solid.3ds", "Solid.glb", "Solid.gltf"};

bool IsGltfModel(const std::string& name) { return name != "Solid.3ds"; }

// What a glTF model held that the import leaves out: a check warns once per kind.
void WarnLeftOut(const SGltfLeftOut& leftOut, const std::string& modelName, CPhaseRun& run) {
  const struct {
    bool m_Met;
    ECheckCode m_Code;
    const char16_t* m_pKey;
  } kinds[] = {
      {leftOut.m_Skins, ECheckCode::GltfSkins, u"|BoatImporter|%1 holds skins: they are left out"},
      {leftOut.m_MorphTargets, ECheckCode::GltfMorphTargets, u"|BoatImporter|%1 holds morph targets: they are left out"},
      {leftOut.m_Animations, ECheckCode::GltfAnimations, u"|BoatImporter|%1 holds animations: they are left out"},
      {leftOut.m_Cameras, ECheckCode::GltfCameras, u"|BoatImporter|%1 holds cameras: they are left out"},
      {leftOut.m_Lights, ECheckCode::GltfLights, u"|BoatImporter|%1 holds lights: they are left out"},
  };
  CFastStringInt name;
  FromUtf8(name, SStringParam(modelName.c_str()));
  for (const auto& kind : kinds) {
    if (!kind.m_Met) continue;
    FormatMessage(run.Failure().m_Message, kind.m_pKey, name);
    run.Warning(kind.m_Code, InFile(modelName));
  }
  for (const std::string& mesh : leftOut.m_UnscaledUvMeshes) {
    SProblemPlace place = InFile(modelName);
    FromUtf8(place.m_Mesh, SStringParam(mesh.c_str()));
    FormatMessage(run.Failure().m_Message,
                  u"|BoatImporter|Mesh %1 stores its texture coordinates as integers and nothing scales them back: "
                  u"its textures would be misplaced (export them as floats, or with a texture on its material)",
                  place.m_Mesh);
    run.Warning(ECheckCode::GltfUvQuantized, place);
  }
}

// A 3DS twin is paired polygon by polygon: where its corners lie elsewhere than the mesh's, its
// coordinates land on other corners than the artist's.
void WarnUvTwinsOffMesh(CPlugModel& model, const std::string& modelName, CPhaseRun& run) {
  for (const SMeshUvPair& pair : kMeshUvPairs) {
    const CPlugModelTree* meshNode = model.FindNode(CMwId::FromName(pair.m_pMesh));
    const CPlugModelTree* twinNode = meshNode ? model.FindNode(CMwId::FromName(pair.m_pTwin)) : nullptr;
    const CPlugModelMesh* mesh = meshNode ? meshNode->GetSingleMesh() : nullptr;
    const CPlugModelMesh* twin = twinNode ? twinNode->GetSingleMesh() : nullptr;
    // Pairs the pairing refuses get its message instead.
    if (!mesh || !twin || mesh->GetVertexCount() != twin->GetVertexCount() ||
        mesh->GetPolyCount() != twin->GetPolyCount() || mesh->GetCornerCount() != twin->GetCornerCount())
      continue;
    const u32 off = CountUvTwinPolysOffMesh(*mesh, *twin);
    if (!off) continue;
    SProblemPlace place = InFile(modelName);
    FromUtf8(place.m_Mesh, pair.m_pMesh);
    CFastStringInt twinName, count, total;
    FromUtf8(twinName, pair.m_pTwin);
    count.Format("%d", s32(off));
    total.Format("%d", s32(mesh->GetPolyCount()));
    FormatMessage(run.Failure().m_Message,
                  u"|BoatImporter|%2 of the %3 polys of Mesh %4 have corners elsewhere than Mesh %1: their "
                  u"coordinates land on other corners",
                  place.m_Mesh, count, total, twinName);
    run.Warning(ECheckCode::UvTwinOffMesh, place);
  }
}

// An import that stops at a mesh pair still shows its page the boat, converted as a check
// converts it (every pair tried, the failing ones left as they are); nothing of it is saved.
void DrawFailedModel(CPlugModel& model, CReportCollector& report) {
  SMwFailure ignored;
  for (const SMeshUvPair& pair : kMeshUvPairs)
    PairMeshUv(model, CMwId::FromName(pair.m_pTwin), CMwId::FromName(pair.m_pMesh), ignored);
  RenameSailAccessoryNodes(model);
  CMwNodRef<CPlugSolid> solid = CMwNodRef<CPlugSolid>::Adopt(
      CreateSolidFromModel(model, SPlugSolidFromModelOptions(), &ignored, /*consumeModel=*/true));
  if (solid) report.SetSolid(solid.Get());
}

// A mesh far from all the others: the game shows it there too, and the whole boat looks small.
void WarnFarMeshes(const CPlugSolid& solid, const std::string& file, CPhaseRun& run) {
  for (const SFarMesh& far : FindFarMeshes(solid)) {
    SProblemPlace place = InFile(file);
    FromUtf8(place.m_Mesh, SStringParam(far.m_Name.c_str()));
    char digits[400];  // every finite double in whole units
    std::snprintf(digits, sizeof(digits), "%.0f", far.m_Distance);
    CFastStringInt distance;
    FromUtf8(distance, SStringParam(digits));
    FormatMessage(run.Failure().m_Message,
                  u"|BoatImporter|Mesh %1 lies %2 units from the middle of the boat, far from all the others: the game shows it there too",
                  place.m_Mesh, distance);
    run.Warning(ECheckCode::MeshFarAway, place);
  }
}

// The name and both places of a name two meshes share, as texts of a message.
struct SSharedNameText {
  explicit SSharedNameText(const SSharedMeshName& shared) {
    FromUtf8OrLatin1(m_Name, SStringParam(shared.m_Name.data(), u32(shared.m_Name.size())));
    FromUtf8OrLatin1(m_First, SStringParam(shared.m_First.data(), u32(shared.m_First.size())));
    FromUtf8OrLatin1(m_Second, SStringParam(shared.m_Second.data(), u32(shared.m_Second.size())));
  }
  CFastStringInt m_Name, m_First, m_Second;
};

// Phases 4 to 7: the model (3DS or glTF), its mesh pairs, the accessory names, the solid.
// shared receives the names two meshes share that the mesh checks let pass: a sail that names one
// is refused when it is bound.
CMwNodRef<CPlugSolid> ConvertModel(CSystemFid& modelFile, const std::string& modelName, CPhaseRun& run,
                                   std::vector<SSharedMeshName>& sharedNames) {
  SMwFailure& failure = run.Failure();
  // Phase 4: the model, read through the file tree like every input; a check or a report also
  // learns what a glTF model holds that is left out.
  SMwFailure why;
  CMwNodRef<CPlugModel> model;
  SGltfLeftOut leftOut;
  if (run.LooksForWarnings() && IsGltfModel(modelName)) {
    model = LoadModelGltf(modelFile, &why, &leftOut);
  } else {
    CMwNodRef<CMwNod> loaded = LoadNod(&modelFile, kLoadAll, &why);
    if (loaded && loaded->IsKindOf(CPlugModel::kClassId)) model.Reset(static_cast<CPlugModel*>(loaded.Get()));
  }
  if (!model) {
    FailWithReason(failure, IsGltfModel(modelName) ? u"|BoatImporter|failed to import gltf file"
                                                   : u"|BoatImporter|failed to import 3ds file", why);
    run.Problem(ECheckCode::ModelUnreadable, InFile(modelName));
    return {};
  }
  // The report's mesh set: the meshes and their twins as read, before the pairs merge them.
  if (run.Report()) run.Report()->SurveyModel(*model);
  WarnLeftOut(leftOut, modelName, run);
  // A mesh named like one of the set but for its case would quietly become a mesh of its own.
  if (run.LooksForWarnings()) {
    for (const SMeshNameCaseMiss& miss : FindMeshNameCaseMisses(*model)) {
      SProblemPlace place = InFile(modelName);
      FromUtf8OrLatin1(place.m_Mesh, miss.m_Found);
      CFastStringInt meant;
      FromUtf8(meant, miss.m_pMeant);
      FormatMessage(failure.m_Message,
                    u"|BoatImporter|Mesh %1 differs from %2 only in case: it is not paired and stays a mesh of its own",
                    place.m_Mesh, meant);
      run.Warning(ECheckCode::MeshNameCase, place);
    }
    // A duplicate the modelling tool named "Hull.001" would show as a second hull.
    for (const SMeshNameCopy& copy : FindMeshNameCopies(*model)) {
      SProblemPlace place = InFile(modelName);
      FromUtf8(place.m_Mesh, copy.m_Found);
      CFastStringInt of;
      FromUtf8(of, copy.m_pOf);
      FormatMessage(failure.m_Message,
                    u"|BoatImporter|Mesh %1 looks like a copy of %2: it is not paired and shows as a mesh of its own",
                    place.m_Mesh, of);
      run.Warning(ECheckCode::MeshNameCopy, place);
    }
  }
  // Two meshes under one name: where the import looks meshes up by name, one would be taken for
  // the other, and the import refuses; elsewhere each stays a mesh of its own.
  for (const SSharedMeshName& shared : FindSharedMeshNames(*model)) {
    if (!shared.m_LookedUp) sharedNames.push_back(shared);
    if (!shared.m_LookedUp && !run.LooksForWarnings()) continue;
    SProblemPlace place = InFile(modelName);
    const SSharedNameText text(shared);
    place.m_Mesh = text.m_Name;
    FormatMessage(failure.m_Message,
                  shared.m_LookedUp ? u"|BoatImporter|Two meshes are named %1, %2 and %3: one would be taken for the other"
                                    : u"|BoatImporter|Two meshes are named %1, %2 and %3: each stays a mesh of its own",
                  text.m_Name, text.m_First, text.m_Second);
    if (!shared.m_LookedUp)
      run.Warning(ECheckCode::SharedMeshName, place);
    else if (!run.Problem(ECheckCode::SharedMeshName, place))
      return {};
  }
  if (run.LooksForWarnings() && !IsGltfModel(modelName)) WarnUvTwinsOffMesh(*model, modelName, run);
  // Phase 5: every mesh against its UV twin, in the pair table's order; a glTF twin's triangles
  // found by their place, since exporters write a mesh's triangles in material order.
  const EUvTwinMatch match = IsGltfModel(modelName) ? EUvTwinMatch::ByPosition : EUvTwinMatch::ByOrder;
  for (const SMeshUvPair& pair : kMeshUvPairs) {
    if (PairMeshUv(*model, CMwId::FromName(pair.m_pTwin), CMwId::FromName(pair.m_pMesh), failure, match)) continue;
    SProblemPlace place = InFile(modelName);
    FromUtf8(place.m_Mesh, pair.m_pMesh);
    if (!run.Problem(ECheckCode::MeshPair, place)) {
      if (run.Report()) DrawFailedModel(*model, *run.Report());
      return {};
    }
  }
  // Phase 6: the accessory meshes take their final names.
  RenameSailAccessoryNodes(*model);
  // Phase 7: the model becomes a solid; a conversion that can say what went wrong names the mesh.
  // The model is not needed after: the conversion takes its meshes rather than copying them.
  SMwFailure conversion;
  CMwNodRef<CPlugSolid> solid = CMwNodRef<CPlugSolid>::Adopt(
      CreateSolidFromModel(*model, SPlugSolidFromModelOptions(), &conversion, /*consumeModel=*/true));
  Platform::ReleaseFreeMemory();  // the model's meshes are gone; the solid's save comes next
  if (!solid) {
    FailWithReason(failure, u"|BoatImporter|failed to create solid", conversion);
    run.Problem(ECheckCode::SolidNotCreated, InFile(modelName));
  }
  return solid;
}

// Phase 8 without a model: the prepared solid as it is.
CMwNodRef<CPlugSolid> LoadSolid(CSystemFid& solidFile, CPhaseRun& run) {
  SMwFailure why;
  CMwNodRef<CMwNod> loaded = LoadNod(&solidFile, kLoadAll, &why);
  if (loaded && loaded->IsKindOf(CPlugSolid::kClassId)) return CMwNodRef<CPlugSolid>(static_cast<CPlugSolid*>(loaded.Get()));
  if (loaded) FormatParams(why.m_Message, u"%1 holds no solid", solidFile.GetFileName());
  FailWithReason(run.Failure(), u"|BoatImporter|failed to load solid.ksx", why);
  run.Problem(ECheckCode::SolidFileUnreadable, InFile("Solid.ksx"));
  return {};
}

// "BoatParam.xml" into params: an import stops at the first refused element; a check reports
// every one with its line.
bool ReadBoatParams(const CFastStringInt& paramPath, CBoatParam& params, CPhaseRun& run) {
  if (!run.IsCheck()) return ReadXmlFile(paramPath, params, run.Failure());
  for (SXmlCheckProblem& problem : CheckXmlFile(paramPath, params)) {
    run.Failure().m_Message = problem.m_Message;
    SProblemPlace place = InFile("BoatParam.xml");
    place.m_Line = problem.m_Line;
    run.Problem(problem.m_Code, place);
  }
  return true;
}

SProblemPlace OnSail(const CBoatSail& sail) {
  SProblemPlace place = InFile("BoatParam.xml");
  place.m_Sail = sail.GetSailName();
  return place;
}

// Whether none of the trees a sail takes by name is one that two meshes share; otherwise the
// message names the name, both meshes and the sail.
bool SailNamesNoSharedMesh(const CBoatSail& sail, const std::vector<SSharedMeshName>& sharedNames, SMwFailure& failure) {
  for (const CMwId* id : {&sail.m_SailId, &sail.m_SailFlatId, &sail.m_BoomId, &sail.m_BoomLowId}) {
    const char* name = id->GetNameText();
    if (!name) continue;
    for (const SSharedMeshName& shared : sharedNames) {
      if (shared.m_Name != name) continue;
      const SSharedNameText text(shared);
      FormatMessage(failure.m_Message, u"|BoatImporter|Two meshes are named %1, %2 and %3: sail %4 would take one for the other",
                    text.m_Name, text.m_First, text.m_Second, sail.GetSailName());
      return false;
    }
  }
  return true;
}

// A sail turns about the y axis of its tree's parent: where that frame's y axis is not the
// world's up, the sail would swing about another axis than its mast.
void WarnSailFrameNotYUp(const CBoatSail& sail, const CPlugTree& sailTree, CPhaseRun& run) {
  const CPlugTree* parent = sailTree.GetParent();
  if (!parent) return;
  SIso4 world;
  for (const CPlugTree* tree = parent; tree; tree = tree->GetParent()) world = Combine(tree->GetUsedLocation(), world);
  const SVec3 up = world.RotateVector(SVec3{0, 1, 0}).NormalizedIfLonger(1e-20f);
  if (up.y > 0.9999f) return;
  CFastStringInt parentName;
  parent->m_Id.ToStringInt(parentName);
  FormatMessage(run.Failure().m_Message,
                u"|BoatImporter|Sail %1 turns about the y axis of %2, which does not point up: it would turn about "
                u"another axis",
                sail.GetSailName(), parentName);
  run.Warning(ECheckCode::SailFrameNotYUp, OnSail(sail));
}

// Phase 9: the boat with its own instance of the staged solid, the parameters from
// "BoatParam.xml" with their sails prepared and bound; the parameters are saved first, since the
// boat's file refers to theirs. A check without a solid still reads and checks the parameters,
// and saves nothing.
bool BuildBoatInNamespace(CPlugSolid* solid, CSystemFid& paramFile, CSystemFids* tempFolder, CPhaseRun& run,
                          const std::vector<SSharedMeshName>& sharedNames = {}) {
  SMwFailure& failure = run.Failure();
  CMwNodRef<CSceneToyBoat> boat = MwNew<CSceneToyBoat>();
  CMwNodRef<CPlugSolid> boatSolid;
  if (solid) {
    boatSolid = MwNew<CPlugSolid>();
    boatSolid->SetModel(solid);
    boat->SetSolid(boatSolid.Get());
  }
  CHmsItem& item = *boat->GetItem();
  item.SetFlagField(13, 4, 3);
  item.SetFlagField(11, 2, 3);
  item.SetFlagField(17, 2, 2);

  CMwNodRef<CBoatParam> params = MwNew<CBoatParam>();
  CFastStringInt paramPath;
  paramFile.GetFullName(paramPath, false);
  if (!ReadBoatParams(paramPath, *params, run)) return false;
  if (!params->PrepareSails(failure)) {
    if (!run.IsCheck()) return false;
    // The preparation stops at the first inconsistent sail; a check names every one.
    failure.Clear();
    for (CBoatSail* sail : params->GetSails()) {
      if (!sail || sail->CheckSail(failure)) continue;
      run.Problem(ECheckCode::SailCheck, OnSail(*sail));
    }
  }
  if (run.Report()) run.Report()->SetSails(*params);
  boat->SetParams(params.Get());
  boat->SetMotion(MwNew<CMotionDayTime>().Get());
  if (boatSolid) {
    for (CBoatSail* sail : params->GetSails()) {
      // A sail takes its trees by name: of two meshes with that name, one would be taken for the other.
      if (sail && !SailNamesNoSharedMesh(*sail, sharedNames, failure)) {
        if (!run.Problem(ECheckCode::SharedMeshName, OnSail(*sail))) return false;
        continue;
      }
      CMwNodRef<CBoatSailState> state = MwNew<CBoatSailState>();
      state->SetSail(sail);
      if (!ImportSail(*state, *boatSolid, failure) &&
          !run.Problem(ECheckCode::SailBinding, sail ? OnSail(*sail) : InFile("BoatParam.xml")))
        return false;
      if (run.LooksForWarnings() && sail && state->m_pSailTree) WarnSailFrameNotYUp(*sail, *state->m_pSailTree, run);
    }
  }
  if (run.IsCheck() || !tempFolder) return true;
  return StageNod(u"BoatParam.Ksx", *params, *tempFolder, failure) && StageNod(u"Boat.Ksx", *boat, *tempFolder, failure);
}

// The first line of the info text, read from the start of the file and never further than the
// longest boat name and one byte: a first line past any name's length costs no more than that.
enum class EInfoLine { Read, TooLong, Unreadable };
EInfoLine ReadBoatNameLine(CSystemFid& infoFile, CFastString& line) {
  line.Clear();
  CLoader* loader = infoFile.GetLoader();
  CClassicBuffer* buffer = loader ? loader->OpenBuffer(infoFile, CClassicBuffer::EMode_Read, false) : nullptr;
  if (!buffer) return EInfoLine::Unreadable;
  EInfoLine result = EInfoLine::Read;
  try {
    char block[64];
    for (bool more = true; more;) {
      const u32 got = buffer->Read(block, sizeof(block));
      u32 n = 0;
      while (n < got && block[n] != '\r' && block[n] != '\n') ++n;
      more = n == got && got == sizeof(block);
      if (line.GetLength() + n > kBoatNameMaxBytes) {
        n = kBoatNameMaxBytes + 1 - line.GetLength();
        result = EInfoLine::TooLong;
        more = false;
      }
      line.Append(SStringParam(block, n));
    }
  } catch (const CClassicBufferException&) {
    result = EInfoLine::Unreadable;
  }
  loader->CloseBuffer(infoFile, buffer);
  return result;
}

// Phase 11 before any conversion: a boat name that cannot name the archive ends an import there,
// and a check knows it as the import will. An info text that cannot be read is phase 10's failure.
bool CheckBoatNameEarly(CSystemFid& infoFile, const CSystemFids* boatsFolder, CPhaseRun& run) {
  SMwFailure& failure = run.Failure();
  CFastString line;
  const EInfoLine read = ReadBoatNameLine(infoFile, line);
  if (read == EInfoLine::Unreadable) {
    Platform::ClearFileError();
    CFastStringInt path;
    infoFile.GetFullName(path, false);
    Platform::CFileHandle probe;
    probe.OpenRead(TextView(path));
    const std::string why = Platform::GetReadErrorText();
    CFastStringInt general, reason;
    FormatMessage(general, u"|BoatImporter|Failed to load %1", u"Info.txt");
    FromUtf8(reason, SStringParam(why.data(), u32(why.size())));
    failure.SetWithReason(general, reason);
    return run.Problem(ECheckCode::InfoTextUnreadable, InFile("Info.txt"));
  }
  // A line cut inside a character is shown up to the last whole one.
  if (read == EInfoLine::TooLong)
    for (u32 drop = 0; drop < 4 && line.GetLength() && !IsValidUtf8(line); ++drop) line.Left(line.GetLength() - 1);
  if (read == EInfoLine::Read && CheckBoatName(GetBoatName(line), failure)) {
    // The archive's whole path must fit this system's limits too.
    if (!boatsFolder) return true;
    const CFastStringInt name = GetBoatName(line);
    CFastStringInt zipName;
    boatsFolder->GetFullName(zipName, false);
    if (zipName.GetLength() && zipName[zipName.GetLength() - 1] != u'\\') zipName.AppendChar(u'\\');
    zipName.Append(name);
    zipName.Append(u".zip");
    const std::string why = Platform::WhyPathTooLong(TextView(zipName));
    if (why.empty()) return true;
    CFastStringInt start, reason;
    FromUtf8(reason, SStringParam(why.data(), u32(why.size())));
    FormatMessage(failure.m_Message, u"|BoatImporter|The boat name \"%1\" is too long for the archive in %2 (%3)",
                  ShortenForMessage(name, start, 48), ShownFolderName(*boatsFolder), reason);
  }
  if (read == EInfoLine::TooLong) {
    CFastStringInt name = GetBoatName(line);
    name.AppendChar(u'x');  // more follows: too long whatever the cut kept
    CheckBoatName(name, failure);
  }
  return run.Problem(ECheckCode::BoatNameUnusable, InFile("Info.txt"));
}

// Phase 12 of a check: a skin texture that is missing leaves its entry out of the skin.
void CheckSkinTextures(CPhaseRun& run) {
  CFastStringInt folder;
  const std::vector<CFastStringInt> missing = FindMissingSkinTextures(folder);
  CFastStringInt shownFolder;
  FromUtf8(shownFolder, SStringParam(Platform::ResolvePath(TextView(folder)).c_str()));
  for (const CFastStringInt& name : missing) {
    FormatMessage(run.Failure().m_Message, u"|BoatImporter|Skin texture %1 not found in %2", name, shownFolder);
    CFastString file;
    ToUtf8(file, name, false);
    run.Warning(ECheckCode::SkinTextureMissing, InFile(std::string(file.GetData(), file.GetLength())));
  }
}

// archiveName receives the archive's full name when an import succeeds, notRemoved the line
// naming staged files that could not be removed after.
bool RunPhases(CPhaseRun& run, const SImportOptions& options, CFastStringInt& archiveName,
               CFastStringInt& notRemoved) {
  SMwFailure& failure = run.Failure();
  // Phase 1: the three folders under the home folder.
  CSystemFids* workFolder = RequireFolder(u"WorkVehicle\\", failure);
  if (!workFolder && !run.Problem(ECheckCode::FolderMissing, InFile("WorkVehicle\\"))) return false;
  CSystemFids* tempFolder = RequireFolder(u"Temp\\", failure);
  if (!tempFolder && !run.Problem(ECheckCode::FolderMissing, InFile("Temp\\"))) return false;
  CSystemFids* boatsFolder = RequireFolder(u"Boats\\", failure);
  if (!boatsFolder && !run.Problem(ECheckCode::FolderMissing, InFile("Boats\\"))) return false;
  if (!workFolder) return false;  // a check has no file to look at
  // An import has the staging folder to itself from here on; a check writes nothing and reads
  // only the work folder, which an import only reads too.
  Platform::CFolderLock stagingLock;
  if (!run.IsCheck() && !LockStagingFolder(*tempFolder, stagingLock, failure)) return false;
  // What runs that did not finish left half written goes first.
  if (!run.IsCheck()) RemoveLeftTemporaries(*tempFolder, *boatsFolder);

  // Phase 2: see the work folder as it is on disk now. A folder that cannot be listed would look
  // empty, and every file of it missing: say what is wrong instead.
  UpdateTree(workFolder, true);
  if (!CanListFolder(*workFolder, failure)) {
    run.Problem(ECheckCode::FolderMissing, InFile("WorkVehicle\\"));
    return false;  // a check has no file to look at either
  }

  // Phase 3: input files. The first model of the order of choice is imported, and a check warns
  // about the others. "Solid.ksx" is looked at only without a model, and its own message is
  // dropped: the user is told about the 3DS file.
  CSystemFid* modelFile = nullptr;
  std::string modelName;
  auto warnUnused = [&](const char* name, ECheckCode code) {
    CFastStringInt unused, used;
    FromUtf8(unused, SStringParam(name));
    FromUtf8(used, SStringParam(modelName.c_str()));
    FormatMessage(failure.m_Message, u"|BoatImporter|%1 is not used: %2 is imported", unused, used);
    run.Warning(code, InFile(name));
  };
  for (const char* name : kModelFileNames) {
    CFastStringInt wide;
    FromUtf8(wide, SStringParam(name));
    CSystemFid* fid = FindFid(workFolder, wide, false);
    if (fid && !modelFile) {
      modelFile = fid;
      modelName = name;
    } else if (fid && run.LooksForWarnings()) {
      warnUnused(name, ECheckCode::ModelFileIgnored);
    }
  }
  CSystemFid* solidFile = nullptr;
  if (!modelFile) {
    RequireFile(workFolder, u"Solid.3ds", failure);
    SMwFailure unused;
    solidFile = RequireFile(workFolder, u"Solid.ksx", unused);
    if (!solidFile && !run.Problem(ECheckCode::InputFileMissing, InFile("Solid.3ds"))) return false;
    failure.Clear();
  } else if (run.LooksForWarnings() && FindFid(workFolder, u"Solid.ksx", false)) {
    warnUnused("Solid.ksx", ECheckCode::SolidFileIgnored);
  }
  CSystemFid* paramFile = RequireFile(workFolder, u"BoatParam.xml", failure);
  if (!paramFile && !run.Problem(ECheckCode::InputFileMissing, InFile("BoatParam.xml"))) return false;
  CSystemFid* infoFile = RequireFile(workFolder, u"Info.txt", failure);
  if (!infoFile && !run.Problem(ECheckCode::InputFileMissing, InFile("Info.txt"))) return false;
  // The boat name names the archive: one that cannot is refused before the model is converted.
  if (infoFile && !CheckBoatNameEarly(*infoFile, boatsFolder, run)) return false;

  // Phases 4 to 7, or the prepared solid; a check without one goes on with what needs no solid.
  CMwNodRef<CPlugSolid> solid;
  std::vector<SSharedMeshName> sharedNames;
  if (modelFile)
    solid = ConvertModel(*modelFile, modelName, run, sharedNames);
  else if (solidFile)
    solid = LoadSolid(*solidFile, run);
  if (run.Report() && solid) run.Report()->SetSolid(solid.Get());
  if (!solid && !run.IsCheck()) return false;
  if (solid && run.LooksForWarnings()) WarnFarMeshes(*solid, modelFile ? modelName : "Solid.ksx", run);
  // The preview shows the solid as the game will get it, before anything else can fail.
  if (solid && !options.m_PreviewPath.empty() &&
      !WritePreviewGlb(*solid, SStringParamInt(options.m_PreviewPath.data(), u32(options.m_PreviewPath.size())),
                       failure) &&
      !run.Problem(ECheckCode::PreviewNotWritten))
    return false;
  // Phase 8: the solid goes to the staging folder; later saves refer to it by file. Its entry of
  // the archive, the largest, is deflated while the boat is built.
  CPackageAhead ahead;
  if (!run.IsCheck()) {
    if (!StageNod(u"Solid.Ksx", *solid, *tempFolder, failure)) return false;
    ahead.Start(*tempFolder, u"Solid.Ksx");
  }

  // Phase 9: the boat, its parameters and its sails.
  if (paramFile && !BuildBoatInNamespace(solid.Get(), *paramFile, tempFolder, run, sharedNames)) return false;

  if (run.IsCheck()) {
    // Phases 10 and 11 were checked with the input files; 12 without writing; the zip writes only.
    CheckSkinTextures(run);
    return true;
  }
  // The import's page also warns of the skin textures it leaves out.
  if (run.Report()) CheckSkinTextures(run);
  // Phases 10 to 14: info text, boat name, catalogue entry and the zip.
  return PackageBoat(*workFolder, *tempFolder, *boatsFolder, *infoFile, failure, archiveName, notRemoved, &ahead);
}

}  // namespace

bool BuildBoat(CPlugSolid& solid, CSystemFid& paramFile, CSystemFids& tempFolder, SMwFailure& failure) {
  CPhaseRun run(failure, nullptr);
  return BuildBoatInNamespace(&solid, paramFile, &tempFolder, run);
}

u32 ImportBoat(CFastStringInt& resultText) { return ImportBoat(resultText, SImportOptions()); }

void CheckBoat(CCheckReport& report, const SImportOptions& options) {
  SMwFailure failure;
  CPhaseRun run(failure, &report, options.m_pReport);
  CFastStringInt noArchive, noNote;
  // Memory that runs out ends the check with what it found until then and one problem that says
  // so, as it ends an import with one line.
  bool depleted = false;
  {
    CMemoryDepletionThrows depletion;
    try {
      RunPhases(run, options, noArchive, noNote);
    } catch (const std::bad_alloc&) {
      depleted = true;
    }
  }
  if (!depleted) return;
  failure.Clear();
  SCheckProblem problem;
  problem.m_Code = ECheckCode::OutOfMemory;
  problem.m_Message = "Not enough memory to check the boat";
  report.Add(std::move(problem));
}

u32 ImportBoat(CFastStringInt& resultText, const SImportOptions& options) {
  SMwFailure failure;
  CPhaseRun run(failure, nullptr, options.m_pReport);
  CFastStringInt archiveName, notRemoved;
  bool ok = false;
  {
    // Memory that runs out fails the import like any other failure: what was written stays
    // whole (every file is written through a temporary file), and the artist gets one line.
    CMemoryDepletionThrows depletion;
    try {
      ok = RunPhases(run, options, archiveName, notRemoved);
    } catch (const std::bad_alloc&) {
      failure.Clear();
      FormatMessage(failure.m_Message, u"|BoatImporter|Not enough memory to import the boat");
      failure.m_Detail = "out of memory";
    }
  }
  if (ok) {
    // This text is not looked up in the message dictionary. The archive is named as the system
    // names it, so that the artist can find it.
    CFastStringInt shownName;
    FromUtf8(shownName, SStringParam(Platform::ResolvePath(TextView(archiveName)).c_str()));
    FormatParams(resultText, u"Successfully created : %1", shownName);
    if (!notRemoved.IsEmpty()) {
      resultText.AppendLiteral(u"\n");
      resultText.Append(notRemoved);
    }
    return 1;
  }
  resultText = failure.m_Message;
  if (!failure.m_Detail.IsEmpty()) {
    GetLogLine().Format("[Import] %s\r\n", failure.m_Detail.GetData());
    WriteLogLine();
  }
  return 0;
}

namespace {

// The file tree keeps its paths normalised: it drops control characters, replaces " * < > | ? and
// a colon, and cuts a path at 258 characters. A start directory whose name that changes would be
// looked for elsewhere, and every folder in it reported missing: say what is wrong instead.
void CheckStartDirectory(SMwFailure& failure) {
  const std::u16string start = Platform::GetCurrentDirectoryPath(4096);
  if (start.empty()) return;
  CFastStringInt kept(SStringParamInt(start.data(), u32(start.size())));
  NormalizePath(kept, kNormalizeDiskFolder);
  std::u16string expected = start;
  if (expected.back() != u'\\') expected += u'\\';
  if (TextView(kept) == expected) return;
  std::string line(Platform::ResolvePath(start));
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';  // the message is one line
  failure.m_Detail = "cannot work in the start directory ";
  failure.m_Detail.Append(SStringParam(line.c_str()));
  failure.m_Detail.AppendLiteral(
      ": the file tree cannot name it (control characters, \" * < > | ? :, or more than 258 characters)");
  FromUtf8(failure.m_Message, failure.m_Detail);
}

}  // namespace

CImporterEngines::CImporterEngines() : m_StartFailure(m_Start.GetFailure()) {
  // The system engine takes its drives and home folder from "Velmo.ini" in the current directory.
  if (CSystemEngine* system = CSystemEngine::Get())
    system->ConfigureFromStartDirectory(u"Software\\Velmo\\Tarnwel", u"Velmo.ini");
  if (!m_StartFailure.IsSet()) CheckStartDirectory(m_StartFailure);
}

namespace {

// An absolute engine path of a path given on the command line, relative to the current directory.
std::u16string AbsoluteEnginePath(const std::string& path) {
  std::u16string engine = Platform::ToEnginePath(path);
  if (!engine.empty() && engine[0] == u'\\') return engine;
#ifdef _WIN32
  if (engine.size() >= 3 && engine[1] == u':' && engine[2] == u'\\') return engine;  // a drive's root
#endif
  std::u16string base = Platform::GetCurrentDirectoryPath(4096);
  if (!base.empty() && base.back() != u'\\') base += u'\\';
  return base + engine;
}

// The report page of a run, when one is asked for; false with the message in failure when it
// cannot be written.
bool WriteReport(const SImportOptions& options, const std::u16string& path, const CCheckReport& problems,
                 SMwFailure& failure) {
  if (!options.m_pReport || path.empty()) return true;
  return WriteReportHtml(problems, *options.m_pReport, SStringParamInt(path.data(), u32(path.size())), failure);
}

// Start-up, import, the one message, shutdown.
int RunImport(const SImportOptions& options, const std::u16string& reportPath = {}) {
  CImporterEngines engines;
  CFastStringInt caption(kCaption);
  CFastStringInt resultText;

  u32 ok = 0;
  if (!engines.GetStartFailure().IsSet())
    ok = ImportBoat(resultText, options);
  else
    resultText = engines.GetStartFailure().m_Message;
  // A success may name, on a second line, staged files that it could not remove.
  CFastString note;
  const size_t newline = TextView(resultText).find(u'\n');
  if (ok && newline != std::u16string_view::npos) {
    const u32 start = u32(newline + 1);
    const CFastStringInt second(SStringParamInt(resultText.GetData() + start, resultText.GetLength() - start));
    ToUtf8(note, second, false);
    const CFastStringInt first(SStringParamInt(resultText.GetData(), u32(newline)));
    resultText = first;
  }

  CFastString text, captionUtf8;
  ToUtf8WithSignature(text, resultText, false);
  if (options.m_pReport) {
    CFastString line;
    ToUtf8(line, resultText, false);
    options.m_pReport->SetOutcome(std::string(line.GetData(), line.GetLength()), ok != 0);
    // A page that cannot be written is said after the import's own line, and fails the run.
    SMwFailure failure;
    if (!WriteReport(options, reportPath, options.m_pReport->ImportProblems(), failure)) {
      CFastStringInt both = resultText;
      both.AppendLiteral(u"; ");
      both.Append(failure.m_Message);
      ToUtf8WithSignature(text, both, false);
      ok = 0;
    }
  }
  ToUtf8WithSignature(captionUtf8, caption, false);
  Platform::ShowMessage(text.GetData(), captionUtf8.GetData(), ok == 0,
                        std::string(note.GetData(), note.GetLength()));
  return ok ? 0 : 1;
}

}  // namespace

int RunImporter() { return RunImport(SImportOptions()); }

const char kImporterVersion[] = "1.1.0";

std::string ImporterUsage() {
  return "Usage: lyx-boat-importer [--start DIR] [--check [--json]] [--preview FILE.glb] [--report FILE.html]\n"
         "       lyx-boat-importer --help | --version\n"
         "\n"
         "Turns the boat in the work folder into \"Boats/<boat name>.zip\". Without arguments it\n"
         "imports and prints one line: the archive's path, or the first error met.\n"
         "\n"
         "  --start DIR       run as if started in DIR (where \"Velmo.ini\" and \"GameData/\" are)\n"
         "  --check           run every check of the import, write nothing, list every problem\n"
         "                    as \"CODE severity: message\" and a summary line\n"
         "  --json            with --check: the same as one JSON report\n"
         "  --preview FILE    also write the converted boat as binary glTF 2.0 to FILE (relative\n"
         "                    to the directory the tool was started from), once the solid exists\n"
         "  --report FILE     also write a page to open in a web browser: the problems, the mesh\n"
         "                    set, the sails and the converted boat in 3D, in one HTML file that\n"
         "                    needs nothing else (relative to the start as --preview)\n"
         "  --help            this text\n"
         "  --version         the version\n"
         "\n"
         "Folders, under the home folder (\"GameData/\" of the start directory, or the user\n"
         "folder that \"Velmo.ini\" names):\n"
         "  WorkVehicle/      the model: Solid.3ds, else Solid.glb, else Solid.gltf (with its\n"
         "                    buffers), else Solid.ksx; BoatParam.xml, Info.txt (first line: the\n"
         "                    boat name); only read\n"
         "  Temp/             staging folder, emptied into the archive\n"
         "  Boats/            receives <boat name>.zip\n"
         "\n"
         "Exit status: 0 success (a check without errors), 1 failure (a check with errors),\n"
         "2 the command line was not understood, 128 + the signal when interrupted (130 for\n"
         "Ctrl-C, 143 for SIGTERM).\n";
}

bool ParseImporterCommand(int argc, const char* const* argv, SImporterCommand& command, std::string& error) {
  command = SImporterCommand();
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i] ? argv[i] : "";
    // "--name value" or "--name=value".
    auto value = [&](const char* name, std::string& out) {
      const std::string prefix = std::string(name) + "=";
      if (argument.compare(0, prefix.size(), prefix) == 0) {
        out = argument.substr(prefix.size());
      } else if (argument == name) {
        if (i + 1 >= argc || !argv[i + 1]) {
          error = std::string(name) + " needs a value";
          return false;
        }
        out = argv[++i];
      } else {
        return false;
      }
      if (out.empty()) error = std::string(name) + " needs a value";
      return !out.empty();
    };
    if (argument == "--help" || argument == "-h")
      command.m_Help = true;
    else if (argument == "--version")
      command.m_Version = true;
    else if (argument == "--check")
      command.m_Check = true;
    else if (argument == "--json")
      command.m_Json = true;
    else if (value("--preview", command.m_PreviewPath) || value("--report", command.m_ReportPath) ||
             value("--start", command.m_StartDir))
      continue;
    else {
      if (error.empty()) error = "unknown argument: " + argument;
      return false;
    }
  }
  if (command.m_Json && !command.m_Check) {
    error = "--json goes with --check";
    return false;
  }
  return true;
}

namespace {

int RunCheck(const SImporterCommand& command, const SImportOptions& options, const std::u16string& reportPath) {
  CImporterEngines engines;
  if (engines.GetStartFailure().IsSet()) {
    const CFastString& line = engines.GetStartFailure().m_Detail;
    Platform::WriteText(std::string(line.GetData(), line.GetLength()) + "\n", true);
    return 1;
  }
  CCheckReport report;
  CheckBoat(report, options);
  // The page holds the problems found; one that cannot be written is a problem of the list.
  SMwFailure failure;
  if (!WriteReport(options, reportPath, report, failure)) {
    SCheckProblem problem;
    problem.m_Code = ECheckCode::ReportNotWritten;
    CFastString message;
    ToUtf8(message, failure.m_Message, false);
    problem.m_Message.assign(message.GetData(), message.GetLength());
    report.Add(std::move(problem));
  }
  Platform::WriteText(command.m_Json ? report.FormatJson() : report.FormatText());
  return report.HasErrors() ? 1 : 0;
}

}  // namespace

int RunImporterCommand(int argc, const char* const* argv) {
  if (argc <= 1) return RunImporter();
  SImporterCommand command;
  std::string error;
  if (!ParseImporterCommand(argc, argv, command, error)) {
    Platform::WriteText("lyx-boat-importer: " + error + "\n\n" + ImporterUsage(), true);
    return kExitUsage;
  }
  if (command.m_Help) {
    Platform::WriteText(ImporterUsage());
    return 0;
  }
  if (command.m_Version) {
    Platform::WriteText(std::string("lyx-boat-importer ") + kImporterVersion + "\n");
    return 0;
  }
  SImportOptions options;
  // The preview's path is the one the user typed, from where the tool was started.
  if (!command.m_PreviewPath.empty()) options.m_PreviewPath = AbsoluteEnginePath(command.m_PreviewPath);
  // The report's too; its collector lives as long as the run.
  CReportCollector collector;
  std::u16string reportPath;
  if (!command.m_ReportPath.empty()) {
    reportPath = AbsoluteEnginePath(command.m_ReportPath);
    options.m_pReport = &collector;
  }
  if (!command.m_StartDir.empty() && !Platform::SetCurrentDirectoryPath(Platform::ToEnginePath(command.m_StartDir))) {
    Platform::WriteText("lyx-boat-importer: cannot start in " + command.m_StartDir + "\n\n" + ImporterUsage(), true);
    return kExitUsage;
  }
  return command.m_Check ? RunCheck(command, options, reportPath) : RunImport(options, reportPath);
}
