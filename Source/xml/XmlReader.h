#pragma once
// The XML parameter reader: fills a node's parameters from the child elements of an XML
// element, one parameter per element, recursing into sub-nodes and lists. Also the ".xml"
// branch of file loading, which builds a node of the class the root's ClassWrapper names.
#include <pugixml.hpp>

#include "object_model/FastArray.h"
#include "object_model/FastString.h"
#include "object_model/MwFailure.h"
#include "object_model/MwNodRef.h"

class CSystemFid;

// Limits against hostile files; each gives a clear message instead of unbounded work.
constexpr u32 kXmlMaxFileBytes = 16u << 20;
constexpr u32 kXmlMaxDepth = 64;          // nested node elements
constexpr u32 kXmlMaxNodes = 100000;      // nodes created by one read
constexpr u32 kXmlMaxListValues = 10000;  // values of one list element

// Reads the file at path (a full disk name) into nod. On failure the message of failure is
// replaced and false is returned; values read before the failing element stay set.
bool ReadXmlFile(SStringParamInt path, CMwNod& nod, SMwFailure& failure);
// Runs ReadXmlParam for each child element of element, in order; the first failure ends it.
bool ReadXmlChildren(const pugi::xml_node& element, CMwNod& nod, SMwFailure& failure);
// Sets the parameter that element names.
bool ReadXmlParam(const pugi::xml_node& element, CMwNod& nod, SMwFailure& failure);

// Parses a document from bytes with the reader's options. On failure, failure receives the
// parser's error description.
bool ParseXml(pugi::xml_document& document, const void* bytes, u32 size, SMwFailure& failure,
              unsigned options = pugi::parse_default | pugi::parse_trim_pcdata);

// The class id of the root's ClassWrapper attribute ("0x" and hexadecimal digits), or
// kMwNoClass when the attribute is missing or malformed.
u32 GetXmlClassWrapper(const pugi::xml_node& root);

// Loads an ".xml" fid: a node of the ClassWrapper class filled from the root's children; the
// node's loaded object when it is a wrapper (IXmlLoadedObject). Empty on any failure; a value
// that cannot be read is named in failure when it is given. The load mode is not used.
CMwNodRef<CMwNod> LoadXmlNod(CSystemFid& fid, u32 loadMode = 0, SMwFailure* failure = nullptr);
// Header-only loading: the ClassWrapper class becomes the fid's class id (and is returned);
// kMwNoClass when the file cannot be read or names no usable class.
u32 ReadXmlClassId(CSystemFid& fid, u32 loadMode = 0, CFastBuffer<CSystemFid*>* dependencies = nullptr);

// Registers ".xml" in the file-format registry: loading and header reading, no saving.
void RegisterXmlFileFormat();

// A node class whose XML form wraps another object: LoadXmlNod hands out that object.
class IXmlLoadedObject {
 public:
  virtual ~IXmlLoadedObject() = default;
  // A new reference on the loaded object, or null.
  virtual CMwNod* TakeLoadedObject() = 0;
};
