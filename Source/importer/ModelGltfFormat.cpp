#include "importer/ModelGltfFormat.h"

#include <string>
#include <vector>

#include "file_system/SystemFid.h"
#include "object_files/FileFormat.h"
#include "object_model/StringConvert.h"
#include "platform/PlatformFiles.h"
#include "resources/PlugModel.h"
#include "streams/ClassicBuffer.h"

namespace {

// The whole content of a fid, read through its loader (a file on disk, in a zip or a pack);
// false with the reason in error.
bool ReadFidBytes(CSystemFid& fid, u64 maxBytes, std::vector<unsigned char>& bytes, std::string& error) {
  CLoader* loader = fid.GetLoader();
  CClassicBuffer* stream = loader ? loader->OpenBuffer(fid, CClassicBuffer::EMode_Read, false) : nullptr;
  if (!stream) {
    error = "cannot be opened";
    return false;
  }
  bool read = false;
  try {
    const u32 size = stream->GetSize();
    if (size > maxBytes) {
      error = "is larger than the " + std::to_string(maxBytes) + " bytes read";
    } else {
      bytes.resize(size);
      read = stream->ReadExactly(bytes.data(), size);
      if (!read) error = "cannot be read to its end";
    }
  } catch (const CClassicBufferException&) {
    error = "cannot be read to its end";
  }
  loader->CloseBuffer(fid, stream);
  return read;
}

// The buffer files of a model, looked up in the model's folder of the file tree only.
class CFolderFiles : public IGltfFiles {
 public:
  explicit CFolderFiles(CSystemFids* folder) : m_pFolder(folder) {}
  // A file on disk counts as inside the folder only where its real path is, every link on its
  // way followed: a link inside the folder (to a file or to a folder) may lead anywhere.
  bool IsInsideModelFolder(CSystemFid& fid) const {
    if (!fid.IsOnDisk()) return true;  // an entry of a container the folder holds
    CFastStringInt file, folder;
    fid.GetFullName(file, false);
    m_pFolder->GetFullName(folder, false);
    return Platform::IsInsideFolder(TextView(file), TextView(folder));
  }
  bool Read(const std::string& path, u64 maxBytes, std::vector<unsigned char>& bytes, std::string& error) override {
    std::string treePath = path;
    for (char& c : treePath)
      if (c == '/') c = '\\';
    CFastStringInt name;
    FromUtf8(name, SStringParam(treePath.data(), u32(treePath.size())));
    CSystemFid* fid = m_pFolder ? FindFid(m_pFolder, name, true) : nullptr;
    std::string why;
    if (!fid)
      why = "is not found beside the model";
    else if (!IsInsideModelFolder(*fid))
      why = "leads out of the model's folder through a link";  // nothing about where it leads
    else if (ReadFidBytes(*fid, maxBytes, bytes, why))
      return true;
    error = "buffer file \"" + path + "\" " + why;
    return false;
  }

 private:
  CSystemFids* m_pFolder;
};

CMwNodRef<CMwNod> LoadModelGltfFile(CSystemFid& fid, u32, SMwFailure* failure) {
  return CMwNodRef<CMwNod>(LoadModelGltf(fid, failure, nullptr).Get());
}

}  // namespace

CMwNodRef<CPlugModel> LoadModelGltf(CSystemFid& fid, SMwFailure* failure, SGltfLeftOut* leftOut) {
  SMwFailure read;
  std::vector<unsigned char> bytes;
  std::string error;
  if (ReadFidBytes(fid, kGltfMaxFileBytes, bytes, error)) {
    CFolderFiles files(fid.GetRoot().m_pParent);
    if (CPlugModel* model = ReadModelGltf(bytes, &files, &read, leftOut))
      return CMwNodRef<CPlugModel>::Adopt(model);
  } else {
    read.m_Detail.Assign(SStringParam(("the file " + error).c_str()));
  }
  SetLoadFailure(failure, fid, read.m_Detail);
  return {};
}

void RegisterModelGltfFormat() {
  SFileFormat format;
  format.m_pName = "glTF model";
  format.m_Extensions = {u".glb", u".gltf"};
  format.m_ClassId = CPlugModel::kClassId;
  format.m_pLoad = &LoadModelGltfFile;
  RegisterFileFormat(format);
}
