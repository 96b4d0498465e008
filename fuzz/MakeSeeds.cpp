// Writes the fuzz seed corpus: scripts/make-fuzz-seeds.sh runs it into fuzz/seeds.
#include <cstdio>
#include <filesystem>

#include "importer/FuzzEntries.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  // Setting up changes the current directory.
  const std::string dir = std::filesystem::absolute(argv[1]).string();
  const size_t count = MakeFuzzSeeds(dir);
  FuzzTearDown();
  std::printf("%zu seeds written to %s\n", count, dir.c_str());
  return 0;
}
