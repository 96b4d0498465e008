#pragma once
// Name identifiers: a u32 that is a small number or a name held once in a process-wide table.
#include "object_model/FastString.h"

struct CMwId {
  static constexpr u32 kUnassigned = 0xFFFFFFFFu;
  static constexpr u32 kKindMask = 0xC0000000u;
  static constexpr u32 kKindNumber = 0x00000000u;
  static constexpr u32 kKindName = 0x40000000u;
  static constexpr u32 kKindName2 = 0x80000000u;
  // FindOrAddName's answer when every table is full along the probe path.
  static constexpr u32 kTableFull = 0xFFFFFFFFu;

  u32 m_Value = kUnassigned;

  CMwId() = default;
  explicit CMwId(u32 value) : m_Value(value) {}
  static CMwId FromName(SStringParam text) {
    CMwId id;
    id.SetName(text);
    return id;
  }

  u32 GetKind() const { return m_Value & kKindMask; }
  bool IsName() const { return GetKind() == kKindName || GetKind() == kKindName2; }
  bool IsUnassigned() const { return GetKind() == kKindMask; }
  bool operator==(const CMwId& other) const { return m_Value == other.m_Value; }
  bool operator!=(const CMwId& other) const { return m_Value != other.m_Value; }

  // Empty text and exactly "Unassigned" give the unassigned value.
  void SetName(SStringParam text);
  void SetNameFromStringInt(SStringParamInt text);
  const char* GetNameText() const;
  void ToString(CFastString& out) const;
  void ToStringInt(CFastStringInt& out) const;
  CFastString GetString() const {
    CFastString s;
    ToString(s);
    return s;
  }
};

void InitIdTable();
// Returns (table << 16 | slot) for the text, adding it when new; kTableFull when there is no room.
u32 FindOrAddName(SStringParam text);
u32 MwIdHash(SStringParam text);
// Number of hash tables in use and the pool size (diagnostics and tests).
u32 GetIdTableCount();
u32 GetIdPoolSize();
