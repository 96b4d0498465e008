// Sails: parameters as XML sets them, chunks against bytes written out by hand, the check, the
// speed-made-good table, the legacy polar text and the binding to a boat's solid.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "boat/BoatSail.h"
#include "boat/Func.h"
#include "boat/HeelTable.h"
#include "boat/Manoeuvre.h"
#include "boat_helpers.h"
#include "resources/PlugSolid.h"
#include "resources/PlugTree.h"
#include "resources/PlugVisual.h"

namespace {

class BoatSail : public ::testing::Test {
 protected:
  // Builds the shared boat environment once for the whole suite.
  static void SetUpTestSuite() { BoatTestEnvironment(); }
};

// A string is its byte length as a u32 followed by the bytes, with no terminator.
void PutStr(Bytes& b, const char* text) {
  PutU32(b, u32(std::strlen(text)));
  b.insert(b.end(), text, text + std::strlen(text));
}

// AppendKey adds the xs first and the ys are then set by index, so ys must not be longer than xs.
CMwNodRef<CFuncKeysReal> Curve(std::initializer_list<f32> xs, std::initializer_list<f32> ys) {
  CMwNodRef<CFuncKeysReal> c = MwNew<CFuncKeysReal>();
  for (f32 x : xs) c->AppendKey(x);
  u32 i = 0;
  for (f32 y : ys) c->m_Ys[i++] = y;
  return c;
}

// Sets the id through SetSailId, the same setter the other tests use for sails with ids.
CMwNodRef<CBoatSail> NamedSail(const char* name, u32 type) {
  CMwNodRef<CBoatSail> sail = MwNew<CBoatSail>();
  sail->SetSailId(CMwId::FromName(name));
  sail->m_SailType = type;
  return sail;
}

TEST_F(BoatSail, NewSailHasItsDefaultsAndSixManoeuvres) {
  CMwNodRef<CBoatSail> sail = MwNew<CBoatSail>();
  EXPECT_EQ(sail->m_SailType, u32(CBoatSail::kNone));
  // Defaults in radians: a sheet maximum of 60 degrees and a luff limit wind angle of 80 degrees.
  EXPECT_FLOAT_EQ(sail->m_SheetAngleMax, 1.0471976f);
  EXPECT_FLOAT_EQ(sail->m_OldLuffLimitWindAngle, 1.3962634f);
  // All six manoeuvres exist on a new sail, each with duration 1, slow-down 1 and no team action.
  CManoeuvre* all[] = {sail->m_pManoeuvreHaulUp, sail->m_pManoeuvreHaulDown, sail->m_pManoeuvrePrepareHaulUp,
                       sail->m_pManoeuvrePrepareHaulDown, sail->m_pExtraManoeuvres[0], sail->m_pExtraManoeuvres[1]};
  for (CManoeuvre* m : all) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_Duration, 1.f);
    EXPECT_EQ(m->m_SlowDownCoef, 1.f);
    EXPECT_TRUE(m->m_TeamActionId.IsUnassigned());
  }
  std::vector<u32> list{0x01001000u};
  // The list is 0x01001000 followed by the 32 ids 0x0A10B000 to 0x0A10B01F; only 17 of them are
  // written.
  for (u32 i = 0; i < 0x20; ++i) list.push_back(0x0A10B000u + i);
  EXPECT_EQ(ChunkList(*sail), list);
  std::vector<u32> saved;
  for (u32 n : {0x07, 0x08, 0x09, 0x0A, 0x0C, 0x0E, 0x11, 0x12, 0x16, 0x17, 0x18, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F})
    saved.push_back(0x0A10B000u + n);
  EXPECT_EQ(WrittenChunks(*sail), saved);
}

TEST_F(BoatSail, XmlSetsTypeNamesAndCurves) {
  struct SCase {
    const char* text;
    u32 type;
  };
  // An unknown name gives the first type; "None" cannot be set, so the default stays.
  const SCase cases[] = {{"Genoa", CBoatSail::kGenoa}, {"SpiAsym", CBoatSail::kSpiAsym},
                         {"Bogus", CBoatSail::kMainSail}, {"None", CBoatSail::kNone}};
  // Each case starts from a fresh sail, so the default kNone is what remains when a name cannot be
  // set.
  for (const SCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "SailType " << ::testing::PrintToString(std::string(c.text)) << " is type " << c.type);
    CMwNodRef<CBoatSail> sail = MwNew<CBoatSail>();
    const std::string xml = std::string("<S><SailType>") + c.text + "</SailType></S>";
    EXPECT_EQ(ReadXmlText(*sail, xml.c_str()), "");
    EXPECT_EQ(sail->m_SailType, c.type);
  }

  CMwNodRef<CBoatSail> sail = MwNew<CBoatSail>();
  // SailFlatId is given in the text, but BoomLowId is derived from BoomId by appending Low.
  ASSERT_EQ(ReadXmlText(*sail, "<S><SailId>Main</SailId><SailFlatId>MainFlat</SailFlatId><BoomId>Boom</BoomId>"
                               "<ManoeuvreHaulUp><Duration>4</Duration></ManoeuvreHaulUp>"
                               "<VppCurves><Xs>6</Xs><Curves><Curve><Xs Conv=\"DegToRad\">0 180</Xs><Ys>2 2</Ys>"
                               "</Curve></Curves></VppCurves></S>"),
            "");
  EXPECT_EQ(sail->m_SailId, CMwId::FromName("Main"));
  EXPECT_EQ(sail->m_SailFlatId, CMwId::FromName("MainFlat"));
  EXPECT_EQ(sail->m_BoomLowId, CMwId::FromName("BoomLow"));
  EXPECT_EQ(sail->m_pManoeuvreHaulUp->m_Duration, 4.f);
  // One table record per polar key: constant speed 2 gives its best upwind component at angle 0
  // and its best downwind one near pi.
  ASSERT_EQ(sail->m_VmgTable.GetCount(), 1u);
  EXPECT_FLOAT_EQ(sail->m_VmgTable[0].m_UpwindValue, 2.f);
  EXPECT_EQ(sail->m_VmgTable[0].m_UpwindAngle, 0.f);
  EXPECT_NEAR(sail->m_VmgTable[0].m_DownwindValue, 2.f, 1e-3);
  EXPECT_NEAR(sail->m_VmgTable[0].m_DownwindAngle, 3.14159f, 0.02f);

  // Clearing the boom clears its low-detail twin.
  sail->SetBoomId(CMwId());
  EXPECT_TRUE(sail->m_BoomId.IsUnassigned());
  EXPECT_TRUE(sail->m_BoomLowId.IsUnassigned());
}

TEST_F(BoatSail, VmgTableRecordsOnlyValuesAboveZero) {
  CMwNodRef<CBoatSail> sail = MwNew<CBoatSail>();
  CMwNodRef<CFuncCurvesReal> polar = MwNew<CFuncCurvesReal>();
  // A curve of all-zero speeds and an entry without a curve both give an all-zero record.
  polar->AppendEntry(1.f, Curve({0, 3}, {0, 0}).Get());
  polar->AppendEntry(2.f);  // no curve yet: a zero record
  // Speed rises linearly to 4 at pi/2 and falls back to 0 at pi.
  polar->AppendEntry(3.f, Curve({0, 1.5707964f, 3.1415927f}, {0, 4, 0}).Get());
  sail->SetVppCurves(polar.Get());
  ASSERT_EQ(sail->m_VmgTable.GetCount(), 3u);
  for (u32 k = 0; k < 2; ++k) {
    const SVmgRecord& r = sail->m_VmgTable[k];
    EXPECT_EQ(r.m_UpwindValue + r.m_UpwindAngle + r.m_DownwindValue + r.m_DownwindAngle, 0.f) << k;
  }
  // Rising linearly to 4 at pi/2: C(a) cos(a) peaks inside the quarter.
  EXPECT_GT(sail->m_VmgTable[2].m_UpwindValue, 1.f);
  EXPECT_GT(sail->m_VmgTable[2].m_UpwindAngle, 0.5f);
  // Clearing the polar empties the table as well.
  sail->SetVppCurves(nullptr);
  EXPECT_EQ(sail->m_VmgTable.GetCount(), 0u);
}

TEST_F(BoatSail, CheckReportsTheFirstMissingCurveAndCutsThePolarAtPi) {
  struct SCase {
    const char* name;
    void (*build)(CBoatSail&);
    const char* message;
  };
  // Each case breaks one part of an otherwise valid genoa named Main; CheckSail must fail with the
  // exact message naming the family and the key left without a curve.
  const SCase cases[] = {
      {"type none", [](CBoatSail& s) { s.m_SailType = CBoatSail::kNone; }, "on sail Main, undefined sail type"},
      {"polar key without curve",
       [](CBoatSail& s) {
         CMwNodRef<CFuncCurvesReal> f = MwNew<CFuncCurvesReal>();
         f->AppendEntry(1.f, Curve({0}, {1}).Get());
         f->AppendEntry(2.f);
         s.SetVppCurves(f.Get());
       },
       "[Sail] Main, no curve for key Vpp 1"},
      {"family of families, inner key without curve",
       [](CBoatSail& s) {
         CMwNodRef<CFuncCurvesReal> inner = MwNew<CFuncCurvesReal>();
         inner->AppendEntry(0.f, Curve({0}, {1}).Get());
         // The inner family's key 1 has no curve, reported as BSCoefCurves[0] 1, outer index then
         // inner key.
         inner->AppendEntry(1.f);
         CMwNodRef<CFuncCurves2Real> f = MwNew<CFuncCurves2Real>();
         f->AppendEntry(0.f, inner.Get());
         // Detach passes the family's reference to the sail's raw member.
         s.m_pBSCoefCurves = f.Detach();
       },
       "[Sail] Main, no curve for key BSCoefCurves[0] 1"},
      {"family of families, key without family",
       [](CBoatSail& s) {
         CMwNodRef<CFuncCurves2Real> f = MwNew<CFuncCurves2Real>();
         f->AppendEntry(0.f, MwNew<CFuncCurvesReal>().Get());
         // The outer key 1 has no inner family at all, reported by family name and key alone.
         f->AppendEntry(1.f);
         s.m_pHeelAngleCoefCurves = f.Detach();
       },
       "[Sail] Main, no curve for key HeelAngleCoefCurves 1"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << ": \"" << c.message << "\"");
    CMwNodRef<CBoatSail> sail = NamedSail("Main", CBoatSail::kGenoa);
    c.build(*sail);
    SMwFailure failure;
    EXPECT_FALSE(sail->CheckSail(failure));
    EXPECT_EQ(Utf8(failure.m_Message), c.message);
  }

  CMwNodRef<CBoatSail> sail = NamedSail("Main", CBoatSail::kMainSail);
  CMwNodRef<CFuncCurvesReal> polar = MwNew<CFuncCurvesReal>();
  // Keys 0, 1, 3.5, 2: the keys from 3.5 onward lie past pi and are cut, leaving two keys, so 0.5
  // evaluates to 0.5.
  CMwNodRef<CFuncKeysReal> cut = Curve({0, 1, 3.5f, 2}, {0, 1, 2, 3});
  CMwNodRef<CFuncKeysReal> kept = MwNew<CFuncKeysReal>();
  // Read in degrees, the last key is exactly pi and all three keys stay.
  ASSERT_EQ(ReadXmlText(*kept, "<C><Xs Conv=\"DegToRad\">0 90 180</Xs><Ys>1 2 3</Ys></C>"), "");
  polar->AppendEntry(1.f, cut.Get());
  polar->AppendEntry(2.f, kept.Get());
  sail->SetVppCurves(polar.Get());
  cut->Evaluate(2.5f);  // remembers its last interval, which the cut removes
  SMwFailure failure;
  ASSERT_TRUE(sail->CheckSail(failure));
  EXPECT_FALSE(failure.IsSet());
  ASSERT_EQ(cut->m_Xs.GetCount(), 2u);
  ASSERT_EQ(cut->m_Ys.GetCount(), 2u);
  EXPECT_FLOAT_EQ(cut->Evaluate(0.5f), 0.5f);
  EXPECT_EQ(kept->m_Xs.GetCount(), 3u);  // 180 degrees is pi in single precision
}

TEST_F(BoatSail, IdentityAndSheetChunksMatchTheirLayout) {
  CMwNodRef<CBoatSail> sail = NamedSail("Main", CBoatSail::kStaySail);
  sail->SetBoomId(CMwId::FromName("Boom"));
  sail->m_IsReefingGear = true;
  sail->m_VisualHaulDelta = 0.5f;
  sail->m_OldHeelCoef = 2.f;
  // References write nothing through the plain archive.
  Bytes identity;
  PutU32(identity, 3);  // identifier format
  // Three ids follow the format word: Main, an unset one written as the single word 0xFFFFFFFF,
  // then Boom; BoomLow is not stored.
  PutU32(identity, 0x40000000u);
  PutStr(identity, "Main");
  PutU32(identity, 0xFFFFFFFFu);
  PutU32(identity, 0x40000000u);
  PutStr(identity, "Boom");
  // After the ids come the reefing flag as a u32, the visual haul delta, the sail type and the old
  // heel coefficient.
  PutU32(identity, 1);
  PutF32(identity, 0.5f);
  PutU32(identity, CBoatSail::kStaySail);
  PutF32(identity, 2.f);
  EXPECT_EQ(WriteChunk(*sail, 0x0A10B018u), identity);

  CMwNodRef<CBoatSail> read = MwNew<CBoatSail>();
  ASSERT_TRUE(ReadChunk(*read, 0x0A10B018u, identity));
  EXPECT_EQ(read->m_SailId, CMwId::FromName("Main"));
  // Reading derives BoomLowId from the stored Boom.
  EXPECT_EQ(read->m_BoomLowId, CMwId::FromName("BoomLow"));
  EXPECT_EQ(read->m_SailType, u32(CBoatSail::kStaySail));

  Bytes sheet;
  // Six reals, with the default sheet maximum of 60 degrees in radians second.
  PutF32s(sheet, {0.f, 1.0471976f, 0.f, 0.5f, 1.f, 1.1f});
  EXPECT_EQ(WriteChunk(*sail, 0x0A10B01Fu), sheet);

  // A sail type beyond the list is a damaged file.
  Bytes badType;
  PutU32(badType, 3);
  PutU32(badType, 0xFFFFFFFFu);
  PutU32(badType, 0xFFFFFFFFu);
  PutU32(badType, 0xFFFFFFFFu);
  PutU32(badType, 0);
  PutF32(badType, 0.f);
  // 7 is past the last sail type, so the read fails.
  PutU32(badType, 7);
  PutF32(badType, 1.f);
  EXPECT_FALSE(ReadChunk(*MwNew<CBoatSail>(), 0x0A10B018u, badType));
}

TEST_F(BoatSail, LegacyChunksLoadIntoTheCurrentMembers) {
  CMwNodRef<CBoatSail> sail = MwNew<CBoatSail>();
  Bytes old0;
  // Old chunk 0x0A10B000: a reefing flag of 1, then an id in format 3 whose name Jib gives
  // SailFlatId JibFlat.
  PutU32(old0, 1);
  PutU32(old0, 3);
  PutU32(old0, 0x40000000u);
  PutStr(old0, "Jib");
  ASSERT_TRUE(ReadChunk(*sail, 0x0A10B000u, old0));
  EXPECT_TRUE(sail->m_IsReefingGear);
  EXPECT_EQ(sail->m_SailFlatId, CMwId::FromName("JibFlat"));

  Bytes old10;
  // Of five reals, the first two are the sheet limits and the last two the speed coefficients; the
  // middle 7 is not checked.
  PutF32s(old10, {0.1f, 0.9f, 7.f, 0.3f, 0.7f});
  ASSERT_TRUE(ReadChunk(*sail, 0x0A10B010u, old10));
  EXPECT_EQ(sail->m_SheetAngleMin, 0.1f);
  EXPECT_EQ(sail->m_SheetAngleMax, 0.9f);
  EXPECT_EQ(sail->m_SailSpeedCoefSheet, 0.3f);
  EXPECT_EQ(sail->m_SailSpeedCoefEaseOut, 0.7f);

  Bytes old1;
  // Three strings, the middle one empty, then the visual haul delta.
  PutStr(old1, "a");
  PutStr(old1, "");
  PutStr(old1, "c");
  PutF32(old1, 0.25f);
  ASSERT_TRUE(ReadChunk(*sail, 0x0A10B001u, old1));
  EXPECT_EQ(sail->m_VisualHaulDelta, 0.25f);

  Bytes old19;
  // Only the third real is checked; it lands in VisualShiverSpeedMax.
  PutF32s(old19, {2.f, 3.f, 4.f});
  ASSERT_TRUE(ReadChunk(*sail, 0x0A10B019u, old19));
  EXPECT_EQ(sail->m_VisualShiverSpeedMax, 4.f);
}

TEST_F(BoatSail, VppTextReadsBothVersionsAndNamesWhereItFails) {
  SMwFailure error;
  CMwNodRef<CFuncCurvesReal> polar =
      ReadVppTable("VPP_FILE4\n2\n10 2\n0 0\n90 5\n20 1 180\t8\r\n", error);
  ASSERT_TRUE(polar) << error.m_Detail.c_str();
  ASSERT_EQ(polar->GetCount(), 2u);
  EXPECT_FLOAT_EQ(polar->GetKey(0), 10 * 0.51444f);
  ASSERT_EQ(polar->GetCurve(0)->m_Xs.GetCount(), 2u);
  EXPECT_FLOAT_EQ(polar->GetCurve(0)->m_Xs[1], 3.1415927f / 2);
  EXPECT_FLOAT_EQ(polar->GetCurve(0)->m_Ys[1], 5 * 0.51444f);
  EXPECT_FLOAT_EQ(polar->GetCurve(1)->m_Xs[0], 3.1415927f);

  // Version 3 keeps angles as written: 3.5 stays 3.5.
  polar = ReadVppTable("VPP_FILE3 1 4 1 3.5 2", error);
  ASSERT_TRUE(polar);
  EXPECT_FLOAT_EQ(polar->GetCurve(0)->m_Xs[0], 3.5f);

  struct SCase {
    const char* text;
    const char* error;
  };
  // Each failure names the field and, where known, the curve and point; counts of -1 or 4294967295
  // and a point count of 999999 are rejected.
  const SCase cases[] = {
      {"", "unable to determine vpp file version!"},
      {"VPP_FILE5 1", "unable to determine vpp file version!"},
      {"VPP_FILE3", "failed to read curve count!"},
      {"VPP_FILE3 -1", "failed to read curve count!"},
      {"VPP_FILE3 4294967295 1 1", "failed to read curve count!"},
      {"VPP_FILE3 1 x 1", "failed to read wind speed in curve 0"},
      {"VPP_FILE3 1 4 999999", "failed to read point count in curve 0"},
      {"VPP_FILE3 2 4 0 5 1 a 1", "failed to read wind angle in curve 1, point 0"},
      {"VPP_FILE3 1 4 2 1 1 2 b", "failed to read speed in curve 0, point 1"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(std::string(c.text)) << ": \"" << c.error << "\"");
    error.Clear();
    EXPECT_FALSE(ReadVppTable(c.text, error));
    EXPECT_STREQ(error.m_Detail.c_str(), c.error);
  }
}

TEST_F(BoatSail, LoadingConvertsALegacyPolarTextAndDropsTheFile) {
  // The text file resource is stood in for by a node whose text the reader hands out.
  static const char* s_Text = nullptr;
  // The hook is swapped for one that hands out s_Text and is restored at the end; s_Text is static
  // so the capture-less lambda can reach it.
  const HeelTextOfNod previous = GetHeelTextOfNod();
  SetHeelTextOfNod([](CMwNod&, CFastString& text) {
    text = s_Text;
    return true;
  });
  CMwNodRef<CBoatSail> sail = MwNew<CBoatSail>();
  s_Text = "VPP_FILE4 1 10 2 0 0 90 6";
  sail->SetVppFile(MwNew<CMwNod>().Get());
  // Loading reads the text, builds the polar and its table, and drops the file node.
  sail->OnArchiveLoaded();
  EXPECT_EQ(sail->m_pVppFile, nullptr);
  ASSERT_NE(sail->m_pVppCurves, nullptr);
  EXPECT_EQ(sail->m_pVppCurves->GetCount(), 1u);
  EXPECT_EQ(sail->m_VmgTable.GetCount(), 1u);

  // A text that is no polar leaves the curves as they were; the file goes all the same.
  CFuncCurvesReal* before = sail->m_pVppCurves;
  // Three points are announced but only one pair follows, so parsing fails.
  s_Text = "VPP_FILE4 1 10 3 0 0";
  sail->SetVppFile(MwNew<CMwNod>().Get());
  sail->OnArchiveLoaded();
  EXPECT_EQ(sail->m_pVppFile, nullptr);
  EXPECT_EQ(sail->m_pVppCurves, before);
  SetHeelTextOfNod(previous);
}

// A solid whose tree holds the sail, its flat twin and a boom, and a boat solid that instances it.
struct SBoat {
  // The solid that owns the tree.
  CMwNodRef<CPlugSolid> m_Source;
  // The solid that takes m_Source as its model.
  CMwNodRef<CPlugSolid> m_Boat;
  // The sail mesh, kept to compare against the working copy the import makes.
  CMwNodRef<CPlugVisualIndexedTriangles> m_SailVisual;
};

// Builds an indexed triangle mesh, computes its bounds and marks geometry and indexation static,
// flags the import test expects gone on the copy.
CMwNodRef<CPlugVisualIndexedTriangles> Visual(std::initializer_list<SVec3> positions, std::initializer_list<u16> indices) {
  CMwNodRef<CPlugVisualIndexedTriangles> visual = MwNew<CPlugVisualIndexedTriangles>();
  visual->SetVertexCount(u32(positions.size()));
  u32 v = 0;
  for (const SVec3& p : positions) visual->m_Vertices[v++].m_Pos = p;
  CMwNodRef<CPlugIndexBuffer> buffer = MwNew<CPlugIndexBuffer>();
  buffer->m_Indices.SetCount(u32(indices.size()));
  u32 i = 0;
  for (u16 index : indices) buffer->m_Indices[i++] = index;
  visual->SetIndexBuffer(buffer.Get());
  visual->ComputeBoundingBox();
  visual->m_Flags |= CPlugVisual::kIsGeometryStatic | CPlugVisual::kIsIndexationStatic;
  return visual;
}

CMwNodRef<CPlugTree> Tree(const char* name, CPlugVisual* visual = nullptr) {
  CMwNodRef<CPlugTree> tree = MwNew<CPlugTree>();
  tree->m_Id.SetName(name);
  if (visual) tree->SetVisual(visual, nullptr, nullptr);
  return tree;
}

// Two triangles of a box-like sail: the first faces away from the box centre, the second
// towards it.
SBoat MakeBoat(u32 flatVertices) {
  SBoat boat;
  // Triangle 0 uses vertices 0, 2, 1 near the origin; triangle 1 uses 3, 4, 5 at (0,0,4), (3,0,0)
  // and (0,3,0).
  boat.m_SailVisual = Visual({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 4}, {3, 0, 0}, {0, 3, 0}}, {0, 2, 1, 3, 4, 5});
  CMwNodRef<CPlugTree> root = Tree("Root");
  root->AddChild(Tree("Hull").Get());
  root->GetChild(0)->AddChild(Tree("Main", boat.m_SailVisual.Get()).Get());
  // 6 gives a flat mesh with the sail's vertex count; any other value gives 3 vertices for the
  // mismatch case.
  CMwNodRef<CPlugVisualIndexedTriangles> flat =
      flatVertices == 6 ? Visual({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 4}, {3, 0, 0}, {0, 3, 0}}, {0, 1, 2})
                        : Visual({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  root->AddChild(Tree("MainFlat", flat.Get()).Get());
  root->AddChild(Tree("Boom").Get());
  root->AddChild(Tree("BoomLow").Get());
  boat.m_Source = MwNew<CPlugSolid>();
  boat.m_Source->SetTree(root.Get());
  boat.m_Boat = MwNew<CPlugSolid>();
  boat.m_Boat->SetModel(boat.m_Source.Get());
  return boat;
}

TEST_F(BoatSail, ImportBindsTheSailToCopiesInTheBoatsOwnTree) {
  SBoat boat = MakeBoat(6);
  ASSERT_NE(boat.m_Boat->GetTree(), nullptr);
  CMwNodRef<CBoatSail> sail = NamedSail("Main", CBoatSail::kGenoa);
  sail->SetSailFlatId(CMwId::FromName("MainFlat"));
  sail->SetBoomId(CMwId::FromName("Boom"));
  CMwNodRef<CBoatSailState> state = MwNew<CBoatSailState>();
  state->SetSail(sail.Get());
  SMwFailure failure;
  ASSERT_TRUE(ImportSail(*state, *boat.m_Boat, failure)) << Utf8(failure.m_Message);

  CPlugTree* sailTree = FindTree(boat.m_Boat->GetTree(), CMwId::FromName("Main"));
  // The state binds the tree found in the boat's own tree, keeps the source mesh as its base and
  // puts a working copy on that tree.
  ASSERT_EQ(state->m_pSailTree, sailTree);
  EXPECT_EQ(state->m_pSailVisualBase, boat.m_SailVisual.Get());
  ASSERT_NE(state->m_pWorkingVisual, nullptr);
  EXPECT_NE(state->m_pWorkingVisual, boat.m_SailVisual.Get());
  EXPECT_EQ(sailTree->GetVisual(), state->m_pWorkingVisual);
  EXPECT_EQ(state->m_pWorkingVisual->GetVertexCount(), 6u);
  // The copy loses both static flags, while the source keeps them.
  EXPECT_EQ(state->m_pWorkingVisual->m_Flags & (CPlugVisual::kIsGeometryStatic | CPlugVisual::kIsIndexationStatic), 0u);
  EXPECT_NE(boat.m_SailVisual->m_Flags & CPlugVisual::kIsGeometryStatic, 0u);  // the source stays as it was
  EXPECT_EQ(state->m_ClewVertex, 3);  // x^2 + z^2 = 16
  ASSERT_NE(state->m_pFrontIndices, nullptr);
  ASSERT_NE(state->m_pBackIndices, nullptr);
  const std::vector<u16> front(state->m_pFrontIndices->m_Indices.begin(), state->m_pFrontIndices->m_Indices.end());
  const std::vector<u16> back(state->m_pBackIndices->m_Indices.begin(), state->m_pBackIndices->m_Indices.end());
  // The front list puts the second triangle first; the back list keeps the original order.
  EXPECT_EQ(front, (std::vector<u16>{3, 4, 5, 0, 2, 1}));
  EXPECT_EQ(back, (std::vector<u16>{0, 2, 1, 3, 4, 5}));
  CPlugTree* flat = FindTree(boat.m_Boat->GetTree(), CMwId::FromName("MainFlat"));
  // The flat twin is hidden and casts no shadow.
  EXPECT_FALSE(flat->IsVisible());
  EXPECT_FALSE(flat->HasFlag(CPlugTree::kIsShadowCaster));
  EXPECT_NE(state->m_pBoomLowTree, nullptr);

  // A spinnaker reorders its own list instead.
  SBoat spiBoat = MakeBoat(6);
  CMwNodRef<CBoatSail> spi = NamedSail("Main", CBoatSail::kSpi);
  state->SetSail(spi.Get());
  // A spinnaker gets no front or back lists and no clew vertex; its working copy's own index
  // buffer holds the reordered triangles.
  ASSERT_TRUE(ImportSail(*state, *spiBoat.m_Boat, failure));
  EXPECT_EQ(state->m_pFrontIndices, nullptr);
  EXPECT_EQ(state->m_pBackIndices, nullptr);
  EXPECT_EQ(state->m_ClewVertex, -1);
  CPlugIndexBuffer* own = static_cast<CPlugVisualIndexed*>(state->m_pWorkingVisual)->GetIndexBuffer();
  EXPECT_EQ(std::vector<u16>(own->m_Indices.begin(), own->m_Indices.end()), (std::vector<u16>{3, 4, 5, 0, 2, 1}));
  EXPECT_EQ(boat.m_SailVisual->GetIndexBuffer()->m_Indices[0], 0u);
}

TEST_F(BoatSail, ImportNamesTheMissingTreeOrTheMismatchedFlatSail) {
  struct SCase {
    const char* name;
    const char* sailId;
    const char* flatId;
    const char* boomId;
    u32 flatVertices;
    bool onlyInInstance;
    const char* message;
  };
  // The low boom name is the boom's name plus Low, so boom Hull requires HullLow, which the tree
  // lacks.
  const SCase cases[] = {
      {"no sail tree", "Jib", nullptr, nullptr, 6, false, "Sail Jib : Can't find tree Jib on solid"},
      {"no flat tree", "Main", "JibFlat", nullptr, 6, false, "Sail Main : Can't find tree JibFlat on solid"},
      {"no boom", "Main", nullptr, "Gaff", 6, false, "Sail Main : Can't find tree Gaff on solid"},
      {"no low boom", "Main", nullptr, "Hull", 6, false, "Sail Main : Can't find tree HullLow on solid"},
      {"sail only in the instance", "Extra", nullptr, nullptr, 6, true, "Sail Extra : Can't find tree Extra on solid"},
      {"flat count differs", "Main", "MainFlat", nullptr, 3, false,
       "On sail Main, flat sail vertex count (3) != normal sail vertex count (6)"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << ": sail " << c.sailId << ", flat " << (c.flatId ? c.flatId : "none") << ", boom "
                                      << (c.boomId ? c.boomId : "none") << ", " << c.flatVertices << " flat vertices"
                                      << (c.onlyInInstance ? ", a tree only in the instance" : "") << ": \"" << c.message
                                      << "\"");
    SBoat boat = MakeBoat(c.flatVertices);
    // Extra exists only in the instance's tree, and the import still reports it missing.
    if (c.onlyInInstance) boat.m_Boat->GetTree()->AddChild(Tree("Extra").Get());
    CMwNodRef<CBoatSail> sail = NamedSail(c.sailId, CBoatSail::kMainSail);
    if (c.flatId) sail->SetSailFlatId(CMwId::FromName(c.flatId));
    if (c.boomId) sail->SetBoomId(CMwId::FromName(c.boomId));
    CMwNodRef<CBoatSailState> state = MwNew<CBoatSailState>();
    state->SetSail(sail.Get());
    SMwFailure failure;
    EXPECT_FALSE(ImportSail(*state, *boat.m_Boat, failure));
    EXPECT_EQ(Utf8(failure.m_Message), c.message);
  }
  // A sail without trees binds nothing and passes.
  SBoat boat = MakeBoat(6);
  CMwNodRef<CBoatSailState> state = MwNew<CBoatSailState>();
  state->SetSail(MwNew<CBoatSail>().Get());
  SMwFailure failure;
  EXPECT_TRUE(ImportSail(*state, *boat.m_Boat, failure));
}

TEST_F(BoatSail, TreeSearchPassesOverLinkedTreesAndPartitionRefusesBadIndices) {
  CMwNodRef<CPlugTree> root = Tree("Root");
  CMwNodRef<CPlugTree> linked = Tree("Linked");
  linked->SetModel(MwNew<CPlugTree>().Get());
  // A tree that has a model and is not rooted is passed over, with its children and itself;
  // rooting it makes Hidden findable.
  linked->SetIsRooted(false);
  linked->AddChild(Tree("Hidden").Get());
  root->AddChild(linked.Get());
  root->AddChild(Tree("Shown").Get());
  EXPECT_EQ(FindTree(root.Get(), CMwId::FromName("Hidden")), nullptr);
  EXPECT_EQ(FindTree(root.Get(), CMwId::FromName("Linked")), nullptr);
  EXPECT_NE(FindTree(root.Get(), CMwId::FromName("Shown")), nullptr);
  linked->SetIsRooted(true);
  EXPECT_NE(FindTree(root.Get(), CMwId::FromName("Hidden")), nullptr);
  // An unassigned id finds nothing.
  EXPECT_EQ(FindTree(root.Get(), CMwId()), nullptr);

  // Index 7 lies past the three vertices, so partitioning fails and the message names the
  // triangle, the vertex and the count.
  CMwNodRef<CPlugVisualIndexedTriangles> visual = Visual({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 7});
  SMwFailure error;
  EXPECT_FALSE(PartitionTriangles(*visual, false, error));
  EXPECT_EQ(std::string(error.m_Detail.c_str()), "sail triangle 0 uses vertex 7 of 3");
}

}  // namespace
