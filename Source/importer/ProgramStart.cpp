/*
 * The fixed start-up list that every program shares. It holds install steps for the log, object
 * files, XML, resource files and the two model formats, then eight engine steps, each with its
 * engine's id. GetProgramStartSteps hands out a span over this static array, so the steps outlive
 * every caller.
 */
#include "importer/ProgramStart.h"

#include "boat/BoatEngines.h"
#include "file_system/SystemEngine.h"
#include "importer/Model3dsFormat.h"
#include "importer/ModelGltfFormat.h"
#include "object_files/ObjectFile.h"
#include "resources/Plug.h"
#include "resources/PlugFile.h"
#include "text/ClassicLog.h"
#include "xml/XmlReader.h"

namespace {

// Formats are looked up in this order: a later format never takes an extension an earlier one serves.
const SMwStartStep kProgramStartSteps[] = {
    MwInstallStep("log", &InstallClassicLog),
    MwInstallStep("object files", &InstallObjectFiles),
    MwInstallStep("xml files", &RegisterXmlFileFormat),
    MwInstallStep("resource files", &InstallPlugFiles),
    MwInstallStep("3ds models", &RegisterModel3dsFormat),
    MwInstallStep("gltf models", &RegisterModelGltfFormat),
    MwEngineStep<CMwFoundationsEngine>("foundations engine", 0x01),
    MwEngineStep<CPlugEngine>("plug engine", 0x09),
    MwEngineStep<CSystemEngine>("system engine", 0x0B),
    MwEngineStep<CMotionEngine>("motion engine", 0x08),
    MwEngineStep<CFunctionEngine>("function engine", 0x05),
    MwEngineStep<CHmsEngine>("hms engine", 0x06),
    MwEngineStep<CSceneEngine>("scene engine", 0x0A),
    MwEngineStep<CGameEngine>("game engine", 0x03),
};

}  // namespace

// The span's size comes from the array, so adding a step needs no change here.
std::span<const SMwStartStep> GetProgramStartSteps() { return kProgramStartSteps; }
