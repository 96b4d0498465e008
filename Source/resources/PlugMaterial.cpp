#include "resources/PlugMaterial.h"

MW_IMPLEMENT_CLASS(CPlugShader, CPlug);
MW_IMPLEMENT_CLASS(CPlugMaterial, CPlug);
MW_IMPLEMENT_CLASS(CPlugSurface, CPlug);
MW_IMPLEMENT_CLASS(CPlugLight, CPlug);
