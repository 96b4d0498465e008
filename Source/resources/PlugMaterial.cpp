/*
 * Registers the shader, material, surface and light classes and gives code to the few members that
 * need it. A shader's destructor notifies its listeners. The generic shader, applied shader and
 * surface geometry nodes run the base load hook and then throw, so any file holding one fails to
 * load.
 */
#include "resources/PlugMaterial.h"

#include "object_files/ClassicArchive.h"

MW_IMPLEMENT_CLASS(CPlugShader, CPlug);
MW_IMPLEMENT_CLASS(CPlugMaterial, CPlug);
MW_IMPLEMENT_CLASS(CPlugSurface, CPlug);
MW_IMPLEMENT_CLASS(CPlugLight, CPlug);
MW_IMPLEMENT_CLASS(CPlugShaderGeneric, CPlugShader);
MW_IMPLEMENT_CLASS(CPlugShaderApply, CPlugShaderGeneric);
MW_IMPLEMENT_CLASS(CPlugSurfaceGeom, CPlug);

CPlugShader::~CPlugShader() { NotifyListeners(kClassId, 0); }

void CPlugShaderGeneric::OnArchiveLoaded() {
  CPlug::OnArchiveLoaded();
  throw CClassicArchiveDamaged("a CPlugShaderGeneric node, whose file layout is not known");
}
void CPlugShaderApply::OnArchiveLoaded() {
  CPlug::OnArchiveLoaded();
  throw CClassicArchiveDamaged("a CPlugShaderApply node, whose file layout is not known");
}
void CPlugSurfaceGeom::OnArchiveLoaded() {
  CPlug::OnArchiveLoaded();
  throw CClassicArchiveDamaged("a CPlugSurfaceGeom node, whose file layout is not known");
}
