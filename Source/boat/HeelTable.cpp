#include "boat/HeelTable.h"

#include <cstring>
#include <vector>

#include "boat/Func.h"
#include "resources/PlugFile.h"
#include "text/ClassicI18n.h"

namespace {

// Text file nodes hand out their content; tests may put another reader in.
bool TextOfTextFile(CMwNod& nod, CFastString& text) {
  if (!nod.IsKindOf(CPlugFileText::kClassId)) return false;
  text = static_cast<CPlugFileText&>(nod).m_Text;
  return true;
}
HeelTextOfNod g_TextOfNod = &TextOfTextFile;

struct SToken {
  u32 m_Start = 0;
  u32 m_Length = 0;
};

// Non-empty lines: runs of characters other than CR and LF (blanks belong to the line).
std::vector<SToken> SplitLines(SStringParam text) {
  std::vector<SToken> tokens;
  u32 i = 0;
  while (i < text.m_Length) {
    while (i < text.m_Length && (text.m_pText[i] == '\r' || text.m_pText[i] == '\n')) ++i;
    const u32 start = i;
    while (i < text.m_Length && text.m_pText[i] != '\r' && text.m_pText[i] != '\n') ++i;
    if (i > start) tokens.push_back({start, i - start});
  }
  return tokens;
}

bool Equals(SStringParam text, const SToken& token, const char* literal) {
  return token.m_Length == std::strlen(literal) && std::memcmp(text.m_pText + token.m_Start, literal, token.m_Length) == 0;
}

CFastString TokenText(SStringParam text, const SToken& token) {
  return CFastString(SStringParam(text.m_pText + token.m_Start, token.m_Length));
}

// A point count: decimal digits only, blanks around them allowed. A sign is not a count ("-1"
// must not become 4294967295).
bool ParseCount(SStringParam text, const SToken& token, u32& count) {
  u32 i = token.m_Start, end = token.m_Start + token.m_Length;
  while (i < end && (text.m_pText[i] == ' ' || text.m_pText[i] == '\t')) ++i;
  while (end > i && (text.m_pText[end - 1] == ' ' || text.m_pText[end - 1] == '\t')) --end;
  if (i == end) return false;
  u64 value = 0;
  for (; i < end; ++i) {
    const char c = text.m_pText[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + u64(c - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  count = u32(value);
  return true;
}

CMwNodRef<CFuncKeysReal> FailAtPoint(SMwFailure& failure, const char16_t* key, u32 point) {
  CFastStringInt number;
  number.FromNatFormatted(point);
  FormatMessage(failure.m_Message, key, number);
  return {};
}

}  // namespace

void SetHeelTextOfNod(HeelTextOfNod reader) { g_TextOfNod = reader ? reader : &TextOfTextFile; }
HeelTextOfNod GetHeelTextOfNod() { return g_TextOfNod; }

CMwNodRef<CFuncKeysReal> ReadHeelTable(SStringParam text, SMwFailure& failure) {
  const std::vector<SToken> tokens = SplitLines(text);
  bool degrees = false;
  if (!tokens.empty() && Equals(text, tokens[0], "HEEL_FILE3"))
    degrees = true;
  else if (tokens.empty() || !Equals(text, tokens[0], "GITE_CURVE2")) {
    FormatMessage(failure.m_Message, u"|BoatImporter|unable to determine heel file version!");
    return {};
  }
  // Without a readable count the table cannot be told apart from a file of another kind.
  u32 count = 0;
  if (tokens.size() < 2 || !ParseCount(text, tokens[1], count)) {
    FormatMessage(failure.m_Message, u"|BoatImporter|unable to determine heel file version!");
    return {};
  }
  // Each point takes two lines: the values are checked before anything is sized by the count.
  std::vector<f32> xs, ys;
  const u64 available = (tokens.size() - 2) / 2;
  xs.reserve(size_t(u64(count) < available ? count : available));
  ys.reserve(xs.capacity());
  for (u32 i = 0; i < count; ++i) {
    const size_t angleAt = 2 + 2 * size_t(i);
    f64 angle = 0;
    if (angleAt >= tokens.size() || !TokenText(text, tokens[angleAt]).ToReal(angle))
      return FailAtPoint(failure, u"|BoatImporter|failed to read BoatAngle for point %1", i);
    f32 coef = 0;
    if (angleAt + 1 >= tokens.size() || !TokenText(text, tokens[angleAt + 1]).ToReal(coef))
      return FailAtPoint(failure, u"|BoatImporter|failed to read HeelCoef for point %1", i);
    xs.push_back(degrees ? f32(angle * 3.1415927 / 180.0) : f32(angle));
    ys.push_back(coef);
  }
  CMwNodRef<CFuncKeysReal> curve = MwNew<CFuncKeysReal>();
  curve->m_Xs.SetCount(count);
  curve->m_Ys.SetCount(count);
  for (u32 i = 0; i < count; ++i) {
    curve->m_Xs[i] = xs[i];
    curve->m_Ys[i] = ys[i];
  }
  curve->m_RealInterp = CFuncKeysReal::kLinear;
  return curve;
}
