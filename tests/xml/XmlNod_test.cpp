/*
 * Tests the object-model wrappers around pugixml nodes. Loading text builds one wrapper per parser
 * node, with its class chosen by the node's kind. Each wrapper has a parent, children, UI children
 * and attributes, and its parameters read and write the parser node. Header documents get a
 * skeleton when empty and recognise a Header root. Header elements are placed by fixed rules. Text
 * reads a member through its parameter info, and Children lists the child class names.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "object_model/MwNodRef.h"
#include "object_model/MwParam.h"
#include "xml/XmlNod.h"
#include "xml/XmlStart.h"

namespace {

class XmlNodTest : public ::testing::Test {
 protected:
  // The start-up object lives in an optional, so each test gets freshly started object-model
  // state. Nodes created in a test body are released when the body returns, before TearDown shuts
  // that state down.
  void SetUp() override { m_Started.emplace(kXmlStartSteps); }
  void TearDown() override { m_Started.reset(); }
  std::optional<CMwStartUp> m_Started;
  static std::string Text(CMwNod& nod, const char* member) {
    const SMwParamInfo* p = FindParam(nod.GetClassInfo(), member);
    // An unknown member fails the test but yields an empty string instead of dereferencing null.
    EXPECT_NE(p, nullptr) << member;
    CFastString out;
    if (p) MwParamToText(nod, *p, out);
    return out.c_str();
  }
  static std::string Children(const CXmlNod& nod) {
    std::string s;
    // Each name is followed by a blank, hence the trailing blank in the expected strings.
    for (CXmlNod* c : nod.GetChilds()) s += std::string(c->GetClassInfo()->m_pName) + " ";
    return s;
  }
};

TEST_F(XmlNodTest, OneWrapperPerParserNodeOfTheKindsClass) {
  CMwNodRef<CXmlDocument> doc = MwNew<CXmlDocument>();
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><!--c--><Root a=\"1\" b=\"two\">text<Child/><![CDATA[x]]><?pi y?></Root>";
  SMwFailure description;
  ASSERT_TRUE(doc->Load(xml.data(), u32(xml.size()), description));
  EXPECT_EQ(Children(*doc), "CXmlDeclaration CXmlComment CXmlElement ");
  // Index 2: the root comes after the declaration and the comment.
  CXmlNod& root = *doc->GetChilds()[2];
  EXPECT_EQ(Children(root), "CXmlText CXmlElement CXmlText CXmlUnknown ");
  EXPECT_EQ(root.GetParent(), doc.Get());
  EXPECT_EQ(root.GetUIChilds().GetCount(), 4u);
  ASSERT_EQ(root.GetAttributes().GetCount(), 2u);
  EXPECT_EQ(Text(*root.GetAttributes()[1], "Name"), "b");
  EXPECT_EQ(Text(*root.GetAttributes()[1], "Value"), "two");
  EXPECT_EQ(Text(root, "Name"), "Root");
  EXPECT_EQ(Text(*root.GetChilds()[0], "Text"), "text");
  EXPECT_EQ(Text(*doc->GetChilds()[0], "Version"), "1.0");
  EXPECT_EQ(Text(*doc->GetChilds()[0], "Encoding"), "utf-8");
  EXPECT_EQ(Text(*doc->GetChilds()[1], "Comment"), "c");
  // Parameters write the parser node itself.
  EXPECT_EQ(MwParamFromText(root, *FindParam(root.GetClassInfo(), "Name"), "Renamed"), 0u);
  EXPECT_STREQ(doc->GetDocument().document_element().name(), "Renamed");
  // The declaration's members are read only.
  EXPECT_NE(MwParamFromText(*doc->GetChilds()[0], *FindParam(doc->GetChilds()[0]->GetClassInfo(), "Version"), "2"),
            0u);
}

TEST_F(XmlNodTest, HiddenParentsHaveHiddenChildren) {
  CMwNodRef<CXmlElement> element = MwNew<CXmlElement>();
  pugi::xml_document doc;
  doc.load_string("<a><b><c/></b><d/></a>");
  // The element is hidden before it attaches, and the children it creates are hidden too.
  // GetChilds still holds b and d, but neither level has UI children.
  element->SetVisible(false);
  element->AttachXml(doc.document_element());
  ASSERT_EQ(element->GetChilds().GetCount(), 2u);
  EXPECT_EQ(element->GetUIChilds().GetCount(), 0u);
  EXPECT_FALSE(element->GetChilds()[0]->IsVisible());
  EXPECT_EQ(element->GetChilds()[0]->GetUIChilds().GetCount(), 0u);
}

TEST_F(XmlNodTest, NotXmlLeavesAnEmptyDocument) {
  CMwNodRef<CXmlDocument> doc = MwNew<CXmlDocument>();
  SMwFailure description;
  EXPECT_FALSE(doc->Load("<a>", 3, description));
  EXPECT_FALSE(description.m_Detail.IsEmpty());
  EXPECT_EQ(doc->GetChilds().GetCount(), 0u);
}

TEST_F(XmlNodTest, DeepDocumentIsAttachedAndReleasedWithoutRecursion) {
  std::string xml;
  for (int i = 0; i < 100000; ++i) xml += "<a>";
  for (int i = 0; i < 100000; ++i) xml += "</a>";
  CMwNodRef<CXmlDocument> doc = MwNew<CXmlDocument>();
  SMwFailure description;
  ASSERT_TRUE(doc->Load(xml.data(), u32(xml.size()), description));
  const CXmlNod* n = doc.Get();
  int depth = 0;
  // Walked with a loop, so measuring the depth of 100000 cannot itself overflow the stack.
  while (n->GetChilds().GetCount()) {
    n = n->GetChilds()[0];
    ++depth;
  }
  EXPECT_EQ(depth, 100000);
}

TEST_F(XmlNodTest, EmptyHeaderDocumentGetsTheSkeleton) {
  // Both variants: the declaration has version 1.0, an encoding attribute that is present but
  // empty, and standalone "no". The Header holds a comment, then Camera and Models, with Audio
  // only when audio is set.
  for (const bool audio : {false, true}) {
    CMwNodRef<CHdrDocument> doc = MwNew<CHdrDocument>(audio);
    doc->AttachXml(doc->GetDocument());
    EXPECT_TRUE(doc->IsHeader());
    const pugi::xml_node declaration = doc->GetDocument().first_child();
    ASSERT_EQ(declaration.type(), pugi::node_declaration);
    EXPECT_STREQ(declaration.attribute("version").value(), "1.0");
    ASSERT_TRUE(declaration.attribute("encoding"));
    EXPECT_STREQ(declaration.attribute("encoding").value(), "");
    EXPECT_STREQ(declaration.attribute("standalone").value(), "no");
    std::string layout;
    const pugi::xml_node header = doc->GetDocument().document_element();
    EXPECT_STREQ(header.name(), "Header");
    for (pugi::xml_node c = header.first_child(); c; c = c.next_sibling())
      layout += c.type() == pugi::node_comment ? std::string("#") + c.value() + "#," : std::string(c.name()) + ",";
    EXPECT_EQ(layout, audio ? "# header file #,Camera,Models,Audio," : "# header file #,Camera,Models,");
    EXPECT_EQ(Children(*doc), "CHdrDeclaration CHdrElement ");
  }
}

TEST_F(XmlNodTest, DocumentWithContentIsAHeaderOnlyWithAHeaderRoot) {
  // A loaded document never gets the skeleton, and it is a header only when its root is named
  // Header, so "<Other/>" is not one.
  for (const char* xml : {"<?xml version=\"1.0\"?><Header/>", "<Other/>"}) {
    CMwNodRef<CHdrDocument> doc = MwNew<CHdrDocument>();
    SMwFailure description;
    ASSERT_TRUE(doc->Load(xml, u32(std::string(xml).size()), description));
    EXPECT_EQ(doc->IsHeader(), std::string(xml).find("Header") != std::string::npos) << xml;
    EXPECT_EQ(doc->GetDocument().document_element().first_child(), pugi::xml_node()) << xml;  // no skeleton added
  }
}

struct SInsertCase {
  const char* m_Existing;  // child elements already in the header, comma separated
  const char* m_Name;
  const char* m_Layout;
};
void PrintTo(const SInsertCase& c, std::ostream* out) {
  *out << c.m_Name << " into a header of " << ::testing::PrintToString(std::string(c.m_Existing)) << " gives "
       << ::testing::PrintToString(std::string(c.m_Layout));
}

class XmlHeaderInsertTest : public XmlNodTest, public ::testing::WithParamInterface<SInsertCase> {};

TEST_P(XmlHeaderInsertTest, InsertionRules) {
  const SInsertCase& c = GetParam();
  std::string xml = "<Header>";
  std::string existing = c.m_Existing;
  // Turns "A,B" into <A/><B/> inside the Header; the last name runs to the end when no comma is
  // left.
  for (size_t start = 0; start < existing.size();) {
    const size_t comma = existing.find(',', start);
    const std::string name = existing.substr(start, comma - start);
    xml += "<" + name + "/>";
    start = comma == std::string::npos ? existing.size() : comma + 1;
  }
  xml += "</Header>";
  CMwNodRef<CHdrDocument> doc = MwNew<CHdrDocument>();
  SMwFailure description;
  ASSERT_TRUE(doc->Load(xml.data(), u32(xml.size()), description));
  auto* header = static_cast<CHdrElement*>(doc->GetChilds()[0]);
  ASSERT_TRUE(header->IsKindOf(0x1400C000));
  header->InsertHeaderElement(c.m_Name);
  std::string layout;
  for (CXmlNod* child : header->GetChilds()) layout += std::string(child->GetXml().name()) + ",";
  EXPECT_EQ(layout, c.m_Layout);
}

// These cases place Camera before the first Models, or else before the first Audio, or else at the
// end. Models goes before the first Audio or else at the end, and Audio goes at the end.
INSTANTIATE_TEST_SUITE_P(Rules, XmlHeaderInsertTest,
                         ::testing::Values(SInsertCase{"Audio,Models,Models", "Camera", "Audio,Camera,Models,Models,"},
                                           SInsertCase{"Model,Audio", "Camera", "Model,Camera,Audio,"},
                                           SInsertCase{"Model", "Camera", "Model,Camera,"},
                                           SInsertCase{"Camera,Audio,Audio", "Models", "Camera,Models,Audio,Audio,"},
                                           SInsertCase{"Camera", "Models", "Camera,Models,"},
                                           SInsertCase{"Audio,Camera", "Audio", "Audio,Camera,Audio,"}));

TEST_F(XmlNodTest, HeaderElementNames) {
  // The check is case sensitive: "import" passes while "Import" and "audio" fail, and Camera and
  // the empty name are not header element names.
  for (const char* name : {"Audio", "Models", "Model", "import"}) EXPECT_TRUE(CHdrElement::IsHeaderElementName(name));
  for (const char* name : {"Camera", "audio", "Import", ""}) EXPECT_FALSE(CHdrElement::IsHeaderElementName(name));
}

}  // namespace
