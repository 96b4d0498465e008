// The class registry of the whole program against the class table written out by hand: every
// class under its id, name and parent; the movable objects' records of their own types; and an
// object file holding a class whose file layout is not known, refused naming the class and named
// by the inspector.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "boat/SceneToyBoat.h"
#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "importer/ImportBoat.h"
#include "importer/ProgramStart.h"
#include "object_files/ObjectFile.h"
#include "object_files/ObjectFileInspect.h"
#include "object_files/TestBytes.h"
#include "object_model/TempDir.h"
#include "platform/PlatformFiles.h"

namespace {

// One row of the class tables, holding an id, a name and a parent id; rows of kWithoutLayout leave
// the parent at 0 because only their id and name are used.
struct SClassRow {
  u32 m_Id;
  const char* m_pName;
  // EveryClassUnderItsIdNameAndParent reads 0 as "the registered class has no parent record". Any
  // other value must equal the parent record's m_ClassId.
  u32 m_Parent;  // 0: none
};

// The table of the classes the tool builds, saves or reads, then the classes the parameters and
// file types name. Ids marked "own" are this program's own: the table names the class only.
const SClassRow kClasses[] = {
    {0x01001000u, "CMwNod", 0},
    {0x01003000u, "CMwEngine", 0x01001000u},
    {0x01026000u, "CMwRefBuffer", 0x01001000u},
    {0x03031000u, "CGameSkin", 0x01001000u},
    {0x05002000u, "CFuncKeys", 0x05010000u},
    {0x05010000u, "CFunc", 0x01001000u},
    {0x0501A000u, "CFuncKeysReal", 0x05002000u},
    {0x05031000u, "CFuncTreeSubVisualSequence", 0x050F0000u},
    {0x05042000u, "CFuncCurvesReal", 0x01001000u},
    {0x05043000u, "CFuncCurves2Real", 0x01001000u},
    {0x06003000u, "CHmsItem", 0x01001000u},
    {0x08055000u, "CMotionDayTime", 0x0804E000u},
    {0x09002000u, "CPlugShader", 0x0902B000u},
    {0x09004000u, "CPlugShaderGeneric", 0x09002000u},
    {0x09005000u, "CPlugSolid", 0x0902B000u},
    {0x09006000u, "CPlugVisual", 0x0902B000u},
    {0x0900C000u, "CPlugSurface", 0x0902B000u},
    {0x0900F000u, "CPlugSurfaceGeom", 0x0902B000u},
    {0x09011000u, "CPlugBitmap", 0x0902B000u},
    {0x0901E000u, "CPlugVisualIndexedTriangles", 0x0906A000u},
    {0x09020000u, "CPlugFile", 0x0902B000u},
    {0x09022000u, "CPlugFileJpg", 0x09025000u},
    {0x09023000u, "CPlugFileTga", 0x09025000u},
    {0x09024000u, "CPlugFileDds", 0x09025000u},
    {0x09025000u, "CPlugFileImg", 0x09020000u},
    {0x09026000u, "CPlugShaderApply", 0x09004000u},
    {0x0902B000u, "CPlug", 0x01001000u},
    {0x0902C000u, "CPlugVisual3D", 0x09006000u},
    {0x09041000u, "CPlugFileText", 0x09020000u},
    {0x0904F000u, "CPlugTree", 0x0902B000u},
    {0x09057000u, "CPlugIndexBuffer", 0x0902B000u},
    {0x0906A000u, "CPlugVisualIndexed", 0x0902C000u},
    {0x09072000u, "CPlugModelTree", 0x01001000u},
    {0x09073000u, "CPlugModelMesh", 0x01001000u},
    {0x09079000u, "CPlugMaterial", 0x0902B000u},
    {0x09084000u, "CPlugFileZip", 0x09035000u},
    {0x0A005000u, "CSceneObject", 0x01001000u},
    {0x0A011000u, "CSceneMobil", 0x0A005000u},
    {0x0A012000u, "CSceneToy", 0x0A011000u},
    {0x0A03E000u, "CBoatSailState", 0x01001000u},
    {0x0A100000u, "CSceneToyBoat", 0x0A012000u},
    {0x0A105000u, "CBoatTeamDesc", 0x01001000u},
    {0x0A106000u, "CBoatTeamActionDesc", 0x01001000u},
    {0x0A107000u, "CBoatTeamMateActionDesc", 0x01001000u},
    {0x0A108000u, "CManoeuvre", 0x01001000u},
    {0x0A109000u, "CBoatTeamMateLocationDesc", 0x01001000u},
    {0x0A10B000u, "CBoatSail", 0x01001000u},
    {0x0A10E000u, "CBoatParam", 0x01001000u},
    {0x0B008000u, "CSystemFid", 0x01001000u},
    {0x0B009000u, "CSystemFids", 0x01001000u},
    {0x0B00A000u, "CSystemFidFile", 0x0B008000u},
    {0x0B00B000u, "CSystemFidsFolder", 0x0B009000u},
    {0x0B00C000u, "CSystemFidsDrive", 0x0B00B000u},
    {0x0B00E000u, "CSystemFidMemory", 0x0B008000u},
    {0x2400A000u, "CConstructionCollector", 0x01001000u},
    {0x2403E000u, "CConstructionCollectorVehicle", 0x2400A000u},
    // Engines with a record.
    {0x0B000000u, "CSystemEngine", 0x01003000u},
    {0x0A000000u, "CSceneEngine", 0x01003000u},
    {0x03000000u, "CGameEngine", 0x01003000u},
    // Commands.
    {0x01005000u, "CMwCmd", 0x01001000u},
    {0x01012000u, "CMwCmdFastCall", 0x01005000u},
    {0x0101E000u, "CMwCmdFiber", 0x01005000u},
    {0x0101C000u, "CMwCmdBuffer", 0x01001000u},
    {0x01020000u, "CMwCmdBufferCore", 0x01001000u},
    {0x010F5000u, "CMwCmdFastCallUser", 0x01012000u},  // own
    {0x010F0000u, "CMwCmdScript", 0x01005000u},        // own
    {0x010F1000u, "CMwCmdBlock", 0x01005000u},         // own
    {0x010F2000u, "CMwCmdBlockMain", 0x010F1000u},     // own
    {0x010F3000u, "CMwCmdBlockProcedure", 0x010F1000u},  // own
    {0x010F4000u, "CMwCmdScriptVar", 0x01001000u},     // own
    // Classes the parameters name.
    {0x050F0000u, "CFuncTree", 0x05010000u},                    // own
    {0x08001000u, "CMotion", 0x01001000u},
    {0x0804E000u, "CMotionManaged", 0x08001000u},
    {0x080F0000u, "CMotionParticleEmitterModel", 0x01001000u},  // own
    {0x090F0000u, "CPlugBlendShapes", 0x0902B000u},             // own
    {0x090F1000u, "CPlugDecoratorSolid", 0x0902B000u},          // own
    {0x0909D000u, "CPlugModelFur", 0x01001000u},
    {0x09056000u, "CPlugVertexStream", 0x0902B000u},
    {0x0A0F0000u, "CScene", 0x01001000u},                 // own
    {0x0A0F1000u, "CScene2d", 0x0A0F0000u},               // own
    {0x0A0F2000u, "CSceneMessageHandler", 0x01001000u},   // own
    {0x0A0F3000u, "CSceneObjectLink", 0x01001000u},       // own
    {0x0A0F4000u, "CSceneToySea", 0x0A012000u},           // own
    // File classes.
    {0x0902F000u, "CPlugFileGen", 0x09025000u},
    {0x09060000u, "CPlugFileVideo", 0x09025000u},
    {0x0905F000u, "CPlugFileBink", 0x09060000u},
    {0x09040000u, "CPlugFileGPU", 0x09041000u},
    {0x09075000u, "CPlugFileGPUV", 0x09040000u},
    {0x09076000u, "CPlugFileGPUP", 0x09040000u},
    {0x09042000u, "CPlugFileVsh", 0x09075000u},
    {0x09074000u, "CPlugFileVHlsl", 0x09075000u},
    {0x09095000u, "CPlugFileVso", 0x09075000u},
    {0x09045000u, "CPlugFilePsh", 0x09076000u},
    {0x09077000u, "CPlugFilePHlsl", 0x09076000u},
    {0x09096000u, "CPlugFilePso", 0x09076000u},
    {0x09030000u, "CPlugFileSnd", 0x09020000u},
    {0x09031000u, "CPlugFileWav", 0x09030000u},
    {0x0908B000u, "CPlugFileSndGen", 0x09030000u},
    {0x09035000u, "CPlugFileFidContainer", 0x09020000u},
    {0x09019000u, "CPlugFilePack", 0x09035000u},
};

// Classes whose file layout is not known: a file holding one is refused naming it.
const SClassRow kWithoutLayout[] = {
    {0x010F5000u, "CMwCmdFastCallUser", 0},  {0x010F0000u, "CMwCmdScript", 0},
    {0x010F1000u, "CMwCmdBlock", 0},         {0x010F2000u, "CMwCmdBlockMain", 0},
    {0x010F3000u, "CMwCmdBlockProcedure", 0}, {0x010F4000u, "CMwCmdScriptVar", 0},
    {0x050F0000u, "CFuncTree", 0},           {0x080F0000u, "CMotionParticleEmitterModel", 0},
    {0x090F0000u, "CPlugBlendShapes", 0},    {0x090F1000u, "CPlugDecoratorSolid", 0},
    {0x0909D000u, "CPlugModelFur", 0},       {0x09056000u, "CPlugVertexStream", 0},
    {0x0A0F0000u, "CScene", 0},              {0x0A0F1000u, "CScene2d", 0},
    {0x0A0F2000u, "CSceneMessageHandler", 0}, {0x0A0F3000u, "CSceneObjectLink", 0},
    {0x0A0F4000u, "CSceneToySea", 0},        {0x09004000u, "CPlugShaderGeneric", 0},
};

// Builds the view from the data pointer and length, so the text needs no terminator. The failure
// messages can then be compared as std::string.
std::string Utf8(const CFastStringInt& text) {
  return Platform::Utf16ToUtf8(std::u16string_view(text.GetData(), text.GetLength()));
}

}  // namespace

// Each row is looked up by id in the registry after the program start. An ASSERT inside the loop
// ends the whole test at the first class that is missing or lacks its parent record, so later rows
// go unchecked until it passes.
TEST(ClassTable, EveryClassUnderItsIdNameAndParent) {
  CProgramStart start;
  // The failure detail is streamed so that a failed start says why.
  ASSERT_FALSE(start.GetFailure().IsSet()) << start.GetFailure().m_Detail.c_str();
  for (const SClassRow& row : kClasses) {
    SCOPED_TRACE(row.m_pName);
    const CMwClassInfo* info = FindRegisteredClass(row.m_Id);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->m_pName, row.m_pName);
    // A root row must have no parent record; continue skips the parent id comparison, which would
    // dereference null.
    if (!row.m_Parent) {
      EXPECT_EQ(info->m_pParent, nullptr);
      continue;
    }
    // Asserted before m_pParent is dereferenced on the next line.
    ASSERT_NE(info->m_pParent, nullptr);
    EXPECT_EQ(info->m_pParent->m_ClassId, row.m_Parent);
  }
  // The movable objects' records carry their own types.
  EXPECT_NE(dynamic_cast<const CMwClassInfoCSceneMobil*>(FindRegisteredClass(0x0A011000u)), nullptr);
  // CSceneToyBoat's record is of its own record type.
  EXPECT_NE(dynamic_cast<const CMwClassInfoCSceneToyBoat*>(FindRegisteredClass(0x0A100000u)), nullptr);
  // CSceneToy lies between CSceneMobil and CSceneToyBoat in the table, yet its record is not a
  // CSceneMobil record. Only the classes checked above carry these record types.
  EXPECT_EQ(dynamic_cast<const CMwClassInfoCSceneMobil*>(FindRegisteredClass(0x0A012000u)), nullptr);
}

// The inspector names the class of a file's header for every class of the table.
TEST(ClassTable, TheInspectorNamesEveryClassId) {
  using namespace kit;
  // Each test gets its own temporary directory, so the files written here do not meet those of the
  // other tests.
  CTempDir dir;
  dir.MakeDir("GameData");
  for (const SClassRow& row : kClasses) {
    char name[32];
    // For id 0x0A100000 this gives "GameData/C0A100000.Ksx", which is 22 characters. Eight hex
    // digits keep every name the same length, well under the 32-byte buffer.
    std::snprintf(name, sizeof name, "GameData/C%08X.Ksx", row.m_Id);
    // The same header-only object file as in the refusal test below, differing only in its class
    // id. The inspector has to read nothing past the header to name the class.
    dir.WriteFile(name, ToString(Cat({Text("KSX"), {6, 0}, Text("BUUR"), Le32(row.m_Id), Le32(0), Le32(1), Le32(0),
                                      Le32(0xFACADE01u)})));
  }
  // The files are all written before the engines come up. The lookups below go through
  // CSystemEngine::Get, which needs engines that started without a failure.
  CImporterEngines engines;
  ASSERT_FALSE(engines.GetStartFailure().IsSet());
  for (const SClassRow& row : kClasses) {
    SCOPED_TRACE(row.m_pName);
    char file[32];
    std::snprintf(file, sizeof file, "C%08X.Ksx", row.m_Id);
    CFastStringInt wide;
    // The name holds only ASCII letters, digits and a dot, so widening each char to char16_t gives
    // its UTF-16 form.
    for (const char* p = file; *p; ++p) wide.AppendChar(char16_t(*p));
    CSystemFid* fid = FindFid(CSystemEngine::Get()->GetHomeFolder(), wide, true);
    // A missing file ends the test here rather than passing a null reference to the inspector.
    ASSERT_NE(fid, nullptr);
    SInspectOptions options;  // the header only
    std::string out;
    InspectObjectFile(*fid, options, out);
    char classLine[96];
    // For CSceneToyBoat the line is "Class: 0x0A100000 CSceneToyBoat\n". It may appear anywhere in
    // the output, but its trailing newline means a longer class name that begins with this one
    // does not match.
    std::snprintf(classLine, sizeof classLine, "Class: 0x%08X %s\n", row.m_Id, row.m_pName);
    EXPECT_NE(out.find(classLine), std::string::npos) << out;
  }
}

// For every class without a known layout, the load must fail with a detail that names the class
// and a message that puts the file name before that detail. The inspector must still name the
// class from the header of the same file.
TEST(ClassTable, AFileOfAClassWithoutLayoutIsRefusedAndNamedByTheInspector) {
  using namespace kit;
  CTempDir dir;
  dir.MakeDir("GameData");
  for (const SClassRow& row : kWithoutLayout) {
    char name[32];
    // The "N" prefix keeps these names apart from the "C" files of the inspector test. For
    // 0x0A0F0000 the name is "GameData/N0A0F0000.Ksx".
    std::snprintf(name, sizeof name, "GameData/N%08X.Ksx", row.m_Id);
    // "KSX" 6 "BUUR", the class id, no header chunks, one slot, no references, then a body of
    // only the end of the chunk stream.
    const Bytes file =
        Cat({Text("KSX"), {6, 0}, Text("BUUR"), Le32(row.m_Id), Le32(0), Le32(1), Le32(0), Le32(0xFACADE01u)});
    // ToString turns the byte list into the string that WriteFile stores unchanged on disk.
    dir.WriteFile(name, ToString(file));
  }
  // The engines are brought up only after every file is on disk, as in the inspector test.
  CImporterEngines engines;
  ASSERT_FALSE(engines.GetStartFailure().IsSet());
  for (const SClassRow& row : kWithoutLayout) {
    SCOPED_TRACE(row.m_pName);
    char file[32];
    std::snprintf(file, sizeof file, "N%08X.Ksx", row.m_Id);
    CFastStringInt wide;
    for (const char* p = file; *p; ++p) wide.AppendChar(char16_t(*p));
    CSystemFid* fid = FindFid(CSystemEngine::Get()->GetHomeFolder(), wide, true);
    ASSERT_NE(fid, nullptr);
    // LoadNod fills this only when it fails. Both its m_Detail and its m_Message are checked
    // below.
    SMwFailure failure;
    EXPECT_FALSE(LoadNod(fid, kLoadAll, &failure));
    // For CScene the detail is "a CScene node, whose file layout is not known". The message is
    // then "N0A0F0000.Ksx: a CScene node, whose file layout is not known".
    const std::string reason = std::string("a ") + row.m_pName + " node, whose file layout is not known";
    EXPECT_EQ(std::string(failure.m_Detail.c_str()), reason);
    // The message is UTF-16, so it goes through Utf8 before the comparison.
    EXPECT_EQ(Utf8(failure.m_Message), std::string(file) + ": " + reason);

    SInspectOptions options;
    std::string out;
    // The file that LoadNod refused is inspected as well. The inspector reads the header only, so
    // the unknown layout does not stop it from naming the class.
    InspectObjectFile(*fid, options, out);
    char classLine[96];
    std::snprintf(classLine, sizeof classLine, "Class: 0x%08X %s\n", row.m_Id, row.m_pName);
    EXPECT_NE(out.find(classLine), std::string::npos) << out;
  }
}
