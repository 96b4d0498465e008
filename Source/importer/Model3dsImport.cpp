/*
 * Imports a 3DS model from a disk path or a fid, reading with default options and turning a
 * refusal into a failure that names the file and what is wrong; the fid version resolves its full
 * name and goes through the path version.
 */
#include "file_system/SystemFid.h"
#include "importer/Model3ds.h"
#include "object_model/StringConvert.h"
#include "resources/PlugModel.h"
#include "streams/SystemFile.h"
#include "text/ClassicI18n.h"

CPlugModel* ImportModel3dsFromPath(SStringParamInt diskPath, SMwFailure& failure) {
  CPlugModel* model = nullptr;
  CFastString why;
  {
    CSystemFile stream;
    if (stream.Open(diskPath, CClassicBuffer::EMode_Read)) {
      model = ReadModel3ds(stream, Model3dsOptions(), &why);
      stream.Close();
    } else {
      why = "the file cannot be opened";
    }
  }
  if (model) return model;
  // The artist is told which file and what in it is at fault, not only that the import failed.
  CFastStringInt reason;
  // name moves past each separator, so it ends at the last component: "boats\hull.3ds" gives
  // "hull.3ds"; a path without a separator is kept whole.
  const char16_t* name = diskPath.m_pText;
  for (u32 i = 0; i < diskPath.m_Length; ++i)
    if (diskPath.m_pText[i] == u'\\' || diskPath.m_pText[i] == u'/') name = diskPath.m_pText + i + 1;
  reason.Assign(SStringParamInt(name, u32(diskPath.m_pText + diskPath.m_Length - name)));
  reason.Append(u": ");
  AppendUtf8Decoded(reason, why);
  CFastStringInt general;
  FormatMessage(general, u"|BoatImporter|failed to import 3ds file");
  failure.SetWithReason(general, reason);
  // The detail keeps the reader's own text alone, without the file name.
  failure.m_Detail = why;
  return nullptr;
}

CPlugModel* ImportModel3ds(const CSystemFid& file, SMwFailure& failure) {
  CFastStringInt path;
  file.GetFullName(path, false);
  return ImportModel3dsFromPath(path, failure);
}
