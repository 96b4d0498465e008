#pragma once
// 8-bit and 16-bit text values with a capacity header in front of the characters.
#include <cstdarg>
#include <cstring>

#include "platform/Types.h"

template <typename T>
struct SStringParamT {
  const T* m_pText = nullptr;
  u32 m_Length = 0;

  SStringParamT() = default;
  SStringParamT(const T* text, u32 length) : m_pText(text), m_Length(length) {}
  SStringParamT(const T* text) : m_pText(text), m_Length(text ? Measure(text) : 0) {}

  static u32 Measure(const T* text) {
    u32 n = 0;
    while (text[n]) ++n;
    return n;
  }
  const T* begin() const { return m_pText; }
  const T* end() const { return m_pText + m_Length; }
};

using SStringParam = SStringParamT<char>;
using SStringParamInt = SStringParamT<char16_t>;

namespace FastStringDetail {
// Storage helpers shared by both string widths; see FastString.cpp.
extern const char g_EmptyText8[1];
extern const char16_t g_EmptyText16[1];
inline const char* EmptyText(char*) { return g_EmptyText8; }
inline const char16_t* EmptyText(char16_t*) { return g_EmptyText16; }
u32 GetCapacity(const void* data, bool isEmpty);
// Allocates a block for `capacity` units of `unitSize` bytes plus header and terminator and
// returns the data pointer.
void* Allocate(u32 capacity, u32 unitSize);
void Free(void* data, u32 unitSize);
}  // namespace FastStringDetail

template <typename T>
class CFastStringT {
 public:
  using Unit = T;
  using Param = SStringParamT<T>;

  CFastStringT() : m_Length(0), m_pData(const_cast<T*>(FastStringDetail::EmptyText(static_cast<T*>(nullptr)))) {}
  CFastStringT(Param text) : CFastStringT() { Assign(text); }
  CFastStringT(const T* text) : CFastStringT() { Assign(Param(text)); }
  CFastStringT(const T* text, u32 length) : CFastStringT() { Assign(Param(text, length)); }
  CFastStringT(const CFastStringT& other) : CFastStringT() { Assign(other); }
  CFastStringT(CFastStringT&& other) noexcept : CFastStringT() { MoveFrom(other); }
  ~CFastStringT() { FreeStorage(); }

  CFastStringT& operator=(const CFastStringT& other) {
    Assign(other);
    return *this;
  }
  CFastStringT& operator=(CFastStringT&& other) noexcept {
    if (&other != this) MoveFrom(other);
    return *this;
  }
  CFastStringT& operator=(Param text) {
    Assign(text);
    return *this;
  }
  CFastStringT& operator=(const T* text) {
    Assign(Param(text));
    return *this;
  }

  operator Param() const { return Param(m_pData, m_Length); }
  Param GetParam() const { return Param(m_pData, m_Length); }

  u32 GetLength() const { return m_Length; }
  bool IsEmpty() const { return m_Length == 0; }
  const T* GetData() const { return m_pData; }
  T* GetDataWritable() { return IsSharedEmpty() ? nullptr : m_pData; }
  const T* c_str() const { return m_pData; }
  T operator[](u32 i) const { return m_pData[i]; }
  T& At(u32 i) { return m_pData[i]; }
  u32 GetCapacity() const { return FastStringDetail::GetCapacity(m_pData, IsSharedEmpty()); }
  bool IsSharedEmpty() const { return m_pData == FastStringDetail::EmptyText(static_cast<T*>(nullptr)); }

  // Makes the length n, keeping the text; when fill is set and the string grew the new units are ch.
  void SetLength(u32 n, bool fill = false, T ch = 0) {
    const u32 old = m_Length;
    Reserve(n, true);
    if (fill && n > old)
      for (u32 i = old; i < n; ++i) m_pData[i] = ch;
    SetEnd(n);
  }
  void Clear() { SetEnd(0); }

  void Assign(Param text) {
    if (text.m_pText == m_pData) {
      if (text.m_Length < m_Length) SetEnd(text.m_Length);
      return;
    }
    if (text.m_Length == 0) {
      Clear();
      return;
    }
    // The source may live inside our own block: copy before freeing.
    if (text.m_Length > GetCapacity()) {
      T* block = static_cast<T*>(FastStringDetail::Allocate(text.m_Length, sizeof(T)));
      std::memcpy(block, text.m_pText, text.m_Length * sizeof(T));
      FreeStorage();
      m_pData = block;
    } else {
      std::memmove(m_pData, text.m_pText, text.m_Length * sizeof(T));
    }
    SetEnd(text.m_Length);
  }

  void MoveFrom(CFastStringT& other) {
    if (&other == this) return;
    FreeStorage();
    m_pData = other.m_pData;
    m_Length = other.m_Length;
    other.m_pData = const_cast<T*>(FastStringDetail::EmptyText(static_cast<T*>(nullptr)));
    other.m_Length = 0;
  }

  void Append(Param text) {
    if (text.m_Length == 0) return;
    const u32 old = m_Length;
    const u32 n = old + text.m_Length;
    if (n > GetCapacity()) {
      T* block = static_cast<T*>(FastStringDetail::Allocate(n, sizeof(T)));
      std::memcpy(block, m_pData, old * sizeof(T));
      std::memcpy(block + old, text.m_pText, text.m_Length * sizeof(T));
      FreeStorage();
      m_pData = block;
    } else {
      std::memmove(m_pData + old, text.m_pText, text.m_Length * sizeof(T));
    }
    SetEnd(n);
  }
  void AppendChar(T c) { Append(Param(&c, 1)); }
  void AppendLiteral(const T* text) { Append(Param(text)); }

  bool Equals(Param text) const {
    return text.m_Length == m_Length && (m_Length == 0 || std::memcmp(text.m_pText, m_pData, m_Length * sizeof(T)) == 0);
  }
  bool operator==(const CFastStringT& other) const { return Equals(other); }
  bool operator==(const T* text) const { return Equals(Param(text)); }

 protected:
  // Grows the storage to hold n units (exactly n, never shrinking).
  void Reserve(u32 n, bool keep) {
    if (n <= m_Length && !IsSharedEmpty()) return;
    if (n <= GetCapacity()) return;
    T* block = static_cast<T*>(FastStringDetail::Allocate(n, sizeof(T)));
    if (keep && m_Length) std::memcpy(block, m_pData, m_Length * sizeof(T));
    block[keep ? m_Length : 0] = 0;
    FreeStorage();
    m_pData = block;
    if (!keep) m_Length = 0;
  }
  void SetEnd(u32 n) {
    if (IsSharedEmpty()) {
      m_Length = 0;
      return;
    }
    m_pData[n] = 0;
    m_Length = n;
  }
  void FreeStorage() {
    if (!IsSharedEmpty()) FastStringDetail::Free(m_pData, sizeof(T));
    m_pData = const_cast<T*>(FastStringDetail::EmptyText(static_cast<T*>(nullptr)));
    m_Length = 0;
  }

  u32 m_Length;
  T* m_pData;
};

class CFastString : public CFastStringT<char> {
 public:
  using CFastStringT<char>::CFastStringT;
  using CFastStringT<char>::operator=;
  CFastString() = default;
  CFastString(const CFastString&) = default;
  CFastString(CFastString&&) noexcept = default;
  CFastString& operator=(const CFastString&) = default;
  CFastString& operator=(CFastString&&) noexcept = default;

  // printf-style formatting; replaces the text.
  void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void AppendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* fmt, va_list args, bool append);
};

class CFastStringInt : public CFastStringT<char16_t> {
 public:
  using CFastStringT<char16_t>::CFastStringT;
  using CFastStringT<char16_t>::operator=;
  CFastStringInt() = default;
  CFastStringInt(const CFastStringInt&) = default;
  CFastStringInt(CFastStringInt&&) noexcept = default;
  CFastStringInt& operator=(const CFastStringInt&) = default;
  CFastStringInt& operator=(CFastStringInt&&) noexcept = default;
};
