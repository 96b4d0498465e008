#pragma once
// Edits of a whole 3DS file for end-to-end tests: objects renamed to names of any length (with
// their keyframer nodes) and an object's points moved, the chunk lengths written anew.
#include <cstring>
#include <map>
#include <string>

#include "platform/Types.h"

namespace edit3ds {

struct SEdit {
  std::map<std::string, std::string> m_Renames;  // old name -> new name
  std::string m_Moved;                           // the object whose points move
  f32 m_Dx = 0;                                  // by this much along x
};

inline u16 Id(const std::string& bytes, size_t at) {
  u16 id;
  std::memcpy(&id, bytes.data() + at, 2);
  return id;
}

inline u32 Length(const std::string& bytes, size_t at) {
  u32 length;
  std::memcpy(&length, bytes.data() + at + 2, 4);
  return length;
}

inline std::string Rewrite(const std::string& bytes, size_t from, size_t to, const SEdit& edit, const std::string& object);

// One chunk at at, rewritten; object is the name of the object it lies in.
inline std::string RewriteChunk(const std::string& bytes, size_t at, const SEdit& edit, const std::string& object) {
  const u16 id = Id(bytes, at);
  const size_t end = at + Length(bytes, at);
  std::string body;
  std::string inside = object;
  size_t children = at + 6;
  const auto renamed = [&](size_t nameAt, size_t& after) {
    const size_t zero = bytes.find('\0', nameAt);
    const std::string name = bytes.substr(nameAt, zero - nameAt);
    after = zero + 1;
    auto found = edit.m_Renames.find(name);
    return std::pair(name, found == edit.m_Renames.end() ? name : found->second);
  };
  if (id == 0x4000) {  // a named object: its name, then its chunks
    const auto [name, now] = renamed(at + 6, children);
    body = now + '\0';
    inside = name;
  } else if (id == 0xB010) {  // a keyframer node's header: its name, then flags and parent
    size_t after;
    const auto [name, now] = renamed(at + 6, after);
    body = now + '\0' + bytes.substr(after, end - after);
    children = end;
  } else if (id == 0x4110 && object == edit.m_Moved) {  // the points: a count, then x, y, z each
    body = bytes.substr(at + 6, end - at - 6);
    u16 count;
    std::memcpy(&count, body.data(), 2);
    for (u32 i = 0; i < count && 2 + i * 12 + 4 <= body.size(); ++i) {
      f32 x;
      std::memcpy(&x, body.data() + 2 + i * 12, 4);
      x += edit.m_Dx;
      std::memcpy(body.data() + 2 + i * 12, &x, 4);
    }
    children = end;
  }
  const bool container = id == 0x4D4D || id == 0x3D3D || id == 0x4000 || id == 0x4100 || id == 0xB000 ||
                         (id >= 0xB001 && id <= 0xB007);
  if (container) body += Rewrite(bytes, children, end, edit, inside);
  else if (children < end) body = bytes.substr(at + 6, end - at - 6);
  std::string chunk(6, '\0');
  const u32 length = u32(body.size() + 6);
  std::memcpy(chunk.data(), &id, 2);
  std::memcpy(chunk.data() + 2, &length, 4);
  return chunk + body;
}

inline std::string Rewrite(const std::string& bytes, size_t from, size_t to, const SEdit& edit, const std::string& object) {
  std::string out;
  for (size_t at = from; at + 6 <= to;) {
    const u32 length = Length(bytes, at);
    if (length < 6 || at + length > to) {
      out += bytes.substr(at, to - at);
      break;
    }
    out += RewriteChunk(bytes, at, edit, object);
    at += length;
  }
  return out;
}

// The file with the edit made.
inline std::string Edit(const std::string& model, const SEdit& edit) { return Rewrite(model, 0, model.size(), edit, ""); }

}  // namespace edit3ds
