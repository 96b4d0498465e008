#pragma once
// A temporary start directory (see object_model/TempDir.h) with a system engine configured from it.
#include <initializer_list>
#include <optional>
#include <vector>

#include "file_system/SystemEngine.h"
#include "object_model/MwStartUp.h"
#include "object_model/TempDir.h"

class CTempStartDir : public CTempDir {
 public:
  // The start-up with the installs the caller's libraries need (the log's among them when the
  // test reads the log file rather than capturing its lines) and the system engine, configured
  // like the entry does it, from "Velmo.ini".
  CSystemEngine* StartEngine(std::initializer_list<SMwStartStep> libraries = {}) {
    std::vector<SMwStartStep> steps(libraries);
    steps.push_back(MwEngineStep<CSystemEngine>("system engine", 0x0B));
    m_Started.emplace(steps);
    m_pEngine = CSystemEngine::Get();
    m_pEngine->ConfigureFromStartDirectory(u"Software\\Velmo\\Tarnwel", u"Velmo.ini");
    return m_pEngine;
  }
  void StopEngine() {
    m_Started.reset();
    m_pEngine = nullptr;
  }

  CSystemEngine* m_pEngine = nullptr;

 private:
  std::optional<CMwStartUp> m_Started;
};
