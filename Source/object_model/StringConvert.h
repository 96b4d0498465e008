#pragma once
// Conversions between 8-bit, UTF-8 and 16-bit text.
#include "object_model/FastString.h"

// 8-bit to 16-bit: UTF-8 when the bytes begin with EF BB BF (signature dropped), else Latin-1.
void FromString(CFastStringInt& out, SStringParam text);
// 16-bit to UTF-8; the signature is written when a unit is 128 or above (ToUtf8) or when asked.
void ToUtf8(CFastString& out, SStringParamInt text, bool signatureWhenNeeded = true);
void ToUtf8WithSignature(CFastString& out, SStringParamInt text, bool signature);
// 16-bit to 8-bit: units above 254 become "_"; stops at the first 0.
void ToAnsi(CFastString& out, SStringParamInt text);
// Appends each byte widened unchanged.
void FromStringAscii(CFastStringInt& out, SStringParam text);
