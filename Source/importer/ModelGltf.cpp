#include "importer/ModelGltf.h"

#ifdef LYX_GLTF_DRACO
#include <draco/compression/decode.h>
#endif
#include <meshoptimizer.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "object_model/MwId.h"
#include "object_model/MwLog.h"
#include "object_model/MwNodRef.h"
#include "resources/MeshWeld.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolidFromModelWorkers.h"

namespace {

constexpr int kModeTriangles = 4;
constexpr u32 kGlbMagic = 0x46546C67;  // "glTF"
constexpr u32 kGlbChunkJson = 0x4E4F534A;
constexpr u32 kGlbChunkBin = 0x004E4942;
constexpr u32 kGlbHeaderSize = 12;
constexpr u32 kGlbChunkHeaderSize = 8;

// Any reason why no model can be built from the file.
struct SGltfError {
  std::string m_Text;
};

[[noreturn]] void Fail(std::string text) { throw SGltfError{std::move(text)}; }

// A name or URI as a message shows it: control characters as \uXXXX escapes, and at most 200
// bytes, the rest replaced by "..." (a data URI can run to millions).
std::string Escaped(const std::string& text) {
  constexpr size_t kShown = 200;
  std::string out;
  for (size_t i = 0; i < text.size() && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04X", c);
      out += escape;
    } else {
      out += char(c);
    }
  }
  if (text.size() > kShown) {
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    out += "...";
  }
  return out;
}

// A name or URI in a message, shortened and escaped.
std::string Quoted(const std::string& text) { return "\"" + Escaped(text) + "\""; }

u32 ReadLe32(const unsigned char* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// The data URIs tinygltf decodes itself; any other URI names a file.
bool IsDataUri(const std::string& uri) {
  static const char* const kHeaders[] = {
      "data:application/octet-stream;base64,", "data:image/jpeg;base64,", "data:image/png;base64,",
      "data:image/bmp;base64,",                "data:image/gif;base64,",  "data:text/plain;base64,",
      "data:application/gltf-buffer;base64,"};
  for (const char* header : kHeaders)
    if (uri.compare(0, std::strlen(header), header) == 0) return true;
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---------------------------------------------------------------------------------------------
// What the document names before tinygltf reads it: the buffers' URIs, checked, so that tinygltf
// is handed exactly the files allowed and never an image's.

struct SBufferFile {
  std::string m_Uri;
  std::string m_Path;  // inside the model's folder
  bool m_BinChunk = false;  // the binary file's BIN chunk, handed over in place
  bool m_Fallback = false;  // a compressed model's stand-in: one byte, never read
};

// A buffer as the document declares it.
struct SBufferDecl {
  std::string m_Uri;       // empty: none
  size_t m_Opening = 0;    // offset just after its "{"
  std::string m_Length;    // its "byteLength" as written
  size_t m_LengthAt = 0;   // where that value is written
  // Declared by EXT_meshopt_compression as the fallback of compressed views: without data.
  bool m_Fallback = false;
  std::string m_FallbackUri;  // the name it is given then
};

// The names the document is given for fallback buffers, served as one byte each: their views are
// decoded from the compressed data, and their declared size is never allocated.
constexpr char kFallbackUri[] = "lyx-meshopt-fallback-";

// The name the document is given for the BIN chunk of a binary file (a buffer without a URI), so
// that tinygltf asks for it like a file and gets the chunk's bytes without a copy.
constexpr char kBinChunkUri[] = "lyx-glb-bin-chunk";

// The JSON document of a binary model, checked against the bytes; the whole input otherwise.
void FindJson(unsigned char* data, size_t size, bool binary, char*& json, size_t& jsonSize) {
  if (!binary) {
    json = reinterpret_cast<char*>(data);
    jsonSize = size;
    return;
  }
  if (size < kGlbHeaderSize + kGlbChunkHeaderSize) Fail("the binary header is cut short");
  const u32 version = ReadLe32(data + 4), length = ReadLe32(data + 8);
  if (version != 2) Fail("binary glTF version " + std::to_string(version) + " is not read (only 2)");
  if (length > size) Fail("the binary header gives " + std::to_string(length) + " bytes, the file holds " + std::to_string(size));
  const u32 chunkLength = ReadLe32(data + 12), chunkType = ReadLe32(data + 16);
  if (chunkType != kGlbChunkJson) Fail("the first chunk of the binary file is not its JSON document");
  if (u64(chunkLength) + kGlbHeaderSize + kGlbChunkHeaderSize > length)
    Fail("the JSON chunk of " + std::to_string(chunkLength) + " bytes reaches beyond the file");
  json = reinterpret_cast<char*>(data + kGlbHeaderSize + kGlbChunkHeaderSize);
  jsonSize = chunkLength;
}

// The "uri" of each buffer of a JSON document, in order (empty: none), found without building
// the document: tinygltf keeps its JSON parser to itself. Where a key is given twice the last one
// counts, as for tinygltf. Also where the top-level "images" arrays lie.
class CBufferUriScan {
 public:
  // Deeper documents are not read: no glTF nests so far.
  static constexpr u32 kMaxDepth = 256;
  // Top-level arrays whose entries are counted against a limit.
  struct SCountedArray {
    const char* m_pName;
    u64 m_Most;
  };
  static constexpr SCountedArray kCountedArrays[] = {
      {"nodes", kGltfMaxNodes},          {"accessors", kGltfMaxAccessors},
      {"bufferViews", kGltfMaxAccessors}, {"materials", kGltfMaxAccessors}, {"textures", kGltfMaxAccessors},
      {"samplers", kGltfMaxAccessors},   {"skins", kGltfMaxAccessors},      {"animations", kGltfMaxAccessors},
      {"cameras", kGltfMaxAccessors},    {"scenes", kGltfMaxAccessors}};
  static constexpr SCountedArray kBuffers = {"buffers", kGltfMaxAccessors};
  static constexpr SCountedArray kMeshes = {"meshes", kGltfMaxMeshes};

  CBufferUriScan(const char* text, size_t size) : m_pBegin(text), m_p(text), m_End(text + size) {}

  // False when the text is not one JSON object (tinygltf refuses it too). images receives the
  // offset and length of the contents of each top-level "images" array, brackets left out.
  // dracoIndices receives the offset and length of the "indices" key of each primitive compressed
  // with KHR_draco_mesh_compression: its faces come from the compressed data, and its indices
  // accessor has no view, which tinygltf would refuse the document for.
  bool Scan(std::vector<SBufferDecl>& buffers, std::vector<std::pair<size_t, size_t>>& images,
            std::vector<std::string>& required, std::vector<std::pair<size_t, size_t>>& dracoIndices) {
    if (m_End - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) m_p += 3;
    SkipSpace();
    if (!Take('{')) return false;
    return Members([&](const std::string& name) {
      if (name == "meshes" && Peek('[')) {
        ++m_p;
        dracoIndices.clear();
        u64 count = 0;
        const bool read = Elements([&]() {
          ++count;
          if (!Peek('{')) return Skip(2);
          ++m_p;
          return Members([&](const std::string& member) {
            if (member != "primitives" || !Peek('[')) return Skip(3);
            ++m_p;
            return Elements([&]() {
              if (!Peek('{')) return Skip(4);
              ++m_p;
              std::pair<size_t, size_t> indicesKey{0, 0};
              bool draco = false;
              const bool primitive = Members([&](const std::string& field) {
                if (field == "indices") {
                  // The key just read: back from its closing quote to its opening one.
                  const char* end = m_p;
                  while (end > m_pBegin && end[-1] != '"') --end;
                  const char* start = end - 1;
                  while (start > m_pBegin && start[-1] != '"') --start;
                  indicesKey = {size_t(start - 1 - m_pBegin), size_t(end - start + 1)};
                  return Skip(5);
                }
                if (field != "extensions" || !Peek('{')) return Skip(5);
                ++m_p;
                return Members([&](const std::string& extension) {
                  draco |= extension == "KHR_draco_mesh_compression";
                  return Skip(6);
                });
              });
              if (primitive && draco && indicesKey.second) dracoIndices.push_back(indicesKey);
              return primitive;
            });
          });
        });
        if (read && count > kGltfMaxMeshes) {
          m_Overfull = &kMeshes;
          m_OverfullCount = count;
          return false;
        }
        return read;
      }
      for (const SCountedArray& counted : kCountedArrays) {
        if (name != counted.m_pName || !Peek('[')) continue;
        ++m_p;
        u64 count = 0;
        const bool read = Elements([&]() {
          ++count;
          return Skip(2);
        });
        if (read && count > counted.m_Most) {
          m_Overfull = &counted;
          m_OverfullCount = count;
          return false;
        }
        return read;
      }
      if (name == "extensionsRequired" && Peek('[')) {
        ++m_p;
        required.clear();
        return Elements([&]() {
          required.emplace_back();
          return Peek('"') ? String(&required.back()) : Skip(2);
        });
      }
      if (name == "images" && Peek('[')) {
        const size_t from = size_t(m_p - m_pBegin) + 1;
        if (!Skip(1)) return false;
        images.emplace_back(from, size_t(m_p - m_pBegin) - 1 - from);
        return true;
      }
      if (name != "buffers") return Skip(1);
      buffers.clear();
      if (!Peek('[')) return Skip(1);
      ++m_p;
      return Elements([&]() {
        if (buffers.size() >= kBuffers.m_Most) {
          m_Overfull = &kBuffers;
          m_OverfullCount = buffers.size() + 1;  // at least
          return false;
        }
        buffers.emplace_back();
        if (!Peek('{')) return Skip(2);
        ++m_p;
        buffers.back().m_Opening = size_t(m_p - m_pBegin);
        return Members([&](const std::string& member) {
          if (member == "byteLength") {
            SkipSpace();
            const char* start = m_p;
            if (!Skip(3)) return false;
            buffers.back().m_Length.assign(start, m_p);
            buffers.back().m_LengthAt = size_t(start - m_pBegin);
            return true;
          }
          if (member == "extensions" && Peek('{')) {
            ++m_p;
            return Members([&](const std::string& extension) {
              if (extension != "EXT_meshopt_compression" || !Peek('{')) return Skip(4);
              ++m_p;
              return Members([&](const std::string& field) {
                if (field != "fallback") return Skip(5);
                SkipSpace();
                const char* start = m_p;
                if (!Skip(5)) return false;
                buffers.back().m_Fallback = std::string(start, m_p) == "true";
                return true;
              });
            });
          }
          if (member != "uri" || !Peek('"')) return Skip(3);
          return String(&buffers.back().m_Uri);
        });
      });
    });
  }

 private:
  void SkipSpace() {
    while (m_p < m_End && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
  }
  bool Peek(char c) {
    SkipSpace();
    return m_p < m_End && *m_p == c;
  }
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++m_p;
    return true;
  }
  // After '{': "key": value pairs up to '}', each value read by member(key).
  template <typename F>
  bool Members(F member) {
    if (Take('}')) return true;
    for (;;) {
      std::string key;
      if (!Peek('"') || !String(&key) || !Take(':') || !member(key)) return false;
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }
  // After '[': values up to ']', each read by element().
  template <typename F>
  bool Elements(F element) {
    if (Take(']')) return true;
    for (;;) {
      if (!element()) return false;
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }
  static void AppendUtf8(std::string& out, u32 code) {
    if (code < 0x80) {
      out.push_back(char(code));
    } else if (code < 0x800) {
      out.push_back(char(0xC0 | code >> 6));
      out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(char(0xE0 | code >> 12));
      out.push_back(char(0x80 | (code >> 6 & 0x3F)));
      out.push_back(char(0x80 | (code & 0x3F)));
    } else {
      out.push_back(char(0xF0 | code >> 18));
      out.push_back(char(0x80 | (code >> 12 & 0x3F)));
      out.push_back(char(0x80 | (code >> 6 & 0x3F)));
      out.push_back(char(0x80 | (code & 0x3F)));
    }
  }
  bool Hex4(u32& value) {
    if (m_End - m_p < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexValue(*m_p++);
      if (digit < 0) return false;
      value = value * 16 + u32(digit);
    }
    return true;
  }
  // At '"': the string, unescaped into out when given.
  bool String(std::string* out) {
    ++m_p;
    if (out) out->clear();
    while (m_p < m_End) {
      const char c = *m_p++;
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        if (out) out->push_back(c);
        continue;
      }
      if (m_p >= m_End) return false;
      const char e = *m_p++;
      u32 code = 0;
      switch (e) {
        case '"': case '\\': case '/': code = u32(e); break;
        case 'b': code = '\b'; break;
        case 'f': code = '\f'; break;
        case 'n': code = '\n'; break;
        case 'r': code = '\r'; break;
        case 't': code = '\t'; break;
        case 'u': {
          if (!Hex4(code)) return false;
          if (code >= 0xDC00 && code <= 0xDFFF) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            u32 low = 0;
            if (m_End - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') return false;
            m_p += 2;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          break;
        }
        default:
          return false;
      }
      if (out) AppendUtf8(*out, code);
    }
    return false;
  }
  // Any value, read over.
  bool Skip(u32 depth) {
    if (depth > kMaxDepth) {
      m_TooDeep = true;
      return false;
    }
    SkipSpace();
    if (m_p >= m_End) return false;
    switch (*m_p) {
      case '"':
        return String(nullptr);
      case '{':
        ++m_p;
        return Members([&](const std::string&) { return Skip(depth + 1); });
      case '[':
        ++m_p;
        return Elements([&]() { return Skip(depth + 1); });
      default: {
        const char* start = m_p;
        while (m_p < m_End && (std::isalnum(static_cast<unsigned char>(*m_p)) || *m_p == '-' || *m_p == '+' || *m_p == '.'))
          ++m_p;
        return m_p != start;
      }
    }
  }

  const char* m_pBegin;
  const char* m_p;
  const char* m_End;

 public:
  bool m_TooDeep = false;  // the scan stopped at the nesting limit
  const SCountedArray* m_Overfull = nullptr;  // the array that holds more entries than read
  u64 m_OverfullCount = 0;                     // how many
};

// How tinygltf turns a URI into the file name it asks for.
std::string TinygltfFileName(const std::string& uri) {
  std::string name;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '+') {
      name += ' ';
    } else if (uri[i] == '%' && uri.size() > i + 2) {
      const int high = HexValue(uri[i + 1]), low = HexValue(uri[i + 2]);
      name += char((high < 0 ? 0 : high) << 4 | (low < 0 ? 0 : low));
      i += 2;
    } else {
      name += uri[i];
    }
  }
  return name;
}

// The extensions a model requires: those read here, and lights (left out, and told so); any other
// changes what the file means, so the model is refused, naming it.
void CheckRequiredExtensions(const std::vector<std::string>& required) {
  static const char* const kRead[] = {"KHR_mesh_quantization", "KHR_texture_transform", "EXT_meshopt_compression",
                                      "EXT_mesh_gpu_instancing", "KHR_lights_punctual",
#ifdef LYX_GLTF_DRACO
                                      "KHR_draco_mesh_compression",
#endif
  };
  for (const std::string& name : required) {
    bool known = false;
    for (const char* read : kRead) known = known || name == read;
    if (!known) Fail("the model requires the extension " + Quoted(name) + ", which is not read");
  }
}

// The external buffer files in the order of the buffers; refuses URIs leading out of the model's
// folder, data URIs beyond the cap, and in a binary file a second buffer without a URI (each would
// get its own copy of the BIN chunk). The images' descriptions are blanked out (spaces in place, so
// the binary file's chunks keep their lengths): the model needs no image, and an exporter that
// could not find a texture leaves an image tinygltf would refuse the whole file for.
// binChunk receives the buffer that is the BIN chunk of a binary file, if one is.
std::vector<SBufferFile> ListBufferFiles(char* json, size_t jsonSize, bool binary, const SBufferDecl** binChunk,
                                         std::vector<SBufferDecl>& buffers,
                                         std::vector<std::pair<size_t, size_t>>& dracoIndices) {
  std::vector<std::pair<size_t, size_t>> images;
  std::vector<std::string> required;
  CBufferUriScan scan(json, jsonSize);
  if (!scan.Scan(buffers, images, required, dracoIndices)) {
    if (scan.m_Overfull)
      Fail("the model holds " + std::to_string(scan.m_OverfullCount) + " " + scan.m_Overfull->m_pName +
           ", more than the " + std::to_string(scan.m_Overfull->m_Most) + " read");
    if (scan.m_TooDeep)
      Fail("the JSON document nests values deeper than the " + std::to_string(CBufferUriScan::kMaxDepth) +
           " levels read");
    Fail("the JSON document cannot be parsed");
  }
  // Before tinygltf reads the document: a model it cannot make sense of without an extension says so.
  CheckRequiredExtensions(required);
  for (const auto& [offset, length] : images) std::memset(json + offset, ' ', length);
  std::vector<SBufferFile> files;
  *binChunk = nullptr;
  for (SBufferDecl& buffer : buffers) {
    const std::string& uri = buffer.m_Uri;
    if (uri.empty() && buffer.m_Fallback) {
      SBufferFile file;
      file.m_Uri = kFallbackUri + std::to_string(files.size());
      buffer.m_FallbackUri = file.m_Uri;
      file.m_Fallback = true;
      files.push_back(std::move(file));
      continue;
    }
    if (uri.empty()) {
      if (!binary) continue;
      if (*binChunk) Fail("more than one buffer names the BIN chunk of the binary file");
      *binChunk = &buffer;
      SBufferFile file;
      file.m_Uri = kBinChunkUri;
      file.m_BinChunk = true;
      files.push_back(std::move(file));
      continue;
    }
    if (IsDataUri(uri)) {
      if (uri.size() > kGltfMaxDataUriBytes)
        Fail("a data URI of " + std::to_string(uri.size()) + " bytes is longer than the " +
             std::to_string(kGltfMaxDataUriBytes) + " read");
      continue;
    }
    SBufferFile file;
    std::string refusal;
    if (!ResolveGltfBufferUri(uri, file.m_Path, refusal)) Fail(refusal);
    file.m_Uri = uri;
    files.push_back(std::move(file));
  }
  return files;
}

// The file access tinygltf is given. It asks for files while it reads the buffers, in their
// order, and later for images' files: a request is served only when it names the next buffer
// file listed and checked above, so an image's file is never opened.
struct SFileAccess {
  IGltfFiles* m_pFiles = nullptr;
  const std::vector<SBufferFile>* m_pList = nullptr;
  std::vector<unsigned char>* m_pBinChunk = nullptr;  // the BIN chunk's bytes, moved out once asked for
  size_t m_Next = 0;
  std::string m_Error;  // why the last buffer file could not be read

  bool IsNext(const std::string& name) const {
    return m_Next < m_pList->size() && name == TinygltfFileName((*m_pList)[m_Next].m_Uri);
  }
  static bool Exists(const std::string& name, void* user) { return static_cast<const SFileAccess*>(user)->IsNext(name); }
  static std::string Expand(const std::string& path, void*) { return path; }
  static bool Read(std::vector<unsigned char>* out, std::string* err, const std::string& name, void* user) {
    SFileAccess& self = *static_cast<SFileAccess*>(user);
    if (!self.IsNext(name)) return false;
    const SBufferFile& file = (*self.m_pList)[self.m_Next++];
    if (file.m_Fallback) {
      out->assign(1, 0);
      return true;
    }
    if (file.m_BinChunk) {
      if (!self.m_pBinChunk) return false;
      *out = std::move(*self.m_pBinChunk);
      self.m_pBinChunk = nullptr;
      return true;
    }
    const std::string& path = file.m_Path;
    std::string error;
    if (!self.m_pFiles) {
      error = "buffer file " + Quoted(path) + " cannot be read here";
    } else if (self.m_pFiles->Read(path, kGltfMaxFileBytes, *out, error)) {
      return true;
    }
    self.m_Error = error;
    if (err) *err = error;
    return false;
  }
  static bool Write(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }
};

// The model needs no image: tinygltf keeps the bytes it was given and decodes nothing.
bool KeepImageUndecoded(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
                        void*) {
  return true;
}

// tinygltf's first complaint, on one line.
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line.empty() ? std::string("the document cannot be read") : line;
}

// ---------------------------------------------------------------------------------------------
// Accessors, checked against their views and buffers before any read.

constexpr int kComponentByte = 5120, kComponentUnsignedByte = 5121, kComponentShort = 5122,
              kComponentUnsignedShort = 5123, kComponentUnsignedInt = 5125, kComponentFloat = 5126;
// The component types of positions and coordinates in the core format and in quantized meshes
// (KHR_mesh_quantization), and those of indices.
constexpr std::initializer_list<int> kAnyComponents = {kComponentFloat, kComponentByte, kComponentUnsignedByte,
                                                       kComponentShort, kComponentUnsignedShort};
constexpr std::initializer_list<int> kIndexComponents = {kComponentUnsignedByte, kComponentUnsignedShort,
                                                         kComponentUnsignedInt};

u32 ComponentSize(int type) {
  switch (type) {
    case kComponentByte:
    case kComponentUnsignedByte:
      return 1;
    case kComponentShort:
    case kComponentUnsignedShort:
      return 2;
    case kComponentUnsignedInt:
    case kComponentFloat:
      return 4;
    default:
      return 0;
  }
}

// An accessor's elements, where they lie: count elements of elementSize bytes, stride apart,
// from first (null when the accessor has no view: all zeros).
struct SAccessorSpan {
  const unsigned char* m_pFirst = nullptr;
  u64 m_Count = 0;
  u32 m_Stride = 0;
  int m_ComponentType = 0;
  bool m_Normalized = false;
};

// With normalizedIntegers, an integer component type is read only when the accessor says its
// values are normalized (normals: a unit vector has no integer coordinates).
SAccessorSpan CheckAccessor(const tinygltf::Model& model, int index, const char* what, int type,
                            std::initializer_list<int> componentTypes, bool normalizedIntegers = false) {
  const std::string name = std::string(what) + " accessor " + std::to_string(index);
  if (index < 0 || size_t(index) >= model.accessors.size()) Fail(name + " does not exist");
  const tinygltf::Accessor& accessor = model.accessors[size_t(index)];
  if (accessor.type != type) Fail(name + " has the wrong type");
  bool known = false;
  for (int t : componentTypes) known |= accessor.componentType == t;
  if (!known) Fail(name + " has the component type " + std::to_string(accessor.componentType) + ", which is not read");
  if (normalizedIntegers && accessor.componentType != kComponentFloat && !accessor.normalized)
    Fail(name + " has the component type " + std::to_string(accessor.componentType) + " without being normalized");
  if (accessor.sparse.isSparse) Fail(name + " is sparse, which is not read");
  const u32 elementSize = ComponentSize(accessor.componentType) * u32(tinygltf::GetNumComponentsInType(u32(type)));
  SAccessorSpan span;
  span.m_Count = accessor.count;
  span.m_ComponentType = accessor.componentType;
  span.m_Normalized = accessor.normalized;
  span.m_Stride = elementSize;
  if (accessor.bufferView < 0) return span;
  if (size_t(accessor.bufferView) >= model.bufferViews.size()) Fail(name + " names a buffer view that does not exist");
  const tinygltf::BufferView& view = model.bufferViews[size_t(accessor.bufferView)];
  const std::string viewName = "buffer view " + std::to_string(accessor.bufferView);
  if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size()) Fail(viewName + " names a buffer that does not exist");
  const std::vector<unsigned char>& bytes = model.buffers[size_t(view.buffer)].data;
  if (view.byteOffset > bytes.size() || view.byteLength > bytes.size() - view.byteOffset)
    Fail(viewName + " (offset " + std::to_string(view.byteOffset) + ", " + std::to_string(view.byteLength) +
         " bytes) reaches beyond its buffer of " + std::to_string(bytes.size()) + " bytes");
  if (view.byteStride) {
    if (view.byteStride < elementSize || view.byteStride > 252)
      Fail(viewName + " has the stride " + std::to_string(view.byteStride) + " for elements of " +
           std::to_string(elementSize) + " bytes");
    span.m_Stride = u32(view.byteStride);
  }
  if (accessor.byteOffset > view.byteLength)
    Fail(name + " starts at offset " + std::to_string(accessor.byteOffset) + ", beyond " + viewName + " of " +
         std::to_string(view.byteLength) + " bytes");
  if (accessor.count) {
    // In 64 bits: the count is at most what a size_t holds, the stride at most 252.
    const u64 count = accessor.count;
    if (count > (u64(1) << 40) ||
        (count - 1) * span.m_Stride + elementSize > u64(view.byteLength) - accessor.byteOffset)
      Fail(name + " (offset " + std::to_string(accessor.byteOffset) + ", " + std::to_string(accessor.count) +
           " elements, stride " + std::to_string(span.m_Stride) + ") reaches beyond " + viewName + " of " +
           std::to_string(view.byteLength) + " bytes");
  }
  span.m_pFirst = bytes.data() + view.byteOffset + accessor.byteOffset;
  return span;
}

f32 ReadFloat(const unsigned char* p) {
  f32 value;
  std::memcpy(&value, p, 4);
  return value;
}

// Component c of element i as a real: floats as they are, integers as they are or, when the
// accessor is normalized, mapped to [0, 1] (unsigned) or [-1, 1] (signed, the lowest value
// clamped to -1), as quantized meshes store them.
f32 ReadReal(const SAccessorSpan& span, u64 i, u32 c) {
  if (!span.m_pFirst) return 0.f;
  const unsigned char* p = span.m_pFirst + i * span.m_Stride;
  switch (span.m_ComponentType) {
    case kComponentByte: {
      const f32 v = f32(static_cast<s8>(p[c]));
      return span.m_Normalized ? std::max(v / 127.f, -1.f) : v;
    }
    case kComponentUnsignedByte:
      return span.m_Normalized ? f32(p[c]) / 255.f : f32(p[c]);
    case kComponentShort: {
      s16 v;
      std::memcpy(&v, p + 2 * c, 2);
      return span.m_Normalized ? std::max(f32(v) / 32767.f, -1.f) : f32(v);
    }
    case kComponentUnsignedShort: {
      u16 v;
      std::memcpy(&v, p + 2 * c, 2);
      return span.m_Normalized ? f32(v) / 65535.f : f32(v);
    }
    default:
      return ReadFloat(p + 4 * c);
  }
}

// Element i of a two- or three-component accessor; floats, the common case, in one copy.
SVec3 ReadVec3(const SAccessorSpan& span, u64 i) {
  if (span.m_pFirst && span.m_ComponentType == kComponentFloat) {
    SVec3 v;
    std::memcpy(&v.x, span.m_pFirst + i * span.m_Stride, 4);
    std::memcpy(&v.y, span.m_pFirst + i * span.m_Stride + 4, 4);
    std::memcpy(&v.z, span.m_pFirst + i * span.m_Stride + 8, 4);
    return v;
  }
  return {ReadReal(span, i, 0), ReadReal(span, i, 1), ReadReal(span, i, 2)};
}
SVec2 ReadVec2(const SAccessorSpan& span, u64 i) {
  if (span.m_pFirst && span.m_ComponentType == kComponentFloat) {
    SVec2 v;
    std::memcpy(&v.x, span.m_pFirst + i * span.m_Stride, 4);
    std::memcpy(&v.y, span.m_pFirst + i * span.m_Stride + 4, 4);
    return v;
  }
  return {ReadReal(span, i, 0), ReadReal(span, i, 1)};
}

u32 ReadIndex(const SAccessorSpan& span, u64 i) {
  if (!span.m_pFirst) return 0;
  const unsigned char* p = span.m_pFirst + i * span.m_Stride;
  switch (span.m_ComponentType) {
    case kComponentUnsignedByte:
      return p[0];
    case kComponentUnsignedShort: {
      u16 v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      u32 v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

int FindAttribute(const tinygltf::Primitive& primitive, const char* name) {
  const auto it = primitive.attributes.find(name);
  return it == primitive.attributes.end() ? -1 : it->second;
}

// ---------------------------------------------------------------------------------------------
// Meshes.

// (x, y, z) to (x, z, -y): the turn from z-up axes to the y-up ones of glTF and of this engine.
SIso4 ZUpToYUp() {
  SIso4 m;
  const f32 rot[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
  std::memcpy(m.m_Rot, rot, sizeof(rot));
  return m;
}

// Exporters of z-up models put the turn to y-up on one node above the model, an artist's tool on
// each object of the boat or on an empty holding it. Such a node, reached from the scene through
// empties that do not turn, is folded into the nodes below it: each placement P below becomes
// T ∘ P ∘ T⁻¹ and each mesh is turned by T, so that the world is unchanged and every frame is
// y-up, as the frames of the same model read from a 3DS file are (a sail turns about the y axis of
// its parent). The node itself keeps what is left of its placement, L ∘ T⁻¹ (its offset), or no
// tree at all when it is an empty that only turns.
bool HasRotation(const SIso4& location, const SIso4& rotation) {
  for (u32 i = 0; i < 9; ++i)
    if (std::fabs(location.m_Rot[i] - rotation.m_Rot[i]) > 1e-6f) return false;
  return true;
}
bool HasZUpToYUpTurn(const SIso4& location) { return HasRotation(location, ZUpToYUp()); }
bool IsZUpToYUp(const SIso4& location) { return HasZUpToYUpTurn(location) && location.m_Trans.LengthSq() < 1e-12f; }

// The placement of a coordinate set in its texture (KHR_texture_transform): offset + R(rotation)
// (scale * uv). Quantized meshes keep their coordinates as integers and the scale back to the
// artist's coordinates here, on the material's base colour texture.
struct SUvTransform {
  int m_Set = -1;  // the coordinate set it applies to; -1: none
  f64 m_Offset[2] = {0, 0};
  f64 m_Rotation = 0;
  f64 m_Scale[2] = {1, 1};

  SVec2 Apply(SVec2 uv) const {
    const f64 u = uv.x * m_Scale[0], v = uv.y * m_Scale[1], c = std::cos(m_Rotation), s = std::sin(m_Rotation);
    return {f32(m_Offset[0] + c * u + s * v), f32(m_Offset[1] - s * u + c * v)};
  }
};

// Numbers of a member that is an array of count numbers, else left as they are.
void ReadNumbers(const tinygltf::Value& object, const char* key, f64* out, u32 count) {
  const tinygltf::Value& value = object.Get(key);
  if (!value.IsArray() || value.ArrayLen() != count) return;
  for (u32 i = 0; i < count; ++i)
    if (!value.Get(int(i)).IsNumber()) return;
  for (u32 i = 0; i < count; ++i) out[i] = value.Get(int(i)).GetNumberAsDouble();
}

SUvTransform FindUvTransform(const tinygltf::Model& model, const tinygltf::Primitive& primitive) {
  SUvTransform transform;
  if (primitive.material < 0 || size_t(primitive.material) >= model.materials.size()) return transform;
  const tinygltf::TextureInfo& texture = model.materials[size_t(primitive.material)].pbrMetallicRoughness.baseColorTexture;
  const auto found = texture.extensions.find("KHR_texture_transform");
  if (texture.index < 0 || found == texture.extensions.end() || !found->second.IsObject()) return transform;
  const tinygltf::Value& value = found->second;
  transform.m_Set = texture.texCoord;
  if (value.Get("texCoord").IsInt()) transform.m_Set = value.Get("texCoord").GetNumberAsInt();
  ReadNumbers(value, "offset", transform.m_Offset, 2);
  if (value.Get("rotation").IsNumber()) transform.m_Rotation = value.Get("rotation").GetNumberAsDouble();
  ReadNumbers(value, "scale", transform.m_Scale, 2);
  return transform;
}

// A mesh that goes into the mesh of a tree: as it is, or placed in the tree's frame.
struct SMeshPart {
  u32 m_Mesh = 0;
  bool m_Placed = false;
  SIso4 m_Placement;
};

// One mesh to build from its parts, and what it comes to in plain arrays: made on worker threads,
// which touch no node.
struct SMeshJob {
  std::vector<SMeshPart> m_Parts;
  std::string m_Name;
  // The cleaned mesh in the model's layout, ready to move into its node.
  u32 m_Layers = 0;
  CFastBuffer<SVec3> m_Positions;
  CFastBuffer<SPlugModelPoly> m_Polys;
  CFastBuffer<u32> m_CornerVertex;
  CFastBuffer<SVec2> m_CornerUvs;
  CFastBuffer<SVec3> m_MeshCornerNormals;
};

class CReaderGltf {
 public:
  CReaderGltf(const tinygltf::Model& model, u64 inputBytes)
      : m_Model(model), m_MostElements(GltfMaxElements(inputBytes)), m_Built(model.meshes.size()) {}

  CPlugModel* Read();

 private:
  // Counts elements about to be made against the budget, before they are allocated.
  void Spend(u64 elements) {
    m_Elements += elements;
    if (m_Elements > m_MostElements)
      Fail("the model's meshes hold more vertices and corners than can be held (at most " +
           std::to_string(m_MostElements) + ")");
  }
  // The triangles of a job's primitives; their vertices and corners are spent against the budget.
  u64 SpendOnMesh(const SMeshJob& job);
  // The job's arrays, read, cleaned by the mesh passes and laid out as the model's. Runs on worker
  // threads.
  void BuildMeshArrays(SMeshJob& job) const;
  // The mesh node of a job's arrays, which are released.
  static CMwNodRef<CPlugModelMesh> MeshFromArrays(SMeshJob& job);
  SIso4 NodeLocation(const tinygltf::Node& node, u32 index) const;
  // The placements of a node's instances (EXT_mesh_gpu_instancing), each spent against the
  // budget; empty for a node without.
  std::vector<SIso4> Instances(const tinygltf::Node& node, u32 index);

  const tinygltf::Model& m_Model;
  const u64 m_MostElements;
  u64 m_Elements = 0;
  // A mesh built once, kept for the next node that names it (which gets a copy).
  std::vector<CMwNodRef<CPlugModelMesh>> m_Built;
};

std::string MeshPlace(const std::string& name, size_t part, size_t parts, size_t primitive) {
  return "mesh " + Quoted(name) + (parts > 1 ? ", part " + std::to_string(part) : std::string()) + ", primitive " +
         std::to_string(primitive) + ": ";
}

u64 CReaderGltf::SpendOnMesh(const SMeshJob& job) {
  u64 triangles = 0;
  for (size_t part = 0; part < job.m_Parts.size(); ++part) {
    const tinygltf::Mesh& source = m_Model.meshes[job.m_Parts[part].m_Mesh];
    for (size_t p = 0; p < source.primitives.size(); ++p) {
      const tinygltf::Primitive& primitive = source.primitives[p];
      if (primitive.mode != kModeTriangles) continue;
      try {
        const int positionIndex = FindAttribute(primitive, "POSITION");
        if (positionIndex < 0) Fail("it has no POSITION");
        const u64 vertexCount =
            CheckAccessor(m_Model, positionIndex, "POSITION", TINYGLTF_TYPE_VEC3, kAnyComponents).m_Count;
        const u64 cornerCount =
            primitive.indices >= 0
                ? CheckAccessor(m_Model, primitive.indices, "index", TINYGLTF_TYPE_SCALAR, kIndexComponents).m_Count
                : vertexCount;
        Spend(vertexCount + cornerCount / 3 * 3);
        triangles += cornerCount / 3;
      } catch (SGltfError& e) {
        e.m_Text = MeshPlace(job.m_Name, part, job.m_Parts.size(), p) + e.m_Text;
        throw;
      }
    }
  }
  return triangles;
}

void CReaderGltf::BuildMeshArrays(SMeshJob& job) const {
  const std::vector<SMeshPart>& parts = job.m_Parts;
  // Every corner as read: its triangle's corners point at positions; the normal and the second
  // coordinate set ride beside the triangle list, found again through the triangle's number that
  // its smoothing word carries (glTF has no smoothing groups) after the passes drop triangles.
  std::vector<SVec3> positions;
  std::vector<SMeshTriangle> tris;
  std::vector<SVec3> cornerNormals;  // by the triangle's number as read (its smoothing word)
  std::vector<SVec2> cornerUv1;      // likewise, with two coordinate sets
  u32& layers = job.m_Layers;
  for (const SMeshPart& part : parts)
    for (const tinygltf::Primitive& primitive : m_Model.meshes[part.m_Mesh].primitives)
      if (primitive.mode == kModeTriangles && FindAttribute(primitive, "TEXCOORD_0") >= 0)
        layers = FindAttribute(primitive, "TEXCOORD_1") >= 0 ? 2 : (layers > 1 ? layers : 1);

  for (size_t part = 0; part < parts.size(); ++part) {
    const tinygltf::Mesh& source = m_Model.meshes[parts[part].m_Mesh];
    const bool placed = parts[part].m_Placed;
    const SIso4& placement = parts[part].m_Placement;
    const SIso4 normalPlacement = placement.NormalMatrix();
    // A mirroring placement turns the faces inside out unless their winding turns with them.
    const bool mirrored = placed && placement.Determinant() < 0.f;
    for (size_t p = 0; p < source.primitives.size(); ++p) {
      const tinygltf::Primitive& primitive = source.primitives[p];
      if (primitive.mode != kModeTriangles) continue;  // points and lines make no surface
      try {
        const int positionIndex = FindAttribute(primitive, "POSITION");
        if (positionIndex < 0) Fail("it has no POSITION");
        const SAccessorSpan position =
            CheckAccessor(m_Model, positionIndex, "POSITION", TINYGLTF_TYPE_VEC3, kAnyComponents);
        const u64 vertexCount = position.m_Count;
        auto optional = [&](const char* attribute, int type, std::initializer_list<int> components,
                            bool normalizedIntegers) {
          const int index = FindAttribute(primitive, attribute);
          if (index < 0) return SAccessorSpan{};
          SAccessorSpan span = CheckAccessor(m_Model, index, attribute, type, components, normalizedIntegers);
          if (span.m_Count != vertexCount)
            Fail(std::string(attribute) + " has " + std::to_string(span.m_Count) + " elements for " +
                 std::to_string(vertexCount) + " positions");
          return span;
        };
        const SAccessorSpan normal =
            optional("NORMAL", TINYGLTF_TYPE_VEC3, {kComponentFloat, kComponentByte, kComponentShort}, true);
        const SAccessorSpan uv0 = optional("TEXCOORD_0", TINYGLTF_TYPE_VEC2, kAnyComponents, false);
        const SAccessorSpan uv1 = optional("TEXCOORD_1", TINYGLTF_TYPE_VEC2, kAnyComponents, false);
        const SUvTransform uvTransform = FindUvTransform(m_Model, primitive);
        // glTF's v runs down from the texture's top edge, the engine's (as a 3DS file's) up from
        // its bottom edge: the same texel is at v in one and 1 - v in the other.
        auto readUv = [&](const SAccessorSpan& span, int set, u32 vertex) {
          SVec2 uv = ReadVec2(span, vertex);
          if (uvTransform.m_Set == set) uv = uvTransform.Apply(uv);
          return SVec2{uv.x, 1.f - uv.y};
        };
        const bool hasNormals = FindAttribute(primitive, "NORMAL") >= 0;
        const bool hasUv0 = FindAttribute(primitive, "TEXCOORD_0") >= 0;
        const bool hasUv1 = hasUv0 && FindAttribute(primitive, "TEXCOORD_1") >= 0;
        SAccessorSpan indices;
        u64 cornerCount = vertexCount;
        if (primitive.indices >= 0) {
          indices = CheckAccessor(m_Model, primitive.indices, "index", TINYGLTF_TYPE_SCALAR, kIndexComponents);
          cornerCount = indices.m_Count;
        }
        const u64 triCount = cornerCount / 3;  // spent by SpendOnMesh

        const u64 base = positions.size();
        positions.reserve(size_t(base + vertexCount));
        for (u64 i = 0; i < vertexCount; ++i) {
          SVec3 v = ReadVec3(position, i);
          if (placed) v = placement.TransformPoint(v);
          if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
            Fail("POSITION " + std::to_string(i) + " is not a finite number");
          positions.push_back(v);
        }
        const size_t firstTri = tris.size();
        tris.resize(firstTri + size_t(triCount));
        cornerNormals.resize(tris.size() * 3);
        if (layers > 1) cornerUv1.resize(tris.size() * 3);
        for (u64 t = 0; t < triCount; ++t) {
          const size_t number = firstTri + size_t(t);
          SMeshTriangle& tri = tris[number];
          tri.m_Smoothing = u32(number);
          u32 local[3];
          for (u32 k = 0; k < 3; ++k) {
            const u64 corner = t * 3 + k;
            local[k] = primitive.indices >= 0 ? ReadIndex(indices, corner) : u32(corner);
            if (local[k] >= vertexCount)
              Fail("triangle " + std::to_string(t) + " uses vertex " + std::to_string(local[k]) + " of " +
                   std::to_string(vertexCount));
          }
          if (mirrored) std::swap(local[1], local[2]);
          for (u32 k = 0; k < 3; ++k) {
            tri.m_Vertex[k] = u32(base + local[k]);
            tri.m_Uv[k] = hasUv0 ? readUv(uv0, 0, local[k]) : SVec2{};
            if (layers > 1) cornerUv1[number * 3 + k] = hasUv1 ? readUv(uv1, 1, local[k]) : SVec2{};
          }
          if (hasNormals) {
            for (u32 k = 0; k < 3; ++k) {
              SVec3 n = ReadVec3(normal, local[k]);
              if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
                Fail("NORMAL " + std::to_string(local[k]) + " is not a finite number");
              if (placed) n = normalPlacement.RotateVector(n).NormalizedIfLonger(1e-10f);
              cornerNormals[number * 3 + k] = n;
            }
          } else {
            // Flat normals, as glTF asks for a mesh without any.
            const SVec3 flat = UnitTriangleNormal(positions[tri.m_Vertex[0]], positions[tri.m_Vertex[1]],
                                                  positions[tri.m_Vertex[2]]);
            for (u32 k = 0; k < 3; ++k) cornerNormals[number * 3 + k] = flat;
          }
        }
      } catch (SGltfError& e) {
        e.m_Text = MeshPlace(job.m_Name, part, parts.size(), p) + e.m_Text;
        throw;
      }
    }
  }

  // The mesh passes of the models, as for every model format: the reader only reads.
  CleanTriangleMesh(tris, positions);

  // The model's layout: three corners a triangle, the coordinate sets of a corner side by side.
  job.m_Positions.SetCapacity(u32(positions.size()));
  for (const SVec3& p : positions) job.m_Positions.Add(p);
  const u32 triCount = u32(tris.size());
  job.m_Polys.SetCount(triCount);
  job.m_CornerVertex.SetCount(triCount * 3);
  job.m_CornerUvs.SetCount(triCount * 3 * layers);
  job.m_MeshCornerNormals.SetCount(triCount * 3);
  for (u32 t = 0; t < triCount; ++t) {
    const SMeshTriangle& tri = tris[t];
    const size_t number = tri.m_Smoothing;
    SPlugModelPoly& poly = job.m_Polys[t];
    poly.m_FirstCorner = t * 3;
    poly.m_CornerCount = 3;
    for (u32 k = 0; k < 3; ++k) {
      const u32 corner = t * 3 + k;
      job.m_CornerVertex[corner] = tri.m_Vertex[k];
      if (layers) job.m_CornerUvs[corner * layers] = tri.m_Uv[k];
      if (layers > 1) job.m_CornerUvs[corner * layers + 1] = cornerUv1[number * 3 + k];
      job.m_MeshCornerNormals[corner] = cornerNormals[number * 3 + k];
    }
  }
}

CMwNodRef<CPlugModelMesh> CReaderGltf::MeshFromArrays(SMeshJob& job) {
  CMwNodRef<CPlugModelMesh> mesh = MwNew<CPlugModelMesh>();
  mesh->m_Id = CMwId::FromName(SStringParam(job.m_Name.data(), u32(job.m_Name.size())));
  mesh->m_PolyVertexUvLayerCount = job.m_Layers;
  mesh->m_PolyFlags |= CPlugModelMesh::kPolyIsVertexNormal;
  mesh->m_Positions = std::move(job.m_Positions);
  mesh->m_Polys = std::move(job.m_Polys);
  mesh->m_CornerVertex = std::move(job.m_CornerVertex);
  mesh->m_CornerUvs = std::move(job.m_CornerUvs);
  mesh->m_CornerNormals = std::move(job.m_MeshCornerNormals);
  job = SMeshJob();
  return mesh;
}

SIso4 CReaderGltf::NodeLocation(const tinygltf::Node& node, u32 index) const {
  SIso4 m;
  if (node.matrix.size() == 16) {
    // Column-major, the last row (0, 0, 0, 1) for any placement.
    for (u32 row = 0; row < 3; ++row)
      for (u32 col = 0; col < 3; ++col) m.m_Rot[row * 3 + col] = f32(node.matrix[col * 4 + row]);
    m.m_Trans = {f32(node.matrix[12]), f32(node.matrix[13]), f32(node.matrix[14])};
  } else {
    // T ∘ R ∘ S, the rotation a unit quaternion (x, y, z, w).
    f64 x = 0, y = 0, z = 0, w = 1;
    if (node.rotation.size() == 4) {
      x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
      const f64 length = std::sqrt(x * x + y * y + z * z + w * w);
      if (length > 1e-10 && std::isfinite(length))
        x /= length, y /= length, z /= length, w /= length;
      else
        x = y = z = 0, w = 1;
    }
    const f64 r[9] = {1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * w * z,     2 * x * z + 2 * w * y,
                      2 * x * y + 2 * w * z,     1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * w * x,
                      2 * x * z - 2 * w * y,     2 * y * z + 2 * w * x,     1 - 2 * x * x - 2 * y * y};
    f64 s[3] = {1, 1, 1};
    if (node.scale.size() == 3) s[0] = node.scale[0], s[1] = node.scale[1], s[2] = node.scale[2];
    for (u32 row = 0; row < 3; ++row)
      for (u32 col = 0; col < 3; ++col) m.m_Rot[row * 3 + col] = f32(r[row * 3 + col] * s[col]);
    if (node.translation.size() == 3)
      m.m_Trans = {f32(node.translation[0]), f32(node.translation[1]), f32(node.translation[2])};
  }
  bool finite = std::isfinite(m.m_Trans.x) && std::isfinite(m.m_Trans.y) && std::isfinite(m.m_Trans.z);
  for (f32 v : m.m_Rot) finite &= std::isfinite(v);
  if (!finite) Fail("the placement of node " + std::to_string(index) + " is not made of finite numbers");
  return m;
}

bool IsInstanced(const tinygltf::Node& node) {
  return node.mesh >= 0 && node.extensions.count("EXT_mesh_gpu_instancing") != 0;
}

std::vector<SIso4> CReaderGltf::Instances(const tinygltf::Node& node, u32 index) {
  std::vector<SIso4> instances;
  if (!IsInstanced(node)) return instances;
  const std::string name = "node " + std::to_string(index) + " (EXT_mesh_gpu_instancing)";
  const tinygltf::Value& attributes = node.extensions.at("EXT_mesh_gpu_instancing").Get("attributes");
  if (!attributes.IsObject()) Fail(name + " has no attributes");
  const char* const kKeys[3] = {"TRANSLATION", "ROTATION", "SCALE"};
  SAccessorSpan spans[3];
  bool given[3] = {};
  u64 count = 0;
  for (u32 k = 0; k < 3; ++k) {
    const tinygltf::Value& accessor = attributes.Get(kKeys[k]);
    if (!accessor.IsInt()) continue;
    given[k] = true;
    spans[k] = k == 1 ? CheckAccessor(m_Model, accessor.GetNumberAsInt(), kKeys[k], TINYGLTF_TYPE_VEC4,
                                      {kComponentFloat, kComponentByte, kComponentShort}, true)
                      : CheckAccessor(m_Model, accessor.GetNumberAsInt(), kKeys[k], TINYGLTF_TYPE_VEC3, {kComponentFloat});
    if (count && spans[k].m_Count != count) Fail(name + " gives its attributes different counts");
    count = spans[k].m_Count;
  }
  if (!count) Fail(name + " gives no instance");
  Spend(count);  // before the placements are made
  instances.reserve(size_t(count));
  for (u64 i = 0; i < count; ++i) {
    tinygltf::Node trs;
    if (given[0]) {
      const SVec3 t = ReadVec3(spans[0], i);
      trs.translation = {t.x, t.y, t.z};
    }
    if (given[1]) trs.rotation = {ReadReal(spans[1], i, 0), ReadReal(spans[1], i, 1), ReadReal(spans[1], i, 2),
                                  ReadReal(spans[1], i, 3)};
    if (given[2]) {
      const SVec3 sc = ReadVec3(spans[2], i);
      trs.scale = {sc.x, sc.y, sc.z};
    }
    instances.push_back(NodeLocation(trs, index));
  }
  return instances;
}

CPlugModel* CReaderGltf::Read() {
  CMwNodRef<CPlugModel> model = MwNew<CPlugModel>();
  CMwNodRef<CPlugModelTree> root = MwNew<CPlugModelTree>();
  root->m_Id = CMwId::FromName("KestrixDummy");
  model->SetModelTree(root.Get());

  const size_t nodeCount = m_Model.nodes.size();
  // The scene shown: the default one, else the first; without scenes, every node no other
  // node holds.
  std::vector<int> roots;
  const int scene = m_Model.defaultScene >= 0 ? m_Model.defaultScene : (m_Model.scenes.empty() ? -1 : 0);
  if (scene >= 0) {
    if (size_t(scene) >= m_Model.scenes.size()) Fail("the default scene " + std::to_string(scene) + " does not exist");
    roots = m_Model.scenes[size_t(scene)].nodes;
  } else {
    std::vector<u8> held(nodeCount, 0);
    for (const tinygltf::Node& node : m_Model.nodes)
      for (int child : node.children)
        if (child >= 0 && size_t(child) < nodeCount) held[size_t(child)] = 1;
    for (size_t i = 0; i < nodeCount; ++i)
      if (!held[i]) roots.push_back(int(i));
  }

  // Uses per mesh, so that the last node naming a mesh takes it as built and the others copies.
  std::vector<u32> usesLeft(m_Model.meshes.size(), 0);
  std::vector<u8> placed(nodeCount, 0);
  struct SVisit {
    int m_Node;
    u32 m_Level;        // the root's children are on level 2
    bool m_EngineAxes;  // below a folded axis change: placements and meshes turned into y-up frames
    bool m_Folded;      // the axis change itself: no tree of its own
    bool m_CanTakeMeshes;  // a named node without a mesh, a tree of its own
    bool m_IntoParent;     // a mesh holder that gives its mesh to its parent: no tree of its own
    bool m_OnTop = true;   // reached from the scene through empties that do not turn
    bool m_Reframed = false;  // the axis change on a node that keeps its tree: L ∘ T⁻¹, its mesh turned
  };
  // Tools that keep named nodes put each mesh on an unnamed node of its own below the named one,
  // with a placement of its own (the scale and offset of quantized positions, often). Such an
  // unnamed, childless mesh node below a named node without a mesh gives its mesh, placed, to that
  // node: the mesh keeps the name the model gave, as in a model where the named node holds it.
  std::vector<u8> intoParent(nodeCount, 0);
  std::vector<SVisit> order;  // pre-order, children in their order
  // A z-up boat: one of its outermost parts carries exactly the turn to y-up axes. Its tool then
  // put the turn on every outermost part, composed with the part's own rotation (a sail's twin
  // turned about its mast), and each is folded alike, so that a mesh and its twin stay in frames
  // of the same axes wherever they hang. Parts without a rotation are left as they are.
  const bool zUpBoat = [&] {
    std::vector<int> stack(roots.rbegin(), roots.rend());
    for (size_t steps = 0; !stack.empty() && steps <= nodeCount; ++steps) {
      const int index = stack.back();
      stack.pop_back();
      if (index < 0 || size_t(index) >= nodeCount) continue;  // refused below
      const tinygltf::Node& node = m_Model.nodes[size_t(index)];
      const SIso4 location = NodeLocation(node, u32(index));
      if (HasZUpToYUpTurn(location)) return true;
      if (node.mesh < 0 && HasRotation(location, SIso4())) stack.insert(stack.end(), node.children.rbegin(), node.children.rend());
    }
    return false;
  }();
  {
    std::vector<SVisit> stack;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, 2, false, false, false, false, true});
    while (!stack.empty()) {
      SVisit visit = stack.back();
      stack.pop_back();
      if (visit.m_Node < 0 || size_t(visit.m_Node) >= nodeCount) Fail("node " + std::to_string(visit.m_Node) + " does not exist");
      if (placed[size_t(visit.m_Node)])
        Fail("node " + std::to_string(visit.m_Node) + " is held twice in the hierarchy (or holds itself)");
      placed[size_t(visit.m_Node)] = 1;
      if (visit.m_Level > kGltfMaxLevels)
        Fail("the node hierarchy is nested deeper than " + std::to_string(kGltfMaxLevels) + " levels");
      const tinygltf::Node& node = m_Model.nodes[size_t(visit.m_Node)];
      if (node.mesh >= 0 && size_t(node.mesh) >= m_Model.meshes.size())
        Fail("node " + std::to_string(visit.m_Node) + " names mesh " + std::to_string(node.mesh) + ", which does not exist");
      const SIso4 location = NodeLocation(node, u32(visit.m_Node));
      // The outermost parts of the boat: below empties that do not turn, each a mesh or a turn.
      const bool outermost = visit.m_OnTop && !visit.m_EngineAxes && !(node.mesh < 0 && HasRotation(location, SIso4()));
      const bool turns = outermost && (HasZUpToYUpTurn(location) || (zUpBoat && !HasRotation(location, SIso4())));
      visit.m_Folded = turns && node.mesh < 0 && IsZUpToYUp(location);
      visit.m_Reframed = turns && !visit.m_Folded;
      // m_CanTakeMeshes came from the parent.
      visit.m_IntoParent = visit.m_CanTakeMeshes && node.name.empty() && node.mesh >= 0 && node.children.empty();
      intoParent[size_t(visit.m_Node)] = visit.m_IntoParent;
      if (node.mesh >= 0 && !visit.m_IntoParent && !IsInstanced(node)) ++usesLeft[size_t(node.mesh)];
      order.push_back(visit);
      const bool canTakeMeshes = !visit.m_Folded && !visit.m_IntoParent && !node.name.empty() && node.mesh < 0;
      const bool turnedBelow = visit.m_EngineAxes || visit.m_Folded || visit.m_Reframed;
      const bool onTop = visit.m_OnTop && !turnedBelow && node.mesh < 0 && HasRotation(location, SIso4());
      for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
        stack.push_back({*it, visit.m_Folded ? visit.m_Level : visit.m_Level + 1, turnedBelow, false, canTakeMeshes,
                         false, onTop});
    }
  }

  // The meshes to build, in the order the trees below take them. Their budget is spent here, before
  // anything is allocated; their arrays are made on worker threads while the trees are made.
  auto treeName = [&](const tinygltf::Node& node) {
    return node.name.empty() && node.mesh >= 0 ? m_Model.meshes[size_t(node.mesh)].name : node.name;
  };
  // The trees' names, checked before a tree is made: no control character (a name is matched as
  // it is written, and one holding a NUL would be cut there when saved), and at least one name
  // where meshes are drawn (a tool that merges a whole model into one unnamed mesh leaves no hull
  // nor sail to find). The cap on nodes leaves room for every name in the name table.
  {
    bool meshes = false, named = false;
    for (const SVisit& visit : order) {
      if (visit.m_Folded || visit.m_IntoParent) continue;
      const tinygltf::Node& node = m_Model.nodes[size_t(visit.m_Node)];
      const std::string name = treeName(node);
      for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          Fail("node " + std::to_string(visit.m_Node) + " is named " + Quoted(name) +
               ", which holds a control character");
      meshes |= node.mesh >= 0;
      named |= node.mesh >= 0 && !name.empty();
    }
    if (meshes && !named)
      Fail("the model has no mesh names: none of its nodes or meshes is named, so no hull nor sail can be "
           "found (export it with its names kept, e.g. gltfpack -kn)");
  }

  auto partsFromChildren = [&](const tinygltf::Node& node) {
    // The meshes its unnamed children give it, one mesh as the primitives of one mesh are.
    std::vector<SMeshPart> parts;
    for (int child : node.children)
      if (intoParent[size_t(child)]) {
        const tinygltf::Node& holder = m_Model.nodes[size_t(child)];
        const SIso4 location = NodeLocation(holder, u32(child));
        if (!IsInstanced(holder)) parts.push_back({u32(holder.mesh), true, location});
        for (const SIso4& instance : Instances(holder, u32(child)))
          parts.push_back({u32(holder.mesh), true, Combine(location, instance)});
      }
    return parts;
  };
  constexpr u32 kNoJob = ~0u;
  std::vector<SMeshJob> jobs;
  std::vector<u32> jobOf(order.size(), kNoJob);
  {
    std::vector<u8> meshTaken(m_Model.meshes.size(), 0);
    for (size_t v = 0; v < order.size(); ++v) {
      if (order[v].m_Folded || order[v].m_IntoParent) continue;
      const tinygltf::Node& node = m_Model.nodes[size_t(order[v].m_Node)];
      SMeshJob job;
      if (IsInstanced(node)) {
        // Every instance drawn, placed in the node's frame: one mesh, as its primitives are.
        for (const SIso4& instance : Instances(node, u32(order[v].m_Node)))
          job.m_Parts.push_back({u32(node.mesh), true, instance});
      } else if (node.mesh >= 0) {
        if (meshTaken[size_t(node.mesh)]) continue;  // later nodes get a copy
        meshTaken[size_t(node.mesh)] = 1;
        job.m_Parts.push_back({u32(node.mesh), false, {}});
      } else {
        job.m_Parts = partsFromChildren(node);
        if (job.m_Parts.empty()) continue;
      }
      job.m_Name = treeName(node);
      jobOf[v] = u32(jobs.size());
      jobs.push_back(std::move(job));
    }
  }
  u64 triangles = 0;
  for (const SMeshJob& job : jobs) triangles += SpendOnMesh(job);
  CPlugWorkAhead workers(u32(jobs.size()), PlugThreadsForFaces(0, triangles), [&](u32 i) { BuildMeshArrays(jobs[i]); },
                         PlugHoldAllForFaces(triangles));
  auto takeMesh = [&](u32 job) {
    workers.Wait(job);
    return MeshFromArrays(jobs[job]);
  };

  // The trees, parents first: a child's parent is the nearest earlier visit one level up.
  std::vector<CPlugModelTree*> levelTree(kGltfMaxLevels + 2, nullptr);
  levelTree[1] = root.Get();
  for (size_t v = 0; v < order.size(); ++v) {
    const SVisit& visit = order[v];
    if (visit.m_Folded || visit.m_IntoParent) continue;
    const tinygltf::Node& node = m_Model.nodes[size_t(visit.m_Node)];
    const std::string name = treeName(node);
    CMwNodRef<CPlugModelTree> tree = MwNew<CPlugModelTree>();
    tree->m_Id = CMwId::FromName(SStringParam(name.data(), u32(name.size())));
    tree->m_Location = NodeLocation(node, u32(visit.m_Node));
    if (visit.m_EngineAxes) tree->m_Location = Combine(Combine(ZUpToYUp(), tree->m_Location), ZUpToYUp().Inverse());
    if (visit.m_Reframed) tree->m_Location = Combine(tree->m_Location, ZUpToYUp().Inverse());
    levelTree[visit.m_Level - 1]->AddChild(tree.Get());
    levelTree[visit.m_Level] = tree.Get();
    CMwNodRef<CPlugModelMesh> mesh;
    if (node.mesh >= 0 && !IsInstanced(node)) {
      const u32 meshIndex = u32(node.mesh);
      CMwNodRef<CPlugModelMesh>& built = m_Built[meshIndex];
      if (!built) {
        built = takeMesh(jobOf[v]);
      } else {
        Spend(u64(built->GetVertexCount()) + built->GetCornerCount());
      }
      mesh = --usesLeft[meshIndex] ? CMwNodRef<CPlugModelMesh>::Adopt(built->Clone()) : std::move(built);
    } else {
      if (jobOf[v] == kNoJob) continue;
      mesh = takeMesh(jobOf[v]);
    }
    mesh->m_Id = tree->m_Id;
    if (visit.m_EngineAxes || visit.m_Reframed) mesh->Transform(ZUpToYUp());
    tree->AddMeshAtEveryDistance(mesh.Get());
  }
  return model.Detach();
}

// The bytes all compressed views may decode to: some times the input, as meshopt compresses
// geometry, within the cap of one file.
constexpr u64 kMeshoptMostExpansion = 32;
constexpr u64 kMeshoptDecodedFloor = u64(16) << 20;

// Views compressed with EXT_meshopt_compression, decoded into buffers of their own (the view then
// names that buffer from its start); returns the bytes decoded. Every field is checked against
// the decoder's demands and the compressed bytes against their buffer first: the decoders refuse
// damaged data by themselves.
u64 DecodeMeshoptViews(tinygltf::Model& model, u64 inputBytes) {
  const u64 most = std::min(kGltfMaxFileBytes, kMeshoptDecodedFloor + kMeshoptMostExpansion * inputBytes);
  u64 decoded = 0;
  for (size_t v = 0; v < model.bufferViews.size(); ++v) {
    tinygltf::BufferView& view = model.bufferViews[v];
    const auto found = view.extensions.find("EXT_meshopt_compression");
    if (found == view.extensions.end()) continue;
    const std::string name = "buffer view " + std::to_string(v) + " (EXT_meshopt_compression)";
    const tinygltf::Value& ext = found->second;
    auto number = [&](const char* key, bool required) -> u64 {
      const tinygltf::Value& value = ext.Get(key);
      if (!value.IsNumber()) {
        if (required) Fail(name + " has no " + key);
        return 0;
      }
      const f64 n = value.GetNumberAsDouble();
      if (!(n >= 0 && n <= 1e15) || n != std::floor(n)) Fail(name + " has the " + key + " " + std::to_string(n));
      return u64(n);
    };
    auto text = [&](const char* key, const char* otherwise) {
      const tinygltf::Value& value = ext.Get(key);
      return value.IsString() ? value.Get<std::string>() : std::string(otherwise);
    };
    if (!ext.IsObject()) Fail(name + " is not an object");
    const u64 source = number("buffer", true), offset = number("byteOffset", false),
              length = number("byteLength", true), stride = number("byteStride", true), count = number("count", true);
    const std::string mode = text("mode", ""), filter = text("filter", "NONE");
    if (source >= model.buffers.size()) Fail(name + " names buffer " + std::to_string(source) + ", which does not exist");
    const std::vector<unsigned char>& bytes = model.buffers[size_t(source)].data;
    if (offset > bytes.size() || length > bytes.size() - offset)
      Fail(name + " (offset " + std::to_string(offset) + ", " + std::to_string(length) +
           " bytes) reaches beyond its buffer of " + std::to_string(bytes.size()) + " bytes");
    const bool attributes = mode == "ATTRIBUTES", triangles = mode == "TRIANGLES", indices = mode == "INDICES";
    if (!attributes && !triangles && !indices) Fail(name + " has the mode " + Quoted(mode) + ", which is not read");
    if (attributes ? (stride == 0 || stride > 256 || stride % 4) : (stride != 2 && stride != 4))
      Fail(name + " has the stride " + std::to_string(stride) + " for the mode " + mode);
    if (triangles && count % 3) Fail(name + " has " + std::to_string(count) + " indices, not whole triangles");
    const bool octahedral = filter == "OCTAHEDRAL", quaternion = filter == "QUATERNION", exponential = filter == "EXPONENTIAL";
    if (filter != "NONE" && !(attributes && (octahedral || quaternion || exponential)))
      Fail(name + " has the filter " + Quoted(filter) + ", which is not read for the mode " + mode);
    if ((octahedral && stride != 4 && stride != 8) || (quaternion && stride != 8))
      Fail(name + " has the stride " + std::to_string(stride) + " for the filter " + filter);
    if (count > (u64(1) << 40) / stride || decoded + count * stride > most)
      Fail("the compressed views decode to more than the " + std::to_string(most) + " bytes read for this file");
    const u64 size = count * stride;
    decoded += size;
    tinygltf::Buffer out;
    out.data.resize(size_t(size));
    const unsigned char* from = bytes.data() + offset;
    int status = 0;
    if (attributes) {
      status = meshopt_decodeVertexBuffer(out.data.data(), size_t(count), size_t(stride), from, size_t(length));
      if (status == 0 && octahedral) meshopt_decodeFilterOct(out.data.data(), size_t(count), size_t(stride));
      if (status == 0 && quaternion) meshopt_decodeFilterQuat(out.data.data(), size_t(count), size_t(stride));
      if (status == 0 && exponential) meshopt_decodeFilterExp(out.data.data(), size_t(count), size_t(stride));
    } else if (triangles) {
      status = meshopt_decodeIndexBuffer(out.data.data(), size_t(count), size_t(stride), from, size_t(length));
    } else {
      status = meshopt_decodeIndexSequence(out.data.data(), size_t(count), size_t(stride), from, size_t(length));
    }
    if (status != 0) Fail(name + " cannot be decoded: its compressed data is damaged");
    if (view.byteStride && u64(view.byteStride) != stride && attributes)
      Fail(name + " has the stride " + std::to_string(stride) + ", its view " + std::to_string(view.byteStride));
    view.buffer = int(model.buffers.size());
    view.byteOffset = 0;
    view.byteLength = size_t(size);
    model.buffers.push_back(std::move(out));
  }
  return decoded;
}

#ifdef LYX_GLTF_DRACO
// The counts of faces and of points a Draco mesh declares, read from its header before the
// decoder runs: the decoder's work follows them, not the data's size, so that a few bytes could
// otherwise keep it busy for minutes. Mesh bitstreams of version 2 (2.0 to 2.2, as every current
// encoder writes) without metadata only; false with the reason otherwise.
bool ReadDracoCounts(const unsigned char* data, size_t size, u64& faces, u64& points, std::string& why) {
  size_t at = 0;
  auto byte = [&](u8& out) {
    if (at >= size) return false;
    out = data[at++];
    return true;
  };
  auto fixed = [&](u64& out) {
    if (at > size || size - at < 4) return false;
    out = ReadLe32(data + at);
    at += 4;
    return true;
  };
  auto varint = [&](u64& out) {
    out = 0;
    for (u32 shift = 0; shift < 35; shift += 7) {
      u8 b;
      if (!byte(b)) return false;
      out |= u64(b & 0x7F) << shift;
      if (!(b & 0x80)) return out <= 0xFFFFFFFFu;
    }
    return false;
  };
  u8 major = 0, minor = 0, type = 0, method = 0, flagsLow = 0, flagsHigh = 0;
  if (size < 5 || std::memcmp(data, "DRACO", 5) != 0) {
    why = "it does not start as Draco data";
    return false;
  }
  at = 5;
  if (!byte(major) || !byte(minor) || !byte(type) || !byte(method) || !byte(flagsLow) || !byte(flagsHigh)) {
    why = "its header is cut short";
    return false;
  }
  if (major != 2 || minor > 2) {
    why = "its version " + std::to_string(major) + "." + std::to_string(minor) + " is not read (2.0 to 2.2)";
    return false;
  }
  if (type != 1 || method > 1) {
    why = "it is not a triangle mesh of a known encoding";
    return false;
  }
  if (flagsHigh & 0x80) {
    why = "it holds metadata, which is not read";
    return false;
  }
  const bool wide = minor < 2;  // before 2.2 the counts are 32-bit words, varints after
  auto count = [&](u64& out) { return wide ? fixed(out) : varint(out); };
  bool read = false;
  if (method == 0) {  // sequential: faces, then points
    read = count(faces) && count(points);
  } else {  // edgebreaker: the traverser's byte, then the vertices and faces
    u8 traverser;
    read = byte(traverser) && count(points) && count(faces);
  }
  if (!read) why = "its counts are cut short";
  return read;
}

// Primitives compressed with KHR_draco_mesh_compression, decoded with Draco's decoder into
// buffers, views and accessors of their own (32-bit indices, float attributes), which the
// primitive then names; returns the bytes decoded. The compressed view is checked against its
// buffer first, and the decoded counts against what may be decoded (alreadyDecoded counts too).
u64 DecodeDracoPrimitives(tinygltf::Model& model, u64 inputBytes, u64 alreadyDecoded) {
  const u64 most = std::min(kGltfMaxFileBytes, kMeshoptDecodedFloor + kMeshoptMostExpansion * inputBytes);
  u64 decoded = alreadyDecoded;
  auto add = [&](std::vector<unsigned char>&& bytes, int type, int componentType, u64 count) {
    tinygltf::Buffer buffer;
    buffer.data = std::move(bytes);
    tinygltf::BufferView view;
    view.buffer = int(model.buffers.size());
    view.byteLength = buffer.data.size();
    model.buffers.push_back(std::move(buffer));
    tinygltf::Accessor accessor;
    accessor.bufferView = int(model.bufferViews.size());
    accessor.componentType = componentType;
    accessor.type = type;
    accessor.count = size_t(count);
    model.bufferViews.push_back(std::move(view));
    model.accessors.push_back(std::move(accessor));
    return int(model.accessors.size() - 1);
  };
  for (size_t m = 0; m < model.meshes.size(); ++m)
    for (size_t p = 0; p < model.meshes[m].primitives.size(); ++p) {
      tinygltf::Primitive& primitive = model.meshes[m].primitives[p];
      const auto found = primitive.extensions.find("KHR_draco_mesh_compression");
      if (found == primitive.extensions.end()) continue;
      const std::string name = "mesh " + std::to_string(m) + ", primitive " + std::to_string(p) +
                               " (KHR_draco_mesh_compression)";
      const tinygltf::Value& ext = found->second;
      if (!ext.IsObject() || !ext.Get("bufferView").IsInt() || !ext.Get("attributes").IsObject())
        Fail(name + " names no buffer view or no attributes");
      const int viewIndex = ext.Get("bufferView").GetNumberAsInt();
      if (viewIndex < 0 || size_t(viewIndex) >= model.bufferViews.size())
        Fail(name + " names buffer view " + std::to_string(viewIndex) + ", which does not exist");
      const tinygltf::BufferView& view = model.bufferViews[size_t(viewIndex)];
      if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
        Fail(name + ": its buffer view names a buffer that does not exist");
      const std::vector<unsigned char>& bytes = model.buffers[size_t(view.buffer)].data;
      if (view.byteOffset > bytes.size() || view.byteLength > bytes.size() - view.byteOffset)
        Fail(name + ": its buffer view reaches beyond its buffer of " + std::to_string(bytes.size()) + " bytes");
      u64 declaredFaces = 0, declaredPoints = 0;
      std::string why;
      if (!ReadDracoCounts(bytes.data() + view.byteOffset, view.byteLength, declaredFaces, declaredPoints, why))
        Fail(name + " cannot be decoded: " + why);
      const u64 elements = GltfMaxElements(inputBytes);
      if (declaredPoints + declaredFaces * 3 > elements)
        Fail(name + " declares " + std::to_string(declaredFaces) + " faces and " + std::to_string(declaredPoints) +
             " points, more vertices and corners than can be held (at most " + std::to_string(elements) + ")");
      draco::DecoderBuffer compressed;
      compressed.Init(reinterpret_cast<const char*>(bytes.data() + view.byteOffset), view.byteLength);
      draco::Decoder decoder;
      auto result = decoder.DecodeMeshFromBuffer(&compressed);
      if (!result.ok() || !result.value()) Fail(name + " cannot be decoded: its compressed data is damaged");
      const std::unique_ptr<draco::Mesh> mesh = std::move(result).value();
      const u64 points = mesh->num_points(), faces = mesh->num_faces();
      decoded += faces * 12;
      if (decoded > most) Fail("the compressed meshes decode to more than the " + std::to_string(most) + " bytes read for this file");
      std::vector<unsigned char> indices(size_t(faces * 12));
      for (u32 f = 0; f < faces; ++f) {
        const draco::Mesh::Face& face = mesh->face(draco::FaceIndex(f));
        for (u32 k = 0; k < 3; ++k) {
          const u32 index = face[k].value();
          if (index >= points) Fail(name + ": face " + std::to_string(f) + " uses point " + std::to_string(index) + " of " + std::to_string(points));
          std::memcpy(indices.data() + (f * 3 + k) * 4, &index, 4);
        }
      }
      std::map<std::string, int> attributes;
      for (const auto& [attribute, id] : ext.Get("attributes").Get<tinygltf::Value::Object>()) {
        const auto given = primitive.attributes.find(attribute);
        if (given == primitive.attributes.end() || !id.IsInt()) continue;  // nothing names it, or no id
        if (given->second < 0 || size_t(given->second) >= model.accessors.size())
          Fail(name + ": its " + attribute + " accessor does not exist");
        const int type = model.accessors[size_t(given->second)].type;
        const u32 components = type == TINYGLTF_TYPE_VEC2 ? 2 : type == TINYGLTF_TYPE_VEC3 ? 3 : type == TINYGLTF_TYPE_VEC4 ? 4 : 0;
        const draco::PointAttribute* source = mesh->GetAttributeByUniqueId(u32(id.GetNumberAsInt()));
        if (!components || !source) Fail(name + ": its " + attribute + " is not in the compressed data");
        decoded += points * components * 4;
        if (decoded > most) Fail("the compressed meshes decode to more than the " + std::to_string(most) + " bytes read for this file");
        std::vector<unsigned char> values(size_t(points * components * 4));
        float value[4];
        for (u32 i = 0; i < points; ++i) {
          if (!source->ConvertValue<float>(source->mapped_index(draco::PointIndex(i)), int8_t(components), value))
            Fail(name + ": its " + attribute + " cannot be read as numbers");
          std::memcpy(values.data() + size_t(i) * components * 4, value, components * 4);
        }
        attributes[attribute] = add(std::move(values), type, kComponentFloat, points);
      }
      for (const auto& [attribute, accessor] : attributes) primitive.attributes[attribute] = accessor;
      primitive.indices = add(std::move(indices), TINYGLTF_TYPE_SCALAR, kComponentUnsignedInt, faces * 3);
    }
  return decoded - alreadyDecoded;
}
#endif

void NoteLeftOut(const tinygltf::Model& model, SGltfLeftOut& leftOut) {
  leftOut.m_Skins = !model.skins.empty();
  leftOut.m_Animations = !model.animations.empty();
  leftOut.m_Cameras = !model.cameras.empty();
  leftOut.m_Lights = !model.lights.empty();
  for (const tinygltf::Node& node : model.nodes) {
    leftOut.m_Skins |= node.skin >= 0;
    leftOut.m_Cameras |= node.camera >= 0;
    leftOut.m_Lights |= node.extensions.count("KHR_lights_punctual") != 0;
    leftOut.m_MorphTargets |= !node.weights.empty();
  }
  for (size_t m = 0; m < model.meshes.size(); ++m) {
    const tinygltf::Mesh& mesh = model.meshes[m];
    leftOut.m_MorphTargets |= !mesh.weights.empty();
    bool unscaled = false;
    for (const tinygltf::Primitive& primitive : mesh.primitives) {
      leftOut.m_MorphTargets |= !primitive.targets.empty();
      leftOut.m_Skins |= primitive.attributes.count("JOINTS_0") != 0;
      if (primitive.mode != kModeTriangles) continue;
      const int transformed = FindUvTransform(model, primitive).m_Set;
      for (int set = 0; set < 2; ++set) {
        const int accessor = FindAttribute(primitive, set ? "TEXCOORD_1" : "TEXCOORD_0");
        if (accessor < 0 || size_t(accessor) >= model.accessors.size()) continue;
        unscaled |= model.accessors[size_t(accessor)].componentType != kComponentFloat && transformed != set;
      }
    }
    if (unscaled) leftOut.m_UnscaledUvMeshes.push_back(mesh.name.empty() ? "mesh " + std::to_string(m) : mesh.name);
  }
}

}  // namespace

bool ResolveGltfBufferUri(const std::string& uri, std::string& path, std::string& refusal) {
  path.clear();
  const std::string named = "buffer URI " + Quoted(uri);
  if (uri.compare(0, 5, "data:") == 0) {
    refusal = named + " is a data URI of a kind that is not read (only base64 data of application/octet-stream "
                      "or application/gltf-buffer)";
    return false;
  }
  for (size_t i = 0; i < uri.size(); ++i) {
    char c = uri[i];
    if (c == '%') {
      const int high = i + 2 < uri.size() ? HexValue(uri[i + 1]) : -1;
      const int low = high >= 0 ? HexValue(uri[i + 2]) : -1;
      if (low < 0) {
        refusal = named + " holds a broken percent escape";
        return false;
      }
      c = char(high * 16 + low);
      i += 2;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      refusal = named + " holds a control character";
      return false;
    }
    if (c == ':') {
      refusal = named + " names a drive or a URL: only files beside the model are read";
      return false;
    }
    path.push_back(c == '\\' ? '/' : c);
  }
  if (path.empty()) {
    refusal = named + " names no file";
    return false;
  }
  if (path[0] == '/') {
    refusal = named + " is an absolute path: only files beside the model are read";
    return false;
  }
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) {
      refusal = named + " leads out of the model's folder";
      return false;
    }
    start = end + 1;
  }
  if (path.back() == '/') {
    refusal = named + " names a folder";
    return false;
  }
  return true;
}

CPlugModel* ReadModelGltf(std::vector<unsigned char>& bytes, IGltfFiles* files, SMwFailure* failure,
                          SGltfLeftOut* leftOut) {
  std::string error;
  try {
    unsigned char* const data = bytes.data();
    const size_t size = bytes.size();
    if (size > kGltfMaxFileBytes) Fail("the file is larger than the " + std::to_string(kGltfMaxFileBytes) + " bytes read");
    const bool binary = size >= 4 && ReadLe32(data) == kGlbMagic;
    char* json = nullptr;
    size_t jsonSize = 0;
    FindJson(data, size, binary, json, jsonSize);
    std::vector<SBufferDecl> buffers;
    const SBufferDecl* binChunk = nullptr;
    std::vector<std::pair<size_t, size_t>> dracoIndices;
    const std::vector<SBufferFile> bufferFiles =
        ListBufferFiles(json, jsonSize, binary, &binChunk, buffers, dracoIndices);

    SFileAccess access;
    access.m_pFiles = files;
    access.m_pList = &bufferFiles;
    // A binary file is read as its JSON document, whose buffer without a URI is given the BIN chunk
    // by name: the chunk's bytes move to the front of the file's own and are handed over, where
    // tinygltf would copy them.
    // A fallback buffer is named likewise, and declared one byte long.
    struct SPatch {
      size_t m_At, m_Erase;
      std::string m_Text;
    };
    std::vector<SPatch> patches;
    for (const SBufferDecl& buffer : buffers) {
      if (buffer.m_FallbackUri.empty()) continue;
      patches.push_back({buffer.m_Opening, 0, "\"uri\":\"" + buffer.m_FallbackUri + "\","});
      patches.push_back({buffer.m_LengthAt, buffer.m_Length.size(), "1"});
    }
    // A Draco primitive's "indices" key is renamed, so that tinygltf leaves its viewless accessor be.
    for (const auto& [at, length] : dracoIndices) patches.push_back({at, length, "\"lyx-draco-indices\""});
    std::string document;
    if (binary || !patches.empty()) document.assign(json, jsonSize);
    if (binary) {
      if (binChunk) {
        const size_t at = binChunk->m_Opening;
        size_t next = at;
        while (next < document.size() && std::isspace(static_cast<unsigned char>(document[next]))) ++next;
        const bool empty = next < document.size() && document[next] == '}';
        patches.push_back({at, 0, std::string("\"uri\":\"") + kBinChunkUri + (empty ? "\"" : "\",")});
        const u64 declared = std::strtoull(binChunk->m_Length.c_str(), nullptr, 10);
        const size_t chunkAt = kGlbHeaderSize + kGlbChunkHeaderSize + ((jsonSize + 3) & ~size_t(3));
        const u32 length = ReadLe32(data + 8);
        if (u64(chunkAt) + kGlbChunkHeaderSize > std::min<u64>(length, size) ||
            ReadLe32(data + chunkAt + 4) != kGlbChunkBin)
          Fail("the binary file has no BIN chunk for its buffer");
        const u64 chunkLength = ReadLe32(data + chunkAt);
        if (chunkLength > std::min<u64>(length, size) - chunkAt - kGlbChunkHeaderSize)
          Fail("the BIN chunk of " + std::to_string(chunkLength) + " bytes reaches beyond the file");
        if (binChunk->m_Length.empty() || declared > chunkLength)
          Fail("the buffer of the BIN chunk declares " + binChunk->m_Length + " bytes, the chunk holds " +
               std::to_string(chunkLength));
        std::memmove(data, data + chunkAt + kGlbChunkHeaderSize, size_t(declared));
        bytes.resize(size_t(declared));
        access.m_pBinChunk = &bytes;
      }
    }
    // From the end, so that each patch's offset still holds.
    std::sort(patches.begin(), patches.end(), [](const SPatch& a, const SPatch& b) { return a.m_At > b.m_At; });
    for (const SPatch& patch : patches) document.replace(patch.m_At, patch.m_Erase, patch.m_Text);
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&KeepImageUndecoded, nullptr);
    loader.SetFsCallbacks({&SFileAccess::Exists, &SFileAccess::Expand, &SFileAccess::Read, &SFileAccess::Write, &access});
    tinygltf::Model model;
    std::string err, warn;
    const bool read = !document.empty()
                          ? loader.LoadASCIIFromString(&model, &err, &warn, document.data(), u32(document.size()), "")
                          : loader.LoadASCIIFromString(&model, &err, &warn, json, u32(jsonSize), "");
    if (!read) Fail(access.m_Error.empty() ? FirstLine(err) : access.m_Error);
    document = std::string();
    CheckRequiredExtensions(model.extensionsRequired);

    u64 inputBytes = size;
    for (const tinygltf::Buffer& buffer : model.buffers) inputBytes += buffer.data.size();
    const u64 meshopt = DecodeMeshoptViews(model, inputBytes);
#ifdef LYX_GLTF_DRACO
    inputBytes += DecodeDracoPrimitives(model, inputBytes, meshopt);
#endif
    inputBytes += meshopt;
    CReaderGltf reader(model, inputBytes);
    CPlugModel* result = reader.Read();
    if (leftOut) NoteLeftOut(model, *leftOut);
    return result;
  } catch (const SGltfError& e) {
    error = e.m_Text;
  }
  GetLogLine().Format("[ImportGltf] %s\r\n", error.c_str());
  WriteLogLine();
  if (failure && failure->m_Detail.IsEmpty()) failure->m_Detail.Assign(SStringParam(error.data(), u32(error.size())));
  return nullptr;
}
