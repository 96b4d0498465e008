#include "importer/ImportBoat.h"

#include "boat/BoatParam.h"
#include "boat/BoatSail.h"
#include "boat/HmsItem.h"
#include "boat/Motion.h"
#include "boat/SceneToyBoat.h"
#include "file_system/SystemEngine.h"
#include "importer/MeshPairs.h"
#include "importer/Model3ds.h"
#include "object_files/ObjectFile.h"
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
#include "text/ClassicI18n.h"
#include "xml/XmlReader.h"

namespace {

const char16_t kCaption[] = u"Lyx boat importer";

// A phase whose code has not landed stops the import honestly instead of pretending.
u32 StopUnavailable(CFastStringInt& resultText, const char16_t* what) {
  FormatParams(resultText, u"Import stopped: %1 is not available in this build", what);
  return 0;
}

// A folder under the home folder that must exist on disk.
CSystemFids* RequireFolder(const char16_t* name, CFastStringInt& resultText) {
  CSystemEngine* system = CSystemEngine::Get();
  CSystemFids* folder = system ? FindFids(system->GetHomeFolder(), name, true, false) : nullptr;
  if (!folder) FormatMessage(resultText, u"|BoatImporter|%1 directory not found", name);
  return folder;
}

// A file of the (freshly rescanned) folder.
CSystemFid* RequireFile(CSystemFids* folder, const char16_t* name, CFastStringInt& resultText) {
  CSystemFid* fid = FindFid(folder, name, false);
  if (!fid) FormatMessage(resultText, u"|BoatImporter|%1 file not found", name);
  return fid;
}

// The message of a failure goes to the user, its detail to the log.
bool Fail(CFastStringInt& resultText, const SMwFailure& failure) {
  resultText = failure.m_Message;
  if (!failure.m_Detail.IsEmpty()) {
    GetLogLine().Format("[BoatImporter] %s\r\n", failure.m_Detail.c_str());
    WriteLogLine();
  }
  return false;
}

// An object file of the staging folder. A package without it would be reported as made, so a
// failed save ends the import naming the file.
bool SaveStaged(const char16_t* name, CMwNod* nod, CSystemFids& tempFolder, CFastStringInt& resultText) {
  if (SaveNodAs(name, nod, &tempFolder, CSystemArchiveNod::kSaveCompressed | CSystemArchiveNod::kSaveChunkSetR,
                CSystemArchiveNod::kLoadAll, true))
    return true;
  FormatMessage(resultText, u"|BoatImporter|Failed to save %1", name);
  return false;
}

}  // namespace

bool BuildBoat(CPlugSolid& solid, CSystemFid& paramFile, CSystemFids& tempFolder, CFastStringInt& resultText) {
  CMwNodRef<CSceneToyBoat> boat = MwNew<CSceneToyBoat>();
  // The boat shows its own instance of the staged solid.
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
  if (!ReadXmlFile(paramPath, *params, resultText)) return false;
  SMwFailure failure;
  if (!params->PrepareSails(failure)) return Fail(resultText, failure);
  boat->SetParams(params.Get());
  boat->SetMotion(MwNew<CMotionDayTime>().Get());
  for (CBoatSail* sail : params->GetSails()) {
    CMwNodRef<CBoatSailState> state = MwNew<CBoatSailState>();
    state->SetSail(sail);
    if (!ImportSail(*state, *boatSolid, failure)) return Fail(resultText, failure);
  }
  // The parameters first: the boat's file refers to theirs.
  return SaveStaged(u"BoatParam.Ksx", params.Get(), tempFolder, resultText) &&
         SaveStaged(u"Boat.Ksx", boat.Get(), tempFolder, resultText);
}

u32 ImportBoat(CFastStringInt& resultText) {
  // Phase 1: the three folders under the home folder.
  CSystemFids* workFolder = RequireFolder(u"WorkVehicle\\", resultText);
  if (!workFolder) return 0;
  CSystemFids* tempFolder = RequireFolder(u"Temp\\", resultText);
  if (!tempFolder) return 0;
  CSystemFids* boatsFolder = RequireFolder(u"Boats\\", resultText);
  if (!boatsFolder) return 0;

  // Phase 2: see the work folder as it is on disk now.
  UpdateTree(workFolder, true);

  // Phase 3: input files. "Solid.ksx" is looked at only without "Solid.3ds", and its own
  // message is dropped: the user is told about the 3DS file.
  CSystemFid* modelFile = RequireFile(workFolder, u"Solid.3ds", resultText);
  CSystemFid* solidFile = nullptr;
  if (!modelFile) {
    CFastStringInt scratch;
    solidFile = RequireFile(workFolder, u"Solid.ksx", scratch);
    if (!solidFile) return 0;
  }
  CSystemFid* paramFile = RequireFile(workFolder, u"BoatParam.xml", resultText);
  if (!paramFile) return 0;
  CSystemFid* infoFile = RequireFile(workFolder, u"Info.txt", resultText);
  if (!infoFile) return 0;
  (void)boatsFolder;

  CMwNodRef<CPlugSolid> solid;
  if (modelFile) {
    // Phase 4: the 3DS model.
    CMwNodRef<CPlugModel> model = CMwNodRef<CPlugModel>::Adopt(ImportModel3ds(*modelFile, resultText));
    if (!model) return 0;
    // Phase 5: every mesh against its UV twin, in the pair table's order.
    if (!PairAllMeshUvs(*model, resultText)) return 0;
    // Phase 6: the accessory meshes take their final names.
    RenameSailAccessoryNodes(*model);
    // Phase 7: the model becomes a solid. A conversion that can say what went wrong (a mesh
    // too large for 16-bit indices) names the mesh; otherwise the general message stands.
    CFastStringInt failure;
    solid = CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*model, SPlugSolidFromModelOptions(), &failure));
    if (!solid) {
      if (failure.IsEmpty())
        FormatMessage(resultText, u"|BoatImporter|failed to create solid");
      else
        resultText = failure;
      return 0;
    }
  } else {
    // Phase 8 without a model: the prepared solid is loaded as it is.
    CMwNodRef<CMwNod> loaded = LoadNod(solidFile, 7);
    if (!loaded || !loaded->IsKindOf(CPlugSolid::s_ClassInfo.m_ClassId)) {
      FormatMessage(resultText, u"|BoatImporter|failed to load solid.ksx");
      return 0;
    }
    solid = CMwNodRef<CPlugSolid>(static_cast<CPlugSolid*>(loaded.Get()));
  }
  // Phase 8: the solid goes to the staging folder; later saves refer to it by file.
  SaveNodAs(u"Solid.Ksx", solid.Get(), tempFolder, 10, 7, true);

  // Phase 9: the boat, its parameters and its sails.
  if (!BuildBoat(*solid, *paramFile, *tempFolder, resultText)) return 0;

  // Phase 10 on: info text, catalogue entry and zip.
  return StopUnavailable(resultText, u"packaging the boat");
}

CImporterEngines::CImporterEngines() {
  InitIdTable();
  if (!BuildClassRegistry(&m_StartFailure) && m_StartFailure.IsEmpty()) m_StartFailure = "class registry not built";
  m_EngineMain = MwNew<CMwEngineMain>();
  m_CmdBufferCore = MwNew<CMwCmdBufferCore>();
  CreateAndRegisterEngines(*m_EngineMain);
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
