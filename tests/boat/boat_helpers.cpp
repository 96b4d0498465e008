#include "object_files/SystemArchiveNod.h"
#include "boat/boat_helpers.h"

#include <pugixml.hpp>

#include "object_files/ClassicArchive.h"
#include "streams/ClassicBuffer.h"
#include "object_model/MwId.h"
#include "object_model/StringConvert.h"
#include "xml/XmlReader.h"

void BoatTestEnvironment() {
  static bool s_Done = false;
  if (s_Done) return;
  s_Done = true;
  InitIdTable();
  CFastString failure;
  if (!BuildClassRegistry(&failure)) ADD_FAILURE() << failure.c_str();
  CSystemArchiveNod::RegisterObjectFileFormat();
}

void PutU32(Bytes& b, u32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(u8(v >> (8 * i)));
}
void PutU16(Bytes& b, u16 v) {
  b.push_back(u8(v));
  b.push_back(u8(v >> 8));
}
void PutF32(Bytes& b, f32 v) {
  u32 bits;
  std::memcpy(&bits, &v, 4);
  PutU32(b, bits);
}
void PutF32s(Bytes& b, std::initializer_list<f32> values) {
  for (f32 v : values) PutF32(b, v);
}

std::vector<u32> ChunkList(CMwNod& nod) {
  std::vector<u32> ids;
  for (u32 i = 0; i < nod.GetChunkCount(); ++i) ids.push_back(nod.GetChunkId(i));
  return ids;
}

std::string Utf8(const CFastStringInt& text) {
  CFastString out;
  ToUtf8(out, text, false);
  return out.c_str();
}

std::string ReadXmlText(CMwNod& nod, const char* xml) {
  pugi::xml_document document;
  CFastString description;
  if (!ParseXml(document, xml, u32(std::strlen(xml)), description)) return std::string("parse: ") + description.c_str();
  CFastStringInt error;
  if (ReadXmlChildren(document.document_element(), nod, error)) return "";
  return Utf8(error);
}
