#pragma once
// Geometric values shared by models, trees and visuals. Matrices act on column vectors: a
// location maps p to m_Rot * p + m_Trans, with m_Rot stored row by row (as saved in files).
#include <cmath>

#include "platform/Types.h"

struct SVec2 {
  f32 x = 0, y = 0;
};

struct SVec3 {
  f32 x = 0, y = 0, z = 0;

  SVec3 operator+(const SVec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  SVec3 operator-(const SVec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  SVec3 operator-() const { return {-x, -y, -z}; }
  SVec3 operator*(f32 s) const { return {x * s, y * s, z * s}; }
  SVec3& operator+=(const SVec3& o) {
    x += o.x, y += o.y, z += o.z;
    return *this;
  }
  bool operator==(const SVec3& o) const { return x == o.x && y == o.y && z == o.z; }
  f32 Dot(const SVec3& o) const { return x * o.x + y * o.y + z * o.z; }
  SVec3 Cross(const SVec3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  f32 LengthSq() const { return Dot(*this); }
  // Scaled to unit length when longer than the threshold; unchanged otherwise.
  SVec3 NormalizedIfLonger(f32 minLengthSq = 1e-10f) const {
    const f32 l2 = LengthSq();
    return l2 > minLengthSq ? *this * (1.f / std::sqrt(l2)) : *this;
  }
};

// The unit normal of a triangle (b − a) × (c − a), computed in double precision so that finite
// positions, however large, give a finite direction; zero for a triangle without area.
inline SVec3 UnitTriangleNormal(const SVec3& a, const SVec3& b, const SVec3& c) {
  const f64 e1[3] = {f64(b.x) - a.x, f64(b.y) - a.y, f64(b.z) - a.z};
  const f64 e2[3] = {f64(c.x) - a.x, f64(c.y) - a.y, f64(c.z) - a.z};
  f64 n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  // Scaled first, so that the squared length cannot overflow either.
  f64 largest = 0;
  for (const f64 v : n) largest = std::fabs(v) > largest ? std::fabs(v) : largest;
  if (!(largest > 0) || !std::isfinite(largest)) return {};
  for (f64& v : n) v /= largest;
  const f64 length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  return {f32(n[0] / length), f32(n[1] / length), f32(n[2] / length)};
}

struct SVec4 {
  f32 x = 0, y = 0, z = 0, w = 0;
};

struct SColor4 {
  f32 r = 1, g = 1, b = 1, a = 1;
};

struct SIso4 {
  f32 m_Rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  SVec3 m_Trans;

  static SIso4 Identity() { return {}; }
  static SIso4 Translation(const SVec3& t) {
    SIso4 r;
    r.m_Trans = t;
    return r;
  }

  bool IsIdentity() const {
    static const SIso4 kId;
    return *this == kId;
  }
  bool operator==(const SIso4& o) const {
    for (int i = 0; i < 9; ++i)
      if (m_Rot[i] != o.m_Rot[i]) return false;
    return m_Trans == o.m_Trans;
  }

  SVec3 RotateVector(const SVec3& v) const {
    return {m_Rot[0] * v.x + m_Rot[1] * v.y + m_Rot[2] * v.z, m_Rot[3] * v.x + m_Rot[4] * v.y + m_Rot[5] * v.z,
            m_Rot[6] * v.x + m_Rot[7] * v.y + m_Rot[8] * v.z};
  }
  SVec3 TransformPoint(const SVec3& p) const { return RotateVector(p) + m_Trans; }
  f32 Determinant() const {
    const f32* m = m_Rot;
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
  }
  // Transposed inverse of the 3x3 part (identity when it is singular): maps normals.
  SIso4 NormalMatrix() const {
    const f32* m = m_Rot;
    SIso4 r;
    const f32 det = Determinant();
    if (det == 0.f) return r;
    const f32 inv = 1.f / det;
    // Cofactor matrix divided by the determinant is the inverse transposed.
    r.m_Rot[0] = (m[4] * m[8] - m[5] * m[7]) * inv;
    r.m_Rot[1] = (m[5] * m[6] - m[3] * m[8]) * inv;
    r.m_Rot[2] = (m[3] * m[7] - m[4] * m[6]) * inv;
    r.m_Rot[3] = (m[2] * m[7] - m[1] * m[8]) * inv;
    r.m_Rot[4] = (m[0] * m[8] - m[2] * m[6]) * inv;
    r.m_Rot[5] = (m[1] * m[6] - m[0] * m[7]) * inv;
    r.m_Rot[6] = (m[1] * m[5] - m[2] * m[4]) * inv;
    r.m_Rot[7] = (m[2] * m[3] - m[0] * m[5]) * inv;
    r.m_Rot[8] = (m[0] * m[4] - m[1] * m[3]) * inv;
    return r;
  }
  // Inverse location (the 3x3 part inverted in general, not only transposed).
  SIso4 Inverse() const {
    const SIso4 n = NormalMatrix();
    SIso4 r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.m_Rot[i * 3 + j] = n.m_Rot[j * 3 + i];
    r.m_Trans = -r.RotateVector(m_Trans);
    return r;
  }
};

// outer ∘ inner: inner applied first.
inline SIso4 Combine(const SIso4& outer, const SIso4& inner) {
  SIso4 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.m_Rot[i * 3 + j] = outer.m_Rot[i * 3 + 0] * inner.m_Rot[0 * 3 + j] +
                           outer.m_Rot[i * 3 + 1] * inner.m_Rot[1 * 3 + j] +
                           outer.m_Rot[i * 3 + 2] * inner.m_Rot[2 * 3 + j];
  r.m_Trans = outer.TransformPoint(inner.m_Trans);
  return r;
}

// Axis-aligned box as centre and half-diagonal.
struct SBox {
  SVec3 m_Center;
  SVec3 m_HalfDiag;
};

// Smallest axis-aligned box holding every range added; empty until the first one.
struct SBoxBounds {
  bool m_Any = false;
  SVec3 m_Lo, m_Hi;

  void Add(const SVec3& lo, const SVec3& hi) {
    if (!m_Any) {
      m_Lo = lo, m_Hi = hi, m_Any = true;
      return;
    }
    m_Lo = {std::fmin(m_Lo.x, lo.x), std::fmin(m_Lo.y, lo.y), std::fmin(m_Lo.z, lo.z)};
    m_Hi = {std::fmax(m_Hi.x, hi.x), std::fmax(m_Hi.y, hi.y), std::fmax(m_Hi.z, hi.z)};
  }
  void Add(const SVec3& point) { Add(point, point); }
  // Halved before the sum or difference, which then cannot overflow.
  SBox ToBox() const { return {m_Lo * 0.5f + m_Hi * 0.5f, m_Hi * 0.5f - m_Lo * 0.5f}; }
};
