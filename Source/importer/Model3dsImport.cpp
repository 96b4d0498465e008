#include "file_system/SystemFid.h"
#include "importer/Model3ds.h"
#include "streams/SystemFile.h"
#include "resources/PlugModel.h"
#include "text/ClassicI18n.h"

CPlugModel* ImportModel3dsFromPath(SStringParamInt diskPath, CFastStringInt& resultText) {
  CPlugModel* model = nullptr;
  {
    CSystemFile stream;
    if (stream.Open(diskPath, CClassicBuffer::EMode_Read)) {
      model = ReadModel3ds(stream, Model3dsOptions());
      stream.Close();
    }
  }
  if (!model) FormatMessage(resultText, u"|BoatImporter|failed to import 3ds file");
  return model;
}

CPlugModel* ImportModel3ds(const CSystemFid& file, CFastStringInt& resultText) {
  CFastStringInt path;
  file.GetFullName(path, false);
  return ImportModel3dsFromPath(path, resultText);
}
