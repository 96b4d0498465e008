/*
 * Translates message keys. Load copies key/text pairs into one buffer and puts each entry's index
 * into an open-addressed table along the probe path that Lookup later walks, so filling and lookup
 * must keep using Hash and SProbe alike. GetText falls back to the key itself and strips a leading
 * context; the FormatMessage overloads format that text with shortened parameters.
 */
#include "text/ClassicI18n.h"

#include <cstring>

#include "object_model/FormatParams.h"

namespace {
// Marks an empty slot; Load refuses 0xFFFF entries or more, so no entry index can equal it.
constexpr u16 kFreeSlot = 0xFFFF;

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
  // For 10 wanted: 10 * 4 / 3 = 13, already odd and prime, so 13 slots. The size is kept prime so
  // that SProbe's step can reach every slot.
  u32 n = u32(u64(wanted) * 4 / 3) | 1;
  while (!IsPrime(n)) n += 2;
  return n;
}
// The slots a hash visits in a table of `size` slots (double hashing), shared by filling and lookup.
struct SProbe {
  // The step lies in 1..size-2 and is never 0, so with a prime size it visits every slot once in
  // size steps. For hash 1106 and 11 slots: slot 6, step 9, then slots 4 and 2.
  SProbe(u32 hash, u32 size) : m_Size(size), m_Slot(hash % size), m_Step(1 + hash % (size - 2)) {}
  void Next() { m_Slot = m_Slot < m_Size - m_Step ? m_Slot + m_Step : m_Slot + m_Step - m_Size; }
  u32 m_Size, m_Slot, m_Step;
};
}  // namespace

CClassicI18n::CClassicI18n() = default;
CClassicI18n::~CClassicI18n() = default;

CClassicI18n& CClassicI18n::Get() {
  static CClassicI18n s_Dictionary;
  return s_Dictionary;
}

u32 CClassicI18n::Hash(const char16_t* text) {
  u32 h = 0;
  for (; *text; ++text) {
    // Each unit shifts the hash up four bits. Once h reaches 0x10000000, the multiply and xor
    // clear bits 28-31 and fold them in at bit 4, so h stays below 2^28. For "AB": 65, then 65 *
    // 16 + 66 = 1106.
    h = h * 16 + u32(*text);
    if (h >= 0x10000000u) h ^= (h >> 28) * 0x10000010u;
  }
  return h;
}

s32 CClassicI18n::Lookup(const char16_t* key) {
  const u32 size = m_HashTable.GetCount();
  if (size == 0) return -1;
  SProbe probe(Hash(key), size);
  for (u32 probes = 0; probes < size; ++probes, probe.Next()) {
    const u16 e = m_HashTable[probe.m_Slot];
    if (e == kFreeSlot) return -1;
    if (e < m_Keys.GetCount() && Equal(m_Keys[e], key)) {
      // Only an entry's first hit is counted, so GetUsedCount gives the number of distinct entries
      // looked up.
      if (!m_UsedFlags[e]) {
        m_UsedFlags[e] = 1;
        ++m_UsedCount;
      }
      return e;
    }
  }
  return -1;  // a table without a free slot on this path
}

const char16_t* CClassicI18n::GetText(const char16_t* key) {
  if (!key || key[0] == 0) return key;
  const s32 e = Lookup(key);
  return StripContext(e >= 0 ? m_Texts[e] : key);
}

void CClassicI18n::ClearDictionary() {
  m_Keys.Clear();
  m_Texts.Clear();
  m_Storage.Clear();
  m_HashTable.Clear();
  m_UsedFlags.Clear();
  m_UsedCount = 0;
  std::strcpy(m_Language, "xx");
}

void CClassicI18n::Load(const char16_t* const* keys, const char16_t* const* texts, u32 count, const char* language) {
  ClearDictionary();
  // u16 indices and the 0xFFFF marker allow at most 65534 entries; more, or none, leave the
  // dictionary empty.
  if (count == 0 || count >= kFreeSlot) return;
  u32 units = 0;
  for (u32 i = 0; i < count; ++i) units += SStringParamInt(keys[i]).m_Length + 1 + SStringParamInt(texts[i]).m_Length + 1;
  m_Storage.SetCount(units);  // zero-filled: every copy below is terminated
  char16_t* p = m_Storage.GetData();
  auto store = [&p](SStringParamInt text) {
    const char16_t* stored = p;
    if (text.m_Length) std::memcpy(p, text.m_pText, text.m_Length * sizeof(char16_t));
    p += text.m_Length + 1;
    return stored;
  };
  m_Keys.SetCount(count);
  m_Texts.SetCount(count);
  for (u32 i = 0; i < count; ++i) {
    m_Keys[i] = store(keys[i]);
    m_Texts[i] = store(texts[i]);
  }
  // count + 1 keeps at least one slot free, so Lookup's walk for an absent key ends at a free
  // slot.
  m_HashTable.SetCount(TableSize(count + 1));
  for (u16& slot : m_HashTable) slot = kFreeSlot;
  for (u32 i = 0; i < count; ++i) {
    // With duplicate keys, the earlier entry sits earlier on the shared probe path, so Lookup
    // returns it.
    SProbe probe(Hash(m_Keys[i]), m_HashTable.GetCount());
    while (m_HashTable[probe.m_Slot] != kFreeSlot) probe.Next();
    m_HashTable[probe.m_Slot] = u16(i);
  }
  m_UsedFlags.SetCount(count);
  // Without a language the code stays "xx" from ClearDictionary; a longer one is cut to 31 bytes.
  if (language) {
    std::strncpy(m_Language, language, sizeof m_Language - 1);
    m_Language[sizeof m_Language - 1] = 0;
  }
}

const char16_t* StripContext(const char16_t* text) {
  // "|ctx|text" gives "text"; a text without a leading bar, or without a second one, comes back
  // whole.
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
// Every name or value a message shows is shortened to its first characters: a message is one line
// for a person, whatever the input held.
void FormatMessage(CFastStringInt& dest, const char16_t* key) { dest = GetText(key); }
void FormatMessage(CFastStringInt& dest, const char16_t* key, SStringParamInt p1) {
  // Each parameter gets a buffer of its own here, alive until FormatParams has returned.
  CFastStringInt s1;
  FormatParams(dest, GetText(key), ShortenForMessage(p1, s1));
}
void FormatMessage(CFastStringInt& dest, const char16_t* key, SStringParamInt p1, SStringParamInt p2) {
  CFastStringInt s1, s2;
  FormatParams(dest, GetText(key), ShortenForMessage(p1, s1), ShortenForMessage(p2, s2));
}
void FormatMessage(CFastStringInt& dest, const char16_t* key, SStringParamInt p1, SStringParamInt p2,
                   SStringParamInt p3) {
  CFastStringInt s1, s2, s3;
  FormatParams(dest, GetText(key), ShortenForMessage(p1, s1), ShortenForMessage(p2, s2), ShortenForMessage(p3, s3));
}
void FormatMessage(CFastStringInt& dest, const char16_t* key, SStringParamInt p1, SStringParamInt p2,
                   SStringParamInt p3, SStringParamInt p4) {
  CFastStringInt s1, s2, s3, s4;
  FormatParams(dest, GetText(key), ShortenForMessage(p1, s1), ShortenForMessage(p2, s2), ShortenForMessage(p3, s3),
               ShortenForMessage(p4, s4));
}
