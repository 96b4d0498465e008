#pragma once
// The problems a check run collects instead of stopping at the first: each with a stable code,
// a severity, where it is (file, mesh or sail, line) and the message the import would show.
#include <string>
#include <vector>

#include "object_model/FastString.h"

// Stable codes; the README lists them. Never renumber one: scripts match on them.
enum class ECheckCode : u32 {
  FolderMissing = 101,      // "WorkVehicle\\", "Temp\\" or "Boats\\" missing under the home folder
  InputFileMissing = 102,   // "Solid.3ds" (nor another model, nor "Solid.ksx"), "BoatParam.xml" or "Info.txt"
  SolidFileIgnored = 103,   // warning: "Solid.ksx" beside a model is not used
  SkinTextureMissing = 104,  // warning: a texture file of the skin is missing; the skin lacks it
  ModelFileIgnored = 105,   // warning: a model later in the order of choice than the one imported
  ModelUnreadable = 201,    // the model's reader refused it (damage or one of its limits)
  MeshPair = 202,           // a mesh does not match its UV twin
  SolidNotCreated = 203,    // the model could not become a solid (16-bit visual limit, ...)
  SolidFileUnreadable = 204,  // "Solid.ksx" holds no readable solid
  MeshNameCase = 205,       // warning: a mesh named like one of the mesh set or a twin but for case
  GltfSkins = 206,          // warning: the glTF model holds skins, left out
  GltfMorphTargets = 207,   // warning: the glTF model holds morph targets, left out
  GltfAnimations = 208,     // warning: the glTF model holds animations, left out
  GltfCameras = 209,        // warning: the glTF model holds cameras, left out
  GltfLights = 210,         // warning: the glTF model holds lights, left out
  SharedMeshName = 211,     // two meshes share a name: an error where the import looks meshes up by it
  UvTwinOffMesh = 220,      // warning: a 3DS twin's corners are not where its mesh's are
  SailFrameNotYUp = 221,    // warning: a sail's parent frame is not y-up: it would turn about another axis
  MeshNameCopy = 222,       // warning: a mesh named like a copy ("Hull.001") of a mesh of the set
  GltfUvQuantized = 223,    // warning: quantised coordinates with nothing to scale them back
  MeshFarAway = 224,        // warning: a mesh lies far from all the others
  XmlUnreadable = 301,      // "BoatParam.xml" cannot be opened or parsed
  XmlParam = 302,           // one parameter element of "BoatParam.xml" is refused
  SailCheck = 303,          // a sail of "BoatParam.xml" is inconsistent
  SailBinding = 304,        // a sail does not find or match its trees in the solid
  InfoTextUnreadable = 401,  // "Info.txt" cannot be loaded as a text
  BoatNameUnusable = 402,   // the first line of "Info.txt" cannot name the archive
  PreviewNotWritten = 501,  // the preview file could not be written
  ReportNotWritten = 502,   // the report page could not be written
  OutOfMemory = 601,        // the check ran out of memory; what it found until then is listed
};

enum class ECheckSeverity : u32 { Error, Warning };

struct SCheckProblem {
  ECheckCode m_Code = ECheckCode::FolderMissing;
  ECheckSeverity m_Severity = ECheckSeverity::Error;
  std::string m_File;     // UTF-8; empty when the problem is not about one file
  std::string m_Mesh;     // the mesh of a pair, empty otherwise
  std::string m_Sail;     // the sail, empty otherwise
  u32 m_Line = 0;         // 1-based line in m_File, 0 when unknown
  std::string m_Message;  // UTF-8, the message an import would show
};

// "L" followed by the code's three digits, e.g. "L202".
std::string CheckCodeName(ECheckCode code);

class CCheckReport {
 public:
  void Add(SCheckProblem problem) { m_Problems.push_back(std::move(problem)); }
  const std::vector<SCheckProblem>& GetProblems() const { return m_Problems; }
  u32 GetErrorCount() const;
  u32 GetWarningCount() const;
  bool HasErrors() const { return GetErrorCount() != 0; }

  // One line per problem, "CODE severity: message" (a location the message lacks follows in
  // brackets), then the summary line.
  std::string FormatText() const;
  // The same as one JSON object: {"problems":[...],"errors":N,"warnings":N}.
  std::string FormatJson() const;

 private:
  std::vector<SCheckProblem> m_Problems;
};

// 1-based lines of byte offsets in one text (LF ends a line), found by binary search so that a
// file of many elements is not scanned once per element.
class CLineIndex {
 public:
  CLineIndex(const char* text, size_t size);
  u32 LineOf(size_t offset) const;

 private:
  std::vector<size_t> m_LineStarts;
};
