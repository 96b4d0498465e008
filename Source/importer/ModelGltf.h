#pragma once
// Reader of glTF 2.0 models (".glb" and ".gltf") into the intermediate model, the same the 3DS
// reader gives: a tree of named nodes placed by their node's matrix, one mesh per node with a
// mesh (all its triangle primitives together), per-corner normals, and one or two coordinate sets.
// tinygltf parses the document; every range it leaves to its caller is checked here before a byte
// is read, and it never reads a file itself (see IGltfFiles) nor decodes an image.
#include <string>
#include <vector>

#include "object_model/FastString.h"
#include "object_model/MwFailure.h"
#include "resources/PlugSolidFromModel.h"

class CPlugModel;

// Limits of the reader; a file beyond one is refused with a message that names the limit.
// The model file, and every buffer file it names.
constexpr u64 kGltfMaxFileBytes = u64(1) << 30;
// The text of one "data:" URI (its bytes are decoded in memory).
constexpr u64 kGltfMaxDataUriBytes = u64(64) << 20;
// Levels of the node hierarchy, root included: the deepest model the conversion takes.
constexpr u32 kGltfMaxLevels = kPlugModelMaxDepth;
// Entries of the document's arrays, counted before the document is built: each costs some
// hundreds of bytes to hold and, for a node, a tree of its own and a name in the process's name
// table (which must not fill up: a name that finds no place would be lost), whatever few bytes it
// takes in the file. Real boats have a few dozen nodes and meshes.
constexpr u64 kGltfMaxNodes = 65536;
constexpr u64 kGltfMaxMeshes = 65536;
constexpr u64 kGltfMaxAccessors = 262144;  // also buffer views, materials, textures, images
// Vertices and corners of all meshes built, every node naming a mesh getting a copy of its own:
// up to the floor always; beyond it at most so many per byte of the model's file and buffers, so
// that the memory grows with the input; never more than the most, some ten times the largest
// real boats.
constexpr u64 kGltfMaxElements = u64(1) << 25;
constexpr u64 kGltfElementsFloor = u64(1) << 16;
constexpr u64 kGltfElementsPerInputByte = 8;
constexpr u64 GltfMaxElements(u64 inputBytes) {
  const u64 proportional = inputBytes * kGltfElementsPerInputByte;
  const u64 allowed = proportional > kGltfElementsFloor ? proportional : kGltfElementsFloor;
  return allowed < kGltfMaxElements ? allowed : kGltfMaxElements;
}

// What the file holds that the model leaves out; a check names each kind met.
struct SGltfLeftOut {
  bool m_Skins = false;
  bool m_MorphTargets = false;
  bool m_Animations = false;
  bool m_Cameras = false;
  bool m_Lights = false;
  // Meshes (by name, else "mesh N") whose coordinates are stored as integers with no texture
  // transform to scale them back: quantised where nothing undoes the quantisation.
  std::vector<std::string> m_UnscaledUvMeshes;
};

// The files a model names beside itself (its buffers), read through the caller's file tree.
class IGltfFiles {
 public:
  virtual ~IGltfFiles() = default;
  // The bytes of the file at path, relative to the model's folder, '/' between its parts and
  // already checked (no "..", no root, no drive, no scheme); false with the reason in error when
  // it is missing, unreadable or larger than maxBytes.
  virtual bool Read(const std::string& path, u64 maxBytes, std::vector<unsigned char>& bytes, std::string& error) = 0;
};

// The path inside the model's folder that a buffer's URI names (percent escapes decoded), or
// false with the refusal, naming the URI, when it could lead elsewhere: a parent part (".."), a
// root ("/x", "\\x"), a drive or a scheme (any ':'), a control character, or nothing at all.
bool ResolveGltfBufferUri(const std::string& uri, std::string& path, std::string& refusal);

// The model of the bytes (binary when they start with "glTF", JSON otherwise), one reference for
// the caller, or null with what is wrong in the detail of failure (the caller names the file).
// files serves the buffers the document names (null: a document naming one is refused);
// leftOut, when given, receives the kinds of content left out. The images' descriptions in bytes
// are overwritten with spaces, and the bytes of a binary file's BIN chunk may be taken: bytes is
// used up.
CPlugModel* ReadModelGltf(std::vector<unsigned char>& bytes, IGltfFiles* files, SMwFailure* failure,
                          SGltfLeftOut* leftOut = nullptr);
