#include "importer/Model3ds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "streams/ClassicBuffer.h"
#include "object_model/MwLog.h"
#include "object_model/MwNodRef.h"
#include "object_model/StringConvert.h"
#include "resources/MeshSmoothingNormals.h"
#include "resources/MeshWeld.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolidFromModelWorkers.h"

namespace {

// Chunk ids.
constexpr u16 kChunkMain = 0x4D4D;
constexpr u16 kChunkProject = 0xC23D;
constexpr u16 kChunkEditor = 0x3D3D;
constexpr u16 kChunkMeshVersion = 0x3D3E;
constexpr u16 kChunkNamedObject = 0x4000;
constexpr u16 kChunkTriMesh = 0x4100;
constexpr u16 kChunkVertices = 0x4110;
constexpr u16 kChunkFaces = 0x4120;
constexpr u16 kChunkSmoothing = 0x4150;
constexpr u16 kChunkTexVertices = 0x4140;
constexpr u16 kChunkMeshMatrix = 0x4160;
constexpr u16 kChunkKeyframer = 0xB000;
constexpr u16 kChunkObjectNode = 0xB002;
constexpr u16 kChunkNodeHeader = 0xB010;
constexpr u16 kChunkInstanceName = 0xB011;
constexpr u16 kChunkPivot = 0xB013;
constexpr u16 kChunkBoundingBox = 0xB014;
constexpr u16 kChunkPositionTrack = 0xB020;
constexpr u16 kChunkRotationTrack = 0xB021;
constexpr u16 kChunkScaleTrack = 0xB022;
constexpr u16 kChunkNodeId = 0xB030;

constexpr u32 kChunkHeaderSize = 6;

// Any reason why no model can be built from the file.
struct S3dsError {
  std::string m_Text;
};

[[noreturn]] void Fail(std::string text) { throw S3dsError{std::move(text)}; }

CMwId IdOf(const std::string& name) { return CMwId::FromName(SStringParam(name.data(), u32(name.size()))); }

// File (x, y, z) to engine (x, z, -y).
SVec3 AxisChange(f32 x, f32 y, f32 z) { return {x, z, -y}; }

// C ∘ m ∘ C⁻¹ for a matrix given in the file's axes.
SIso4 AxisChange(const SIso4& m) {
  SIso4 c;
  const f32 cRot[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
  std::memcpy(c.m_Rot, cRot, sizeof(cRot));
  SIso4 cInv;
  const f32 cInvRot[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
  std::memcpy(cInv.m_Rot, cInvRot, sizeof(cInvRot));
  return Combine(Combine(c, m), cInv);
}

bool IsFinite(const SIso4& m) {
  for (f32 v : m.m_Rot)
    if (!std::isfinite(v)) return false;
  return std::isfinite(m.m_Trans.x) && std::isfinite(m.m_Trans.y) && std::isfinite(m.m_Trans.z);
}

// The inverse of a location the placement needs; a flat or broken matrix cannot place a mesh.
SIso4 InverseOrFail(const SIso4& m, const std::string& what) {
  const f32 det = m.Determinant();
  if (!IsFinite(m) || det == 0.f || !std::isfinite(det)) Fail(what + " cannot be inverted");
  return m.Inverse();
}

struct SChunk {
  u16 m_Id = 0;
  u32 m_Start = 0;
  u32 m_End = 0;
};

// A face as the file stores it: three vertex indices and an edge-flag word.
struct SFace {
  u16 m_Index[3];
  u16 m_Flags;
};
static_assert(sizeof(SFace) == 8 && sizeof(SVec3) == 12 && sizeof(SVec2) == 8);

// One named object with a triangle mesh, as read.
struct SObject3ds {
  std::string m_Name;
  std::vector<SVec3> m_Vertices;  // file axes
  std::vector<SFace> m_Faces;
  std::vector<SVec2> m_TexVertices;
  std::vector<u32> m_Smoothing;
  SIso4 m_Matrix;  // engine axes
};

// One keyframer object node, as read.
struct SNode3ds {
  std::string m_Name;
  std::string m_InstanceName;
  s32 m_NodeId = -1;
  s32 m_ParentNumber = -1;
  SVec3 m_Pivot;  // engine axes
  SVec3 m_Position;
  f32 m_Angle = 0;
  SVec3 m_Axis{1, 0, 0};
  SVec3 m_Scale{1, 1, 1};
  SIso4 m_Matrix;  // Nk, engine axes
};

// A cleaned mesh in the model's layout.
struct SMeshArrays {
  u32 m_Layers = 0;
  bool m_HasNormals = false;
  CFastBuffer<SVec3> m_Positions;
  CFastBuffer<SPlugModelPoly> m_Polys;
  CFastBuffer<u32> m_CornerVertex;
  CFastBuffer<SVec2> m_CornerUvs;
  CFastBuffer<SVec3> m_CornerNormals;
};

// A placement can take huge but finite positions beyond the largest real.
void FailUnlessFinite(const CPlugModelMesh& mesh, const std::string& name) {
  auto finite = [](const SVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
  for (const SVec3& p : mesh.m_Positions)
    if (!finite(p)) Fail("object \"" + name + "\" is placed beyond the range of real numbers");
  for (const SVec3& n : mesh.m_CornerNormals)
    if (!finite(n)) Fail("object \"" + name + "\" is placed beyond the range of real numbers");
}

// The map from a mesh as stored to the frame of the node that places it: T(-pivot) ∘ D ∘ Mi⁻¹,
// with D the mirror of x when Mi mirrors (the format stores such a mesh mirrored).
SIso4 MeshPlacement(const SObject3ds& object, const SVec3& pivot) {
  SIso4 placement = InverseOrFail(object.m_Matrix, "the matrix of object \"" + object.m_Name + "\"");
  if (object.m_Matrix.Determinant() < 0) {
    for (u32 col = 0; col < 3; ++col) placement.m_Rot[col] = -placement.m_Rot[col];
    placement.m_Trans.x = -placement.m_Trans.x;
  }
  placement.m_Trans = placement.m_Trans - pivot;
  return placement;
}

// ---------------------------------------------------------------------------------------------

// The cleaned mesh of an object as plain arrays in the model's layout, ready to move into a
// mesh node; the object's own arrays are released. Runs on worker threads: no nodes here.
void BuildMeshArrays(SObject3ds& object, SMeshArrays& out) {
  const u32 vertexCount = u32(object.m_Vertices.size());
  const bool hasUv = object.m_TexVertices.size() == object.m_Vertices.size();
  const bool hasSmoothing = object.m_Smoothing.size() == object.m_Faces.size();

  std::vector<SVec3> positions(vertexCount);
  for (u32 i = 0; i < vertexCount; ++i) {
    const SVec3& p = object.m_Vertices[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      Fail("object \"" + object.m_Name + "\" has a vertex that is not a finite number");
    positions[i] = AxisChange(p.x, p.y, p.z);
  }
  std::vector<SMeshTriangle> tris(object.m_Faces.size());
  for (size_t f = 0; f < tris.size(); ++f) {
    SMeshTriangle& tri = tris[f];
    for (u32 k = 0; k < 3; ++k) {
      const u32 v = object.m_Faces[f].m_Index[k];
      if (v >= vertexCount)
        Fail("object \"" + object.m_Name + "\": face " + std::to_string(f) + " uses vertex " + std::to_string(v) +
             " of " + std::to_string(vertexCount));
      tri.m_Vertex[k] = v;
      tri.m_Uv[k] = hasUv ? object.m_TexVertices[v] : SVec2{};
    }
    tri.m_Smoothing = hasSmoothing ? object.m_Smoothing[f] : 0;
  }
  // Only the name and the matrix are needed from here on.
  std::vector<SVec3>().swap(object.m_Vertices);
  std::vector<SFace>().swap(object.m_Faces);
  std::vector<SVec2>().swap(object.m_TexVertices);
  std::vector<u32>().swap(object.m_Smoothing);

  // The mesh passes of the models: the reader only reads.
  CleanTriangleMesh(tris, positions);

  std::vector<SVec3> normals;
  if (hasSmoothing && !ComputeSmoothingGroupNormals(tris, positions, normals))
    Fail("object \"" + object.m_Name + "\": a vertex is shared by faces of more than " +
         std::to_string(kModel3dsMaxSmoothingWords) + " different combinations of smoothing groups");

  // Each working array goes as soon as it is copied: a mesh held here twice over, on every
  // worker at once, would raise the reader's peak memory.
  out.m_Layers = hasUv ? 1 : 0;
  out.m_HasNormals = hasSmoothing;
  out.m_Positions.SetCapacity(u32(positions.size()));
  for (const SVec3& p : positions) out.m_Positions.Add(p);
  std::vector<SVec3>().swap(positions);
  const u32 triCount = u32(tris.size());
  if (hasSmoothing) {
    out.m_CornerNormals.SetCount(triCount * 3);
    for (size_t c = 0; c < size_t(triCount) * 3; ++c) out.m_CornerNormals[u32(c)] = normals[c];
    std::vector<SVec3>().swap(normals);
  }
  out.m_Polys.SetCount(triCount);
  out.m_CornerVertex.SetCount(triCount * 3);
  out.m_CornerUvs.SetCount(triCount * 3 * out.m_Layers);
  for (u32 t = 0; t < triCount; ++t) {
    SPlugModelPoly& poly = out.m_Polys[t];
    poly.m_FirstCorner = t * 3;
    poly.m_CornerCount = 3;
    poly.m_SmoothingGroups = tris[t].m_Smoothing;
    for (u32 k = 0; k < 3; ++k) {
      out.m_CornerVertex[t * 3 + k] = tris[t].m_Vertex[k];
      if (out.m_Layers) out.m_CornerUvs[t * 3 + k] = tris[t].m_Uv[k];
    }
  }
}

CMwNodRef<CPlugModelMesh> MeshFromArrays(const SObject3ds& object, SMeshArrays& arrays) {
  CMwNodRef<CPlugModelMesh> mesh = MwNew<CPlugModelMesh>();
  mesh->m_Id = IdOf(object.m_Name);
  mesh->m_PolyVertexUvLayerCount = arrays.m_Layers;
  if (arrays.m_HasNormals) mesh->m_PolyFlags |= CPlugModelMesh::kPolyIsVertexNormal;
  mesh->m_Positions = std::move(arrays.m_Positions);
  mesh->m_Polys = std::move(arrays.m_Polys);
  mesh->m_CornerVertex = std::move(arrays.m_CornerVertex);
  mesh->m_CornerUvs = std::move(arrays.m_CornerUvs);
  mesh->m_CornerNormals = std::move(arrays.m_CornerNormals);
  return mesh;
}

class CReader3ds {
 public:
  CReader3ds(CClassicBuffer& stream, u32 threadCount)
      : m_Stream(stream), m_ThreadCount(threadCount), m_Windowed(stream.IsSeekable()) {
    if (m_Windowed) {
      m_Pos = m_StreamPos = stream.GetPosition();
      m_Size = stream.GetSize();
    }
  }

  CPlugModel* Read();

 private:
  // Every read stays inside the chunk being read: a count or string that runs past it is damage,
  // never a reason to read on into the next chunk.
  void ReadBytes(void* dst, u32 n) {
    if (n > m_Limit.m_End || Position() > m_Limit.m_End - n) FailOutside(n);
    if (n == 0) return;
    if (!m_Windowed) {
      if (!m_Stream.ReadExactly(dst, n)) Fail("the file ends inside a chunk");
      return;
    }
    if (m_Pos < m_WindowStart || m_Pos - m_WindowStart > m_Window.size() ||
        n > m_Window.size() - (m_Pos - m_WindowStart)) {
      if (n >= kWindowBytes / 2) {  // a large array: what the window holds of it, the rest straight into place
        const u32 have = m_Pos >= m_WindowStart && m_Pos - m_WindowStart < m_Window.size()
                             ? u32(m_Window.size() - (m_Pos - m_WindowStart))
                             : 0;
        if (have) std::memcpy(dst, m_Window.data() + (m_Pos - m_WindowStart), have);
        StreamAt(m_Pos + have);
        const bool whole = m_Stream.ReadExactly(static_cast<u8*>(dst) + have, n - have);
        m_StreamPos = m_Stream.GetPosition();
        if (!whole) Fail("the file ends inside a chunk");
        m_Pos += n;
        return;
      }
      FillWindow(n);
    }
    std::memcpy(dst, m_Window.data() + (m_Pos - m_WindowStart), n);
    m_Pos += n;
  }
  // The small reads of headers, names and tracks come from a window of the file read ahead:
  // one system call for many of them. Streams that cannot seek are read as they come.
  static constexpr u32 kWindowBytes = 64u << 10;
  void StreamAt(u32 pos) {
    if (m_StreamPos != pos) m_Stream.SetPosition(pos);
    m_StreamPos = pos;
  }
  // The window from the position on, holding at least n bytes.
  void FillWindow(u32 n) {
    StreamAt(m_Pos);
    m_Window.resize(std::min<u64>(kWindowBytes, m_Size > m_Pos ? m_Size - m_Pos : 0));
    m_WindowStart = m_Pos;
    u32 got = 0;
    while (got < m_Window.size()) {
      const u32 step = m_Stream.Read(m_Window.data() + got, u32(m_Window.size()) - got);
      if (step == 0) break;
      got += step;
    }
    m_Window.resize(got);
    m_StreamPos = m_Stream.GetPosition();
    if (got < n) Fail("the file ends inside a chunk");
  }
  [[noreturn]] void FailOutside(u64 n) {
    char text[160];
    std::snprintf(text, sizeof(text), "chunk 0x%04X at offset %u holds %u bytes, but its content asks for %llu more",
                  m_Limit.m_Id, m_Limit.m_Start, m_Limit.m_End - m_Limit.m_Start,
                  static_cast<unsigned long long>(n));
    Fail(text);
  }
  // Makes chunk the bound of the reads until the scope ends.
  class CInside {
   public:
    CInside(CReader3ds& reader, const SChunk& chunk) : m_Reader(reader), m_Outer(reader.m_Limit) {
      reader.m_Limit = chunk;
    }
    ~CInside() { m_Reader.m_Limit = m_Outer; }
    CInside(const CInside&) = delete;
    CInside& operator=(const CInside&) = delete;

   private:
    CReader3ds& m_Reader;
    SChunk m_Outer;
  };
  u16 ReadU16() {
    u8 b[2];
    ReadBytes(b, 2);
    return u16(b[0] | b[1] << 8);
  }
  u32 ReadU32() {
    u8 b[4];
    ReadBytes(b, 4);
    return u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
  }
  f32 ReadReal() {
    const u32 bits = ReadU32();
    f32 value;
    std::memcpy(&value, &bits, 4);
    return value;
  }
  SVec3 ReadVec3() {
    const f32 x = ReadReal(), y = ReadReal(), z = ReadReal();
    return {x, y, z};
  }
  std::string ReadString() {
    std::string text;
    for (;;) {
      u8 c;
      ReadBytes(&c, 1);
      if (c == 0) return text;
      text.push_back(char(c));
    }
  }
  // Reads count items laid out in the file as T (little-endian, like this machine) with one
  // stream read.
  template <typename T>
  std::vector<T> ReadItems(u32 count) {
    const u64 bytes = u64(count) * sizeof(T);
    if (Position() > m_Limit.m_End || bytes > m_Limit.m_End - Position()) FailOutside(bytes);
    std::vector<T> items(count);
    ReadBytes(items.data(), u32(items.size() * sizeof(T)));
    return items;
  }
  u32 Position() { return m_Windowed ? m_Pos : m_Stream.GetPosition(); }
  void Seek(u32 pos) {
    if (m_Windowed && pos <= m_Size) {
      m_Pos = pos;
      return;
    }
    if (m_Windowed) StreamAt(pos);
    else m_Stream.SetPosition(pos);
    if (m_Windowed) m_StreamPos = m_Pos = m_Stream.GetPosition();
    if (Position() != pos) Fail("a chunk ends beyond the end of the file");
  }
  SChunk ReadChunkHeader(u32 parentEnd) {
    SChunk chunk;
    chunk.m_Start = Position();
    chunk.m_Id = ReadU16();
    const u32 length = ReadU32();
    const u64 end = u64(chunk.m_Start) + length;
    char where[96];
    if (length < kChunkHeaderSize) {
      std::snprintf(where, sizeof(where), "chunk 0x%04X at offset %u has the length %u", chunk.m_Id, chunk.m_Start,
                    length);
      Fail(where);
    }
    if (end > parentEnd) {
      std::snprintf(where, sizeof(where), "chunk 0x%04X at offset %u reaches beyond its parent", chunk.m_Id,
                    chunk.m_Start);
      Fail(where);
    }
    chunk.m_End = u32(end);
    return chunk;
  }

  void ReadEditor(const SChunk& editor);
  void ReadNamedObject(const SChunk& object);
  // The sub-chunks of an object's triangle mesh, after its header.
  void ReadMesh(const SChunk& objectChunk, SObject3ds& object);
  void ReadFaces(const SChunk& faces, SObject3ds& object);
  void ReadKeyframer(const SChunk& keyframer);
  void ReadObjectNode(const SChunk& nodeChunk);
  // Returns the values of the last key of a track (count reals each).
  void ReadTrack(u32 count, f32* lastValues);

  void LinkNodes(CPlugModelTree& root);
  void PlaceWithoutKeyframer(CPlugModelTree& root);

  CClassicBuffer& m_Stream;
  u32 m_ThreadCount;
  const bool m_Windowed;
  u32 m_Pos = 0;        // windowed: where the reader is
  u32 m_StreamPos = 0;  // windowed: where the stream is
  u32 m_Size = 0;       // windowed: of the stream
  std::vector<u8> m_Window;
  u32 m_WindowStart = 0;
  SChunk m_Limit{0, 0, 0xFFFFFFFFu};  // the chunk being read; the whole stream before the first
  std::vector<SObject3ds> m_Objects;  // objects with a triangle mesh, file order
  std::vector<CMwNodRef<CPlugModelMesh>> m_Meshes;  // one per object
  std::vector<SNode3ds> m_Nodes;
  bool m_HasKeyframer = false;
};

CPlugModel* CReader3ds::Read() {
  CMwNodRef<CPlugModel> model = MwNew<CPlugModel>();
  CMwNodRef<CPlugModelTree> root = MwNew<CPlugModelTree>();
  root->m_Id = CMwId::FromName("KestrixDummy");
  model->SetModelTree(root.Get());

  const u32 size = m_Stream.GetSize();
  m_Limit.m_End = size;
  const SChunk main = ReadChunkHeader(size);
  if (main.m_Id != kChunkMain && main.m_Id != kChunkProject) return nullptr;
  CInside inside(*this, main);

  while (Position() < main.m_End) {
    const SChunk chunk = ReadChunkHeader(main.m_End);
    if (chunk.m_Id == kChunkEditor) ReadEditor(chunk);
    if (chunk.m_Id == kChunkKeyframer) {
      m_HasKeyframer = true;
      ReadKeyframer(chunk);
    }
    Seek(chunk.m_End);
  }

  // The objects are cleaned on worker threads; their nodes are made here, in file order, so that
  // the first object at fault is the one reported.
  const u32 objectCount = u32(m_Objects.size());
  std::vector<SMeshArrays> arrays(objectCount);
  u64 faces = 0;
  for (const SObject3ds& object : m_Objects) faces += object.m_Faces.size();
  CPlugWorkAhead workers(
      objectCount, PlugThreadsForFaces(m_ThreadCount, faces), [&](u32 i) { BuildMeshArrays(m_Objects[i], arrays[i]); },
      PlugHoldAllForFaces(faces));
  m_Meshes.reserve(objectCount);
  for (u32 i = 0; i < objectCount; ++i) {
    workers.Wait(i);
    m_Meshes.push_back(MeshFromArrays(m_Objects[i], arrays[i]));
  }
  if (m_HasKeyframer)
    LinkNodes(*root);
  else
    PlaceWithoutKeyframer(*root);
  return model.Detach();
}

void CReader3ds::ReadEditor(const SChunk& editor) {
  CInside inside(*this, editor);
  while (Position() < editor.m_End) {
    const SChunk chunk = ReadChunkHeader(editor.m_End);
    if (chunk.m_Id == kChunkMeshVersion) {
      CInside version(*this, chunk);
      ReadU32();
    }
    if (chunk.m_Id == kChunkNamedObject) ReadNamedObject(chunk);
    // Materials (0xAFFF) and everything else are skipped.
    Seek(chunk.m_End);
  }
}

void CReader3ds::ReadNamedObject(const SChunk& objectChunk) {
  CInside inside(*this, objectChunk);
  SObject3ds object;
  object.m_Name = ReadString();
  if (Position() + 2 > objectChunk.m_End) return;
  if (ReadU16() != kChunkTriMesh) return;  // light, camera or a flag before the mesh
  // Damage inside the mesh names the mesh, so that the artist knows which one to mend.
  try {
    ReadMesh(objectChunk, object);
  } catch (S3dsError& e) {
    e.m_Text = "object \"" + object.m_Name + "\": " + e.m_Text;
    throw;
  }
  m_Objects.push_back(std::move(object));
}

void CReader3ds::ReadMesh(const SChunk& objectChunk, SObject3ds& object) {
  ReadU32();
  while (Position() < objectChunk.m_End) {
    const SChunk chunk = ReadChunkHeader(objectChunk.m_End);
    CInside sub(*this, chunk);
    switch (chunk.m_Id) {
      case kChunkVertices:
        object.m_Vertices = ReadItems<SVec3>(ReadU16());
        break;
      case kChunkFaces:
        ReadFaces(chunk, object);
        break;
      case kChunkTexVertices:
        object.m_TexVertices = ReadItems<SVec2>(ReadU16());
        break;
      case kChunkMeshMatrix: {
        f32 v[12];
        for (f32& value : v) value = ReadReal();
        SIso4 m;
        for (u32 axis = 0; axis < 3; ++axis)
          for (u32 row = 0; row < 3; ++row) m.m_Rot[row * 3 + axis] = v[axis * 3 + row];
        m.m_Trans = {v[9], v[10], v[11]};
        object.m_Matrix = AxisChange(m);
        break;
      }
      default:
        break;
    }
    Seek(chunk.m_End);
  }
}

void CReader3ds::ReadFaces(const SChunk& facesChunk, SObject3ds& object) {
  CInside inside(*this, facesChunk);
  const u32 n = ReadU16();
  object.m_Faces = ReadItems<SFace>(n);
  while (Position() < facesChunk.m_End) {
    const SChunk chunk = ReadChunkHeader(facesChunk.m_End);
    if (chunk.m_Id == kChunkSmoothing) {
      CInside smoothing(*this, chunk);
      object.m_Smoothing = ReadItems<u32>(n);
    }
    // Material groups (0x4130) only matter when materials are read.
    Seek(chunk.m_End);
  }
}

void CReader3ds::ReadKeyframer(const SChunk& keyframer) {
  CInside inside(*this, keyframer);
  while (Position() < keyframer.m_End) {
    const SChunk chunk = ReadChunkHeader(keyframer.m_End);
    if (chunk.m_Id == kChunkObjectNode) ReadObjectNode(chunk);
    Seek(chunk.m_End);
  }
}

void CReader3ds::ReadTrack(u32 count, f32* lastValues) {
  ReadU16();
  ReadU32();
  ReadU32();
  const u32 keys = ReadU32();
  // Each key takes at least 6 bytes plus its values: a count the chunk cannot hold is damage.
  const u64 minBytes = u64(keys) * (6 + 4 * count);
  if (minBytes > u64(m_Limit.m_End) - Position()) FailOutside(minBytes);
  for (u32 k = 0; k < keys; ++k) {
    ReadU32();
    const u16 splineFlags = ReadU16();
    for (u32 bit = 0; bit < 5; ++bit)
      if (splineFlags & (1u << bit)) ReadReal();
    for (u32 i = 0; i < count; ++i) lastValues[i] = ReadReal();
  }
}

void CReader3ds::ReadObjectNode(const SChunk& nodeChunk) {
  SNode3ds node;
  CInside inside(*this, nodeChunk);
  while (Position() < nodeChunk.m_End) {
    const SChunk chunk = ReadChunkHeader(nodeChunk.m_End);
    CInside sub(*this, chunk);
    switch (chunk.m_Id) {
      case kChunkNodeHeader:
        node.m_Name = ReadString();
        ReadU16();
        ReadU16();
        node.m_ParentNumber = ReadU16();
        break;
      case kChunkInstanceName:
        node.m_InstanceName = ReadString();
        break;
      case kChunkPivot: {
        const SVec3 p = ReadVec3();
        node.m_Pivot = AxisChange(p.x, p.y, p.z);
        break;
      }
      case kChunkBoundingBox:
        for (int i = 0; i < 6; ++i) ReadReal();
        break;
      case kChunkPositionTrack: {
        f32 v[3] = {node.m_Position.x, node.m_Position.y, node.m_Position.z};
        ReadTrack(3, v);
        node.m_Position = {v[0], v[1], v[2]};
        break;
      }
      case kChunkRotationTrack: {
        f32 v[4] = {node.m_Angle, node.m_Axis.x, node.m_Axis.y, node.m_Axis.z};
        ReadTrack(4, v);
        node.m_Angle = v[0];
        node.m_Axis = {v[1], v[2], v[3]};
        break;
      }
      case kChunkScaleTrack: {
        f32 v[3] = {node.m_Scale.x, node.m_Scale.y, node.m_Scale.z};
        ReadTrack(3, v);
        node.m_Scale = {v[0], v[1], v[2]};
        break;
      }
      case kChunkNodeId:
        node.m_NodeId = ReadU16();
        break;
      default:
        break;
    }
    Seek(chunk.m_End);
  }

  // Nk = C ∘ [R(q)ᵀ ∘ S | position] ∘ C⁻¹, S the scale of the last key.
  f32 w = 1, x = 0, y = 0, z = 0;
  const f32 axisLengthSq = node.m_Axis.LengthSq();
  if (axisLengthSq > 1e-10f) {
    const SVec3 axis = node.m_Axis * (1.f / std::sqrt(axisLengthSq));
    const f32 s = std::sin(node.m_Angle / 2);
    w = std::cos(node.m_Angle / 2);
    x = s * axis.x, y = s * axis.y, z = s * axis.z;
  }
  const f32 r[9] = {1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * w * z,     2 * x * z + 2 * w * y,
                    2 * x * y + 2 * w * z,     1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * w * x,
                    2 * x * z - 2 * w * y,     2 * y * z + 2 * w * x,     1 - 2 * x * x - 2 * y * y};
  const f32 scale[3] = {node.m_Scale.x, node.m_Scale.y, node.m_Scale.z};
  SIso4 m;
  for (u32 row = 0; row < 3; ++row)
    for (u32 col = 0; col < 3; ++col) m.m_Rot[row * 3 + col] = r[col * 3 + row] * scale[col];
  m.m_Trans = node.m_Position;
  node.m_Matrix = AxisChange(m);
  m_Nodes.push_back(std::move(node));
}

// Builds the tree from the keyframer nodes, placing every mesh where established readers of
// the format put it: a node's Location is its track (position, rotation, scale) relative to
// its parent, and the node's copy of mesh i is T(-pivot) ∘ D ∘ Mi⁻¹ applied to the positions
// as stored. D is the identity, or the mirror of x when Mi mirrors: such a mesh stores
// Mi ∘ mirror ∘ Mi⁻¹ of its shape, and its node's scale key (or a grouping node's above it)
// carries the mirror back. The copy itself then never mirrors, so a closed mesh keeps its
// outward faces in the frame of the node; a mirroring Location reverses them in the world as
// a renderer of the node sees it.
void CReader3ds::LinkNodes(CPlugModelTree& root) {
  const u32 nodeCount = u32(m_Nodes.size());
  // A node names its object: of two objects with one name, it would take the first one's mesh
  // and the other's would be lost, so such a node is refused.
  std::unordered_map<std::string, u32> firstMeshByName, secondMeshByName;
  for (u32 i = 0; i < m_Objects.size(); ++i)
    if (!firstMeshByName.emplace(m_Objects[i].m_Name, i).second) secondMeshByName.emplace(m_Objects[i].m_Name, i);
  std::vector<s32> firstNodeById(65536, -1);
  for (u32 k = 0; k < nodeCount; ++k) {
    const s32 id = m_Nodes[k].m_NodeId;
    if (id >= 0 && firstNodeById[u32(id)] < 0) firstNodeById[u32(id)] = s32(k);
  }

  std::vector<CMwNodRef<CPlugModelTree>> trees(nodeCount);
  std::vector<s32> meshOf(nodeCount, -1);
  std::vector<s32> parentOf(nodeCount, -1);  // -1: the root
  for (u32 k = 0; k < nodeCount; ++k) {
    const SNode3ds& node = m_Nodes[k];
    trees[k] = MwNew<CPlugModelTree>();
    CPlugModelTree& tree = *trees[k];
    tree.m_Location = node.m_Matrix;
    if (node.m_Name == "$$$DUMMY") {
      tree.m_Id = IdOf(node.m_InstanceName);
    } else {
      tree.m_Id = IdOf(node.m_Name);
      const auto found = firstMeshByName.find(node.m_Name);
      if (found != firstMeshByName.end()) meshOf[k] = s32(found->second);
      const auto second = secondMeshByName.find(node.m_Name);
      if (second != secondMeshByName.end())
        Fail("objects " + std::to_string(found->second + 1) + " and " + std::to_string(second->second + 1) +
             " are both named \"" + node.m_Name + "\", which keyframer node " + std::to_string(k + 1) +
             " names: one mesh would be taken for the other");
    }
    if (node.m_ParentNumber >= 0) parentOf[k] = firstNodeById[u32(node.m_ParentNumber)];
  }

  // A parent chain that loops back on itself is cut where the loop is found; the node there
  // hangs under the root.
  {
    std::vector<u8> state(nodeCount, 0);  // 0 unseen, 1 on the current chain, 2 settled
    std::vector<u32> chain;
    for (u32 k = 0; k < nodeCount; ++k) {
      chain.clear();
      s32 at = s32(k);
      while (at >= 0 && state[u32(at)] == 0) {
        state[u32(at)] = 1;
        chain.push_back(u32(at));
        at = parentOf[u32(at)];
      }
      if (at >= 0 && state[u32(at)] == 1) parentOf[chain.back()] = -1;
      for (u32 c : chain) state[c] = 2;
    }
  }
  u64 copiedElements = 0;
  std::vector<u32> usesLeft(m_Meshes.size(), 0);
  for (u32 k = 0; k < nodeCount; ++k)
    if (meshOf[k] >= 0) {
      const CPlugModelMesh& mesh = *m_Meshes[u32(meshOf[k])];
      copiedElements += u64(mesh.GetVertexCount()) + mesh.GetCornerCount();
      ++usesLeft[u32(meshOf[k])];
    }
  u64 readElements = 0;
  for (const CMwNodRef<CPlugModelMesh>& mesh : m_Meshes) readElements += u64(mesh->GetVertexCount()) + mesh->GetCornerCount();
  const u64 mostCopied = Model3dsMaxCopiedElements(readElements);
  if (copiedElements > mostCopied)
    Fail("the keyframer places more copies of meshes than can be held (at most " + std::to_string(mostCopied) +
         " vertices and corners)");

  for (u32 k = 0; k < nodeCount; ++k) {
    CPlugModelTree& parent = parentOf[k] < 0 ? root : *trees[u32(parentOf[k])];
    parent.AddChild(trees[k].Get());
  }

  // Depth, walking down from the root.
  {
    std::vector<std::pair<const CPlugModelTree*, u32>> stack{{&root, 1}};
    while (!stack.empty()) {
      const auto [tree, level] = stack.back();
      stack.pop_back();
      if (level >= kModel3dsMaxLevels && tree->m_Childs.GetCount())
        Fail("the keyframer hierarchy is nested deeper than " + std::to_string(kModel3dsMaxLevels) + " levels");
      for (const CPlugModelTree* child : tree->m_Childs) stack.push_back({child, level + 1});
    }
  }

  // Every node gets its own copy; the last one to name the mesh takes the mesh as read. The
  // copies are placed on worker threads (array work only) and taken in node order, so that the
  // first node at fault is the one reported.
  struct SPlacedMesh {
    u32 m_Node = 0;
    u32 m_Object = 0;
    CMwNodRef<CPlugModelMesh> m_Mesh;
  };
  std::vector<SPlacedMesh> placed;
  u64 corners = 0;
  for (u32 k = 0; k < nodeCount; ++k) {
    if (meshOf[k] < 0) continue;
    const u32 i = u32(meshOf[k]);
    CMwNodRef<CPlugModelMesh>& read = m_Meshes[i];
    CMwNodRef<CPlugModelMesh> copy = --usesLeft[i] ? CMwNodRef<CPlugModelMesh>::Adopt(read->Clone()) : std::move(read);
    corners += copy->GetCornerCount();
    placed.push_back({k, i, std::move(copy)});
  }
  CPlugWorkAhead workers(
      u32(placed.size()), PlugThreadsForFaces(m_ThreadCount, corners / 3, kPlugLightThreadsFromFaces),
      [&](u32 j) {
        SPlacedMesh& mesh = placed[j];
        mesh.m_Mesh->Transform(MeshPlacement(m_Objects[mesh.m_Object], m_Nodes[mesh.m_Node].m_Pivot));
        FailUnlessFinite(*mesh.m_Mesh, m_Objects[mesh.m_Object].m_Name);
      },
      PlugHoldAllForFaces(corners / 3));
  for (u32 j = 0; j < placed.size(); ++j) {
    workers.Wait(j);
    trees[placed[j].m_Node]->AddMeshAtEveryDistance(placed[j].m_Mesh.Get());
  }
}

// Without a keyframer every mesh gets a node of its own name under the root, placed as if the
// node's track were the mesh's matrix: the mesh lands at its stored positions.
void CReader3ds::PlaceWithoutKeyframer(CPlugModelTree& root) {
  for (u32 i = 0; i < m_Objects.size(); ++i) {
    CMwNodRef<CPlugModelTree> tree = MwNew<CPlugModelTree>();
    tree->m_Id = IdOf(m_Objects[i].m_Name);
    tree->m_Location = m_Objects[i].m_Matrix;
    CMwNodRef<CPlugModelMesh> mesh = std::move(m_Meshes[i]);
    mesh->Transform(MeshPlacement(m_Objects[i], SVec3{}));
    FailUnlessFinite(*mesh, m_Objects[i].m_Name);
    tree->AddMeshAtEveryDistance(mesh.Get());
    root.AddChild(tree.Get());
  }
}

}  // namespace

CPlugModel* ReadModel3ds(CClassicBuffer& stream, const Model3dsOptions& options, SMwFailure* failure,
                         u32 threadCount) {
  (void)options;  // materials are not read in this system (material flag 0)
  std::string error;
  try {
    CReader3ds reader(stream, threadCount);
    CPlugModel* model = reader.Read();
    if (model) return model;
    error = "the file does not start with a 3DS main chunk";
  } catch (const S3dsError& e) {
    error = e.m_Text;
  } catch (const CClassicBufferException& e) {
    error = e.m_Code == CClassicBufferException::ECode_CannotSeek ? "the stream cannot seek to the chunks"
                                                                  : "the file ends inside a chunk";
  }
  CFastString name;
  if (const char16_t* streamName = stream.GetName()) ToUtf8(name, SStringParamInt(streamName), false);
  GetLogLine().Format("[Import3ds] %s%s%s\r\n", name.GetData(), name.IsEmpty() ? "" : ": ", error.c_str());
  WriteLogLine();
  if (failure && failure->m_Detail.IsEmpty()) failure->m_Detail.Assign(SStringParam(error.data(), u32(error.size())));
  return nullptr;
}
