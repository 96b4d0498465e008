// Curves: evaluation, key edits, their parameters as XML sets them, and their chunks against
// bytes written out by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "boat/Func.h"
#include "boat_helpers.h"
#include "object_files/ClassicArchive.h"
#include "object_model/MwNodRef.h"
#include "object_model/MwParam.h"

namespace {

// Each test in the suite runs after BoatTestEnvironment has been called once.
class Func : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BoatTestEnvironment(); }
};

void U32(Bytes& b, u32 v) { PutU32(b, v); }
void F32(Bytes& b, f32 v) { PutF32(b, v); }
// A real array: its count, then the values.
Bytes Reals(std::initializer_list<f32> values) {
  Bytes b;
  PutU32(b, u32(values.size()));
  PutF32s(b, values);
  return b;
}

// Runs the node's loaded hook as the archive does; false when it reports damage.
bool Loaded(CMwNod& nod) {
  try {
    nod.OnArchiveLoaded();
  } catch (const CClassicArchiveDamaged&) {
    return false;
  }
  return true;
}

// AppendKey grows the keys and the values together; the values are then written by index, so ys
// must not hold more entries than xs.
CMwNodRef<CFuncKeysReal> Curve(std::initializer_list<f32> xs, std::initializer_list<f32> ys) {
  CMwNodRef<CFuncKeysReal> c = MwNew<CFuncKeysReal>();
  for (f32 x : xs) c->AppendKey(x);
  u32 i = 0;
  for (f32 y : ys) c->m_Ys[i++] = y;
  return c;
}

// Fills nod from the children of the document's root; the reader's message on failure.
bool ReadXml(const char* text, CMwNod& nod, std::string* message = nullptr) {
  // An empty message means the read succeeded; any text is the reader's error.
  const std::string error = ReadXmlText(nod, text);
  if (message) *message = error;
  return error.empty();
}

TEST_F(Func, EvaluatesLinearAndStepwiseWithEndsHeld) {
  struct SCase {
    f32 x;
    u32 interp;
    f32 expected;
  };
  // Keys are (0,10) and (1,20). Linear at 0.25 gives 10 + 0.25*10 = 12.5, stepwise gives the lower
  // key's 10, and x outside [0,1] is held at 10 or 20.
  const SCase cases[] = {
      {0.25f, CFuncKeysReal::kLinear, 12.5f}, {0.25f, CFuncKeysReal::kNone, 10.f}, {-5.f, CFuncKeysReal::kLinear, 10.f},
      {7.f, CFuncKeysReal::kLinear, 20.f},    {1.f, CFuncKeysReal::kLinear, 20.f}, {0.f, CFuncKeysReal::kNone, 10.f},
  };
  CMwNodRef<CFuncKeysReal> c = Curve({0, 1}, {10, 20});
  for (const SCase& k : cases) {
    c->m_RealInterp = k.interp;
    EXPECT_FLOAT_EQ(c->Evaluate(k.x), k.expected) << "x = " << k.x << ", interp " << k.interp;
  }
  // A curve with no keys evaluates to 0 everywhere.
  EXPECT_EQ(MwNew<CFuncKeysReal>()->Evaluate(3.f), 0.f);
  // A single key's value is returned on both sides of it.
  EXPECT_EQ(Curve({2}, {7})->Evaluate(-100.f), 7.f);
  // Keys closer than the tolerance: the lower key's value.
  EXPECT_EQ(Curve({1.f, 1.000001f}, {3, 9})->Evaluate(1.0000005f), 3.f);
}

TEST_F(Func, EvaluationFindsTheIntervalFromAnyPreviousOneAndAfterKeysGo) {
  CMwNodRef<CFuncKeysReal> c = Curve({0, 1, 2, 3, 4}, {0, 10, 20, 30, 40});
  EXPECT_FLOAT_EQ(c->Evaluate(3.5f), 35.f);  // remembers the last interval
  EXPECT_FLOAT_EQ(c->Evaluate(0.5f), 5.f);   // found by wrapping around
  EXPECT_FLOAT_EQ(c->Evaluate(3.5f), 35.f);
  // Removing keys behind the remembered interval: the next search stays inside the keys.
  c->RemoveKey(4);
  c->RemoveKey(3);
  // 1.5 falls between the keys (1,10) and (2,20), and linear interpolation gives 15.
  EXPECT_FLOAT_EQ(c->Evaluate(1.5f), 15.f);
  EXPECT_EQ(c->m_Xs.GetCount(), c->m_Ys.GetCount());
}

TEST_F(Func, InsertKeySortsAndReplacesAKeyWithinTheTolerance) {
  CMwNodRef<CFuncKeysReal> c = Curve({0, 1, 2}, {0, 10, 20});
  // 1.000001 lies within the tolerance of key 1, so key 1 is replaced in place: the count stays 3
  // and both x and y take the new values.
  EXPECT_EQ(c->InsertKey(1.000001f, 99.f), 1u);
  ASSERT_EQ(c->m_Xs.GetCount(), 3u);
  EXPECT_EQ(c->m_Xs[1], 1.000001f);
  EXPECT_EQ(c->m_Ys[1], 99.f);
  // As a float the literal rounds to 2.0f, which matches key 2, so index 2 is returned and no key
  // is added.
  EXPECT_EQ(c->InsertKey(1.99999999f, 5.f), 2u);  // the upper neighbour is replaced
  EXPECT_EQ(c->m_Xs.GetCount(), 3u);
  EXPECT_EQ(c->InsertKey(0.5f, 5.f), 1u);
  EXPECT_EQ(c->InsertKey(-1.f, 1.f), 0u);
  // By this point there are five keys (-1, 0, 0.5, 1.000001, 2), so a key past the end lands at
  // index 5.
  EXPECT_EQ(c->InsertKey(9.f, 2.f), 5u);
  const f32 xs[] = {-1, 0, 0.5f, 1.000001f, 2.f, 9};
  const f32 ys[] = {1, 0, 5, 99, 5, 2};
  ASSERT_EQ(c->m_Xs.GetCount(), 6u);
  for (u32 i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(c->m_Xs[i], xs[i]) << i;
    EXPECT_EQ(c->m_Ys[i], ys[i]) << i;
  }
  // Inserting into an empty curve always lands at index 0.
  EXPECT_EQ(MwNew<CFuncKeysReal>()->InsertKey(3.f, 4.f), 0u);
  c->ClearKeys();
  EXPECT_EQ(c->m_Xs.GetCount() + c->m_Ys.GetCount(), 0u);
}

TEST_F(Func, XmlKeepsKeyOrderAndSetsValuesOnlyOnKeysThatExist) {
  CMwNodRef<CFuncKeysReal> c = MwNew<CFuncKeysReal>();
  // Xs stay in the order given (3 1 2) and are not sorted. Ys has only two values, so the third
  // value stays 0.
  ASSERT_TRUE(ReadXml("<F><Xs>3 1 2</Xs><Ys>30 10</Ys><RealInterp>None</RealInterp></F>", *c));
  ASSERT_EQ(c->m_Xs.GetCount(), 3u);
  EXPECT_EQ(c->m_Xs[0], 3.f);
  EXPECT_EQ(c->m_Xs[1], 1.f);
  EXPECT_EQ(c->m_Xs[2], 2.f);
  ASSERT_EQ(c->m_Ys.GetCount(), 3u);
  EXPECT_EQ(c->m_Ys[0], 30.f);
  EXPECT_EQ(c->m_Ys[2], 0.f);
  EXPECT_EQ(c->m_RealInterp, u32(CFuncKeysReal::kNone));

  // More values than keys, or values before keys: refused, nothing grows past the keys.
  const char* refused[] = {"<F><Xs>1 2</Xs><Ys>1 2 3</Ys></F>", "<F><Ys>1</Ys><Xs>1</Xs></F>"};
  for (const char* text : refused) {
    CMwNodRef<CFuncKeysReal> d = MwNew<CFuncKeysReal>();
    std::string message;
    EXPECT_FALSE(ReadXml(text, *d, &message)) << text;
    EXPECT_NE(message.find("Ys"), std::string::npos) << message;
    // Even when the read is refused, the values never outnumber the keys.
    EXPECT_LE(d->m_Ys.GetCount(), d->m_Xs.GetCount());
  }
}

TEST_F(Func, KeysSetAllAtOnceKeepValuesInStep) {
  CMwNodRef<CFuncKeysReal> c = Curve({0, 1}, {10, 20});
  CMwStack path;
  // BuildPath and MwSetParam each return 0 on success.
  ASSERT_EQ(BuildPath(path, c->GetClassId(), c.Get(), "Xs"), 0u);
  CFastArray<f32> keys(3);
  keys[2] = 5.f;
  ASSERT_EQ(MwSetParam(*c, path, &keys), 0u);
  // Setting three keys at once resizes the values to three; the first value is kept and the new
  // slot holds 0.
  ASSERT_EQ(c->m_Ys.GetCount(), 3u);
  EXPECT_EQ(c->m_Ys[0], 10.f);
  EXPECT_EQ(c->m_Ys[2], 0.f);
  // Values all at once must match the keys.
  path.Clear();
  ASSERT_EQ(BuildPath(path, c->GetClassId(), c.Get(), "Ys"), 0u);
  CFastArray<f32> two(2);
  // Two values against three keys are refused, and the values keep their count of 3.
  EXPECT_NE(MwSetParam(*c, path, &two), 0u);
  EXPECT_EQ(c->m_Ys.GetCount(), 3u);
}

TEST_F(Func, XmlFamiliesAppendPairsAndSetCurvesByIndex) {
  CMwNodRef<CFuncCurvesReal> f = MwNew<CFuncCurvesReal>();
  ASSERT_TRUE(ReadXml("<F><Xs>6 12 20</Xs><Curves><Curve><Xs>0 1</Xs><Ys>2 4</Ys></Curve>"
                      "<Curve><Xs>5</Xs></Curve></Curves><Id>Polar</Id></F>",
                      *f));
  // Three keys but only two curves, so the third curve slot stays null.
  ASSERT_EQ(f->GetCount(), 3u);
  EXPECT_EQ(f->GetKey(2), 20.f);
  ASSERT_NE(f->GetCurve(0), nullptr);
  // Curve 0 runs from (0,2) to (1,4), so 0.5 gives 3.
  EXPECT_FLOAT_EQ(f->GetCurve(0)->Evaluate(0.5f), 3.f);
  ASSERT_NE(f->GetCurve(1), nullptr);
  EXPECT_EQ(f->GetCurve(2), nullptr);
  EXPECT_EQ(f->m_Id, CMwId::FromName("Polar"));

  // A two-level family: one key holding a family that itself has one key and one curve.
  CMwNodRef<CFuncCurves2Real> g = MwNew<CFuncCurves2Real>();
  ASSERT_TRUE(ReadXml("<F><Xs>1</Xs><Curves2><Curve2><Xs>2</Xs><Curves><Curve><Xs>3</Xs></Curve></Curves></Curve2>"
                      "</Curves2></F>",
                      *g));
  ASSERT_EQ(g->GetCount(), 1u);
  ASSERT_NE(g->GetCurve(0), nullptr);
  ASSERT_EQ(g->GetCurve(0)->GetCount(), 1u);
  EXPECT_NE(g->GetCurve(0)->GetCurve(0), nullptr);

  // Both are refused: more curves than keys in the first, and curves given before any keys in the
  // second.
  const char* refused[] = {"<F><Xs>1</Xs><Curves><Curve/><Curve/></Curves></F>", "<F><Curves><Curve/></Curves></F>"};
  for (const char* text : refused) {
    CMwNodRef<CFuncCurvesReal> d = MwNew<CFuncCurvesReal>();
    std::string message;
    EXPECT_FALSE(ReadXml(text, *d, &message)) << text;
    EXPECT_NE(message.find("Curves"), std::string::npos) << message;
  }
}

TEST_F(Func, CurveChunksMatchTheirLayout) {
  CMwNodRef<CFuncKeysReal> c = Curve({0, 1.5f}, {10, 20});
  c->m_RealInterp = CFuncKeysReal::kNone;
  EXPECT_EQ(ChunkList(*c), (std::vector<u32>{0x01001000u, 0x05002000u, 0x05002001u, 0x05002002u, 0x05002003u,
                                             0x0501A000u, 0x0501A001u}));
  // ChunkList names every chunk the class knows, while only these three are written.
  EXPECT_EQ(WrittenChunks(*c), (std::vector<u32>{0x05002001u, 0x05002003u, 0x0501A001u}));
  EXPECT_EQ(WriteChunk(*c, 0x05002001u), Reals({0, 1.5f}));
  Bytes ys = Reals({10, 20});
  // kNone is expected to be written as the trailing 32-bit 1 after the values.
  U32(ys, 1);
  EXPECT_EQ(WriteChunk(*c, 0x0501A001u), ys);
  EXPECT_EQ(WrittenChunks(*MwNew<CFuncCurvesReal>()), (std::vector<u32>{0x05042000u, 0x05042001u}));
  EXPECT_EQ(WrittenChunks(*MwNew<CFuncCurves2Real>()), (std::vector<u32>{0x05043000u, 0x05043001u}));

  // Reading: the current and the older value chunk, the dropped chunks.
  CMwNodRef<CFuncKeysReal> r = MwNew<CFuncKeysReal>();
  Bytes name;
  U32(name, 3);
  name.insert(name.end(), {'a', 'b', 'c'});
  // Chunks 0x05002000 and 0x05002002 are read and accepted even though they set nothing the test
  // checks.
  EXPECT_TRUE(ReadChunk(*r, 0x05002000u, name));
  EXPECT_TRUE(ReadChunk(*r, 0x05002002u, Reals({1}) /* two reals: 1 and the bits of 1.0 */));
  EXPECT_TRUE(ReadChunk(*r, 0x05002001u, Reals({0, 1.5f})));
  // The older value chunk has values only. With keys 0 and 1.5 and values 7 and 8, linear at 0.75
  // gives 7 + 0.5*1 = 7.5.
  EXPECT_TRUE(ReadChunk(*r, 0x0501A000u, Reals({7, 8})));
  EXPECT_TRUE(Loaded(*r));
  EXPECT_FLOAT_EQ(r->Evaluate(0.75f), 7.5f);
  // The newer chunk replaces the values with 10 and 20 and sets stepwise interpolation, so x = 1
  // takes the lower key's 10.
  EXPECT_TRUE(ReadChunk(*r, 0x0501A001u, ys));
  EXPECT_EQ(r->m_RealInterp, u32(CFuncKeysReal::kNone));
  EXPECT_EQ(r->Evaluate(1.f), 10.f);
}

TEST_F(Func, DamagedCurveChunksFailTheLoad) {
  Bytes badInterp = Reals({1});
  // An interpolation word of 2 is refused as damage.
  U32(badInterp, 2);
  Bytes hugeCount;
  // The count promises far more reals than the four bytes after it hold.
  U32(hugeCount, 0xFFFFFFFFu);
  F32(hugeCount, 1.f);
  CMwNodRef<CFuncKeysReal> c = MwNew<CFuncKeysReal>();
  EXPECT_FALSE(ReadChunk(*c, 0x0501A001u, badInterp));
  EXPECT_FALSE(ReadChunk(*c, 0x05002001u, hugeCount));
  EXPECT_FALSE(ReadChunk(*MwNew<CFuncCurvesReal>(), 0x05042000u, hugeCount));

  // Keys and values of different counts.
  CMwNodRef<CFuncKeysReal> d = MwNew<CFuncKeysReal>();
  ASSERT_TRUE(ReadChunk(*d, 0x05002001u, Reals({0, 1, 2})));
  Bytes two = Reals({5, 6});
  U32(two, 0);
  ASSERT_TRUE(ReadChunk(*d, 0x0501A001u, two));
  // Each chunk reads on its own; only the loaded hook finds three keys against two values and
  // reports damage.
  EXPECT_FALSE(Loaded(*d));
}

}  // namespace
