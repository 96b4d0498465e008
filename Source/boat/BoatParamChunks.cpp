// The chunks of CBoatParam: the current ones and the layouts older versions wrote.
#include <vector>

#include "boat/BoatParam.h"
#include "boat/BoatSail.h"
#include "boat/BoatTeam.h"
#include "boat/Func.h"
#include "boat/MotionWindBlocker.h"
#include "boat/SceneToyStem.h"
#include "object_files/ClassicArchive.h"
#include "object_files/MwRefBuffer.h"
#include "object_model/MwChunk.h"
#include "resources/PlugNodSlot.h"

// kMwChunkReadOnly entries are older layouts that can be loaded but are never written; the
// kMwChunkSaved entries together make up the current layout. Every handler reads and writes the
// same values in the same order, so changing one changes the file format.
MW_CHUNKS_BEGIN(CBoatParam)
  MW_CHUNK(0x000, kMwChunkReadOnly, ArchiveLegacy0),
  MW_CHUNK(0x001, kMwChunkReadOnly, ArchiveLegacy1),
  MW_CHUNK(0x002, kMwChunkReadOnly, ArchiveLegacy2),
  MW_CHUNK(0x003, kMwChunkReadOnly, ArchiveLegacy3),
  MW_CHUNK(0x004, kMwChunkReadOnly, ArchiveLegacy4),
  MW_CHUNK(0x005, kMwChunkReadOnly, ArchiveLegacy5),
  MW_CHUNK(0x006, kMwChunkSaved, ArchiveCollisionSound),
  MW_CHUNK(0x007, kMwChunkReadOnly, ArchiveLegacy7),
  MW_CHUNK(0x008, kMwChunkReadOnly, ArchiveLegacy8),
  MW_CHUNK(0x009, kMwChunkReadOnly, ArchiveHeelFile),
  MW_CHUNK(0x00A, kMwChunkSaved, ArchiveSeaPhysics),
  MW_CHUNK(0x00B, kMwChunkSaved, ArchiveBSCoefFromHeel),
  MW_CHUNK(0x00C, kMwChunkSaved, ArchiveSails),
  MW_CHUNK(0x00D, kMwChunkSaved, ArchiveOldHeelCoef),
  MW_CHUNK(0x00E, kMwChunkSaved, ArchiveNewSailPhysics),
  MW_CHUNK(0x00F, kMwChunkReadOnly, ArchiveDroppedRef),
  MW_CHUNK(0x010, kMwChunkSaved, ArchiveWindShadow),
  MW_CHUNK(0x011, kMwChunkSaved, ArchiveStemWaves),
  MW_CHUNK(0x012, kMwChunkSaved, ArchiveCrew),
  MW_CHUNK(0x013, kMwChunkSaved, ArchiveHull),
  MW_CHUNK(0x014, kMwChunkSaved, ArchiveTeamDesc),
  MW_CHUNK(0x015, kMwChunkSaved, ArchiveHeelMax),
  MW_CHUNK(0x016, kMwChunkSaved, ArchiveDecelerationCurves),
  MW_CHUNK(0x017, kMwChunkSaved, ArchiveDecelerationCurvesBearAway),
  MW_CHUNK(0x018, kMwChunkSaved, ArchiveWindIndicatorDistance),
  MW_CHUNK(0x019, kMwChunkSaved, ArchiveCamera),
  MW_CHUNK(0x01A, kMwChunkSaved | kMwChunkSkippable, ArchiveWindIndicatorSize),
MW_CHUNKS_END;

namespace {

// Reads or writes three consecutive reals starting at x, so it relies on x, y and z lying next to
// each other in SMwVec3.
void ArchiveVec3(CClassicArchive& archive, SMwVec3& v) { archive.ReadWriteReal(&v.x, 3); }

// Reals that the current layouts write as zero and never read back.
void ArchiveZeros(CClassicArchive& archive, u32 count) {
  // Each pass uses a fresh local: loading reads the value into it and discards it, saving writes
  // 0.
  for (u32 i = 0; i < count; ++i) {
    f32 zero = 0.f;
    archive.ReadWriteReal(zero);
  }
}

// One step of an older layout.
struct SLegacyStep {
  // kReal and kVec3 fill a member; kDrop skips m_Count reals; kDropBool skips one bool; kBoatType
  // reads the checked type; kHalfWidth reads half the boat width.
  enum EKind { kReal, kDrop, kDropBool, kBoatType, kHalfWidth, kVec3 };
  EKind m_Kind;
  // Only the pointer matching m_Kind is set; the other stays null.
  f32 CBoatParam::*m_pReal = nullptr;
  SMwVec3 CBoatParam::*m_pVec = nullptr;
  // Number of reals for kDrop; the other kinds ignore it.
  u32 m_Count = 1;
};
using SLegacyLayout = std::vector<SLegacyStep>;

// Builders for a step that reads one real, one vector, count dropped reals, or a step that needs
// only its kind.
SLegacyStep R(f32 CBoatParam::*real) { return {SLegacyStep::kReal, real, nullptr, 1}; }
SLegacyStep V(SMwVec3 CBoatParam::*vec) { return {SLegacyStep::kVec3, nullptr, vec, 1}; }
SLegacyStep D(u32 count) { return {SLegacyStep::kDrop, nullptr, nullptr, count}; }
SLegacyStep Step(SLegacyStep::EKind kind) { return {kind, nullptr, nullptr, 1}; }

using P = CBoatParam;

// The hull values from the half width on, shared by the older layouts; wreckDrops is the number
// of dropped reals after OldWreckAngle, heelInertia whether HeelInertia follows HeelSpeed.
SLegacyLayout HullTail(u32 wreckDrops, bool heelInertia) {
  // Starts with two dropped reals, the half width and nine hull reals up to HeelSpeed: twelve
  // reals before the optional HeelInertia.
  SLegacyLayout steps = {D(2), Step(SLegacyStep::kHalfWidth), R(&P::m_LegacyCoef), R(&P::m_OldAccelerationConstant),
                         R(&P::m_DecelerationConstant), R(&P::m_RollCoef), R(&P::m_Surf), R(&P::m_PitchSpeed),
                         R(&P::m_Floating), R(&P::m_ExtraHullHeightDelta), R(&P::m_HeelSpeed)};
  // HeelInertia sits right after HeelSpeed in the layouts that have it.
  if (heelInertia) steps.push_back(R(&P::m_HeelInertia));
  // Eighteen more reals; HullTail(2, false) covers 30 reals in all, HullTail(2, true) 31 and
  // HullTail(7, true) 36.
  const SLegacyLayout rest = {R(&P::m_OldHeelLuff), D(1), R(&P::m_TillerInertia), R(&P::m_PitchInertia),
                              R(&P::m_WaterLineHeightDelta), R(&P::m_RotationRadius), D(4), R(&P::m_OldWreckAngle),
                              D(wreckDrops), R(&P::m_HeelOscillationSpeed), R(&P::m_PitchOscillationSpeed),
                              V(&P::m_WindIndicatorDistance)};
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

// A dropped bool, the boat type, 8 dropped reals, CameraInsideE, dropsAfterCamera dropped reals
// and the two oscillations, then the hull tail with two drops after OldWreckAngle and no
// HeelInertia.
SLegacyLayout FirstLayout(u32 dropsAfterCamera) {
  SLegacyLayout steps = {Step(SLegacyStep::kDropBool), Step(SLegacyStep::kBoatType), D(8), V(&P::m_CameraInsideE),
                         D(dropsAfterCamera), R(&P::m_HeelOscillation), R(&P::m_PitchOscillation)};
  const SLegacyLayout tail = HullTail(2, false);
  steps.insert(steps.end(), tail.begin(), tail.end());
  return steps;
}

// Same start as FirstLayout without the 8 dropped reals, CameraInsideE and the reals after it.
SLegacyLayout LaterLayout(u32 wreckDrops, bool heelInertia) {
  SLegacyLayout steps = {Step(SLegacyStep::kDropBool), Step(SLegacyStep::kBoatType), R(&P::m_HeelOscillation),
                         R(&P::m_PitchOscillation)};
  const SLegacyLayout tail = HullTail(wreckDrops, heelInertia);
  steps.insert(steps.end(), tail.begin(), tail.end());
  return steps;
}

// A BoatType read from a file: a value outside the enumeration is damage.
void ArchiveBoatType(CClassicArchive& archive, u32& boatType) {
  // The range check applies only to loading; saving writes the member as it stands.
  archive.ReadWriteNat32(boatType);
  // With kBoatTypeCount 3, a stored 3 or above aborts the load instead of leaving an unknown type
  // for MakeDefaultHeelCurve.
  if (!archive.IsSaving() && boatType >= CBoatParam::kBoatTypeCount)
    throw CClassicArchiveDamaged("BoatParam: BoatType out of range");
}

void ReadLegacy(CClassicArchive& archive, CBoatParam& param, const SLegacyLayout& steps) {
  // Steps run strictly in order and each consumes exactly its own values, so the list must match
  // the stored order one for one.
  for (const SLegacyStep& step : steps) {
    switch (step.m_Kind) {
      case SLegacyStep::kReal: archive.ReadWriteReal(param.*step.m_pReal); break;
      case SLegacyStep::kVec3: ArchiveVec3(archive, param.*step.m_pVec); break;
      case SLegacyStep::kDrop: ArchiveZeros(archive, step.m_Count); break;
      case SLegacyStep::kDropBool: {
        bool dropped = false;
        archive.ReadWriteBool(dropped);
        break;
      }
      case SLegacyStep::kBoatType: ArchiveBoatType(archive, param.m_BoatType); break;
      case SLegacyStep::kHalfWidth: {
        f32 half = 0.f;
        archive.ReadWriteReal(half);
        // The older layouts hold half the width: a stored 5 gives m_BoatWidth 10.
        param.m_BoatWidth = half * 2.f;
        break;
      }
    }
  }
}

}  // namespace

// ---- Older layouts (read only) ----

void CBoatParam::ArchiveLegacy0(CClassicArchive& archive) { ReadLegacy(archive, *this, FirstLayout(1)); }
// Differs from chunk 0x000 only in two dropped reals after CameraInsideE instead of one.
void CBoatParam::ArchiveLegacy1(CClassicArchive& archive) { ReadLegacy(archive, *this, FirstLayout(2)); }
// Chunks 0x002 and 0x003 hold only reals that are no longer used: 2 and 4 of them.
void CBoatParam::ArchiveLegacy2(CClassicArchive& archive) { ArchiveZeros(archive, 2); }
void CBoatParam::ArchiveLegacy3(CClassicArchive& archive) { ArchiveZeros(archive, 4); }
void CBoatParam::ArchiveLegacy4(CClassicArchive& archive) {
  // The camera block of ArchiveCamera without CameraInsideE_Amplifior: 8 dropped reals, two
  // vectors, 2 dropped reals.
  ReadLegacy(archive, *this, {D(8), V(&P::m_CameraInsideE), V(&P::m_CameraInsideB), D(2)});
}
// Chunk 0x007 differs by HeelInertia after HeelSpeed; chunk 0x008 also drops seven reals after
// OldWreckAngle instead of two.
void CBoatParam::ArchiveLegacy5(CClassicArchive& archive) { ReadLegacy(archive, *this, LaterLayout(2, false)); }
void CBoatParam::ArchiveLegacy7(CClassicArchive& archive) { ReadLegacy(archive, *this, LaterLayout(2, true)); }
void CBoatParam::ArchiveLegacy8(CClassicArchive& archive) { ReadLegacy(archive, *this, LaterLayout(7, true)); }

void CBoatParam::ArchiveHeelFile(CClassicArchive& archive) {
  CMwNod* read = nullptr;
  archive.ReadWriteNodRef(read);
  // Kept until OnArchiveLoaded turns it into the heel coefficient curve.
  SetHeelFile(read);
}

void CBoatParam::ArchiveDroppedRef(CClassicArchive& archive) {
  CMwNod* read = nullptr;
  archive.ReadWriteNodRef(read);
  // The reference read goes into a local CMwNodRef that lets it go when the function returns; the
  // boat keeps nothing from chunk 0x00F.
  CMwNodRef<CMwNod> release(read);
}

// ---- Current layout ----

void CBoatParam::ArchiveCollisionSound(CClassicArchive& archive) {
  archive.ReadWriteReal(m_CollisionSoundBoatSpeedDeltaThreshold);
}

// Order is fixed by the file: the bool, then six reals ending with FloatingDeltaY.
void CBoatParam::ArchiveSeaPhysics(CClassicArchive& archive) {
  archive.ReadWriteBool(m_IsNewSeaPhysics);
  archive.ReadWriteReal(m_LateralForceFromLateralSpeedSq);
  archive.ReadWriteReal(m_FloatingForceFromImmersionNormed);
  archive.ReadWriteReal(m_FloatingForceFromImmersionNormedSq);
  archive.ReadWriteReal(m_FloatingForceFullImmersionDist);
  archive.ReadWriteReal(m_Gravity);
  archive.ReadWriteReal(m_FloatingDeltaY);
}

void CBoatParam::ArchiveBSCoefFromHeel(CClassicArchive& archive) {
  // The message is the failure text for a stored node of another class.
  archive.ReadWriteNodRefSlot(m_pBSCoefFromHeelCurve, "BoatParam: BSCoefFromHeelCurve is not a CFuncKeysReal");
}

void CBoatParam::ArchiveSails(CClassicArchive& archive) {
  archive.ReadWriteNodRefBuffer(m_Sails);
  // Sails read from the file need their back pointer set; saving leaves the list as it is.
  if (!archive.IsSaving())
    for (CBoatSail* sail : m_Sails)
      if (sail) sail->m_pParam = this;
}

void CBoatParam::ArchiveOldHeelCoef(CClassicArchive& archive) {
  // Declared as a path mesh by older versions; a heel table gives a keyed curve.
  if (!archive.IsSaving()) {
    CMwNod* read = nullptr;
    archive.ReadWriteNodRef(read);
    // A null reference passes; any class other than a keyed curve or a path mesh aborts the load.
    if (read && !read->IsKindOf(CFuncKeysReal::kClassId) && !read->IsKindOf(CFuncPathMesh::kClassId))
      throw CClassicArchiveDamaged("BoatParam: OldHeelCoefCurve is neither a CFuncKeysReal nor a CFuncPathMesh");
    SetOldHeelCoefCurve(read);
    return;
  }
  // The member is copied to a local, so writing cannot alter the slot.
  CMwNod* written = m_pOldHeelCoefCurve;
  archive.ReadWriteNodRef(written);
}

void CBoatParam::ArchiveNewSailPhysics(CClassicArchive& archive) { archive.ReadWriteBool(m_IsNewSailPhysics); }

void CBoatParam::ArchiveWindShadow(CClassicArchive& archive) {
  archive.ReadWriteNodRefSlot(m_pWindShadow, "BoatParam: WindShadow is not a CMotionWindBlocker");
}

void CBoatParam::ArchiveStemWaves(CClassicArchive& archive) { archive.ReadWriteNodRefBuffer(m_StemWaves); }

void CBoatParam::ArchiveCrew(CClassicArchive& archive) {
  // The three counted crew references come first, in this order, then the file reference and the
  // identifier.
  archive.ReadWriteNodRefSlot(m_pOldTeamManagerModel,
                              "BoatParam: OldTeamManagerModel is not a CMotionTeamManager");
  archive.ReadWriteNodRefSlot(m_pOldFuncPathMesh, "BoatParam: OldFuncPathMesh is not a CFuncPathMesh");
  archive.ReadWriteNodRefSlot(m_pOldAnimList, "BoatParam: OldAnimList is not a CMwRefBuffer");
  // The team mate model is a file of the tree, archived by ReadWriteFidRef and not counted, which
  // is why the destructor leaves it alone.
  archive.ReadWriteFidRef(m_pTeamMateModelFid);
  archive.ReadWriteMwId(m_TeamMateTreeToFollowId);
}

void CBoatParam::ArchiveHull(CClassicArchive& archive) {
  // BoatType and 22 reals (92 bytes): the list of values is what the game reads, whatever
  // total older notes give for this chunk.
  ArchiveBoatType(archive, m_BoatType);
  // The full width, where the older layouts store half of it.
  archive.ReadWriteReal(m_BoatWidth);
  archive.ReadWriteReal(m_ExtraHullHeightDelta);
  archive.ReadWriteReal(m_TillerInertia);
  // The fifth value of the chunk, between TillerInertia and DecelerationConstant, is written as
  // zero and ignored on reading.
  ArchiveZeros(archive, 1);
  archive.ReadWriteReal(m_DecelerationConstant);
  archive.ReadWriteReal(m_DecelerationDynamic);
  archive.ReadWriteReal(m_RotationRadius);
  archive.ReadWriteReal(m_Surf);
  archive.ReadWriteReal(m_Floating);
  archive.ReadWriteReal(m_WaterLineHeightDelta);
  archive.ReadWriteReal(m_RollCoef);
  archive.ReadWriteReal(m_PitchSpeed);
  archive.ReadWriteReal(m_PitchInertia);
  archive.ReadWriteReal(m_PitchOscillation);
  archive.ReadWriteReal(m_PitchOscillationSpeed);
  archive.ReadWriteReal(m_HeelSpeed);
  archive.ReadWriteReal(m_HeelInertia);
  archive.ReadWriteReal(m_HeelOscillation);
  archive.ReadWriteReal(m_HeelOscillationSpeed);
  archive.ReadWriteReal(m_OldHeelLuff);
  archive.ReadWriteReal(m_LegacyCoef);
  archive.ReadWriteReal(m_OldAccelerationConstant);
}

void CBoatParam::ArchiveTeamDesc(CClassicArchive& archive) {
  archive.ReadWriteNodRefSlot(m_pTeamDesc, "BoatParam: TeamDesc is not a CBoatTeamDesc");
}

// Chunk 0x015 holds just HeelMax.
void CBoatParam::ArchiveHeelMax(CClassicArchive& archive) { archive.ReadWriteReal(m_HeelMax); }

void CBoatParam::ArchiveDecelerationCurves(CClassicArchive& archive) {
  archive.ReadWriteNodRefSlot(m_pDecelerationFromTillerCurves,
                              "BoatParam: DecelerationFromTillerCurves is not a CFuncCurvesReal");
}

void CBoatParam::ArchiveDecelerationCurvesBearAway(CClassicArchive& archive) {
  archive.ReadWriteNodRefSlot(m_pDecelerationFromTillerCurvesBearAway,
                              "BoatParam: DecelerationFromTillerCurvesBearAway is not a CFuncCurvesReal");
}

void CBoatParam::ArchiveWindIndicatorDistance(CClassicArchive& archive) { ArchiveVec3(archive, m_WindIndicatorDistance); }

// 19 reals in all: 8 zeros, the inside cameras E and B, the amplifier, then 2 zeros.
void CBoatParam::ArchiveCamera(CClassicArchive& archive) {
  ArchiveZeros(archive, 8);
  ArchiveVec3(archive, m_CameraInsideE);
  ArchiveVec3(archive, m_CameraInsideB);
  ArchiveVec3(archive, m_CameraInsideE_Amplifior);
  ArchiveZeros(archive, 2);
}

// The last chunk of the table and the only one also flagged kMwChunkSkippable.
void CBoatParam::ArchiveWindIndicatorSize(CClassicArchive& archive) { archive.ReadWriteReal(m_WindIndicatorSize); }
