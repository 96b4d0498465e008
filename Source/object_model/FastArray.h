#pragma once
// Exactly sized arrays (CFastArray) and growable lists (CFastBuffer).
#include <utility>

#include "platform/Types.h"

template <typename T>
class CFastArray {
 public:
  CFastArray() = default;
  explicit CFastArray(u32 count) { SetCount(count); }
  CFastArray(const CFastArray& other) { *this = other; }
  CFastArray(CFastArray&& other) noexcept { MoveFrom(other); }
  virtual ~CFastArray() { delete[] m_pData; }

  CFastArray& operator=(const CFastArray& other) {
    if (this == &other) return *this;
    T* block = other.m_Count ? new T[other.m_Count] : nullptr;
    for (u32 i = 0; i < other.m_Count; ++i) block[i] = other.m_pData[i];
    delete[] m_pData;
    m_pData = block;
    m_Count = other.m_Count;
    return *this;
  }
  CFastArray& operator=(CFastArray&& other) noexcept {
    if (this != &other) MoveFrom(other);
    return *this;
  }
  void MoveFrom(CFastArray& other) {
    delete[] m_pData;
    m_pData = other.m_pData;
    m_Count = other.m_Count;
    other.m_pData = nullptr;
    other.m_Count = 0;
  }

  // Always a new block of exactly `count` elements holding min(old, new) of the old ones.
  void SetCount(u32 count) {
    T* block = count ? new T[count]() : nullptr;
    const u32 keep = count < m_Count ? count : m_Count;
    for (u32 i = 0; i < keep; ++i) block[i] = std::move(m_pData[i]);
    delete[] m_pData;
    m_pData = block;
    m_Count = count;
  }
  void Clear() { SetCount(0); }

  u32 GetCount() const { return m_Count; }
  T* GetData() { return m_pData; }
  const T* GetData() const { return m_pData; }
  T& operator[](u32 i) { return m_pData[i]; }
  const T& operator[](u32 i) const { return m_pData[i]; }
  T* begin() { return m_pData; }
  T* end() { return m_pData + m_Count; }
  const T* begin() const { return m_pData; }
  const T* end() const { return m_pData + m_Count; }

 protected:
  u32 m_Count = 0;
  T* m_pData = nullptr;
};

template <typename T>
class CFastBuffer {
 public:
  CFastBuffer() = default;
  CFastBuffer(const CFastBuffer& other) { *this = other; }
  CFastBuffer(CFastBuffer&& other) noexcept { MoveFrom(other); }
  ~CFastBuffer() { delete[] m_pData; }

  CFastBuffer& operator=(const CFastBuffer& other) {
    if (this == &other) return *this;
    T* block = other.m_Count ? new T[other.m_Count] : nullptr;
    for (u32 i = 0; i < other.m_Count; ++i) block[i] = other.m_pData[i];
    delete[] m_pData;
    m_pData = block;
    m_Count = m_Capacity = other.m_Count;
    return *this;
  }
  CFastBuffer& operator=(CFastBuffer&& other) noexcept {
    if (this != &other) MoveFrom(other);
    return *this;
  }
  void MoveFrom(CFastBuffer& other) {
    delete[] m_pData;
    m_pData = other.m_pData;
    m_Count = other.m_Count;
    m_Capacity = other.m_Capacity;
    other.m_pData = nullptr;
    other.m_Count = other.m_Capacity = 0;
  }

  // Grows to the larger of n and capacity + capacity / 2.
  void Reserve(u32 n) {
    if (n <= m_Capacity) return;
    const u32 grown = (n - m_Capacity <= m_Capacity / 2) ? m_Capacity + m_Capacity / 2 : n;
    Reallocate(grown);
  }
  // Sets the capacity to exactly n (n >= count).
  void SetCapacity(u32 n) {
    if (n < m_Count) n = m_Count;
    if (n != m_Capacity) Reallocate(n);
  }
  void SetCount(u32 n) {
    Reserve(n);
    for (u32 i = m_Count; i < n; ++i) m_pData[i] = T();
    m_Count = n;
  }
  T& Add(const T& value) {
    if (m_Count + 1 > m_Capacity) {
      T copy = value;  // value may live in our own block
      Reserve(m_Count + 1);
      m_pData[m_Count] = std::move(copy);
    } else {
      m_pData[m_Count] = value;
    }
    return m_pData[m_Count++];
  }
  T& Add(T&& value) {
    if (m_Count + 1 > m_Capacity) {
      T moved = std::move(value);
      Reserve(m_Count + 1);
      m_pData[m_Count] = std::move(moved);
    } else {
      m_pData[m_Count] = std::move(value);
    }
    return m_pData[m_Count++];
  }
  T& AddEmpty() { return Add(T()); }
  // Removes the first element equal to value; the last element takes its place.
  bool RemoveValue(const T& value) {
    for (u32 i = 0; i < m_Count; ++i)
      if (m_pData[i] == value) {
        RemoveAtUnordered(i);
        return true;
      }
    return false;
  }
  void RemoveAtUnordered(u32 i) {
    if (i + 1 != m_Count) m_pData[i] = std::move(m_pData[m_Count - 1]);
    m_pData[m_Count - 1] = T();
    --m_Count;
  }
  // Removes element i keeping the order of the others.
  void RemoveAt(u32 i) {
    for (u32 k = i; k + 1 < m_Count; ++k) m_pData[k] = std::move(m_pData[k + 1]);
    m_pData[m_Count - 1] = T();
    --m_Count;
  }
  s32 Find(const T& value) const {
    for (u32 i = 0; i < m_Count; ++i)
      if (m_pData[i] == value) return s32(i);
    return -1;
  }
  void Clear() { SetCount(0); }
  void Free() {
    delete[] m_pData;
    m_pData = nullptr;
    m_Count = m_Capacity = 0;
  }

  u32 GetCount() const { return m_Count; }
  u32 GetCapacity() const { return m_Capacity; }
  T* GetData() { return m_pData; }
  const T* GetData() const { return m_pData; }
  T& operator[](u32 i) { return m_pData[i]; }
  const T& operator[](u32 i) const { return m_pData[i]; }
  T* begin() { return m_pData; }
  T* end() { return m_pData + m_Count; }
  const T* begin() const { return m_pData; }
  const T* end() const { return m_pData + m_Count; }

 private:
  // The slots past the count are left as their type leaves them (unset for plain data): SetCount
  // and Add set each slot they count in. A large reserve then costs no clearing, and its pages
  // are not touched before they are used.
  void Reallocate(u32 capacity) {
    T* block = capacity ? new T[capacity] : nullptr;
    for (u32 i = 0; i < m_Count; ++i) block[i] = std::move(m_pData[i]);
    delete[] m_pData;
    m_pData = block;
    m_Capacity = capacity;
  }

  u32 m_Count = 0;
  T* m_pData = nullptr;
  u32 m_Capacity = 0;
};
