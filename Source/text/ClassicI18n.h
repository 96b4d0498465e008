#pragma once
// The message dictionary: every shown text passes through GetText before it is formatted.
#include "object_model/FastArray.h"
#include "object_model/FastString.h"

class CClassicI18n {
 public:
  CClassicI18n();
  virtual ~CClassicI18n();
  static CClassicI18n& Get();

  const char16_t* GetText(const char16_t* key);
  void ClearDictionary();
  const char* GetLanguage() const { return m_Language; }
  // Fills the dictionary from key/translation pairs (a loader for tools and tests); the
  // entries are placed along the lookup's probe sequence.
  void Load(const char16_t* const* keys, const char16_t* const* texts, u32 count, const char* language);
  s32 Lookup(const char16_t* key);
  u32 GetUsedCount() const { return m_UsedCount; }

  static u32 Hash(const char16_t* text);

 private:
  CFastArray<const char16_t*> m_Keys;  // into m_Storage
  CFastArray<const char16_t*> m_Texts;
  CFastArray<char16_t> m_Storage;
  CFastArray<u16> m_HashTable;  // entry index per slot
  CFastArray<u8> m_UsedFlags;
  u32 m_UsedCount = 0;
  char m_Language[32] = "xx";
};

const char16_t* StripContext(const char16_t* text);
const char* StripContext(const char* text);
inline const char16_t* GetText(const char16_t* key) { return CClassicI18n::Get().GetText(key); }

// dest = FormatParams(GetText(key), params): the convention of every shown message.
void FormatMessage(CFastStringInt& dest, const char16_t* key);
void FormatMessage(CFastStringInt& dest, const char16_t* key, SStringParamInt p1);
void FormatMessage(CFastStringInt& dest, const char16_t* key, SStringParamInt p1, SStringParamInt p2);
void FormatMessage(CFastStringInt& dest, const char16_t* key, SStringParamInt p1, SStringParamInt p2,
                   SStringParamInt p3);
void FormatMessage(CFastStringInt& dest, const char16_t* key, SStringParamInt p1, SStringParamInt p2,
                   SStringParamInt p3, SStringParamInt p4);
