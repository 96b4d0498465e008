#pragma once
// The entries of a zip archive read through minizip, a reader that is not the tool's: each
// entry inflated whole and checked against its CRC.
#include <minizip/unzip.h>

#include <string>
#include <vector>

struct SZipEntry {
  std::string m_Name;
  std::string m_Bytes;
};

// Every entry in archive order; false when the archive or one of its entries cannot be read
// whole (entries before it are kept).
inline bool ReadZipEntries(const std::string& zip, std::vector<SZipEntry>& entries) {
  entries.clear();
  unzFile z = unzOpen64(zip.c_str());
  if (!z) return false;
  bool ok = true;
  int at = unzGoToFirstFile(z);
  for (; at == UNZ_OK && ok; at = unzGoToNextFile(z)) {
    char name[256];
    unz_file_info64 info;
    ok = unzGetCurrentFileInfo64(z, &info, name, sizeof(name), nullptr, 0, nullptr, 0) == UNZ_OK &&
         unzOpenCurrentFile(z) == UNZ_OK;
    if (!ok) break;
    SZipEntry entry{name, std::string(size_t(info.uncompressed_size), '\0')};
    const int read = entry.m_Bytes.empty() ? 0 : unzReadCurrentFile(z, entry.m_Bytes.data(), unsigned(entry.m_Bytes.size()));
    // Closing checks the CRC once the entry was read to its end.
    ok = read == int(entry.m_Bytes.size()) && unzCloseCurrentFile(z) == UNZ_OK;
    if (ok) entries.push_back(std::move(entry));
  }
  unzClose(z);
  return ok && at == UNZ_END_OF_LIST_OF_FILE;
}

inline std::vector<std::string> ZipEntryNames(const std::vector<SZipEntry>& entries) {
  std::vector<std::string> names;
  for (const SZipEntry& entry : entries) names.push_back(entry.m_Name);
  return names;
}
