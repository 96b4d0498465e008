#include <string>
#include <vector>

#include "importer/ImportBoat.h"
#include "platform/PlatformSystem.h"
#include "text/CrashReport.h"

// Without arguments the tool imports the boat: everything comes from the start directory and
// "Velmo.ini", and the result is one line. The arguments add a check, a preview and the usual
// --help and --version.
int main(int argc, char** argv) {
  // First of all: any fatal error from here on becomes a crash report.
  InstallCrashHandlers();
  // Ctrl-C and SIGTERM end a run without leaving its temporary files; a file-size limit fails a
  // write as a full disk would.
  Platform::InstallInterruptHandlers();
  // UTF-8 on every system, so that names outside the ANSI code page reach the driver intact.
  std::vector<std::string> arguments = Platform::CommandLineArguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return RunImporterCommand(int(arguments.size()), pointers.data());
}
