#include "importer/Model3dsFormat.h"

#include "file_system/SystemFid.h"
#include "importer/Model3ds.h"
#include "object_files/FileFormat.h"
#include "platform/PlatformFiles.h"
#include "resources/PlugModel.h"
#include "streams/ClassicBuffer.h"

namespace {

// A fid's stream for the span of a scope, opened and closed through its loader.
class CFidReadStream {
 public:
  explicit CFidReadStream(CSystemFid& fid) : m_Fid(fid), m_pLoader(fid.GetLoader()) {
    m_pBuffer = m_pLoader ? m_pLoader->OpenBuffer(fid, CClassicBuffer::EMode_Read, false) : nullptr;
  }
  ~CFidReadStream() {
    if (m_pBuffer) m_pLoader->CloseBuffer(m_Fid, m_pBuffer);
  }
  CFidReadStream(const CFidReadStream&) = delete;
  CFidReadStream& operator=(const CFidReadStream&) = delete;
  CClassicBuffer* Get() const { return m_pBuffer; }

 private:
  CSystemFid& m_Fid;
  CLoader* m_pLoader;
  CClassicBuffer* m_pBuffer = nullptr;
};

// The model of the file with the options of this system; the reason of a refusal names the file
// and what in it is at fault.
CMwNodRef<CMwNod> LoadModel3dsFile(CSystemFid& fid, u32, SMwFailure* failure) {
  SMwFailure read;
  {
    Platform::ClearFileError();
    CFidReadStream stream(fid);
    if (stream.Get()) {
      if (CPlugModel* model = ReadModel3ds(*stream.Get(), Model3dsOptions(), &read))
        return CMwNodRef<CMwNod>::Adopt(model);
    } else {
      read.m_Detail = "the file cannot be opened";
      const std::string why = Platform::GetReadErrorText();
      if (!why.empty()) read.m_Detail.Append(SStringParam((": " + why).c_str()));
    }
  }
  SetLoadFailure(failure, fid, read.m_Detail);
  return {};
}

}  // namespace

void RegisterModel3dsFormat() {
  SFileFormat format;
  format.m_pName = "3ds model";
  format.m_Extensions = {u".3ds"};
  format.m_ClassId = CPlugModel::kClassId;
  format.m_pLoad = &LoadModel3dsFile;
  RegisterFileFormat(format);
}
