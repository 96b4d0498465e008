#include "importer/ImportBoat.h"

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

}  // namespace

u32 ImportBoat(CFastStringInt& resultText) {
  // Phases 1 to 3: folders, rescan and input files.
  return StopUnavailable(resultText, u"the work folder lookup");
}

int RunImporter() {
  InitIdTable();
  BuildClassRegistry();

  CMwNodRef<CMwEngineMain> engineMain = MwNew<CMwEngineMain>();
  CMwNodRef<CMwCmdBufferCore> cmdBufferCore = MwNew<CMwCmdBufferCore>();
  CreateAndRegisterEngines(*engineMain);

  CFastStringInt caption(kCaption);
  CFastStringInt resultText;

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
