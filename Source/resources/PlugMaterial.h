#pragma once
// Resources a tree may hold besides its visual: materials, shaders, collision surfaces, lights.
#include "resources/Plug.h"

class CPlugTree;

class CPlugShader : public CPlug {
  MW_DECLARE_CLASS(CPlugShader, 0x09002000u)
 public:
};

class CPlugMaterial : public CPlug {
  MW_DECLARE_CLASS(CPlugMaterial, 0x09079000u)
 public:

  // Called when a tree starts using this material.
  virtual void OnAppliedToTree(CPlugTree* tree) { (void)tree; }
  // What the geometry built for this material must carry.
  // Texture-coordinate sets the material reads; negative when it states none (then the mesh's
  // own layers are kept).
  virtual s32 GetRequiredTexCoordCount() const { return -1; }
  virtual bool IsAskingTangents() const { return false; }
  // True when no geometry is to be built for this material (e.g. hidden helper materials).
  virtual bool IsExcludingGeometry() const { return false; }
};

class CPlugSurface : public CPlug {
  MW_DECLARE_CLASS(CPlugSurface, 0x0900C000u)
 public:
};

class CPlugLight : public CPlug {
  MW_DECLARE_CLASS(CPlugLight, 0x0901D000u)
 public:
};
