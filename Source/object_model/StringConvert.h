#pragma once
// Conversions between 8-bit, UTF-8 and 16-bit text.
#include "object_model/FastString.h"

// 8-bit to 16-bit: UTF-8 when the bytes begin with EF BB BF (signature dropped), else Latin-1.
void FromString(CFastStringInt& out, SStringParam text);
// UTF-8 to 16-bit whether or not a signature is present (a leading one is dropped).
void FromUtf8(CFastStringInt& out, SStringParam text);
// 8-bit text whose encoding is not known (a name typed in a code page, or read from XML): decoded
// as UTF-8 when it is well-formed UTF-8, otherwise each byte widened (Latin-1).
void FromUtf8OrLatin1(CFastStringInt& out, SStringParam text);
// True when bytes are well-formed UTF-8: no stray or missing continuation byte, no overlong form,
// no surrogate and nothing above U+10FFFF.
bool IsValidUtf8(SStringParam bytes);
// 16-bit to UTF-8; the signature is written when a unit is 128 or above (ToUtf8) or when asked.
void ToUtf8(CFastString& out, SStringParamInt text, bool signatureWhenNeeded = true);
void ToUtf8WithSignature(CFastString& out, SStringParamInt text, bool signature);
// 16-bit to 8-bit: units above 254 become "_"; stops at the first 0.
void ToAnsi(CFastString& out, SStringParamInt text);
// To ASCII in place: every unit of 128 or more becomes replacement, or is dropped when it is 0.
// 8-bit text with a UTF-8 signature is decoded first. True when anything was replaced.
bool ToAscii(CFastString& text, char replacement);
bool ToAscii(CFastStringInt& text, char16_t replacement);
bool ToAscii(CFastString& out, SStringParamInt text, char replacement);
// Appends each byte widened unchanged.
void FromStringAscii(CFastStringInt& out, SStringParam text);
// Form encoding of 16-bit text: UTF-8, "+" for a blank, "%xx" for bytes other than letters,
// digits, "-", "." and "_"; stops at a 0 byte.
void FormEncode(CFastString& out, SStringParamInt text);
// "+" to a blank, "%xx" to that byte (malformed escapes dropped), then UTF-8 to 16-bit.
void FormDecode(CFastStringInt& out, SStringParam text);

// Decodes UTF-8 (RFC 2279 layout, up to six bytes) and appends the units; stops at a 0 byte.
void AppendUtf8Decoded(CFastStringInt& out, SStringParam bytes);
