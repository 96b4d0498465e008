#pragma once
// Root of every engine object: a reference-counted node with run-time class information.
#include "object_model/FastArray.h"
#include "object_model/FastString.h"
#include "object_model/MwFailure.h"

class CMwNod;
class CMwClassInfo;
class CClassicArchive;
class CSystemFid;
struct CMwId;

using MwFactory = CMwNod* (*)();
constexpr u32 kMwNoClass = 0xFFFFFFFFu;
constexpr u32 kMwNodClassId = 0x01001000u;

inline u32 MwClassOf(u32 id) { return id & 0xFFFFF000u; }
inline u32 MwEngineByte(u32 id) { return id >> 24; }
inline u32 MwClassNumber(u32 id) { return (id >> 12) & 0xFFFu; }

struct SMwParamInfo;  // parameter descriptor (MwParam.h)
// What a node tells its listeners: a code (the notifying class's id) and a value.
struct SMwNotify {
  u32 m_Code;
  u32 m_Value;
};
class CMwStack;       // parameter path (MwStack.h)
class CMwParamTableBuilder;
class CMwChunkTable;

class CMwClassInfo {
 public:
  CMwClassInfo(u32 classId, CMwClassInfo* parent, const char* name, MwFactory factory);
  // Records are static; one that goes leaves the chain (and a registry built with it).
  // Records are static; one that goes leaves the chain (build the registry again after it).
  virtual ~CMwClassInfo();
  CMwClassInfo(const CMwClassInfo&) = delete;
  CMwClassInfo& operator=(const CMwClassInfo&) = delete;

  u32 m_ClassId;
  CMwClassInfo* m_pParent;
  CFastArray<CMwClassInfo*> m_Children;
  const char* m_pName;
  CMwClassInfo* m_pNext;  // every record ever constructed, newest first
  MwFactory m_pFactory;   // null for abstract classes
  const SMwParamInfo* const* m_ppParams = nullptr;
  u32 m_ParamCount = 0;
  const CMwChunkTable* m_pChunks = nullptr;  // the class's own chunks; bound by BuildClassRegistry
  // No file layout is known for the class: an object file that holds one of its nodes is refused
  // naming the class (MW_CLASS_WITHOUT_FILE_LAYOUT).
  bool m_NoFileLayout = false;

  // True when id is this class's own id or an ancestor's.
  bool Inherits(u32 classId) const;
  static CMwClassInfo* GetChainHead();
};

// Engine hooks that live in higher subsystems (the chunk stream of object files), installed by
// the start-up (MwStartUp.h).
struct SMwNodArchiveHooks {
  void (*m_pArchive)(CMwNod& nod, CClassicArchive& archive) = nullptr;
  void (*m_pArchiveDefaultChunk)(CMwNod& nod, CClassicArchive& archive, u32 chunkId) = nullptr;
};
void SetMwNodArchiveHooks(const SMwNodArchiveHooks& hooks);

class CMwNod {
 public:
  static constexpr u32 kClassId = kMwNodClassId;
  using MwThis = CMwNod;
  static CMwClassInfo s_ClassInfo;
  static const CMwChunkTable s_Chunks;

  CMwNod();
  CMwNod(const CMwNod&) = delete;
  CMwNod& operator=(const CMwNod&) = delete;

  // Slots in the order of the engine's virtual table.
  virtual ~CMwNod();
  virtual const CMwClassInfo* GetClassInfo() const { return &s_ClassInfo; }
  virtual u32 GetClassId() const { return GetClassInfo()->m_ClassId; }
  virtual bool IsKindOf(u32 classId) const { return GetClassInfo()->Inherits(classId); }
  virtual CMwId* GetMwIdPtr() { return nullptr; }
  virtual void SetIdName(SStringParam name);
  virtual void OnDependencyDestroyed(CMwNod* nod);
  virtual void OnDependencyReleased(CMwNod* nod);
  // The object's own parameter operations, used for members whose access flags route the
  // operation to the object (MwParam.h dispatches); the path's position is on the member.
  // The defaults answer IdName and give 1 (not found) for any other member.
  virtual u32 GetParam(CMwStack& path, void* out);
  virtual u32 SetParam(CMwStack& path, const void* value);
  virtual u32 AddParam(CMwStack& path, const void* value);
  virtual u32 RemoveParam(CMwStack& path, const void* value);
  // Members counted across the class chain: CMwNod's IdName first, then each class's table.
  virtual u32 GetParamId(u32 index) const;
  virtual u32 GetParamCount() const;
  virtual void Archive(CClassicArchive& archive);
  // The chunk operations answer from the class chain's chunk tables (MwChunk.h).
  virtual void ArchiveChunk(CClassicArchive& archive, u32 chunkId);
  virtual u32 GetChunkFlags(u32 chunkId);
  virtual u32 GetChunkId(u32 index);
  virtual u32 GetChunkCount();
  virtual void OnArchiveLoaded() {}
  virtual bool GetDescription(CFastString& out) const;
  virtual void ArchiveHeaderChunk(CClassicArchive& archive, u32& chunkId, bool& isLight);
  virtual u32 GetHeaderChunkId(u32 index);
  virtual u32 GetHeaderChunkCount();
  // Called on each listener by NotifyListeners of sender.
  virtual void OnNotify(const SMwNotify& notify, CMwNod* sender, u32 value);

  void AddRef() { ++m_RefCount; }
  void Release();
  u32 GetRefCount() const { return m_RefCount; }

  void AddDependant(CMwNod* nod);
  void RemoveDependant(CMwNod* nod);
  const CFastBuffer<CMwNod*>* GetDependants() const { return m_pDependants; }

  // Nodes told about changes of this one; listeners hold no reference. The list is made on the
  // first listener and freed with the last.
  void AddListener(CMwNod* nod);
  // Removes the first entry equal to nod.
  void RemoveListener(CMwNod* nod);
  // OnNotify on every listener, in list order; a listener may leave the list meanwhile.
  void NotifyListeners(u32 code, u32 value);
  const CFastBuffer<CMwNod*>* GetListeners() const { return m_pListeners; }

  CSystemFid* GetFid() const { return m_pFid; }
  // Deletes a node whose last owner went; deletions that this one triggers run after it, in a
  // loop, not nested inside it.
  static void Destroy(CMwNod* nod);
  void SetFid(CSystemFid* fid) { m_pFid = fid; }

  // The node's identifier as text (empty when the class has none).
  void GetIdName(CFastString& out);

 protected:
  u32 m_RefCount = 0;
  CSystemFid* m_pFid = nullptr;
  CFastBuffer<CMwNod*>* m_pDependants = nullptr;
  CFastBuffer<CMwNod*>* m_pListeners = nullptr;

 private:
  // Link of the nodes waiting for deletion (Destroy): kept in the nodes themselves, so that a
  // deletion needs no memory, also while memory has run out and an exception unwinds.
  CMwNod* m_pNextPending = nullptr;
  // The node's own chunk (a text, read and dropped) and its empty header chunk.
  void ArchiveOwnChunk(CClassicArchive& archive);
  void ArchiveOwnHeaderChunk(CClassicArchive&, u32&, bool&) {}
};

// Declares the class record of a concrete or abstract class and its id, the one place the id is
// written; put it in the class body. Parameter and chunk ids are numbered from kClassId.
#define MW_DECLARE_CLASS(Class, classId) MW_DECLARE_CLASS_RECORD(Class, classId, CMwClassInfo)
// The same for a class whose record is of a type derived from CMwClassInfo.
#define MW_DECLARE_CLASS_RECORD(Class, classId, Record)                             \
 public:                                                                             \
  static constexpr u32 kClassId = classId;                                           \
  using MwThis = Class;                                                              \
  static Record s_ClassInfo;                                                         \
  const CMwClassInfo* GetClassInfo() const override { return &s_ClassInfo; }         \
  /* Fills the class's parameter table (MW_PARAMS_BEGIN in the class's .cpp). */     \
  static void MwBuildParams(CMwParamTableBuilder& builder);                          \
  /* The class's chunk table (MW_CHUNKS_BEGIN in the class's .cpp), when it has one. */ \
  [[maybe_unused]] static const CMwChunkTable s_Chunks;                              \
                                                                                     \
 private:

// Defines the record in the .cpp that defines the class; the record registers itself.
#define MW_IMPLEMENT_CLASS(Class, Parent) \
  CMwClassInfo Class::s_ClassInfo(Class::kClassId, &Parent::s_ClassInfo, #Class, []() -> CMwNod* { return new Class; })
#define MW_IMPLEMENT_CLASS_RECORD(Class, Parent, Record) \
  Record Class::s_ClassInfo(Class::kClassId, &Parent::s_ClassInfo, #Class, []() -> CMwNod* { return new Class; })
// Marks a class, after its MW_IMPLEMENT_CLASS, as one whose file layout is not known.
#define MW_CLASS_WITHOUT_FILE_LAYOUT(Class) \
  [[maybe_unused]] static const bool s_MwNoLayout_##Class = (Class::s_ClassInfo.m_NoFileLayout = true)
#define MW_IMPLEMENT_ABSTRACT_CLASS(Class, Parent) \
  CMwClassInfo Class::s_ClassInfo(Class::kClassId, &Parent::s_ClassInfo, #Class, nullptr)

// Registry (built once at start-up from the chain of records). False when two classes share an
// id or a chunk table is inconsistent; failure then names the classes.
bool BuildClassRegistry(SMwFailure* failure = nullptr);
CMwClassInfo* FindClass(u32 classId);
// The record of exactly classId from the built registry: no retired-id mapping, no log line.
CMwClassInfo* FindRegisteredClass(u32 classId);
CMwNod* CreateNode(u32 classId);
bool IsKindOf(u32 classIdA, u32 classIdB);
s32 FindFirstAncestor(const CMwClassInfo* info, const u32* ids, u32 count);
const char* GetEngineName(u32 engineByte);  // null when the byte has no name
// Slots of an engine's class array in the registry (0 when the engine has no classes).
u32 GetEngineClassSlotCount(u32 engineByte);
