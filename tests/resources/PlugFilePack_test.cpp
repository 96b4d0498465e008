// Packs made by the pack writer install as folders and read back; damaged packs do not load.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "file_system/SystemEngine.h"
#include "file_system/SystemPackManager.h"
#include "file_system/TempStartDir.h"
#include "object_files/ObjectFile.h"
#include "object_files/TestBytes.h"
#include "object_model/MwEngine.h"
#include "resources/PlugFilePack.h"
#include "resources/PlugFilePackRef.h"
#include "resources/resources_helpers.h"
#include "streams/ClassicBuffer.h"

namespace {

using kit::Bytes;
using kit::Cat;
using kit::Le32;
using kit::Text;

// Class id written into the hand-made hull header; its one header chunk uses the next id,
// kHullClass + 1, which KnownHeader and GetHeaderChunk look for further down.
constexpr u32 kHullClass = 0x09005000u;
constexpr u32 kDeckClass = 0x0B015000u;

// Object-file headers written out by hand: "KSX", version 6, "BUUR", class id, the header-chunk
// block (S, then K, the table and the data), the node count.
Bytes HullHeader() {
  // The chunk block's size S = 4 + 8 + 4 = 16 counts the chunk count K (4 bytes), one table entry
  // of id and size (8) and the data "abcd" (4). With the 3 + 2 + 4 + 4 + 4 bytes before the data
  // and the node count after it, the whole header is 37 bytes long.
  return Cat({Text("KSX"), {6, 0}, Text("BUUR"), Le32(kHullClass), Le32(4 + 8 + 4), Le32(1), Le32(kHullClass + 1),
              Le32(4), Text("abcd"), Le32(1)});
}
// S = 0, so no K, table or data follows and the deck header is 3 + 2 + 4 + 4 + 4 + 4 = 21 bytes;
// the class id is the only thing a block can tell about the deck.
Bytes DeckHeader() { return Cat({Text("KSX"), {6, 0}, Text("BUUR"), Le32(kDeckClass), Le32(0), Le32(1)}); }
// A whole object file: its header, no references, a body of the end mark alone.
Bytes ObjectFile(const Bytes& header) { return Cat({header, Le32(0), Le32(0xFACADE01u)}); }

// Each test gets its own temporary start directory and start-up; the start-up lives in an optional
// so it can be built in SetUp and ended in TearDown, while m_Start still exists.
class PlugFilePackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The start-up steps run before the engine is configured from the start directory, and Home()
    // is only used after both.
    m_Started.emplace(ResourcesStartSteps(true));
    CSystemEngine::Get()->ConfigureFromStartDirectory(u"Software\\Velmo\\Tarnwel", u"Velmo.ini");
  }
  void TearDown() override { m_Started.reset(); }
  CSystemFids* Home() { return CSystemEngine::Get()->GetHomeFolder(); }

  // Two folders and two files: m_ParentIndex 0 makes Image a child of Media, so file a installs as
  // Media\Image\Hull.dds, while file b keeps its default folder and the tests find it directly
  // under the home folder.
  static SPackSource Source() {
    SPackSource source;
    SFolderDesc media;
    media.m_Name = u"Media";
    source.m_Folders.push_back(media);
    SFolderDesc image;
    image.m_ParentIndex = 0;
    image.m_Name = u"Image";
    source.m_Folders.push_back(image);
    SPackSourceFile a;
    a.m_Folder = 1;
    a.m_Name = u"Hull.dds";
    // u8 keeps the low byte: i = 3 gives 7, i = 200 gives 466, stored as 210, so the 5000 bytes
    // are not one repeated value.
    for (u32 i = 0; i < 5000; ++i) a.m_Bytes.push_back(u8(i * 7 / 3));
    SPackSourceFile b;
    b.m_Name = u"Readme.txt";
    b.m_Bytes = {'h', 'e', 'l', 'l', 'o'};
    source.m_Files = {a, b};
    return source;
  }
  // Loads GameData/<name> with keyText and installs it in the home folder.
  CMwNodRef<CPlugFilePack> Load(const std::vector<u8>& bytes, const char16_t* keyText) {
    // Every call writes the same path, so a later Load replaces the bytes of the earlier one.
    m_Start.WriteFile("GameData/Test.pak", std::string(bytes.begin(), bytes.end()));
    CSystemFid* fid = FindFid(Home(), u"Test.pak", true);
    if (!fid) return {};
    CMwNodRef<CPlugFilePack> pack = MwNew<CPlugFilePack>();
    CFastStringInt text(keyText);
    pack->SetKeyString(text);
    // SetKeyString must leave the caller's key text empty after taking it.
    EXPECT_TRUE(text.IsEmpty());
    // The pack is attached to the fid before it loads; a failed load detaches it again and returns
    // an empty reference, which is what DamagedPacksDoNotLoad tests for.
    AttachNod(fid, pack.Get());
    if (!pack->LoadFromFid(*fid)) {
      DetachNod(pack.Get());
      return {};
    }
    return pack;
  }

  // Files 0 and 2 are object files, file 1 is not.
  static SPackSource ObjectSource() {
    // Order matters: the header block refers to files by index, so the hull is 0, the readme 1 and
    // the deck 2. Only the hull sits in a folder, Boats.
    SPackSource source;
    SFolderDesc boats;
    boats.m_Name = u"Boats";
    source.m_Folders.push_back(boats);
    SPackSourceFile hull;
    hull.m_Folder = 0;
    hull.m_Name = u"Hull.Ksx";
    hull.m_Bytes = ObjectFile(HullHeader());
    SPackSourceFile readme;
    readme.m_Name = u"Readme.txt";
    readme.m_Bytes = {'h', 'i'};
    SPackSourceFile deck;
    deck.m_Name = u"Deck.ksx";
    deck.m_Bytes = ObjectFile(DeckHeader());
    source.m_Files = {hull, readme, deck};
    return source;
  }

  CTempStartDir m_Start;
  std::optional<CMwStartUp> m_Started;
};

// What the header block told a fid: its class and the light header chunk's bytes; "unknown"
// when the fid holds nothing yet.
std::string KnownHeader(CSystemFid* fid) {
  if (!fid) return "<nofid>";
  // A fid whose header chunks were never read, or which has no class, prints as "unknown"; the
  // readme gives this because it is not an object file.
  if (fid->GetHeaderChunkState() == CSystemFid::EHeaderChunks::NotRead || fid->m_ClassId == kMwNoClass)
    return "unknown";
  std::string out = std::to_string(fid->m_ClassId);
  // Each chunk prints as " id:"; only light chunks, whose size lacks the kHeavy bit, add their
  // bytes, read from m_Data at m_Offset. The hull gives "<kHullClass> <kHullClass + 1>:abcd", the
  // deck its class id alone.
  if (const SHeaderChunkTable* table = fid->GetHeaderChunks())
    for (const SHeaderChunkTable::SEntry& entry : table->m_Entries) {
      out += " " + std::to_string(entry.m_Id) + ":";
      if (!(entry.m_Size & SHeaderChunkTable::kHeavy))
        out.append(reinterpret_cast<const char*>(table->m_Data.GetData()) + entry.m_Offset, entry.m_Size);
    }
  return out;
}

TEST_F(PlugFilePackTest, PacksInstallAndReadBack) {
  const SPackSource source = Source();
  const std::string hull(source.m_Files[0].m_Bytes.begin(), source.m_Files[0].m_Bytes.end());
  struct SCase {
    const char16_t* m_pKey;
    bool m_Compress;
  };
  // All four mixes of no key or a key with stored or compressed entries are built and loaded the
  // same way.
  const SCase cases[] = {{u"", false}, {u"", true}, {u"secret", false}, {u"secret", true}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "keyed " << (c.m_pKey[0] != 0) << " compressed " << c.m_Compress);
    u8 key[16];
    // The same key text goes to DerivePackKey for writing and to Load for reading, so reader and
    // writer work from the same 16 bytes.
    DerivePackKey(c.m_pKey, key);
    const std::vector<u8> bytes = BuildPack(source, key, c.m_Compress);
    // Magic and version stand in clear whatever the key.
    ASSERT_GE(bytes.size(), 12u);
    // The 12 clear bytes are the magic and a little-endian version of 3; byte 8 is the version's
    // low byte, which DamagedPacksDoNotLoad changes.
    EXPECT_EQ(std::memcmp(bytes.data(), "VelmoPak\x03\x00\x00\x00", 12), 0);
    CMwNodRef<CPlugFilePack> pack = Load(bytes, c.m_pKey);
    ASSERT_TRUE(pack);
    pack->UiInstallFids();
    // The name is looked up in another case than it was packed under ("hull.DDS" against
    // "Hull.dds"), and the lookup still finds it.
    CSystemFid* fid = FindFid(Home(), u"Media\\Image\\hull.DDS", false);
    ASSERT_NE(fid, nullptr);
    EXPECT_EQ(static_cast<CSystemFidFile*>(fid)->m_FileSize, 5000u);
    EXPECT_EQ(ReadFidContent(fid), hull);
    EXPECT_EQ(ReadFidContent(FindFid(Home(), u"Readme.txt", false)), "hello");
    // An entry installed from a pack does not open for writing: the loader returns no buffer.
    EXPECT_EQ(fid->GetLoader()->OpenBuffer(*fid, CClassicBuffer::EMode_Write, false), nullptr);
    pack->UninstallFids();
    // After UninstallFids the entry's path no longer resolves.
    EXPECT_EQ(FindFid(Home(), u"Media\\Image\\Hull.dds", false), nullptr);
    // Detached before the next case, whose Load attaches a new pack to the same Test.pak fid.
    DetachNod(pack.Get());
  }
}

TEST_F(PlugFilePackTest, DamagedPacksDoNotLoad) {
  u8 key[16];
  DerivePackKey(u"secret", key);
  // One well-formed pack, keyed and compressed; each case below spoils it in one way or loads it
  // with a key text other than the one it was built with.
  const std::vector<u8> good = BuildPack(Source(), key, true);
  struct SCase {
    const char* m_pWhat;
    std::vector<u8> m_Bytes;
    const char16_t* m_pKey;
  };
  std::vector<SCase> cases = {
      {"magic in another case", good, u"secret"},
      {"version 2", good, u"secret"},
      {"truncated header", std::vector<u8>(good.begin(), good.begin() + 40), u"secret"},
      {"truncated data", std::vector<u8>(good.begin(), good.end() - 1), u"secret"},
      {"header byte changed", good, u"secret"},
      {"wrong key", good, u"other"},
      {"no key", good, u""},
  };
  // Lowercases the first magic byte, so "VelmoPak" becomes "velmoPak".
  cases[0].m_Bytes[0] = 'v';
  // Byte 8 is the low byte of the version, so 3 becomes 2.
  cases[1].m_Bytes[8] = 2;
  // Flips the low bit of byte 30, which lies past the 12 clear bytes of magic and version.
  cases[4].m_Bytes[30] ^= 1;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_pWhat);
    EXPECT_FALSE(Load(c.m_Bytes, c.m_pKey));
  }
}

// The writer puts the headers of the object files, and only theirs, into the block, in the layout
// written out here by hand; installing hands them to the entries' fids before anything opens
// the entries.
TEST_F(PlugFilePackTest, HeaderBlockTellsClassAndHeaderChunksAtInstall) {
  SPackSource source = ObjectSource();
  // m_HeaderBlock asks the writer to build the block from the entries itself.
  source.m_HeaderBlock = true;
  // Each object file is its index, then its header; the readme at index 1 is left out and
  // 0xFFFFFFFF ends the block: 4 + 37 + 4 + 21 + 4 = 70 bytes.
  const Bytes expectedBlock = Cat({Le32(0), HullHeader(), Le32(2), DeckHeader(), Le32(0xFFFFFFFFu)});
  const std::string hull = std::to_string(kHullClass) + " " + std::to_string(kHullClass + 1) + ":abcd";
  for (const char16_t* keyText : {u"", u"secret"}) {
    for (const bool compress : {false, true}) {
      SCOPED_TRACE(testing::Message() << "keyed " << (keyText[0] != 0) << " compressed " << compress);
      u8 key[16];
      DerivePackKey(keyText, key);
      const std::vector<u8> bytes = BuildPack(source, key, compress);
      SPackTables tables;
      SMwFailure failure;
      // The tables are read on their own first, to check where the block lies and how large it
      // says it is once inflated.
      ASSERT_TRUE(ReadPackTables(bytes.data(), bytes.size(), key, tables, failure)) << failure.m_Detail.c_str();
      EXPECT_NE(tables.m_HeaderBlockOffset, 0u);
      EXPECT_EQ(tables.m_HeaderBlockSize, expectedBlock.size());
      std::vector<u8> block;
      ASSERT_TRUE(ReadPackHeaderBlock(bytes.data(), bytes.size(), key, tables, block, failure)) << failure.m_Detail.c_str();
      EXPECT_EQ(block, expectedBlock);

      CMwNodRef<CPlugFilePack> pack = Load(bytes, keyText);
      ASSERT_TRUE(pack);
      pack->UiInstallFids();
      CSystemFid* hullFid = FindFid(Home(), u"Boats\\Hull.Ksx", false);
      CSystemFid* deckFid = FindFid(Home(), u"Deck.ksx", false);
      EXPECT_EQ(KnownHeader(hullFid), hull);
      EXPECT_EQ(KnownHeader(deckFid), std::to_string(kDeckClass));
      EXPECT_EQ(KnownHeader(FindFid(Home(), u"Readme.txt", false)), "unknown");
      // The cached chunk serves readers; the entry still reads whole.
      CClassicArchive* chunk = GetHeaderChunk(hullFid, kHullClass + 1);
      ASSERT_NE(chunk, nullptr);
      u8 data[4] = {};
      chunk->ReadWriteData(data, 4);
      EXPECT_EQ(std::string(data, data + 4), "abcd");
      // Having cached headers does not change what the entry holds: it still reads as the whole
      // object file.
      EXPECT_EQ(ReadFidContent(hullFid), kit::ToString(ObjectFile(HullHeader())));
      pack->UninstallFids();
      DetachNod(pack.Get());
    }
  }
}

// A damaged block is a cache gone bad: the pack still loads and its entries read; the headers
// before the damage are taken, nothing after it, and a fid keeps what it knew.
TEST_F(PlugFilePackTest, DamagedHeaderBlockLeavesThePackUsable) {
  const std::string hull = std::to_string(kHullClass) + " " + std::to_string(kHullClass + 1) + ":abcd";
  const std::string deck = std::to_string(kDeckClass);
  const Bytes end = Le32(0xFFFFFFFFu);
  Bytes badMagic = DeckHeader();
  // Byte 2 is the last byte of "KSX", which becomes "KSY".
  badMagic[2] = 'Y';
  Bytes chunksPastBlock = DeckHeader();
  // Byte 13 is the low byte of S, right after 3 + 2 + 4 + 4 bytes of magic, version, "BUUR" and
  // class id.
  chunksPastBlock[13] = 200;  // S beyond what the block holds
  Bytes truncatedHull = HullHeader();
  // Cutting 6 of the hull header's 37 bytes drops the node count and the last two bytes of "abcd".
  truncatedHull.resize(truncatedHull.size() - 6);
  struct SCase {
    const char* m_pWhat;
    Bytes m_Block;
    std::string m_Hull;
    std::string m_Deck;
  };
  const SCase cases[] = {
      {"hand-written, whole", Cat({Le32(0), HullHeader(), Le32(2), DeckHeader(), end}), hull, deck},
      {"end mark at once", end, "unknown", "unknown"},
      {"index beyond the files", Cat({Le32(3), HullHeader(), end}), "unknown", "unknown"},
      {"huge index", Cat({Le32(0xFFFFFFFEu), HullHeader(), end}), "unknown", "unknown"},
      {"entry that is no object file", Cat({Le32(0), HullHeader(), Le32(1), DeckHeader(), end}), hull, "unknown"},
      {"damaged magic", Cat({Le32(0), HullHeader(), Le32(2), badMagic, end}), hull, "unknown"},
      {"header chunks past the block", Cat({Le32(2), chunksPastBlock}), "unknown", "unknown"},
      {"no end mark", Cat({Le32(0), HullHeader()}), hull, "unknown"},
      {"truncated header", Cat({Le32(0), truncatedHull}), "unknown", "unknown"},
      {"index cut short", Cat({Le32(0), HullHeader(), Bytes{2, 0}}), hull, "unknown"},
  };
  for (const char16_t* keyText : {u"", u"secret"}) {
    u8 key[16];
    DerivePackKey(keyText, key);
    for (const SCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.m_pWhat << (keyText[0] ? " keyed" : ""));
      SPackSource source = ObjectSource();
      // m_RawHeaderBlock stores these bytes as the block instead of one the writer builds.
      source.m_RawHeaderBlock = c.m_Block;
      CMwNodRef<CPlugFilePack> pack = Load(BuildPack(source, key, true), keyText);
      ASSERT_TRUE(pack);
      pack->UiInstallFids();
      CSystemFid* hullFid = FindFid(Home(), u"Boats\\Hull.Ksx", false);
      CSystemFid* deckFid = FindFid(Home(), u"Deck.ksx", false);
      EXPECT_EQ(KnownHeader(hullFid), c.m_Hull);
      EXPECT_EQ(KnownHeader(deckFid), c.m_Deck);
      // Whatever the block held, the deck entry still reads whole.
      EXPECT_EQ(ReadFidContent(deckFid), kit::ToString(ObjectFile(DeckHeader())));
      // The header the block did not give is read from the entry itself.
      EXPECT_TRUE(LoadHeader(deckFid));
      EXPECT_EQ(deckFid->m_ClassId, kDeckClass);
      pack->UninstallFids();
      DetachNod(pack.Get());
    }
  }
}

// Damage to the stored (deflated, perhaps enciphered) block: zlib's check or the inflater
// refuses it as a whole, and the pack loads without it.
TEST_F(PlugFilePackTest, DamagedStoredHeaderBlockIsIgnoredWhole) {
  SPackSource source = ObjectSource();
  source.m_HeaderBlock = true;
  for (const char16_t* keyText : {u"", u"secret"}) {
    u8 key[16];
    DerivePackKey(keyText, key);
    const std::vector<u8> good = BuildPack(source, key, true);
    SPackTables tables;
    SMwFailure failure;
    ASSERT_TRUE(ReadPackTables(good.data(), good.size(), key, tables, failure));
    // The stored block runs from its offset up to the data offset; more than 8 stored bytes are
    // needed so the three damaged positions are distinct.
    const u32 stored = tables.m_DataOffset - tables.m_HeaderBlockOffset;
    ASSERT_GT(stored, 8u);
    // Flips one bit at the first, the middle and the last stored byte; each time the block as a
    // whole is refused while the pack still loads and its entries still read.
    for (const u32 at : {0u, stored / 2, stored - 1}) {
      SCOPED_TRACE(testing::Message() << "byte " << at << (keyText[0] ? " keyed" : ""));
      std::vector<u8> bytes = good;
      bytes[tables.m_HeaderBlockOffset + at] ^= 0x40;
      std::vector<u8> block;
      EXPECT_FALSE(ReadPackHeaderBlock(bytes.data(), bytes.size(), key, tables, block, failure));
      CMwNodRef<CPlugFilePack> pack = Load(bytes, keyText);
      ASSERT_TRUE(pack);
      pack->UiInstallFids();
      EXPECT_EQ(KnownHeader(FindFid(Home(), u"Boats\\Hull.Ksx", false)), "unknown");
      EXPECT_EQ(ReadFidContent(FindFid(Home(), u"Deck.ksx", false)), kit::ToString(ObjectFile(DeckHeader())));
      pack->UninstallFids();
      DetachNod(pack.Get());
    }
  }
}

// Announced sizes the stored block does not match, and one beyond the limit, are refused.
TEST_F(PlugFilePackTest, HeaderBlockSizeMustMatchTheInflatedBlock) {
  SPackSource source = ObjectSource();
  source.m_HeaderBlock = true;
  u8 key[16] = {};
  // Built without compression, so the stored block and the inflated block have the same size.
  const std::vector<u8> bytes = BuildPack(source, key, false);
  SPackTables tables;
  SMwFailure failure;
  ASSERT_TRUE(ReadPackTables(bytes.data(), bytes.size(), key, tables, failure));
  const u32 size = tables.m_HeaderBlockSize;
  struct SCase {
    u32 m_Size;
    u32 m_Offset;
  };
  // Sizes one off either way, a size past kPackMaxHeaderBlockSize, an offset one byte late and an
  // offset at the end of the file are each refused.
  const SCase cases[] = {{size - 1, tables.m_HeaderBlockOffset},
                         {size + 1, tables.m_HeaderBlockOffset},
                         {kPackMaxHeaderBlockSize + 1, tables.m_HeaderBlockOffset},
                         {size, tables.m_HeaderBlockOffset + 1},
                         {size, u32(bytes.size())}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.m_Size << " offset " << c.m_Offset);
    SPackTables changed = tables;
    changed.m_HeaderBlockSize = c.m_Size;
    changed.m_HeaderBlockOffset = c.m_Offset;
    std::vector<u8> block;
    EXPECT_FALSE(ReadPackHeaderBlock(bytes.data(), bytes.size(), key, changed, block, failure));
    // A refused block leaves the output vector empty.
    EXPECT_TRUE(block.empty());
  }
}

// Pack references in object files, against bytes written out by hand: version, name, address.
TEST_F(PlugFilePackTest, PackReferencesReadFromHandWrittenBytes) {
  using kit::Str;
  struct SCase {
    const char* m_pWhat;
    Bytes m_Bytes;
    const char16_t* m_pName;  // null: a null reference
    const char* m_pUrl;
  };
  const SCase cases[] = {
      {"version 2", Cat({{2}, Str("Packs\\Boats.pak"), Str("http://boats/1")}), u"Packs\\Boats.pak", "http://boats/1"},
      {"version 1 lies in Skins", Cat({{1}, Str("Sails.pak"), Str("ftp://s")}), u"Skins\\Sails.pak", "ftp://s"},
      {"version 0 has no address", Cat({{0}, Str("Old.pak")}), u"Skins\\Old.pak", ""},
      {"separators normalised", Cat({{2}, Str("Packs//./Masts.pak"), Str("")}), u"Packs\\Masts.pak", ""},
      {"null", Cat({{2}, Str("")}), nullptr, ""},
      {"null of version 0", Cat({{0}, Str("")}), nullptr, ""},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_pWhat);
    CClassicBufferMemory memory;
    memory.Attach(c.m_Bytes.data(), u32(c.m_Bytes.size()));
    memory.m_Mode = CClassicBuffer::EMode_Read;
    CClassicArchive archive;
    archive.SetBuffer(&memory);
    CMwNodRef<CSystemPackDesc> desc;
    ArchivePackRef(archive, desc);
    archive.SetBuffer(nullptr);
    // Every case, null references included, reads all of its bytes.
    EXPECT_EQ(memory.GetPosition(), c.m_Bytes.size());
    if (!c.m_pName) {
      EXPECT_FALSE(desc);
      continue;
    }
    ASSERT_TRUE(desc);
    EXPECT_TRUE(desc->GetName().Equals(c.m_pName));
    EXPECT_EQ(std::string(desc->m_Url.c_str()), c.m_pUrl);
    // Reading registers the descriptor with the manager, which finds it again by the same name and
    // address.
    EXPECT_EQ(CSystemPackManager::Get()->FindPackDesc(c.m_pName, c.m_pUrl), desc.Get());
  }
}

TEST_F(PlugFilePackTest, DamagedPackReferencesAreRefused) {
  using kit::Str;
  // Refused: an unknown version 3, a name made of ".." parts, a version 2 reference with no
  // address, and three bytes that are not a whole reference.
  const Bytes cases[] = {Cat({{3}, Str("A.pak"), Str("")}), Cat({{2}, Str("..\\.."), Str("")}), Cat({{2}, Str("A.pak")}),
                         Bytes{2, 5, 0}};
  for (const Bytes& bytes : cases) {
    SCOPED_TRACE(::testing::Message() << "pack reference " << ::testing::PrintToString(bytes));
    CClassicBufferMemory memory;
    memory.Attach(bytes.data(), u32(bytes.size()));
    memory.m_Mode = CClassicBuffer::EMode_Read;
    CClassicArchive archive;
    archive.SetBuffer(&memory);
    CMwNodRef<CSystemPackDesc> desc;
    bool refused = false;
    // Either the archive's or the buffer's exception counts as refusal, and the reference stays
    // null.
    try {
      ArchivePackRef(archive, desc);
    } catch (const CClassicArchiveDamaged&) {
      refused = true;
    } catch (const CClassicBufferException&) {
      refused = true;
    }
    archive.SetBuffer(nullptr);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(desc);
  }
}

// References resolve through the manager: the same name and address give the same descriptor,
// another address another one, and a name alone the first of that name; writing gives the
// bytes back in the current version.
TEST_F(PlugFilePackTest, PackReferencesResolveThroughTheManager) {
  using kit::Str;
  auto read = [](const Bytes& bytes) {
    CClassicBufferMemory memory;
    memory.Attach(bytes.data(), u32(bytes.size()));
    memory.m_Mode = CClassicBuffer::EMode_Read;
    CClassicArchive archive;
    archive.SetBuffer(&memory);
    CMwNodRef<CSystemPackDesc> desc;
    ArchivePackRef(archive, desc);
    archive.SetBuffer(nullptr);
    return desc;
  };
  CSystemPackManager* manager = CSystemPackManager::Get();
  ASSERT_NE(manager, nullptr);
  const u32 before = manager->GetPackDescCount();
  CMwNodRef<CSystemPackDesc> a = read(Cat({{2}, Str("Skins\\A.pak"), Str("u1")}));
  // The name is compared without regard to case, so "skins\a.PAK" resolves to the same descriptor
  // as "Skins\A.pak".
  CMwNodRef<CSystemPackDesc> again = read(Cat({{2}, Str("skins\\a.PAK"), Str("u1")}));
  CMwNodRef<CSystemPackDesc> other = read(Cat({{2}, Str("Skins\\A.pak"), Str("u2")}));
  CMwNodRef<CSystemPackDesc> byName = read(Cat({{1}, Str("A.pak"), Str("")}));
  EXPECT_EQ(again.Get(), a.Get());
  EXPECT_NE(other.Get(), a.Get());
  EXPECT_EQ(byName.Get(), a.Get());
  // Four reads create only two descriptors: a and other; again and byName reuse a.
  EXPECT_EQ(manager->GetPackDescCount(), before + 2);

  struct SCase {
    CSystemPackDesc* m_pDesc;
    Bytes m_Expected;
  };
  // Writing always uses version 2, so a null reference writes as 2 and an empty name.
  const SCase writes[] = {{a.Get(), Cat({{2}, Str("Skins\\A.pak"), Str("u1")})}, {nullptr, Cat({{2}, Str("")})}};
  for (const SCase& c : writes) {
    CClassicBufferMemory memory(64);
    CClassicArchive archive;
    archive.SetSaving(true);
    archive.SetBuffer(&memory);
    CMwNodRef<CSystemPackDesc> desc(c.m_pDesc);
    ArchivePackRef(archive, desc);
    archive.SetBuffer(nullptr);
    EXPECT_EQ(Bytes(memory.GetData(), memory.GetData() + memory.GetSize()), c.m_Expected);
  }
}

}  // namespace
