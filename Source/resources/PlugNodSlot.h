#pragma once
// Counted node pointers held as plain members: the holder owns one reference per slot.
#include "object_model/FastArray.h"
#include "object_model/MwNod.h"

template <typename T, typename U>
inline void MwSetSlot(T*& slot, U* value) {
  if (value) value->AddRef();
  T* old = slot;
  slot = value;
  if (old) old->Release();
}

template <typename T>
inline void MwClearSlot(T*& slot) {
  T* old = slot;
  slot = nullptr;
  if (old) old->Release();
}

// Releases every slot of the list (null ones are skipped) and empties it.
template <typename T>
inline void MwClearSlots(CFastBuffer<T*>& slots) {
  for (T*& slot : slots) MwClearSlot(slot);
  slots.Clear();
}
