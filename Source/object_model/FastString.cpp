/*
 * Supports the fast string classes with four groups of helpers. Text blocks keep their capacity in
 * a header just in front of the data: one byte (one unit for 16-bit text) below 128, else four
 * bytes with bit 31 set. Parsers strip blanks, saturate out-of-range numbers, and return false for
 * empty text or for a zero not written as zeros. Printers group, pad and prefix numbers, and UTF-8
 * encoding takes up to six bytes. Printf-style formatting tries a stack buffer and falls back to
 * the heap at the exact size the first try reported.
 */
#include "object_model/FastString.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "object_model/StringConvert.h"

namespace FastStringDetail {

const char g_EmptyText8[1] = {0};
const char16_t g_EmptyText16[1] = {0};

// The byte just in front of the data tells the header form: bit 7 clear, that byte is the
// capacity; bit 7 set, the four bytes in front hold it as a little-endian u32 with bit 31 set.
u32 GetCapacity(const void* data, bool isEmpty) {
  // Empty texts have no header, so nothing in front of data is read for them.
  if (isEmpty) return 0;
  const u8* p = static_cast<const u8*>(data);
  if ((p[-1] & 0x80) == 0) return p[-1];
  // Capacity 300 is stored as 0x8000012C in bytes 2C 01 00 80, so p[-1] is 0x80 with bit 7 set,
  // and masking bit 31 gives 300.
  u32 v = u32(p[-4]) | (u32(p[-3]) << 8) | (u32(p[-2]) << 16) | (u32(p[-1]) << 24);
  return v & 0x7FFFFFFFu;
}

static u32 HeaderBytes(u32 capacity, u32 unitSize) {
  // For 16-bit text a two-byte header keeps the data on a unit boundary; the capacity sits in its
  // second byte.
  if (capacity < 128) return unitSize;  // one byte for 8-bit text, one unit for 16-bit text
  return 4;
}

void* Allocate(u32 capacity, u32 unitSize) {
  const u32 header = HeaderBytes(capacity, unitSize);
  // The extra unit holds the terminator: capacity 10 of 16-bit text takes 2 + 11 * 2 = 24 bytes.
  const size_t bytes = size_t(header) + (size_t(capacity) + 1) * unitSize;
  u8* block = static_cast<u8*>(std::malloc(bytes));
  if (!block) throw std::bad_alloc();
  u8* data = block + header;
  if (capacity < 128) {
    if (header > 1) block[0] = 0;
    data[-1] = u8(capacity);
  } else {
    const u32 v = capacity | 0x80000000u;
    data[-4] = u8(v);
    data[-3] = u8(v >> 8);
    data[-2] = u8(v >> 16);
    data[-1] = u8(v >> 24);
  }
  // A fresh block holds the empty text.
  std::memset(data, 0, unitSize);
  return data;
}

void Free(void* data, u32 unitSize) {
  u8* p = static_cast<u8*>(data);
  const u32 capacity = GetCapacity(p, false);
  // The header size is worked out again from the stored capacity, so that capacity must stay as
  // Allocate wrote it.
  std::free(p - HeaderBytes(capacity, unitSize));
}

}  // namespace FastStringDetail

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Drops `skip` leading bytes, then every blank byte wherever it stands.
std::string Strip(const char* text, u32 length, u32 skip) {
  std::string out;
  // Clamping keeps length - skip from wrapping around below zero.
  if (skip > length) skip = length;
  out.reserve(length - skip);
  for (u32 i = skip; i < length; ++i)
    if (!IsBlank(text[i])) out.push_back(text[i]);
  return out;
}

bool AllZeros(const std::string& t) {
  for (char c : t)
    if (c != '0') return false;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Sign and decimal digits as atoi reads them, saturated at the 64-bit range.
s64 ParseDecimal(const char* p) {
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  u64 v = 0;
  for (; IsDigit(*p); ++p) {
    v = v * 10 + u64(*p - '0');
    // Once the value passes INT64_MAX it is pinned there, and the remaining digits are stepped
    // over.
    if (v > u64(INT64_MAX)) {
      v = u64(INT64_MAX);
      while (IsDigit(p[1])) ++p;
    }
  }
  return negative ? -s64(v) : s64(v);
}

// Groups the digits of `digits` with a blank every `size` digits from the right.
std::string Group(const std::string& digits, u32 size) {
  std::string out;
  const size_t n = digits.size();
  out.reserve(n + n / size);
  for (size_t i = 0; i < n; ++i) {
    // "1234567" with size 3 puts a blank before indexes 1 and 4, giving "1 234 567".
    if (i && (n - i) % size == 0) out.push_back(' ');
    out.push_back(digits[i]);
  }
  return out;
}

// Formats into `small` when the text fits, else into `heap` at the size the first try reported.
// An encoding error gives the empty text.
SStringParam FormatInto(char* small, size_t smallSize, std::vector<char>& heap, const char* fmt, va_list args) {
  va_list copy;
  // The list is walked twice, once per vsnprintf call, so each pass gets its own copy.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, smallSize, fmt, copy);
  va_end(copy);
  if (n < 0) return SStringParam(small, 0);
  // n excludes the terminator, so a 127-byte text fits in 128 bytes, while a 128-byte text needs a
  // 129-byte heap block.
  if (size_t(n) < smallSize) return SStringParam(small, u32(n));
  heap.resize(size_t(n) + 1);
  va_copy(copy, args);
  std::vsnprintf(heap.data(), heap.size(), fmt, copy);
  va_end(copy);
  return SStringParam(heap.data(), u32(n));
}

std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* fmt, ...) {
  char small[128];
  std::vector<char> heap;
  va_list args;
  va_start(args, fmt);
  const SStringParam text = FormatInto(small, sizeof small, heap, fmt, args);
  va_end(args);
  return std::string(text.m_pText, text.m_Length);
}

// The 8-bit formatting of the arguments, widened unit by unit onto out.
void AppendFormatWidened(CFastStringInt& out, const char* fmt, va_list args) {
  CFastString bytes;
  bytes.FormatV(fmt, args, false);
  FromStringAscii(out, bytes);
}

}  // namespace

namespace FastStringDetail {

bool ParseInt(const char* text, u32 length, u32 skip, s32& out) {
  const std::string t = Strip(text, length, skip);
  out = 0;
  if (t.empty()) return false;
  s64 v = ParseDecimal(t.c_str());
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  out = s32(v);
  // A result of 0 succeeds only when every stripped character is '0': "00" gives true, "abc" gives
  // 0 and false.
  return out != 0 || AllZeros(t);
}

bool ParseNat(const char* text, u32 length, u32 skip, bool hex, u32& out) {
  const std::string t = Strip(text, length, skip);
  out = 0;
  if (t.empty()) return false;
  if (hex) {
    const char* p = t.c_str();
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // The "0x" prefix is skipped only when a hex digit follows it, so "0x" alone reads as the
    // digit 0.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && IsHexDigit(u8(p[2]))) p += 2;
    u64 v = 0;
    for (; IsHexDigit(u8(*p)); ++p) {
      v = v * 16 + HexValue(u8(*p));
      // Pinning at one past the u32 range stops further growth; the next step lowers it to
      // 0xFFFFFFFF.
      if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu + u64(1);
    }
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
    // A sign negates modulo 2^32: "-1" gives 0xFFFFFFFF.
    out = negative ? u32(0u - u32(v)) : u32(v);
  } else {
    s64 v = ParseDecimal(t.c_str());
    if (v > s64(0xFFFFFFFFu)) v = s64(0xFFFFFFFFu);
    if (v < INT32_MIN) v = INT32_MIN;
    // Negative decimals wrap the same way: "-1" gives 0xFFFFFFFF.
    out = u32(v);
  }
  return out != 0 || AllZeros(t);
}

bool ParseReal(const char* text, u32 length, f64& out) {
  std::string t = Strip(text, length, 0);
  out = 0;
  if (t.empty()) return false;
  out = std::strtod(t.c_str(), nullptr);
  if (out != 0) return true;
  // A zero counts only when it was written as one: "0", "-0.0", ".0e5", ...
  const size_t e = t.find_first_of("dDeE");
  // The exponent does not decide whether a zero was written: ".0e5" becomes ".0", then the leading
  // zero is dropped and only "." is left, which counts as a written zero.
  if (e != std::string::npos) t.resize(e);
  size_t i = 0;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) i = 1;
  std::string rest;
  for (; i < t.size(); ++i)
    if (t[i] != '0') rest.push_back(t[i]);
  return rest.empty() || rest == ".";
}

bool ParseHex128(const char* text, u32 length, u32 out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  if (length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2, length -= 2;
  if (length != 32) return false;
  for (u32 i = 0; i < 32; ++i)
    if (!IsHexDigit(u8(text[i]))) return false;
  for (u32 w = 0; w < 4; ++w) {
    // Word w reads digits from (3 - w) * 8, so out[0] gets the last eight digits and out[3] the
    // first.
    const char* digits = text + (3 - w) * 8;
    u32 v = 0;
    for (u32 k = 0; k < 8; ++k) v = v * 16 + HexValue(u8(digits[k]));
    out[w] = v;
  }
  return true;
}

std::string PrintInt(s32 value, bool grouped, u32 minWidth) {
  std::string t = Printf("%d", value);
  if (grouped) {
    const bool negative = value < 0;
    // -1234567 gives "-1 234 567"; the sign is kept out of the grouping.
    t = (negative ? "-" : "") + Group(t.substr(negative ? 1 : 0), 3);
  }
  if (t.size() < minWidth) t.insert(0, minWidth - t.size(), ' ');
  return t;
}

std::string PrintNat(u64 value, bool isSigned, bool is64, bool grouped, u32 digits, bool zeroPad, bool hex,
                     bool prefix) {
  std::string lead;  // sign or "0x": never grouped, padding goes behind it when it is zeros
  std::string body;
  if (!hex) {
    if (isSigned && s64(value) < 0) {
      lead = "-";
      // The subtraction in u64 gives the magnitude even for the lowest s64 value.
      body = Printf("%llu", static_cast<unsigned long long>(0 - value));
    } else {
      body = Printf("%llu", static_cast<unsigned long long>(is64 ? value : u32(value)));
    }
  } else {
    if (prefix) lead = "0x";
    const unsigned long long v = is64 ? value : u32(value);
    // digits is also the printf precision here, so hex output gets at least that many digits,
    // left-filled with zeros.
    body = digits ? Printf("%.*llX", int(digits > 64 ? 64 : digits), v) : Printf("%llX", v);
  }
  if (grouped) body = Group(body, hex ? 4 : 3);
  const size_t width = lead.size() + body.size();
  // Width counts the lead: -42 with digits 5 and zeroPad gives "-0042"; without zeroPad it gives "
  // -42".
  if (width < digits) {
    if (zeroPad)
      body.insert(0, digits - width, '0');
    else
      lead.insert(0, digits - width, ' ');
  }
  return lead + body;
}

std::string PrintReal(f64 value, u32 precision) {
  if (precision > 64) precision = 64;
  // With %g, precision counts significant digits.
  return Printf("%.*g", int(precision), value);
}

u32 EncodeUtf8(u32 c, char out[6]) {
  // Values with bit 31 set become U+FFFD.
  if (c & 0x80000000u) c = 0xFFFD;
  if (c < 0x80) {
    out[0] = char(c);
    return 1;
  }
  u32 n;
  u8 lead;
  // 0xE9 takes two bytes: the loop stores 0x80 | 0x29 = 0xA9 and leaves 3, so the lead byte is
  // 0xC0 | 3 = 0xC3.
  if (c < 0x800) n = 2, lead = 0xC0;
  else if (c < 0x10000) n = 3, lead = 0xE0;
  else if (c < 0x200000) n = 4, lead = 0xF0;
  else if (c < 0x4000000) n = 5, lead = 0xF8;
  else n = 6, lead = 0xFC;
  for (u32 i = n - 1; i > 0; --i) {
    out[i] = char(0x80 | (c & 0x3F));
    c >>= 6;
  }
  out[0] = char(lead | c);
  return n;
}

}  // namespace FastStringDetail

// A per-call buffer instead of a process-wide one keeps formatting re-entrant.
void CFastString::FormatV(const char* fmt, va_list args, bool append) {
  // Texts up to 1023 bytes stay on the stack; longer ones are formatted on the heap.
  char first[1024];
  std::vector<char> heap;
  const SStringParam text = FormatInto(first, sizeof first, heap, fmt, args);
  if (append)
    Append(text);
  else
    Assign(text);
}

void CFastString::Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  FormatV(fmt, args, false);
  va_end(args);
}

void CFastString::AppendFormat(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  FormatV(fmt, args, true);
  va_end(args);
}

void CFastStringInt::Format(const char* fmt, ...) {
  // Clearing first makes Format replace the text, where AppendFormat adds to it.
  Clear();
  va_list args;
  va_start(args, fmt);
  // The arguments are formatted as 8-bit text first, then each byte is widened to one unit.
  AppendFormatWidened(*this, fmt, args);
  va_end(args);
}

void CFastStringInt::AppendFormat(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  AppendFormatWidened(*this, fmt, args);
  va_end(args);
}
