/*
 * Tests of CClassicArchive, binary and text. Bytes it writes are compared with bytes written out
 * by hand, and hand-written bytes are read back, including older identifier versions. Identifier
 * state is followed across buffer detaches, and the remaining tests check skips and damaged input.
 * SArchive sets up each archive over a memory buffer it can still inspect, and FaultOf sorts what
 * a read threw into the archive's own failure kinds and anything else.
 */
#include "object_model/SameBytes.h"
#include "object_files/ClassicArchive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "streams/ClassicBuffer.h"
#include "file_system/TempStartDir.h"
#include "object_files/TestBytes.h"
#include "streams/ForwardOnlyBuffer.h"

using namespace kit;

namespace {

// An archive over its own memory buffer.
struct SArchive {
  CClassicArchive m_Archive;
  // Kept as a raw pointer after it is handed to the archive, so that tests can read back what was
  // written and how far a read got; no test here deletes a buffer it leaves set.
  CClassicBufferMemory* m_pMemory = new CClassicBufferMemory(256);

  explicit SArchive(bool saving, bool text = false) {
    m_Archive.SetBuffer(m_pMemory);
    m_Archive.SetSaving(saving);
    m_Archive.SetText(text);
  }
  // Write leaves the position at the end, so it is rewound to 0 for the archive to read from the
  // first byte.
  SArchive(const Bytes& bytes, bool text = false) : SArchive(false, text) {
    m_pMemory->Write(bytes.data(), u32(bytes.size()));
    m_pMemory->SetPosition(0);
  }
  Bytes Written() const { return Bytes(m_pMemory->GetData(), m_pMemory->GetData() + m_pMemory->GetSize()); }
  // Unread bytes; a result of 0 proves a read consumed exactly its data, neither more nor less.
  u32 Left() { return m_pMemory->GetSize() - m_pMemory->GetPosition(); }
};

// Which exception a read raised. A reader refuses bad data with its own types only: anything
// else (above all std::bad_alloc from a count taken at its word) is the fault these cases catch.
enum class EFault { None, Buffer, Damaged, Other };
template <typename F>
EFault FaultOf(F&& read) {
  try {
    read();
  } catch (const CClassicBufferException&) {
    return EFault::Buffer;
  } catch (const CClassicArchiveDamaged&) {
    return EFault::Damaged;
  } catch (...) {
    return EFault::Other;
  }
  return EFault::None;
}

// Each writer runs on a fresh saving archive, and its whole output must equal m_Expected.
struct SBinaryCase {
  const char* m_pName;
  std::function<void(CClassicArchive&)> m_Write;
  Bytes m_Expected;
};

}  // namespace

TEST(ClassicArchive, BinaryLayoutsWrittenByHand) {
  // Numbers are little-endian: 0x1234 is written 34 12, -2 as FE FF FF FF, 1.0f (0x3F800000) as 00
  // 00 80 3F. A wide string with é gets count 5: the three signature bytes EF BB BF, then C3 A9.
  // Pure ASCII gives the same bytes as Str("abc"). Ids write the version 3 once; a new name is
  // 0x40000000 plus the name, a repeat is 0x40000000 plus its 1-based place, and a plain number is
  // written as is.
  const SBinaryCase cases[] = {
      {"bool true", [](CClassicArchive& a) { u32 v = 1; a.ReadWriteBool(v); }, {1, 0, 0, 0}},
      {"empty string", [](CClassicArchive& a) { CFastString s; a.ReadWriteString(s); }, {0, 0, 0, 0}},
      {"string int abc", [](CClassicArchive& a) { CFastStringInt s(u"abc"); a.ReadWriteStringInt(s); },
       Str("abc")},
      {"string int e acute", [](CClassicArchive& a) { CFastStringInt s(u"\u00E9"); a.ReadWriteStringInt(s); },
       {5, 0, 0, 0, 0xEF, 0xBB, 0xBF, 0xC3, 0xA9}},
      {"nat8 nat16 nat32",
       [](CClassicArchive& a) {
         u8 b = 0xAB;
         u16 w = 0x1234;
         u32 d = 0xCAFEBABE;
         a.ReadWriteNat8(b);
         a.ReadWriteNat16(w);
         a.ReadWriteNat32(d);
       },
       {0xAB, 0x34, 0x12, 0xBE, 0xBA, 0xFE, 0xCA}},
      {"int32 and real",
       [](CClassicArchive& a) {
         s32 i = -2;
         f32 r = 1.0f;
         a.ReadWriteInt32(i);
         a.ReadWriteReal(r);
       },
       {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F}},
      {"literal has no terminator", [](CClassicArchive& a) { a.ReadWriteLiteral("Ab"); }, {'A', 'b'}},
      {"mw ids A B A 7",
       [](CClassicArchive& a) {
         CMwId ids[] = {CMwId::FromName("A"), CMwId::FromName("B"), CMwId::FromName("A"), CMwId(7)};
         for (CMwId& id : ids) a.ReadWriteMwId(id);
       },
       Cat({Le32(3), Le32(0x40000000), Str("A"), Le32(0x40000000), Str("B"), Le32(0x40000001), Le32(7)})},
      {"unassigned id", [](CClassicArchive& a) { CMwId id; a.ReadWriteMwId(id); }, Cat({Le32(3), Le32(0xFFFFFFFF)})},
      {"empty node reference list",
       [](CClassicArchive& a) {
         CFastBuffer<CMwNod*> list;
         a.ReadWriteNodRefBuffer(list);
       },
       Cat({Le32(10), Le32(0)})},
  };
  for (const SBinaryCase& c : cases) {
    SArchive w(true);
    c.m_Write(w.m_Archive);
    EXPECT_EQ(w.Written(), c.m_Expected) << c.m_pName;
  }
}

// The first string is read into one that held text, and must come back as the shared empty string.
// The count-3 call reads three wide strings in turn.
TEST(ClassicArchive, ReadsBackStringsAndTheSharedEmptyText) {
  SArchive r(Cat({Le32(0), Str("abc"), {5, 0, 0, 0, 0xEF, 0xBB, 0xBF, 0xC3, 0xA9}, Str("\xE9")}));
  CFastString empty("was full");
  r.m_Archive.ReadWriteString(empty);
  EXPECT_TRUE(empty.IsSharedEmpty());
  CFastStringInt wide[3];
  r.m_Archive.ReadWriteStringInt(wide, 3);
  EXPECT_TRUE(wide[0] == u"abc");
  EXPECT_TRUE(wide[1] == u"\u00E9");
  EXPECT_TRUE(wide[2] == u"\u00E9");  // no signature: Latin-1
}

// Version 2 repeats each name and puts a u32 (99 here) before every id after the first; that word
// is consumed and ignored. In version 1, a kind code leads each id.
TEST(ClassicArchive, MwIdsReadBackInEveryVersion) {
  const CMwId a = CMwId::FromName("A");
  const CMwId b = CMwId::FromName("B");
  struct SCase {
    const char* m_pName;
    Bytes m_Bytes;
    std::vector<u32> m_Expected;
  } cases[] = {
      {"version 3",
       Cat({Le32(3), Le32(0x40000000), Str("A"), Le32(0x40000000), Str("B"), Le32(0x40000001), Le32(7)}),
       {a.m_Value, b.m_Value, a.m_Value, 7}},
      {"version 2: the name comes every time and a dropped u32 before later ids",
       Cat({Le32(2), Le32(0x40000000), Str("A"), Le32(99), Le32(0x40000005), Str("B"), Le32(99), Le32(7)}),
       {a.m_Value, b.m_Value, 7}},
      {"version 1: kind codes",
       Cat({Le32(1), Le32(1), Str("A"), Le32(0), Le32(0), Le32(0), Le32(3), Str("42"), Le32(0), Le32(9), Str("B")}),
       {a.m_Value, 0xFFFFFFFF, 42, b.m_Value}},
  };
  for (const SCase& c : cases) {
    SArchive r(c.m_Bytes);
    for (u32 expected : c.m_Expected) {
      CMwId id;
      r.m_Archive.ReadWriteMwId(id);
      EXPECT_EQ(id.m_Value, expected) << c.m_pName;
    }
    // Zero bytes left shows the dropped words were consumed too.
    EXPECT_EQ(r.Left(), 0u) << c.m_pName;
  }
}

// A name id flagged with kKindName2 is written under 0x80000000 instead of 0x40000000, back
// reference included. Reading it back must restore the flag on both ids.
TEST(ClassicArchive, UniqueNamesKeepTheirKind) {
  const u32 unique = FindOrAddName("uuid-x") | CMwId::kKindName2;
  SArchive w(true);
  CMwId id(unique);
  w.m_Archive.ReadWriteMwId(id);
  w.m_Archive.ReadWriteMwId(id);
  EXPECT_EQ(w.Written(), Cat({Le32(3), Le32(0x80000000), Str("uuid-x"), Le32(0x80000001)}));
  SArchive r(w.Written());
  for (int i = 0; i < 2; ++i) {
    CMwId back;
    r.m_Archive.ReadWriteMwId(back);
    EXPECT_EQ(back.m_Value, unique);
  }
}

// Up to three ids are read; each stream must fail as Damaged before it runs out. A name length of
// 1000 is checked against the bytes left rather than read or allocated.
TEST(ClassicArchive, DamagedIdentifiersAreRejected) {
  const Bytes cases[] = {
      Cat({Le32(3), Le32(0x40000000), Str("A"), Le32(0x40000002)}),  // back reference beyond the list
      Cat({Le32(3), Le32(0x40000001)}),                               // back reference into an empty list
      Cat({Le32(0), Le32(0)}),                                        // unknown format version
      Cat({Le32(3), Le32(0x40000000), Le32(1000)}),                   // name longer than the stream
  };
  for (const Bytes& bytes : cases) {
    SCOPED_TRACE(::testing::Message() << "identifiers " << ::testing::PrintToString(bytes));
    SArchive r(bytes);
    EXPECT_EQ(FaultOf([&] {
                for (int i = 0; i < 3; ++i) {
                  CMwId id;
                  r.m_Archive.ReadWriteMwId(id);
                }
              }),
              EFault::Damaged);
  }
}

// DetachBuffer(false) keeps the id list, so "A" goes to the second buffer as a lone back
// reference. DetachBuffer(true) clears it, so the third buffer gets the version and the name
// again.
TEST(ClassicArchive, DetachWithCleanUpStartsANewIdentifierState) {
  SArchive w(true);
  CMwId a = CMwId::FromName("A");
  w.m_Archive.ReadWriteMwId(a);
  CClassicBuffer* first = w.m_Archive.DetachBuffer(false);
  auto* second = new CClassicBufferMemory(64);
  w.m_Archive.SetBuffer(second);
  w.m_Archive.ReadWriteMwId(a);  // same state: a back reference, no version
  EXPECT_EQ(Bytes(second->GetData(), second->GetData() + second->GetSize()), Le32(0x40000001));
  delete w.m_Archive.DetachBuffer(true);
  auto* third = new CClassicBufferMemory(64);
  w.m_Archive.SetBuffer(third);
  w.m_Archive.ReadWriteMwId(a);
  EXPECT_EQ(Bytes(third->GetData(), third->GetData() + third->GetSize()), Cat({Le32(3), Le32(0x40000000), Str("A")}));
  delete w.m_Archive.DetachBuffer(false);
  // The first buffer is set back, so one buffer is still set when the archive is destroyed.
  w.m_Archive.SetBuffer(first);
}

// The text form writes one value per CRLF line. A hex nat32 is lowercase with no prefix, bools are
// True/False and reals have six decimals. In strings '|' is doubled and an embedded CRLF becomes
// "|\r\n", while a lone CR stays.
TEST(ClassicArchive, TextLinesAndEscapes) {
  // One description serves both directions, as in the classes.
  struct SValues {
    // m_No starts at 7, so reading False must overwrite it with 0.
    u32 m_N = 0, m_Hex = 0, m_Yes = 0, m_No = 7;
    s32 m_Negative = 0;
    f32 m_Real = 0;
    CFastString m_String;
    void Io(CClassicArchive& a) {
      a.ReadWriteNat32(m_N);
      a.ReadWriteNat32(m_Hex, true);
      a.ReadWriteInt32(m_Negative);
      a.ReadWriteBool(m_Yes);
      a.ReadWriteBool(m_No);
      a.ReadWriteReal(m_Real);
      a.ReadWriteString(m_String);
    }
  };
  SValues written;
  written.m_N = 42;
  written.m_Hex = 0xBEEF;
  written.m_Negative = -5;
  written.m_Yes = 1;
  written.m_No = 0;
  written.m_Real = 1.5f;
  written.m_String = "a|b\r\nc\rd";
  SArchive w(true, true);
  written.Io(w.m_Archive);
  const std::string expected = "42\r\nbeef\r\n-5\r\nTrue\r\nFalse\r\n1.500000\r\na||b|\r\nc\rd\r\n";
  EXPECT_EQ(w.Written(), Text(expected.c_str()));

  SArchive rd(w.Written(), true);
  SValues back;
  back.Io(rd.m_Archive);
  EXPECT_EQ(back.m_N, 42u);
  EXPECT_EQ(back.m_Hex, 0xBEEFu);
  EXPECT_EQ(back.m_Negative, -5);
  EXPECT_EQ(back.m_Yes, 1u);
  EXPECT_EQ(back.m_No, 0u);
  EXPECT_EQ(back.m_Real, 1.5f);
  EXPECT_TRUE(back.m_String == written.m_String);
  EXPECT_EQ(rd.Left(), 0u);
}

// One long line, and a value continued over many lines, read from bytes written by hand and
// written back to the same bytes.
TEST(ClassicArchive, TextValuesOfLongAndManyLines) {
  struct SCase {
    const char* m_Name;
    std::string m_Bytes;  // as the file holds it
    std::string m_Value;
  };
  std::string escaped, value;
  // 40000 escaped lines make one value continued over many lines; each "a||b|\r\n" in the file
  // stands for "a|b\r\n" in the value.
  for (u32 i = 0; i < 40000; ++i) {
    escaped += "a||b|\r\n";
    value += "a|b\r\n";
  }
  const SCase cases[] = {
      {"one line", std::string(300000, 'x') + "\r\n", std::string(300000, 'x')},
      {"continued lines", escaped + "end\r\n", value + "end"},
  };
  // Each case is read whole with nothing left over, then written back to the same bytes.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_Name);
    SArchive rd(Bytes(c.m_Bytes.begin(), c.m_Bytes.end()), true);
    CFastString read;
    rd.m_Archive.ReadWriteString(read);
    EXPECT_EQ(std::string(read.GetData(), read.GetLength()), c.m_Value);
    EXPECT_EQ(rd.Left(), 0u);
    SArchive w(true, true);
    CFastString written(c.m_Value.data(), u32(c.m_Value.size()));
    w.m_Archive.ReadWriteString(written);
    EXPECT_EQ(w.Written(), Bytes(c.m_Bytes.begin(), c.m_Bytes.end()));
  }
}

// In text, 0x1F is written "1f". The repeated "Hull" comes back as the back reference 40000001.
TEST(ClassicArchive, TextMwIdsRoundTrip) {
  SArchive w(true, true);
  CMwId ids[] = {CMwId::FromName("Hull"), CMwId(0x1F), CMwId::FromName("Hull")};
  for (CMwId& id : ids) w.m_Archive.ReadWriteMwId(id);
  EXPECT_EQ(w.Written(), Text("3\r\n40000000\r\nHull\r\n1f\r\n40000001\r\n"));
  SArchive r(w.Written(), true);
  for (const CMwId& expected : ids) {
    CMwId id;
    r.m_Archive.ReadWriteMwId(id);
    EXPECT_EQ(id, expected);
  }
}

// On a stream that only reads forward, skips must advance by exactly their count. After 6000 of
// 6000 bytes, one more is a buffer exception.
TEST(ClassicArchive, SkipDataOnAForwardOnlyStreamConsumesExactly) {
  CClassicArchive archive;
  auto* stream = new CForwardOnly(Bytes(6000, 0x55));
  archive.SetBuffer(stream);
  archive.SkipData(5000);
  EXPECT_EQ(stream->m_Pos, 5000u);
  archive.SkipData(1000);
  EXPECT_THROW(archive.SkipData(1), CClassicBufferException);
}

// A skip while saving writes that many zero bytes and logs the loss once.
TEST(ClassicArchive, SkipDataWhileSavingWritesZerosAndSaysSo) {
  CLogCapture log;
  SArchive w(true);
  w.m_Archive.SkipData(5000);
  EXPECT_TRUE(SameBytes(w.Written(), Bytes(5000, 0)));
  EXPECT_EQ(log.m_Text, "[Archive] SAVING ERROR: Saving skipped datas => data may be lost !!\r\n");
}

// An untrusted count, 0xFFFFFFF0 for a string or 0x40000000 for a node list, must be refused as
// Damaged rather than allocated. A nat32 from two bytes fails in the buffer. A skip past the end
// of a memory buffer is Damaged, unlike the forward-only stream above.
TEST(ClassicArchive, TruncatedAndOversizedInputFailsCleanly) {
  struct SCase {
    const char* m_pName;
    Bytes m_Bytes;
    std::function<void(CClassicArchive&)> m_Read;
    EFault m_Fault;
  } cases[] = {
      {"string count beyond the stream", Cat({Le32(0xFFFFFFF0), Text("abc")}),
       [](CClassicArchive& a) { CFastString s; a.ReadWriteString(s); }, EFault::Damaged},
      {"short nat32", {1, 2}, [](CClassicArchive& a) { u32 v; a.ReadWriteNat32(v); }, EFault::Buffer},
      {"skip beyond the end", {1, 2, 3}, [](CClassicArchive& a) { a.SkipData(4); }, EFault::Damaged},
      {"node list count beyond the stream", Cat({Le32(10), Le32(0x40000000)}),
       [](CClassicArchive& a) {
         CFastBuffer<CMwNod*> list;
         a.ReadWriteNodRefBuffer(list);
       }, EFault::Damaged},
  };
  for (const SCase& c : cases) {
    SArchive r(c.m_Bytes);
    EXPECT_EQ(FaultOf([&] { c.m_Read(r.m_Archive); }), c.m_Fault) << c.m_pName;
  }
  // A text value without its line end fails in the buffer.
  SArchive text(Text("no line end"), true);
  CFastString s;
  EXPECT_THROW(text.m_Archive.ReadWriteString(s), CClassicBufferException);
}
