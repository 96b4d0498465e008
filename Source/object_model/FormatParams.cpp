/*
 * Expands "%1".."%9" patterns into a CFastStringInt and cuts long values down for messages. Every
 * public FormatParams form ends in FormatImpl, which runs Expand twice: once without output to
 * count units, then into a block of exactly that length. Only after that is the result moved into
 * dest. The short forms collect pointers to their initializer_list elements, which live until the
 * call returns. Patterns of either width are read unit by unit, and bytes are widened without
 * decoding.
 */
#include "object_model/FormatParams.h"

#include <cstring>
#include <initializer_list>
#include <type_traits>

namespace {

template <typename Unit>
char16_t UnitAt(SStringParamT<Unit> text, u32 i) {
  return char16_t(static_cast<std::make_unsigned_t<Unit>>(text.m_pText[i]));
}

// Walks the pattern once to measure (out == nullptr) and once to write. A null parameter is empty.
template <typename Unit>
u32 Expand(SStringParamT<Unit> pattern, const CFastArray<const SStringParamInt*>& params, char16_t* out) {
  static const char16_t kMissing[] = u"<XXX>";
  u32 n = 0;
  auto put = [&](const char16_t* text, u32 length) {
    if (out && length) std::memcpy(out + n, text, length * sizeof(char16_t));
    n += length;
  };
  for (u32 i = 0; i < pattern.m_Length; ++i) {
    const char16_t c = UnitAt(pattern, i);
    if (c != u'%') {
      put(&c, 1);
      continue;
    }
    if (i + 1 >= pattern.m_Length) break;  // a "%" at the very end ends the text
    const char16_t next = UnitAt(pattern, ++i);
    if (next == u'%') {
      put(&next, 1);
    } else if (next >= u'1' && next <= u'9') {
      // Only one digit is read, so "%12" is parameter 1 followed by "2". "%1" maps to index 0.
      const u32 k = u32(next - u'1');
      if (k >= params.GetCount())
        put(kMissing, 5);
      else if (params[k])
        put(params[k]->m_pText, params[k]->m_Length);
    }
  }
  return n;
}

template <typename Unit>
void FormatImpl(CFastStringInt& dest, SStringParamT<Unit> pattern, const CFastArray<const SStringParamInt*>& params) {
  // The result is built apart and moved in at the end, so parameters and the pattern may point
  // into dest itself.
  const u32 length = Expand(pattern, params, nullptr);
  CFastStringInt out;
  out.SetLength(length);
  // With length 0, out stays the shared empty text, which GetDataWritable does not hand out, so
  // the second pass is skipped.
  if (length) Expand(pattern, params, out.GetDataWritable());
  dest.MoveFrom(out);
}

void FormatList(CFastStringInt& dest, SStringParamInt pattern, std::initializer_list<SStringParamInt> list) {
  CFastArray<const SStringParamInt*> params(u32(list.size()));
  u32 i = 0;
  for (const SStringParamInt& p : list) params[i++] = &p;
  FormatParams(dest, pattern, params);
}

}  // namespace

void FormatParams(CFastStringInt& dest, SStringParamInt pattern, const CFastArray<const SStringParamInt*>& params) {
  FormatImpl(dest, pattern, params);
}
void FormatParams(CFastStringInt& dest, SStringParam pattern, const CFastArray<const SStringParamInt*>& params) {
  FormatImpl(dest, pattern, params);
}
void FormatParams(CFastStringInt& dest, SStringParamInt pattern) { FormatList(dest, pattern, {}); }
void FormatParams(CFastStringInt& dest, SStringParamInt pattern, SStringParamInt p1) {
  FormatList(dest, pattern, {p1});
}
void FormatParams(CFastStringInt& dest, SStringParamInt pattern, SStringParamInt p1, SStringParamInt p2) {
  FormatList(dest, pattern, {p1, p2});
}
void FormatParams(CFastStringInt& dest, SStringParamInt pattern, SStringParamInt p1, SStringParamInt p2,
                  SStringParamInt p3) {
  FormatList(dest, pattern, {p1, p2, p3});
}
void FormatParams(CFastStringInt& dest, SStringParamInt pattern, SStringParamInt p1, SStringParamInt p2,
                  SStringParamInt p3, SStringParamInt p4) {
  FormatList(dest, pattern, {p1, p2, p3, p4});
}

SStringParamInt ShortenForMessage(SStringParamInt text, CFastStringInt& shortened, u32 maxUnits) {
  if (text.m_Length <= maxUnits || maxUnits == 0) return text;
  // One unit is kept free for the ellipsis: maxUnits 4 on "abcdef" keeps "abc" and gives "abc…".
  u32 keep = maxUnits - 1;
  // A high surrogate without its low one would be no character at all.
  if (keep && text.m_pText[keep - 1] >= 0xD800 && text.m_pText[keep - 1] <= 0xDBFF) --keep;
  shortened.Assign(SStringParamInt(text.m_pText, keep));
  shortened.AppendChar(u'\u2026');
  return shortened;
}
