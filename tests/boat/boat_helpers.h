#pragma once
// Shared set-up and byte helpers for the boat model tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "object_files/ChunkBytes.h"
#include "object_model/FastString.h"
#include "object_model/MwNodRef.h"

using Bytes = std::vector<u8>;

// The start-up of this library and those below it without engines, once per process.
void BoatTestEnvironment();

// Little-endian pieces for expected bytes.
void PutU32(Bytes& b, u32 v);
void PutU16(Bytes& b, u16 v);
void PutF32(Bytes& b, f32 v);
void PutF32s(Bytes& b, std::initializer_list<f32> values);

// Every id of the node's chunk list.
std::vector<u32> ChunkList(CMwNod& nod);
// The ids first, first + 1, ... last.
std::vector<u32> IdRange(u32 first, u32 last);

// A parameter of a class's own table as a name lookup finds it.
struct SParamName {
  const char* m_Name;
  bool m_Xml;  // settable from XML
};
// What differs between the parameters found by name on nod and the list: entry i must be found
// with the id classId + i and its XML flag; "" when nothing differs.
std::string ParamsByNameDiffer(CMwNod& nod, u32 classId, const std::vector<SParamName>& params);

// Fills nod from the children of the root element of xml; the error text on failure, "" on
// success.
std::string ReadXmlText(CMwNod& nod, const char* xml);
std::string Utf8(const CFastStringInt& text);
