#pragma once
// Resources a tree may hold besides its visual: materials, shaders, collision surfaces, lights.
#include "resources/Plug.h"

class CPlugTree;

class CPlugShader : public CPlug {
  MW_DECLARE_CLASS(CPlugShader, 0x09002000u)
 public:
  // Its listeners learn that it goes: the notification's code is CPlugShader's class id.
  ~CPlugShader() override;
};

// Shaders and collision geometry of the game's classes, which imported boats never hold. No file
// layout is known for them: a file that holds one fails to load, naming the class, rather than
// being misread. The retired ids 0x09063000 and 0x0900D000 are read as the last two.
class CPlugShaderGeneric : public CPlugShader {
  MW_DECLARE_CLASS(CPlugShaderGeneric, 0x09004000u)
 public:
  void OnArchiveLoaded() override;
};

class CPlugShaderApply : public CPlugShaderGeneric {
  MW_DECLARE_CLASS(CPlugShaderApply, 0x09026000u)
 public:
  void OnArchiveLoaded() override;
};

class CPlugSurfaceGeom : public CPlug {
  MW_DECLARE_CLASS(CPlugSurfaceGeom, 0x0900F000u)
 public:
  void OnArchiveLoaded() override;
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
