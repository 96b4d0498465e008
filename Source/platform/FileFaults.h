#pragma once
// The one fault injector of file operations (InjectFileFault), shared by the systems' file code:
// each operation that can fail asks it first, and on an injected fault notes its own system's code
// for the error it gives.
#include "platform/PlatformFiles.h"

namespace Platform {

// Counts one operation of that kind; true when it is the one to fail, error then saying how.
bool TakeFileFault(EFileFault kind, EFileError& error);

}  // namespace Platform
