#pragma once
// "%1".."%9" message formatting.
#include "object_model/FastArray.h"
#include "object_model/FastString.h"

// Replaces dest with pattern where "%%" gives "%", "%1".."%9" the numbered parameter and a
// number beyond the parameters "<XXX>"; "%" before any other character drops both.
void FormatParams(CFastStringInt& dest, SStringParamInt pattern, const CFastArray<const SStringParamInt*>& params);
void FormatParams(CFastStringInt& dest, SStringParam pattern, const CFastArray<const SStringParamInt*>& params);

// Convenience forms with zero to four parameters.
void FormatParams(CFastStringInt& dest, SStringParamInt pattern);
void FormatParams(CFastStringInt& dest, SStringParamInt pattern, SStringParamInt p1);
void FormatParams(CFastStringInt& dest, SStringParamInt pattern, SStringParamInt p1, SStringParamInt p2);
void FormatParams(CFastStringInt& dest, SStringParamInt pattern, SStringParamInt p1, SStringParamInt p2,
                  SStringParamInt p3);
void FormatParams(CFastStringInt& dest, SStringParamInt pattern, SStringParamInt p1, SStringParamInt p2,
                  SStringParamInt p3, SStringParamInt p4);

// A message shows at most this many units of one name, value or reason: a 100 MB line read as a
// boat name must not become a 100 MB message.
constexpr u32 kMessageValueMaxUnits = 256;
// text itself when it has at most maxUnits units; otherwise shortened, which then holds its first
// units (a surrogate pair is not split) followed by "\u2026" marking the cut, maxUnits in all.
SStringParamInt ShortenForMessage(SStringParamInt text, CFastStringInt& shortened,
                                  u32 maxUnits = kMessageValueMaxUnits);
