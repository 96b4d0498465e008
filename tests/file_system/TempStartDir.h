#pragma once
// A temporary start directory (see object_model/TempDir.h) with a system engine configured from it.
#include "file_system/SystemEngine.h"
#include "object_model/TempDir.h"

class CTempStartDir : public CTempDir {
 public:
  // A started engine configured like the entry does it, from "Velmo.ini".
  CSystemEngine* StartEngine() {
    m_pEngine = new CSystemEngine;
    m_pEngine->Start();
    m_pEngine->ConfigureFromStartDirectory(u"Software\\Velmo\\Tarnwel", u"Velmo.ini");
    return m_pEngine;
  }
  void StopEngine() {
    if (!m_pEngine) return;
    m_pEngine->Shutdown();
    delete m_pEngine;
    m_pEngine = nullptr;
  }

  CSystemEngine* m_pEngine = nullptr;
};
