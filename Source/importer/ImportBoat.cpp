#include "importer/ImportBoat.h"

#include "file_system/SystemEngine.h"
#include "importer/MeshPairs.h"
#include "importer/Model3ds.h"
#include "object_files/ObjectFile.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolid.h"
#include "resources/PlugSolidFromModel.h"
#include "object_model/MwCmdBufferCore.h"
#include "object_model/MwEngine.h"
#include "object_model/MwId.h"
#include "object_model/FormatParams.h"
#include "object_model/MwNodRef.h"
#include "object_model/StringConvert.h"
#include "platform/Message.h"
#include "text/ClassicI18n.h"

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

}  // namespace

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
  // Phase 8: the solid goes to the staging folder; later saves refer to it by file. A save that
  // did not store the file whole stops the import: packing on would ship a boat without it.
  if (!SaveNodAs(u"Solid.Ksx", solid.Get(), tempFolder, 10, 7, true)) {
    FormatMessage(resultText, u"|BoatImporter|Failed to save %1", u"Solid.Ksx");
    return 0;
  }

  // Phase 9 on: boat, parameters, info text, catalogue entry and zip.
  return StopUnavailable(resultText, u"building the boat object");
}

CImporterEngines::CImporterEngines() {
  InitIdTable();
  BuildClassRegistry();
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

  const u32 ok = ImportBoat(resultText);

  CFastString text, captionUtf8;
  ToUtf8WithSignature(text, resultText, false);
  ToUtf8WithSignature(captionUtf8, caption, false);
  Platform::ShowMessage(text.GetData(), captionUtf8.GetData(), ok == 0);
  return ok ? 0 : 1;
}
