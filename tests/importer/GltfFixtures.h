#pragma once
// Hand-written glTF models for the tests and the fuzz seeds: a cube of side 2 around its node's
// origin, four vertices per face, its faces wound counter-clockwise seen from outside, as JSON
// text whose one buffer is laid out here byte by byte (positions, normals, two coordinate sets,
// 16-bit indices).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gltf_fixture {

inline void AppendFloat(std::vector<uint8_t>& bytes, float value) {
  uint8_t b[4];
  std::memcpy(b, &value, 4);
  bytes.insert(bytes.end(), b, b + 4);
}

inline void AppendU16(std::vector<uint8_t>& bytes, uint16_t value) {
  bytes.push_back(uint8_t(value & 0xFF));
  bytes.push_back(uint8_t(value >> 8));
}

inline std::string Base64(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kDigits[n >> 18 & 63];
    out += kDigits[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// Byte offsets of the parts of the cube's buffer.
constexpr size_t kPositions = 0, kNormals = 288, kUv0 = 576, kUv1 = 768, kIndices = 960, kBufferSize = 1032;
constexpr size_t kVertexCount = 24, kIndexCount = 36;

// The face normals in order +x, -x, +y, -y, +z, -z; each face's corners n - u - v, n + u - v,
// n + u + v, n - u + v with u x v = n.
inline std::vector<uint8_t> CubeBuffer() {
  static const float kFaces[6][3][3] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
  static const float kSigns[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  std::vector<uint8_t> bytes;
  for (const auto& face : kFaces)
    for (const auto& s : kSigns)
      for (int a = 0; a < 3; ++a) AppendFloat(bytes, face[0][a] + s[0] * face[1][a] + s[1] * face[2][a]);
  for (const auto& face : kFaces)
    for (int corner = 0; corner < 4; ++corner)
      for (int a = 0; a < 3; ++a) AppendFloat(bytes, face[0][a]);
  for (int face = 0; face < 6; ++face)
    for (const auto& s : kSigns) {
      AppendFloat(bytes, (s[0] + 1) / 2);
      AppendFloat(bytes, (s[1] + 1) / 2);
    }
  for (int face = 0; face < 6; ++face)
    for (const auto& s : kSigns) {
      AppendFloat(bytes, 0.25f + (s[0] + 1) / 4);
      AppendFloat(bytes, 0.25f + (s[1] + 1) / 4);
    }
  for (uint16_t face = 0; face < 6; ++face)
    for (uint16_t corner : {0, 1, 2, 0, 2, 3}) AppendU16(bytes, uint16_t(face * 4 + corner));
  return bytes;
}

inline std::string DataUri(const std::vector<uint8_t>& bytes) {
  return "data:application/octet-stream;base64," + Base64(bytes);
}

struct SCube {
  std::string m_NodeName = "Hull";
  // Members added to the node, e.g. "\"scale\":[-1,1,1]".
  std::string m_Placement;
  bool m_Normals = true;
  int m_UvSets = 1;
  // The buffer's URI; empty: the bytes as a data URI.
  std::string m_Uri;
  // The buffer's bytes; empty: CubeBuffer().
  std::vector<uint8_t> m_Bytes;
  // Members added to the document, e.g. "\"animations\":[...]".
  std::string m_Extra;
};

inline std::string CubeGltf(const SCube& cube) {
  std::string attributes = "\"POSITION\":0";
  if (cube.m_Normals) attributes += ",\"NORMAL\":1";
  if (cube.m_UvSets > 0) attributes += ",\"TEXCOORD_0\":2";
  if (cube.m_UvSets > 1) attributes += ",\"TEXCOORD_1\":3";
  const std::string uri = cube.m_Uri.empty() ? DataUri(cube.m_Bytes.empty() ? CubeBuffer() : cube.m_Bytes) : cube.m_Uri;
  std::string json =
      "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
      "\"nodes\":[{\"name\":\"" + cube.m_NodeName + "\",\"mesh\":0" +
      (cube.m_Placement.empty() ? "" : "," + cube.m_Placement) +
      "}],"
      "\"meshes\":[{\"name\":\"CubeMesh\",\"primitives\":[{\"attributes\":{" + attributes + "},\"indices\":4}]}],"
      "\"buffers\":[{\"byteLength\":1032,\"uri\":\"" + uri + "\"}],"
      "\"bufferViews\":["
      "{\"buffer\":0,\"byteOffset\":0,\"byteLength\":288},"
      "{\"buffer\":0,\"byteOffset\":288,\"byteLength\":288},"
      "{\"buffer\":0,\"byteOffset\":576,\"byteLength\":192},"
      "{\"buffer\":0,\"byteOffset\":768,\"byteLength\":192},"
      "{\"buffer\":0,\"byteOffset\":960,\"byteLength\":72}],"
      "\"accessors\":["
      "{\"bufferView\":0,\"componentType\":5126,\"count\":24,\"type\":\"VEC3\",\"min\":[-1,-1,-1],\"max\":[1,1,1]},"
      "{\"bufferView\":1,\"componentType\":5126,\"count\":24,\"type\":\"VEC3\"},"
      "{\"bufferView\":2,\"componentType\":5126,\"count\":24,\"type\":\"VEC2\"},"
      "{\"bufferView\":3,\"componentType\":5126,\"count\":24,\"type\":\"VEC2\"},"
      "{\"bufferView\":4,\"componentType\":5123,\"count\":36,\"type\":\"SCALAR\"}]";
  if (!cube.m_Extra.empty()) json += "," + cube.m_Extra;
  return json + "}";
}

// A binary file: the 12-byte header, the JSON chunk padded with spaces, the BIN chunk padded
// with zeros.
inline std::vector<uint8_t> Glb(std::string json, std::vector<uint8_t> bin) {
  while (json.size() % 4) json += ' ';
  while (bin.size() % 4) bin.push_back(0);
  std::vector<uint8_t> out;
  auto u32le = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  const uint32_t total = uint32_t(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size()));
  out.insert(out.end(), {'g', 'l', 'T', 'F'});
  u32le(2);
  u32le(total);
  u32le(uint32_t(json.size()));
  out.insert(out.end(), {'J', 'S', 'O', 'N'});
  out.insert(out.end(), json.begin(), json.end());
  if (!bin.empty()) {
    u32le(uint32_t(bin.size()));
    out.insert(out.end(), {'B', 'I', 'N', 0});
    out.insert(out.end(), bin.begin(), bin.end());
  }
  return out;
}

// text with the first from replaced by to; unchanged when from is not in it.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The cube as a binary file, its buffer in the BIN chunk.
inline std::vector<uint8_t> CubeGlb(SCube cube) {
  const std::vector<uint8_t> bytes = cube.m_Bytes.empty() ? CubeBuffer() : cube.m_Bytes;
  cube.m_Uri = "x";
  std::string json = CubeGltf(cube);
  const std::string uriMember = ",\"uri\":\"x\"";
  json.erase(json.find(uriMember), uriMember.size());
  return Glb(json, bytes);
}

}  // namespace gltf_fixture
