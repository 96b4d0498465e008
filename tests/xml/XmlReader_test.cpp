/*
 * Tests ReadXmlFile, ReadXmlClassId and LoadXmlNod against the test node classes in XmlTestNods.h.
 * Each test writes XML text into a per-test temporary folder, reads it into the fixture's
 * CBoatNod, and checks the members and the failure text. SetUp runs the XML start-up steps and
 * creates the folder. TearDown removes the folder first and then ends the start-up. Table-driven
 * suites cover failure messages, unit conversions and class wrappers. The loader tests feed bytes
 * from memory through CBytesLoader, and the last test reaches a file through the engine's file
 * tree with LoadNod.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "file_system/TempStartDir.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwStartUp.h"
#include "streams/ClassicBuffer.h"
#include "object_model/MwParam.h"
#include "platform/PlatformFiles.h"
#include "xml/XmlReader.h"
#include "xml/XmlStart.h"
#include "xml/XmlTestNods.h"

namespace {

class XmlReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Held in an optional so the start-up is built in SetUp and ended by reset() in TearDown, not
    // tied to the fixture's constructor and destructor.
    m_Started.emplace(kXmlStartSteps);
    // A parameterised test's name holds '/': one folder, so that TearDown removes all of it.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    // The random seed and the test name make the folder distinct per test, e.g.
    // "MessageOfTheFailureTable/3" gives "lyx_xml_<seed>_MessageOfTheFailureTable_3".
    m_Dir = std::filesystem::temp_directory_path() /
            ("lyx_xml_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + name);
    std::filesystem::create_directories(m_Dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(m_Dir);
    m_Started.reset();
  }
  std::optional<CMwStartUp> m_Started;

  // Written in binary so the reader sees the exact bytes; with the default name every Read in a
  // test overwrites the same file.
  std::u16string Write(const std::string& text, const char* name = "BoatParam.xml") {
    const std::filesystem::path path = m_Dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return Platform::Utf8ToUtf16(path.string());
  }
  // Reads text into m_Boat; the error text starts as "untouched".
  bool Read(const std::string& text) {
    // Presetting the message shows whether the reader wrote one: rows that expect "untouched" fail
    // if the reader changes it.
    m_Error.m_Message = u"untouched";
    const std::u16string path = Write(text);
    return ReadXmlFile(SStringParamInt(path.data(), u32(path.size())), *m_Boat, m_Error);
  }
  // Converts the UTF-16 message to UTF-8 so it compares with the narrow literals of the tables.
  std::string Error() const {
    return Platform::Utf16ToUtf8(std::u16string_view(m_Error.m_Message.GetData(), m_Error.m_Message.GetLength()));
  }

  std::filesystem::path m_Dir;
  // A fresh boat per test, with the defaults of CBoatNod (Width 10, Heel 0.5, Pos 0 2 0).
  CMwNodRef<CBoatNod> m_Boat = MwNew<CBoatNod>();
  SMwFailure m_Error;
};

// One row: the XML text, the expected return of ReadXmlFile, and the exact message it leaves.
struct SFailureCase {
  const char* m_Xml;
  bool m_Result;
  const char* m_Error;  // the whole error text afterwards
};
// Lets gtest show the row by its content; PrintToString quotes the XML and escapes its characters.
void PrintTo(const SFailureCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(std::string(c.m_Xml)) << " reads " << (c.m_Result ? "true" : "false") << ", error \""
       << c.m_Error << "\"";
}

class XmlReaderFailureTest : public XmlReaderTest, public ::testing::WithParamInterface<SFailureCase> {};

TEST_P(XmlReaderFailureTest, MessageOfTheFailureTable) {
  const SFailureCase& c = GetParam();
  EXPECT_EQ(Read(c.m_Xml), c.m_Result);
  EXPECT_EQ(Error(), c.m_Error);
}

// The rows pin these outcomes. The root tag name is not checked. Parameter names are
// case-sensitive. Secret is declared without kMwParamXml. Ys fails at index 2 because
// CCurveNod::SetParam refuses an index at or past the two Xs. Reset returns false without a
// message. An empty Width or the text "abc" still returns true.
INSTANTIATE_TEST_SUITE_P(
    Rows, XmlReaderFailureTest,
    ::testing::Values(
        SFailureCase{"<BoatParam><Width>2</Width></Boat>", false, "Could not open .xml : Start-end tags mismatch"},
        SFailureCase{"", false, "Could not open .xml : No document element found"},
        SFailureCase{"<?xml version=\"1.0\"?><!-- only a comment -->", false,
                     "Could not open .xml : No document element found"},
        SFailureCase{"<B><Nope>1</Nope></B>", false, "Unknown parameter : Nope"},
        SFailureCase{"<B><width>1</width></B>", false, "Unknown parameter : width"},
        SFailureCase{"<B><Secret>1</Secret></B>", false, "Param Secret : not archivable"},
        SFailureCase{"<B><Curve Action=\"Delete\"/></B>", false, "Unknown Action attribute : Delete"},
        SFailureCase{"<B><Width Conv=\"Furlongs\">1</Width></B>", false, "Unknown Conv attribute : Furlongs"},
        SFailureCase{"<B><Pos Conv=\"degtorad\">1 2 3</Pos></B>", false, "Unknown Conv attribute : degtorad"},
        SFailureCase{"<B><Tags><Tag>a</Tag><Tag/></Tags></B>", false, "Invalid xml param in array"},
        SFailureCase{"<B><Sails><Sail Name=\"Jib\"/></Sails></B>", false, "Invalid xml param in array"},
        SFailureCase{"<B><Curve><Bogus/></Curve></B>", false, "Unknown parameter : Bogus"},
        SFailureCase{"<B><Curve><Xs>0 1</Xs><Ys>5 6 7</Ys></Curve></B>", false, "Param Ys : cannot set element 2"},
        SFailureCase{"<B><Reset/></B>", false, "untouched"},
        SFailureCase{"<B><Width/></B>", true, "untouched"},
        SFailureCase{"<B><Width>abc</Width></B>", true, "untouched"},
        SFailureCase{"<B><Curve Action=\"Modif\"/></B>", true, "untouched"}));

// Nothing is written, so the path names no file; the message carries the path as passed.
TEST_F(XmlReaderTest, MissingFile) {
  m_Error.m_Message = u"untouched";
  const std::u16string path = Platform::Utf8ToUtf16((m_Dir / "Absent.xml").string());
  EXPECT_FALSE(ReadXmlFile(SStringParamInt(path.data(), u32(path.size())), *m_Boat, m_Error));
  EXPECT_EQ(Error(), "File not found : " + (m_Dir / "Absent.xml").string());
}

// "trimaran" selects index 2 of "MonoCoque", "Catamaran", "Trimaran" despite the case, and "1 024"
// gives 1024.
TEST_F(XmlReaderTest, AnyRootTagAndCommentsBetweenElements) {
  ASSERT_TRUE(Read("<?xml version=\"1.0\"?>\n<Boat>\n <Width>3.6</Width>\n <!-- note -->\n <Flag>On</Flag>\n"
                   " <Kind>trimaran</Kind>\n <Count>1 024</Count>\n <Label>Sloop</Label>\n</Boat>"));
  EXPECT_FLOAT_EQ(m_Boat->m_Width, 3.6f);
  EXPECT_TRUE(m_Boat->m_Flag);
  EXPECT_EQ(m_Boat->m_Kind, 2u);
  EXPECT_EQ(m_Boat->m_Count, 1024u);
  EXPECT_EQ(m_Boat->m_Label.GetString(), "Sloop");
  EXPECT_EQ(Error(), "untouched");
}

TEST_F(XmlReaderTest, EmptyRealElementKeepsTheValue) {
  // Empty and blank-only content leave the defaults 10 and 0.5 in place.
  ASSERT_TRUE(Read("<B><Width></Width><Heel>  </Heel></B>"));
  EXPECT_EQ(m_Boat->m_Width, 10.f);
  EXPECT_EQ(m_Boat->m_Heel, 0.5f);
}

TEST_F(XmlReaderTest, FailureLeavesEarlierValuesSet) {
  // Reading stops at the unknown Nope. Width keeps the 5 written before it, the later Heel keeps
  // its default, and nothing is rolled back.
  EXPECT_FALSE(Read("<B><Width>5</Width><Nope/><Heel>1</Heel></B>"));
  EXPECT_EQ(m_Boat->m_Width, 5.f);
  EXPECT_EQ(m_Boat->m_Heel, 0.5f);
}

TEST_F(XmlReaderTest, RealListSkipsTokensThatAreNoNumbers) {
  // Newline and tab separate values like spaces, and "x" is dropped, so four tokens give three
  // reals.
  ASSERT_TRUE(Read("<B><Reals>0 5 x\n\t10</Reals></B>"));
  ASSERT_EQ(m_Boat->m_Reals.GetCount(), 3u);
  EXPECT_EQ(m_Boat->m_Reals[0], 0.f);
  EXPECT_EQ(m_Boat->m_Reals[1], 5.f);
  EXPECT_EQ(m_Boat->m_Reals[2], 10.f);
}

TEST_F(XmlReaderTest, RealListWithoutAnyChildIsEmpty) {
  // A self-closed list and one holding only a comment both give an empty list.
  ASSERT_TRUE(Read("<B><Reals/><Reals><!-- none --></Reals></B>"));
  EXPECT_EQ(m_Boat->m_Reals.GetCount(), 0u);
}

TEST_F(XmlReaderTest, ListChildrenAreAppendedInOrderThroughTheObject) {
  // Child tag names inside Sails are not checked, so Sail and Jib both append. Area 10 with
  // KnotToMs becomes f32(10 × 0.51444).
  ASSERT_TRUE(Read("<B><Sails><Sail><Name>Main</Name><Area>30</Area></Sail>"
                   "<Jib><IdName>Genoa</IdName><Area Conv=\"KnotToMs\">10</Area></Jib></Sails></B>"));
  ASSERT_EQ(m_Boat->m_Sails.GetCount(), 2u);
  const CSailNod& main = *m_Boat->m_Sails[0];
  const CSailNod& genoa = *m_Boat->m_Sails[1];
  EXPECT_EQ(main.m_Name, "Main");
  EXPECT_EQ(main.m_Area, 30.f);
  EXPECT_EQ(genoa.m_Id.GetString(), "Genoa");
  EXPECT_EQ(genoa.m_Area, f32(10 * 0.51444L));
  // Set by CBoatNod::AddParam, which shows each appended sail went through the object.
  EXPECT_EQ(main.m_pOwner, m_Boat.Get());
  EXPECT_EQ(genoa.m_pOwner, m_Boat.Get());
  EXPECT_EQ(main.GetRefCount(), 1u);  // only the list holds it
}

TEST_F(XmlReaderTest, NodeReferenceGetsANewFilledNode) {
  // The Curve element creates a new CCurveNod held only by the boat. DegToRad applies to every
  // list value, so 15 becomes f32(15π/180). The two Ys fit under the three Xs.
  ASSERT_TRUE(Read("<B><Curve><Xs Conv=\"DegToRad\">0 15 30</Xs><Ys>1 0.9</Ys></Curve><Tags><T>a</T><T>b c</T></Tags></B>"));
  ASSERT_NE(m_Boat->m_pCurve, nullptr);
  EXPECT_EQ(m_Boat->m_pCurve->GetRefCount(), 1u);
  ASSERT_EQ(m_Boat->m_pCurve->m_Xs.GetCount(), 3u);
  EXPECT_EQ(m_Boat->m_pCurve->m_Xs[1], f32(15 * 3.1415927L / 180));
  ASSERT_EQ(m_Boat->m_pCurve->m_Ys.GetCount(), 2u);
  EXPECT_FLOAT_EQ(m_Boat->m_pCurve->m_Ys[1], 0.9f);
  ASSERT_EQ(m_Boat->m_Tags.GetCount(), 2u);
  // String list values are taken whole: "b c" stays one tag, unlike real lists that split on
  // blanks.
  EXPECT_EQ(m_Boat->m_Tags[1], "b c");
}

struct SConvCase {
  const char* m_Conv;
  f32 m_In;
  f32 m_Out;
};
void PrintTo(const SConvCase& c, std::ostream* out) { *out << c.m_Conv << " of " << c.m_In << " gives " << c.m_Out; }

class XmlReaderConvTest : public XmlReaderTest, public ::testing::WithParamInterface<SConvCase> {};

// The value passes through std::to_string, so 0.8f is written as "0.800000". EXPECT_EQ, not
// FLOAT_EQ: the expected value is the long double product rounded once to f32.
TEST_P(XmlReaderConvTest, ExtendedPrecisionRoundedToSingle) {
  const SConvCase& c = GetParam();
  ASSERT_TRUE(Read(std::string("<B><Heel Conv=\"") + c.m_Conv + "\">" + std::to_string(c.m_In) + "</Heel></B>"));
  EXPECT_EQ(m_Boat->m_Heel, c.m_Out) << c.m_Conv;
}

INSTANTIATE_TEST_SUITE_P(Conversions, XmlReaderConvTest,
                         ::testing::Values(SConvCase{"DegToRad", 60, f32(60 * 3.1415927L / 180)},
                                           SConvCase{"DegToRad", 180, 3.1415927f},
                                           SConvCase{"RadToDeg", 1, f32(180 / 3.1415927L)},
                                           SConvCase{"KnotToMs", 0.8f, f32(0.8f * 0.51444L)},
                                           SConvCase{"MsToKnot", 5, f32(5 / 0.51444L)}));

TEST_F(XmlReaderTest, ConvOnAVectorIsAcceptedWithoutEffect) {
  // A Vec3 takes Conv without converting, but each bound of a RealRange is converted: 180 becomes
  // π as f32.
  ASSERT_TRUE(Read("<B><Pos Conv=\"DegToRad\">0 2.1 -1.5</Pos><Range Conv=\"DegToRad\">90 180</Range></B>"));
  EXPECT_EQ(m_Boat->m_Pos.x, 0.f);
  EXPECT_FLOAT_EQ(m_Boat->m_Pos.y, 2.1f);
  EXPECT_FLOAT_EQ(m_Boat->m_Pos.z, -1.5f);
  // A real range is a real: it is converted.
  EXPECT_EQ(m_Boat->m_Range.m_Max, 3.1415927f);
}

TEST_F(XmlReaderTest, ComputedMemberTakesTheWriteThroughTheObject) {
  // Tiller has no member; CBoatNod::SetParam records the value instead, and one element makes
  // exactly one write.
  ASSERT_TRUE(Read("<B><Tiller>1.2</Tiller></B>"));
  ASSERT_EQ(m_Boat->m_TillerWritten.size(), 1u);
  EXPECT_FLOAT_EQ(m_Boat->m_TillerWritten[0], 1.2f);
}

TEST_F(XmlReaderTest, PathTagsReachSubObjects) {
  // A dotted tag walks the path: Child.Width writes 7 into the child's Width after the Child
  // element made it, and Pos.y sets only the y component.
  ASSERT_TRUE(Read("<B><Child><Width>4</Width></Child><Child.Width>7</Child.Width><Pos.y>9</Pos.y></B>"));
  ASSERT_NE(m_Boat->m_pChild, nullptr);
  EXPECT_EQ(m_Boat->m_pChild->m_Width, 7.f);
  EXPECT_EQ(m_Boat->m_Pos.y, 9.f);
}

TEST_F(XmlReaderTest, HostileNestingFailsCleanly) {
  std::string xml = "<B>";
  // 200 nested Child elements pass the reader's depth limit, and the error names the parameter.
  for (int i = 0; i < 200; ++i) xml += "<Child>";
  for (int i = 0; i < 200; ++i) xml += "</Child>";
  xml += "</B>";
  EXPECT_FALSE(Read(xml));
  EXPECT_EQ(Error(), "Param Child : elements nested too deep");
  // Far deeper than any stack: the parser copes, the reader stops at the first unknown element.
  std::string deep = "<B>";
  // 200000 levels test the parser itself; the reader fails at the first "a", which the boat does
  // not know.
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  for (int i = 0; i < 200000; ++i) deep += "</a>";
  deep += "</B>";
  EXPECT_FALSE(Read(deep));
  EXPECT_EQ(Error(), "Unknown parameter : a");
}

TEST_F(XmlReaderTest, AbsurdCountsAndSizesFailCleanly) {
  std::string many = "<B><Reals>";
  // The loop runs kXmlMaxListValues + 1 times, one value past the limit.
  for (u32 i = 0; i <= kXmlMaxListValues; ++i) many += "1 ";
  many += "</Reals></B>";
  EXPECT_FALSE(Read(many));
  EXPECT_EQ(Error(), "Param Reals : too many values");
  std::string huge = "<B>";
  // The file is kXmlMaxFileBytes + 7 bytes, counting "<B>" and "</B>", and the message gives that
  // actual size.
  huge.append(kXmlMaxFileBytes, ' ');
  huge += "</B>";
  EXPECT_FALSE(Read(huge));
  EXPECT_EQ(Error(), "Could not open .xml : file of " + std::to_string(huge.size()) + " bytes, more than the " +
                         std::to_string(kXmlMaxFileBytes) + " bytes allowed");
}

// LoadXmlNod and ReadXmlClassId read a fid through its loader.
class CBytesLoader : public CLoader {
 public:
  // Serves the same bytes on every open, so several reads of one fid each start afresh.
  explicit CBytesLoader(std::string bytes) : m_Bytes(std::move(bytes)) {}
  CClassicBuffer* OpenBuffer(CSystemFid&, u32, bool) override {
    auto* buffer = new CClassicBufferMemory;
    buffer->Write(m_Bytes.data(), u32(m_Bytes.size()));
    // Rewinds after the write, or the reader would start at the end of the bytes.
    buffer->SetPosition(0);
    // m_Open counts opens minus closes; 0 after loading means every buffer opened was closed.
    ++m_Open;
    return buffer;
  }
  bool CloseBuffer(CSystemFid&, CClassicBuffer* buffer) override {
    delete buffer;
    --m_Open;
    return true;
  }
  void Refresh(CSystemFid&) override {}
  std::string m_Bytes;
  int m_Open = 0;
};

struct SLoadCase {
  const char* m_Xml;
  // kMwNoClass in m_ClassId means LoadXmlNod must return no node.
  u32 m_ClassId;        // of the node; kMwNoClass: no node
  u32 m_HeaderClassId;  // what header-only loading reports
};
void PrintTo(const SLoadCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(std::string(c.m_Xml)) << std::hex << ": node of class 0x" << c.m_ClassId
       << ", header class 0x" << c.m_HeaderClassId;
}

class XmlLoadTest : public XmlReaderTest, public ::testing::WithParamInterface<SLoadCase> {};

TEST_P(XmlLoadTest, ClassWrapperGivesTheClass) {
  const SLoadCase& c = GetParam();
  CBytesLoader loader(c.m_Xml);
  CMwNodRef<CSystemFid> fid = MwNew<CSystemFid>();
  fid->SetLoader(&loader);
  // Header-only reading comes first on the same fid; the loader's fresh buffer per open keeps it
  // from affecting LoadXmlNod.
  EXPECT_EQ(ReadXmlClassId(*fid), c.m_HeaderClassId);
  CMwNodRef<CMwNod> nod = LoadXmlNod(*fid);
  EXPECT_EQ(loader.m_Open, 0);
  if (c.m_ClassId == kMwNoClass) {
    EXPECT_FALSE(nod);
  } else {
    ASSERT_TRUE(nod);
    EXPECT_EQ(nod->GetClassId(), c.m_ClassId);
    EXPECT_EQ(nod->GetRefCount(), 1u);
  }
  // Clears the fid's pointer to the local loader before either goes away.
  fid->SetLoader(nullptr);
}

// Hex digits may be of either case. The "0x" prefix is required, a trailing space is refused, and
// more than eight digits are refused. 0x01FD3001 fails both ways, while 0x01FC7000 passes header
// reading but gives no node. An unclosed root gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Wrappers, XmlLoadTest,
    ::testing::Values(SLoadCase{"<X ClassWrapper=\"0x01FD3000\"><Width>2</Width></X>", 0x01FD3000, 0x01FD3000},
                      SLoadCase{"<X ClassWrapper=\"0x01fd2000\"/>", 0x01FD2000, 0x01FD2000},
                      SLoadCase{"<X/>", kMwNoClass, kMwNoClass},
                      SLoadCase{"<X ClassWrapper=\"01FD3000\"/>", kMwNoClass, kMwNoClass},
                      SLoadCase{"<X ClassWrapper=\"0x01FD3000 \"/>", kMwNoClass, kMwNoClass},
                      SLoadCase{"<X ClassWrapper=\"0x101FD3000\"/>", kMwNoClass, kMwNoClass},
                      SLoadCase{"<X ClassWrapper=\"0x01FD3001\"/>", kMwNoClass, kMwNoClass},
                      // Header-only loading takes the id as it is; creating the node fails.
                      SLoadCase{"<X ClassWrapper=\"0x01FC7000\"/>", kMwNoClass, 0x01FC7000},
                      SLoadCase{"<X>", kMwNoClass, kMwNoClass}));

TEST_F(XmlReaderTest, LoadXmlNodFillsTheNode) {
  CBytesLoader loader("<X ClassWrapper=\"0x01FD3000\"><Width>2</Width><Heel>1</Heel></X>");
  CMwNodRef<CSystemFid> fid = MwNew<CSystemFid>();
  fid->SetLoader(&loader);
  CMwNodRef<CMwNod> nod = LoadXmlNod(*fid);
  ASSERT_TRUE(nod);
  // The wrapper 0x01FD3000 is CBoatNod's class id, so the cast holds.
  EXPECT_EQ(static_cast<CBoatNod*>(nod.Get())->m_Width, 2.f);
  fid->SetLoader(nullptr);
}

// A file that fails part-way gives no half-filled node; its error goes to the log, naming it.
TEST_F(XmlReaderTest, LoadXmlNodRefusesAFileWithAnError) {
  CBytesLoader loader("<X ClassWrapper=\"0x01FD3000\"><Width>2</Width><Nope/><Heel>1</Heel></X>");
  CMwNodRef<CSystemFid> fid = MwNew<CSystemFid>();
  fid->SetLoader(&loader);
  // Collects what is logged while it lives, so the test can check the error reached the log.
  CLogCapture log;
  SMwFailure failure;
  // Called with the failure record, which must name the same error the log got.
  EXPECT_FALSE(LoadXmlNod(*fid, 0, &failure));
  EXPECT_NE(log.m_Text.find("Unknown parameter : Nope"), std::string::npos) << log.m_Text;
  EXPECT_NE(std::string(failure.m_Detail.c_str()).find("Unknown parameter : Nope"), std::string::npos);
  fid->SetLoader(nullptr);
}

// An ".xml" file of the tree loads through LoadNod like any other file.
TEST(XmlThroughLoadNod, ClassWrapperFileBecomesItsNode) {
  CTempStartDir start;
  // Written as "Boat.XML" but found below as "boat.xml", with the lookup flag set to true.
  start.WriteFile("GameData/Boat.XML", "<X ClassWrapper=\"0x01FD3000\"><Width>3</Width></X>");
  // The three XML steps plus the system engine, which FindFid and LoadNod need.
  const SMwStartStep steps[] = {kXmlStartSteps[0], kXmlStartSteps[1], kXmlStartSteps[2],
                               MwEngineStep<CSystemEngine>("system engine", 0x0B)};
  CMwStartUp started(steps);
  CSystemEngine::Get()->ConfigureFromStartDirectory(u"Software\\Velmo\\Tarnwel", u"Velmo.ini");
  {
    // The inner block releases the fid lookup and the node before the start-up ends.
    CSystemFid* fid = FindFid(CSystemEngine::Get()->GetHomeFolder(), u"boat.xml", true);
    ASSERT_NE(fid, nullptr);
    CMwNodRef<CMwNod> nod = LoadNod(fid);
    ASSERT_TRUE(nod);
    ASSERT_EQ(nod->GetClassId(), 0x01FD3000u);
    EXPECT_EQ(static_cast<CBoatNod*>(nod.Get())->m_Width, 3.f);
  }
}

}  // namespace
