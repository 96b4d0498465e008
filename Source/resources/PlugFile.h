#pragma once
// Resources that are the content of a file other than an object file: the base class with its
// load, save and failure behaviour, the format records of the extension table that pick a file's
// class, and text files with their scrambled ".cry" form.
#include "object_model/FastString.h"
#include "object_model/MwNodRef.h"
#include "resources/Plug.h"

class CClassicBuffer;
class CSystemFid;

class CPlugFile : public CPlug {
  MW_DECLARE_CLASS(CPlugFile, 0x09020000u)
 public:
  // Turns the node into a usable default after a failed read; the result becomes the load's.
  virtual bool MakeDefault() { return false; }
  // A node to use instead of this one when loading failed (a new reference), or null.
  virtual CMwNodRef<CPlugFile> GetReplacement() { return {}; }
  // Loads again from the attached fid.
  virtual bool Reload();
  // Opens fid, ReadFromStream, closes; a failed read is logged and handed to MakeDefault.
  virtual bool LoadFromFid(CSystemFid& fid);
  // Opens fid for writing and WriteToStream.
  virtual bool SaveToFid(CSystemFid& fid);
  // The class's own codec; on failure m_ReadError may say why.
  virtual bool ReadFromStream(CClassicBuffer& stream);
  virtual bool WriteToStream(CClassicBuffer& stream);

  // Why the last read failed (for the log), empty when unknown.
  CFastString m_ReadError;

 protected:
  // Logs "[PlugFile] Error in file: " with the full disk name of fid's base fid.
  static void LogLoadError(const CSystemFid& fid, SStringParam reason);
};

// The class id of the format whose extension the name ends with first (FindFileFormat), or
// kMwNoClass.
u32 GetClassIdByExtension(SStringParamInt fileName);
// A new node of the file class that the format of fid's file names; null when none.
CMwNodRef<CPlugFile> CreateFileNode(const CSystemFid& fid);
// Registers one format record per class of the extension table, in its order.
void RegisterPlugFileFormats();
// The start-up step of this library: its file formats and the JPEG header reader.
void InstallPlugFiles();

// The whole content of a text file. Saving always writes the scrambled form under the ".cry"
// name: the text XOR a key, stored as one LZO block of the byte streams.
class CPlugFileText : public CPlugFile {
  MW_DECLARE_CLASS(CPlugFileText, 0x09041000u)
 public:
  bool LoadFromFid(CSystemFid& fid) override;
  bool SaveToFid(CSystemFid& fid) override;

  CFastString m_Text;
};

// The key of the text scrambler, shared by reading and writing; a setting with its default.
constexpr u64 kDefaultTextScrambleKey = 0x6C79786B65792031ull;
u64 GetTextScrambleKey();
void SetTextScrambleKey(u64 key);
// XORs byte i with byte (i mod 8) of the key rotated left by (size mod 64) bits, little-endian.
// Its own inverse.
void ScrambleText(u8* bytes, u32 size, u64 key);
// The ".cry" name of a file name: its last extension (in the last component) replaced, or
// ".cry" appended when it has none.
CFastStringInt GetScrambledFileName(SStringParamInt fileName);
