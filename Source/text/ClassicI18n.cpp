#include "text/ClassicI18n.h"

#include <cstring>

#include "object_model/FormatParams.h"

namespace {
u32 Length(const char16_t* text) {
  u32 n = 0;
  if (!text) return 0;
  while (text[n]) ++n;
  return n;
}
bool Equal(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
bool IsPrime(u32 n) {
  if (n < 2) return false;
  for (u32 d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}
// Table size for a wanted count: floor(w * 4 / 3) made odd, then the first prime from there.
u32 TableSize(u32 wanted) {
  if (wanted < 9) return 11;
  u32 n = u32(u64(wanted) * 4 / 3) | 1;
  while (!IsPrime(n)) n += 2;
  return n;
}
}  // namespace

CClassicI18n::CClassicI18n() = default;
CClassicI18n::~CClassicI18n() { ClearDictionary(); }

CClassicI18n& CClassicI18n::Get() {
  static CClassicI18n s_Dictionary;
  return s_Dictionary;
}

u32 CClassicI18n::Hash(const char16_t* text) {
  u32 h = 0;
  for (; *text; ++text) {
    h = h * 16 + u32(*text);
    if (h >= 0x10000000u) h ^= (h >> 28) * 0x10000010u;
  }
  return h;
}

s32 CClassicI18n::Lookup(const char16_t* key) {
  if (!m_EntryCount || !m_pHashTable || m_HashTableSize < 3) return -1;
  const u32 h = Hash(key);
  const u32 size = m_HashTableSize;
  u32 slot = h % size;
  const u32 step = 1 + (h % (size - 2));
  for (u32 probes = 0; probes < size; ++probes) {
    const u16 e = m_pHashTable[slot];
    if (e == 0xFFFF) return -1;
    if (e < m_EntryCount && Equal(m_ppKeys[e], key)) {
      if (!m_UsedFlags[e]) {
        m_UsedFlags[e] = 1;
        ++m_UsedCount;
      }
      return e;
    }
    slot = slot < size - step ? slot + step : slot + step - size;
  }
  return -1;  // a table without a free slot on this path
}

const char16_t* CClassicI18n::GetText(const char16_t* key) {
  if (!key || key[0] == 0) return key;
  const char16_t* text = key;
  if (m_EntryCount && m_pHashTable) {
    const s32 e = Lookup(key);
    if (e >= 0) text = m_ppTexts[e];
  }
  return StripContext(text);
}

void CClassicI18n::ClearDictionary() {
  delete[] m_ppKeys;
  delete[] m_ppTexts;
  delete[] m_pStorage;
  delete[] m_pHashTable;
  m_ppKeys = m_ppTexts = nullptr;
  m_pStorage = nullptr;
  m_pHashTable = nullptr;
  m_EntryCount = 0;
  m_HashTableSize = 0;
  m_UsedFlags.Clear();
  m_UsedCount = 0;
  std::strcpy(m_Language, "xx");
}

void CClassicI18n::Load(const char16_t* const* keys, const char16_t* const* texts, u32 count, const char* language) {
  ClearDictionary();
  if (count == 0 || count >= 0xFFFF) return;
  u32 units = 0;
  for (u32 i = 0; i < count; ++i) units += Length(keys[i]) + 1 + Length(texts[i]) + 1;
  m_pStorage = new char16_t[units];
  m_ppKeys = new char16_t*[count];
  m_ppTexts = new char16_t*[count];
  char16_t* p = m_pStorage;
  for (u32 i = 0; i < count; ++i) {
    const u32 k = Length(keys[i]) + 1, t = Length(texts[i]) + 1;
    if (keys[i]) std::memcpy(p, keys[i], k * sizeof(char16_t));
    else p[0] = 0;
    m_ppKeys[i] = p;
    p += k;
    if (texts[i]) std::memcpy(p, texts[i], t * sizeof(char16_t));
    else p[0] = 0;
    m_ppTexts[i] = p;
    p += t;
  }
  m_HashTableSize = TableSize(count + 1);
  m_pHashTable = new u16[m_HashTableSize];
  for (u32 i = 0; i < m_HashTableSize; ++i) m_pHashTable[i] = 0xFFFF;
  for (u32 i = 0; i < count; ++i) {
    const u32 h = Hash(m_ppKeys[i]);
    u32 slot = h % m_HashTableSize;
    const u32 step = 1 + (h % (m_HashTableSize - 2));
    while (m_pHashTable[slot] != 0xFFFF)
      slot = slot < m_HashTableSize - step ? slot + step : slot + step - m_HashTableSize;
    m_pHashTable[slot] = u16(i);
  }
  m_EntryCount = count;
  m_UsedFlags.SetCount(count);
  for (u8& f : m_UsedFlags) f = 0;
  if (language) {
    std::strncpy(m_Language, language, sizeof m_Language - 1);
    m_Language[sizeof m_Language - 1] = 0;
  }
}

const char16_t* StripContext(const char16_t* text) {
  if (!text || text[0] != u'|') return text;
  for (const char16_t* p = text + 1; *p; ++p)
    if (*p == u'|') return p + 1;
  return text;
}

const char* StripContext(const char* text) {
  if (!text || text[0] != '|') return text;
  const char* p = text + 1;
  for (; *p; ++p)
    if (*p == '|') return p + 1;
  return p;
}

// Messages without parameters are copied, not formatted.
void FormatMessage(CFastStringInt& dest, const char16_t* key) { dest = GetText(key); }
void FormatMessage(CFastStringInt& dest, const char16_t* key, SStringParamInt p1) {
  FormatParams(dest, GetText(key), p1);
}
void FormatMessage(CFastStringInt& dest, const char16_t* key, SStringParamInt p1, SStringParamInt p2) {
  FormatParams(dest, GetText(key), p1, p2);
}
void FormatMessage(CFastStringInt& dest, const char16_t* key, SStringParamInt p1, SStringParamInt p2,
                   SStringParamInt p3) {
  FormatParams(dest, GetText(key), p1, p2, p3);
}
void FormatMessage(CFastStringInt& dest, const char16_t* key, SStringParamInt p1, SStringParamInt p2,
                   SStringParamInt p3, SStringParamInt p4) {
  FormatParams(dest, GetText(key), p1, p2, p3, p4);
}
