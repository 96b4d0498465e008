/*
 * Builds the shared start-up for the resource tests and small mesh and model trees for them.
 * ResourcesTestEnvironment runs the steps without engines at most once per process. ReadFidContent
 * reads a fid back through its own loader.
 */
#include "resources/resources_helpers.h"

#include <iterator>

#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "object_files/ObjectFile.h"
#include "resources/Plug.h"
#include "resources/PlugFile.h"
#include "streams/ClassicBuffer.h"
#include "text/ClassicLog.h"

std::span<const SMwStartStep> ResourcesStartSteps(bool engines) {
  // The array is static, so the returned span still points at live storage after the call. The
  // three install steps come first, so a count of 3 takes them alone.
  static constexpr SMwStartStep kSteps[] = {
      MwInstallStep("log", &InstallClassicLog),
      MwInstallStep("object files", &InstallObjectFiles),
      MwInstallStep("resource files", &InstallPlugFiles),
      MwEngineStep<CMwFoundationsEngine>("foundations engine", 0x01),
      MwEngineStep<CPlugEngine>("plug engine", 0x09),
      MwEngineStep<CSystemEngine>("system engine", 0x0B),
  };
  return std::span<const SMwStartStep>(kSteps, engines ? std::size(kSteps) : 3);
}

// This is a function-local static: its start-up is built on the first call only, and later calls
// do nothing.
void ResourcesTestEnvironment() { static CMwStartUp s_Started(ResourcesStartSteps(false)); }

std::string ReadFidContent(CSystemFid* fid) {
  if (!fid) return "<nofid>";
  CClassicBuffer* stream = fid->GetLoader()->OpenBuffer(*fid, CClassicBuffer::EMode_Read, false);
  if (!stream) return "<noopen>";
  std::string bytes;
  char block[700];  // smaller than a container's blocks, so that reads cross them
  while (const u32 got = stream->Read(block, sizeof(block))) bytes.append(block, got);
  // The error flag is read before CloseBuffer, and the buffer is closed even after a failed read,
  // so both failures end in "<fail>".
  const bool error = stream->m_Error;
  const bool closed = fid->GetLoader()->CloseBuffer(*fid, stream);
  return error || !closed ? "<fail>" : bytes;
}

CMwNodRef<CPlugModelMesh> MakeMesh(const char* name, std::initializer_list<SVec3> positions,
                                   std::initializer_list<std::initializer_list<u32>> polys, u32 uvLayers) {
  CMwNodRef<CPlugModelMesh> mesh = MwNew<CPlugModelMesh>();
  mesh->m_Id.SetName(name);
  mesh->SetUvLayerCount(uvLayers);
  for (const SVec3& p : positions) mesh->m_Positions.Add(p);
  for (const auto& poly : polys) {
    // AddPoly gives the polygon's index. The loop fills the corners as consecutive slots from
    // m_FirstCorner, in the order the indices are listed.
    const u32 index = mesh->AddPoly(u32(poly.size()));
    u32 c = mesh->m_Polys[index].m_FirstCorner;
    for (u32 v : poly) mesh->m_CornerVertex[c++] = v;
  }
  return mesh;
}

CMwNodRef<CPlugModel> MakeModel(std::initializer_list<CPlugModelMesh*> meshes) {
  CMwNodRef<CPlugModel> model = MwNew<CPlugModel>();
  CMwNodRef<CPlugModelTree> root = MwNew<CPlugModelTree>();
  root->m_Id.SetName("KestrixDummy");
  model->SetModelTree(root.Get());
  for (CPlugModelMesh* mesh : meshes) {
    CMwNodRef<CPlugModelTree> node = MwNew<CPlugModelTree>();
    node->m_Id = mesh->m_Id;
    CMwNodRef<CPlugModelLodMesh> lod = MwNew<CPlugModelLodMesh>();
    lod->AddMesh(lod->AddLevel(3.4028235e38f), mesh);
    node->AddLodMesh(lod.Get());
    root->AddChild(node.Get());
  }
  return model;
}
