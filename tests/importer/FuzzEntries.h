#pragma once
// One entry per reader of outside bytes, shared by the fuzz targets (fuzz/) and the replay test
// of their seeds and kept cases. Each entry hands the bytes to the reader the way the import
// does and throws nothing away that the sanitizers should see.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SFuzzTarget {
  const char* m_pName;  // also the folder name under fuzz/seeds and fuzz/regressions
  // True when the reader accepted the bytes.
  bool (*m_pRun)(const uint8_t* data, size_t size);
};

// The targets, in the order of fuzz/targets.
const std::vector<SFuzzTarget>& GetFuzzTargets();
const SFuzzTarget* FindFuzzTarget(const std::string& name);

// Readies the process once: a temporary start directory made current, the engines started
// from it, and a folder "GameData\Fuzz\" holding "Solid.Ksx" so that references resolve.
void FuzzSetUp();
// Stops the engines and removes the start directory (the replay test).
void FuzzTearDown();
// Only removes the start directory: a fuzzer ends through exit(), after which the engines are
// left alone.
void FuzzRemoveStartDirectory();

// Writes a seed corpus per target into dir/<target>/, made by the engine's own writers and the
// fixtures' builders. Returns the number of files written.
size_t MakeFuzzSeeds(const std::string& dir);
