#include "importer/ImportBoat.h"

#include "file_system/SystemEngine.h"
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
  (void)tempFolder;
  (void)boatsFolder;
  (void)solidFile;

  // Phase 4 on: model, solid, boat, output and zip.
  return StopUnavailable(resultText, modelFile ? u"the 3DS model import" : u"loading Solid.ksx");
}

int RunImporter() {
  InitIdTable();
  BuildClassRegistry();

  CMwNodRef<CMwEngineMain> engineMain = MwNew<CMwEngineMain>();
  CMwNodRef<CMwCmdBufferCore> cmdBufferCore = MwNew<CMwCmdBufferCore>();
  CreateAndRegisterEngines(*engineMain);

  CFastStringInt caption(kCaption);
  CFastStringInt resultText;

  // The system engine takes its drives and home folder from "Velmo.ini" in the current directory.
  if (CSystemEngine* system = CSystemEngine::Get())
    system->ConfigureFromStartDirectory(u"Software\\Velmo\\Tarnwel", u"Velmo.ini");

  const u32 ok = ImportBoat(resultText);

  CFastString text, captionUtf8;
  ToUtf8WithSignature(text, resultText, false);
  ToUtf8WithSignature(captionUtf8, caption, false);
  Platform::ShowMessage(text.GetData(), captionUtf8.GetData(), ok == 0);

  cmdBufferCore.Reset();
  engineMain->Shutdown();
  engineMain.Reset();
  return ok ? 0 : 1;
}
