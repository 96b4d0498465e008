// Preparing the sails of a CBoatParam: their checks and, for the legacy sail physics, the optimum
// tables computed from the built-in heel curve.
#include <cmath>

#include "boat/BoatParam.h"
#include "boat/BoatSail.h"
#include "boat/Func.h"

namespace {

constexpr f32 kPi = 3.1415927f;
constexpr f32 kHalfPi = 1.5707964f;
constexpr f32 kMsToKnot = 1.9438612f;

// Keys of the built-in heel curve, single precision.
constexpr f32 kHeelXsMono[10] = {0.f, 0.34906587f, 0.52359879f, 0.69813174f, 0.87266463f,
                                 1.5707964f, 1.9198622f, 2.6179938f, 2.9670598f, 3.1415927f};
constexpr f32 kHeelYsMono[10] = {0.f, 0.05235988f, 0.10471976f, 0.33859355f, 0.28623369f,
                                 0.22252902f, 0.15707964f, 0.05235988f, 0.02617994f, 0.f};
constexpr f32 kHeelXsMulti[10] = {0.f, 0.34906587f, 0.52359879f, 0.64577186f, 0.87266463f,
                                  1.5707964f, 1.9198622f, 2.6179938f, 2.9670598f, 3.1415927f};
constexpr f32 kHeelYsMulti[10] = {0.05235988f, 0.05235988f, 0.05235988f, 0.10471976f, 0.19634955f,
                                  0.26179940f, 0.19634955f, 0.05235988f, 0.05235988f, 0.05235988f};

}  // namespace

CMwNodRef<CFuncKeysReal> CBoatParam::MakeDefaultHeelCurve(u32 boatType) {
  // Catamarans and trimarans share one table; any other value, the monohull included, gets the
  // monohull keys.
  const bool multi = boatType == kCatamaran || boatType == kTrimaran;
  const f32* xs = multi ? kHeelXsMulti : kHeelXsMono;
  const f32* ys = multi ? kHeelYsMulti : kHeelYsMono;
  CMwNodRef<CFuncKeysReal> curve = MwNew<CFuncKeysReal>();
  // The ten keys are inserted in increasing x order, from 0 to kPi.
  for (u32 i = 0; i < 10; ++i) curve->InsertKey(xs[i], ys[i]);
  return curve;
}

f32 CBoatParam::LegacyHeel(const CBoatSail& sail, f32 angle, f32 windSpeed, bool spinnaker) const {
  // Asked for the spinnaker heel, a sail that is not a spinnaker gives 0.
  if (spinnaker && sail.m_SailType != CBoatSail::kSpi) return 0.f;
  const f32 a = std::fabs(angle);
  // m_DefaultHeelCurve is built by PrepareSails; before that the heel is 0 whatever the other
  // inputs.
  f32 h = m_DefaultHeelCurve ? m_DefaultHeelCurve->Evaluate(a) : 0.f;
  // Only a keyed curve can be evaluated; other legacy nodes here carry no heel.
  if (const CFuncKeysReal* coef = GetOldHeelCoefKeys()) h *= coef->Evaluate(a);
  // The sign of the angle comes back in here; a wind of 10 m/s gives 10 * 0.05 * 1.9438612 + 0.5,
  // about 1.47.
  h *= (angle < 0.f ? -1.f : 1.f) * (windSpeed * 0.05f * kMsToKnot + 0.5f);
  // Only the non-spinnaker heel is scaled by the sail's own coefficient.
  if (!spinnaker) h *= sail.m_OldHeelCoef;
  // Clamped to plus or minus m_OldWreckAngle, 0.6 by default.
  if (h < -m_OldWreckAngle) h = -m_OldWreckAngle;
  if (h > m_OldWreckAngle) h = m_OldWreckAngle;
  // Returned with the sign flipped, so a positive wind angle gives a negative heel.
  return -h;
}

f32 CBoatParam::HeelPenalty(f32 c) const {
  // With the new sail physics the curve decides, and a missing curve means no penalty.
  if (m_IsNewSailPhysics) return m_pBSCoefFromHeelCurve ? m_pBSCoefFromHeelCurve->Evaluate(c) : 1.f;
  const f32 k = m_LegacyCoef;
  const f32 d = m_OldWreckAngle;
  // Heels up to 0.16 cost nothing; with k = 0.3, c = 0.2 gives 0.3 * (1.4 - 1.1) + 1 = 1.09 and c
  // = 0.5 gives 0.3 * 0.55 + 1 = 1.165.
  if (c <= 0.16f) return 1.f;
  if (c < 0.3f) return k * (7.f * c - 1.1f) + 1.f;
  if (c < 0.87f) return k * (1.55f - 2.f * c) + 1.f;
  // Reached only when m_OldWreckAngle exceeds 0.87; with the default of 0.6 every heel from 0.87
  // on gives 0.
  if (c < d) {
    f32 over = d - c;
    if (over < 0.f) over = 0.f;
    if (over > 1.f) over = 1.f;
    // Grows from 0 at c = 0.87 to 1 - 0.19k at c = d; with d = 1.2 and k = 0.3, c = 1.0 gives (1 -
    // 0.2 / 0.33) * 0.943, about 0.37.
    return (1.f - over / (d - 0.87f)) * (1.f - 0.19000006f * k);
  }
  return 0.f;
}

void CBoatParam::LegacyOptimum(const CBoatSail& sail, const CFuncKeysReal& curve, f32 windSpeed, bool upwind, f32& best,
                               f32& bestAngle) const {
  // Both outputs start at 0, so when no angle gives a positive value the optimum is (0, 0).
  best = 0.f;
  bestAngle = 0.f;
  const f32 end = upwind ? kHalfPi : kPi;
  // One radian per step: two angles each way.
  for (f32 a = upwind ? 0.f : kHalfPi; a < end; a += 1.f) {
    const f32 speed = curve.Evaluate(a);
    f32 v = speed * std::cos(a);
    // Downwind the cosine is negative, so the sign is flipped to score progress away from the wind
    // as positive.
    if (!upwind) v = -v;
    const f32 heel = LegacyHeel(sail, a, windSpeed, false);
    const f32 t = HeelPenalty(std::fabs(heel)) * v;
    // Strictly greater, so of two equal values the first angle tried is kept.
    if (t > best) {
      best = t;
      bestAngle = a;
    }
  }
}

bool CBoatParam::PrepareSails(SMwFailure& failure) {
  for (CBoatSail* sail : m_Sails)
    if (sail) sail->m_pParam = this;
  // Built before the checks, so CheckSail and LegacyHeel see the curve for the current boat type.
  m_DefaultHeelCurve = MakeDefaultHeelCurve(m_BoatType);
  for (CBoatSail* sail : m_Sails)
    if (sail && !sail->CheckSail(failure)) return false;
  // The new sail physics needs only the checks, not the legacy optimum tables.
  if (m_IsNewSailPhysics) return true;
  m_DefaultHeelCurve = MakeDefaultHeelCurve(m_BoatType);
  for (CBoatSail* sail : m_Sails) {
    const CFuncCurvesReal* vpp = sail ? sail->m_pVppCurves : nullptr;
    // Sails without VPP curves keep their table as it is.
    if (!vpp) continue;
    // Bounded by both counts, so curves beyond the table's length, or records beyond the curves,
    // are left untouched.
    for (u32 k = 0; k < vpp->GetCount() && k < sail->m_VmgTable.GetCount(); ++k) {
      const CFuncKeysReal* curve = vpp->GetCurve(k);
      // A missing curve leaves its record as it was.
      if (!curve) continue;
      auto& record = sail->m_VmgTable[k];
      // The key of curve k is used as the wind speed for that record.
      LegacyOptimum(*sail, *curve, vpp->GetKey(k), true, record.m_UpwindValue, record.m_UpwindAngle);
      LegacyOptimum(*sail, *curve, vpp->GetKey(k), false, record.m_DownwindValue, record.m_DownwindAngle);
    }
  }
  return true;
}
