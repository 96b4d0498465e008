// The skin record in every version and both forms, the legacy skin chunks, and the catalogue
// entry's saved chunks, against bytes written out by hand. File references write nothing through
// a plain archive, so the bytes below are the record's own.
#include <gtest/gtest.h>

#include <string>

#include "boat/ConstructionCollector.h"
#include "boat/GameSkin.h"
#include "boat/SceneToyBoat.h"
#include "file_system/SystemFid.h"
#include "file_system/TempStartDir.h"
#include "object_model/MwParam.h"
#include "object_model/MwStack.h"
#include "boat_helpers.h"
#include "object_files/ClassicArchive.h"
#include "streams/ClassicBuffer.h"

namespace {

void PutStr(Bytes& b, const std::string& s) {
  PutU32(b, u32(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

class GameSkinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BoatTestEnvironment(); }
};

// The header-form record through a plain archive (no data folder: paths are empty).
Bytes WriteHeaderRecord(CGameSkin& skin) {
  CClassicArchive archive;
  auto* buffer = new CClassicBufferMemory;
  buffer->m_Mode = CClassicBuffer::EMode_ReadWrite;
  archive.SetBuffer(buffer);
  archive.SetSaving(true);
  skin.ArchiveRecord(archive, true);
  return Bytes(buffer->GetData(), buffer->GetData() + buffer->GetSize());
}

}  // namespace

TEST_F(GameSkinTest, RecordIsWrittenWithVersion4) {
  CMwNodRef<CGameSkin> skin = MwNew<CGameSkin>();
  skin->m_DirName = "Boats\\Default\\";
  skin->m_DirNameAlt = "Alt";
  skin->m_PainterTextureName = "Paint";
  skin->m_PainterSceneId = "Scene";
  Bytes body = {4};
  PutStr(body, "Boats\\Default\\"), PutStr(body, "Paint"), PutStr(body, "Scene");
  body.push_back(0);  // no customizable file
  PutStr(body, "Alt");
  EXPECT_EQ(WriteChunk(*skin, 0x03031004), body);
  EXPECT_EQ(WriteHeaderRecord(*skin), body);
  Bytes painter;
  PutStr(painter, "Paint"), PutStr(painter, "Scene");
  EXPECT_EQ(WriteChunk(*skin, 0x03031003), painter);
  EXPECT_EQ(WrittenChunks(*skin), (std::vector<u32>{0x03031003, 0x03031004}));
}

TEST_F(GameSkinTest, RecordOfEveryVersionReads) {
  // One entry: class id, name, then the file and the mip-map switch as the version has them.
  auto record = [](u8 version) {
    Bytes b = {version};
    PutStr(b, "Dir\\");
    if (version != 0) PutStr(b, "Paint"), PutStr(b, "Scene");
    b.push_back(1);
    PutU32(b, 0x09025000);
    PutStr(b, "Hull");
    if (version >= 3)
      PutU32(b, 0);  // not a disk file: its path follows (nothing through a plain archive)
    else
      PutStr(b, "");  // the path below the data folder
    if (version >= 2) PutU32(b, 1);
    if (version >= 4) PutStr(b, "Alt");
    return b;
  };
  for (u8 version = 0; version <= 4; ++version) {
    CMwNodRef<CGameSkin> skin = MwNew<CGameSkin>();
    ASSERT_TRUE(ReadChunk(*skin, 0x03031004, record(version))) << int(version);
    EXPECT_EQ(std::string(skin->m_DirName.c_str()), "Dir\\");
    EXPECT_EQ(std::string(skin->m_PainterSceneId.c_str()), version ? "Scene" : "");
    ASSERT_EQ(skin->GetCustomizableCount(), 1u);
    EXPECT_EQ(skin->m_CustomizableNames.GetCount(), 1u);
    EXPECT_EQ(skin->m_CustomizableClassIds.GetCount(), 1u);
    EXPECT_EQ(skin->m_CustomizableMipMaps.GetCount(), 1u);
    EXPECT_EQ(std::string(skin->m_CustomizableNames[0].c_str()), "Hull");
    EXPECT_EQ(skin->m_CustomizableClassIds[0], 0x09025000u);
    EXPECT_EQ(skin->m_CustomizableMipMaps[0], version >= 2) << int(version);
    EXPECT_EQ(std::string(skin->m_DirNameAlt.c_str()), version >= 4 ? "Alt" : "");
  }
  // Cut short: damage, not a read past the end.
  Bytes cut = record(4);
  cut.resize(cut.size() - 2);
  CMwNodRef<CGameSkin> skin = MwNew<CGameSkin>();
  EXPECT_FALSE(ReadChunk(*skin, 0x03031004, cut));
}

TEST_F(GameSkinTest, LegacyChunks) {
  // 0x03031000: images (class CPlugFileImg); 0x03031001 appends sounds; no mip-maps.
  Bytes images;
  PutU32(images, 2), PutU32(images, 2);
  PutStr(images, "Hull"), PutStr(images, "Sails");
  Bytes sounds;
  PutU32(sounds, 1), PutU32(sounds, 1);
  PutStr(sounds, "Horn");
  CMwNodRef<CGameSkin> skin = MwNew<CGameSkin>();
  ASSERT_TRUE(ReadChunk(*skin, 0x03031000, images));
  ASSERT_TRUE(ReadChunk(*skin, 0x03031001, sounds));
  ASSERT_EQ(skin->GetCustomizableCount(), 3u);
  EXPECT_EQ(std::string(skin->m_CustomizableNames[1].c_str()), "Sails");
  EXPECT_EQ(skin->m_CustomizableClassIds[1], 0x09025000u);
  EXPECT_EQ(skin->m_CustomizableClassIds[2], 0x09030000u);
  EXPECT_FALSE(skin->m_CustomizableMipMaps[0]);
  // 0x03031002: the folder first, a class id after each name; it replaces the lists.
  Bytes withIds;
  PutStr(withIds, "Old\\");
  PutU32(withIds, 1), PutU32(withIds, 1);
  PutStr(withIds, "Deck"), PutU32(withIds, 0x09024000);
  ASSERT_TRUE(ReadChunk(*skin, 0x03031002, withIds));
  ASSERT_EQ(skin->GetCustomizableCount(), 1u);
  EXPECT_EQ(std::string(skin->m_DirName.c_str()), "Old\\");
  EXPECT_EQ(skin->m_CustomizableClassIds[0], 0x09024000u);
  // Two counts that differ make a damaged file.
  Bytes uneven;
  PutU32(uneven, 2), PutU32(uneven, 1);
  PutStr(uneven, "Hull");
  EXPECT_FALSE(ReadChunk(*skin, 0x03031000, uneven));
}

TEST_F(GameSkinTest, EntryChunksInOrderWithTheirBytes) {
  CMwNodRef<CConstructionCollectorVehicle> entry = MwNew<CConstructionCollectorVehicle>();
  EXPECT_EQ(WrittenChunks(*entry),
            (std::vector<u32>{0x2400A002, 0x2400A006, 0x2400A007, 0x2400A008, 0x2400A009, 0x2400A00A, 0x2403E000, 0x2403E003,
                              0x2403E006, 0x2403E008, 0x2403E009, 0x2403E00A, 0x2403E00B, 0x2403E00C, 0x2403E00D,
                              0x2403E010, 0x2403E011, 0x2403E012}));
  // Chunk set "R", which the importer's files use, leaves out 0x2400A008; it has no body anyway.
  EXPECT_EQ(entry->GetChunkFlags(0x2400A008), 0x7u);
  EXPECT_TRUE(WriteChunk(*entry, 0x2400A008).empty());
  entry->m_CatalogFlags = 0x1234;
  entry->m_IsInternal = true;
  entry->m_CatalogPosition = 7;
  entry->m_GroundPoint[1] = 2;
  Bytes flags;
  PutU32(flags, 0x1234);
  EXPECT_EQ(WriteChunk(*entry, 0x2400A006), flags);
  Bytes catalog;
  PutU32(catalog, 1), PutU32(catalog, 0), PutU32(catalog, 7), PutU32(catalog, 0), PutU32(catalog, 100), PutU32(catalog, 10);
  EXPECT_EQ(WriteChunk(*entry, 0x2400A007), catalog);
  Bytes cam;
  PutU32(cam, 0xFFFFFFFFu);
  EXPECT_EQ(WriteChunk(*entry, 0x2403E006), cam);
  Bytes skins;
  PutU32(skins, 7);  // then seven file references
  EXPECT_EQ(WriteChunk(*entry, 0x2403E008), skins);
  Bytes orbital;
  PutF32s(orbital, {0, 2, 0, 0, 0, -1, 0.15f});
  EXPECT_EQ(WriteChunk(*entry, 0x2403E012), orbital);
  // Read back into a new entry.
  CMwNodRef<CConstructionCollectorVehicle> back = MwNew<CConstructionCollectorVehicle>();
  ASSERT_TRUE(ReadChunk(*back, 0x2400A007, catalog));
  EXPECT_TRUE(back->m_IsInternal);
  EXPECT_EQ(back->m_CatalogSetting2, 100u);
  ASSERT_TRUE(ReadChunk(*back, 0x2403E012, orbital));
  EXPECT_EQ(back->m_GroundPoint[1], 2.f);
  EXPECT_EQ(back->m_OrbitalRadiusBase, -1.f);
  Bytes nineBare;
  PutU32(nineBare, 9);
  EXPECT_FALSE(ReadChunk(*back, 0x2403E008, nineBare));  // a count the chunk has no room for
}

namespace {
// Sets or reads the parameter name of nod.
u32 SetNodParam(CMwNod& nod, const char* name, CMwNod* value) {
  const SMwParamInfo* info = FindParam(nod.GetClassInfo(), name);
  if (!info) return 99;
  CMwStack path;
  path.PushParam(info);
  return MwSetParam(nod, path, &value);
}
CMwNod* GetNodParam(CMwNod& nod, const char* name) {
  const SMwParamInfo* info = FindParam(nod.GetClassInfo(), name);
  CMwNod* out = nullptr;
  CMwStack path;
  path.PushParam(info);
  return info && MwGetParam(nod, path, &out) == 0 ? out : nullptr;
}
}  // namespace

TEST_F(GameSkinTest, ParametersInTheirOrderAndFilesHeldWithACount) {
  const CMwClassInfo* vehicle = &CConstructionCollectorVehicle::s_ClassInfo;
  const struct {
    const CMwClassInfo* info;
    const char* name;
    u32 id;
  } ids[] = {
      {vehicle, "Vehicle", 0x2403E000},         {vehicle, "LowQualitySolid", 0x2403E002},
      {vehicle, "DefaultCamIndex", 0x2403E004}, {vehicle, "ProjFront", 0x2403E00D},
      {vehicle, "VelmoSkinsFids", 0x2403E00E},  {vehicle, "GroundPoint", 0x2403E013},
      {vehicle, "BannerProfileFid", 0x2403E018}, {&CGameSkin::s_ClassInfo, "CustomizableFids", 0x03031004},
      {&CGameSkin::s_ClassInfo, "CustomizableMipMaps", 0x03031007},
  };
  for (const auto& p : ids) {
    const SMwParamInfo* info = FindParam(p.info, p.name);
    ASSERT_TRUE(info) << p.name;
    EXPECT_EQ(info->m_ParamId, p.id) << p.name;
  }

  CMwNodRef<CConstructionCollectorVehicle> entry = MwNew<CConstructionCollectorVehicle>();
  // A file entry set through its parameter stays alive with the entry after everyone else let
  // it go (the sanitizer build turns a use after free into a failure).
  CMwNodRef<CSystemFidFile> icon = MwNew<CSystemFidFile>();
  ASSERT_EQ(SetNodParam(*entry, "IconFid", icon.Get()), 0u);
  const u32 before = icon->GetRefCount();
  CSystemFid* held = icon.Get();
  icon.Reset();
  EXPECT_EQ(GetNodParam(*entry, "IconFid"), held);
  EXPECT_EQ(held->GetRefCount(), before - 1);
  EXPECT_TRUE(held->IsKindOf(CSystemFid::kClassId));
  // Node members held through counted references: typed, and counted as well.
  CMwNodRef<CSceneToyBoat> boat = MwNew<CSceneToyBoat>();
  CMwNodRef<CGameSkin> notABoat = MwNew<CGameSkin>();
  EXPECT_NE(SetNodParam(*entry, "Vehicle", notABoat.Get()), 0u);
  EXPECT_EQ(entry->GetVehicle(), nullptr);
  ASSERT_EQ(SetNodParam(*entry, "Vehicle", boat.Get()), 0u);
  EXPECT_EQ(entry->GetVehicle(), boat.Get());
  EXPECT_EQ(GetNodParam(*entry, "Vehicle"), boat.Get());
  EXPECT_EQ(boat->GetRefCount(), 2u);
  EXPECT_EQ(SetNodParam(*entry, "Vehicle", nullptr), 0u);
  EXPECT_EQ(boat->GetRefCount(), 1u);
}

TEST_F(GameSkinTest, CatalogueDescriptionOfTheHeader) {
  CMwNodRef<CConstructionCollectorVehicle> entry = MwNew<CConstructionCollectorVehicle>();
  entry->m_CollectorName.SetName("Sloop 36");
  entry->m_Collection.SetName("Vehicles");
  entry->m_CollectorFlag = true;
  entry->m_IsInternal = true;
  entry->m_CatalogFlags = 0x1FF;        // only the low byte is kept
  entry->m_CatalogPosition = 0x12345;   // low 16 bits
  entry->m_CatalogSetting1 = 0x1FF;     // low byte
  entry->m_CatalogSetting3 = 0x1000A;   // low 16 bits
  Bytes expected;
  PutU32(expected, 3);  // identifier version, before the first identifier
  PutU32(expected, 0x40000000), PutStr(expected, "Sloop 36");
  PutU32(expected, 0x40000000), PutStr(expected, "Vehicles");
  PutU32(expected, 0x40000000), PutStr(expected, "Velmo");
  PutU32(expected, 5);  // description version, as a plain number
  PutStr(expected, "");
  PutU32(expected, 0xFFFFFFFFu), PutU32(expected, 0xFFFFFFFFu);  // extra and parent ids unassigned
  PutU32(expected, 1 | 2 | 0xFF << 2);
  PutU16(expected, 0x2345);
  expected.push_back(0xFF);
  PutU32(expected, 100);
  PutU16(expected, 0x000A);
  CClassicArchive archive;
  auto* buffer = new CClassicBufferMemory;
  buffer->m_Mode = CClassicBuffer::EMode_ReadWrite;
  archive.SetBuffer(buffer);
  archive.SetSaving(true);
  entry->ArchiveDescription(archive);
  EXPECT_EQ(Bytes(buffer->GetData(), buffer->GetData() + buffer->GetSize()), expected);
}

// An XML file names customizable files by their paths below the game data folder; each becomes
// an entry of the four lists, named after the file, of the class of its extension, with
// mip-maps. A file that is not there is refused naming the element.
TEST(GameSkinXml, CustomizableFilesByTheirPaths) {
  BoatTestEnvironment();
  CTempStartDir start;
  start.WriteFile("GameData/Vehicles/Skin/Hull.dds", "dds");
  start.WriteFile("GameData/Vehicles/Skin/Icon.tga", "tga");
  start.StartEngine();
  CMwNodRef<CGameSkin> skin = MwNew<CGameSkin>();
  EXPECT_EQ(ReadXmlText(*skin, "<Skin><CustomizableFids>"
                               "<Fid><FileName>Vehicles\\Skin\\Hull.dds</FileName></Fid>"
                               "<Fid><FileName>Vehicles/Skin/Icon.tga</FileName></Fid>"
                               "</CustomizableFids></Skin>"),
            "");
  ASSERT_EQ(skin->GetCustomizableCount(), 2u);
  EXPECT_EQ(std::string(skin->m_CustomizableNames[0].c_str()), "Hull");
  EXPECT_EQ(std::string(skin->m_CustomizableNames[1].c_str()), "Icon");
  EXPECT_EQ(skin->m_CustomizableClassIds[0], 0x09024000u);
  EXPECT_EQ(skin->m_CustomizableClassIds[1], 0x09023000u);
  EXPECT_TRUE(skin->m_CustomizableMipMaps[0] && skin->m_CustomizableMipMaps[1]);
  CSystemFid* hull = FindFid(GetGameDataFolder(), u"Vehicles\\Skin\\Hull.dds", false);
  ASSERT_NE(hull, nullptr);
  EXPECT_EQ(skin->m_CustomizableFids[0], hull);

  CMwNodRef<CGameSkin> other = MwNew<CGameSkin>();
  EXPECT_EQ(ReadXmlText(*other, "<Skin><CustomizableFids><Fid><FileName>Vehicles/Skin/Deck.dds</FileName></Fid>"
                                "</CustomizableFids></Skin>"),
            "Param CustomizableFids : cannot set element 0");
  EXPECT_EQ(other->GetCustomizableCount(), 0u);
  skin.Reset();
  other.Reset();
  start.StopEngine();
}
