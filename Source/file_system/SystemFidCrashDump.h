#pragma once
// The system engine's crash listener: it knows the file tree, so it marks the file that was being
// loaded and names the files that nodes on the crashed stack came from.
#include "text/SystemCrashDump.h"

class CSystemFidCrashDump final : public CSystemCrashDump {
 public:
  void OnCrash() override;
  // Marks the file of the video that was playing (SetPlayingVideoFid), when one was.
  void OnVideoCrash() override;
  void DescribeFid(CSystemFid* fid, CFastString& line) override;
};

// Makes the engine's one listener the process's crash listener.
void InstallSystemCrashListener();
