#include "object_model/StringConvert.h"

// Provisional forms; the full UTF-8 rules replace them.
void FromString(CFastStringInt& out, SStringParam text) {
  out.Clear();
  for (u32 i = 0; i < text.m_Length; ++i) out.AppendChar(char16_t(u8(text.m_pText[i])));
}

void ToUtf8(CFastString& out, SStringParamInt text, bool) {
  out.Clear();
  for (u32 i = 0; i < text.m_Length; ++i) out.AppendChar(char(text.m_pText[i]));
}

void ToUtf8WithSignature(CFastString& out, SStringParamInt text, bool) { ToUtf8(out, text, false); }

void ToAnsi(CFastString& out, SStringParamInt text) {
  out.Clear();
  for (u32 i = 0; i < text.m_Length && text.m_pText[i]; ++i)
    out.AppendChar(text.m_pText[i] > 254 ? '_' : char(text.m_pText[i]));
}

void FromStringAscii(CFastStringInt& out, SStringParam text) {
  for (u32 i = 0; i < text.m_Length; ++i) out.AppendChar(char16_t(u8(text.m_pText[i])));
}
