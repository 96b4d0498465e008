#pragma once
// One reference on a node, released when the handle goes away.
#include <utility>

#include "object_model/MwNod.h"

template <typename T>
class CMwNodRef {
 public:
  CMwNodRef() = default;
  // Takes a new reference on nod.
  explicit CMwNodRef(T* nod) : m_pNod(nod) {
    if (m_pNod) m_pNod->AddRef();
  }
  CMwNodRef(const CMwNodRef& other) : CMwNodRef(other.m_pNod) {}
  template <typename U>
  CMwNodRef(const CMwNodRef<U>& other) : CMwNodRef(other.Get()) {}
  CMwNodRef(CMwNodRef&& other) noexcept : m_pNod(std::exchange(other.m_pNod, nullptr)) {}
  ~CMwNodRef() { Reset(); }

  CMwNodRef& operator=(const CMwNodRef& other) {
    Reset(other.m_pNod);
    return *this;
  }
  CMwNodRef& operator=(CMwNodRef&& other) noexcept {
    if (this != &other) {
      Reset();
      m_pNod = std::exchange(other.m_pNod, nullptr);
    }
    return *this;
  }

  // Takes over a reference the caller already holds (no AddRef).
  static CMwNodRef Adopt(T* nod) {
    CMwNodRef ref;
    ref.m_pNod = nod;
    return ref;
  }
  // Gives the reference to the caller, who must release it.
  T* Detach() { return std::exchange(m_pNod, nullptr); }

  void Reset(T* nod = nullptr) {
    if (nod) nod->AddRef();
    T* old = std::exchange(m_pNod, nod);
    if (old) old->Release();
  }

  T* Get() const { return m_pNod; }
  T* operator->() const { return m_pNod; }
  T& operator*() const { return *m_pNod; }
  explicit operator bool() const { return m_pNod != nullptr; }

 private:
  T* m_pNod = nullptr;
};

// A new node of class T with one reference held by the handle.
template <typename T, typename... Args>
CMwNodRef<T> MwNew(Args&&... args) {
  return CMwNodRef<T>(new T(std::forward<Args>(args)...));
}

// A node created by class id, cast to T when it is of that kind; empty otherwise.
template <typename T>
CMwNodRef<T> MwCreate(u32 classId) {
  CMwNod* nod = CreateNode(classId);
  if (!nod) return {};
  CMwNodRef<CMwNod> holder(nod);
  if (!nod->IsKindOf(T::s_ClassInfo.m_ClassId)) return {};
  return CMwNodRef<T>(static_cast<T*>(nod));
}
