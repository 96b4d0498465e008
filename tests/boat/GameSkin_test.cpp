// The skin record in every version and both forms, the legacy skin chunks, and the catalogue
// entry's saved chunks, against bytes written out by hand. File references write nothing through
// a plain archive, so the bytes below are the record's own.
#include <gtest/gtest.h>

#include <string>

#include "boat/ConstructionCollector.h"
#include "boat/GameSkin.h"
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
