#include "object_model/FormatParams.h"

namespace {

template <typename Unit>
void FormatImpl(CFastStringInt& dest, SStringParamT<Unit> pattern, const CFastArray<const SStringParamInt*>& params) {
  // A parameter that is the destination itself is copied first: dest is rewritten below.
  CFastArray<CFastStringInt> copies(params.GetCount());
  CFastArray<SStringParamInt> sources(params.GetCount());
  u32 length = pattern.m_Length;
  for (u32 i = 0; i < params.GetCount(); ++i) {
    SStringParamInt p = params[i] ? *params[i] : SStringParamInt();
    if (p.m_pText && p.m_pText == dest.GetData()) {
      copies[i] = CFastStringInt(p);
      p = copies[i];
    }
    sources[i] = p;
    if (p.m_Length > 2) length += p.m_Length - 2;
  }
  CFastStringInt out;
  out.SetLength(length);
  out.Clear();
  for (u32 i = 0; i < pattern.m_Length; ++i) {
    const char16_t c = char16_t(static_cast<std::make_unsigned_t<Unit>>(pattern.m_pText[i]));
    if (c != u'%') {
      out.AppendChar(c);
      continue;
    }
    if (i + 1 >= pattern.m_Length) break;  // a "%" at the very end ends the text
    const char16_t next = char16_t(static_cast<std::make_unsigned_t<Unit>>(pattern.m_pText[++i]));
    if (next == u'%') {
      out.AppendChar(u'%');
    } else if (next >= u'1' && next <= u'9') {
      const u32 n = u32(next - u'1');
      if (n < sources.GetCount())
        out.Append(sources[n]);
      else
        out.Append(u"<XXX>");
    }
  }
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
