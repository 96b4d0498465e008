#include "resources/PlugMaterial.h"

MW_IMPLEMENT_CLASS(CPlugShader, CPlug, 0x09002000);
MW_IMPLEMENT_CLASS(CPlugMaterial, CPlug, 0x09079000);
MW_IMPLEMENT_CLASS(CPlugSurface, CPlug, 0x0900C000);
MW_IMPLEMENT_CLASS(CPlugLight, CPlug, 0x0901D000);
