#pragma once
// An import of the bundled sample, run like the entry runs it, whose packaging cannot put its
// archive in place (a folder stands where "Sloop 36.zip" goes): nothing staged is lost then, so
// that the staged files can be looked at.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "file_system/TempStartDir.h"
#include "importer/ImportBoat.h"
#include "importer/PackageBoat.h"

// What such an import answers: the packaging message, without the archive's full name after it.
inline constexpr char16_t kStopAfterStaging[] = u"Unable to create zip ";

class StagedImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) m_Start.MakeDir(dir);
  }

  // One import with the engines up; inspect() runs before they go down. The answer is compared
  // whole, except that the archive's full name after the packaging message is dropped.
  template <typename Inspect>
  std::u16string RunImport(Inspect inspect) {
    CImporterEngines engines;
    CFastStringInt result;
    m_Start.MakeDir("GameData/Boats/Sloop 36.zip");
    EXPECT_EQ(ImportBoat(result), 0u);
    m_Start.Remove("GameData/Boats/Sloop 36.zip");
    inspect();
    const std::u16string shown(result.GetData(), result.GetLength());
    return shown.rfind(kStopAfterStaging, 0) == 0 ? std::u16string(kStopAfterStaging) : shown;
  }

  // A file of the sample boat into the work folder, under the name as.
  void CopySample(const char* name, const std::string& as) {
    std::ifstream in(std::string(LYX_SAMPLES_DIR) + "/sloop/" + name, std::ios::binary);
    m_Start.WriteFile("GameData/WorkVehicle/" + as,
                      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }

  CTempStartDir m_Start;
};
