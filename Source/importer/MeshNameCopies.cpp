/*
 * Finds mesh nodes named as a table name plus a dot and digits: CopiedName tests one name against
 * each mesh and twin name of kMeshUvPairs, and FindMeshNameCopies walks the tree and keeps each
 * such name once.
 */
#include "importer/MeshNameCopies.h"

#include <cstring>

#include "importer/MeshPairs.h"
#include "resources/PlugModel.h"

namespace {

// The name of the set that name copies, or null: the set's name, a dot, then digits only.
const char* CopiedName(const char* name) {
  for (const SMeshUvPair& pair : kMeshUvPairs)
    for (const char* of : {pair.m_pMesh, pair.m_pTwin}) {
      const size_t length = std::strlen(of);
      // The whole table name must be the prefix, then a dot and at least one more character:
      // "HullLow.001" fails against "Hull" at the dot and matches "HullLow" instead, and "Hull."
      // is refused.
      if (std::strncmp(name, of, length) != 0 || name[length] != '.' || !name[length + 1]) continue;
      const char* digit = name + length + 1;
      while (*digit >= '0' && *digit <= '9') ++digit;
      if (!*digit) return of;
    }
  return nullptr;
}

}  // namespace

std::vector<SMeshNameCopy> FindMeshNameCopies(const CPlugModel& model) {
  std::vector<SMeshNameCopy> copies;
  if (!model.m_pModelTree) return copies;
  std::vector<const CPlugModelTree*> stack{model.m_pModelTree};
  while (!stack.empty()) {
    const CPlugModelTree* node = stack.back();
    stack.pop_back();
    // Children go on last-first, so the first child is popped next: pre-order in child order.
    for (u32 i = node->m_Childs.GetCount(); i-- > 0;) stack.push_back(node->m_Childs[i]);
    if (!node->m_LodMeshes.GetCount()) continue;  // a grouping node shows nothing
    const char* name = node->m_Id.GetNameText();
    const char* of = name ? CopiedName(name) : nullptr;
    if (!of) continue;
    bool known = false;
    for (const SMeshNameCopy& copy : copies) known = known || std::strcmp(copy.m_Found.GetData(), name) == 0;
    if (!known) copies.push_back({CFastString(name), of});
  }
  return copies;
}
