/*
 * Turns a solid's tree into a binary glTF model in memory and can write it to disk.
 * CPreviewBuilder walks the trees in pre-order. For each indexed-triangle visual, AddVisual bakes
 * the world placement into positions and normals, appends the arrays through CBinaryBuilder into
 * one shared buffer, and hangs a mesh node under root node 0. MaterialFor creates one material per
 * skin name the first time it is needed and reuses it after that. BuildPreviewGlb runs a fresh
 * builder for each call, and WritePreviewGlb adds the atomic write and the message the user sees.
 */
#include "importer/PreviewGltf.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "object_model/StringConvert.h"
#include "platform/PlatformFiles.h"
#include "resources/PlugSolid.h"
#include "resources/PlugTree.h"
#include "resources/PlugVisual.h"
#include "text/ClassicI18n.h"

namespace {

// The bufferView target values glTF defines for vertex attribute data and for index data; AddView
// stores one of them on each view it creates.
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;

// Distinct flat colours, so that the parts painted with different textures can be told apart.
struct SSkinMaterial {
  const char* m_pName;
  double m_Color[4];
};
// Looked up by the name PreviewSkinTextureName returns. A name missing from this table still gets
// a material, but with whatever base colour tinygltf's Material starts with.
const SSkinMaterial kSkinMaterials[] = {
    {"Hull", {0.80, 0.80, 0.82, 1.0}},
    {"Sails", {0.95, 0.93, 0.85, 1.0}},
    {"Spi", {0.85, 0.25, 0.20, 1.0}},
};

// Compares only strlen(prefix) characters, so "Genoa2" starts with "Genoa". A text shorter than
// the prefix meets its terminator first and fails.
bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// "Spi" is tested before the sail list, so every name beginning with "Spi" takes the spinnaker
// skin. A name that matches neither gives null, which sends the caller on up the parent chain.
const char* SkinOfName(const char* name) {
  if (StartsWith(name, "Spi")) return "Spi";
  for (const char* sail : {"MainSail", "Genoa", "StaySail", "Code0"})
    if (StartsWith(name, sail)) return "Sails";
  return nullptr;
}

bool IsFinite(const SVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The GLB's one binary buffer, each view starting on a 4-byte boundary.
class CBinaryBuilder {
 public:
  // Buffer 0 is created here and is the only buffer; every view the builder adds points at it.
  explicit CBinaryBuilder(tinygltf::Model& model) : m_Model(model) { m_Model.buffers.emplace_back(); }

  // Pads the buffer with zeros to a multiple of 4 before the view starts, so a view after 6 bytes
  // of u16 indices starts at offset 8. Returns the new view's index.
  int AddView(const void* data, size_t size, int target) {
    std::vector<unsigned char>& bytes = m_Model.buffers[0].data;
    while (bytes.size() % 4) bytes.push_back(0);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = bytes.size();
    view.byteLength = size;
    view.target = target;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + size);
    m_Model.bufferViews.push_back(view);
    return int(m_Model.bufferViews.size() - 1);
  }

  // Each accessor reads its view from offset 0, tightly packed; count is in elements (vertices or
  // indices), not bytes.
  int AddAccessor(int view, int componentType, int type, size_t count) {
    tinygltf::Accessor accessor;
    accessor.bufferView = view;
    accessor.byteOffset = 0;
    accessor.componentType = componentType;
    accessor.type = type;
    accessor.count = count;
    m_Model.accessors.push_back(accessor);
    return int(m_Model.accessors.size() - 1);
  }

  // Pads the end as well, so the whole buffer's length is a multiple of 4, like every view start.
  void Finish() {
    std::vector<unsigned char>& bytes = m_Model.buffers[0].data;
    while (bytes.size() % 4) bytes.push_back(0);
  }

 private:
  tinygltf::Model& m_Model;
};

struct SPlacedTree {
  const CPlugTree* m_pTree;
  SIso4 m_World;
};

class CPreviewBuilder {
 public:
  CPreviewBuilder() : m_Binary(m_Model) {}

  // Builds into m_Model, which is never cleared, so a second call on the same builder would add to
  // the first model. Node 0 is the root that every mesh node joins as a child. The first visual
  // that fails stops the build, with its message in error.
  bool Build(const CPlugSolid& solid, std::string& glb, CFastString& error) {
    m_Model.asset.version = "2.0";
    m_Model.asset.generator = "Lyx boat importer";
    tinygltf::Node root;
    root.name = "Boat";
    m_Model.nodes.push_back(root);

    // Pre-order, children in their order: the file lists the visuals as the tree holds them.
    std::vector<SPlacedTree> stack;
    // A solid without a tree still gives a valid file: one scene holding only the empty root node.
    if (const CPlugTree* tree = solid.GetTree()) stack.push_back({tree, tree->GetUsedLocation()});
    while (!stack.empty()) {
      const SPlacedTree placed = stack.back();
      stack.pop_back();
      if (!AddVisual(*placed.m_pTree, placed.m_World, error)) return false;
      const u32 count = placed.m_pTree->GetSubTreeCount();
      // Children are pushed last to first, so the first child is popped next and is visited before
      // its siblings. Each child carries its parent's world placement combined with its own.
      for (u32 i = count; i-- > 0;)
        if (const CPlugTree* child = placed.m_pTree->GetSubTree(i))
          stack.push_back({child, Combine(placed.m_World, child->GetUsedLocation())});
    }
    m_Binary.Finish();

    tinygltf::Scene scene;
    scene.name = "Boat";
    scene.nodes.push_back(0);
    m_Model.scenes.push_back(scene);
    m_Model.defaultScene = 0;
    // With no geometry the buffer stays empty and is dropped, so the file carries no zero-length
    // buffer.
    if (m_Model.buffers[0].data.empty()) m_Model.buffers.clear();

    tinygltf::TinyGLTF writer;
    std::ostringstream out;
    // The two flags ask tinygltf for compact output, written as binary GLB rather than JSON text.
    if (!writer.WriteGltfSceneToStream(&m_Model, out, false, true)) {
      error = "the glTF writer failed";
      return false;
    }
    glb = out.str();
    return true;
  }

 private:
  // Materials are keyed by skin name in m_Materials, so every tree painted with "Sails" shares one
  // material index.
  int MaterialFor(const CPlugTree& tree) {
    const char* name = PreviewSkinTextureName(tree);
    auto found = m_Materials.find(name);
    if (found != m_Materials.end()) return found->second;
    tinygltf::Material material;
    material.name = name;
    for (const SSkinMaterial& m : kSkinMaterials)
      if (std::strcmp(m.m_pName, name) == 0)
        material.pbrMetallicRoughness.baseColorFactor.assign(std::begin(m.m_Color), std::end(m.m_Color));
    // Every material is non-metallic with the same roughness; only the base colour tells the skins
    // apart.
    material.pbrMetallicRoughness.metallicFactor = 0.0;
    material.pbrMetallicRoughness.roughnessFactor = 0.8;
    material.doubleSided = true;  // sails are single sheets
    m_Model.materials.push_back(material);
    const int index = int(m_Model.materials.size() - 1);
    m_Materials.emplace(name, index);
    return index;
  }

  // Returns true without adding anything for a tree with no triangle visual, no vertices or no
  // whole triangle. It returns false only for geometry that a file cannot carry.
  bool AddVisual(const CPlugTree& tree, const SIso4& world, CFastString& error) {
    const CPlugVisual* visual = tree.GetVisual();
    if (!visual || !visual->IsKindOf(CPlugVisualIndexedTriangles::kClassId)) return true;
    const auto& triangles = static_cast<const CPlugVisualIndexedTriangles&>(*visual);
    const u32 vertexCount = triangles.m_Vertices.GetCount();
    if (vertexCount == 0) return true;
    const char* treeName = tree.m_Id.IsUnassigned() ? "" : tree.m_Id.GetNameText();
    // A tree without a name, or with an empty one, is called "visual N", where N counts the meshes
    // written so far: "visual 3" when three meshes come before it.
    const std::string name = treeName && *treeName ? treeName : "visual " + std::to_string(m_Model.meshes.size());

    // Indices: the index buffer's, or the vertices in order when there is none; whole triangles.
    std::vector<u16> indices;
    if (const CPlugIndexBuffer* buffer = triangles.GetIndexBuffer()) {
      // Dropping the remainder keeps only whole triangles: 10 indices give 9.
      const u32 count = buffer->GetIndexCount() / 3 * 3;
      indices.assign(buffer->m_Indices.GetData(), buffer->m_Indices.GetData() + count);
    } else {
      // Generated indices are u16, which reach 65535. With 65536 vertices the last index is 65535
      // and still fits; one more vertex would wrap.
      if (vertexCount > 65536) {
        error.Format("visual of tree %s has %u vertices without an index buffer", name.c_str(), vertexCount);
        return false;
      }
      for (u32 i = 0; i < vertexCount / 3 * 3; ++i) indices.push_back(u16(i));
    }
    if (indices.empty()) return true;
    // Checked after trimming, so a stray index in the dropped remainder does not fail the build.
    for (const u16 index : indices)
      if (index >= vertexCount) {
        error.Format("visual of tree %s indexes vertex %u of %u", name.c_str(), unsigned(index), vertexCount);
        return false;
      }
    // A mirroring placement turns the winding: swap two corners to keep the faces outside.
    if (world.Determinant() < 0.f)
      for (size_t i = 0; i + 2 < indices.size(); i += 3) std::swap(indices[i + 1], indices[i + 2]);

    // Normals are turned by the matrix NormalMatrix derives from the placement, then rescaled to
    // unit length below.
    const SIso4 normalMatrix = world.NormalMatrix();
    const bool useNormals = triangles.StoresNormals();
    std::vector<f32> positions, normals;
    positions.reserve(size_t(vertexCount) * 3);
    if (useNormals) normals.reserve(size_t(vertexCount) * 3);
    // Bounds of the written f32 positions, kept as f64 for the POSITION accessor's min and max,
    // which glTF requires.
    f64 lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (u32 v = 0; v < vertexCount; ++v) {
      const SPlugVertex& vertex = triangles.m_Vertices[v];
      const SVec3 p = world.TransformPoint(vertex.m_Pos);
      if (!IsFinite(p)) {
        error.Format("visual of tree %s has a vertex that is not a finite number", name.c_str());
        return false;
      }
      const f32 c[3] = {p.x, p.y, p.z};
      for (int k = 0; k < 3; ++k) {
        positions.push_back(c[k]);
        lo[k] = std::min(lo[k], f64(c[k]));
        hi[k] = std::max(hi[k], f64(c[k]));
      }
      if (useNormals) {
        SVec3 n = normalMatrix.RotateVector(vertex.m_Normal);
        const f32 length = std::sqrt(n.LengthSq());
        // A normal that says no direction still needs a unit one in the file.
        n = std::isfinite(length) && length > 1e-20f ? n * (1.f / length) : SVec3{0, 0, 1};
        normals.insert(normals.end(), {n.x, n.y, n.z});
      }
    }

    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    primitive.material = MaterialFor(tree);
    const int positionAccessor = m_Binary.AddAccessor(
        m_Binary.AddView(positions.data(), positions.size() * sizeof(f32), kArrayBuffer),
        TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertexCount);
    m_Model.accessors[positionAccessor].minValues.assign(lo, lo + 3);
    m_Model.accessors[positionAccessor].maxValues.assign(hi, hi + 3);
    primitive.attributes["POSITION"] = positionAccessor;
    if (useNormals)
      primitive.attributes["NORMAL"] =
          m_Binary.AddAccessor(m_Binary.AddView(normals.data(), normals.size() * sizeof(f32), kArrayBuffer),
                               TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertexCount);
    // Both coordinate sets, in glTF's convention (v down from the texture's top edge), so that the
    // preview read back as a model gives the solid's coordinates again.
    for (u32 s = 0; s < std::min<u32>(triangles.m_TexCoordSets.GetCount(), 2); ++s) {
      const SPlugTexCoordSet& set = triangles.m_TexCoordSets[s];
      const u32 components = SPlugTexCoordSet::ComponentsOf(set.m_Format);
      // A set with a format above 2, or with too few values, stops the loop instead of being
      // skipped, so TEXCOORD_1 is never written without TEXCOORD_0.
      if (set.m_Format > 2 || set.m_Values.GetCount() < u64(vertexCount) * components) break;
      std::vector<f32> uvs;
      uvs.reserve(size_t(vertexCount) * 2);
      for (u32 v = 0; v < vertexCount; ++v) {
        // Only the first two components are read, at a stride of components values per vertex.
        const f32 u = set.m_Values[v * components], w = set.m_Values[v * components + 1];
        uvs.push_back(std::isfinite(u) ? u : 0.f);
        // v becomes 1 − v, so 0.25 is written as 0.75; a value that is not finite is written as 0.
        uvs.push_back(std::isfinite(w) ? 1.f - w : 0.f);
      }
      primitive.attributes[s == 0 ? "TEXCOORD_0" : "TEXCOORD_1"] =
          m_Binary.AddAccessor(m_Binary.AddView(uvs.data(), uvs.size() * sizeof(f32), kArrayBuffer),
                               TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, vertexCount);
    }
    // The index accessor counts the trimmed list, rewound when the placement mirrors, and its view
    // takes the element-array target.
    primitive.indices =
        m_Binary.AddAccessor(m_Binary.AddView(indices.data(), indices.size() * sizeof(u16), kElementArrayBuffer),
                             TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, indices.size());

    tinygltf::Mesh mesh;
    mesh.name = name;
    mesh.primitives.push_back(primitive);
    m_Model.meshes.push_back(mesh);
    tinygltf::Node node;
    node.name = name;
    node.mesh = int(m_Model.meshes.size() - 1);
    m_Model.nodes.push_back(node);
    // Each mesh gets a node of its own under the root, named like the mesh. The node has no
    // transform, because the positions already carry the world placement.
    m_Model.nodes[0].children.push_back(int(m_Model.nodes.size() - 1));
    return true;
  }

  // m_Model is declared before m_Binary, so it is constructed first and already exists when
  // CBinaryBuilder's constructor adds buffer 0 to it.
  tinygltf::Model m_Model;
  CBinaryBuilder m_Binary;
  std::map<std::string, int> m_Materials;
};

}  // namespace

// Walks from the tree itself up through its parents, skipping unassigned ids. The first name
// SkinOfName recognises decides, so a tree "Battens" under "MainSail" gives "Sails". A chain with
// no such name gives "Hull".
const char* PreviewSkinTextureName(const CPlugTree& tree) {
  for (const CPlugTree* t = &tree; t; t = t->GetParent()) {
    if (t->m_Id.IsUnassigned()) continue;
    const char* name = t->m_Id.GetNameText();
    if (const char* skin = name ? SkinOfName(name) : nullptr) return skin;
  }
  return "Hull";
}

// The build's reason lands only in failure's detail; the general message is left to the caller.
bool BuildPreviewGlb(const CPlugSolid& solid, std::string& glb, SMwFailure& failure) {
  CPreviewBuilder builder;
  return builder.Build(solid, glb, failure.m_Detail);
}

// A failed build skips the write and keeps the build's reason. A failed write takes the system's
// error text, or a fixed phrase when there is none. Either way, failure gets the general message
// naming the resolved path, plus that reason.
bool WritePreviewGlb(const CPlugSolid& solid, SStringParamInt path, SMwFailure& failure) {
  std::string glb;
  SMwFailure build;
  CFastString& reason = build.m_Detail;
  if (BuildPreviewGlb(solid, glb, build)) {
    // Cleared first, so that the text read after a failed write belongs to this write.
    Platform::ClearFileError();
    if (Platform::WriteFileAtomically(TextView(path), glb.data(), glb.size(), u"preview", Platform::ESync::Rename)) return true;
    const std::string system = Platform::GetFileErrorText();
    reason = system.empty() ? "the file could not be written" : system.c_str();
  }
  // Named as the system names it, so that the artist can find the folder.
  CFastStringInt general, why, shown;
  FromUtf8(shown, SStringParam(Platform::ResolvePath(TextView(path)).c_str()));
  FormatMessage(general, u"|BoatImporter|Failed to write preview %1", shown);
  FromUtf8(why, reason);
  failure.SetWithReason(general, why);
  return false;
}
