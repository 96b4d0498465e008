#include "importer/ImportBoat.h"

#include "boat/BoatParam.h"
#include "boat/BoatSail.h"
#include "boat/HmsItem.h"
#include "boat/Motion.h"
#include "boat/SceneToyBoat.h"
#include "file_system/SystemEngine.h"
#include "importer/MeshPairs.h"
#include "importer/Model3ds.h"
#include "importer/PackageBoat.h"
#include "object_files/ObjectFile.h"
#include "resources/PlugFile.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolid.h"
#include "resources/PlugSolidFromModel.h"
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
#include "text/ClassicI18n.h"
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

// Object files of the import: compressed body, chunk set "R", every node loaded; an unchanged
// file is left as it is.
constexpr u32 kStagedSaveFlags = CSystemArchiveNod::kSaveCompressed | CSystemArchiveNod::kSaveChunkSetR;

// Writes a staged file; a file the package would lack ends the import naming it.
bool StageNod(const char16_t* name, CMwNod& nod, CSystemFids& tempFolder, SMwFailure& failure) {
  if (SaveNodAs(name, &nod, &tempFolder, kStagedSaveFlags, CSystemArchiveNod::kLoadAll, true)) return true;
  FormatMessage(failure.m_Message, u"|BoatImporter|Failed to save %1", name);
  return false;
}

// Phases 4 to 7: the 3DS model, its mesh pairs, the accessory names, the solid.
CMwNodRef<CPlugSolid> ConvertModel(CSystemFid& modelFile, SMwFailure& failure) {
  CMwNodRef<CPlugModel> model = CMwNodRef<CPlugModel>::Adopt(ImportModel3ds(modelFile, failure));
  if (!model) return {};
  // Phase 5: every mesh against its UV twin, in the pair table's order.
  if (!PairAllMeshUvs(*model, failure)) return {};
  // Phase 6: the accessory meshes take their final names.
  RenameSailAccessoryNodes(*model);
  // Phase 7: the model becomes a solid; a conversion that can say what went wrong names the mesh.
  // The model is not needed after: the conversion takes its meshes rather than copying them.
  SMwFailure conversion;
  CMwNodRef<CPlugSolid> solid = CMwNodRef<CPlugSolid>::Adopt(
      CreateSolidFromModel(*model, SPlugSolidFromModelOptions(), &conversion, /*consumeModel=*/true));
  if (!solid) FailWithReason(failure, u"|BoatImporter|failed to create solid", conversion);
  return solid;
}

// Phase 8 without a model: the prepared solid as it is.
CMwNodRef<CPlugSolid> LoadSolid(CSystemFid& solidFile, SMwFailure& failure) {
  CMwNodRef<CMwNod> loaded = LoadNod(&solidFile, CSystemArchiveNod::kLoadAll);
  if (loaded && loaded->IsKindOf(CPlugSolid::kClassId)) return CMwNodRef<CPlugSolid>(static_cast<CPlugSolid*>(loaded.Get()));
  SMwFailure why;
  if (loaded) FormatParams(why.m_Message, u"%1 holds no solid", solidFile.GetFileName());
  FailWithReason(failure, u"|BoatImporter|failed to load solid.ksx", why);
  return {};
}

// Phase 9: the boat with its own instance of the staged solid, the parameters from
// "BoatParam.xml" with their sails prepared and bound; the parameters are saved first, since the
// boat's file refers to theirs.
bool BuildBoatInNamespace(CPlugSolid& solid, CSystemFid& paramFile, CSystemFids& tempFolder, SMwFailure& failure) {
  CMwNodRef<CSceneToyBoat> boat = MwNew<CSceneToyBoat>();
  CMwNodRef<CPlugSolid> boatSolid = MwNew<CPlugSolid>();
  boatSolid->SetModel(&solid);
  boat->SetSolid(boatSolid.Get());
  CHmsItem& item = *boat->GetItem();
  item.SetFlagField(13, 4, 3);
  item.SetFlagField(11, 2, 3);
  item.SetFlagField(17, 2, 2);

  CMwNodRef<CBoatParam> params = MwNew<CBoatParam>();
  CFastStringInt paramPath;
  paramFile.GetFullName(paramPath, false);
  if (!ReadXmlFile(paramPath, *params, failure.m_Message)) return false;
  if (!params->PrepareSails(failure)) return false;
  boat->SetParams(params.Get());
  boat->SetMotion(MwNew<CMotionDayTime>().Get());
  for (CBoatSail* sail : params->GetSails()) {
    CMwNodRef<CBoatSailState> state = MwNew<CBoatSailState>();
    state->SetSail(sail);
    if (!ImportSail(*state, *boatSolid, failure)) return false;
  }
  return StageNod(u"BoatParam.Ksx", *params, tempFolder, failure) && StageNod(u"Boat.Ksx", *boat, tempFolder, failure);
}

bool RunPhases(SMwFailure& failure) {
  // Phase 1: the three folders under the home folder.
  CSystemFids* workFolder = RequireFolder(u"WorkVehicle\\", failure);
  if (!workFolder) return false;
  CSystemFids* tempFolder = RequireFolder(u"Temp\\", failure);
  if (!tempFolder) return false;
  CSystemFids* boatsFolder = RequireFolder(u"Boats\\", failure);
  if (!boatsFolder) return false;

  // Phase 2: see the work folder as it is on disk now.
  UpdateTree(workFolder, true);

  // Phase 3: input files. "Solid.ksx" is looked at only without "Solid.3ds", and its own
  // message is dropped: the user is told about the 3DS file.
  CSystemFid* modelFile = RequireFile(workFolder, u"Solid.3ds", failure);
  CSystemFid* solidFile = nullptr;
  if (!modelFile) {
    SMwFailure unused;
    solidFile = RequireFile(workFolder, u"Solid.ksx", unused);
    if (!solidFile) return false;
    failure.Clear();
  }
  CSystemFid* paramFile = RequireFile(workFolder, u"BoatParam.xml", failure);
  if (!paramFile) return false;
  CSystemFid* infoFile = RequireFile(workFolder, u"Info.txt", failure);
  if (!infoFile) return false;

  CMwNodRef<CPlugSolid> solid = modelFile ? ConvertModel(*modelFile, failure) : LoadSolid(*solidFile, failure);
  if (!solid) return false;
  // Phase 8: the solid goes to the staging folder; later saves refer to it by file.
  if (!StageNod(u"Solid.Ksx", *solid, *tempFolder, failure)) return false;

  // Phase 9: the boat, its parameters and its sails.
  if (!BuildBoatInNamespace(*solid, *paramFile, *tempFolder, failure)) return false;

  // Phases 10 to 14: info text, boat name, catalogue entry and the zip.
  CFastStringInt archiveName;
  if (!PackageBoat(*workFolder, *tempFolder, *boatsFolder, *infoFile, failure, archiveName)) return false;
  // This text is not looked up in the message dictionary. The archive is named as the system
  // names it, so that the artist can find it.
  CFastStringInt shownName;
  FromUtf8(shownName, SStringParam(Platform::ResolvePath(TextView(archiveName)).c_str()));
  FormatParams(failure.m_Message, u"Successfully created : %1", shownName);
  return true;
}

}  // namespace

bool BuildBoat(CPlugSolid& solid, CSystemFid& paramFile, CSystemFids& tempFolder, SMwFailure& failure) {
  return BuildBoatInNamespace(solid, paramFile, tempFolder, failure);
}

u32 ImportBoat(CFastStringInt& resultText) {
  SMwFailure failure;
  const bool ok = RunPhases(failure);
  resultText = failure.m_Message;
  if (!ok && !failure.m_Detail.IsEmpty()) {
    GetLogLine().Format("[Import] %s\r\n", failure.m_Detail.GetData());
    WriteLogLine();
  }
  return ok ? 1 : 0;
}

void RegisterFileFormats() {
  RegisterXmlFileFormat();
  RegisterPlugFileFormats();
}

CImporterEngines::CImporterEngines() {
  InitIdTable();
  if (!BuildClassRegistry(&m_StartFailure) && m_StartFailure.IsEmpty()) m_StartFailure = "class registry not built";
  m_EngineMain = MwNew<CMwEngineMain>();
  m_CmdBufferCore = MwNew<CMwCmdBufferCore>();
  CreateAndRegisterEngines(*m_EngineMain);
  RegisterFileFormats();
  // The system engine takes its drives and home folder from "Velmo.ini" in the current directory.
  if (CSystemEngine* system = CSystemEngine::Get())
    system->ConfigureFromStartDirectory(u"Software\\Velmo\\Tarnwel", u"Velmo.ini");
}

CImporterEngines::~CImporterEngines() {
  m_CmdBufferCore.Reset();
  m_EngineMain->Shutdown();
}

int RunImporter() {
  CImporterEngines engines;
  CFastStringInt caption(kCaption);
  CFastStringInt resultText;

  u32 ok = 0;
  if (engines.GetStartFailure().IsEmpty())
    ok = ImportBoat(resultText);
  else
    FromUtf8(resultText, engines.GetStartFailure());

  CFastString text, captionUtf8;
  ToUtf8WithSignature(text, resultText, false);
  ToUtf8WithSignature(captionUtf8, caption, false);
  Platform::ShowMessage(text.GetData(), captionUtf8.GetData(), ok == 0);
  return ok ? 0 : 1;
}
