#pragma once
// Node classes for the XML reader shaped like the boat parameters: a curve whose values exist
// only where a key does, a sail with its own curve, and a boat with values of every type, a
// member XML may not set, a computed member, an action, lists, a curve, a list of sails and a
// nested boat. Used by the reader's tests and its fuzz entry.
// The classes are defined here, registry records and parameter tables included: include this
// header in one source file of a program. They stand outside any anonymous namespace, so that
// the chunk tables their declarations name are defined (empty: they are read from XML only).
#include <string>
#include <vector>

#include "object_model/FastArray.h"
#include "object_model/MwChunk.h"
#include "object_model/MwId.h"
#include "object_model/MwNod.h"
#include "object_model/MwParam.h"

class CCurveNod : public CMwNod {
  MW_DECLARE_CLASS(CCurveNod, 0x01FD1000u)
 public:
  // Values only where a key exists, as the curve classes demand.
  u32 SetParam(CMwStack& path, const void* value) override {
    const SMwParamInfo* p = path.GetCurrentParam();
    if (!p || std::string(p->m_pName) != "Ys") return CMwNod::SetParam(path, value);
    const u32 next = path.GetPosition() + 1;
    if (next >= path.GetCount() || path.GetKind(next) != CMwStack::kIndex || path.GetEntry(next).m_Index >= m_Xs.GetCount())
      return 3;
    return MwSetParamByHandler(*this, path, value);
  }
  CFastArray<f32> m_Xs;
  CFastArray<f32> m_Ys;
};

class CBoatNod;

class CSailNod : public CMwNod {
  MW_DECLARE_CLASS(CSailNod, 0x01FD2000u)
 public:
  ~CSailNod() override {
    if (m_pCurve) m_pCurve->Release();
  }
  CMwId* GetMwIdPtr() override { return &m_Id; }
  CMwId m_Id;
  CFastString m_Name;
  f32 m_Area = 1;
  CCurveNod* m_pCurve = nullptr;
  CBoatNod* m_pOwner = nullptr;  // not counted
};

class CBoatNod : public CMwNod {
  MW_DECLARE_CLASS(CBoatNod, 0x01FD3000u)
 public:
  ~CBoatNod() override {
    for (CSailNod* s : m_Sails)
      if (s) s->Release();
    if (m_pCurve) m_pCurve->Release();
    if (m_pChild) m_pChild->Release();
  }
  u32 GetParam(CMwStack& path, void* out) override {
    if (IsTiller(path)) {
      path.Advance();
      *static_cast<f32*>(out) = 0.785398f;
      return 0;
    }
    return CMwNod::GetParam(path, out);
  }
  u32 SetParam(CMwStack& path, const void* value) override {
    if (IsTiller(path)) {
      path.Advance();
      // Seen here only: the value has no member the reader could have written past the object.
      m_TillerWritten.push_back(*static_cast<const f32*>(value));
      return 0;
    }
    return CMwNod::SetParam(path, value);
  }
  u32 AddParam(CMwStack& path, const void* value) override {
    CSailNod* sail = *static_cast<CSailNod* const*>(value);
    if (sail) sail->m_pOwner = this;
    return MwAddParamByHandler(*this, path, value);
  }
  static bool IsTiller(const CMwStack& path) {
    const SMwParamInfo* p = path.GetCurrentParam();
    return p && std::string(p->m_pName) == "Tiller";
  }

  f32 m_Width = 10;
  f32 m_Heel = 0.5f;
  f32 m_Secret = 3;
  bool m_Flag = false;
  u32 m_Kind = 0;
  u32 m_Count = 0;
  SMwVec3 m_Pos{0, 2, 0};
  SMwRealRange m_Range;
  CMwId m_Label;
  CCurveNod* m_pCurve = nullptr;
  CBoatNod* m_pChild = nullptr;
  CFastBuffer<CSailNod*> m_Sails;
  CFastBuffer<CFastString> m_Tags;
  CFastBuffer<f32> m_Reals;
  std::vector<f32> m_TillerWritten;
};

MW_IMPLEMENT_CLASS(CCurveNod, CMwNod);
MW_IMPLEMENT_CLASS(CSailNod, CMwNod);
MW_IMPLEMENT_CLASS(CBoatNod, CMwNod);

MW_CHUNKS_BEGIN(CCurveNod) MW_CHUNKS_END;
MW_CHUNKS_BEGIN(CSailNod) MW_CHUNKS_END;
MW_CHUNKS_BEGIN(CBoatNod) MW_CHUNKS_END;

MW_PARAMS_BEGIN(CCurveNod)
  MW_PARAM_LIST(Xs, m_Xs, RealArray, "X", kMwParamListRW, kMwParamXml)
  MW_PARAM_LIST(Ys, m_Ys, RealArray, "Y", kMwParamObjRW, kMwParamXml)
MW_PARAMS_END(CCurveNod)

MW_PARAMS_BEGIN(CSailNod)
  MW_PARAM(Name, m_Name, String, kMwParamRW, kMwParamXml)
  MW_PARAM(Area, m_Area, Real, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(Curve, m_pCurve, 0x01FD1000, kMwParamRW, kMwParamXml)
MW_PARAMS_END(CSailNod)

MW_PARAMS_BEGIN(CBoatNod)
  MW_PARAM(Width, m_Width, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(Heel, m_Heel, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(Secret, m_Secret, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(Flag, m_Flag, Bool, kMwParamRW, kMwParamXml)
  MW_PARAM_ENUM(Kind, m_Kind, kMwParamRW, kMwParamXml, "MonoCoque", "Catamaran", "Trimaran")
  MW_PARAM(Count, m_Count, Natural, kMwParamRW, kMwParamXml)
  MW_PARAM(Pos, m_Pos, Vec3, kMwParamRW, kMwParamXml)
  MW_PARAM(Range, m_Range, RealRange, kMwParamRW, kMwParamXml)
  MW_PARAM(Label, m_Label, MwId, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(Curve, m_pCurve, 0x01FD1000, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(Child, m_pChild, 0x01FD3000, kMwParamRW, kMwParamXml)
  MW_PARAM_NODS(Sails, m_Sails, ClassBuffer, "Sail", 0x01FD2000, kMwParamAll, kMwParamXml)
  MW_PARAM_LIST(Tags, m_Tags, StringBuffer, "Tag", kMwParamRW, kMwParamXml)
  MW_PARAM_LIST(Reals, m_Reals, RealBuffer, "R", kMwParamRW, kMwParamXml)
  MW_PARAM_COMPUTED(Tiller, Real, kMwParamObjRW, kMwParamXml)
  MW_PARAM_ACTION(Reset, [](CMwNod&) {}, kMwParamWrite, kMwParamXml)
MW_PARAMS_END(CBoatNod)
