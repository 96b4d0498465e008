#include "importer/ImportBoat.h"
#include "text/CrashReport.h"

// The tool takes no arguments: everything comes from the start directory and "Velmo.ini".
int main() {
  // First of all: any fatal error from here on becomes a crash report.
  InstallCrashHandlers();
  return RunImporter();
}
