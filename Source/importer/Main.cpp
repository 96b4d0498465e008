#include "importer/ImportBoat.h"
#include "text/CrashReport.h"

// Without arguments the tool does what it always did: everything comes from the start directory
// and "Velmo.ini". The arguments add a check, a preview and the usual --help and --version.
int main(int argc, char** argv) {
  // First of all: any fatal error from here on becomes a crash report.
  InstallCrashHandlers();
  return RunImporterCommand(argc, argv);
}
