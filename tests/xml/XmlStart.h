#pragma once
// The start-up of the XML library and those below it, for its tests.
#include "object_files/ObjectFile.h"
#include "object_model/MwStartUp.h"
#include "text/ClassicLog.h"
#include "xml/XmlReader.h"

inline constexpr SMwStartStep kXmlStartSteps[] = {MwInstallStep("log", &InstallClassicLog),
                                                  MwInstallStep("object files", &InstallObjectFiles),
                                                  MwInstallStep("xml files", &RegisterXmlFileFormat)};
