#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object_model/MwChunk.h"
#include "object_model/MwEngine.h"
#include "object_model/MwLog.h"
#include "object_model/MwNodRef.h"

#include "object_model/FailingAllocations.h"


namespace {

int g_Deleted = 0;

class CTestBase : public CMwNod {
  MW_DECLARE_CLASS(CTestBase, 0x16001000u)
 public:
  ~CTestBase() override { ++g_Deleted; }
};
class CTestChild : public CTestBase {
  MW_DECLARE_CLASS(CTestChild, 0x16002000u)
};
class CTestGrandChild : public CTestChild {
  MW_DECLARE_CLASS(CTestGrandChild, 0x16003000u)
};
class CTestAbstract : public CMwNod {
  MW_DECLARE_CLASS(CTestAbstract, 0x16004000u)
};
// Class number 40 in an engine byte of its own.
class CTestFar : public CMwNod {
  MW_DECLARE_CLASS(CTestFar, 0x15028000u)
};

MW_IMPLEMENT_CLASS(CTestBase, CMwNod);
MW_IMPLEMENT_CLASS(CTestChild, CTestBase);
MW_IMPLEMENT_CLASS(CTestGrandChild, CTestChild);
MW_IMPLEMENT_ABSTRACT_CLASS(CTestAbstract, CMwNod);
MW_IMPLEMENT_CLASS(CTestFar, CMwNod);

// Chunk tables of a class chain: a plain, an unreadable and a state-dependent chunk, then one
// skippable chunk of the derived class.
class CTestChunked : public CMwNod {
  MW_DECLARE_CLASS(CTestChunked, 0x16005000u)
 public:
  bool m_Frozen = false;

 private:
  void ArchiveA(CClassicArchive&) {}
  void ArchiveC(CClassicArchive&) {}
  u32 FlagsOfC() const { return m_Frozen ? kMwChunkReadOnly : kMwChunkSaved; }
};
class CTestChunkedChild : public CTestChunked {
  MW_DECLARE_CLASS(CTestChunkedChild, 0x16006000u)
  void ArchiveD(CClassicArchive&) {}
};
MW_IMPLEMENT_CLASS(CTestChunked, CMwNod);
MW_IMPLEMENT_CLASS(CTestChunkedChild, CTestChunked);
MW_CHUNKS_BEGIN(CTestChunked)
  MW_CHUNK(0x000, kMwChunkSaved, ArchiveA),
  MW_CHUNK_UNREADABLE(0x001),
  MW_CHUNK_IF(0x002, ArchiveC, FlagsOfC),
MW_CHUNKS_END;
MW_CHUNKS_BEGIN(CTestChunkedChild)
  MW_CHUNK(0x003, kMwChunkSaved | kMwChunkSkippable, ArchiveD),
MW_CHUNKS_END;

// A dependant that detaches itself when told that the node was released.
class CDetachingDependant : public CMwNod {
 public:
  int m_Released = 0;
  void OnDependencyReleased(CMwNod* nod) override {
    ++m_Released;
    CMwNod::OnDependencyReleased(nod);
  }
};

// A listener that records what it is told and may leave the list while told.
class CRecordingListener : public CMwNod {
 public:
  std::vector<std::string>* m_pTold = nullptr;
  std::string m_Name;
  CMwNod* m_pLeave = nullptr;  // removed from this sender's list when told
  void OnNotify(const SMwNotify& notify, CMwNod* sender, u32 value) override {
    m_pTold->push_back(m_Name + ":" + std::to_string(notify.m_Code) + "," + std::to_string(notify.m_Value) + "," +
                       std::to_string(value));
    if (m_pLeave) sender->RemoveListener(m_pLeave);
  }
};

// A class whose record is of a derived type.
class CTestRecord : public CMwClassInfo {
 public:
  using CMwClassInfo::CMwClassInfo;
  virtual u32 GetExtra() const { return 7; }
};
class CTestWithRecord : public CMwNod {
  MW_DECLARE_CLASS_RECORD(CTestWithRecord, 0x16007000u, CTestRecord)
};
MW_IMPLEMENT_CLASS_RECORD(CTestWithRecord, CMwNod, CTestRecord);

std::vector<std::string> g_LogLines;

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildClassRegistry();
    g_LogLines.clear();
    SMwLogSink sink;
    sink.m_pWrite = [](const char* bytes, u32 length) { g_LogLines.emplace_back(bytes, length); };
    SetLogSink(sink);
  }
  void TearDown() override { SetLogSink(SMwLogSink()); }
};

TEST_F(Registry, FindsClassesAndMapsRetiredIds) {
  ASSERT_NE(FindClass(0x16002000), nullptr);
  EXPECT_STREQ(FindClass(0x16002000)->m_pName, "CTestChild");
  EXPECT_EQ(FindClass(kMwNodClassId), &CMwNod::s_ClassInfo);
  // Children are known to their parent.
  const auto& children = CTestBase::s_ClassInfo.m_Children;
  EXPECT_EQ(children.GetCount(), 1u);
  EXPECT_EQ(children[0], &CTestChild::s_ClassInfo);
  EXPECT_TRUE(g_LogLines.empty());
}

TEST_F(Registry, MissingClassIsLoggedWithEngineName) {
  EXPECT_EQ(FindClass(0x16099000), nullptr);
  ASSERT_EQ(g_LogLines.size(), 1u);
  EXPECT_EQ(g_LogLines[0],
            "Trying to use a class (0x16099000) from engine \"Ptp\", which is not available in this exe.\r\n");
  EXPECT_EQ(FindClass(0x2F001000), nullptr);
  ASSERT_EQ(g_LogLines.size(), 2u);
  EXPECT_NE(g_LogLines[1].find("from engine \"?\""), std::string::npos);
}

TEST_F(Registry, RetiredIdsAreMapped) {
  // The retired surface and shader ids are read as their successors; neither is registered
  // here, so the message names the mapped id.
  EXPECT_EQ(FindClass(0x0900D000), nullptr);
  ASSERT_EQ(g_LogLines.size(), 1u);
  EXPECT_NE(g_LogLines[0].find("0x0900f000"), std::string::npos);
}

// A class numbered far beyond the first ones of its engine is found and made like any other,
// and the numbers around it stay free.
TEST_F(Registry, ClassNumbersPast30AreFoundAndMade) {
  ASSERT_NE(FindClass(0x15028000), nullptr);
  EXPECT_STREQ(FindClass(0x15028000)->m_pName, "CTestFar");
  CMwNodRef<CMwNod> far = CMwNodRef<CMwNod>(CreateNode(0x15028000));
  ASSERT_TRUE(far);
  EXPECT_EQ(far->GetClassId(), 0x15028000u);
  for (u32 number : {0x01Fu, 0x027u, 0x029u, 0x0FFu}) EXPECT_EQ(CreateNode(0x15000000u | number << 12), nullptr) << number;
}

TEST_F(Registry, CreateNodeAndKinds) {
  CMwNodRef<CMwNod> nod = CMwNodRef<CMwNod>(CreateNode(0x16003000));
  ASSERT_TRUE(nod);
  EXPECT_EQ(nod->GetClassId(), 0x16003000u);
  EXPECT_TRUE(nod->IsKindOf(0x16001000));
  EXPECT_TRUE(nod->IsKindOf(kMwNodClassId));
  EXPECT_FALSE(nod->IsKindOf(0x16004000));
  EXPECT_EQ(CreateNode(0x16004000), nullptr);  // abstract
  EXPECT_EQ(CreateNode(0x16055000), nullptr);  // unknown

  EXPECT_TRUE(IsKindOf(0x16003000, 0x16001000));
  EXPECT_FALSE(IsKindOf(0x16001000, 0x16003000));
  EXPECT_FALSE(IsKindOf(0xFFFFFFFF, 0x16001000));
  EXPECT_FALSE(IsKindOf(0x16001000, 0xFFFFFFFF));
  const u32 ids[] = {0x16009000, 0x16001000, 0x16002000};
  EXPECT_EQ(FindFirstAncestor(&CTestGrandChild::s_ClassInfo, ids, 3), 2);
}

TEST(MwNod, ReleaseDeletesAtZeroWithoutDependants) {
  g_Deleted = 0;
  {
    CMwNodRef<CTestBase> a = MwNew<CTestBase>();
    CMwNodRef<CTestBase> b = a;
    EXPECT_EQ(a->GetRefCount(), 2u);
  }
  EXPECT_EQ(g_Deleted, 1);
}

TEST(MwNod, ReleaseWithTwoDetachingDependantsDeletesAfterTheSecond) {
  g_Deleted = 0;
  CDetachingDependant d1, d2;
  CTestBase* nod = new CTestBase;
  nod->AddRef();
  nod->AddDependant(&d1);
  nod->AddDependant(&d2);
  nod->Release();
  EXPECT_EQ(d1.m_Released, 1);
  EXPECT_EQ(d2.m_Released, 1);
  EXPECT_EQ(g_Deleted, 1);
}

TEST(MwNod, DestructionTellsEveryDependant) {
  // A dependant that keeps its registration on release: the node stays until deleted.
  struct CWatcher : CMwNod {
    int m_Destroyed = 0;
    void OnDependencyReleased(CMwNod*) override {}
    void OnDependencyDestroyed(CMwNod*) override { ++m_Destroyed; }
  } watcher;
  g_Deleted = 0;
  CTestBase* nod = new CTestBase;
  nod->AddRef();
  nod->AddDependant(&watcher);
  nod->AddDependant(&watcher);
  nod->Release();
  EXPECT_EQ(g_Deleted, 0);
  delete nod;
  EXPECT_EQ(watcher.m_Destroyed, 2);
}

TEST(MwNod, ReleasingALongChainDoesNotRecursePerLink) {
  // Each node owns the next; a damaged file can describe such a chain cheaply.
  struct CLink : CMwNod {
    CMwNodRef<CMwNod> m_Next;
    ~CLink() override { ++g_Deleted; }
  };
  g_Deleted = 0;
  constexpr int kLinks = 1000000;
  CMwNodRef<CLink> head = MwNew<CLink>();
  CLink* tail = head.Get();
  for (int i = 1; i < kLinks; ++i) {
    CMwNodRef<CLink> next = MwNew<CLink>();
    tail->m_Next = next;
    tail = next.Get();
  }
  head.Reset();
  EXPECT_EQ(g_Deleted, kLinks);
}

// Releasing nodes while memory has run out (a bad_alloc unwinding through the owners of a model)
// must not need memory: every allocation fails while the chain goes.
#if !defined(LYX_FAILING_ALLOCATIONS)
TEST(MwNod, ReleasingNeedsNoMemory) {
  GTEST_SKIP() << "needs this program's own operator new, which the address sanitizer replaces";
}
#else
TEST(MwNod, ReleasingNeedsNoMemory) {
  struct CLink : CMwNod {
    CMwNodRef<CMwNod> m_Next;
    ~CLink() override { ++g_Deleted; }
  };
  g_Deleted = 0;
  constexpr int kLinks = 10000;
  CMwNodRef<CLink> head = MwNew<CLink>();
  CLink* tail = head.Get();
  for (int i = 1; i < kLinks; ++i) {
    CMwNodRef<CLink> next = MwNew<CLink>();
    tail->m_Next = next;
    tail = next.Get();
  }
  g_AllocationsFail = true;
  head.Reset();
  g_AllocationsFail = false;
  EXPECT_EQ(g_Deleted, kLinks);
}
#endif

TEST(MwNod, ListenersAreToldInOrderAndMayLeaveMeanwhile) {
  CMwNodRef<CTestBase> sender = MwNew<CTestBase>();
  std::vector<std::string> told;
  CRecordingListener a, b, c;
  for (auto [l, name] : {std::pair{&a, "a"}, std::pair{&b, "b"}, std::pair{&c, "c"}}) {
    l->m_pTold = &told;
    l->m_Name = name;
  }
  EXPECT_EQ(sender->GetListeners(), nullptr);
  sender->AddListener(&a);
  sender->AddListener(&b);
  sender->AddListener(&c);
  sender->AddListener(&a);
  // a removes c while it is told: c is not told, a is told twice (two entries).
  a.m_pLeave = &c;
  sender->NotifyListeners(0x09002000u, 5);
  EXPECT_EQ(told, (std::vector<std::string>{"a:151003136,5,5", "b:151003136,5,5", "a:151003136,5,5"}));
  // The first equal entry goes; the list is freed with its last entry.
  a.m_pLeave = nullptr;
  sender->RemoveListener(&a);
  ASSERT_NE(sender->GetListeners(), nullptr);
  EXPECT_EQ(sender->GetListeners()->GetCount(), 2u);
  EXPECT_EQ((*sender->GetListeners())[0], &b);
  sender->RemoveListener(&b);
  sender->RemoveListener(&a);
  EXPECT_EQ(sender->GetListeners(), nullptr);
  sender->RemoveListener(&a);  // nothing left: nothing happens
}

TEST(MwNod, ARecordOfADerivedTypeIsTheClassRecord) {
  ASSERT_TRUE(BuildClassRegistry());
  EXPECT_EQ(FindClass(0x16007000u), &CTestWithRecord::s_ClassInfo);
  CMwNodRef<CMwNod> nod(CreateNode(0x16007000u));
  ASSERT_TRUE(nod);
  EXPECT_EQ(static_cast<const CTestRecord*>(nod->GetClassInfo())->GetExtra(), 7u);
}

TEST_F(Registry, UnknownChunkIdIsLogged) {
  CMwNodRef<CTestBase> nod = MwNew<CTestBase>();
  EXPECT_EQ(nod->GetChunkFlags(0x16001001), 0xFACADE01u);
  ASSERT_EQ(g_LogLines.size(), 1u);
  EXPECT_EQ(g_LogLines[0], "Unknown ChunkId: 16001001\r\n");
  // Chunks the class knows are not logged, unreadable ones included.
  CMwNodRef<CTestChunked> chunked = MwNew<CTestChunked>();
  EXPECT_EQ(chunked->GetChunkFlags(0x16005001), 0xFACADE01u);
  EXPECT_EQ(g_LogLines.size(), 1u);
}

TEST(MwNod, DefaultChunkFlagsAndDescription) {
  ASSERT_TRUE(BuildClassRegistry());
  CMwNodRef<CTestBase> nod = MwNew<CTestBase>();
  EXPECT_EQ(nod->GetChunkFlags(kMwNodClassId), 1u);
  EXPECT_EQ(nod->GetChunkFlags(0x16001001), 0xFACADE01u);
  CFastString text;
  EXPECT_TRUE(nod->GetDescription(text));
  EXPECT_EQ(std::string(text.GetData()).rfind("CTestBase(0x", 0), 0u);
}

TEST(MwNod, ChunkListRunsFromTheBaseClassDown) {
  ASSERT_TRUE(BuildClassRegistry());
  CMwNodRef<CTestChunkedChild> nod = MwNew<CTestChunkedChild>();
  std::vector<u32> ids;
  for (u32 i = 0; i < nod->GetChunkCount(); ++i) ids.push_back(nod->GetChunkId(i));
  EXPECT_EQ(ids, (std::vector<u32>{kMwNodClassId, 0x16005000, 0x16005001, 0x16005002, 0x16006003}));
  EXPECT_EQ(nod->GetChunkFlags(kMwNodClassId), 0x01u);
  EXPECT_EQ(nod->GetChunkFlags(0x16005000), 0x03u);
  EXPECT_EQ(nod->GetChunkFlags(0x16005001), kMwChunkUnreadable);
  EXPECT_EQ(nod->GetChunkFlags(0x16005002), 0x03u);
  nod->m_Frozen = true;
  EXPECT_EQ(nod->GetChunkFlags(0x16005002), 0x01u);
  EXPECT_EQ(nod->GetChunkFlags(0x16006003), 0x13u);
  EXPECT_EQ(nod->GetChunkFlags(0x16006004), kMwChunkUnreadable);
  // The base class knows nothing of its child's chunk.
  CMwNodRef<CTestChunked> base = MwNew<CTestChunked>();
  EXPECT_EQ(base->GetChunkCount(), 4u);
  EXPECT_EQ(base->GetChunkFlags(0x16006003), kMwChunkUnreadable);
}

TEST(MwNod, TwoClassesWithOneIdStopTheStart) {
  {
    CMwClassInfo twin(0x16002000u, &CMwNod::s_ClassInfo, "CTestTwin", nullptr);
    SMwFailure failure;
    EXPECT_FALSE(BuildClassRegistry(&failure));
    EXPECT_TRUE(failure.IsSet());
    const std::string text = failure.m_Detail.GetData();
    EXPECT_NE(text.find("CTestChild"), std::string::npos) << text;
    EXPECT_NE(text.find("CTestTwin"), std::string::npos) << text;
    EXPECT_NE(text.find("0x16002000"), std::string::npos) << text;
  }
  EXPECT_TRUE(BuildClassRegistry());
}

// Engines are shut down in reverse order of registration.
std::vector<u32> g_ShutdownOrder;
class CTestEngine : public CMwEngine {
 public:
  void Shutdown() override {
    g_ShutdownOrder.push_back(m_EngineId >> 24);
    CMwEngine::Shutdown();
  }
  u32 GetListCount() override { return 2; }
};

TEST(MwEngineMain, ShutsDownInReverseOrder) {
  g_ShutdownOrder.clear();
  CMwNodRef<CMwEngineMain> main = MwNew<CMwEngineMain>();
  EXPECT_EQ(CMwEngineMain::Get(), main.Get());
  for (u32 byte : {0x01u, 0x09u, 0x0Bu}) main->RegisterEngine(byte << 24, new CTestEngine);
  CMwNodRef<CTestBase> held = MwNew<CTestBase>();
  main->GetEngine(0x09)->AddToList(1, held.Get());
  EXPECT_EQ(held->GetRefCount(), 2u);
  main->Shutdown();
  EXPECT_EQ(g_ShutdownOrder, (std::vector<u32>{0x0B, 0x09, 0x01}));
  EXPECT_EQ(held->GetRefCount(), 1u);
  EXPECT_EQ(CMwEngineMain::Get(), nullptr);
}

}  // namespace
