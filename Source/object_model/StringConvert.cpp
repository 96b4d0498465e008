/*
 * Converts text between 8-bit byte strings and 16-bit unit strings: lenient UTF-8 decoding, UTF-8
 * encoding with an optional signature, ASCII and 8-bit narrowing, Latin-1 widening, and form
 * percent-encoding. A leading EF BB BF signature selects UTF-8 over byte widening when reading.
 * Most functions fill a separately sized buffer and then move or append it into out.
 */
#include "object_model/StringConvert.h"

#include <type_traits>

namespace {

bool HasSignature(SStringParam t) {
  return t.m_Length >= 3 && u8(t.m_pText[0]) == 0xEF && u8(t.m_pText[1]) == 0xBB && u8(t.m_pText[2]) == 0xBF;
}

// Appends one decoded code point. Code points beyond 16 bits become a surrogate pair so that
// nothing is lost; those beyond U+10FFFF become U+FFFD.
void PutCodePoint(char16_t*& at, u32 c) {
  if (c < 0x10000) {
    *at++ = char16_t(c);
  } else if (c <= 0x10FFFF) {
    // For U+1F600, 0xF600 gives the high unit 0xD83D and the low unit 0xDE00.
    c -= 0x10000;
    *at++ = char16_t(0xD800 + (c >> 10));
    *at++ = char16_t(0xDC00 + (c & 0x3FF));
  } else {
    *at++ = char16_t(0xFFFD);
  }
}

}  // namespace

void AppendUtf8Decoded(CFastStringInt& out, SStringParam bytes) {
  // Every byte gives at most two units: decode into a scratch block, then append exactly.
  const u32 n = bytes.m_Length;
  if (n == 0) return;
  CFastStringInt scratch;
  // Four bytes give two units and every shorter form gives at most one unit per byte, so 2n units
  // always suffice.
  scratch.SetLength(2 * n);
  char16_t* const begin = scratch.GetDataWritable();
  char16_t* at = begin;
  const u8* p = reinterpret_cast<const u8*>(bytes.m_pText);
  u32 i = 0;
  while (i < n) {
    const u8 b = p[i];
    if (b == 0) break;
    if (b < 0x80) {
      *at++ = b;
      ++i;
      continue;
    }
    u32 more;
    u32 minSecond = 0x80;  // overlong forms have a second byte below this
    // C2 to DF lead two-byte forms, since C0 and C1 could only encode overlong values. The leads
    // F8 to FD are accepted and decode past U+10FFFF, which becomes U+FFFD.
    if (b >= 0xC2 && b <= 0xDF) more = 1;
    else if (b >= 0xE0 && b <= 0xEF) more = 2, minSecond = b == 0xE0 ? 0xA0 : 0x80;
    else if (b >= 0xF0 && b <= 0xF7) more = 3, minSecond = b == 0xF0 ? 0x90 : 0x80;
    else if (b >= 0xF8 && b <= 0xFB) more = 4, minSecond = b == 0xF8 ? 0x88 : 0x80;
    else if (b >= 0xFC && b <= 0xFD) more = 5, minSecond = b == 0xFC ? 0x84 : 0x80;
    else {
      ++i;  // a continuation byte without lead, C0, C1, FE or FF
      continue;
    }
    // i + more < n checks that the last continuation byte exists. On a bad or short sequence only
    // the lead is skipped, and its stray continuation bytes are then dropped one by one.
    bool fits = i + more < n && p[i + 1] >= minSecond;
    for (u32 k = 1; fits && k <= more; ++k) fits = (p[i + k] & 0xC0) == 0x80;
    if (!fits) {
      ++i;
      continue;
    }
    // The mask keeps the lead's payload bits, 0x1F for two bytes and 0x0F for three. E2 82 AC
    // gives 0x2, then 0x82, then 0x20AC.
    u32 c = b & (0x7Fu >> (more + 1));
    for (u32 k = 1; k <= more; ++k) c = (c << 6) | (p[i + k] & 0x3F);
    i += more + 1;
    // A three-byte U+FEFF is dropped wherever it appears.
    if (more == 2 && c == 0xFEFF) continue;
    PutCodePoint(at, c);
  }
  scratch.Left(u32(at - begin));
  out.Append(scratch);
}

// The 8-bit source cannot live in the 16-bit destination, so out is refilled in place.
void FromString(CFastStringInt& out, SStringParam text) {
  // Signed text is decoded as UTF-8 after its signature; any other text has each byte widened to
  // the unit of the same value.
  out.Clear();
  if (HasSignature(text))
    AppendUtf8Decoded(out, SStringParam(text.m_pText + 3, text.m_Length - 3));
  else
    FromStringAscii(out, text);
}

void FromUtf8(CFastStringInt& out, SStringParam text) {
  if (HasSignature(text)) text = SStringParam(text.m_pText + 3, text.m_Length - 3);
  out.Clear();
  AppendUtf8Decoded(out, text);
}

namespace {
void EncodeUnits(CFastString& out, SStringParamInt text, bool signature) {
  // At most 3 bytes per unit; the block is sized once.
  CFastString bytes;
  bytes.SetLength((signature ? 3 : 0) + 3 * text.m_Length);
  char* at = bytes.GetDataWritable();
  if (signature) {
    *at++ = char(0xEF);
    *at++ = char(0xBB);
    *at++ = char(0xBF);
  }
  for (u32 i = 0; i < text.m_Length; ++i) {
    const char16_t c = text.m_pText[i];
    if (c == 0xFEFF) continue;
    at += FastStringDetail::EncodeUtf8(c, at);
  }
  bytes.Left(at ? u32(at - bytes.GetData()) : 0);
  out.MoveFrom(bytes);
}
}  // namespace

void ToUtf8(CFastString& out, SStringParamInt text, bool signatureWhenNeeded) {
  bool wide = false;
  // The signature is written only when asked and some unit other than U+FEFF is 128 or more: "abc"
  // gets none, while "é" gets EF BB BF C3 A9.
  for (u32 i = 0; i < text.m_Length && !wide; ++i) wide = text.m_pText[i] >= 128 && text.m_pText[i] != 0xFEFF;
  EncodeUnits(out, text, signatureWhenNeeded && wide);
}

void ToUtf8WithSignature(CFastString& out, SStringParamInt text, bool signature) {
  EncodeUnits(out, text, signature);
}

void ToAnsi(CFastString& out, SStringParamInt text) {
  CFastString bytes;
  u32 n = 0;
  while (n < text.m_Length && text.m_pText[n]) ++n;
  bytes.SetLength(n);
  // Units up to 254 keep their low byte, and larger ones become '_'. So U+00E9 gives byte E9,
  // while U+00FF and U+20AC both give '_'.
  for (u32 i = 0; i < n; ++i) bytes.At(i) = text.m_pText[i] > 254 ? '_' : char(text.m_pText[i]);
  out.MoveFrom(bytes);
}

namespace {
// Writes the units of text below 128 into out and every other unit as replacement (dropped when
// it is 0). text may be out's own text: the length does not grow, so nothing moves.
template <typename S, typename T>
bool KeepAscii(S& out, SStringParamT<T> text, typename S::Unit replacement) {
  out.SetLength(text.m_Length);
  bool replaced = false;
  u32 w = 0;
  for (u32 i = 0; i < text.m_Length; ++i) {
    // Widening through the unsigned type makes bytes 0x80 and above count as non-ASCII rather than
    // negative.
    const u32 c = u32(std::make_unsigned_t<T>(text.m_pText[i]));
    if (c < 128) {
      out.At(w++) = typename S::Unit(c);
      continue;
    }
    replaced = true;
    // With replacement '?', "aé" becomes "a?"; with replacement 0 it becomes "a". Both return
    // true.
    if (replacement) out.At(w++) = replacement;
  }
  out.Left(w);
  return replaced;
}
}  // namespace

bool ToAscii(CFastStringInt& text, char16_t replacement) { return KeepAscii(text, text.GetParam(), replacement); }

bool ToAscii(CFastString& text, char replacement) {
  // Signed text is decoded first, so each multibyte character gives one replacement and the
  // signature is dropped: signature plus C3 A9 gives one '?' rather than five.
  if (HasSignature(text)) {
    CFastStringInt wide;
    FromUtf8(wide, text);
    return ToAscii(text, wide, replacement);
  }
  return KeepAscii(text, text.GetParam(), replacement);
}

bool ToAscii(CFastString& out, SStringParamInt text, char replacement) { return KeepAscii(out, text, replacement); }

void FromStringAscii(CFastStringInt& out, SStringParam text) {
  const u32 old = out.GetLength();
  // Appends behind the existing units; each byte is widened unsigned, so E9 becomes U+00E9.
  out.SetLength(old + text.m_Length);
  for (u32 i = 0; i < text.m_Length; ++i) out.At(old + i) = char16_t(u8(text.m_pText[i]));
}

void FormEncode(CFastString& out, SStringParamInt text) {
  CFastString utf8;
  ToUtf8(utf8, text, false);
  static const char kHex[] = "0123456789abcdef";
  CFastString result;
  result.SetLength(3 * utf8.GetLength());
  u32 w = 0;
  for (u32 i = 0; i < utf8.GetLength(); ++i) {
    const u8 c = u8(utf8[i]);
    if (c == 0) break;
    if (c == ' ') {
      result.At(w++) = '+';
    } else if (CFastString::IsFileNameChar(char(c))) {
      result.At(w++) = char(c);
    } else {
      // A byte that is neither a space nor a file-name character becomes '%' and two lowercase hex
      // digits, so 0xC3 gives "%c3".
      result.At(w++) = '%';
      result.At(w++) = kHex[c >> 4];
      result.At(w++) = kHex[c & 15];
    }
  }
  result.Left(w);
  out.MoveFrom(result);
}

void FormDecode(CFastStringInt& out, SStringParam text) {
  CFastString bytes;
  bytes.SetLength(text.m_Length);
  u32 w = 0;
  for (u32 i = 0; i < text.m_Length; ++i) {
    const char c = text.m_pText[i];
    // '+' becomes a space and a '%' with no hex digit after it is dropped alone. The gathered
    // bytes are then decoded as UTF-8, so "%c3%a9" gives é.
    if (c == '+') {
      bytes.At(w++) = ' ';
    } else if (c != '%') {
      bytes.At(w++) = c;
    } else if (i + 2 < text.m_Length && FastStringDetail::IsHexDigit(u8(text.m_pText[i + 1])) &&
               FastStringDetail::IsHexDigit(u8(text.m_pText[i + 2]))) {
      bytes.At(w++) = char(FastStringDetail::HexValue(u8(text.m_pText[i + 1])) * 16 +
                           FastStringDetail::HexValue(u8(text.m_pText[i + 2])));
      i += 2;
    } else if (i + 1 < text.m_Length && FastStringDetail::IsHexDigit(u8(text.m_pText[i + 1]))) {
      ++i;  // a "%" with one hex digit: both dropped
    }
  }
  bytes.Left(w);
  out.Clear();
  AppendUtf8Decoded(out, bytes);
}

void FromUtf8OrLatin1(CFastStringInt& out, SStringParam text) {
  // Strictly valid UTF-8 is decoded as such, and anything else goes to FromString, which still
  // decodes signed text leniently. A lone E9 byte thus gives U+00E9.
  if (IsValidUtf8(text))
    FromUtf8(out, text);
  else
    FromString(out, text);
}

// Strict UTF-8 check that rejects stray continuation bytes, five- or six-byte leads, truncated
// sequences, overlong forms, surrogates and values above U+10FFFF; zero bytes and empty text pass.
bool IsValidUtf8(SStringParam bytes) {
  const u8* p = reinterpret_cast<const u8*>(bytes.m_pText);
  const u8* end = p + bytes.m_Length;
  while (p < end) {
    const u8 c = *p++;
    u32 more = 0, code = 0, min = 0;
    if (c < 0x80) continue;
    if ((c & 0xE0) == 0xC0) more = 1, code = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) more = 2, code = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) more = 3, code = c & 0x07, min = 0x10000;
    else return false;
    if (u32(end - p) < more) return false;
    for (u32 i = 0; i < more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = code << 6 | (p[i] & 0x3F);
    }
    p += more;
    // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80. Leads F5 to F7 pass the
    // mask but go beyond U+10FFFF.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  }
  return true;
}
