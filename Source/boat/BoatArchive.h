#pragma once
// Archive helpers the boat classes share.
#include "object_files/ClassicArchive.h"
#include "resources/PlugNodSlot.h"

// A counted member read from or written to a typed node reference: reading replaces the member,
// taking a reference on the node read and dropping the one on the node held before.
template <typename T>
void ArchiveCounted(CClassicArchive& archive, T*& slot) {
  if (archive.IsSaving()) {
    T* written = slot;
    archive.ReadWriteNodRef(written);
    return;
  }
  T* read = nullptr;
  archive.ReadWriteNodRef(read);
  MwSetSlot(slot, read);
}
