/*
 * Writes 3DS test files with lib3ds and reads back where lib3ds puts each mesh, loading the
 * library at run time with dlopen so the test binary builds without it; on Windows every entry
 * point reports it missing and returns nothing. Lib() opens the library once and binds every
 * function the writer and placer call, and m_Loaded stays false if any symbol is absent, which
 * makes both return empty or false. WriteWithLib3ds builds a lib3ds file in memory from test
 * meshes and nodes, saves it to a temporary file and reads the bytes back. PlaceWithLib3ds loads a
 * file, evaluates frame 0 and walks its node tree, turning each object node's mesh points into
 * file-axis positions.
 */
#include "Lib3ds_helpers.h"

#ifdef _WIN32
// lib3ds is taken from the Linux system as a shared library; a Windows build has none to load.
bool Lib3dsAvailable() { return false; }
std::string Lib3dsMissing() { return "lib3ds, the independent 3DS writer, is a Linux shared library"; }
std::vector<u8> WriteWithLib3ds(const std::vector<STestMesh3ds>&, const std::vector<STestNode3ds>&) { return {}; }
bool PlaceWithLib3ds(const std::string&, std::vector<SLib3dsPlaced>& placed) {
  // Cleared even here, so a false return leaves placed empty, the same as on the Linux path.
  placed.clear();
  return false;
}
#else
#include <dlfcn.h>
#include <lib3ds/file.h>
#include <lib3ds/mesh.h>
#include <lib3ds/node.h>
#include <lib3ds/matrix.h>
#include <lib3ds/tracks.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Each pointer takes its type from the lib3ds header declaration, so calls through it keep the
// library's signature; m_Loaded is true only when all of them were bound.
struct SLib3ds {
  bool m_Loaded = false;
  decltype(&lib3ds_file_new) m_FileNew = nullptr;
  decltype(&lib3ds_file_free) m_FileFree = nullptr;
  decltype(&lib3ds_file_save) m_FileSave = nullptr;
  decltype(&lib3ds_file_insert_mesh) m_InsertMesh = nullptr;
  decltype(&lib3ds_file_insert_node) m_InsertNode = nullptr;
  decltype(&lib3ds_mesh_new) m_MeshNew = nullptr;
  decltype(&lib3ds_mesh_new_point_list) m_NewPoints = nullptr;
  decltype(&lib3ds_mesh_new_texel_list) m_NewTexels = nullptr;
  decltype(&lib3ds_mesh_new_face_list) m_NewFaces = nullptr;
  decltype(&lib3ds_node_new_object) m_NodeNew = nullptr;
  decltype(&lib3ds_lin3_key_new) m_Lin3KeyNew = nullptr;
  decltype(&lib3ds_lin3_track_insert) m_Lin3Insert = nullptr;
  decltype(&lib3ds_quat_key_new) m_QuatKeyNew = nullptr;
  decltype(&lib3ds_quat_track_insert) m_QuatInsert = nullptr;
  decltype(&lib3ds_file_load) m_FileLoad = nullptr;
  decltype(&lib3ds_file_eval) m_FileEval = nullptr;
  decltype(&lib3ds_file_mesh_by_name) m_MeshByName = nullptr;
  decltype(&lib3ds_matrix_inv) m_MatrixInv = nullptr;
};

// Looks up one exported symbol, casts it to the pointer type of fn and reports whether it was
// found.
template <typename F>
bool Bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// The function-local static runs the loader on the first call only; every later call returns the
// same table, loaded or not.
const SLib3ds& Lib() {
  static SLib3ds s_Lib = [] {
    SLib3ds lib;
    // Tries the versioned library name first, then the plain name.
    void* handle = dlopen("lib3ds-1.so.3", RTLD_NOW);
    if (!handle) handle = dlopen("lib3ds.so", RTLD_NOW);
    if (!handle) return lib;
    // The && chain stops at the first missing symbol, so one absent function leaves m_Loaded
    // false; the handle is never closed, so bound pointers stay valid for the whole run.
    lib.m_Loaded = Bind(handle, "lib3ds_file_new", lib.m_FileNew) && Bind(handle, "lib3ds_file_free", lib.m_FileFree) &&
                   Bind(handle, "lib3ds_file_save", lib.m_FileSave) &&
                   Bind(handle, "lib3ds_file_insert_mesh", lib.m_InsertMesh) &&
                   Bind(handle, "lib3ds_file_insert_node", lib.m_InsertNode) &&
                   Bind(handle, "lib3ds_mesh_new", lib.m_MeshNew) &&
                   Bind(handle, "lib3ds_mesh_new_point_list", lib.m_NewPoints) &&
                   Bind(handle, "lib3ds_mesh_new_texel_list", lib.m_NewTexels) &&
                   Bind(handle, "lib3ds_mesh_new_face_list", lib.m_NewFaces) &&
                   Bind(handle, "lib3ds_node_new_object", lib.m_NodeNew) &&
                   Bind(handle, "lib3ds_lin3_key_new", lib.m_Lin3KeyNew) &&
                   Bind(handle, "lib3ds_lin3_track_insert", lib.m_Lin3Insert) &&
                   Bind(handle, "lib3ds_quat_key_new", lib.m_QuatKeyNew) &&
                   Bind(handle, "lib3ds_quat_track_insert", lib.m_QuatInsert) &&
                   Bind(handle, "lib3ds_file_load", lib.m_FileLoad) && Bind(handle, "lib3ds_file_eval", lib.m_FileEval) &&
                   Bind(handle, "lib3ds_file_mesh_by_name", lib.m_MeshByName) &&
                   Bind(handle, "lib3ds_matrix_inv", lib.m_MatrixInv);
    return lib;
  }();
  return s_Lib;
}

}  // namespace

bool Lib3dsAvailable() { return Lib().m_Loaded; }
std::string Lib3dsMissing() { return "lib3ds is not installed"; }

std::vector<u8> WriteWithLib3ds(const std::vector<STestMesh3ds>& meshes, const std::vector<STestNode3ds>& nodes) {
  const SLib3ds& lib = Lib();
  if (!lib.m_Loaded) return {};
  Lib3dsFile* file = lib.m_FileNew();
  for (const STestMesh3ds& in : meshes) {
    Lib3dsMesh* mesh = lib.m_MeshNew(in.m_Name.c_str());
    // lib3ds allocates the point, texel and face arrays with these counts and the loops fill them
    // in place; texels are only allocated when the test mesh has some.
    lib.m_NewPoints(mesh, Lib3dsDword(in.m_Points.size()));
    for (size_t i = 0; i < in.m_Points.size(); ++i)
      for (int k = 0; k < 3; ++k) mesh->pointL[i].pos[k] = in.m_Points[i][k];
    if (!in.m_Texels.empty()) {
      lib.m_NewTexels(mesh, Lib3dsDword(in.m_Texels.size()));
      for (size_t i = 0; i < in.m_Texels.size(); ++i)
        for (int k = 0; k < 2; ++k) mesh->texelL[i][k] = in.m_Texels[i][k];
    }
    lib.m_NewFaces(mesh, Lib3dsDword(in.m_Faces.size()));
    for (size_t i = 0; i < in.m_Faces.size(); ++i) {
      for (int k = 0; k < 3; ++k) mesh->faceL[i].points[k] = in.m_Faces[i][k];
      // An empty m_Smoothing puts every face in group 0; otherwise entry i belongs to face i.
      mesh->faceL[i].smoothing = in.m_Smoothing.empty() ? 0 : in.m_Smoothing[i];
    }
    // The four test rows fill rows 0 to 2 of lib3ds columns 0 to 3: X, Y and Z axes, then origin.
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 3; ++k) mesh->matrix[i][k] = in.m_Matrix[i][k];
    lib.m_InsertMesh(file, mesh);
  }
  for (const STestNode3ds& in : nodes) {
    Lib3dsNode* node = lib.m_NodeNew();
    // snprintf cuts a name longer than the fixed buffer and always ends it with a terminator.
    std::snprintf(node->name, sizeof(node->name), "%s", in.m_Name.c_str());
    node->node_id = in.m_NodeId;
    node->parent_id = in.m_ParentId;
    std::snprintf(node->data.object.instance, sizeof(node->data.object.instance), "%s", in.m_Instance.c_str());
    for (int k = 0; k < 3; ++k) node->data.object.pivot[k] = in.m_Pivot[k];
    // One key each on the position, rotation and scale tracks, so evaluating frame 0 gives these
    // values.
    Lib3dsLin3Key* position = lib.m_Lin3KeyNew();
    for (int k = 0; k < 3; ++k) position->value[k] = in.m_Position[k];
    lib.m_Lin3Insert(&node->data.object.pos_track, position);
    Lib3dsQuatKey* rotation = lib.m_QuatKeyNew();
    rotation->angle = in.m_Angle;
    for (int k = 0; k < 3; ++k) rotation->axis[k] = in.m_Axis[k];
    lib.m_QuatInsert(&node->data.object.rot_track, rotation);
    Lib3dsLin3Key* scale = lib.m_Lin3KeyNew();
    for (int k = 0; k < 3; ++k) scale->value[k] = in.m_Scale[k];
    lib.m_Lin3Insert(&node->data.object.scl_track, scale);
    lib.m_InsertNode(file, node);
  }
  // mkstemp replaces the XXXXXX with a unique suffix and creates the file; the descriptor is
  // closed at once because lib3ds_file_save opens the path itself.
  char path[] = "/tmp/lyx3dsXXXXXX";
  const int fd = mkstemp(path);
  std::vector<u8> bytes;
  if (fd >= 0) {
    close(fd);
    // Bytes are read only after a successful save, and the temporary file is removed either way; a
    // failed mkstemp or save returns an empty vector.
    if (lib.m_FileSave(file, path)) {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path);
  }
  lib.m_FileFree(file);
  return bytes;
}

namespace {

// Column-major 4x4 products, as lib3ds stores its matrices (m[column][row]).
void Multiply(const Lib3dsMatrix a, const Lib3dsMatrix b, Lib3dsMatrix out) {
  // Accumulates into a local so out may be the same matrix as a or b, as PlaceNodes passes it.
  Lib3dsMatrix r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      r[c][row] = 0;
      // Entry (column c, row) is row `row` of a times column c of b, so out is a times b and a
      // point is transformed by b first, then by a.
      for (int k = 0; k < 4; ++k) r[c][row] += a[k][row] * b[c][k];
    }
  std::memcpy(out, r, sizeof(r));
}

void Place(const Lib3dsMatrix m, const Lib3dsMesh& mesh, SLib3dsPlaced& out) {
  out.m_Name = mesh.name;
  for (Lib3dsDword i = 0; i < mesh.points; ++i) {
    const Lib3dsFloat* p = mesh.pointL[i].pos;
    std::array<f32, 3> w;
    // Treats each point as a column vector with w = 1: column 3 adds the translation and the
    // fourth row is never read.
    for (int row = 0; row < 3; ++row) w[row] = m[0][row] * p[0] + m[1][row] * p[1] + m[2][row] * p[2] + m[3][row];
    out.m_World.push_back(w);
  }
  for (Lib3dsDword i = 0; i < mesh.faces; ++i)
    out.m_Faces.push_back({u16(mesh.faceL[i].points[0]), u16(mesh.faceL[i].points[1]), u16(mesh.faceL[i].points[2])});
}

void PlaceNodes(const SLib3ds& lib, Lib3dsFile* file, Lib3dsNode* node, std::vector<SLib3dsPlaced>& placed) {
  for (; node; node = node->next) {
    // Only object nodes not named $$$DUMMY are looked up by their own name among the file's
    // meshes; any other node places nothing, but its children are still walked.
    Lib3dsMesh* mesh = node->type == LIB3DS_OBJECT_NODE && std::strcmp(node->name, "$$$DUMMY") != 0
                           ? lib.m_MeshByName(file, node->name)
                           : nullptr;
    if (mesh) {
      Lib3dsMatrix m, inverse;
      std::memcpy(m, node->matrix, sizeof(m));
      // Determinant of the upper-left 3x3 of the evaluated node matrix, taken before the pivot and
      // mesh-inverse steps; a scale key of (-1, 1, 1) with no rotation gives -1.
      const f32 determinant = m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) -
                              m[1][0] * (m[0][1] * m[2][2] - m[2][1] * m[0][2]) +
                              m[2][0] * (m[0][1] * m[1][2] - m[1][1] * m[0][2]);
      const Lib3dsFloat* pivot = node->data.object.pivot;
      // Translation by minus the pivot in the column-major layout, where column 3 holds the
      // offset.
      Lib3dsMatrix t = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-pivot[0], -pivot[1], -pivot[2], 1}};
      // m becomes node times T(-pivot) times inverse(mesh matrix): a point leaves the mesh
      // matrix's frame, is shifted by the pivot, then placed by the node.
      Multiply(m, t, m);
      std::memcpy(inverse, mesh->matrix, sizeof(inverse));
      lib.m_MatrixInv(inverse);
      Multiply(m, inverse, m);
      placed.emplace_back();
      Place(m, *mesh, placed.back());
      placed.back().m_NodeDeterminant = determinant;
    }
    // Children are walked right after their parent, giving the depth-first pre-order; recursion
    // goes as deep as the node tree.
    PlaceNodes(lib, file, node->childs, placed);
  }
}

}  // namespace

bool PlaceWithLib3ds(const std::string& path, std::vector<SLib3dsPlaced>& placed) {
  const SLib3ds& lib = Lib();
  placed.clear();
  if (!lib.m_Loaded) return false;
  Lib3dsFile* file = lib.m_FileLoad(path.c_str());
  if (!file) return false;
  // Evaluates all node tracks at frame 0 so node->matrix is filled before the walk.
  lib.m_FileEval(file, 0);
  // A file with nodes is placed only through them, so a mesh no node names is left out; without
  // nodes every mesh is kept as read, in file order.
  if (file->nodes) {
    PlaceNodes(lib, file, file->nodes, placed);
  } else {
    const Lib3dsMatrix identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (Lib3dsMesh* mesh = file->meshes; mesh; mesh = mesh->next) {
      placed.emplace_back();
      Place(identity, *mesh, placed.back());
      // As if a node's matrix were the mesh's own.
      const Lib3dsMatrix& m = mesh->matrix;
      placed.back().m_NodeDeterminant = m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) -
                                        m[1][0] * (m[0][1] * m[2][2] - m[2][1] * m[0][2]) +
                                        m[2][0] * (m[0][1] * m[1][2] - m[1][1] * m[0][2]);
    }
  }
  lib.m_FileFree(file);
  return true;
}

#endif

STestMesh3ds MakeCube3ds(const std::string& name, u32 smoothing, bool withTexels) {
  STestMesh3ds mesh;
  mesh.m_Name = name;
  // Corner i takes x, y and z from bits 0, 1 and 2 of i, so corner 6 is (0, 1, 1).
  for (int i = 0; i < 8; ++i) mesh.m_Points.push_back({f32(i & 1), f32((i >> 1) & 1), f32((i >> 2) & 1)});
  if (withTexels)
    for (int i = 0; i < 8; ++i) mesh.m_Texels.push_back({f32(i) / 8, 1 - f32(i) / 8});
  // Two outward triangles per face.
  const u16 quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  // Quad a, b, c, d splits along its a-c diagonal into (a, b, c) and (a, c, d), keeping the corner
  // order; six quads give 12 triangles.
  for (const auto& q : quads) {
    mesh.m_Faces.push_back({q[0], q[1], q[2]});
    mesh.m_Faces.push_back({q[0], q[2], q[3]});
  }
  mesh.m_Smoothing.assign(mesh.m_Faces.size(), smoothing);
  return mesh;
}

STestNode3ds MakeNode3ds(const std::string& name, u16 nodeId, u16 parentId) {
  STestNode3ds node;
  node.m_Name = name;
  node.m_NodeId = nodeId;
  node.m_ParentId = parentId;
  return node;
}
