// Every seed and every kept fuzz finding goes through its reader again, so that a fixed fault
// stays fixed (the sanitizer build turns a relapse into a failure). Seeds are well-formed files
// and must be accepted; kept findings must only be survived.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzEntries.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFuzzDir = fs::path(LYX_SAMPLES_DIR) / ".." / "fuzz";

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<fs::path> FilesOf(const fs::path& dir) {
  std::vector<fs::path> files;
  if (fs::is_directory(dir))
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> TargetNames() {
  std::vector<std::string> names;
  std::ifstream in(kFuzzDir / "targets");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

class FuzzReplayTest : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { FuzzSetUp(); }
  static void TearDownTestSuite() { FuzzTearDown(); }
};

TEST(FuzzTargetsTest, EveryListedTargetHasAnEntryAndSeeds) {
  const std::vector<std::string> names = TargetNames();
  ASSERT_EQ(names.size(), GetFuzzTargets().size());
  for (const std::string& name : names) {
    EXPECT_NE(FindFuzzTarget(name), nullptr) << name;
    EXPECT_FALSE(FilesOf(kFuzzDir / "seeds" / name).empty()) << name;
  }
}

TEST_P(FuzzReplayTest, SeedsAreAcceptedAndKeptCasesSurvived) {
  const SFuzzTarget* target = FindFuzzTarget(GetParam());
  ASSERT_NE(target, nullptr);
  for (const fs::path& file : FilesOf(kFuzzDir / "seeds" / GetParam())) {
    const std::vector<uint8_t> bytes = ReadAll(file);
#ifndef LYX_GLTF_DRACO
    // A build without libdraco refuses Draco-compressed models by name: still read, not accepted.
    if (file.filename().string().find("draco") != std::string::npos) {
      target->m_pRun(bytes.data(), bytes.size());
      continue;
    }
#endif
    EXPECT_TRUE(target->m_pRun(bytes.data(), bytes.size())) << file;
  }
  for (const fs::path& file : FilesOf(kFuzzDir / "regressions" / GetParam())) {
    SCOPED_TRACE(file.string());
    const std::vector<uint8_t> bytes = ReadAll(file);
    target->m_pRun(bytes.data(), bytes.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, ::testing::ValuesIn(TargetNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_F(FuzzReplayTest, SampleFilesAreAccepted) {
  const std::vector<uint8_t> model = ReadAll(fs::path(LYX_SAMPLES_DIR) / "sloop" / "Solid.3ds");
  EXPECT_TRUE(FindFuzzTarget("3ds")->m_pRun(model.data(), model.size()));
}

}  // namespace
