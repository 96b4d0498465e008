/*
 * Describes a boat sail: its type, the curve families that drive speed, heel, luff, sheeting and
 * boom, its manoeuvres, and the identifiers of its sail, flat sail and boom trees. These are
 * exposed through a parameter table and stored in a numbered chunk stream whose older chunks are
 * only read. A speed polar set by chunk, by whole-member parameter or from a legacy text polar in
 * OnArchiveLoaded goes through SetVppCurves, which rebuilds the per-wind-speed table of best
 * upwind and downwind angles. CheckSail validates a loaded sail and trims its polar. At run time,
 * ImportSail binds a CBoatSailState to a boat solid: it finds the named trees, installs a private
 * copy of the sail visual with reordered triangles and picks a clew vertex.
 */
#include "boat/BoatSail.h"


#include <cmath>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "boat/Func.h"
#include "boat/HeelTable.h"
#include "boat/Manoeuvre.h"
#include "object_files/ClassicArchive.h"
#include "streams/ClassicBuffer.h"
#include "object_model/FormatParams.h"
#include "object_model/MwChunk.h"
#include "object_model/MwLog.h"
#include "object_model/MwParam.h"
#include "object_model/StringConvert.h"
#include "resources/PlugNodSlot.h"
#include "resources/PlugSolid.h"
#include "resources/PlugTree.h"
#include "resources/PlugVisual.h"
#include "text/ClassicI18n.h"

MW_IMPLEMENT_CLASS(CBoatSail, CMwNod);
MW_IMPLEMENT_CLASS(CBoatSailState, CMwNod);

namespace {

// Single-precision pi: an artist's 180 degrees read from XML stays a key of the speed polar.
constexpr f32 kPi = 3.1415927f;
// Pi/180 in single precision, so one step of the VMG scans below is one degree.
constexpr f32 kOneDegree = 0.017453292f;
// Factor applied to every speed read from a text polar, both wind speeds and boat speeds.
constexpr f32 kKnot = 0.51444f;


CFastStringInt Wide(const char* text) {
  CFastStringInt out;
  FromUtf8(out, SStringParam(text));
  return out;
}

CFastStringInt IdName(const CMwId& id) {
  CFastStringInt out;
  id.ToStringInt(out);
  return out;
}

// Formats the number with FromNatFormatted, then widens the text for use in messages.
CFastStringInt Decimal(u32 value) {
  CFastString text;
  text.FromNatFormatted(value);
  return Wide(text.c_str());
}

// The message becomes the failure's and goes to the log as an error line.
void Report(SMwFailure& failure, const CFastStringInt& message) {
  failure.m_Message = message;
  CFastString utf8;
  ToUtf8(utf8, message, false);
  CFastString line("[Error] ");
  line.Append(utf8);
  LogText(line);
}

// An unassigned identifier stays unassigned rather than becoming the bare suffix; for example,
// "Boom" with "Low" gives "BoomLow".
CMwId Suffixed(const CMwId& id, const char* suffix) {
  if (id.IsUnassigned()) return CMwId();
  CFastString name = id.GetString();
  name.Append(suffix);
  return CMwId::FromName(name);
}

// An archive that hands node references through as pointers, for copies made in memory: the
// copy shares the sub-nodes of its source.
class CCopyArchive : public CClassicArchive {
 public:
  using CClassicArchive::ReadWriteNodRef;
  // When saving, each reference is recorded in the order it is written. When loading, the same
  // pointers are handed back in that order, so both passes must visit references identically.
  void ReadWriteNodRef(CMwNod*& nod) override {
    if (IsSaving()) {
      m_Refs.push_back(nod);
      return;
    }
    // The throw is caught by CloneNod, which then returns an empty reference.
    if (m_Next >= m_Refs.size()) throw CClassicArchiveDamaged("copy reads more references than it wrote");
    nod = m_Refs[m_Next++];
  }

 private:
  std::vector<CMwNod*> m_Refs;
  size_t m_Next = 0;
};

// A copy of a node made by writing its chunks into memory and reading them into a new node of
// its class; empty when the node cannot be read back.
template <typename T>
CMwNodRef<T> CloneNod(T& source) {
  CCopyArchive archive;
  auto* buffer = new CClassicBufferMemory;
  buffer->m_Mode = CClassicBuffer::EMode_ReadWrite;
  archive.SetBuffer(buffer);
  archive.SetChunkSetR(true);
  archive.SetSaving(true);
  // Created by the source's own class id so the copy has the source's concrete class; creation
  // happens before any writing, so a class that cannot be created costs no serialisation.
  CMwNodRef<T> copy = MwCreate<T>(source.GetClassId());
  if (!copy) return {};
  try {
    // Both passes run through the same archive object, so the recorded references are still there
    // when reading back.
    archive.ReadWriteChunkStream(source);
    // Rewinds the memory buffer so the read pass starts at the first byte written.
    buffer->SetPosition(0);
    archive.FreeMwIdState();  // reading starts its own identifier table
    archive.SetSaving(false);
    archive.ReadWriteChunkStream(*copy);
  } catch (const CClassicArchiveDamaged&) {
    // Damaged data or a buffer failure during either pass yields an empty copy, never a half-read
    // one.
    return {};
  } catch (const CClassicBufferException&) {
    return {};
  }
  return copy;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Description

MW_PARAMS_BEGIN(CBoatSail)
  MW_PARAM_ENUM(SailType, m_SailType, kMwParamRW | kMwParamSetByObject, kMwParamXml, "MainSail", "Genoa", "Spi",
                "Code0", "StaySail", "SpiAsym", "None")
  MW_PARAM_NOD(VppCurves, m_pVppCurves, CFuncCurvesReal::kClassId, kMwParamRW | kMwParamSetByObject, kMwParamXml)
  MW_PARAM_NOD(BSCoefCurves, m_pBSCoefCurves, CFuncCurves2Real::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(OptimalSailAngleCurves, m_pOptimalSailAngleCurves, CFuncCurvesReal::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM_NODS(OptimalSailAngleCurvesArray, m_OptimalSailAngleCurvesArray, ClassBuffer, "OptimalSailAngleCurve",
                CFuncCurvesReal::kClassId, kMwParamListRW, kMwParamXml)
  MW_PARAM_NOD(HeelAngleCurves, m_pHeelAngleCurves, CFuncCurvesReal::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(HeelAngleCoefCurves, m_pHeelAngleCoefCurves, CFuncCurves2Real::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(LuffAngleSpeedCurves, m_pLuffAngleSpeedCurves, CFuncCurvesReal::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(RevolveAngleSpeedCurves, m_pRevolveAngleSpeedCurves, CFuncCurvesReal::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(AccelerationCurves, m_pAccelerationCurves, CFuncCurvesReal::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(ShiverAngleCurve, m_pShiverAngleCurve, CFuncKeysReal::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(BoomAngleCurves, m_pBoomAngleCurves, CFuncCurvesReal::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(SheetAngleMaxCurve, m_pSheetAngleMaxCurve, CFuncKeysReal::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM(SheetAngleMin, m_SheetAngleMin, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SheetAngleMax, m_SheetAngleMax, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SailSpeedCoefSheet, m_SailSpeedCoefSheet, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SailSpeedCoefEaseOut, m_SailSpeedCoefEaseOut, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(AutomaticSheetTargetSpeed, m_AutomaticSheetTargetSpeed, Real, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(ManoeuvreHaulUp, m_pManoeuvreHaulUp, CManoeuvre::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(ManoeuvreHaulDown, m_pManoeuvreHaulDown, CManoeuvre::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(ManoeuvrePrepareHaulUp, m_pManoeuvrePrepareHaulUp, CManoeuvre::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(ManoeuvrePrepareHaulDown, m_pManoeuvrePrepareHaulDown, CManoeuvre::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM(BulgeIntens, m_BulgeIntens, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(BulgeSpeed, m_BulgeSpeed, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(BoomSpeed, m_BoomSpeed, Real, kMwParamRW, kMwParamXml)
  MW_PARAM_COMPUTED(SailId, String, kMwParamObjRW, kMwParamXml)
  MW_PARAM_COMPUTED(SailFlatId, String, kMwParamObjRW, kMwParamXml)
  MW_PARAM_COMPUTED(BoomId, String, kMwParamObjRW, kMwParamXml)
  MW_PARAM(IsReefingGear, m_IsReefingGear, Bool, kMwParamRW, kMwParamXml)
  MW_PARAM(VisualHaulDelta, m_VisualHaulDelta, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(VisualShiverAmplitude, m_VisualShiverAmplitude, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(VisualShiverSpeedCoef, m_VisualShiverSpeedCoef, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(VisualShiverSpeedMax, m_VisualShiverSpeedMax, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(ShiverWindFree, m_ShiverWindFree, Bool, kMwParamRW, kMwParamXml)
  MW_PARAM(OldLuffBlockadeWindAngle, m_OldLuffBlockadeWindAngle, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(OldLuffBlockadeBsSlowDown, m_OldLuffBlockadeBsSlowDown, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(OldLuffLimitWindAngle, m_OldLuffLimitWindAngle, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(OldLuffLimitBsSlowDown, m_OldLuffLimitBsSlowDown, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(OldHeelCoef, m_OldHeelCoef, Real, kMwParamRW, kMwParamNoEdit)
MW_PARAMS_END(CBoatSail)

namespace {
// These values must match the members' positions in the parameter list above: SailType is entry 0,
// VppCurves is entry 1, and SailId, SailFlatId and BoomId are entries 25 to 27. Inserting a
// parameter before any of them shifts the positions, so this enum must be updated with it.
enum ESailParam : s32 { kParamSailType = 0, kParamVppCurves = 1, kParamSailId = 25, kParamSailFlatId, kParamBoomId };
}  // namespace

MW_CHUNKS_BEGIN(CBoatSail)
  MW_CHUNK(0x000, kMwChunkReadOnly, ArchiveOld000),
  MW_CHUNK(0x001, kMwChunkReadOnly, ArchiveOld001),
  MW_CHUNK(0x002, kMwChunkReadOnly, ArchiveOld002),
  MW_CHUNK(0x003, kMwChunkReadOnly, ArchiveOld003),
  MW_CHUNK(0x004, kMwChunkReadOnly, ArchiveOld004),
  MW_CHUNK(0x005, kMwChunkReadOnly, ArchiveOld005),
  MW_CHUNK(0x006, kMwChunkReadOnly, ArchiveOld006),
  MW_CHUNK(0x007, kMwChunkSaved, ArchiveHeelAngle),
  MW_CHUNK(0x008, kMwChunkSaved, ArchiveVpp),
  MW_CHUNK(0x009, kMwChunkSaved, ArchiveOptimalSailAngle),
  MW_CHUNK(0x00A, kMwChunkSaved, ArchiveManoeuvres),
  MW_CHUNK(0x00B, kMwChunkReadOnly, ArchiveOld00B),
  MW_CHUNK(0x00C, kMwChunkSaved, ArchiveLuffAngleSpeed),
  MW_CHUNK(0x00D, kMwChunkReadOnly, ArchiveOld00D),
  MW_CHUNK(0x00E, kMwChunkSaved, ArchiveAcceleration),
  MW_CHUNK(0x00F, kMwChunkReadOnly, ArchiveOld00F),
  MW_CHUNK(0x010, kMwChunkReadOnly, ArchiveOld010),
  MW_CHUNK(0x011, kMwChunkSaved, ArchiveShiverAngle),
  MW_CHUNK(0x012, kMwChunkSaved, ArchiveOptimalSailAngleArray),
  MW_CHUNK(0x013, kMwChunkReadOnly, ArchiveOld013),
  MW_CHUNK(0x014, kMwChunkReadOnly, ArchiveOld014),
  MW_CHUNK(0x015, kMwChunkReadOnly, ArchiveOld015),
  MW_CHUNK(0x016, kMwChunkSaved, ArchiveBulge),
  MW_CHUNK(0x017, kMwChunkSaved, ArchiveRevolveAngleSpeed),
  MW_CHUNK(0x018, kMwChunkSaved, ArchiveIdentity),
  MW_CHUNK(0x019, kMwChunkReadOnly, ArchiveOld019),
  MW_CHUNK(0x01A, kMwChunkSaved, ArchiveSheetAngleMax),
  MW_CHUNK(0x01B, kMwChunkSaved, ArchiveBSCoef),
  MW_CHUNK(0x01C, kMwChunkSaved, ArchiveHeelAngleCoef),
  MW_CHUNK(0x01D, kMwChunkSaved, ArchiveBoom),
  MW_CHUNK(0x01E, kMwChunkSaved, ArchiveShiver),
  MW_CHUNK(0x01F, kMwChunkSaved, ArchiveSheet),
MW_CHUNKS_END;

// Fills all six manoeuvre slots with fresh nodes, so none is null after construction; the two
// extra ones appear in neither the parameter table nor the chunks.
CBoatSail::CBoatSail() {
  CManoeuvre** all[] = {&m_pManoeuvreHaulUp,        &m_pManoeuvreHaulDown,   &m_pManoeuvrePrepareHaulUp,
                        &m_pManoeuvrePrepareHaulDown, &m_pExtraManoeuvres[0], &m_pExtraManoeuvres[1]};
  for (CManoeuvre** slot : all) MwSetSlot(*slot, MwNew<CManoeuvre>().Get());
}

// Releases every node slot the sail holds, including the legacy polar file if OnArchiveLoaded has
// not already dropped it.
CBoatSail::~CBoatSail() {
  MwClearSlot(m_pVppCurves);
  MwClearSlot(m_pBSCoefCurves);
  MwClearSlot(m_pOptimalSailAngleCurves);
  MwClearSlots(m_OptimalSailAngleCurvesArray);
  MwClearSlot(m_pHeelAngleCurves);
  MwClearSlot(m_pHeelAngleCoefCurves);
  MwClearSlot(m_pLuffAngleSpeedCurves);
  MwClearSlot(m_pRevolveAngleSpeedCurves);
  MwClearSlot(m_pAccelerationCurves);
  MwClearSlot(m_pShiverAngleCurve);
  MwClearSlot(m_pBoomAngleCurves);
  MwClearSlot(m_pSheetAngleMaxCurve);
  MwClearSlot(m_pManoeuvreHaulUp);
  MwClearSlot(m_pManoeuvreHaulDown);
  MwClearSlot(m_pManoeuvrePrepareHaulUp);
  MwClearSlot(m_pManoeuvrePrepareHaulDown);
  MwClearSlot(m_pExtraManoeuvres[0]);
  MwClearSlot(m_pExtraManoeuvres[1]);
  MwClearSlot(m_pVppFile);
}

CFastStringInt CBoatSail::GetSailName() const { return IdName(m_SailId); }

// The low boom identifier is always derived from the boom identifier, so ImportSail looks for both
// trees whenever a boom is named.
void CBoatSail::SetBoomId(const CMwId& id) {
  m_BoomId = id;
  m_BoomLowId = Suffixed(id, "Low");
}

void CBoatSail::SetVppFile(CMwNod* file) { MwSetSlot(m_pVppFile, file); }

// Every change of the polar must rebuild the VMG table, so the slot is not set directly anywhere
// that keeps the table in step.
void CBoatSail::SetVppCurves(CFuncCurvesReal* curves) {
  MwSetSlot(m_pVppCurves, curves);
  UpdateVmgTable();
}

// For each wind-speed curve, scans the wind angle in one-degree steps. From 0 to pi/2 it keeps the
// angle with the largest speed times cos(angle), the best velocity toward the wind. From pi/2 to
// pi it keeps the largest speed times minus cos(angle), the best velocity away from it. For
// example, 6 at 60 degrees gives 6 × 0.5 = 3. A null polar gives an empty table.
void CBoatSail::UpdateVmgTable() {
  const u32 count = m_pVppCurves ? m_pVppCurves->GetCount() : 0;
  m_VmgTable.SetCount(0);
  m_VmgTable.SetCount(count);
  for (u32 k = 0; k < count; ++k) {
    const CFuncKeysReal* curve = m_pVppCurves->GetCurve(k);
    SVmgRecord& record = m_VmgTable[k];
    if (!curve) continue;  // CheckSail refuses such a polar; the record stays zero until then
    for (f32 a = 0.f; a < kPi / 2; a += kOneDegree) {
      const f32 value = curve->Evaluate(a) * std::cos(a);
      // A strict comparison keeps the first angle reached on ties, and it leaves the record as it
      // started when no sample is positive.
      if (value > record.m_UpwindValue) {
        record.m_UpwindValue = value;
        record.m_UpwindAngle = a;
      }
    }
    for (f32 a = kPi / 2; a < kPi; a += kOneDegree) {
      const f32 value = -curve->Evaluate(a) * std::cos(a);
      if (value > record.m_DownwindValue) {
        record.m_DownwindValue = value;
        record.m_DownwindAngle = a;
      }
    }
  }
}

// Handles only the three identifier members. Other members go to the base class, and a path that
// continues beyond the member returns 1. An unassigned identifier reads as an empty string.
u32 CBoatSail::GetParam(CMwStack& path, void* out) {
  const s32 member = MwCurrentMember(path, kClassId);
  if (member < kParamSailId || member > kParamBoomId) return CMwNod::GetParam(path, out);
  if (path.GetPosition() + 1 != path.GetCount()) return 1;
  const CMwId& id = member == kParamSailId ? m_SailId : member == kParamSailFlatId ? m_SailFlatId : m_BoomId;
  *static_cast<CFastString*>(out) = id.IsUnassigned() ? CFastString() : id.GetString();
  return 0;
}

// Returns 0 on success, 1 when a path continues into a member that has no parts, and 4 when the
// node given for VppCurves is of the wrong class.
u32 CBoatSail::SetParam(CMwStack& path, const void* value) {
  const s32 member = MwCurrentMember(path, kClassId);
  const bool whole = path.GetPosition() + 1 == path.GetCount();
  switch (member) {
    case kParamSailType:
      if (!whole) return 1;
      // "None" is only the default: a larger value leaves the type as it is.
      if (*static_cast<const u32*>(value) < kNone) m_SailType = *static_cast<const u32*>(value);
      return 0;
    case kParamVppCurves: {
      // A path that goes deeper into the curves is handled by the generic handler and does not
      // rebuild the VMG table here.
      if (!whole) return MwSetParamByHandler(*this, path, value);
      CMwNod* curves = *static_cast<CMwNod* const*>(value);
      // A null node is accepted: it clears the polar and leaves the VMG table empty.
      if (curves && !curves->IsKindOf(CFuncCurvesReal::kClassId)) return 4;
      SetVppCurves(static_cast<CFuncCurvesReal*>(curves));
      return 0;
    }
    case kParamSailId:
    case kParamSailFlatId:
    case kParamBoomId: {
      if (!whole) return 1;
      // Sail and flat identifiers are stored as given, while the boom goes through SetBoomId so
      // its low identifier follows.
      const CMwId id = CMwId::FromName(*static_cast<const CFastString*>(value));
      if (member == kParamSailId)
        m_SailId = id;
      else if (member == kParamSailFlatId)
        m_SailFlatId = id;
      else
        SetBoomId(id);
      return 0;
    }
    default:
      return CMwNod::SetParam(path, value);
  }
}

// -- chunks

void CBoatSail::ArchiveIdentityHead(CClassicArchive& archive) {
  archive.ReadWriteMwId(m_SailId);
  archive.ReadWriteMwId(m_SailFlatId);
  archive.ReadWriteMwId(m_BoomId);
  archive.ReadWriteBool(m_IsReefingGear);
  archive.ReadWriteReal(m_VisualHaulDelta);
  archive.ReadWriteNat32(m_SailType);
  if (archive.IsSaving()) return;
  // On load the sail type is range-checked before it is used, and the derived low boom identifier
  // is rebuilt from the boom identifier just read.
  if (m_SailType >= kSailTypeCount) throw CClassicArchiveDamaged("sail type out of range");
  SetBoomId(m_BoomId);
}

// Older files held a single curve family; it is wrapped as the only entry, at key 0, of a
// two-level family. A null reference leaves the slot as it was.
void CBoatSail::ArchiveOldSingleFamily(CClassicArchive& archive, CFuncCurves2Real*& slot) {
  CFuncCurvesReal* old = nullptr;
  archive.ReadWriteNodRef(old);
  if (!old) return;
  CMwNodRef<CFuncCurves2Real> family = MwNew<CFuncCurves2Real>();
  family->AppendEntry(0.f, old);
  MwSetSlot(slot, family.Get());
}

void CBoatSail::ArchiveOld000(CClassicArchive& archive) {
  archive.ReadWriteBool(m_IsReefingGear);
  archive.ReadWriteMwId(m_SailId);
  // Files of this age name no flat sail, so its identifier is derived as the sail identifier with
  // "Flat" appended.
  m_SailFlatId = Suffixed(m_SailId, "Flat");
}

void CBoatSail::ArchiveOld001(CClassicArchive& archive) {
  // Three strings are read only to keep the stream aligned; their values are discarded.
  CFastString dropped[3];
  archive.ReadWriteString(dropped, 3);
  archive.ReadWriteReal(m_VisualHaulDelta);
}

void CBoatSail::ArchiveOld002(CClassicArchive& archive) {
  u32 dropped = 0;
  // Read and discarded to keep the stream aligned.
  archive.ReadWriteNat32(dropped);
}

void CBoatSail::ArchiveOld003(CClassicArchive& archive) {
  archive.ReadWriteReal(m_VisualShiverAmplitude);
  archive.ReadWriteReal(m_VisualShiverSpeedCoef);
}

void CBoatSail::ArchiveOld004(CClassicArchive& archive) {
  ArchiveIdentityHead(archive);
  archive.ReadWriteReal(m_VisualShiverAmplitude);
  archive.ReadWriteReal(m_VisualShiverSpeedCoef);
}

void CBoatSail::ArchiveOld005(CClassicArchive& archive) { archive.ReadWriteNodRefSlot(m_pVppFile); }

void CBoatSail::ArchiveOld006(CClassicArchive& archive) {
  // Reads the same fields as chunk 0x004, then the legacy polar file and the old heel coefficient.
  ArchiveOld004(archive);
  archive.ReadWriteNodRefSlot(m_pVppFile);
  archive.ReadWriteReal(m_OldHeelCoef);
}

void CBoatSail::ArchiveOld00B(CClassicArchive& archive) {
  archive.ReadWriteReal(m_SheetAngleMin);
  archive.ReadWriteReal(m_SheetAngleMax);
  f32 dropped[3] = {};
  // Three reals are read and discarded.
  archive.ReadWriteReal(dropped, 3);
}

void CBoatSail::ArchiveOld00D(CClassicArchive& archive) {
  f32 dropped = 0;
  archive.ReadWriteReal(dropped);
}

void CBoatSail::ArchiveOld00F(CClassicArchive& archive) { ArchiveOldSingleFamily(archive, m_pHeelAngleCoefCurves); }

void CBoatSail::ArchiveOld010(CClassicArchive& archive) {
  archive.ReadWriteReal(m_SheetAngleMin);
  archive.ReadWriteReal(m_SheetAngleMax);
  f32 dropped = 0;
  archive.ReadWriteReal(dropped);
  // The discarded real sits between the sheet angles and the speed coefficients, the same layout
  // as chunk 0x01F without its final field.
  archive.ReadWriteReal(m_SailSpeedCoefSheet);
  archive.ReadWriteReal(m_SailSpeedCoefEaseOut);
}

void CBoatSail::ArchiveOld013(CClassicArchive& archive) { archive.ReadWriteReal(m_BulgeIntens); }
void CBoatSail::ArchiveOld014(CClassicArchive& archive) { archive.ReadWriteNodRefSlot(m_pBoomAngleCurves); }
void CBoatSail::ArchiveOld015(CClassicArchive& archive) { ArchiveOldSingleFamily(archive, m_pBSCoefCurves); }

void CBoatSail::ArchiveOld019(CClassicArchive& archive) {
  archive.ReadWriteReal(m_VisualShiverAmplitude);
  archive.ReadWriteReal(m_VisualShiverSpeedCoef);
  archive.ReadWriteReal(m_VisualShiverSpeedMax);
}

void CBoatSail::ArchiveHeelAngle(CClassicArchive& archive) { archive.ReadWriteNodRefSlot(m_pHeelAngleCurves); }

// Saving writes the slot directly. Loading goes through SetVppCurves so the VMG table matches the
// curves just read.
void CBoatSail::ArchiveVpp(CClassicArchive& archive) {
  if (archive.IsSaving()) {
    archive.ReadWriteNodRefSlot(m_pVppCurves);
    return;
  }
  CFuncCurvesReal* read = nullptr;
  archive.ReadWriteNodRef(read);
  SetVppCurves(read);
}

void CBoatSail::ArchiveOptimalSailAngle(CClassicArchive& archive) { archive.ReadWriteNodRefSlot(m_pOptimalSailAngleCurves); }

void CBoatSail::ArchiveManoeuvres(CClassicArchive& archive) {
  archive.ReadWriteNodRefSlot(m_pManoeuvreHaulUp);
  archive.ReadWriteNodRefSlot(m_pManoeuvreHaulDown);
  archive.ReadWriteNodRefSlot(m_pManoeuvrePrepareHaulUp);
  archive.ReadWriteNodRefSlot(m_pManoeuvrePrepareHaulDown);
}

void CBoatSail::ArchiveLuffAngleSpeed(CClassicArchive& archive) { archive.ReadWriteNodRefSlot(m_pLuffAngleSpeedCurves); }
void CBoatSail::ArchiveAcceleration(CClassicArchive& archive) { archive.ReadWriteNodRefSlot(m_pAccelerationCurves); }
void CBoatSail::ArchiveShiverAngle(CClassicArchive& archive) { archive.ReadWriteNodRefSlot(m_pShiverAngleCurve); }

void CBoatSail::ArchiveOptimalSailAngleArray(CClassicArchive& archive) {
  archive.ReadWriteNodRefBuffer(m_OptimalSailAngleCurvesArray);
}

void CBoatSail::ArchiveBulge(CClassicArchive& archive) {
  archive.ReadWriteReal(m_BulgeIntens);
  archive.ReadWriteReal(m_BulgeSpeed);
}

void CBoatSail::ArchiveRevolveAngleSpeed(CClassicArchive& archive) {
  archive.ReadWriteNodRefSlot(m_pRevolveAngleSpeedCurves);
}

void CBoatSail::ArchiveIdentity(CClassicArchive& archive) {
  ArchiveIdentityHead(archive);
  archive.ReadWriteNodRefSlot(m_pVppFile);
  // The legacy polar reference is still written here; after OnArchiveLoaded has run, the slot is
  // null.
  archive.ReadWriteReal(m_OldHeelCoef);
}

void CBoatSail::ArchiveSheetAngleMax(CClassicArchive& archive) { archive.ReadWriteNodRefSlot(m_pSheetAngleMaxCurve); }
void CBoatSail::ArchiveBSCoef(CClassicArchive& archive) { archive.ReadWriteNodRefSlot(m_pBSCoefCurves); }
void CBoatSail::ArchiveHeelAngleCoef(CClassicArchive& archive) { archive.ReadWriteNodRefSlot(m_pHeelAngleCoefCurves); }

void CBoatSail::ArchiveBoom(CClassicArchive& archive) {
  archive.ReadWriteNodRefSlot(m_pBoomAngleCurves);
  archive.ReadWriteReal(m_BoomSpeed);
}

void CBoatSail::ArchiveShiver(CClassicArchive& archive) {
  archive.ReadWriteReal(m_VisualShiverAmplitude);
  archive.ReadWriteReal(m_VisualShiverSpeedCoef);
  archive.ReadWriteReal(m_VisualShiverSpeedMax);
  archive.ReadWriteBool(m_ShiverWindFree);
}

void CBoatSail::ArchiveSheet(CClassicArchive& archive) {
  archive.ReadWriteReal(m_SheetAngleMin);
  archive.ReadWriteReal(m_SheetAngleMax);
  // This real has no member; it is written as zero and discarded on load, keeping the chunk layout
  // fixed.
  f32 unused = 0.f;
  archive.ReadWriteReal(unused);
  archive.ReadWriteReal(m_SailSpeedCoefSheet);
  archive.ReadWriteReal(m_SailSpeedCoefEaseOut);
  archive.ReadWriteReal(m_AutomaticSheetTargetSpeed);
}

// Converts a legacy text polar attached to the sail into VppCurves, then drops the file node
// whether or not conversion worked. The parse error detail is discarded.
void CBoatSail::OnArchiveLoaded() {
  if (!m_pVppFile) return;
  // A polar text that cannot be read leaves VppCurves as it is; CheckSail judges the result.
  CFastString text;
  // Without a registered text reader, or if the reader fails, no conversion is attempted.
  const HeelTextOfNod textOf = GetHeelTextOfNod();
  if (textOf && textOf(*m_pVppFile, text)) {
    SMwFailure error;
    CMwNodRef<CFuncCurvesReal> curves = ReadVppTable(text, error);
    if (curves) SetVppCurves(curves.Get());
  }
  MwClearSlot(m_pVppFile);
}

// -- check

namespace {

// The index of the first key of family without its curve, or -1.
s32 FirstKeyWithoutCurve(const CFuncCurvesReal& family) {
  // Returns the first index whose curve is null, so a report always names the lowest bad key.
  for (u32 i = 0; i < family.GetCount(); ++i)
    if (!family.GetCurve(i)) return s32(i);
  return -1;
}

}  // namespace

// Checks run in a fixed order and stop at the first failure, which is reported through Report. The
// sail type must be defined, and every family present must have a curve for each key; for
// two-level families, each entry's inner keys are checked too. Absent families pass.
bool CBoatSail::CheckSail(SMwFailure& failure) {
  const CFastStringInt name = GetSailName();
  if (m_SailType == kNone) {
    CFastStringInt message;
    FormatMessage(message, u"|BoatImporter|on sail %1, undefined sail type", name);
    Report(failure, message);
    return false;
  }
  auto noCurve = [&](const char* key, u32 index) {
    CFastStringInt message;
    CFastStringInt shown;
    FormatParams(message, u"[Sail] %1, no curve for key %2 %3", ShortenForMessage(name, shown), Wide(key), Decimal(index));
    Report(failure, message);
    return false;
  };
  auto checkFamily = [&](const CFuncCurvesReal* family, const char* key) {
    if (!family) return true;
    const s32 missing = FirstKeyWithoutCurve(*family);
    return missing < 0 ? true : noCurve(key, u32(missing));
  };
  auto checkFamily2 = [&](const CFuncCurves2Real* family, const char* key) {
    if (!family) return true;
    for (u32 i = 0; i < family->GetCount(); ++i) {
      const CFuncCurvesReal* entry = family->GetCurve(i);
      if (!entry) return noCurve(key, i);
      CFastString entryKey;
      // Inner keys are reported with their entry index; for example, key 1 of entry 2 of the BS
      // coefficient family reads "BSCoefCurves[2] 1".
      entryKey.Format("%s[%u]", key, i);
      if (!checkFamily(entry, entryKey.c_str())) return false;
    }
    return true;
  };
  if (!checkFamily(m_pVppCurves, "Vpp") || !checkFamily(m_pOptimalSailAngleCurves, "OptimalSailAngle") ||
      !checkFamily(m_pHeelAngleCurves, "HeelAngle") || !checkFamily2(m_pHeelAngleCoefCurves, "HeelAngleCoefCurves") ||
      !checkFamily(m_pLuffAngleSpeedCurves, "LuffAngleSpeed") || !checkFamily2(m_pBSCoefCurves, "BSCoefCurves") ||
      !checkFamily(m_pRevolveAngleSpeedCurves, "RevolveAngleSpeedCurves") ||
      !checkFamily(m_pAccelerationCurves, "AccelerationCurves"))
    return false;

  // The speed polar ends at pi: the first key beyond it and all after it go.
  if (m_pVppCurves) {
    // Each polar curve is known to be non-null here because the Vpp family passed its check above.
    for (u32 k = 0; k < m_pVppCurves->GetCount(); ++k) {
      CFuncKeysReal* curve = m_pVppCurves->GetCurve(k);
      for (u32 i = 0; i < curve->m_Xs.GetCount(); ++i)
        if (curve->m_Xs[i] > kPi) {
          curve->TruncateKeys(i);
          break;
        }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Legacy speed polar

CMwNodRef<CFuncCurvesReal> ReadVppTable(SStringParam text, SMwFailure& failure) {
  std::vector<std::string_view> tokens;
  // Splits the text into non-empty runs between spaces, tabs and line breaks; the views point into
  // the caller's text, which must outlive parsing.
  for (u32 i = 0; i < text.m_Length;) {
    auto blank = [&](u32 k) {
      const char c = text.m_pText[k];
      return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    while (i < text.m_Length && blank(i)) ++i;
    const u32 start = i;
    while (i < text.m_Length && !blank(i)) ++i;
    if (i > start) tokens.emplace_back(text.m_pText + start, i - start);
  }
  size_t next = 0;
  auto left = [&]() -> u64 { return u64(tokens.size() - next); };
  auto nat = [&](u32& out) {
    if (next >= tokens.size()) return false;
    const std::string_view t = tokens[next++];
    // A count is digits only: "-1" is no count.
    if (t[0] < '0' || t[0] > '9') return false;
    return CFastString(SStringParam(t.data(), u32(t.size()))).ToNat(out);
  };
  auto real = [&](f32& out) {
    if (next >= tokens.size()) return false;
    const std::string_view t = tokens[next++];
    return CFastString(SStringParam(t.data(), u32(t.size()))).ToReal(out);
  };

  bool degrees = false;
  if (!tokens.empty() && tokens[0] == "VPP_FILE4")
    degrees = true;
  else if (tokens.empty() || tokens[0] != "VPP_FILE3") {
    failure.m_Detail = "unable to determine vpp file version!";
    return {};
  }
  next = 1;
  u32 curveCount = 0;
  // Each curve takes at least two more tokens (its wind speed and point count).
  if (!nat(curveCount) || u64(curveCount) > left() / 2) {
    failure.m_Detail = "failed to read curve count!";
    return {};
  }
  CMwNodRef<CFuncCurvesReal> result = MwNew<CFuncCurvesReal>();
  for (u32 i = 0; i < curveCount; ++i) {
    CMwNodRef<CFuncKeysReal> curve = MwNew<CFuncKeysReal>();
    f32 speed = 0;
    if (!real(speed)) {
      failure.m_Detail.Format("failed to read wind speed in curve %u", i);
      return {};
    }
    // Wind speeds become the family's keys. In the example above, 10 becomes 5.1444, and its
    // second point becomes angle pi/2 with speed 3.08664.
    result->AppendEntry(speed * kKnot, curve.Get());
    u32 pointCount = 0;
    // Each point needs two tokens, so the point count is bounded the same way as the curve count.
    if (!nat(pointCount) || u64(pointCount) > left() / 2) {
      failure.m_Detail.Format("failed to read point count in curve %u", i);
      return {};
    }
    curve->m_Xs.SetCount(pointCount);
    curve->m_Ys.SetCount(pointCount);
    for (u32 j = 0; j < pointCount; ++j) {
      f32 angle = 0, boatSpeed = 0;
      if (!real(angle)) {
        failure.m_Detail.Format("failed to read wind angle in curve %u, point %u", i, j);
        return {};
      }
      if (!real(boatSpeed)) {
        failure.m_Detail.Format("failed to read speed in curve %u, point %u", i, j);
        return {};
      }
      curve->m_Xs[j] = degrees ? angle * 3.1415927f / 180.f : angle;
      curve->m_Ys[j] = boatSpeed * kKnot;
    }
    curve->TruncateKeys(pointCount);  // keys set in place: forget any search interval
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Run-time state and binding

MW_PARAMS_BEGIN(CBoatSailState)
  MW_PARAM_NOD(Sail, m_pSail, CBoatSail::kClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_ENUM(SailState, m_SailState, kMwParamRW, kMwParamNoEdit, "PrepareHaulUp", "HaulUp", "Up", "PrepareHaulDown",
                "HaulDown", "Down", "None")
  MW_PARAM(SailStateCoef, m_SailStateCoef, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(AutomaticSheetTargetSpeedEnable, m_AutomaticSheetTargetSpeedEnable, Bool, kMwParamRW, kMwParamNoEdit)
MW_PARAMS_END(CBoatSailState)

CBoatSailState::~CBoatSailState() {
  Clear();
  MwClearSlot(m_pSail);
}

void CBoatSailState::SetSail(CBoatSail* sail) { MwSetSlot(m_pSail, sail); }

// The three tree pointers are not held through slots and are only forgotten here; the visuals and
// index lists are released.
void CBoatSailState::Clear() {
  m_pSailTree = m_pBoomTree = m_pBoomLowTree = nullptr;
  MwClearSlot(m_pWorkingVisual);
  MwClearSlot(m_pSailVisualBase);
  MwClearSlot(m_pSailVisualFlat);
  MwClearSlot(m_pFrontIndices);
  MwClearSlot(m_pBackIndices);
}

// Returns the first tree carrying the identifier in depth-first order. A null root or an
// unassigned identifier finds nothing.
CPlugTree* FindTree(CPlugTree* root, const CMwId& id) {
  if (!root || id.IsUnassigned()) return nullptr;
  // Depth first without recursion; a tree shared by several parents is searched once.
  std::vector<CPlugTree*> pending{root};
  std::unordered_set<CPlugTree*> seen;
  while (!pending.empty()) {
    CPlugTree* tree = pending.back();
    pending.pop_back();
    if (!tree || !seen.insert(tree).second) continue;
    // A tree that has a model but is not rooted is skipped along with its whole subtree.
    if (tree->HasModel() && !tree->IsRooted()) continue;
    if (tree->m_Id == id) return tree;
    // Children are pushed last to first, so they are popped, and matched, in their own order.
    for (u32 i = tree->GetChildCount(); i-- > 0;) pending.push_back(tree->GetChild(i));
  }
  return nullptr;
}

// Returns a copy of the visual's index buffer holding every complete triangle, reordered.
// Triangles whose normal points against the direction from the bounding-box centre to their
// centroid come first, in their original order, and the rest are packed from the end in reverse
// order; inverted swaps the two groups. A visual without an index buffer returns empty and leaves
// failure untouched.
CMwNodRef<CPlugIndexBuffer> PartitionTriangles(CPlugVisualIndexedTriangles& visual, bool inverted,
                                               SMwFailure& failure) {
  CPlugIndexBuffer* source = visual.GetIndexBuffer();
  if (!source) return {};
  CMwNodRef<CPlugIndexBuffer> copy = CloneNod(*source);
  if (!copy) {
    failure.m_Detail = "sail index list cannot be copied";
    return {};
  }
  const u32 vertexCount = visual.m_Vertices.GetCount();
  const CFastArray<u16>& in = source->m_Indices;
  CFastArray<u16>& out = copy->m_Indices;
  const u32 triangles = in.GetCount() / 3;
  // Every index is checked against the vertex count before any vertex is read; one bad index fails
  // the whole partition.
  for (u32 i = 0; i < triangles * 3; ++i)
    if (in[i] >= vertexCount) {
      failure.m_Detail.Format("sail triangle %u uses vertex %u of %u", i / 3, u32(in[i]), vertexCount);
      return {};
    }
  const SVec3 c = visual.m_BoundingBox.m_Center;
  const SVec3 h = visual.m_BoundingBox.m_HalfDiag;
  const f32 r = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
  const f32 o = -0.005f * 2.f * r;
  u32 front = 0, back = triangles;
  for (u32 t = 0; t < triangles; ++t) {
    const u16* tri = &in[t * 3];
    const SVec3 v0 = visual.m_Vertices[tri[0]].m_Pos;
    const SVec3 v1 = visual.m_Vertices[tri[1]].m_Pos;
    const SVec3 v2 = visual.m_Vertices[tri[2]].m_Pos;
    const SVec3 e1 = v1 - v0, e2 = v2 - v0;
    SVec3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    const f32 squared = n.x * n.x + n.y * n.y + n.z * n.z;
    // A triangle too small to have a usable normal gets the x axis as its normal, so it is still
    // assigned a side.
    if (squared <= 1e-10f) {
      n = {1.f, 0.f, 0.f};
    } else {
      const f32 length = std::sqrt(squared);
      n = {n.x / length, n.y / length, n.z / length};
    }
    const SVec3 p{(v0.x + o + v1.x + v2.x) / 3.f - c.x, (v0.y + v1.y + v2.y) / 3.f - c.y,
                  (v0.z + v1.z + v2.z) / 3.f - c.z};
    const f32 dot = n.x * p.x + n.y * p.y + n.z * p.z;
    // A dot product of exactly zero counts as back normally and as front when inverted, so each
    // triangle lands on exactly one side in both orders.
    const bool isFront = inverted ? !(dot < 0.f) : dot < 0.f;
    // With 5 triangles of which 3 are front, the front ones fill slots 0, 1 and 2, and the back
    // ones fill slot 4 and then slot 3.
    const u32 slot = isFront ? front++ : --back;
    out[slot * 3] = tri[0];
    out[slot * 3 + 1] = tri[1];
    out[slot * 3 + 2] = tri[2];
  }
  return copy;
}

namespace {

bool ReportMissingTree(SMwFailure& failure, const CBoatSail& sail, const CMwId& tree) {
  CFastStringInt message;
  FormatMessage(message, u"|BoatImporter|Sail %1 : Can't find tree %2 on solid", sail.GetSailName(), IdName(tree));
  Report(failure, message);
  return false;
}

bool ReportBadVisual(SMwFailure& failure, const CBoatSail& sail, const CFastString& reason) {
  CFastStringInt message;
  CFastStringInt shown;
  FormatParams(message, u"[Sail] %1, %2", ShortenForMessage(sail.GetSailName(), shown), Wide(reason.c_str()));
  Report(failure, message);
  return false;
}

}  // namespace

// Binds the state's sail to a boat solid. The state is cleared first, and the first error is
// reported and ends the import, leaving the state partly filled until the next Clear. Named trees
// must all exist; unassigned identifiers are skipped.
bool ImportSail(CBoatSailState& state, CPlugSolid& boatSolid, SMwFailure& failure) {
  state.Clear();
  CBoatSail* sail = state.m_pSail;
  if (!sail) {
    Report(failure, Wide("[Sail] sail state without its sail"));
    return false;
  }
  CPlugTree* instanceRoot = boatSolid.GetTree();
  CPlugTree* sourceRoot = boatSolid.GetModel() ? boatSolid.GetModel()->GetTree() : nullptr;

  if (!sail->m_SailId.IsUnassigned()) {
    CPlugTree* tree = FindTree(instanceRoot, sail->m_SailId);
    CPlugTree* source = FindTree(sourceRoot, sail->m_SailId);
    // The sail tree must exist both in the instance tree and in the model tree, because its rest
    // location and base visual come from the model.
    if (!tree || !source) return ReportMissingTree(failure, *sail, sail->m_SailId);
    state.m_pSailTree = tree;
    const SIso4& location = source->GetLocation();
    // The 12 floats hold the nine rotation terms, then the translation x, y and z.
    for (u32 i = 0; i < 9; ++i) state.m_BaseLocation[i] = location.m_Rot[i];
    state.m_BaseLocation[9] = location.m_Trans.x;
    state.m_BaseLocation[10] = location.m_Trans.y;
    state.m_BaseLocation[11] = location.m_Trans.z;

    CPlugVisual* visual = tree->GetVisual();
    CPlugVisual* sourceVisual = source->GetVisual();
    if (visual && visual->IsKindOf(CPlugVisualIndexedTriangles::kClassId) && sourceVisual &&
        sourceVisual->IsKindOf(CPlugVisualIndexedTriangles::kClassId)) {
      auto* base = static_cast<CPlugVisualIndexedTriangles*>(sourceVisual);
      MwSetSlot(state.m_pSailVisualBase, base);
      // The instance tree gets a private copy of the model's visual, with static geometry cleared,
      // so it can be changed without touching the base visual.
      CMwNodRef<CPlugVisualIndexedTriangles> working = CloneNod(*base);
      if (!working) return ReportBadVisual(failure, *sail, CFastString("sail visual cannot be copied"));
      MwSetSlot(state.m_pWorkingVisual, working.Get());
      tree->SetVisual(working.Get(), tree->GetMaterial(), tree->GetShader());
      working->m_Flags &= ~CPlugVisual::kIsGeometryStatic;

      SMwFailure error;
      if (sail->m_SailType != CBoatSail::kSpi) {
        CMwNodRef<CPlugIndexBuffer> front = PartitionTriangles(*working, false, error);
        // The inverted ordering is computed only if the first one raised no error, so error holds
        // at most one reason.
        CMwNodRef<CPlugIndexBuffer> back = error.m_Detail.IsEmpty() ? PartitionTriangles(*working, true, error)
                                                                    : CMwNodRef<CPlugIndexBuffer>();
        if (!error.m_Detail.IsEmpty()) return ReportBadVisual(failure, *sail, error.m_Detail);
        MwSetSlot(state.m_pFrontIndices, front.Get());
        MwSetSlot(state.m_pBackIndices, back.Get());
        // Front and back orderings are kept for switching at run time, so the index list is marked
        // as not static. A visual without an index buffer leaves both slots empty.
        working->m_Flags &= ~CPlugVisual::kIsIndexationStatic;
      } else {
        // For this sail type, only the first ordering is kept, and it replaces the copy's own
        // index list.
        CMwNodRef<CPlugIndexBuffer> ordered = PartitionTriangles(*working, false, error);
        if (!error.m_Detail.IsEmpty()) return ReportBadVisual(failure, *sail, error.m_Detail);
        if (ordered) working->SetIndexBuffer(ordered.Get());
      }

      state.m_ClewVertex = -1;
      const u32 type = sail->m_SailType;
      // For these three types, the clew is the vertex farthest from the y axis, measured by x² +
      // z². Ties keep the lowest index, and -1 remains when no vertex exists or the type is
      // another one.
      if (type == CBoatSail::kGenoa || type == CBoatSail::kCode0 || type == CBoatSail::kStaySail) {
        f32 farthest = -1.f;
        for (u32 v = 0; v < working->m_Vertices.GetCount(); ++v) {
          const SVec3& p = working->m_Vertices[v].m_Pos;
          const f32 d = p.x * p.x + p.z * p.z;
          if (d > farthest) {
            farthest = d;
            state.m_ClewVertex = s32(v);
          }
        }
      }
    }
  }

  if (!sail->m_SailFlatId.IsUnassigned()) {
    CPlugTree* flat = FindTree(instanceRoot, sail->m_SailFlatId);
    if (!flat) return ReportMissingTree(failure, *sail, sail->m_SailFlatId);
    // The flat sail tree is hidden and casts no shadow; only its visual is kept.
    flat->SetFlag(CPlugTree::kIsVisible, false);
    flat->SetFlag(CPlugTree::kIsShadowCaster, false);
    CPlugVisual* visual = flat->GetVisual();
    // Vertex counts are compared only when both the flat visual and the base visual are triangle
    // lists.
    if (visual && visual->IsKindOf(CPlugVisualIndexedTriangles::kClassId) && state.m_pSailVisualBase) {
      MwSetSlot(state.m_pSailVisualFlat, static_cast<CPlugVisualIndexedTriangles*>(visual));
      const u32 flatCount = visual->GetVertexCount();
      const u32 baseCount = state.m_pSailVisualBase->GetVertexCount();
      if (flatCount != baseCount) {
        CFastStringInt message;
        FormatMessage(message, u"|BoatImporter|On sail %1, flat sail vertex count (%2) != normal sail vertex count (%3)",
                      sail->GetSailName(), Decimal(flatCount), Decimal(baseCount));
        Report(failure, message);
        return false;
      }
    }
  }

  if (!sail->m_BoomId.IsUnassigned()) {
    state.m_pBoomTree = FindTree(instanceRoot, sail->m_BoomId);
    if (!state.m_pBoomTree) return ReportMissingTree(failure, *sail, sail->m_BoomId);
  }
  // Set whenever a boom is named, so a named boom also requires its "Low" tree.
  if (!sail->m_BoomLowId.IsUnassigned()) {
    state.m_pBoomLowTree = FindTree(instanceRoot, sail->m_BoomLowId);
    if (!state.m_pBoomLowTree) return ReportMissingTree(failure, *sail, sail->m_BoomLowId);
  }
  return true;
}
