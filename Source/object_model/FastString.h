#pragma once
// 8-bit and 16-bit text values with a capacity header in front of the characters.
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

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
// The text as the platform functions take it.
inline std::u16string_view TextView(SStringParamInt text) { return {text.m_pText, text.m_Length}; }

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

// Number parsing and printing work on 8-bit text; the 16-bit forms narrow first.
bool ParseInt(const char* text, u32 length, u32 skip, s32& out);
bool ParseNat(const char* text, u32 length, u32 skip, bool hex, u32& out);
bool ParseReal(const char* text, u32 length, f64& out);
bool ParseHex128(const char* text, u32 length, u32 out[4]);
std::string PrintInt(s32 value, bool grouped, u32 minWidth);
std::string PrintNat(u64 value, bool isSigned, bool is64, bool grouped, u32 digits, bool zeroPad, bool hex,
                     bool prefix);
std::string PrintReal(f64 value, u32 precision);
// Writes one code point as 1 to 6 UTF-8 bytes (bit 31 set gives U+FFFD); returns the count.
u32 EncodeUtf8(u32 codePoint, char out[6]);

inline bool IsAsciiAlnum(u32 c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
inline bool IsHexDigit(u32 c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline u32 HexValue(u32 c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
}  // namespace FastStringDetail

template <typename T>
class CFastStringT {
 public:
  using Unit = T;
  using Param = SStringParamT<T>;

  CFastStringT() : m_Length(0), m_pData(SharedEmpty()) {}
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
  bool IsSharedEmpty() const { return m_pData == SharedEmpty(); }

  // ---- storage ----

  // Makes the length n, keeping the text; when fill is set and the string grew the new units are ch.
  void SetLength(u32 n, bool fill = false, T ch = 0) {
    const u32 old = m_Length;
    Reserve(n, true);
    if (fill && n > old)
      for (u32 i = old; i < n; ++i) m_pData[i] = ch;
    SetEnd(n);
  }
  void Clear() { SetEnd(0); }

  // A text that is a prefix of our own (same data pointer) only moves the end.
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
      T* block = NewBlock(text.m_Length);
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
    other.m_pData = SharedEmpty();
    other.m_Length = 0;
  }

  void Append(Param text) {
    if (text.m_Length == 0) return;
    const u32 old = m_Length;
    const u32 n = old + text.m_Length;
    if (n > GetCapacity()) {
      T* block = NewBlock(n);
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
  void Prepend(Param text) { Splice(0, 0, text); }

  // Replaces the text by the pieces, in one allocation.
  void Concat(Param a, Param b) {
    const Param pieces[2] = {a, b};
    ConcatPieces(pieces, 2);
  }
  void Concat(Param a, Param b, Param c, Param d, Param e) {
    const Param pieces[5] = {a, b, c, d, e};
    ConcatPieces(pieces, 5);
  }

  // ---- cutting and replacing ----

  void Left(u32 n) {
    if (n < m_Length) SetEnd(n);
  }
  void Right(u32 n) {
    if (n >= m_Length) return;
    std::memmove(m_pData, m_pData + (m_Length - n), n * sizeof(T));
    SetEnd(n);
  }
  void Delete(u32 pos, u32 n) {
    if (pos >= m_Length || n == 0) return;
    if (n > m_Length - pos) n = m_Length - pos;
    std::memmove(m_pData + pos, m_pData + pos + n, (m_Length - pos - n) * sizeof(T));
    SetEnd(m_Length - n);
  }
  void Replace(u32 pos, u32 n, Param text) {
    if (u64(pos) + n > m_Length) return;
    Splice(pos, n, text);
  }
  // Replaces occurrences of what, left to right, at most count times (0 or 1: the first only);
  // the search goes on behind the inserted text.
  bool ReplaceAll(Param what, Param with, u32 count = 0xFFFFFFFFu) {
    if (what.m_Length == 0 || what.m_Length > m_Length) return false;
    const u32 limit = count <= 1 ? 1 : count;
    u32 found = 0;
    for (s32 p = Find(what, 0); p >= 0 && found < limit; p = Find(what, u32(p) + what.m_Length)) ++found;
    if (found == 0) return false;
    CFastStringT out;
    const u32 length = u32(u64(m_Length) - u64(found) * what.m_Length + u64(found) * with.m_Length);
    const u32 capacity = GetCapacity();  // the storage never shrinks
    out.Reserve(length > capacity ? length : capacity, false);
    u32 from = 0;
    for (u32 k = 0; k < found; ++k) {
      const u32 p = u32(Find(what, from));
      out.Append(Param(m_pData + from, p - from));
      out.Append(with);
      from = p + what.m_Length;
    }
    out.Append(Param(m_pData + from, m_Length - from));
    MoveFrom(out);
    return true;
  }
  // Replaces unit a by b from position from on, at most count times (0 or 1: the first only).
  u32 ReplaceChar(T a, T b, u32 from = 0, u32 count = 0xFFFFFFFFu) {
    const u32 limit = count <= 1 ? 1 : count;
    u32 done = 0;
    for (u32 i = from; i < m_Length && done < limit; ++i)
      if (m_pData[i] == a) {
        m_pData[i] = b;
        ++done;
      }
    return done;
  }

  s32 Find(Param what, u32 from = 0, bool caseSensitive = true) const {
    if (from > m_Length || what.m_Length > m_Length - from) return -1;
    const u32 last = m_Length - what.m_Length;
    for (u32 i = from; i <= last; ++i) {
      u32 k = 0;
      if (caseSensitive) {
        while (k < what.m_Length && m_pData[i + k] == what.m_pText[k]) ++k;
      } else {
        while (k < what.m_Length && UpperOf(m_pData[i + k]) == UpperOf(what.m_pText[k])) ++k;
      }
      if (k == what.m_Length) return s32(i);
    }
    return -1;
  }
  s32 FindChar(T c, u32 from = 0) const {
    for (u32 i = from; i < m_Length; ++i)
      if (m_pData[i] == c) return s32(i);
    return -1;
  }
  s32 FindLastChar(T c) const {
    for (u32 i = m_Length; i > 0; --i)
      if (m_pData[i - 1] == c) return s32(i - 1);
    return -1;
  }

  // Keeps the text in front of the first c (with c unless dropChar); false when c is absent.
  bool KeepBefore(T c, bool dropChar = true) {
    const s32 p = FindChar(c);
    if (p < 0) return false;
    SetEnd(dropChar ? u32(p) : u32(p) + 1);
    return true;
  }
  // Keeps the text from the first c on (without c when dropChar); false when c is absent.
  bool KeepFrom(T c, bool dropChar = false) {
    const s32 p = FindChar(c);
    if (p < 0) return false;
    Delete(0, dropChar ? u32(p) + 1 : u32(p));
    return true;
  }

  void RemoveChars(Param set) {
    u32 w = 0;
    for (u32 i = 0; i < m_Length; ++i)
      if (!IsIn(set, m_pData[i])) m_pData[w++] = m_pData[i];
    if (w != m_Length) SetEnd(w);
  }
  void TrimLeft(Param set = Param(Blanks())) {
    u32 i = 0;
    while (i < m_Length && IsIn(set, m_pData[i])) ++i;
    Delete(0, i);
  }
  void TrimRight(Param set = Param(Blanks())) {
    u32 n = m_Length;
    while (n > 0 && IsIn(set, m_pData[n - 1])) --n;
    Left(n);
  }
  void Trim(Param set = Param(Blanks())) {
    TrimRight(set);
    TrimLeft(set);
  }
  // Cuts text off the front when the string begins with it; blanks may be trimmed before the
  // test and after the cut.
  bool RemovePrefix(Param text, bool trimBefore = false, bool trimAfter = false) {
    if (trimBefore) TrimLeft();
    if (text.m_Length > m_Length || !StartsWith(text)) return false;
    Delete(0, text.m_Length);
    if (trimAfter) TrimLeft();
    return true;
  }
  bool StartsWith(Param text) const {
    return text.m_Length <= m_Length && (text.m_Length == 0 || std::memcmp(m_pData, text.m_pText, text.m_Length * sizeof(T)) == 0);
  }
  bool EndsWith(Param text) const {
    return text.m_Length <= m_Length &&
           (text.m_Length == 0 ||
            std::memcmp(m_pData + m_Length - text.m_Length, text.m_pText, text.m_Length * sizeof(T)) == 0);
  }

  // Case mapping of the C locale: only A-Z and a-z change.
  void ToUpper(u32 from = 0, u32 n = 0xFFFFFFFFu) {
    for (u32 i = from; i < m_Length && i - from < n; ++i) m_pData[i] = UpperOf(m_pData[i]);
  }
  void ToLower(u32 from = 0, u32 n = 0xFFFFFFFFu) {
    for (u32 i = from; i < m_Length && i - from < n; ++i) m_pData[i] = LowerOf(m_pData[i]);
  }

  // n = 0: whole texts, unsigned unit order, -1 / 0 / 1. n > 0: -1 when either text is shorter
  // than n, else the first n units are compared.
  int Compare(Param text, u32 n = 0) const { return CompareImpl(text, n, false); }
  int CompareNoCase(Param text, u32 n = 0) const { return CompareImpl(text, n, true); }

  // The index-th run of non-separator units; advances index on success.
  bool Token(u32& index, CFastStringT& out, Param separators) const {
    u32 i = 0, run = 0;
    for (;;) {
      while (i < m_Length && IsIn(separators, m_pData[i])) ++i;
      if (i >= m_Length) break;
      const u32 start = i;
      while (i < m_Length && !IsIn(separators, m_pData[i])) ++i;
      if (run++ == index) {
        out.Assign(Param(m_pData + start, i - start));
        ++index;
        return true;
      }
    }
    out.Clear();
    return false;
  }
  // The index-th line (split at LF, a CR in front of the LF left out); false past the end.
  bool Line(u32 index, CFastStringT& out) const {
    u32 start = 0;
    for (u32 k = 0; k < index; ++k) {
      const s32 lf = FindChar(T('\n'), start);
      if (lf < 0) {
        start = m_Length + 1;
        break;
      }
      start = u32(lf) + 1;
    }
    if (start >= m_Length) {
      out.Clear();
      return false;
    }
    const s32 lf = FindChar(T('\n'), start);
    u32 end = lf < 0 ? m_Length : u32(lf);
    if (lf >= 0 && end > start && m_pData[end - 1] == T('\r')) --end;
    out.Assign(Param(m_pData + start, end - start));
    return true;
  }

  // ---- numbers ----

  // Every " \t\r\n" unit is dropped before parsing (skip first drops that many leading units).
  // False for the empty text and for a zero that was not written as zeros.
  bool ToInt(s32& out, u32 skip = 0) const {
    return WithNarrow([&](const char* t, u32 n) { return FastStringDetail::ParseInt(t, n, skip, out); });
  }
  bool ToNat(u32& out, bool hex = false, u32 skip = 0) const {
    return WithNarrow([&](const char* t, u32 n) { return FastStringDetail::ParseNat(t, n, skip, hex, out); });
  }
  bool ToReal(f64& out) const {
    return WithNarrow([&](const char* t, u32 n) { return FastStringDetail::ParseReal(t, n, out); });
  }
  bool ToReal(f32& out) const {
    f64 v = 0;
    const bool ok = ToReal(v);
    out = f32(v);
    return ok;
  }
  // 32 hex digits (optionally after "0x"); out[0] takes the last 8 digits.
  bool ToHex128(u32 out[4]) const {
    return WithNarrow([&](const char* t, u32 n) { return FastStringDetail::ParseHex128(t, n, out); });
  }

  void FromInt(s32 value, bool grouped = false, u32 minWidth = 0) {
    AssignNarrow(FastStringDetail::PrintInt(value, grouped, minWidth));
  }
  void FromNatFormatted(u32 value, bool grouped = false, u32 digits = 0, bool zeroPad = false, bool hex = false,
                        bool prefix = false) {
    AssignNarrow(FastStringDetail::PrintNat(value, false, false, grouped, digits, zeroPad, hex, prefix));
  }
  void FromInt64Formatted(s64 value, bool grouped = false, u32 digits = 0, bool zeroPad = false, bool hex = false,
                          bool prefix = false) {
    AssignNarrow(FastStringDetail::PrintNat(u64(value), true, true, grouped, digits, zeroPad, hex, prefix));
  }
  void FromReal(f64 value, u32 precision = 6) { AssignNarrow(FastStringDetail::PrintReal(value, precision)); }

  // Appending conveniences: grouped decimals, a real with precision 3, "0x%08X".
  void AppendNat16(u16 value) { AppendNat(value); }
  void AppendNat(u32 value) { AppendNarrow(FastStringDetail::PrintNat(value, false, false, true, 0, false, false, false)); }
  void AppendReal(f64 value) { AppendNarrow(FastStringDetail::PrintReal(value, 3)); }
  void AppendHex(u32 value) { AppendNarrow(FastStringDetail::PrintNat(value, false, false, false, 8, true, true, true)); }

  // ---- file names and URLs ----

  // Keeps letters, digits, "-", "." and "_"; other units become replacement (dropped when 0).
  // With stopAtNul the text ends at its first 0 unit. True when nothing had to change.
  bool KeepFileNameChars(bool stopAtNul = true, T replacement = T('_')) {
    bool unchanged = true;
    u32 w = 0;
    u32 i = 0;
    for (; i < m_Length; ++i) {
      const T c = m_pData[i];
      if (c == 0 && stopAtNul) {
        unchanged = false;
        break;
      }
      if (IsFileNameChar(c)) {
        m_pData[w++] = c;
        continue;
      }
      unchanged = false;
      if (replacement) m_pData[w++] = replacement;
    }
    if (w != m_Length) SetEnd(w);
    return unchanged;
  }

  // Letters, digits and "#%&+,-./:=?_@" pass; every other byte becomes "%" and two lower-case
  // hex digits. A leading signature is dropped. 16-bit units above 255 are escaped as their
  // UTF-8 bytes.
  void UrlEncode(bool stopAtNul = true) {
    u32 i = 0;
    if constexpr (sizeof(T) == 1) {
      if (m_Length >= 3 && u8(m_pData[0]) == 0xEF && u8(m_pData[1]) == 0xBB && u8(m_pData[2]) == 0xBF) i = 3;
    } else {
      if (m_Length >= 1 && m_pData[0] == 0xFEFF) i = 1;
    }
    CFastStringT out;
    for (; i < m_Length; ++i) {
      const u32 c = UnitValue(m_pData[i]);
      if (c == 0 && stopAtNul) break;
      if (FastStringDetail::IsAsciiAlnum(c) || (c < 128 && std::strchr("#%&+,-./:=?_@", int(c)) && c != 0)) {
        out.AppendChar(T(c));
      } else if (c < 256) {
        out.AppendEscape(c);
      } else {
        char bytes[6];
        const u32 n = FastStringDetail::EncodeUtf8(c, bytes);
        for (u32 k = 0; k < n; ++k) out.AppendEscape(u8(bytes[k]));
      }
    }
    MoveFrom(out);
  }
  // "+" becomes a blank and "%" with hex digits that byte; a "%" without a hex digit behind it
  // is dropped and the unit after it kept.
  void UrlDecode() {
    u32 w = 0;
    for (u32 i = 0; i < m_Length; ++i) {
      const u32 c = UnitValue(m_pData[i]);
      if (c == '+') {
        m_pData[w++] = T(' ');
      } else if (c == '%') {
        if (i + 1 < m_Length && FastStringDetail::IsHexDigit(UnitValue(m_pData[i + 1]))) {
          u32 v = FastStringDetail::HexValue(UnitValue(m_pData[++i]));
          if (i + 1 < m_Length && FastStringDetail::IsHexDigit(UnitValue(m_pData[i + 1])))
            v = v * 16 + FastStringDetail::HexValue(UnitValue(m_pData[++i]));
          m_pData[w++] = T(v);
        }
      } else {
        m_pData[w++] = m_pData[i];
      }
    }
    if (w != m_Length) SetEnd(w);
  }

  // ---- comparison ----

  bool Equals(Param text) const {
    return text.m_Length == m_Length && (m_Length == 0 || std::memcmp(text.m_pText, m_pData, m_Length * sizeof(T)) == 0);
  }
  bool operator==(const CFastStringT& other) const { return Equals(other); }
  bool operator==(const T* text) const { return Equals(Param(text)); }
  bool operator<(const CFastStringT& other) const { return Compare(other) < 0; }

  static u32 UnitValue(T c) { return u32(std::make_unsigned_t<T>(c)); }
  static T UpperOf(T c) { return (c >= T('a') && c <= T('z')) ? T(c - ('a' - 'A')) : c; }
  static T LowerOf(T c) { return (c >= T('A') && c <= T('Z')) ? T(c + ('a' - 'A')) : c; }
  static bool IsFileNameChar(T c) {
    const u32 v = UnitValue(c);
    return FastStringDetail::IsAsciiAlnum(v) || v == '-' || v == '.' || v == '_';
  }
  static const T* Blanks() {
    static constexpr T kBlanks[] = {T(' '), T('\t'), T('\r'), T('\n'), T(0)};
    return kBlanks;
  }

 protected:
  static T* SharedEmpty() { return const_cast<T*>(FastStringDetail::EmptyText(static_cast<T*>(nullptr))); }
  static T* NewBlock(u32 capacity) { return static_cast<T*>(FastStringDetail::Allocate(capacity, sizeof(T))); }
  static bool IsIn(Param set, T c) {
    for (u32 i = 0; i < set.m_Length; ++i)
      if (set.m_pText[i] == c) return true;
    return false;
  }

  // Grows the storage to hold n units (exactly n, never shrinking).
  void Reserve(u32 n, bool keep) {
    if (n <= GetCapacity()) return;
    T* block = NewBlock(n);
    const u32 length = keep ? m_Length : 0;
    if (length) std::memcpy(block, m_pData, length * sizeof(T));
    block[length] = 0;
    FreeStorage();
    m_pData = block;
    m_Length = length;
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
    m_pData = SharedEmpty();
    m_Length = 0;
  }

  // Replaces n units at pos by text; text may point into our own block.
  void Splice(u32 pos, u32 n, Param text) {
    const u32 length = m_Length - n + text.m_Length;
    const bool overlaps = text.m_Length && text.m_pText >= m_pData && text.m_pText <= m_pData + m_Length;
    const u32 capacity = GetCapacity();
    if (length > capacity || (overlaps && !IsSharedEmpty())) {
      if (length == 0) {
        Clear();
        return;
      }
      T* block = NewBlock(length > capacity ? length : capacity);
      std::memcpy(block, m_pData, pos * sizeof(T));
      if (text.m_Length) std::memcpy(block + pos, text.m_pText, text.m_Length * sizeof(T));
      std::memcpy(block + pos + text.m_Length, m_pData + pos + n, (m_Length - pos - n) * sizeof(T));
      FreeStorage();
      m_pData = block;
    } else {
      std::memmove(m_pData + pos + text.m_Length, m_pData + pos + n, (m_Length - pos - n) * sizeof(T));
      if (text.m_Length) std::memcpy(m_pData + pos, text.m_pText, text.m_Length * sizeof(T));
    }
    SetEnd(length);
  }
  void ConcatPieces(const Param* pieces, u32 count) {
    u64 total = 0;
    for (u32 i = 0; i < count; ++i) total += pieces[i].m_Length;
    if (total == 0) {
      Clear();
      return;
    }
    T* block = NewBlock(u32(total));
    u32 at = 0;
    for (u32 i = 0; i < count; ++i) {
      if (pieces[i].m_Length) std::memcpy(block + at, pieces[i].m_pText, pieces[i].m_Length * sizeof(T));
      at += pieces[i].m_Length;
    }
    FreeStorage();
    m_pData = block;
    SetEnd(at);
  }
  int CompareImpl(Param text, u32 n, bool noCase) const {
    u32 count;
    if (n == 0) {
      count = m_Length < text.m_Length ? m_Length : text.m_Length;
    } else {
      if (m_Length < n || text.m_Length < n) return -1;
      count = n;
    }
    for (u32 i = 0; i < count; ++i) {
      T a = m_pData[i], b = text.m_pText[i];
      if (noCase) a = UpperOf(a), b = UpperOf(b);
      if (a != b) return UnitValue(a) < UnitValue(b) ? -1 : 1;
    }
    if (n != 0 || m_Length == text.m_Length) return 0;
    return m_Length < text.m_Length ? -1 : 1;
  }
  // Calls parse on 8-bit text. 16-bit text is narrowed first, units above 127 becoming DEL,
  // which no number parser accepts any more than a byte above 127.
  template <typename F>
  bool WithNarrow(F parse) const {
    if constexpr (sizeof(T) == 1) {
      return parse(m_pData, m_Length);
    } else {
      std::string t(m_Length, '\0');
      for (u32 i = 0; i < m_Length; ++i) {
        const u32 c = UnitValue(m_pData[i]);
        t[i] = c < 128 ? char(c) : char(0x7F);
      }
      return parse(t.data(), u32(t.size()));
    }
  }
  void AssignNarrow(const std::string& text) {
    Clear();
    AppendNarrow(text);
  }
  void AppendNarrow(const std::string& text) {
    if constexpr (sizeof(T) == 1) {
      Append(Param(text.data(), u32(text.size())));
    } else {
      const u32 old = m_Length;
      SetLength(old + u32(text.size()));
      for (u32 i = 0; i < text.size(); ++i) m_pData[old + i] = T(u8(text[i]));
    }
  }
  void AppendEscape(u32 byte) {
    static const char kHex[] = "0123456789abcdef";
    const T esc[3] = {T('%'), T(kHex[(byte >> 4) & 15]), T(kHex[byte & 15])};
    Append(Param(esc, 3));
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

  // printf-style formatting with an 8-bit format; the bytes are widened unchanged.
  void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void AppendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

// Walks a text token by token. Flags: bit 0 set while text follows the current token, bit 1 makes
// a run of separators count as one.
template <typename T>
struct SStringTokenizerT {
  enum : u32 { kMore = 1, kMergeSeparators = 2 };
  u32 m_Flags = 0;
  s32 m_TokenStart = -1;
  CFastStringT<T> m_Token;
  u32 m_Count = 0;
  u32 m_Position = 0;
  CFastStringT<T> m_Separators;

  SStringTokenizerT() = default;
  SStringTokenizerT(SStringParamT<T> separators, bool mergeSeparators)
      : m_Flags(mergeSeparators ? u32(kMergeSeparators) : 0u), m_Separators(separators) {}
  void Reset() {
    m_Flags &= ~u32(kMore);
    m_TokenStart = -1;
    m_Count = 0;
    m_Position = 0;
    m_Token.Clear();
  }
};
using SStringTokenizer = SStringTokenizerT<char>;
using SStringTokenizerInt = SStringTokenizerT<char16_t>;

template <typename T>
bool NextToken(SStringParamT<T> text, SStringTokenizerT<T>& tok) {
  if (tok.m_Count == 0) tok.m_Position = 0;
  if (tok.m_Position >= text.m_Length) {
    tok.Reset();
    return false;
  }
  auto isSeparator = [&](T c) {
    for (u32 k = 0; k < tok.m_Separators.GetLength(); ++k)
      if (tok.m_Separators[k] == c) return true;
    return false;
  };
  const u32 start = tok.m_Position;
  u32 end = start;
  while (end < text.m_Length && !isSeparator(text.m_pText[end])) ++end;
  tok.m_Token.Assign(SStringParamT<T>(text.m_pText + start, end - start));
  tok.m_TokenStart = s32(start);
  ++tok.m_Count;
  u32 next = end;
  if (next < text.m_Length) {
    ++next;
    if (tok.m_Flags & SStringTokenizerT<T>::kMergeSeparators)
      while (next < text.m_Length && isSeparator(text.m_pText[next])) ++next;
  }
  tok.m_Position = next;
  if (next < text.m_Length)
    tok.m_Flags |= SStringTokenizerT<T>::kMore;
  else
    tok.m_Flags &= ~u32(SStringTokenizerT<T>::kMore);
  return true;
}
inline bool NextToken(const CFastString& text, SStringTokenizer& tok) { return NextToken(text.GetParam(), tok); }
inline bool NextToken(const CFastStringInt& text, SStringTokenizerInt& tok) {
  return NextToken(text.GetParam(), tok);
}

// Two machine words, no virtual table: strings are embedded by value in every archived class.
static_assert(sizeof(CFastString) == 2 * sizeof(void*) && sizeof(CFastStringInt) == 2 * sizeof(void*));
