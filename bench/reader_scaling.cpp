// Every reader of outside bytes on inputs of 1x, 4x and 16x a base size of its own, many small
// elements and single huge ones, through the very entries the fuzz targets and the replay test
// use (tests/importer/FuzzEntries.h). Each size runs in a child process of its own, so that its
// peak memory is its own: the child makes the input, marks its resident size, resets the
// high-water mark and reads; it then repeats the read for the time and reports the fastest.
// A step of 4x in the input must cost less than 5x in processor time and in peak memory. The
// column "ok" shows per size whether the reader took the input (+) or refused it (-): a refusal
// must come as fast as the rest.
//
//   bench_reader_scaling [--list] [--scale S] [--save DIR K] [SUBSTRING...]
//     cases whose name holds one of the substrings; --scale S runs S, 4S and 16S times the base;
//     --save writes each case's input at K times the base to DIR/<fuzz target>/ and measures
//     nothing (how the kept cases of fuzz/regressions/ were made)
//
// Exit status 0 when every case stays under the bound, 1 otherwise.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Chunks3ds.h"
#include "FuzzEntries.h"
#include "GeneratedModel.h"
#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "importer/Model3ds.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwNodRef.h"
#include "platform/PlatformFiles.h"
#include "resources/PlugFile.h"
#include "resources/PlugFileImg.h"
#include "resources/PlugFilePack.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolid.h"
#include "resources/PlugSolidFromModel.h"
#include "resources/TestJpeg.h"
#include "streams/ClassicBuffer.h"

namespace {

using Bytes = std::vector<u8>;
constexpr u32 kKiB = 1024;
constexpr u32 kBase = 64 * kKiB;  // the 1x size of most cases; 16x is then 1 MiB
constexpr f64 kMaxStepRatio = 5.0;
constexpr int kChildSeconds = 300;  // a child still reading after this counts as hung

// ---------------------------------------------------------------------------------------------
// Byte helpers.

void Put16(Bytes& b, u32 v) {
  b.push_back(u8(v));
  b.push_back(u8(v >> 8));
}
void Put32(Bytes& b, u32 v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void PutText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Repeats piece until the text holds at least size bytes.
std::string Repeat(const std::string& piece, size_t size) {
  std::string out;
  out.reserve(size + piece.size());
  while (out.size() < size) out += piece;
  return out;
}

// ---------------------------------------------------------------------------------------------
// 3DS files.

using C3ds = C3dsChunkWriter;

// One named object with a triangle mesh; every array optional.
struct SMesh3ds {
  std::string m_Name;
  std::vector<f32> m_Xyz;  // 3 per vertex
  std::vector<f32> m_Uv;   // 2 per vertex, or none
  std::vector<u16> m_Faces;  // 3 per face
  std::vector<u32> m_Smoothing;  // 1 per face, or none
};

void WriteObject(C3ds& w, const SMesh3ds& m) {
  w.Begin(0x4000);
  w.String(m.m_Name.c_str());
  w.Begin(0x4100);
  w.Begin(0x4110);
  w.U16(u16(m.m_Xyz.size() / 3));
  w.Raw(m.m_Xyz.data(), m.m_Xyz.size() * 4);
  w.End();
  if (!m.m_Uv.empty()) {
    w.Begin(0x4140);
    w.U16(u16(m.m_Uv.size() / 2));
    w.Raw(m.m_Uv.data(), m.m_Uv.size() * 4);
    w.End();
  }
  w.Begin(0x4120);
  w.U16(u16(m.m_Faces.size() / 3));
  for (size_t f = 0; f < m.m_Faces.size(); f += 3) {
    w.U16(m.m_Faces[f]);
    w.U16(m.m_Faces[f + 1]);
    w.U16(m.m_Faces[f + 2]);
    w.U16(7);
  }
  if (!m.m_Smoothing.empty()) {
    w.Begin(0x4150);
    w.Raw(m.m_Smoothing.data(), m.m_Smoothing.size() * 4);
    w.End();
  }
  w.End();
  w.End();
  w.End();
}

void WriteNode(C3ds& w, const std::string& name, u16 id, u16 parent) {
  w.Begin(0xB002);
  w.Begin(0xB030);
  w.U16(id);
  w.End();
  w.Begin(0xB010);
  w.String(name.c_str());
  w.U16(0);
  w.U16(0);
  w.U16(parent);
  w.End();
  w.End();
}

// A model of the meshes, each placed once by a keyframer node under the root.
Bytes Model(const std::vector<SMesh3ds>& meshes) {
  C3ds w;
  w.Begin(0x4D4D);
  w.Begin(0x3D3D);
  for (const SMesh3ds& m : meshes) WriteObject(w, m);
  w.End();
  w.Begin(0xB000);
  for (size_t i = 0; i < meshes.size(); ++i) WriteNode(w, meshes[i].m_Name, u16(i), 0xFFFF);
  w.End();
  w.End();
  return std::move(w.m_Bytes);
}

SMesh3ds Cube(const std::string& name, f32 dx) {
  SMesh3ds m;
  m.m_Name = name;
  for (u32 i = 0; i < 8; ++i) {
    m.m_Xyz.insert(m.m_Xyz.end(), {f32(i & 1) + dx, f32(i >> 1 & 1), f32(i >> 2 & 1)});
    m.m_Uv.insert(m.m_Uv.end(), {f32(i & 1), f32(i >> 1 & 1)});
  }
  m.m_Faces = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  m.m_Smoothing.assign(12, 1);
  return m;
}

// A wavy grid of about `vertices` vertices, two triangles a quad, smoothing groups in bands.
SMesh3ds Grid(const std::string& name, u32 vertices) {
  SMesh3ds m;
  m.m_Name = name;
  const u32 nx = 100, ny = std::max<u32>(2, vertices / nx);
  for (u32 y = 0; y < ny; ++y)
    for (u32 x = 0; x < nx; ++x) {
      m.m_Xyz.insert(m.m_Xyz.end(), {f32(x) * 0.02f, f32(y) * 0.02f, 0.1f * std::sin(f32(x) * 0.3f + f32(y) * 0.2f)});
      m.m_Uv.insert(m.m_Uv.end(), {f32(x) / nx, f32(y) / ny});
    }
  for (u32 y = 0; y + 1 < ny; ++y)
    for (u32 x = 0; x + 1 < nx; ++x) {
      const u16 a = u16(y * nx + x), b = u16(a + 1), c = u16(a + nx), d = u16(c + 1);
      m.m_Faces.insert(m.m_Faces.end(), {a, b, d, a, d, c});
      m.m_Smoothing.insert(m.m_Smoothing.end(), 2, 1u << (y / 8 % 4));
    }
  return m;
}

// Every vertex in one cell of the close-vertex merge, none within the tolerance of another
// (far: beyond the range the cells count exactly), or all within it but in falling x (near).
SMesh3ds Crowded(u32 vertices, bool far) {
  SMesh3ds m;
  m.m_Name = "Crowd";
  for (u32 i = 0; i < vertices; ++i) {
    const f32 x = far ? 3e10f + f32(i) * 4096.f : f32(vertices - i) * 1e-10f;
    m.m_Xyz.insert(m.m_Xyz.end(), {x, 0.f, 0.f});
    m.m_Uv.insert(m.m_Uv.end(), {0.f, 0.f});
  }
  // Flat triangles that use every vertex: removed, but only after the merge.
  for (u32 i = 0; i + 2 < vertices; i += 3) m.m_Faces.insert(m.m_Faces.end(), {u16(i), u16(i + 1), u16(i + 2)});
  return m;
}

// A cone of faces around one vertex, each face with its own smoothing word sharing one group.
SMesh3ds Fan(u32 faces) {
  SMesh3ds m;
  m.m_Name = "Fan";
  m.m_Xyz.insert(m.m_Xyz.end(), {0.f, 0.f, 1.f});
  m.m_Uv.insert(m.m_Uv.end(), {0.5f, 0.5f});
  for (u32 i = 0; i <= faces; ++i) {
    const f32 a = f32(i) * 6.2831853f / f32(faces);
    m.m_Xyz.insert(m.m_Xyz.end(), {std::cos(a), std::sin(a), 0.f});
    m.m_Uv.insert(m.m_Uv.end(), {0.f, 0.f});
  }
  for (u32 i = 1; i <= faces; ++i) {
    m.m_Faces.insert(m.m_Faces.end(), {0, u16(i), u16(i + 1)});
    m.m_Smoothing.push_back(1u | (i << 1));
  }
  return m;
}

Bytes ManyObjects(u32 k) {
  std::vector<SMesh3ds> meshes;
  for (u32 i = 0; i < 220 * k; ++i) meshes.push_back(Cube("Part" + std::to_string(i), f32(i % 50) * 2));
  return Model(meshes);
}
Bytes OneMesh(u32 k) { return Model({Grid("Hull", 2000 * k)}); }
Bytes CrowdedNear(u32 k) { return Model({Crowded(4000 * k - 2, false)}); }
Bytes CrowdedFar(u32 k) { return Model({Crowded(4000 * k - 2, true)}); }
Bytes SmoothFan(u32 k) { return Model({Fan(4000 * k - 2)}); }
Bytes LongName(u32 k) { return Model({Cube(std::string(kBase * k, 'N'), 0)}); }
// A mesh and nodes naming it, both growing: the copies would grow with the square.
Bytes ManyCopies(u32 k) {
  C3ds w;
  w.Begin(0x4D4D);
  w.Begin(0x3D3D);
  WriteObject(w, Grid("Hull", 1000 * k));
  w.End();
  w.Begin(0xB000);
  for (u32 i = 0; i < 8 * k; ++i) WriteNode(w, "Hull", u16(i), 0xFFFF);
  w.End();
  w.End();
  return std::move(w.m_Bytes);
}

// Nodes naming one mesh, each placing a copy: nested 16 deep, then again from the root.
Bytes ManyNodes(u32 k) {
  C3ds w;
  w.Begin(0x4D4D);
  w.Begin(0x3D3D);
  WriteObject(w, Cube("Hull", 0));
  w.End();
  w.Begin(0xB000);
  for (u32 i = 0; i < 1300 * k; ++i) WriteNode(w, i % 3 ? "Hull" : "Group", u16(i), i % 16 ? u16(i - 1) : u16(0xFFFF));
  w.End();
  w.End();
  return std::move(w.m_Bytes);
}

// ---------------------------------------------------------------------------------------------
// Object files: the engine's own writer on a solid, and files laid out by hand.

CSystemFids* FuzzFolder() {
  CSystemEngine* engine = CSystemEngine::Get();
  return engine ? FindFids(engine->GetHomeFolder(), u"Fuzz\\", true, false) : nullptr;
}

Bytes ReadDisk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The solid of a model of k grids, saved by the object-file writer with these flags (1 text,
// 2 compressed body).
Bytes SavedSolid(u32 k, u32 flags) {
  std::vector<SMesh3ds> meshes;
  for (u32 i = 0; i < k; ++i) meshes.push_back(Grid("Grid" + std::to_string(i), 1500));
  const Bytes model = Model(meshes);
  CClassicBufferMemory stream;
  stream.Attach(model.data(), u32(model.size()));
  stream.m_Mode = CClassicBuffer::EMode_Read;
  CMwNodRef<CPlugModel> read = CMwNodRef<CPlugModel>::Adopt(ReadModel3ds(stream, Model3dsOptions()));
  CMwNodRef<CPlugSolid> solid =
      read ? CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*read, SPlugSolidFromModelOptions())) : CMwNodRef<CPlugSolid>();
  CSystemFids* folder = FuzzFolder();
  if (!solid || !folder || !SaveNodAs(u"Scaling.Ksx", solid.Get(), folder, flags, 7, false)) std::abort();
  DetachNod(solid.Get());
  CFastStringInt path;
  folder->GetFullName(path, false);
  path.Append(u"Scaling.Ksx");
  return ReadDisk(Platform::ResolvePath(TextView(path)));
}

constexpr u32 kSolidClass = 0x09005000u;
constexpr u32 kNodChunk = 0x01001000u;  // every node reads it: one string, dropped
constexpr u32 kChunkEnd = 0xFACADE01u;

// Header of a version 6 binary (or text) object file of a solid without header chunks.
void ObjectHeader(Bytes& b, bool text, u32 nodeCount) {
  PutText(b, "KSX");
  Put16(b, 6);
  PutText(b, text ? "TUUE" : "BUUE");
  if (text) {
    char line[64];
    PutText(b, std::string(line, size_t(std::snprintf(line, sizeof line, "%x\r\n0\r\n%u\r\n", kSolidClass, nodeCount))));
  } else {
    Put32(b, kSolidClass);
    Put32(b, 0);
    Put32(b, nodeCount);
  }
}

// Chunk 0x01001000 strings in the root's chunk stream: `count` strings of `length` bytes.
Bytes StringChunks(u32 count, u32 length, bool text) {
  Bytes b;
  ObjectHeader(b, text, 1);
  const std::string value(length, 's');
  if (text) {
    PutText(b, "0\r\n");  // no references
    char id[16];
    const std::string idLine(id, size_t(std::snprintf(id, sizeof id, "%x\r\n", kNodChunk)));
    for (u32 i = 0; i < count; ++i) {
      PutText(b, idLine);
      PutText(b, value + "\r\n");
    }
    char end[16];
    PutText(b, std::string(end, size_t(std::snprintf(end, sizeof end, "%x\r\n", kChunkEnd))));
  } else {
    Put32(b, 0);
    for (u32 i = 0; i < count; ++i) {
      Put32(b, kNodChunk);
      Put32(b, length);
      PutText(b, value);
    }
    Put32(b, kChunkEnd);
  }
  return b;
}

// A text string of many continued lines ("|" CR LF joins them).
Bytes ContinuedString(u32 k) {
  Bytes b;
  ObjectHeader(b, true, 1);
  PutText(b, "0\r\n");
  char id[16];
  PutText(b, std::string(id, size_t(std::snprintf(id, sizeof id, "%x\r\n", kNodChunk))));
  for (u32 i = 0; i < kBase * k / 8; ++i) PutText(b, "line|\r\n");
  PutText(b, "end\r\n");
  char end[16];
  PutText(b, std::string(end, size_t(std::snprintf(end, sizeof end, "%x\r\n", kChunkEnd))));
  return b;
}

// A reference table naming files of one folder, or folders each holding one file.
Bytes References(u32 count, bool folders) {
  Bytes b;
  ObjectHeader(b, false, count + 1);
  Put32(b, count);  // references
  Put32(b, 0);      // ancestor level
  if (folders) {
    Put32(b, count);
    for (u32 i = 0; i < count; ++i) {
      const std::string name = "Folder" + std::to_string(i);
      Put32(b, u32(name.size()));
      PutText(b, name);
      Put32(b, 0);
    }
  } else {
    Put32(b, 0);
  }
  for (u32 i = 0; i < count; ++i) {
    Put32(b, 1);  // a file
    const std::string name = "Ref" + std::to_string(i) + ".Ksx";
    Put32(b, u32(name.size()));
    PutText(b, name);
    Put32(b, i + 1);  // slot
    Put32(b, 1);      // by file: nothing is loaded
    Put32(b, folders ? i + 1 : 0);
  }
  Put32(b, kChunkEnd);
  return b;
}

// ---------------------------------------------------------------------------------------------
// XML and the boat parameters.

Bytes XmlRoot(const std::string& inside) { return FromText("<Root>\n" + inside + "</Root>\n"); }
Bytes XmlManyElements(u32 k) { return XmlRoot(Repeat("  <Width>1.5</Width><Count>3</Count>\n", kBase * k)); }
Bytes XmlLongText(u32 k) { return XmlRoot("<Label>" + std::string(kBase * k, 'L') + "</Label>\n"); }
Bytes XmlLongString(u32 k) {
  return XmlRoot("<Sails><Sail><Name>" + std::string(kBase * k, 'S') + "</Name></Sail></Sails>\n");
}
Bytes XmlLongAttribute(u32 k) { return FromText("<Root Note=\"" + std::string(kBase * k, 'a') + "\"><Width>2</Width></Root>"); }
Bytes XmlLongElementName(u32 k) {
  const std::string name(kBase * k / 2, 'E');
  return XmlRoot("<" + name + ">1</" + name + ">\n");
}
// One list: values of the array kind (exactly sized) and of the buffer kind. A list holds at most
// 10 000 values, so each is written with a hundred digits to reach the size.
std::string LongNumber(u32 i) { return std::to_string(i) + "." + std::string(100, '5') + " "; }
Bytes XmlLongList(u32 k, const char* open, const char* close) {
  const u32 values = 600 * k;
  std::string list;
  for (u32 i = 0; i < values; ++i) list += LongNumber(i);
  return XmlRoot(std::string(open) + list + close + "\n");
}
Bytes XmlArrayList(u32 k) { return XmlLongList(k, "<Curve><Xs>", "</Xs></Curve>"); }
Bytes XmlBufferList(u32 k) { return XmlLongList(k, "<Reals>", "</Reals>"); }
Bytes XmlManySubNodes(u32 k) {
  return XmlRoot("<Sails>" + Repeat("<Sail><Area>2</Area></Sail>", kBase * k) + "</Sails>\n");
}
Bytes XmlNesting(u32 k) {
  const u32 depth = kBase * k / 16;
  std::string open, close;
  for (u32 i = 0; i < depth; ++i) {
    open += "<Child>";
    close += "</Child>";
  }
  return XmlRoot(open + close);
}
Bytes XmlComments(u32 k) { return XmlRoot(Repeat("<!-- a comment -->\n", kBase * k) + "<Width>1</Width>\n"); }

// A sail as the sample's parameters give one, named after id; vpp: its speed curves.
std::string Sail(const std::string& id, const std::string& vpp) {
  return "<Sail><SailType>MainSail</SailType><SailId>" + id + "</SailId><SailFlatId>" + id +
         "Flat</SailFlatId><BoomId>Boom</BoomId><VppCurves>" + vpp +
         "</VppCurves><HeelAngleCurves><Xs Conv=\"KnotToMs\">6 20</Xs><Curves>"
         "<Curve><Xs Conv=\"DegToRad\">0 45 90 175</Xs><Ys Conv=\"DegToRad\">0 8 6 0</Ys></Curve>"
         "<Curve><Xs Conv=\"DegToRad\">0 45 90 175</Xs><Ys Conv=\"DegToRad\">0 22 16 2</Ys></Curve>"
         "</Curves></HeelAngleCurves><SheetAngleMin Conv=\"DegToRad\">2</SheetAngleMin>"
         "<SheetAngleMax Conv=\"DegToRad\">75</SheetAngleMax><BoomSpeed>0.5</BoomSpeed>"
         "<ManoeuvreHaulUp><Duration>4</Duration><SlowDownCoef>0.85</SlowDownCoef></ManoeuvreHaulUp>"
         "</Sail>\n";
}
const char kVppCurve[] =
    "<Curve><Xs Conv=\"DegToRad\">0 32 45 60 90 120 150 175</Xs>"
    "<Ys Conv=\"KnotToMs\">0 3.4 4.9 5.5 5.9 5.6 4.6 3.9</Ys></Curve>";
std::string Vpp(u32 curves) {
  std::string xs, list;
  for (u32 i = 0; i < curves; ++i) {
    xs += std::to_string(6 + i) + " ";
    list += kVppCurve;
  }
  return "<Xs Conv=\"KnotToMs\">" + xs + "</Xs><Curves>" + list + "</Curves>";
}
Bytes BoatParams(const std::string& sails) {
  return FromText("<BoatParam><BoatType>MonoCoque</BoatType><Sails>\n" + sails + "</Sails></BoatParam>\n");
}
// Many sails, each with the sample's curves.
Bytes BoatParamSails(u32 k) {
  std::string sails;
  for (u32 i = 0; sails.size() < kBase * k; ++i) sails += Sail("Sail" + std::to_string(i), Vpp(3));
  return BoatParams(sails);
}
// One sail whose speed curves are many.
Bytes BoatParamVpp(u32 k) { return BoatParams(Sail("Main", Vpp(500 * k))); }
Bytes BoatParamCurve(u32 k) {
  std::string xs, ys;
  for (u32 i = 0; i < 300 * k; ++i) {
    xs += LongNumber(i);
    ys += LongNumber(i % 7);
  }
  return FromText("<BoatParam><BSCoefFromHeelCurve><Xs>" + xs + "</Xs><Ys>" + ys +
                  "</Ys></BSCoefFromHeelCurve></BoatParam>\n");
}

// ---------------------------------------------------------------------------------------------
// Ini files, held to the 1 MiB the reader takes.

Bytes IniOf(std::string text, u32 k) {
  text.resize(std::min<size_t>(text.size(), size_t(kBase) * k));
  return FromText(text);
}
Bytes IniSections(u32 k) {
  std::string text;
  for (u32 i = 0; text.size() < kBase * k; ++i) text += "[Section" + std::to_string(i) + "]\r\nKey=1\r\n";
  return IniOf(text, k);
}
Bytes IniKeys(u32 k) {
  std::string text = "[Tarnwel]\r\n";
  for (u32 i = 0; text.size() < kBase * k; ++i) text += "Key" + std::to_string(i) + "=Value\r\n";
  return IniOf(text, k);
}
Bytes IniLongLine(u32 k) { return IniOf("[Tarnwel]\r\nUserSubDir=" + std::string(kBase * k, 'v') + "\r\n", k); }
Bytes IniLongSection(u32 k) { return IniOf("[" + std::string(kBase * k - 32, 's') + "]\r\nVersion=1\r\n", k); }

// ---------------------------------------------------------------------------------------------
// The information text and its scrambled form.

Bytes InfoLongName(u32 k) { return FromText(std::string(kBase * k, 'B') + "\r\nA boat.\r\n"); }
Bytes InfoLongLatinName(u32 k) { return FromText(std::string(kBase * k, '\xE9') + "\r\n"); }
Bytes InfoManyLines(u32 k) { return FromText("Sloop\r\n" + Repeat("A line of the description.\r\n", kBase * k)); }
// Letters the compression cannot shorten, in lines.
Bytes Scrambled(u32 k) {
  std::string text;
  u32 x = 2463534242u;
  while (text.size() < kBase * k) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    text += (x & 63) == 0 ? '\n' : char('!' + x % 90);
  }
  CClassicBufferMemory plain;
  plain.m_Mode = CClassicBuffer::EMode_Write;
  plain.WriteExactly(text.data(), u32(text.size()));
  ScrambleText(plain.GetDataWritable(), plain.GetSize(), GetTextScrambleKey());
  plain.SetPosition(0);
  CClassicBufferMemory block;
  block.m_Mode = CClassicBuffer::EMode_Write;
  if (!block.WriteLzo(plain)) std::abort();
  return Bytes(block.GetData(), block.GetData() + block.GetSize());
}

// ---------------------------------------------------------------------------------------------
// Images.

Bytes Written(CPlugFileImg& image) {
  CClassicBufferMemory out;
  out.m_Mode = CClassicBuffer::EMode_Write;
  if (!image.WriteToStream(out)) std::abort();
  return Bytes(out.GetData(), out.GetData() + out.GetSize());
}

template <class TImage>
Bytes Image(u32 width, u32 height, u32 format, u32 nbComp, u32 levels, u32 dimension) {
  CMwNodRef<TImage> image = MwNew<TImage>();
  image->m_Width = width;
  image->m_Height = height;
  image->SetDimension(dimension);
  image->SetFormat(format);
  image->SetNbComp(nbComp);
  image->SetMipLevelCount(levels);
  const u64 bytes = image->ComputePixelBytes();
  auto pixels = std::make_unique<u8[]>(size_t(bytes));
  for (u64 i = 0; i < bytes; ++i) pixels[i] = u8(i * 31 / 7);
  image->SetPixels(std::move(pixels), u32(bytes));
  return Written(*image);
}

Bytes DdsBgra(u32 k) { return Image<CPlugFileDds>(128 * k, 128, CPlugFileImg::EFormat_BGRA, 4, 1, CPlugFileImg::EDimension_2d); }
Bytes DdsDxtChain(u32 k) {
  return Image<CPlugFileDds>(256 * k, 256, CPlugFileImg::EFormat_DXT5, 4, 0, CPlugFileImg::EDimension_2d);
}
Bytes DdsCube(u32 k) {
  const u32 side = u32(std::lround(128.0 * std::sqrt(f64(k)))) & ~3u;  // square faces, k times the pixels
  return Image<CPlugFileDds>(side, side, CPlugFileImg::EFormat_DXT1, 3, 0, CPlugFileImg::EDimension_Cube);
}
Bytes TgaPlain(u32 k) { return Image<CPlugFileTga>(128 * k, 128, CPlugFileImg::EFormat_BGRA, 4, 1, CPlugFileImg::EDimension_2d); }
// Run-length packets of one pixel each, then a raw packet: the reader's slowest path.
Bytes TgaRle(u32 k) {
  const u32 width = 128 * k, height = 128;
  Bytes b = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16(b, width);
  Put16(b, height);
  b.push_back(24);
  b.push_back(0x20);
  for (u32 i = 0; i < width * height; ++i) {
    if (i % 2) {
      b.insert(b.end(), {0x80, u8(i), u8(i >> 8), 7});
    } else {
      b.insert(b.end(), {0x00, u8(i), u8(i >> 8), 9});
    }
  }
  return b;
}

Bytes Jpeg(u32 width, u32 height, bool progressive) {
  u32 noise = 2463534242u;
  // Noise: the picture does not compress much, so the file grows with the pixels.
  return EncodeTestJpeg(width, height, 3, 90, progressive, [&noise](std::vector<u8>& row, u32) {
    for (size_t i = 0; i < row.size(); ++i) {
      noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
      row[i] = u8(noise);
    }
  });
}
Bytes JpegBaseline(u32 k) { return Jpeg(512 * k, 128, false); }
Bytes JpegProgressive(u32 k) { return Jpeg(512 * k, 128, true); }
// A small picture behind many comment segments.
Bytes JpegComments(u32 k) {
  const Bytes picture = Jpeg(16, 16, false);
  Bytes b(picture.begin(), picture.begin() + 2);  // SOI
  const std::string comment(1000, 'c');
  while (b.size() < kBase * k) {
    b.insert(b.end(), {0xFF, 0xFE, u8((comment.size() + 2) >> 8), u8(comment.size() + 2)});
    PutText(b, comment);
  }
  b.insert(b.end(), picture.begin() + 2, picture.end());
  return b;
}

// ---------------------------------------------------------------------------------------------
// Zip archives laid out by hand: stored or deflated entries, the central directory, its end.

struct SZipFile {
  std::string m_Name;
  Bytes m_Data;
  bool m_Deflate = false;
};

Bytes Zip(const std::vector<SZipFile>& files) {
  Bytes b, directory;
  for (const SZipFile& f : files) {
    Bytes data = f.m_Data;
    if (f.m_Deflate) {
      z_stream z{};
      deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      data.resize(deflateBound(&z, uLong(f.m_Data.size())));
      z.next_in = const_cast<u8*>(f.m_Data.data());
      z.avail_in = uInt(f.m_Data.size());
      z.next_out = data.data();
      z.avail_out = uInt(data.size());
      deflate(&z, Z_FINISH);
      data.resize(z.total_out);
      deflateEnd(&z);
    }
    const u32 crc = u32(crc32(0, f.m_Data.data(), uInt(f.m_Data.size())));
    const u32 offset = u32(b.size());
    auto common = [&](Bytes& out) {
      Put16(out, 20);
      Put16(out, 0);
      Put16(out, f.m_Deflate ? 8 : 0);
      Put32(out, 0x21);  // time and date
      Put32(out, crc);
      Put32(out, u32(data.size()));
      Put32(out, u32(f.m_Data.size()));
      Put16(out, u32(f.m_Name.size()));
      Put16(out, 0);
    };
    Put32(b, 0x04034B50);
    common(b);
    PutText(b, f.m_Name);
    b.insert(b.end(), data.begin(), data.end());
    Put32(directory, 0x02014B50);
    Put16(directory, 20);
    common(directory);
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, 0);  // external attributes
    Put32(directory, offset);
    PutText(directory, f.m_Name);
  }
  const u32 at = u32(b.size());
  b.insert(b.end(), directory.begin(), directory.end());
  Put32(b, 0x06054B50);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, u32(files.size()));
  Put16(b, u32(files.size()));
  Put32(b, u32(directory.size()));
  Put32(b, at);
  Put16(b, 0);
  return b;
}

Bytes ZipManyEntries(u32 k) {
  std::vector<SZipFile> files;
  for (u32 i = 0; i < 700 * k; ++i) files.push_back({"f" + std::to_string(i) + ".txt", {u8('a' + i % 26)}, false});
  return Zip(files);
}
Bytes ZipManyFolders(u32 k) {
  std::vector<SZipFile> files;
  for (u32 i = 0; i < 600 * k; ++i) files.push_back({"d" + std::to_string(i) + "/f.txt", {u8('a' + i % 26)}, false});
  return Zip(files);
}
// Bytes that deflate hardly at all (xorshift).
Bytes Noise(size_t size) {
  Bytes data(size);
  u32 x = 2463534242u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    data[i] = u8(x);
  }
  return data;
}

Bytes ZipOneEntry(u32 k, bool deflate) {
  const Bytes data = Noise(kBase * k);
  return Zip({{"Big.bin", data, deflate}});
}
Bytes ZipStored(u32 k) { return ZipOneEntry(k, false); }
Bytes ZipDeflated(u32 k) { return ZipOneEntry(k, true); }
// Entries whose paths nest as deep as a path can, each in a folder of its own. Each entry makes a
// hundred folders: the base is four times the others', past the sizes where the folders still
// fit the processor's caches.
Bytes ZipDeepPaths(u32 k) {
  std::vector<SZipFile> files;
  for (u32 i = 0; i < 880 * k; ++i) {
    std::string path = "r" + std::to_string(i) + "/";
    while (path.size() < 240) path += "a/";
    files.push_back({path + "f", {1}, false});
  }
  return Zip(files);
}

// ---------------------------------------------------------------------------------------------
// Packs, by the pack writer; the first byte picks the key (see the fuzz entry).

Bytes Pack(const SPackSource& source, bool keyed, bool compress) {
  u8 key[16];
  DerivePackKey(keyed ? SStringParamInt(u"Fuzz") : SStringParamInt(), key);
  Bytes bytes = BuildPack(source, key, compress);
  bytes.insert(bytes.begin(), u8(keyed ? 1 : 0));
  return bytes;
}
Bytes PackManyEntries(u32 k) {
  SPackSource source;
  for (u32 i = 0; i < 1500 * k; ++i) {
    SPackSourceFile file;
    const std::u16string name = u"f" + std::u16string(1, char16_t(u'a' + i % 26)) + Platform::Utf8ToUtf16(std::to_string(i));
    file.m_Name = CFastStringInt(name.data(), u32(name.size()));
    file.m_Bytes = {u8(i)};
    source.m_Files.push_back(std::move(file));
  }
  return Pack(source, true, false);
}
Bytes PackManyFolders(u32 k) {
  SPackSource source;
  for (u32 i = 0; i < 1200 * k; ++i) {
    SFolderDesc folder;
    const std::u16string name = Platform::Utf8ToUtf16("d" + std::to_string(i));
    folder.m_Name = CFastStringInt(name.data(), u32(name.size()));
    source.m_Folders.push_back(folder);
    SPackSourceFile file;
    file.m_Folder = s32(i);
    file.m_Name = u"f.txt";
    file.m_Bytes = {u8(i)};
    source.m_Files.push_back(std::move(file));
  }
  return Pack(source, false, false);
}
Bytes PackOneEntry(u32 k) {
  SPackSource source;
  SPackSourceFile file;
  file.m_Name = u"Big.bin";
  file.m_Bytes = Noise(kBase * k);
  source.m_Files.push_back(std::move(file));
  return Pack(source, true, true);
}
// Object files whose headers the header block carries.
Bytes PackHeaderBlock(u32 k) {
  SPackSource source;
  source.m_HeaderBlock = true;
  const Bytes object = StringChunks(1, 8, false);
  for (u32 i = 0; i < 800 * k; ++i) {
    SPackSourceFile file;
    const std::u16string name = Platform::Utf8ToUtf16("o" + std::to_string(i) + ".Ksx");
    file.m_Name = CFastStringInt(name.data(), u32(name.size()));
    file.m_Bytes = object;
    source.m_Files.push_back(std::move(file));
  }
  return Pack(source, true, true);
}

// ---------------------------------------------------------------------------------------------
// The cases.

struct SCase {
  const char* m_pName;    // reader/case
  const char* m_pTarget;  // fuzz entry
  std::function<Bytes(u32)> m_Make;
};

const std::vector<SCase>& Cases() {
  static const std::vector<SCase> s_Cases = {
      {"3ds/many-objects", "3ds", ManyObjects},
      {"3ds/one-mesh", "3ds", OneMesh},
      {"3ds/one-array-crowded-near", "3ds", CrowdedNear},
      {"3ds/one-array-crowded-far", "3ds", CrowdedFar},
      {"3ds/one-vertex-fan", "3ds", SmoothFan},
      {"3ds/one-name", "3ds", LongName},
      {"3ds/many-nodes", "3ds", ManyNodes},
      {"3ds/many-copies", "3ds", ManyCopies},
      {"object-binary/solid", "object_file", [](u32 k) { return SavedSolid(k, 0); }},
      {"object-binary/solid-compressed", "object_file", [](u32 k) { return SavedSolid(k, 2); }},
      {"object-binary/one-string", "object_file", [](u32 k) { return StringChunks(1, kBase * k, false); }},
      {"object-binary/many-chunks", "object_file", [](u32 k) { return StringChunks(kBase * k / 16, 8, false); }},
      {"object-binary/many-references", "object_file", [](u32 k) { return References(2000 * k, false); }},
      {"object-binary/many-folders", "object_file", [](u32 k) { return References(1500 * k, true); }},
      {"object-text/solid", "object_file", [](u32 k) { return SavedSolid(k, 1); }},
      {"object-text/one-line", "object_file", [](u32 k) { return StringChunks(1, kBase * k, true); }},
      {"object-text/continued-lines", "object_file", ContinuedString},
      {"object-text/many-chunks", "object_file", [](u32 k) { return StringChunks(kBase * k / 20, 8, true); }},
      {"xml/many-elements", "xml", XmlManyElements},
      {"xml/one-text", "xml", XmlLongText},
      {"xml/one-string", "xml", XmlLongString},
      {"xml/one-attribute", "xml", XmlLongAttribute},
      {"xml/one-name", "xml", XmlLongElementName},
      {"xml/one-array", "xml", XmlArrayList},
      {"xml/one-list", "xml", XmlBufferList},
      {"xml/many-nodes", "xml", XmlManySubNodes},
      // From about 1 MiB: below it the parsed tree outgrows the processor's caches, which no
      // reading of the bytes can help.
      {"xml/nesting", "xml", [](u32 k) { return XmlNesting(16 * k); }},
      {"xml/comments", "xml", XmlComments},
      {"boat_param/many-sails", "boat_param", BoatParamSails},
      {"boat_param/many-curves", "boat_param", BoatParamVpp},
      {"boat_param/one-curve", "boat_param", BoatParamCurve},
      {"ini/many-sections", "ini", IniSections},
      {"ini/many-keys", "ini", IniKeys},
      {"ini/one-line", "ini", IniLongLine},
      {"ini/one-section-name", "ini", IniLongSection},
      {"info/one-line", "info", InfoLongName},
      {"info/one-line-8bit", "info", InfoLongLatinName},
      {"info/many-lines", "info", InfoManyLines},
      {"cry/text", "cry", Scrambled},
      {"dds/one-level", "dds", DdsBgra},
      {"dds/dxt-chain", "dds", DdsDxtChain},
      {"dds/cube", "dds", DdsCube},
      {"tga/plain", "tga", TgaPlain},
      {"tga/rle", "tga", TgaRle},
      {"jpeg/baseline", "jpeg", JpegBaseline},
      {"jpeg/progressive", "jpeg", JpegProgressive},
      {"jpeg/many-segments", "jpeg", JpegComments},
      {"zip/many-entries", "zip", ZipManyEntries},
      {"zip/many-folders", "zip", ZipManyFolders},
      {"zip/one-entry-stored", "zip", ZipStored},
      {"zip/one-entry-deflated", "zip", ZipDeflated},
      {"zip/deep-paths", "zip", ZipDeepPaths},
      {"pack/many-entries", "pack", PackManyEntries},
      {"pack/many-folders", "pack", PackManyFolders},
      {"pack/one-entry", "pack", PackOneEntry},
      {"pack/header-block", "pack", PackHeaderBlock},
  };
  return s_Cases;
}

// ---------------------------------------------------------------------------------------------
// Measuring one size in a child process.

struct SResult {
  bool m_Ok = false;  // the child reported
  bool m_Accepted = false;  // the reader took the input (else it refused it, as damaged or beyond a limit)
  u64 m_InputBytes = 0;
  f64 m_CpuSeconds = 0;
  f64 m_WallSeconds = 0;
  u64 m_PeakBytes = 0;  // above the resident size before the first read
  char m_Failure[64] = {};
};

f64 Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return f64(t.tv_sec) + f64(t.tv_nsec) * 1e-9;
}

// VmRSS or VmHWM of this process, in bytes.
u64 StatusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::strtoull(line.c_str() + n + 1, nullptr, 10) * 1024;
  return 0;
}

// Runs in the child: the read, once for the memory and again for the time.
SResult MeasureInChild(const SCase& c, u32 k) {
  SResult r;
  const SFuzzTarget* target = FindFuzzTarget(c.m_pTarget);
  if (!target) {
    std::snprintf(r.m_Failure, sizeof r.m_Failure, "no entry %s", c.m_pTarget);
    return r;
  }
  Bytes input = c.m_Make(k);
  r.m_InputBytes = input.size();
  malloc_trim(0);
  const u64 before = StatusBytes("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark restarts from here
  f64 cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall = Seconds(CLOCK_MONOTONIC);
  r.m_Accepted = target->m_pRun(input.data(), input.size());
  r.m_CpuSeconds = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
  r.m_WallSeconds = Seconds(CLOCK_MONOTONIC) - wall;
  const u64 peak = StatusBytes("VmHWM:");
  r.m_PeakBytes = peak > before ? peak - before : 0;
  // The fastest of a few more runs, within about a second and a half: other programs on the
  // machine slow single runs down, seldom all of them.
  f64 spent = r.m_WallSeconds;
  for (int run = 0; run < 30 && spent < 1.5 && (run < 6 || spent < 0.3); ++run) {
    cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall = Seconds(CLOCK_MONOTONIC);
    target->m_pRun(input.data(), input.size());
    const f64 c1 = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu, w1 = Seconds(CLOCK_MONOTONIC) - wall;
    r.m_CpuSeconds = std::min(r.m_CpuSeconds, c1);
    r.m_WallSeconds = std::min(r.m_WallSeconds, w1);
    spent += w1;
  }
  r.m_Ok = true;
  return r;
}

SResult Measure(const SCase& c, u32 k) {
  int fds[2];
  SResult r;
  if (pipe(fds) != 0) return r;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(kChildSeconds);
    const SResult measured = MeasureInChild(c, k);
    if (write(fds[1], &measured, sizeof measured) != ssize_t(sizeof measured)) _exit(3);
    _exit(0);  // no destructors: the parent still uses the start directory
  }
  close(fds[1]);
  const ssize_t got = pid > 0 ? read(fds[0], &r, sizeof r) : -1;
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  if (got != ssize_t(sizeof r)) {
    r = SResult();
    if (WIFSIGNALED(status))
      std::snprintf(r.m_Failure, sizeof r.m_Failure, "%s", WTERMSIG(status) == SIGALRM ? "hung" : strsignal(WTERMSIG(status)));
    else
      std::snprintf(r.m_Failure, sizeof r.m_Failure, "child exit %d", WEXITSTATUS(status));
  }
  return r;
}

// Ratios below this floor are not told apart: a few pages or a fraction of a millisecond.
constexpr f64 kTimeFloor = 0.0005;
constexpr f64 kMemoryFloor = 256.0 * kKiB;

f64 Ratio(f64 larger, f64 smaller, f64 floor) { return std::max(larger, floor) / std::max(smaller, floor); }

std::string Size(f64 bytes) {
  char text[32];
  if (bytes >= 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1fM", bytes / (1024 * 1024));
  else
    std::snprintf(text, sizeof text, "%.0fK", bytes / 1024);
  return text;
}

bool Selected(const std::string& name, const std::vector<std::string>& filters) {
  if (filters.empty()) return true;
  for (const std::string& f : filters)
    if (name.find(f) != std::string::npos) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> filters;
  u32 scale = 1;
  std::string saveDir;
  u32 saveFactor = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--save" && i + 2 < argc) {
      saveDir = argv[++i];
      saveFactor = u32(std::max(1L, std::strtol(argv[++i], nullptr, 10)));
      continue;
    }
    if (arg == "--scale" && i + 1 < argc) {
      scale = u32(std::max(1L, std::strtol(argv[++i], nullptr, 10)));
      continue;
    }
    if (arg == "--list") {
      for (const SCase& c : Cases()) std::printf("%s\n", c.m_pName);
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: %s [--list] [--scale S] [--save DIR K] [SUBSTRING...]\n", argv[0]);
      return 0;
    }
    filters.push_back(arg);
  }
  // One worker thread: the time measured is the readers' work, not the spreading of it.
  setenv("LYX_THREADS", "1", 1);
  FuzzSetUp();
  if (!saveDir.empty()) {
    for (const SCase& c : Cases()) {
      if (!Selected(c.m_pName, filters)) continue;
      std::string name = c.m_pName;
      std::replace(name.begin(), name.end(), '/', '-');
      const std::filesystem::path folder = std::filesystem::path(saveDir) / c.m_pTarget;
      std::filesystem::create_directories(folder);
      const Bytes input = c.m_Make(saveFactor);
      std::ofstream(folder / (name + ".bin"), std::ios::binary)
          .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
      std::printf("%s: %s\n", (folder / (name + ".bin")).c_str(), Size(f64(input.size())).c_str());
    }
    FuzzRemoveStartDirectory();
    return 0;
  }
  std::printf("%-34s %3s %23s | %27s %13s | %23s %13s\n", "case", "ok", "input 1x 4x 16x", "cpu ms 1x 4x 16x", "ratios", "peak 1x 4x 16x",
              "ratios");
  bool allLinear = true;
  for (const SCase& c : Cases()) {
    if (!Selected(c.m_pName, filters)) continue;
    SResult r[3];
    const u32 factors[3] = {scale, 4 * scale, 16 * scale};
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
      r[i] = Measure(c, factors[i]);
      ok = ok && r[i].m_Ok;
    }
    if (!ok) {
      std::printf("%-34s FAILED:", c.m_pName);
      for (const SResult& one : r) std::printf(" [%s]", one.m_Ok ? "ok" : one.m_Failure);
      std::printf("\n");
      allLinear = false;
      continue;
    }
    f64 timeRatio[2], memoryRatio[2];
    for (int i = 0; i < 2; ++i) {
      timeRatio[i] = Ratio(r[i + 1].m_CpuSeconds, r[i].m_CpuSeconds, kTimeFloor);
      memoryRatio[i] = Ratio(f64(r[i + 1].m_PeakBytes), f64(r[i].m_PeakBytes), kMemoryFloor);
    }
    const bool linear = *std::max_element(timeRatio, timeRatio + 2) < kMaxStepRatio &&
                        *std::max_element(memoryRatio, memoryRatio + 2) < kMaxStepRatio;
    allLinear = allLinear && linear;
    char taken[4] = {};
    for (int i = 0; i < 3; ++i) taken[i] = r[i].m_Accepted ? '+' : '-';
    std::printf("%-34s %3s %7s %7s %7s | %8.2f %8.2f %9.2f %5.1fx %5.1fx | %7s %7s %7s %5.1fx %5.1fx %s\n", c.m_pName, taken,
                Size(f64(r[0].m_InputBytes)).c_str(), Size(f64(r[1].m_InputBytes)).c_str(),
                Size(f64(r[2].m_InputBytes)).c_str(), r[0].m_CpuSeconds * 1e3, r[1].m_CpuSeconds * 1e3,
                r[2].m_CpuSeconds * 1e3, timeRatio[0], timeRatio[1], Size(f64(r[0].m_PeakBytes)).c_str(),
                Size(f64(r[1].m_PeakBytes)).c_str(), Size(f64(r[2].m_PeakBytes)).c_str(), memoryRatio[0],
                memoryRatio[1], linear ? "linear" : "NOT LINEAR");
    std::fflush(stdout);
  }
  FuzzRemoveStartDirectory();
  std::printf("%s\n", allLinear ? "every case stays under 5x per 4x step" : "some case grows faster than 5x per 4x step");
  return allLinear ? 0 : 1;
}
